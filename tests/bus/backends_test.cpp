// The port backends and the option layer that picks one.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/ppdev.h>
#include <sys/stat.h>
#include <map>

#include "bus/port_direct.h"
#include "bus/port_error.h"
#include "bus/port_open.h"
#include "bus/port_ppdev.h"
#include "files/fileio.h"
#include "bus/i2c.h"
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

TEST(DirectPortIO, ClaimsExactlyThreeRegistersAndRefusesOthers)
{
    Grants = 0;
    {
        TDirectPortIO IO(0x378, Grant);
        EXPECT_EQ(Grants, 1);
        EXPECT_THROW(IO.Out(0x37B, 0), std::out_of_range);
        EXPECT_THROW(IO.In(0x377), std::out_of_range);
    }
    EXPECT_EQ(Grants, 0);  // given back
}

// ---- ppdev ------------------------------------------------------------------

class TFakePpdev final : public TPpdevSys {
public:
    int OpenErrno = 0, ClaimErrno = 0;
    std::string OpenedPath;
    std::vector<std::pair<unsigned long, int>> Calls;  // request, byte written (-1 for none)
    uint8_t StatusValue = 0xA5;
    bool Closed = false;

    int Open(const char *Path, int Flags) override
    {
        OpenedPath = Path;
        EXPECT_EQ(Flags & O_ACCMODE, O_RDWR);
        if (OpenErrno) {
            errno = OpenErrno;
            return -1;
        }
        return 42;
    }
    int Ioctl(int Fd, unsigned long Request, void *Arg) override
    {
        EXPECT_EQ(Fd, 42);
        if (Request == PPCLAIM && ClaimErrno) {
            errno = ClaimErrno;
            return -1;
        }
        int Byte = -1;
        if (Request == PPWDATA || Request == PPWCONTROL)
            Byte = *static_cast<unsigned char *>(Arg);
        if (Request == PPRSTATUS)
            *static_cast<unsigned char *>(Arg) = StatusValue;
        Calls.push_back({Request, Byte});
        return 0;
    }
    int Close(int Fd) override
    {
        EXPECT_EQ(Fd, 42);
        Closed = true;
        return 0;
    }
};

TEST(PpdevPortIO, MapsTheRegistersToTheDataStatusAndControlRequests)
{
    TFakePpdev Sys;
    {
        TPpdevPortIO IO("/dev/parport1", 0x378, &Sys);
        EXPECT_EQ(Sys.OpenedPath, "/dev/parport1");
        IO.Out(0x378, 0x03);
        IO.Out(0x37A, 0x11);
        EXPECT_EQ(IO.In(0x379), 0xA5);
        IO.Out(0x379, 0x00);  // read-only: ignored
        EXPECT_EQ(IO.In(0x400), 0xFF);
    }
    using Call = std::pair<unsigned long, int>;
    EXPECT_EQ(Sys.Calls, (std::vector<Call>{{PPCLAIM, -1}, {PPWDATA, 0x03}, {PPWCONTROL, 0x11},
                                            {PPRSTATUS, -1}, {PPRELEASE, -1}}));
    EXPECT_TRUE(Sys.Closed);
}

TEST(PpdevPortIO, ErrorsNameTheDeviceAndTheReason)
{
    const struct {
        int OpenErrno, ClaimErrno;
        const char *Expected;
    } Cases[] = {
        {ENOENT, 0, "cannot open parallel port /dev/parport1: No such file"},
        {EACCES, 0, "lp group"},
        {0, EBUSY, "cannot claim parallel port /dev/parport1"},
    };
    for (const auto &C : Cases) {
        TFakePpdev Sys;
        Sys.OpenErrno = C.OpenErrno;
        Sys.ClaimErrno = C.ClaimErrno;
        std::string Text = ErrorOf([&] { TPpdevPortIO IO("/dev/parport1", 0x378, &Sys); });
        SCOPED_TRACE(Text);
        EXPECT_NE(Text.find(C.Expected), std::string::npos);
        EXPECT_EQ(Sys.Closed, C.ClaimErrno != 0);
    }
}

// ---- Options ------------------------------------------------------------------

TEST(PortOptions, ParsesBothSpellingsAndRejectsBadValues)
{
    std::vector<std::string> Args{"prog", "--port", "sim", "--sim-chip=24LC04", "--sim-image", "a.bin",
                                  "--trace=t.vcd", "other"};
    std::vector<char *> Argv;
    for (auto &A : Args)
        Argv.push_back(A.data());
    TPortOptions O;
    int Argc = int(Argv.size());
    EXPECT_EQ(TakePortOption(Argc, Argv.data(), 1, O), 2);
    EXPECT_EQ(TakePortOption(Argc, Argv.data(), 3, O), 1);
    EXPECT_EQ(TakePortOption(Argc, Argv.data(), 4, O), 2);
    EXPECT_EQ(TakePortOption(Argc, Argv.data(), 6, O), 1);
    EXPECT_EQ(TakePortOption(Argc, Argv.data(), 7, O), 0);
    EXPECT_EQ(O.Port, "sim");
    EXPECT_EQ(O.SimChip, "24LC04");
    EXPECT_EQ(O.SimImage, "a.bin");
    EXPECT_EQ(O.Trace, "t.vcd");

    for (std::vector<std::string> Bad : {std::vector<std::string>{"p", "--sim-chip", "24LC03"},
                                         std::vector<std::string>{"p", "--port"},
                                         std::vector<std::string>{"p", "--port="}}) {
        std::vector<char *> V;
        for (auto &A : Bad)
            V.push_back(A.data());
        EXPECT_THROW(TakePortOption(int(V.size()), V.data(), 1, O), std::invalid_argument);
    }
}

TEST(PortOptions, SimulatedPortLoadsAndSavesItsImage)
{
    const std::string Path = testing::TempDir() + "port_open_image.bin";
    WriteFileReplacing(Path, std::vector<uint8_t>(512, 0x3C));
    TPortOptions O;
    O.Port = "sim";
    O.SimChip = "24LC04";
    O.SimImage = Path;
    {
        auto P = OpenPort(O);
        EXPECT_EQ(P->Description(), "simulated 24LC04");
        ASSERT_NE(P->Sim(), nullptr);
        EXPECT_EQ(P->Sim()->Chip()->Memory[511], 0x3C);
        TScopedPortIO Scope(&P->IO());
        TI2C2404 Model;
        ASSERT_TRUE(Model.WriteByte(0x1FF, 0x77));
        P->Close();
    }
    EXPECT_EQ(ReadFileBytes(Path)[511], 0x77);

    O.SimChip = "none";
    auto Empty = OpenPort(O);
    EXPECT_EQ(Empty->Sim()->Chip(), nullptr);
    std::remove(Path.c_str());
}

TEST(PortOptions, WithoutAPortTheErrorSaysHowToUseTheSimulator)
{
    struct stat St;
    if (::stat("/dev/parport0", &St) == 0)
        GTEST_SKIP() << "this machine has a parallel port";
    TPortOptions O;
    std::string Text = ErrorOf([&] { OpenPort(O); });
    if (Text.empty())
        GTEST_SKIP() << "direct port access is granted on this machine";
    EXPECT_NE(Text.find("/dev/parport0 does not exist"), std::string::npos) << Text;
    EXPECT_NE(Text.find("--port sim"), std::string::npos) << Text;

    O.Port = "/dev/parport0";
    Text = ErrorOf([&] { OpenPort(O); });
    EXPECT_NE(Text.find("/dev/parport0"), std::string::npos) << Text;
}

} // namespace
