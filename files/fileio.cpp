#include "fileio.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TFileError::TFileError(const std::string &Path, const std::string &Reason)
    : std::runtime_error(Path + ": " + Reason), Path(Path), Reason(Reason)
{
}

namespace {

// Linux gives up on a path after this many links (MAXSYMLINKS).
constexpr int MaxLinkHops = 40;

// The name a save is written under before it is renamed over the target:
// hidden and short, so that a target name near the length limit still fits.
const char TempStem[] = ".eeprom-XXXXXX";

[[noreturn]] void Fail(const std::string &Path, int Errno)
{
    throw TFileError(Path, std::strerror(Errno));
}

class TFd {
public:
    explicit TFd(int Fd) : Fd(Fd) {}
    TFd(TFd &&Other) noexcept : Fd(Other.Release()) {}
    TFd(const TFd &) = delete;
    TFd &operator=(TFd &&Other) noexcept
    {
        if (this != &Other) {
            if (Fd >= 0)
                ::close(Fd);
            Fd = Other.Release();
        }
        return *this;
    }
    ~TFd()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    int Get() const { return Fd; }
    int Release()
    {
        int F = Fd;
        Fd = -1;
        return F;
    }

private:
    int Fd;
};

// The names of a path, without empty ones and ".".
std::deque<std::string> SplitPath(const std::string &Path)
{
    std::deque<std::string> Names;
    size_t From = 0;
    while (From <= Path.size()) {
        size_t Slash = Path.find('/', From);
        if (Slash == std::string::npos)
            Slash = Path.size();
        const std::string Name = Path.substr(From, Slash - From);
        if (!Name.empty() && Name != ".")
            Names.push_back(Name);
        From = Slash + 1;
    }
    return Names;
}

// Dir/Name, where Dir "" is the working directory.
std::string JoinPath(const std::string &Dir, const std::string &Name)
{
    if (Dir.empty())
        return Name;
    return Dir.back() == '/' ? Dir + Name : Dir + "/" + Name;
}

// Where a save goes: the directory that holds the file, open, and the
// file's name in it. The directory is looked up once; everything after
// works relative to its descriptor, so that a directory of the path swapped
// for a link in the meantime cannot redirect the save.
struct TSavePlace {
    TFd Dir{-1};
    std::string At;    // the directory as a path without links ("" for the working directory)
    std::string Name;  // the file's name; "" when the path names a directory itself
    std::string Rest;  // Name and the names below it when a directory on the way is missing

