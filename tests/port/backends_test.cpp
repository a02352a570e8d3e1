// The port backends and the option layer that picks one.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/ppdev.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <filesystem>
#include <array>
#include <map>

#include "port/direct.h"
#include "port/errors.h"
#include "port/ppdev.h"
#include "files/fileio.h"
#include "support/file_faults.h"
#include "support/sim_bus.h"

namespace {

std::string ErrorOf(const std::function<void()> &F)
{
    try {
        F();
    } catch (const std::exception &E) {
        return E.what();
    }
    return "";
}

// ---- Direct I/O -------------------------------------------------------------

int FailEnosys(unsigned long, unsigned long, int) { errno = ENOSYS; return -1; }
int FailEperm(unsigned long, unsigned long, int) { errno = EPERM; return -1; }
int Grants = 0;
int Grant(unsigned long From, unsigned long Num, int On)
{
    if (From == 0x378 && Num == 3)
        Grants += On ? 1 : -1;
    return 0;
}

TEST(DirectPortIO, RefusalsNameThePortsAndTellTheReasonsApart)
{
    const struct {
        TDirectPortIO::TIopermFn Fn;
        const char *Reason;
    } Cases[] = {{FailEnosys, "no I/O-port access"}, {FailEperm, "CAP_SYS_RAWIO"}};
    for (const auto &C : Cases) {
        std::string Text = ErrorOf([&] { TDirectPortIO IO(0x378, C.Fn); });
        SCOPED_TRACE(Text);
        EXPECT_NE(Text.find("0x378-0x37A"), std::string::npos);
        EXPECT_NE(Text.find(C.Reason), std::string::npos);
        EXPECT_NE(Text.find("/dev/parport0"), std::string::npos);
    }
}

// The lock directory of these tests, in place of the system's.
class DirectPortLock : public ::testing::Test {
protected:
    void SetUp() override { Dir = OpenTempDir("lockdir"); }
    void TearDown() override { std::filesystem::remove_all(Dir); }
    std::string Dir;
};

TEST_F(DirectPortLock, ClaimsExactlyThreeRegistersAndRefusesOthers)
{
    Grants = 0;
    {
        TDirectPortIO IO(0x378, Grant, Dir);
        EXPECT_EQ(Grants, 1);
        EXPECT_THROW(IO.Out(0x37B, 0), std::out_of_range);
        EXPECT_THROW(IO.In(0x377), std::out_of_range);
    }
    EXPECT_EQ(Grants, 0);  // given back
}

TEST_F(DirectPortLock, ASecondProgramIsRefusedAtOnceAndGivesTheAccessBack)
{
    Grants = 0;
    {
        TDirectPortIO First(0x378, Grant, Dir);
        EXPECT_EQ(TDirectPortIO::LockPath(0x378, Dir), Dir + "/eeprom-io-0x378.lock");
        EXPECT_EQ(ErrorOf([&] { TDirectPortIO Second(0x378, Grant, Dir); }),
                  "direct I/O at 0x378 is in use by another program");
        EXPECT_EQ(Grants, 1);
    }
    EXPECT_EQ(Grants, 0);
    EXPECT_EQ(ErrorOf([&] { TDirectPortIO Again(0x378, Grant, Dir); }), "");
}

// Only the port's owners may create its lock: the system's lock file lies
// in a directory no other user may write, and a lock directory any user may
// write (where one could have created the file first) is refused.
TEST_F(DirectPortLock, TheLockLiesWhereOnlyThePortsOwnersCanCreateIt)
{
    const std::string System = TDirectPortIO::LockPath(0x378);
    EXPECT_EQ(System, "/run/eeprom-io-0x378.lock");
    struct stat St;
    ASSERT_EQ(::stat(System.substr(0, System.rfind('/') + 1).c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 022, 0u);
    EXPECT_EQ(St.st_uid, 0u);

    Grants = 0;
    for (const mode_t Mode : {01777, 0775}) {
        ASSERT_EQ(::chmod(Dir.c_str(), Mode), 0);
        EXPECT_EQ(ErrorOf([&] { TDirectPortIO IO(0x378, Grant, Dir); }),
                  "the lock directory " + Dir + "/ is not a directory that only root (or this user) may write, so "
                  "another user could take the lock of direct I/O at 0x378 first");
        EXPECT_FALSE(std::filesystem::exists(TDirectPortIO::LockPath(0x378, Dir)));
    }
    EXPECT_EQ(Grants, 0);
    ASSERT_EQ(::chmod(Dir.c_str(), 0700), 0);
    EXPECT_EQ(ErrorOf([&] { TDirectPortIO IO(0x378, Grant, Dir); }), "");
}

// What another user planted in the lock directory (had they been able to)
// is neither followed nor trusted.
TEST_F(DirectPortLock, APlantedLockFileIsRefused)
{
    const std::string Lock = TDirectPortIO::LockPath(0x378, Dir), Victim = Dir + "/victim";
    std::filesystem::create_symlink(Victim, Lock);
    std::string Text = ErrorOf([&] { TDirectPortIO IO(0x378, Grant, Dir); });
    EXPECT_NE(Text.find("cannot open the lock file " + Lock), std::string::npos) << Text;
    EXPECT_FALSE(std::filesystem::exists(Victim));

    if (::geteuid() == 0) {
        std::filesystem::remove(Lock);
        WriteFileReplacing(Lock, {});
        ASSERT_EQ(::chown(Lock.c_str(), 65534, 65534), 0);
        Text = ErrorOf([&] { TDirectPortIO IO(0x378, Grant, Dir); });
        EXPECT_EQ(Text, "the lock file " + Lock +
                            " is not a plain file of root or of this user with mode 0600, so another user may "
                            "hold it; remove it");
    }
    EXPECT_EQ(Grants, 0);
}

// The lock file is made so that no other user can open it (and hold the
// lock against root); one found there that others could open, or that has
// a second name, is not trusted.
TEST_F(DirectPortLock, OnlyAFileNobodyElseCanOpenIsUsedAsTheLock)
{
    const std::string Lock = TDirectPortIO::LockPath(0x378, Dir);
    const struct {
        const char *Name;
        int Mode;         // of a file there before; -1: none
        bool HardLinked;  // the file has a second name
        bool Used;
    } Cases[] = {
        {"no file yet", -1, false, true},
        {"a file of mode 0600", 0600, false, true},
        {"a file every user can read", 0644, false, false},
        {"a file every user can write", 0666, false, false},
        {"a file of mode 0600 with a second name", 0600, true, false},
    };
    struct TNoUmask {
        mode_t Old = ::umask(0);
        ~TNoUmask() { ::umask(Old); }
    } NoUmask;
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        std::filesystem::remove(Lock);
        std::filesystem::remove(Dir + "/other-name");
        if (C.Mode >= 0) {
            const int Fd = ::open(Lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, C.Mode);
            ASSERT_GE(Fd, 0);
            ::close(Fd);
            ASSERT_EQ(::chmod(Lock.c_str(), mode_t(C.Mode)), 0);
            if (C.HardLinked) {
                std::filesystem::create_hard_link(Lock, Dir + "/other-name");
            }
        }
        const std::string Text = ErrorOf([&] { TDirectPortIO IO(0x378, Grant, Dir); });
        if (C.Used) {
            EXPECT_EQ(Text, "");
        } else {
            EXPECT_NE(Text.find("is not a plain file of root or of this user with mode 0600"), std::string::npos)
                << Text;
        }
        struct stat St;
        ASSERT_EQ(::stat(Lock.c_str(), &St), 0);
        EXPECT_EQ(St.st_mode & 07777, C.Used ? 0600u : mode_t(C.Mode));
    }
    EXPECT_EQ(Grants, 0);
}

// ---- ppdev ------------------------------------------------------------------

// The system calls of a ppdev port, each logged by name; ioctls with the
// byte they carry. The device's name leads to a node of Mode and Major; with
// Swapped, it leads to another node (memory, major 1) once it has been
// looked up, as when another user renames a node over it in between.
class TFakePpdev final : public TPpdevSys {
public:
    int LookupErrno = 0, OpenErrno = 0, LockErrno = 0, ExclErrno = 0;
    std::vector<int> ClaimErrnos;  // one per claim in turn; 0 or none left: granted
    mode_t Mode = S_IFCHR | 0660;
    unsigned Major = 99;           // the parallel-port devices'
    bool Swapped = false;
    std::vector<std::string> Log;
    std::vector<std::pair<unsigned long, int>> Calls;  // request, byte written (-1 for none)
    uint8_t StatusValue = 0xA5;
    int Open_ = 0;                 // descriptors open now
    std::vector<unsigned> OpenedReadWrite;  // the major of each node opened for reading and writing

