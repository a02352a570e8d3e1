// Opening a port spec: the simulated chip's image file and its lock, and
// what the user is told without a port.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include "eeprom/chip_models.h"
#include "eeprom/driver_25xx.h"
#include "files/fileio.h"
#include "open/port_open.h"
#include "port/errors.h"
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

TEST(PortOptions, SimulatedPortLoadsAndSavesItsImage)
{
    const std::string Path = testing::TempDir() + "port_open_image.bin";
    WriteFileReplacing(Path, std::vector<uint8_t>(512, 0x3C));
    TPortSpec O;
    O.Kind = TPortKind::Sim;
    O.SimChip = FindChip("24LC04");
    O.SimChipName = "24LC04";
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

    O.SimChip = nullptr;
    auto Empty = OpenPort(O);
    EXPECT_EQ(Empty->Sim()->Chip(), nullptr);
    std::remove(Path.c_str());
}

// An SPI port opens for a program that drives 25xx chips, with the
// simulated chip's image and /WP as on I2C; a program that does not is
// refused in one sentence, and an I2C port has no SPI messages.
TEST(PortOptions, SimulatedSpiPortOpensForProgramsThatWantIt)
{
    const std::string Path = testing::TempDir() + "port_open_spi_image.bin";
    WriteFileReplacing(Path, std::vector<uint8_t>(8192, 0x3C));
    TPortSpec O;
    O.Kind = TPortKind::SimSpiDev;
    O.SimChip = FindChip("25LC640");
    O.SimChipName = "25LC640";
    O.SimImage = Path;
    try {
        OpenPort(O);
        ADD_FAILURE() << "an SPI port opened for a program that drives I2C only";
    } catch (const TPortError &E) {
        EXPECT_NE(std::string(E.what()).find("drives I2C adapters only"), std::string::npos) << E.what();
    }
    O.SpiWanted = true;
    {
        auto P = OpenPort(O);
        EXPECT_EQ(P->Bus(), TBus::Spi);
        EXPECT_EQ(P->Description(), "simulated 25LC640 on a simulated spidev device");
        EXPECT_THROW(P->Master(), TPortError);
        ASSERT_NE(P->SimSpiChip(), nullptr);
        EXPECT_EQ(P->SimSpiChip()->Memory[8191], 0x3C);
        TEeprom25 Chip(P->SpiMaster(), *O.SimChip);
        const uint8_t Byte = 0x77;
        ASSERT_TRUE(Chip.Write(8191, &Byte, 1, {}).Ok());
        P->Close();
    }
    EXPECT_EQ(ReadFileBytes(Path)[8191], 0x77);
    O.SimWp = true;
    O.SimImage.clear();
    EXPECT_TRUE(OpenPort(O)->SimSpiChip()->WpLow);
    O.SimChip = FindChip("24LC04");
    EXPECT_THROW(OpenPort(O), TPortError);
    O.Kind = TPortKind::Sim;
    O.SimChip = FindChip("25LC640");
    EXPECT_THROW(OpenPort(O), TPortError);
    O.SimChip = FindChip("24LC04");
    EXPECT_THROW(OpenPort(O)->SpiMaster(), TPortError);
    std::remove(Path.c_str());
}