    std::string DirText() const { return At.empty() ? "." : At; }
    std::string Target() const { return JoinPath(At, Rest.empty() ? Name : Rest); }
};

// A new file cannot be made in Dir: say it is the directory that refuses,
// since the file itself may well be writable.
[[noreturn]] void FailInDirectory(const std::string &Path, const std::string &Dir, int Errno)
{
    if (Errno == EACCES || Errno == EPERM || Errno == EROFS)
        throw TFileError(Path, "cannot create a new file in the directory " + Dir + " (" + std::strerror(Errno) +
                                   ")");
    Fail(Path, Errno);
}

void WriteAll(int Fd, const std::string &Path, const std::vector<uint8_t> &Bytes)
{
    size_t Done = 0;
    while (Done < Bytes.size()) {
        ssize_t N = ::write(Fd, Bytes.data() + Done, Bytes.size() - Done);
        if (N < 0) {
            if (errno == EINTR)
                continue;
            Fail(Path, errno);
        }
        Done += size_t(N);
    }
}

// Gives the nameless file open on Fd the name Name in the directory Dir:
// through /proc, which any user may, or straight from the descriptor, which
// needs a capability.
int LinkOpenFile(int Fd, int Dir, const std::string &Name)
{
    const std::string Proc = "/proc/self/fd/" + std::to_string(Fd);
    if (::linkat(AT_FDCWD, Proc.c_str(), Dir, Name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno == EEXIST)
        return -1;
    return ::linkat(Fd, "", Dir, Name.c_str(), AT_EMPTY_PATH);
}

// A new hidden name for a save in progress.
std::string HiddenName()
{
    static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::random_device Random;
    std::string Name = TempStem;
    for (char &C : Name)
        if (C == 'X')
            C = Letters[Random() % (sizeof Letters - 1)];
    return Name;
}

bool IsHiddenName(const char *Name)
{
    const size_t Stem = sizeof TempStem - 1 - 6;  // ".eeprom-"
    return std::strlen(Name) == sizeof TempStem - 1 && std::strncmp(Name, TempStem, Stem) == 0;
}

// Links the nameless file open on Fd under a new hidden name in Dir and
// returns that name.
std::string LinkUnderHiddenName(int Fd, const std::string &Path, const TSavePlace &Place)
{
    for (int Try = 0; Try < 100; ++Try) {
        const std::string Temp = HiddenName();
        if (LinkOpenFile(Fd, Place.Dir.Get(), Temp) == 0)
            return Temp;
        if (errno != EEXIST)
            FailInDirectory(Path, Place.DirText(), errno);
    }
    Fail(Path, EEXIST);
}

// A save in progress holds its hidden file locked until the file has its
// real name; one that was killed on the way left it unlocked. Such leftovers
// of this user's are removed, so that a kill costs a copy of the image only
// until the next save into the same directory.
void RemoveLeftovers(const TSavePlace &Place)
{
    TFd List(::openat(Place.Dir.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (List.Get() < 0)
        return;
    DIR *D = ::fdopendir(List.Get());
    if (!D)
        return;
    List.Release();
    while (const struct dirent *E = ::readdir(D)) {
        if (!IsHiddenName(E->d_name))
            continue;
        // Only this user's regular files are opened: opening a device can
        // have effects of its own.
        struct stat Found, St, Now;
        if (::fstatat(Place.Dir.Get(), E->d_name, &Found, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(Found.st_mode) ||
            Found.st_uid != ::geteuid())
            continue;
        TFd Old(::openat(Place.Dir.Get(), E->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (Old.Get() < 0 || ::fstat(Old.Get(), &St) != 0 || St.st_dev != Found.st_dev ||
            St.st_ino != Found.st_ino || ::flock(Old.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (::fstatat(Place.Dir.Get(), E->d_name, &Now, AT_SYMLINK_NOFOLLOW) == 0 && Now.st_dev == St.st_dev &&
            Now.st_ino == St.st_ino)
            ::unlinkat(Place.Dir.Get(), E->d_name, 0);
    }
    ::closedir(D);
}

} // namespace

void (*SaveStepHook)(TSaveStep Step) = nullptr;

namespace {

void Step(TSaveStep S)
{
    if (SaveStepHook)
        SaveStepHook(S);
}

}  // namespace

std::vector<uint8_t> ReadOpenFile(int Fd, const std::string &Path, size_t MaxBytes)
{
    struct stat St;
    if (::fstat(Fd, &St) != 0)
        Fail(Path, errno);
    if (S_ISDIR(St.st_mode))
        Fail(Path, EISDIR);
    std::vector<uint8_t> Bytes;
    uint8_t Chunk[65536];
    while (Bytes.size() < MaxBytes) {
        ssize_t N = ::read(Fd, Chunk, std::min(sizeof Chunk, MaxBytes - Bytes.size()));
        if (N < 0) {
            if (errno == EINTR)
                continue;
            Fail(Path, errno);
        }
        if (N == 0)
            break;
        Bytes.insert(Bytes.end(), Chunk, Chunk + N);
    }
    return Bytes;
}

std::vector<uint8_t> ReadFileBytes(const std::string &Path, size_t MaxBytes)
{
    TFd Fd(::open(Path.c_str(), O_RDONLY | O_CLOEXEC));
    if (Fd.Get() < 0)
        Fail(Path, errno);
    return ReadOpenFile(Fd.Get(), Path, MaxBytes);
}

namespace {

// The parent of At, a path without links, as a path.
std::string Parent(const std::string &At)
{
    const size_t Last = At.find_last_of('/');
    const std::string AtName = Last == std::string::npos ? At : At.substr(Last + 1);
    if (At == "/")
        return At;
    if (AtName.empty() || AtName == "..")
        return JoinPath(At, "..");
    return Last == std::string::npos ? "" : Last == 0 ? "/" : At.substr(0, Last);
}

// Whether Dir is a shared directory such as /tmp: sticky and writable by all.
bool Shared(const struct stat &Dir)
{
    return (Dir.st_mode & S_ISVTX) && (Dir.st_mode & S_IWOTH);
}

// Walks Path one name at a time from descriptors, as the kernel resolves it,
// so that the link rule applies to every link met on the way, in a
// directory's place as well as at the end, and the directory reached is the
// one that was checked.
TSavePlace FindSavePlace(const std::string &Path)
{
    if (Path.empty())
        Fail(Path, ENOENT);
    TSavePlace Place;
    std::deque<std::string> Names = SplitPath(Path);
    if (Path[0] == '/')
        Place.At.assign(1, '/');  // (not = "/": a false -Wrestrict of GCC 12)
    Place.Dir = TFd(::open(Path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (Place.Dir.Get() < 0)
        Fail(Path, errno);
    int Hops = 0;
    while (!Names.empty()) {
        const std::string Name = Names.front();
        Names.pop_front();
        TFd Next(::openat(Place.Dir.Get(), Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (Next.Get() < 0) {
            if (errno != ENOENT)
                Fail(Path, errno);
            // A save creates the last name; a missing directory makes the
            // save fail, naming the reason.
            Place.Name = Name;
            Place.Rest = Name;
            for (const std::string &N : Names)
                Place.Rest = JoinPath(Place.Rest, N);
            return Place;
        }
        struct stat St;
        if (::fstat(Next.Get(), &St) != 0)
            Fail(Path, errno);
        if (S_ISLNK(St.st_mode)) {
            if (++Hops > MaxLinkHops)
                Fail(Path, ELOOP);
            struct stat DirSt;
            if (::fstat(Place.Dir.Get(), &DirSt) == 0 && Shared(DirSt) && St.st_uid != ::geteuid() &&
                St.st_uid != DirSt.st_uid)
                throw TFileError(Path, "not followed: " + JoinPath(Place.At, Name) +
                                           " is a symbolic link of another user (uid " + std::to_string(St.st_uid) +
                                           ") in the shared directory " + Place.DirText());
            std::vector<char> Text(size_t(std::max<off_t>(St.st_size, PATH_MAX)) + 1);
            const ssize_t N = ::readlinkat(Next.Get(), "", Text.data(), Text.size() - 1);
            if (N < 0)
                Fail(Path, errno);
            const std::string To(Text.data(), size_t(N));
            if (To.empty())
                Fail(Path, ENOENT);
            std::deque<std::string> Inner = SplitPath(To);
            Names.insert(Names.begin(), Inner.begin(), Inner.end());
            if (To[0] == '/') {
                Place.Dir = TFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (Place.Dir.Get() < 0)
                    Fail(Path, errno);
                Place.At.assign(1, '/');  // (not = "/": a false -Wrestrict of GCC 12)
            }
            continue;
        }
        if (Names.empty()) {
            Place.Name = Name;
            return Place;
        }
        if (!S_ISDIR(St.st_mode))
            Fail(Path, ENOTDIR);
        Place.Dir = std::move(Next);
        Place.At = Name == ".." ? Parent(Place.At) : JoinPath(Place.At, Name);
    }
    return Place;  // the path names a directory
}

// What a save of Path finds at its place: nothing (false), or a node that is
// not a directory (true, its status in St). Refuses a directory, a missing
// directory on the way, and a node that another user planted in a shared
// directory, as the kernel's protected_regular and protected_fifos rules
// refuse opening one to write: a save there would hand them this user's
// data, or hang on a pipe nobody reads.
bool Existing(const std::string &Path, const TSavePlace &Place, struct stat &St)
{
    if (!Place.Rest.empty() && Place.Rest != Place.Name)
        Fail(Path, ENOENT);
    if (Place.Name.empty())
        Fail(Path, EISDIR);
    if (::fstatat(Place.Dir.Get(), Place.Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            Fail(Path, errno);
        return false;
    }
    if (S_ISDIR(St.st_mode))
        Fail(Path, EISDIR);
    struct stat DirSt;
    if (::fstat(Place.Dir.Get(), &DirSt) == 0 && Shared(DirSt) && St.st_uid != ::geteuid() &&
        St.st_uid != DirSt.st_uid)
        throw TFileError(Path, "not written: " + Place.Target() + " is " +
                                   (S_ISREG(St.st_mode) ? "a file" : S_ISFIFO(St.st_mode) ? "a pipe" : "a node") +
                                   " of another user (uid " + std::to_string(St.st_uid) +
                                   ") in the shared directory " + Place.DirText());
    return true;
}

} // namespace

std::string SaveTarget(const std::string &Path)
{
    const TSavePlace Place = FindSavePlace(Path);
    return Place.Name.empty() && Place.Rest.empty() ? Place.DirText() : Place.Target();
}

void CheckCanSave(const std::string &Path)
{
    const TSavePlace Place = FindSavePlace(Path);
    struct stat St;
    if (Existing(Path, Place, St) && !S_ISREG(St.st_mode)) {
        if (::faccessat(Place.Dir.Get(), Place.Name.c_str(), W_OK, AT_EACCESS) != 0)
            Fail(Path, errno);
        return;
    }
    if (::faccessat(Place.Dir.Get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        FailInDirectory(Path, Place.DirText(), errno);
}

void WriteFileReplacing(const std::string &Path, const std::vector<uint8_t> &Bytes)
{
    const TSavePlace Place = FindSavePlace(Path);
    Step(TSaveStep::Resolved);
    const int Dir = Place.Dir.Get();
    struct stat St;
    bool Exists = Existing(Path, Place, St);
    if (Exists && !S_ISREG(St.st_mode)) {
        // A device or a pipe cannot be renamed over: write it in place.
        TFd Fd(::openat(Dir, Place.Name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        if (Fd.Get() < 0)
            Fail(Path, errno);
        WriteAll(Fd.Get(), Path, Bytes);
        if (::close(Fd.Release()) != 0)
            Fail(Path, errno);
        return;
    }
    RemoveLeftovers(Place);

    // Where the file system has them, the new contents go into a file
    // without a name, which is given one only when complete: a save that is
    // killed half way leaves nothing behind. Elsewhere a hidden name holds
    // them until the rename. Either is locked while it may carry a hidden
    // name, so that only a dead save's is taken for a leftover.
    std::string Temp;
    TFd Fd(::openat(Dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    const bool Anonymous = Fd.Get() >= 0;
    if (!Anonymous) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            FailInDirectory(Path, Place.DirText(), errno);
        for (int Try = 0; Try < 100 && Fd.Get() < 0; ++Try) {
            Temp = HiddenName();
            Fd = TFd(::openat(Dir, Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (Fd.Get() < 0 && errno != EEXIST)
                FailInDirectory(Path, Place.DirText(), errno);
        }
        if (Fd.Get() < 0)
            Fail(Path, EEXIST);
    }
    try {
        if (::flock(Fd.Get(), LOCK_EX) != 0)
            Fail(Path, errno);
        mode_t Mode;
        if (Exists) {
            Mode = St.st_mode & 07777;
            // Root saving another user's file gives it back to that user.
            if (::geteuid() == 0 && (St.st_uid != ::geteuid() || St.st_gid != ::getegid()) &&
                ::fchown(Fd.Get(), St.st_uid, St.st_gid) != 0)
                Fail(Path, errno);
        } else {
            mode_t Mask = ::umask(0);
            ::umask(Mask);
            Mode = 0666 & ~Mask;
        }
        if (::fchmod(Fd.Get(), Mode) != 0)
            Fail(Path, errno);
        WriteAll(Fd.Get(), Path, Bytes);
        if (::fsync(Fd.Get()) != 0)
            Fail(Path, errno);
        if (Anonymous) {
            // A new file takes its name at once; an old one is replaced
            // through a hidden name that lives only until the rename.
            if (Exists || LinkOpenFile(Fd.Get(), Dir, Place.Name) != 0) {
                if (!Exists && errno != EEXIST)
                    Fail(Path, errno);
                // Made by somebody else since: the same rules as for one found.
                if (!Exists)
                    Exists = Existing(Path, Place, St);
                Temp = LinkUnderHiddenName(Fd.Get(), Path, Place);
            }
        }
        if (!Temp.empty()) {
            Step(TSaveStep::Linked);
            if (::renameat(Dir, Temp.c_str(), Dir, Place.Name.c_str()) != 0)
                Fail(Path, errno);
            Temp.clear();
        }
        if (::close(Fd.Release()) != 0)
            Fail(Path, errno);
    } catch (...) {
        if (!Temp.empty())
            ::unlinkat(Dir, Temp.c_str(), 0);
        throw;
    }
    // The new name itself reaches the disk with the directory.
    TFd DirFd(::openat(Dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (DirFd.Get() >= 0)
        ::fsync(DirFd.Get());
}

void RemoveLeftoverSaves(const std::string &Path)
{
    try {
        RemoveLeftovers(FindSavePlace(Path));
    } catch (const TFileError &) {
        // Nothing to clean where no save can go; the save itself says why.
    }
}

int OpenFileForWriting(const std::string &Path, const std::string &What)
{
    const TSavePlace Place = FindSavePlace(Path);
    Step(TSaveStep::Resolved);
    const int Dir = Place.Dir.Get();
    const std::string NotRegular = "not a regular file, so not " + What;
    for (int Try = 0; Try < 2; ++Try) {
        struct stat St;
        if (!Existing(Path, Place, St)) {
            const int Fd = ::openat(Dir, Place.Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    0666);
            if (Fd >= 0)
                return Fd;
            if (errno == EEXIST)
                continue;  // made since: look at it again
            FailInDirectory(Path, Place.DirText(), errno);
        }
        // Growing output written as it comes, never to a device or a pipe: a
        // pipe nobody reads would stop the run, and what the user keeps is
        // a file. Opened without waiting, in case a pipe took its place.
        if (!S_ISREG(St.st_mode))
            throw TFileError(Path, NotRegular);
        TFd Fd(::openat(Dir, Place.Name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (Fd.Get() < 0) {
            if (errno == ENXIO)
                throw TFileError(Path, NotRegular);
            Fail(Path, errno);
        }
        if (::fstat(Fd.Get(), &St) != 0)
            Fail(Path, errno);
        if (!S_ISREG(St.st_mode))
            throw TFileError(Path, NotRegular);
        if (::ftruncate(Fd.Get(), 0) != 0 || ::fcntl(Fd.Get(), F_SETFL, 0) != 0)
            Fail(Path, errno);
        return Fd.Release();
    }
    Fail(Path, EEXIST);
}

bool SameFile(const std::string &A, const std::string &B)
{
    struct stat SA, SB;
    const bool HasA = ::stat(A.c_str(), &SA) == 0, HasB = ::stat(B.c_str(), &SB) == 0;
    if (HasA || HasB)
        return HasA && HasB && SA.st_dev == SB.st_dev && SA.st_ino == SB.st_ino;
    try {
        namespace fs = std::filesystem;
        return fs::weakly_canonical(fs::absolute(SaveTarget(A))) == fs::weakly_canonical(fs::absolute(SaveTarget(B)));
    } catch (const std::exception &) {
        return A == B;
    }
}
