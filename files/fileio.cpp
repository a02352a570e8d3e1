#include "fileio.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TFileError::TFileError(const std::string &Path, const std::string &Reason)
    : std::runtime_error(Path + ": " + Reason), Path(Path), Reason(Reason)
{
}

namespace {

[[noreturn]] void Fail(const std::string &Path, int Errno)
{
    throw TFileError(Path, std::strerror(Errno));
}

class TFd {
public:
    explicit TFd(int Fd) : Fd(Fd) {}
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

} // namespace

std::vector<uint8_t> ReadFileBytes(const std::string &Path, size_t MaxBytes)
{
    TFd Fd(::open(Path.c_str(), O_RDONLY | O_CLOEXEC));
    if (Fd.Get() < 0)
        Fail(Path, errno);
    struct stat St;
    if (::fstat(Fd.Get(), &St) != 0)
        Fail(Path, errno);
    if (S_ISDIR(St.st_mode))
        Fail(Path, EISDIR);
    std::vector<uint8_t> Bytes;
    uint8_t Chunk[65536];
    while (Bytes.size() < MaxBytes) {
        ssize_t N = ::read(Fd.Get(), Chunk, std::min(sizeof Chunk, MaxBytes - Bytes.size()));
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

void WriteFileReplacing(const std::string &Path, const std::vector<uint8_t> &Bytes)
{
    if (Path.empty())
        Fail(Path, ENOENT);

    // Replace what a symbolic link points at, not the link.
    std::string Target = Path;
    struct stat St;
    bool Exists = ::stat(Path.c_str(), &St) == 0;
    if (Exists) {
        if (S_ISDIR(St.st_mode))
            Fail(Path, EISDIR);
        char Resolved[PATH_MAX];
        if (::realpath(Path.c_str(), Resolved))
            Target = Resolved;
        if (!S_ISREG(St.st_mode)) {
            // A device or a pipe cannot be renamed over: write it in place.
            TFd Fd(::open(Target.c_str(), O_WRONLY | O_CLOEXEC));
            if (Fd.Get() < 0)
                Fail(Path, errno);
            WriteAll(Fd.Get(), Path, Bytes);
            if (::close(Fd.Release()) != 0)
                Fail(Path, errno);
            return;
        }
    }

    std::string Temp = Target + ".XXXXXX";
    std::vector<char> Name(Temp.begin(), Temp.end());
    Name.push_back('\0');
    TFd Fd(::mkstemp(Name.data()));
    if (Fd.Get() < 0)
        Fail(Path, errno);
    std::string TempPath(Name.data());
    try {
        mode_t Mode;
        if (Exists) {
            Mode = St.st_mode & 07777;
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
        if (::close(Fd.Release()) != 0)
            Fail(Path, errno);
        if (::rename(TempPath.c_str(), Target.c_str()) != 0)
            Fail(Path, errno);
    } catch (...) {
        ::unlink(TempPath.c_str());
        throw;
    }
}