// A CH341A serves both of its sockets: the 25xx chip over its SPI socket,
// with the image, /WP and write-back rules of every simulated port, and
// the I2C master beside it on the same programmer.
TEST(PortOptions, Ch341ServesI2CAndSpi)
{
    for (TPortKind Kind : {TPortKind::Ch341, TPortKind::SimCh341}) {
        EXPECT_TRUE(PortServes(Kind, TBus::I2C));
        EXPECT_TRUE(PortServes(Kind, TBus::Spi));
    }
    EXPECT_FALSE(PortServes(TPortKind::SimI2CDev, TBus::Spi));
    EXPECT_FALSE(PortServes(TPortKind::SimSpiDev, TBus::I2C));

    const std::string Path = testing::TempDir() + "port_open_ch341_spi.bin";
    WriteFileReplacing(Path, std::vector<uint8_t>(8192, 0x3C));
    TPortSpec O;
    O.Kind = TPortKind::SimCh341;
    O.SimChip = FindChip("25LC640");
    O.SimChipName = "25LC640";
    O.SimImage = Path;
    EXPECT_NE(ErrorOf([&] { OpenPort(O); }).find("drives I2C chips only"), std::string::npos);
    O.SpiWanted = true;
    {
        auto P = OpenPort(O);
        EXPECT_TRUE(P->Serves(TBus::I2C));
        EXPECT_TRUE(P->Serves(TBus::Spi));
        EXPECT_EQ(P->Description(), "simulated 25LC640 in a simulated CH341A");
        ASSERT_NE(P->SimSpiChip(), nullptr);
        EXPECT_EQ(P->SimChip(), nullptr);
        auto Chip = OpenMemoryChip(*P, *O.SimChip);
        std::vector<uint8_t> Back(8192);
        ASSERT_TRUE(Chip->Read(0, Back.data(), Back.size()).Ok());
        EXPECT_EQ(Back, std::vector<uint8_t>(8192, 0x3C));
        const uint8_t Byte = 0x77;
        ASSERT_TRUE(Chip->Write(8191, &Byte, 1, {}).Ok());
        // The I2C socket is empty: nobody answers there.
        uint8_t Data = 0;
        TI2CMsg Msg{0x50, true, &Data, 1};
        EXPECT_EQ(P->Master().Transfer(&Msg, 1).Status, TI2CResult::AddressNack);
        P->Close();
    }
    EXPECT_EQ(ReadFileBytes(Path)[8191], 0x77);
    O.SimWp = true;
    O.SimImage.clear();
    EXPECT_TRUE(OpenPort(O)->SimSpiChip()->WpLow);
    O.Trace = testing::TempDir() + "port_open_ch341_spi.vcd";
    EXPECT_NE(ErrorOf([&] { OpenPort(O); }).find("--trace records I2C lines"), std::string::npos);
    O.Trace.clear();

    // A 24xx chip in the same programmer: its I2C socket, and the SPI
    // master still there for a program that asks.
    O.SimChip = FindChip("24LC04");
    O.SimChipName = "24LC04";
    auto P = OpenPort(O);
    EXPECT_NE(P->SimChip(), nullptr);
    EXPECT_EQ(P->SimSpiChip(), nullptr);
    EXPECT_TRUE(OpenMemoryChip(*P, *O.SimChip)->Size() == 512);
    O.SpiWanted = false;
    EXPECT_THROW(OpenPort(O)->SpiMaster(), TPortError);
    std::remove(Path.c_str());
}

