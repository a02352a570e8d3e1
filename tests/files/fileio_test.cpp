#include <gtest/gtest.h>

#include <filesystem>

#include "files/fileio.h"
#include "support/file_faults.h"

namespace fs = std::filesystem;

namespace {

class FileIO : public ::testing::Test {
protected:
    void SetUp() override { Dir = OpenTempDir("fileio"); }
    void TearDown() override { fs::remove_all(Dir); }

    std::string ErrorOf(const std::function<void()> &F)
    {
        try {
            F();
        } catch (const TFileError &E) {
            return E.what();
        }
        return "";
    }

    std::string Dir;
};

TEST_F(FileIO, ReadErrorsNameTheFileAndTheReason)
{
    const std::string Missing = Dir + "/missing.bin";
    EXPECT_EQ(ErrorOf([&] { ReadFileBytes(Missing); }), Missing + ": No such file or directory");
    EXPECT_EQ(ErrorOf([&] { ReadFileBytes(Dir); }), Dir + ": Is a directory");

    const std::string Locked = Dir + "/locked.bin";
    WriteFileReplacing(Locked, {1, 2});
    std::string Text;
    WithUnreadableFile(Locked, [&] { Text = ErrorOf([&] { ReadFileBytes(Locked); }); });
    EXPECT_EQ(Text, Locked + ": Permission denied");
}

TEST_F(FileIO, RoundTripKeepsEveryByte)
{
    std::vector<uint8_t> Bytes(70000);
    for (size_t i = 0; i < Bytes.size(); ++i)
        Bytes[i] = uint8_t(i * 7 + 1);
    WriteFileReplacing(Dir + "/big.bin", Bytes);
    EXPECT_EQ(ReadFileBytes(Dir + "/big.bin"), Bytes);
    WriteFileReplacing(Dir + "/empty.bin", {});
    EXPECT_TRUE(ReadFileBytes(Dir + "/empty.bin").empty());
}

TEST_F(FileIO, AFailedSaveLeavesTheOldFileAndNoLitter)
{
    const std::string Path = Dir + "/image.bin";
    const std::vector<uint8_t> Old(512, 0x3C);
    WriteFileReplacing(Path, Old);

    std::string Text;
    WithFileSizeLimit(100, [&] {
        Text = ErrorOf([&] { WriteFileReplacing(Path, std::vector<uint8_t>(8192, 0x11)); });
    });
    EXPECT_EQ(Text, Path + ": File too large");
    EXPECT_EQ(ReadFileBytes(Path), Old);
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);

    EXPECT_EQ(ErrorOf([&] { WriteFileReplacing(Dir, Old); }), Dir + ": Is a directory");
    EXPECT_EQ(ErrorOf([&] { WriteFileReplacing("/dev/full", Old); }), "/dev/full: No space left on device");
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    EXPECT_EQ(ErrorOf([&] { WriteFileReplacing(Dir + "/no/such/dir.bin", Old); }),
              Dir + "/no/such/dir.bin: No such file or directory");
}

TEST_F(FileIO, ReplacingKeepsPermissionsAndFollowsLinks)
{
    const std::string Path = Dir + "/image.bin";
    WriteFileReplacing(Path, {1});
    fs::permissions(Path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string Link = Dir + "/link.bin";
    fs::create_symlink(Path, Link);
    WriteFileReplacing(Link, {9, 9});
    EXPECT_TRUE(fs::is_symlink(Link));
    EXPECT_EQ(ReadFileBytes(Path), (std::vector<uint8_t>{9, 9}));
    EXPECT_EQ(fs::status(Path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

} // namespace
