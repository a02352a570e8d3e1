// File conditions that are awkward to produce: a file this process may not
// read (root reads anything, so as root the check runs as 'nobody'), and a
// file-size limit that makes writes fail part way, as a full disk does.
#pragma once

#include <csignal>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Runs F while Path (made mode 000) cannot be read by this process.
inline void WithUnreadableFile(const std::string &Path, const std::function<void()> &F)
{
    ::chmod(Path.c_str(), 0);
    if (::geteuid() == 0) {
        if (::seteuid(65534) != 0)
            throw std::runtime_error("cannot drop to uid 65534");
        F();
        if (::seteuid(0) != 0)
            throw std::runtime_error("cannot return to uid 0");
    } else {
        F();
    }
    ::chmod(Path.c_str(), 0644);
}

// Runs F with writes limited to Bytes per file (they then fail with EFBIG).
inline void WithFileSizeLimit(rlim_t Bytes, const std::function<void()> &F)
{
    struct rlimit Old;
    ::getrlimit(RLIMIT_FSIZE, &Old);
    auto OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit Limited = Old;
    Limited.rlim_cur = Bytes;
    ::setrlimit(RLIMIT_FSIZE, &Limited);
    F();
    ::setrlimit(RLIMIT_FSIZE, &Old);
    std::signal(SIGXFSZ, OldHandler);
}

// Runs F with the effective uid of 'nobody' when this process is root (so
// that permissions apply to it); otherwise runs F as this user.
inline void AsNobody(const std::function<void()> &F)
{
    if (::geteuid() != 0) {
        F();
        return;
    }
    if (::seteuid(65534) != 0)
        throw std::runtime_error("cannot drop to uid 65534");
    try {
        F();
    } catch (...) {
        [[maybe_unused]] int R = ::seteuid(0);
        throw;
    }
    if (::seteuid(0) != 0)
        throw std::runtime_error("cannot return to uid 0");
}

// A directory every uid can enter, for files checked as 'nobody'.
inline std::string OpenTempDir(const std::string &Name)
{
    std::string Dir = "/tmp/eeprom-test-" + Name + "-" + std::to_string(::getpid());
    ::mkdir(Dir.c_str(), 0755);
    ::chmod(Dir.c_str(), 0755);
    return Dir;
}