// A 93xx chip on an SPI port that drives its select high: the simulated
// spidev and the simulated CH341A take one, with its image; a C part is
// driven in the organisation chosen for it; adapters that cannot carry
// Microwire say so.
TEST(PortOptions, MicrowireChipsOnSpiPortsThatDriveTheSelectHigh)
{
    for (TPortKind Kind : {TPortKind::SpiDev, TPortKind::SimSpiDev, TPortKind::Ch341, TPortKind::SimCh341})
        EXPECT_TRUE(PortServes(Kind, TBus::Microwire));
    EXPECT_FALSE(PortServes(TPortKind::I2CDev, TBus::Microwire));
    EXPECT_FALSE(PortServes(TPortKind::Sim, TBus::Microwire));
    EXPECT_TRUE(PortServes(TPortKind::SimSpiDev, TBus::Spi));

    const struct {
        TPortKind Kind;
        const char *Description;
    } Ports[] = {{TPortKind::SimSpiDev, "simulated 93C66 on a simulated spidev device"},
                 {TPortKind::SimCh341, "simulated 93C66 in a simulated CH341A"}};
    for (const auto &Port : Ports) {
        SCOPED_TRACE(Port.Description);
        const std::string Path = testing::TempDir() + "port_open_93xx_image.bin";
        std::vector<uint8_t> Image(512, 0xFF);
        Image[0] = 0x31;  // word 0: 0x314A, high byte first
        Image[1] = 0x4A;
        WriteFileReplacing(Path, Image);
        TPortSpec O;
        O.Kind = Port.Kind;
        O.SimChip = FindChip("93C66");
        O.SimChipName = "93C66";
        O.SimImage = Path;
        O.SpiWanted = true;
        {
            auto P = OpenPort(O);
            EXPECT_EQ(P->Description(), Port.Description);
            EXPECT_TRUE(P->Serves(TBus::Microwire));
            ASSERT_NE(P->SimMicrowireChip(), nullptr);
            EXPECT_EQ(P->SimSpiChip(), nullptr);
            EXPECT_THROW(OpenMemoryChip(*P, *O.SimChip), std::invalid_argument);
            auto Chip = OpenMemoryChip(*P, *MicrowireOrganised(*O.SimChip, 16));
            uint8_t Word[2];
            ASSERT_TRUE(Chip->Read(0, Word, 2).Ok());
            EXPECT_EQ(Word[0], 0x31);
            EXPECT_EQ(Word[1], 0x4A);
            auto Swapped = OpenMemoryChip(*P, *MicrowireOrganised(*O.SimChip, 16), EepromDeviceCode, 0,
                                          TWordOrder::LowByteFirst);
            ASSERT_TRUE(Swapped->Read(0, Word, 2).Ok());
            EXPECT_EQ(Word[0], 0x4A);
            const uint8_t Byte = 0x77;
            ASSERT_TRUE(Chip->Write(511, &Byte, 1, {}).Ok());
            P->Close();
        }
        EXPECT_EQ(ReadFileBytes(Path)[511], 0x77);
        std::remove(Path.c_str());
    }

    // The CH341A's 93xx sits in its SPI socket: a program of I2C chips
    // alone, or a trace of I2C lines, has nothing to do with it.
    TPortSpec Mw;
    Mw.Kind = TPortKind::SimCh341;
    Mw.SimChip = FindChip("93C66");
    Mw.SimChipName = "93C66";
    EXPECT_NE(ErrorOf([&] { OpenPort(Mw); }).find("is a Microwire EEPROM, and this program drives I2C chips only"),
              std::string::npos)
        << ErrorOf([&] { OpenPort(Mw); });
    Mw.SpiWanted = true;
    Mw.Trace = testing::TempDir() + "port_open_ch341_93xx.vcd";
    EXPECT_NE(ErrorOf([&] { OpenPort(Mw); }).find("sits in the CH341A's SPI socket"), std::string::npos);

    TPortSpec I2C;
    I2C.Kind = TPortKind::SimI2CDev;
    auto P = OpenPort(I2C);
    EXPECT_FALSE(P->Serves(TBus::Microwire));
    EXPECT_THROW(OpenMemoryChip(*P, *FindChip("93LC46B")), std::invalid_argument);
}

// The simulated chip's image file, as the window and eepromctl open it.
class SimImage : public ::testing::Test {
protected:
    void SetUp() override { Dir = OpenTempDir("simimage"); }
    void TearDown() override { std::filesystem::remove_all(Dir); }

    TPortSpec Options(const std::string &Name = "chip.bin")
    {
        TPortSpec O;
        O.Kind = TPortKind::Sim;
        O.SimChip = FindChip("24LC04");
        O.SimChipName = "24LC04";
        O.SimImage = Dir + "/" + Name;
        return O;
    }
    static void WriteOneByte(TOpenedPort &P, uint16_t Addr, uint8_t Value)
    {
        TScopedPortIO Scope(&P.IO());
        TI2C2404 Model;
        ASSERT_TRUE(Model.WriteByte(Addr, Value));
    }
    static struct stat Stat(const std::string &Path)
    {
        struct stat St = {};
        ::stat(Path.c_str(), &St);
        return St;
    }
    size_t Entries() const
    {
        return size_t(std::distance(std::filesystem::directory_iterator(Dir), std::filesystem::directory_iterator()));
    }
    std::string Dir;
};

