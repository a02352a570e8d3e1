#include "fileio.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <random>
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
const char TempStem[] = "/.eeprom-XXXXXX";

[[noreturn]] void Fail(const std::string &Path, int Errno)
{
    throw TFileError(Path, std::strerror(Errno));
}

class TFd {
public:
    explicit TFd(int Fd) : Fd(Fd) {}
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

std::string DirName(const std::string &Path)
{
    const size_t Slash = Path.find_last_of('/');
    if (Slash == std::string::npos)
        return ".";
    if (Slash == 0)
        return "/";
    return Path.substr(0, Slash);
}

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

// Gives the nameless file open on Fd the name To: through /proc, which any
// user may, or straight from the descriptor, which needs a capability.
int LinkOpenFile(int Fd, const std::string &To)
{
    const std::string Proc = "/proc/self/fd/" + std::to_string(Fd);
    if (::linkat(AT_FDCWD, Proc.c_str(), AT_FDCWD, To.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno == EEXIST)
        return -1;
    return ::linkat(Fd, "", AT_FDCWD, To.c_str(), AT_EMPTY_PATH);
}

// Links the nameless file open on Fd under a new hidden name in Dir and
// returns that name.
std::string LinkUnderHiddenName(int Fd, const std::string &Path, const std::string &Dir)
{
    static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device Random;
    for (int Try = 0; Try < 100; ++Try) {
        std::string Temp = Dir + TempStem;
        for (size_t i = Temp.size() - 6; i < Temp.size(); ++i)
            Temp[i] = Letters[Random() % (sizeof Letters - 1)];
        if (LinkOpenFile(Fd, Temp) == 0)
            return Temp;
        if (errno != EEXIST)
            FailInDirectory(Path, Dir, errno);
    }
    Fail(Path, EEXIST);
}

void WriteInPlace(const std::string &Path, const std::string &Target, const std::vector<uint8_t> &Bytes)
{
    TFd Fd(::open(Target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (Fd.Get() < 0)
        Fail(Path, errno);
    WriteAll(Fd.Get(), Path, Bytes);
    if (::close(Fd.Release()) != 0)
        Fail(Path, errno);
}

} // namespace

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

std::string SaveTarget(const std::string &Path)
{
    if (Path.empty())
        Fail(Path, ENOENT);
    // The path is walked one name at a time, as the kernel resolves it, so
    // that the link rule applies to every link met on the way, in a
    // directory's place as well as at the end. What is left is a path
    // without links up to its last name.
    std::deque<std::string> Names = SplitPath(Path);
    std::string At = Path[0] == '/' ? "/" : "";
    int Hops = 0;
    while (!Names.empty()) {
        const std::string Name = Names.front();
        Names.pop_front();
        // At holds no links, so its ".." is its parent as written.
        const size_t Last = At.find_last_of('/');
        const std::string AtName = Last == std::string::npos ? At : At.substr(Last + 1);
        if (Name == ".." && !AtName.empty() && AtName != "..") {
            At = Last == std::string::npos ? "" : Last == 0 ? "/" : At.substr(0, Last);
            continue;
        }
        const std::string Next = JoinPath(At, Name);
        struct stat Link;
        if (::lstat(Next.c_str(), &Link) != 0) {
            if (errno != ENOENT)
                Fail(Path, errno);
            // A save creates the last name; a missing directory makes the
            // save fail later, naming the reason.
            std::string Rest = Next;
            for (const std::string &N : Names)
                Rest = JoinPath(Rest, N);
            return Rest;
        }
        if (!S_ISLNK(Link.st_mode)) {
            At = Next;
            continue;
        }
        if (++Hops > MaxLinkHops)
            Fail(Path, ELOOP);
        const std::string Dir = At.empty() ? "." : At;
        struct stat DirSt;
        if (::stat(Dir.c_str(), &DirSt) == 0 && (DirSt.st_mode & S_ISVTX) && (DirSt.st_mode & S_IWOTH) &&
            Link.st_uid != ::geteuid() && Link.st_uid != DirSt.st_uid) {
            throw TFileError(Path, "not followed: " + Next + " is a symbolic link of another user (uid " +
                                       std::to_string(Link.st_uid) + ") in the shared directory " + Dir);
        }
        std::vector<char> Text(size_t(std::max<off_t>(Link.st_size, PATH_MAX)) + 1);
        const ssize_t N = ::readlink(Next.c_str(), Text.data(), Text.size() - 1);
        if (N < 0)
            Fail(Path, errno);
        const std::string To(Text.data(), size_t(N));
        if (To.empty())
            Fail(Path, ENOENT);
        std::deque<std::string> Inner = SplitPath(To);
        Names.insert(Names.begin(), Inner.begin(), Inner.end());
        if (To[0] == '/')
            At.assign(1, '/');  // (not = "/": a false -Wrestrict of GCC 12)
    }
    return At.empty() ? "." : At;
}

void CheckCanSave(const std::string &Path)
{
    const std::string Target = SaveTarget(Path);
    struct stat St;
    if (::lstat(Target.c_str(), &St) == 0) {
        if (S_ISDIR(St.st_mode))
            Fail(Path, EISDIR);
        if (!S_ISREG(St.st_mode)) {
            if (::faccessat(AT_FDCWD, Target.c_str(), W_OK, AT_EACCESS) != 0)
                Fail(Path, errno);
            return;
        }
    }
    const std::string Dir = DirName(Target);
    struct stat DirSt;
    if (::stat(Dir.c_str(), &DirSt) != 0)
        Fail(Path, errno);
    if (!S_ISDIR(DirSt.st_mode))
        Fail(Path, ENOTDIR);
    if (::faccessat(AT_FDCWD, Dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        FailInDirectory(Path, Dir, errno);
}

void WriteFileReplacing(const std::string &Path, const std::vector<uint8_t> &Bytes)
{
    const std::string Target = SaveTarget(Path);
    struct stat St;
    const bool Exists = ::lstat(Target.c_str(), &St) == 0;
    if (Exists) {
        if (S_ISDIR(St.st_mode))
            Fail(Path, EISDIR);
        if (!S_ISREG(St.st_mode)) {
            // A device or a pipe cannot be renamed over: write it in place.
            WriteInPlace(Path, Target, Bytes);
            return;
        }
    }

    const std::string Dir = DirName(Target);
    // Where the file system has them, the new contents go into a file
    // without a name, which is given one only when complete: a save that is
    // killed half way leaves nothing behind. Elsewhere a hidden name holds
    // them until the rename.
    std::string Temp;
    TFd Fd(::open(Dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    const bool Anonymous = Fd.Get() >= 0;
    if (!Anonymous) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            FailInDirectory(Path, Dir, errno);
        Temp = Dir + TempStem;
        TFd Named(::mkstemp(Temp.data()));
        if (Named.Get() < 0)
            FailInDirectory(Path, Dir, errno);
        Fd = TFd(Named.Release());
    }
    try {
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
            if (Exists || LinkOpenFile(Fd.Get(), Target) != 0) {
                if (!Exists && errno != EEXIST)
                    Fail(Path, errno);
                Temp = LinkUnderHiddenName(Fd.Get(), Path, Dir);
            }
        }
        if (::close(Fd.Release()) != 0)
            Fail(Path, errno);
        if (!Temp.empty() && ::rename(Temp.c_str(), Target.c_str()) != 0)
            Fail(Path, errno);
    } catch (...) {
        if (!Temp.empty())
            ::unlink(Temp.c_str());
        throw;
    }
    // The new name itself reaches the disk with the directory.
    TFd DirFd(::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (DirFd.Get() >= 0)
        ::fsync(DirFd.Get());
}

int OpenFileForWriting(const std::string &Path)
{
    const std::string Target = SaveTarget(Path);
    struct stat St;
    int Fd;
    if (::lstat(Target.c_str(), &St) == 0) {
        if (S_ISDIR(St.st_mode))
            Fail(Path, EISDIR);
        const int Trunc = S_ISREG(St.st_mode) ? O_TRUNC : 0;
        Fd = ::open(Target.c_str(), O_WRONLY | Trunc | O_NOFOLLOW | O_CLOEXEC);
        if (Fd < 0)
            Fail(Path, errno);
    } else {
        Fd = ::open(Target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (Fd < 0)
            FailInDirectory(Path, DirName(Target), errno);
    }
    return Fd;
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