    int Open(const char *Path, int Flags) override
    {
        TNode Node;
        if (Flags & O_PATH) {
            Log.push_back("path");
            EXPECT_EQ(std::string(Path), "/dev/parport1");
            if (LookupErrno) {
                errno = LookupErrno;
                return -1;
            }
            Node = Lookup();
        } else {
            Log.push_back("open");
            EXPECT_EQ(Flags & O_ACCMODE, O_RDWR);
            if (OpenErrno) {
                errno = OpenErrno;
                return -1;
            }
            if (std::string(Path) == "/proc/self/fd/41") {
                EXPECT_EQ(Nodes.count(41), 1u);
                Node = Nodes[41];
            } else {
                EXPECT_EQ(std::string(Path), "/dev/parport1");
                if (LookupErrno) {
                    errno = LookupErrno;
                    return -1;
                }
                Node = Lookup();
            }
            OpenedReadWrite.push_back(Node.Major);
        }
        const int Fd = Flags & O_PATH ? 41 : 42;
        EXPECT_EQ(Nodes.count(Fd), 0u);
        Nodes[Fd] = Node;
        ++Open_;
        return Fd;
    }
    int Fstat(int Fd, struct stat *St) override
    {
        Log.push_back("fstat");
        EXPECT_EQ(Nodes.count(Fd), 1u);
        Fill(St, Nodes[Fd]);
        return 0;
    }
    int Flock(int Fd, int Operation) override
    {
        EXPECT_EQ(Fd, 42);
        EXPECT_EQ(Operation, LOCK_EX | LOCK_NB);  // never waits
        Log.push_back("flock");
        errno = LockErrno;
        return LockErrno ? -1 : 0;
    }
    int Ioctl(int Fd, unsigned long Request, void *Arg) override
    {
        EXPECT_EQ(Fd, 42);
        int Byte = -1;
        if (Request == PPWDATA || Request == PPWCONTROL)
            Byte = *static_cast<unsigned char *>(Arg);
        if (Request == PPRSTATUS)
            *static_cast<unsigned char *>(Arg) = StatusValue;
        Calls.push_back({Request, Byte});
        Log.push_back(Request == PPEXCL ? "excl" : Request == PPCLAIM ? "claim" : Request == PPRELEASE ? "release"
                                                                                                        : "io");
        int Err = 0;
        if (Request == PPEXCL)
            Err = ExclErrno;
        if (Request == PPCLAIM && Claims < ClaimErrnos.size())
            Err = ClaimErrnos[Claims++];
        errno = Err;
        return Err ? -1 : 0;
    }
    int Close(int Fd) override
    {
        EXPECT_EQ(Nodes.count(Fd), 1u);
        Log.push_back(Fd == 41 ? "unpath" : "close");
        Nodes.erase(Fd);
        --Open_;
        return 0;
    }

private:
    struct TNode {
        mode_t Mode;
        unsigned Major;
    };
    TNode Lookup()
    {
        return Swapped && Lookups++ > 0 ? TNode{S_IFCHR | 0660, 1} : TNode{Mode, Major};
    }
    static void Fill(struct stat *St, const TNode &Node)
    {
        *St = {};
        St->st_mode = Node.Mode;
        St->st_rdev = makedev(Node.Major, 1);
    }
    std::map<int, TNode> Nodes;
    int Lookups = 0;
    size_t Claims = 0;
};

TEST(PpdevPortIO, MapsTheRegistersToTheDataStatusAndControlRequests)
{
    TFakePpdev Sys;
    {
        TPpdevPortIO IO("/dev/parport1", 0x378, &Sys);
        EXPECT_TRUE(IO.Exclusive());
        IO.Out(0x378, 0x03);
        IO.Out(0x37A, 0x11);
        EXPECT_EQ(IO.In(0x379), 0xA5);
        IO.Out(0x379, 0x00);  // read-only: ignored
        EXPECT_EQ(IO.In(0x400), 0xFF);
    }
    using Call = std::pair<unsigned long, int>;
    EXPECT_EQ(Sys.Calls, (std::vector<Call>{{PPEXCL, -1}, {PPCLAIM, -1}, {PPWDATA, 0x03}, {PPWCONTROL, 0x11},
                                            {PPRSTATUS, -1}, {PPRELEASE, -1}}));
    EXPECT_EQ(Sys.Open_, 0);
}

// The claim: locked before any request reaches the port, exclusive when the
// kernel allows it, shared when another driver (lp) makes it refuse that,
// and "in use" at once whenever another program holds the port.
TEST(PpdevPortIO, ClaimsThePortForItselfOrSaysWhoHasIt)
{
    using Log = std::vector<std::string>;
    const struct {
        const char *Name;
        int LockErrno;
        std::vector<int> ClaimErrnos;
        Log Expected;
        const char *Error;  // "" when claimed
    } Cases[] = {
        {"exclusive", 0, {},
         {"path", "fstat", "open", "fstat", "flock", "excl", "claim", "unpath", "release", "close"}, ""},
        {"lp registered: shared", 0, {ENXIO},
         {"path", "fstat", "open", "fstat", "flock", "excl", "claim", "close", "open", "fstat", "flock", "claim",
          "unpath", "release", "close"},
         ""},
        {"held exclusively by another program", 0, {ENXIO, ENXIO},
         {"path", "fstat", "open", "fstat", "flock", "excl", "claim", "close", "open", "fstat", "flock", "claim",
          "close", "unpath"},
         "/dev/parport1 is in use by another program"},
        {"locked by another copy", EWOULDBLOCK, {}, {"path", "fstat", "open", "fstat", "flock", "close", "unpath"},
         "/dev/parport1 is in use by another program"},
        {"claim busy", 0, {EBUSY}, {"path", "fstat", "open", "fstat", "flock", "excl", "claim", "close", "unpath"},
         "/dev/parport1 is in use by another program"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        TFakePpdev Sys;
        Sys.LockErrno = C.LockErrno;
        Sys.ClaimErrnos = C.ClaimErrnos;
        std::string Text = ErrorOf([&] { TPpdevPortIO IO("/dev/parport1", 0x378, &Sys); });
        EXPECT_EQ(Text, C.Error);
        EXPECT_EQ(Sys.Log, C.Expected);
        EXPECT_EQ(Sys.Open_, 0);
    }
}

TEST(PpdevPortIO, ErrorsNameTheDeviceAndTheReason)
{
    const struct {
        const char *Name;
        int LookupErrno, OpenErrno;
        mode_t Mode;
        unsigned Major;
        const char *Expected;
    } Cases[] = {
        {"missing", ENOENT, 0, S_IFCHR, 99, "cannot open parallel port /dev/parport1: No such file"},
        {"not permitted", 0, EACCES, S_IFCHR, 99, "lp group"},
        {"a regular file", 0, 0, S_IFREG | 0644, 0, "/dev/parport1 is not a parallel-port device"},
        {"another device", 0, 0, S_IFCHR, 1, "/dev/parport1 is not a parallel-port device"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        TFakePpdev Sys;
        Sys.LookupErrno = C.LookupErrno;
        Sys.OpenErrno = C.OpenErrno;
        Sys.Mode = C.Mode;
        Sys.Major = C.Major;
        std::string Text = ErrorOf([&] { TPpdevPortIO IO("/dev/parport1", 0x378, &Sys); });
        SCOPED_TRACE(Text);
        EXPECT_NE(Text.find(C.Expected), std::string::npos);
        EXPECT_TRUE(Sys.Calls.empty()) << "no request reaches a device that is not the port";
        EXPECT_TRUE(Sys.OpenedReadWrite.empty());
        EXPECT_EQ(Sys.Open_, 0);
    }
}

// The name checked is the node opened: one swapped for another device after
// the check is neither opened read-write nor sent a request.
TEST(PpdevPortIO, ANodeSwappedInAfterTheCheckIsNeverOpened)
{
    TFakePpdev Sys;
    Sys.Swapped = true;
    EXPECT_EQ(ErrorOf([&] {
                  TPpdevPortIO IO("/dev/parport1", 0x378, &Sys);
                  IO.Out(0x378, 0x03);
              }),
              "");
    EXPECT_EQ(Sys.OpenedReadWrite, std::vector<unsigned>{99});
    EXPECT_EQ(Sys.Open_, 0);
}

TEST(PpdevPortIO, AFileThatIsNoParallelPortGetsNoRequests)
{
    std::string Text = ErrorOf([] { TPpdevPortIO IO("/etc/passwd"); });
    EXPECT_EQ(Text, "/etc/passwd is not a parallel-port device");
    AsNobody([&] { Text = ErrorOf([] { TPpdevPortIO IO("/etc/passwd"); }); });
    EXPECT_EQ(Text, "/etc/passwd is not a parallel-port device");
}

} // namespace