// A session that does not write the chip leaves its image as it was, not
// even rewritten with the same bytes; one that does writes it back.
TEST_F(SimImage, IsWrittenBackOnlyWhenTheChipWasWritten)
{
    const TPortSpec O = Options();
    const std::vector<uint8_t> Image = Pattern(512, 4);
    for (bool Write : {false, true}) {
        SCOPED_TRACE(Write ? "written" : "only read");
        WriteFileReplacing(O.SimImage, Image);
        ASSERT_EQ(::utimensat(AT_FDCWD, O.SimImage.c_str(), std::array<timespec, 2>{{{1, 0}, {1, 0}}}.data(), 0), 0);
        const struct stat Before = Stat(O.SimImage);
        {
            auto P = OpenPort(O);
            EXPECT_EQ(P->Sim()->Chip()->Memory, Image);
            std::vector<uint8_t> Read(512);
            TScopedPortIO Scope(&P->IO());
            TI2C2404().ReadBlock(0, Read.data(), Read.size());
            EXPECT_EQ(Read, Image);
            if (Write)
                WriteOneByte(*P, 0x1FF, 0x77);
            P->Close();
        }
        const struct stat After = Stat(O.SimImage);
        EXPECT_EQ(After.st_ino == Before.st_ino && After.st_mtim.tv_sec == 1, !Write);
        std::vector<uint8_t> Expected = Image;
        if (Write)
            Expected[0x1FF] = 0x77;
        EXPECT_EQ(ReadFileBytes(O.SimImage), Expected);
        EXPECT_EQ(Entries(), 1u);
    }
}

TEST_F(SimImage, OfAnotherSizeIsRefusedAndLeftAlone)
{
    for (size_t Size : {size_t(511), size_t(513), size_t(8192), size_t(20000)}) {
        SCOPED_TRACE(Size);
        const TPortSpec O = Options();
        WriteFileReplacing(O.SimImage, Pattern(Size, 5));
        EXPECT_EQ(ErrorOf([&] { OpenPort(O); }), O.SimImage + ": " + std::to_string(Size) +
                                                     " bytes, but the simulated 24LC04 holds 512; its image must "
                                                     "be exactly that size");
        EXPECT_EQ(ReadFileBytes(O.SimImage), Pattern(Size, 5));
    }
}

// A missing image starts an erased chip and appears only when the chip is
// saved; an empty one starts an erased chip too, and stays as it was when
// nothing is written: it is the user's file, not this run's place-holder.
TEST_F(SimImage, MissingOrEmptyStartsErasedAndIsCreatedOnlyBySaving)
{
    for (bool Empty : {false, true}) {
        for (bool Write : {false, true}) {
            SCOPED_TRACE(std::string(Empty ? "empty" : "missing") + (Write ? ", written" : ""));
            const TPortSpec O = Options();
            std::filesystem::remove(O.SimImage);
            if (Empty)
                WriteFileReplacing(O.SimImage, {});
            {
                auto P = OpenPort(O);
                EXPECT_EQ(P->Sim()->Chip()->Memory, std::vector<uint8_t>(512, 0xFF));
                if (Write)
                    WriteOneByte(*P, 3, 0x3C);
                P->Close();
            }
            EXPECT_EQ(std::filesystem::exists(O.SimImage), Write || Empty);
            if (Write) {
                std::vector<uint8_t> Expected(512, 0xFF);
                Expected[3] = 0x3C;
                EXPECT_EQ(ReadFileBytes(O.SimImage), Expected);
            }
            EXPECT_EQ(Entries(), Write || Empty ? 1u : 0u);
        }
    }
}

TEST_F(SimImage, ASecondOpenIsRefusedUntilTheFirstIsGone)
{
    for (bool Exists : {true, false}) {
        SCOPED_TRACE(Exists ? "image exists" : "image missing");
        const TPortSpec O = Options();
        std::filesystem::remove(O.SimImage);
        if (Exists)
            WriteFileReplacing(O.SimImage, Pattern(512, 6));
        {
            auto First = OpenPort(O);
            // A refused program leaves the first one's file (or its
            // place-holder) alone, so a third is refused as well.
            for (const char *Other : {"second", "third"}) {
                SCOPED_TRACE(Other);
                EXPECT_EQ(ErrorOf([&] { OpenPort(O); }),
                          "the simulated chip's image " + O.SimImage + " is in use by another program");
            }
            WriteOneByte(*First, 0, 0x42);
            First->Close();
        }
        EXPECT_EQ(ReadFileBytes(O.SimImage)[0], 0x42);
        auto Again = OpenPort(O);
        EXPECT_EQ(Again->Sim()->Chip()->Memory[0], 0x42);
    }
}

