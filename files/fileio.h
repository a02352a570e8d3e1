// Whole-file reads and writes of chip images, with errors that name the file
// and the system's reason.
//
// Every save (an image, a trace, the simulated chip's file) goes where the
// path leads: a symbolic link is written through to its target, whether or
// not the target exists yet. A link in a sticky, world-writable directory
// such as /tmp is followed only when it belongs to this user or to the
// directory's owner, as the kernel's protected-symlinks rule does for opens;
// another user's link there is refused, so that nobody can point a save at a
// file of ours. The rule holds for every link met on the way to the file,
// one that stands for a directory of the path as well as the last name. In
// such a directory a file or a pipe of another user is refused too, as the
// kernel's protected_regular and protected_fifos rules refuse opening one
// that exists: nobody can plant a file there to receive our data.
//
// The path is looked up once, one name at a time, and the save then works
// relative to the directory it reached, so that swapping a directory of the
// path for a link while the save runs cannot take the save elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class TFileError : public std::runtime_error {
public:
    TFileError(const std::string &Path, const std::string &Reason);
    std::string Path;
    std::string Reason;
};

// The file's first MaxBytes bytes (all of it by default). Throws TFileError
// (missing, no permission, a directory, ...).
std::vector<uint8_t> ReadFileBytes(const std::string &Path, size_t MaxBytes = SIZE_MAX);

// The same from a descriptor already open for reading; Path names it in errors.
std::vector<uint8_t> ReadOpenFile(int Fd, const std::string &Path, size_t MaxBytes = SIZE_MAX);

// Writes Bytes as the whole file Path. A regular file is written beside the
// old one, as a file without a name where the file system has them (else
// under a short hidden name), and put in its place only when complete, so a
// failed save never destroys what was there. A new file is named at once;
// an old one is replaced through a hidden name, which a save killed just
// before the rename leaves behind: the next save into that directory
// removes such leftovers of this user's. The old file's permissions are
// kept, and so are its owner and group when saving as root. A device or
// pipe is written directly. Throws TFileError.
void WriteFileReplacing(const std::string &Path, const std::vector<uint8_t> &Bytes);

// Removes the hidden copies that saves into the directory of Path left when
// killed just before their rename (this user's, which no save under way
// holds), without waiting for the next save there.
void RemoveLeftoverSaves(const std::string &Path);

// The file a save of Path writes: Path itself or the end of its chain of
// symbolic links, which need not exist. Throws TFileError for a link the rule
// above refuses and for a loop of links.
std::string SaveTarget(const std::string &Path);

// Throws TFileError when a save of Path is bound to fail, as far as can be
// told without writing: a refused link, a directory in its place, a missing
// directory, or a directory that does not take new files.
void CheckCanSave(const std::string &Path);

// Opens Path, a regular file, for writing in place, for output written as it
// is produced (What names it in the refusal: "a trace"): an existing file is
// truncated, a missing one created. A device or a pipe is refused ("not a
// regular file, so not a trace"): a pipe with no reader would stop the run
// at the first write. Links and other users' files as for a save. Returns
// the descriptor; throws TFileError.
int OpenFileForWriting(const std::string &Path, const std::string &What);

// The points of a save at which a test may act as another program would, or
// kill the process: Resolved, once the directory is found and checked and
// before anything is made; Linked, once a replacing save's new contents have
// their hidden name and before they are renamed over the old file.
enum class TSaveStep { Resolved, Linked };
extern void (*SaveStepHook)(TSaveStep Step);

// True when A and B are one file: the same device and inode, or, when
// neither exists yet, the same place once links and "." and ".." are resolved.
bool SameFile(const std::string &A, const std::string &B);