// A run killed while it holds a missing image (here at once after writing
// the chip, before anything is saved) leaves nothing behind: no empty file
// that the next run would take for the user's image, and no lock.
TEST_F(SimImage, ARunKilledOnAMissingImageLeavesNoFileBehind)
{
    const TPortSpec O = Options();
    int Ready[2];
    ASSERT_EQ(::pipe(Ready), 0);
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        try {
            auto P = OpenPort(O);
            WriteOneByte(*P, 3, 0x3C);
            char Byte = 0;
            if (::write(Ready[1], &Byte, 1) == 1)
                ::pause();
        } catch (...) {
        }
        ::_exit(2);
    }
    char Byte;
    ASSERT_EQ(::read(Ready[0], &Byte, 1), 1);
    for (const TPortSpec &Same : {O, Options("./chip.bin")})
        EXPECT_EQ(ErrorOf([&] { OpenPort(Same); }),
                  "the simulated chip's image " + Same.SimImage + " is in use by another program");
    ASSERT_EQ(::kill(Child, SIGKILL), 0);
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    EXPECT_TRUE(WIFSIGNALED(Status));
    ::close(Ready[0]);
    ::close(Ready[1]);
    EXPECT_EQ(Entries(), 0u);
    auto Again = OpenPort(O);
    EXPECT_EQ(Again->SimChip()->Memory, std::vector<uint8_t>(512, 0xFF));
}

// A run killed as it saves the image, between giving the new contents their
// hidden name and renaming them over the image, leaves that copy; the next
// run that may write the image removes it.
TEST_F(SimImage, ACopyLeftByARunKilledWhileSavingGoesWithTheNextRun)
{
    const TPortSpec O = Options();
    WriteFileReplacing(O.SimImage, Pattern(512, 8));
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        SaveStepHook = [](TSaveStep S) {
            if (S == TSaveStep::Linked)
                ::raise(SIGKILL);
        };
        try {
            auto P = OpenPort(O);
            WriteOneByte(*P, 3, 0x3C);
            P->Close();
        } catch (...) {
        }
        ::_exit(2);
    }
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFSIGNALED(Status));
    EXPECT_EQ(Entries(), 2u);
    EXPECT_EQ(ReadFileBytes(O.SimImage), Pattern(512, 8));
    TPortSpec Reading = O;
    Reading.ReadOnly = true;
    OpenPort(Reading)->Close();
    EXPECT_EQ(Entries(), 2u) << "a run that only reads changes nothing";
    OpenPort(O)->Close();
    EXPECT_EQ(Entries(), 1u);
}

// A device, a pipe, or a link to one, is refused as an image and left
// where it was, by every simulated port, reading or writing.
TEST_F(SimImage, ANodeThatIsNotAFileIsRefusedAndLeftInPlace)
{
    const std::string Fifo = Dir + "/fifo", Device = Dir + "/null";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0644), 0);
    const bool Root = ::geteuid() == 0;
    if (Root) {
        ASSERT_EQ(::mknod(Device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    std::filesystem::create_symlink(Fifo, Dir + "/fifo-link");
    const struct {
        const char *Name;
        bool NeedsRoot;
        std::string Node;  // what must still be there
        bool Device;
    } Cases[] = {
        {"fifo", false, Fifo, false},
        {"fifo-link", false, Fifo, false},
        {"null", true, Device, true},
    };
    for (const auto &C : Cases) {
        if (C.NeedsRoot && !Root)
            continue;
        for (TPortKind Port : {TPortKind::Sim, TPortKind::SimI2CDev, TPortKind::SimCh341}) {
            for (bool ReadOnly : {true, false}) {
                SCOPED_TRACE(std::string(C.Name) + " on port kind " + std::to_string(int(Port)) +
                             (ReadOnly ? ", reading" : ", writing"));
                TPortSpec O = Options(C.Name);
                O.Kind = Port;
                O.ReadOnly = ReadOnly;
                EXPECT_EQ(ErrorOf([&] { OpenPort(O); }), O.SimImage + ": not a regular file, so not a chip image");
                struct stat St;
                ASSERT_EQ(::lstat(C.Node.c_str(), &St), 0);
                EXPECT_TRUE(C.Device ? S_ISCHR(St.st_mode) : S_ISFIFO(St.st_mode));
                EXPECT_TRUE(std::filesystem::is_symlink(Dir + "/fifo-link"));
            }
        }
    }
}

TEST_F(SimImage, SavingIsCheckedBeforeTheChipIsUsed)
{
    TPortSpec O = Options("nodir/chip.bin");
    EXPECT_EQ(ErrorOf([&] { OpenPort(O); }), O.SimImage + ": No such file or directory");

    O = Options();
    WriteFileReplacing(O.SimImage, Pattern(512, 7));
    O.Trace = Dir + "/./chip.bin";
    EXPECT_NE(ErrorOf([&] { OpenPort(O); }).find("is the simulated chip's image too"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(O.SimImage), Pattern(512, 7));

    // A read-only directory: fine for reading the chip, refused for writing it.
    O.Trace.clear();
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(Dir.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(Dir.c_str(), 0555), 0);
    std::string Writing, Reading;
    AsNobody([&] {
        Writing = ErrorOf([&] { OpenPort(O); });
        O.ReadOnly = true;
        Reading = ErrorOf([&] { OpenPort(O)->Close(); });
    });
    ::chmod(Dir.c_str(), 0755);
    EXPECT_NE(Writing.find("cannot create a new file in the directory " + Dir), std::string::npos) << Writing;
    EXPECT_EQ(Reading, "");
}

// The trace fails here as on a full disk: at its end, when its buffer is
// written (a file size limit of 513 bytes lets the 512-byte image through,
// not the trace of a write and a read).
TEST_F(SimImage, IsSavedEvenWhenTheTraceCannotBeFinished)
{
    TPortSpec O = Options();
    O.Trace = Dir + "/trace.vcd";
    std::string Text;
    {
        auto P = OpenPort(O);
        WriteOneByte(*P, 9, 0x3C);
        std::vector<uint8_t> Read(512);
        TScopedPortIO Scope(&P->IO());
        TI2C2404().ReadBlock(0, Read.data(), Read.size());  // a trace longer than the image
        WithFileSizeLimit(513, [&] { Text = ErrorOf([&] { P->Close(); }); });
    }
    EXPECT_EQ(Text, O.Trace + ": File too large");
    EXPECT_EQ(ReadFileBytes(O.SimImage)[9], 0x3C);
}

// A trace goes into a regular file, on every kind of port: a pipe nobody
// reads would stop the run before the chip is touched.
TEST_F(SimImage, ATraceIntoAPipeOrADeviceIsRefused)
{
    const std::string Fifo = Dir + "/trace.fifo";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0644), 0);
    for (const std::string &Trace : {Fifo, std::string("/dev/null")}) {
        for (TPortKind Port : {TPortKind::Sim, TPortKind::SimI2CDev}) {
            SCOPED_TRACE(Trace + " on port kind " + std::to_string(int(Port)));
            TPortSpec O = Options();
            O.Kind = Port;
            O.Trace = Trace;
            EXPECT_EQ(ErrorOf([&] { OpenPort(O); }), Trace + ": not a regular file, so not a trace");
        }
    }
}

TEST(PortOptions, WithoutAPortTheErrorSaysHowToUseTheSimulator)
{
    struct stat St;
    if (::stat("/dev/parport0", &St) == 0)
        GTEST_SKIP() << "this machine has a parallel port";
    TPortSpec O;
    std::string Text = ErrorOf([&] { OpenPort(O); });
    if (Text.empty())
        GTEST_SKIP() << "direct port access is granted on this machine";
    EXPECT_NE(Text.find("/dev/parport0 does not exist"), std::string::npos) << Text;
    EXPECT_NE(Text.find("--port sim"), std::string::npos) << Text;

    O.Kind = TPortKind::Ppdev;
    O.Device = "/dev/parport0";
    Text = ErrorOf([&] { OpenPort(O); });
    EXPECT_NE(Text.find("/dev/parport0"), std::string::npos) << Text;
}

} // namespace
