#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A save killed half way (here by the file-size signal, whose default is to
// end the process in the middle of its write) leaves the old file as it was
// and nothing beside it, on a file system with nameless files.
TEST_F(FileIO, AKilledSaveLeavesNoHiddenFile)
{
    const int Probe = ::open(Dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (Probe < 0)
        GTEST_SKIP() << Dir << " has no nameless files (O_TMPFILE)";
    ::close(Probe);
    const std::vector<uint8_t> Old(64, 0x3C);
    for (bool Exists : {true, false}) {
        SCOPED_TRACE(Exists ? "over an old file" : "a new file");
        fs::remove_all(Dir);
        Dir = OpenTempDir("fileio");
        const std::string Path = Dir + "/image.bin";
        if (Exists)
            WriteFileReplacing(Path, Old);
        const pid_t Child = ::fork();
        ASSERT_GE(Child, 0);
        if (Child == 0) {
            struct rlimit NoCore = {0, 0}, Small = {100, 100};
            ::setrlimit(RLIMIT_CORE, &NoCore);
            ::setrlimit(RLIMIT_FSIZE, &Small);
            std::signal(SIGXFSZ, SIG_DFL);
            try {
                WriteFileReplacing(Path, std::vector<uint8_t>(8192, 0x11));
            } catch (...) {
            }
            ::_exit(0);
        }
        int Status = 0;
        ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
        ASSERT_TRUE(WIFSIGNALED(Status));
        EXPECT_EQ(WTERMSIG(Status), SIGXFSZ);
        std::vector<std::string> Left;
        for (const auto &E : fs::directory_iterator(Dir))
            Left.push_back(E.path().filename().string());
        EXPECT_EQ(Left, Exists ? std::vector<std::string>{"image.bin"} : std::vector<std::string>{});
        if (Exists) {
            EXPECT_EQ(ReadFileBytes(Path), Old);
        }
    }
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

// Links are written through to their target, live or dangling; in a sticky,
// world-writable directory only links of this user or of the directory's
// owner are followed (root saving into /tmp through another user's link
// would overwrite whatever that user points it at).
TEST_F(FileIO, SavesFollowLinksExceptOtherUsersLinksInSharedDirectories)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "links of another user need root to make";
    const std::string Shared = Dir + "/shared", Private = Dir + "/private.bin";
    ASSERT_EQ(::mkdir(Shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(Shared.c_str(), 01777), 0);
    const std::vector<uint8_t> Secret(16, 0x3C), New(4, 0x11);
    const struct {
        const char *Name;
        uid_t LinkOwner;   // of the link in Shared
        uid_t DirOwner;    // of Shared
        bool TargetExists;
        bool Followed;
    } Cases[] = {
        {"own link", 0, 0, true, true},
        {"own dangling link", 0, 0, false, true},
        {"link of the directory's owner", 65534, 65534, true, true},
        {"link of another user", 65534, 0, true, false},
        {"dangling link of another user", 65534, 0, false, false},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        fs::remove(Private);
        if (C.TargetExists)
            WriteFileReplacing(Private, Secret);
        const std::string Link = Shared + "/backup.bin";
        fs::remove(Link);
        fs::create_symlink(Private, Link);
        ASSERT_EQ(::lchown(Link.c_str(), C.LinkOwner, C.LinkOwner), 0);
        ASSERT_EQ(::chown(Shared.c_str(), C.DirOwner, C.DirOwner), 0);
        const std::string Text = ErrorOf([&] { WriteFileReplacing(Link, New); });
        EXPECT_TRUE(fs::is_symlink(Link));
        if (C.Followed) {
            EXPECT_EQ(Text, "");
            EXPECT_EQ(ReadFileBytes(Private), New);
        } else {
            EXPECT_NE(Text.find(Link + ": not followed: "), std::string::npos) << Text;
            EXPECT_NE(Text.find("another user (uid 65534)"), std::string::npos) << Text;
            EXPECT_EQ(fs::exists(Private), C.TargetExists);
            if (C.TargetExists) {
                EXPECT_EQ(ReadFileBytes(Private), Secret);
            }
        }
        EXPECT_EQ(ErrorOf([&] { CheckCanSave(Link); }).empty(), C.Followed);
    }
}

// The same rule for a link met in place of a directory of the path, or
// reached through other links: another user's link in a shared directory
// leads a save of root's nowhere, whichever name of the path it stands for.
TEST_F(FileIO, EveryLinkOnThePathIsCheckedNotOnlyTheLast)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "links of another user need root to make";
    const std::string Shared = Dir + "/sticky", Own = Dir + "/own", Victim = Own + "/victim.bin";
    ASSERT_EQ(::mkdir(Shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(Shared.c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(Own.c_str(), 0755), 0);
    fs::create_directory(Shared + "/sub");
    const std::vector<uint8_t> Secret(16, 0x3C), New(4, 0x11);
    const struct {
        const char *Name;
        const char *Link;  // made in Shared, pointing at Own (or at another link)
        const char *To;
        uid_t Owner;
        const char *Save;  // under Shared
        bool Followed;
    } Cases[] = {
        {"another user's link for a directory", "dirlink", nullptr, 65534, "dirlink/victim.bin", false},
        {"own link for a directory", "dirlink", nullptr, 0, "dirlink/victim.bin", true},
        {"another user's link reached through an own one", "hop", "dirlink", 65534, "sub/../hop/victim.bin", false},
        {"another user's link after \"..\"", "dirlink", nullptr, 65534, "sub/../dirlink/./victim.bin", false},
    };
    using TSave = std::function<void(const std::string &)>;
    const std::pair<const char *, TSave> Saves[] = {
        {"replacing", [&](const std::string &P) { WriteFileReplacing(P, New); }},
        {"in place", [&](const std::string &P) { ::close(OpenFileForWriting(P, "a trace")); }},
        {"checking", [&](const std::string &P) { CheckCanSave(P); }},
    };
    for (const auto &C : Cases) {
        for (const auto &[How, Save] : Saves) {
            SCOPED_TRACE(std::string(C.Name) + ", " + How);
            fs::remove(Shared + "/dirlink");
            fs::remove(Shared + "/hop");
            WriteFileReplacing(Victim, Secret);
            // "dirlink" leads to Own; "hop" (when used) to "dirlink", which
            // is then this user's own link and the other one is "hop".
            fs::create_symlink(Own, Shared + "/dirlink");
            if (C.To) {
                fs::create_symlink(C.To, Shared + "/" + C.Link);
            }
            ASSERT_EQ(::lchown((Shared + "/" + C.Link).c_str(), C.Owner, C.Owner), 0);
            const std::string Path = Shared + "/" + C.Save;
            const std::string Text = ErrorOf([&] { Save(Path); });
            if (C.Followed) {
                EXPECT_EQ(Text, "");
            } else {
                EXPECT_EQ(Text, Path + ": not followed: " + Shared + "/" + C.Link +
                                    " is a symbolic link of another user (uid 65534) in the shared directory " +
                                    Shared);
                EXPECT_EQ(ReadFileBytes(Victim), Secret);
            }
            EXPECT_EQ(std::distance(fs::directory_iterator(Own), fs::directory_iterator()), 1);
        }
    }
}

TEST_F(FileIO, SavingAsRootKeepsTheOwnerAndGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root saves another user's file";
    const std::string Path = Dir + "/theirs.bin";
    WriteFileReplacing(Path, {1});
    ASSERT_EQ(::chown(Path.c_str(), 65534, 65533), 0);
    WriteFileReplacing(Path, {2, 2});
    struct stat St;
    ASSERT_EQ(::stat(Path.c_str(), &St), 0);
    EXPECT_EQ(St.st_uid, 65534u);
    EXPECT_EQ(St.st_gid, 65533u);
    EXPECT_EQ(ReadFileBytes(Path), (std::vector<uint8_t>{2, 2}));
}

TEST_F(FileIO, ANameNearTheLengthLimitSavesAndLeavesNoLitter)
{
    const std::string Path = Dir + "/" + std::string(246, 'n') + ".bin";  // 250 characters
    WriteFileReplacing(Path, {7, 7});
    WriteFileReplacing(Path, {8});
    EXPECT_EQ(ReadFileBytes(Path), (std::vector<uint8_t>{8}));
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
}

// A directory that takes no new file cannot hold a replaced one either,
// however writable the file is: say so rather than blame the file.
TEST_F(FileIO, AReadOnlyDirectoryIsNamedAsTheReason)
{
    const std::string Sub = Dir + "/ro", Path = Sub + "/image.bin";
    ASSERT_EQ(::mkdir(Sub.c_str(), 0755), 0);
    WriteFileReplacing(Path, {1});
    ASSERT_EQ(::chmod(Path.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(Sub.c_str(), 0555), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(Sub.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(Path.c_str(), 65534, 65534), 0);
    }
    const std::string Expected = Path + ": cannot create a new file in the directory " + Sub + " (Permission denied)";
    std::string Saved, Checked;
    AsNobody([&] {
        Saved = ErrorOf([&] { WriteFileReplacing(Path, {2}); });
        Checked = ErrorOf([&] { CheckCanSave(Path); });
    });
    ::chmod(Sub.c_str(), 0755);
    EXPECT_EQ(Saved, Expected);
    EXPECT_EQ(Checked, Expected);
    EXPECT_EQ(ReadFileBytes(Path), (std::vector<uint8_t>{1}));
}

TEST_F(FileIO, CheckCanSaveFindsWhatWouldFailBeforeAnythingIsWritten)
{
    WriteFileReplacing(Dir + "/file.bin", {1});
    const struct {
        std::string Path;
        std::string Error;
    } Cases[] = {
        {Dir + "/new.bin", ""},
        {Dir + "/file.bin", ""},
        {"/dev/null", ""},
        {Dir + "/nodir/chip.bin", Dir + "/nodir/chip.bin: No such file or directory"},
        {Dir + "/file.bin/x.bin", Dir + "/file.bin/x.bin: Not a directory"},
        {Dir, Dir + ": Is a directory"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Path);
        EXPECT_EQ(ErrorOf([&] { CheckCanSave(C.Path); }), C.Error);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
}

TEST_F(FileIO, OpenForWritingTruncatesInPlaceAndCreatesThroughLinks)
{
    const std::string Old = Dir + "/old.vcd", Target = Dir + "/target.vcd", Link = Dir + "/link.vcd";
    WriteFileReplacing(Old, std::vector<uint8_t>(100, 0x3C));
    struct stat St;
    ASSERT_EQ(::stat(Old.c_str(), &St), 0);
    const ino_t Inode = St.st_ino;
    ::close(OpenFileForWriting(Old, "a trace"));
    ASSERT_EQ(::stat(Old.c_str(), &St), 0);
    EXPECT_EQ(St.st_size, 0);
    EXPECT_EQ(St.st_ino, Inode);

    fs::create_symlink("target.vcd", Link);
    const int Fd = OpenFileForWriting(Link, "a trace");
    ASSERT_EQ(::write(Fd, "x", 1), 1);
    ::close(Fd);
    EXPECT_TRUE(fs::is_symlink(Link));
    EXPECT_EQ(ReadFileBytes(Target), (std::vector<uint8_t>{'x'}));
    EXPECT_EQ(ErrorOf([&] { OpenFileForWriting(Dir + "/nodir/t.vcd", "a trace"); }),
              Dir + "/nodir/t.vcd: No such file or directory");
}

// In a shared directory (sticky, writable by all) a file or a pipe that
// another user put there in advance does not receive a save of ours, as the
// kernel's protected_regular and protected_fifos rules would refuse opening
// it; this user's own and the directory owner's files do.
TEST_F(FileIO, FilesOfOtherUsersInSharedDirectoriesAreRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    const std::string Shared = Dir + "/shared";
    ASSERT_EQ(::mkdir(Shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(Shared.c_str(), 01777), 0);
    const std::vector<uint8_t> Theirs(8, 0x3C), New(4, 0x11);
    const struct {
        const char *Name;
        bool Fifo;
        uid_t Owner, DirOwner;
        const char *Kind;  // as the refusal names it; nullptr: saved
    } Cases[] = {
        {"another user's file", false, 65534, 0, "a file"},
        {"another user's pipe", true, 65534, 0, "a pipe"},
        {"own file", false, 0, 0, nullptr},
        {"the directory owner's file", false, 65533, 65533, nullptr},
    };
    using TSave = std::function<void(const std::string &)>;
    const std::pair<const char *, TSave> Saves[] = {
        {"replacing", [&](const std::string &P) { WriteFileReplacing(P, New); }},
        {"in place", [&](const std::string &P) { ::close(OpenFileForWriting(P, "a trace")); }},
        {"checking", [&](const std::string &P) { CheckCanSave(P); }},
    };
    for (const auto &C : Cases) {
        for (const auto &[How, Save] : Saves) {
            SCOPED_TRACE(std::string(C.Name) + ", " + How);
            const std::string Path = Shared + "/planted";
            fs::remove(Path);
            ASSERT_EQ(::chown(Shared.c_str(), C.DirOwner, C.DirOwner), 0);
            // A pipe with a reader, so that a save that wrongly writes it
            // fails this test instead of hanging it.
            int Reader = -1;
            if (C.Fifo) {
                ASSERT_EQ(::mkfifo(Path.c_str(), 0666), 0);
                Reader = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK);
            } else {
                WriteFileReplacing(Path, Theirs);
            }
            ASSERT_EQ(::lchown(Path.c_str(), C.Owner, C.Owner), 0);
            const std::string Text = ErrorOf([&] { Save(Path); });
            if (C.Kind) {
                EXPECT_EQ(Text, Path + ": not written: " + Path + " is " + C.Kind +
                                    " of another user (uid 65534) in the shared directory " + Shared);
                struct stat St;
                ASSERT_EQ(::lstat(Path.c_str(), &St), 0);
                EXPECT_EQ(St.st_uid, C.Owner);
                if (C.Fifo) {
                    char Byte;
                    EXPECT_EQ(::read(Reader, &Byte, 1), 0) << "nothing reached the pipe";
                } else {
                    EXPECT_EQ(ReadFileBytes(Path), Theirs);
                }
            } else {
                EXPECT_EQ(Text, "");
            }
            if (Reader >= 0)
                ::close(Reader);
        }
    }
}

// The directory of a save is looked up once and written through its
// descriptor: swapped for a link to another directory once the link rule
// was checked, it cannot take the save there.
TEST_F(FileIO, ADirectorySwappedForALinkMidSaveCannotRedirectIt)
{
    static std::string Work, Moved, Elsewhere;
    Work = Dir + "/work";
    Moved = Dir + "/work.old";
    Elsewhere = Dir + "/elsewhere";
    ASSERT_EQ(::mkdir(Elsewhere.c_str(), 0700), 0);
    using TSave = std::function<void(const std::string &)>;
    const std::pair<const char *, TSave> Saves[] = {
        {"replacing", [&](const std::string &P) { WriteFileReplacing(P, {0x11}); }},
        {"in place", [&](const std::string &P) {
             const int Fd = OpenFileForWriting(P, "a trace");
             ASSERT_EQ(::write(Fd, "\x11", 1), 1);
             ::close(Fd);
         }},
    };
    for (bool Exists : {true, false}) {
        for (const auto &[How, Save] : Saves) {
            SCOPED_TRACE(std::string(How) + (Exists ? ", over a file" : ", a new file"));
            fs::remove_all(Work);
            fs::remove_all(Moved);
            ASSERT_EQ(::mkdir(Work.c_str(), 0755), 0);
            if (Exists)
                WriteFileReplacing(Work + "/chip.bin", {0x3C});
            SaveStepHook = [](TSaveStep S) {
                if (S != TSaveStep::Resolved)
                    return;
                ASSERT_EQ(::rename(Work.c_str(), Moved.c_str()), 0);
                ASSERT_EQ(::symlink(Elsewhere.c_str(), Work.c_str()), 0);
            };
            const std::string Text = ErrorOf([&] { Save(Work + "/chip.bin"); });
            SaveStepHook = nullptr;
            EXPECT_EQ(Text, "");
            EXPECT_TRUE(fs::is_empty(Elsewhere));
            EXPECT_EQ(ReadFileBytes(Moved + "/chip.bin"), std::vector<uint8_t>{0x11});
            EXPECT_EQ(std::distance(fs::directory_iterator(Moved), fs::directory_iterator()), 1);
        }
    }
}

// Replacing a file goes through a hidden name, which a save killed just
// before its rename leaves behind; the next save into the directory removes
// it, but never the hidden file of a save still under way.
TEST_F(FileIO, ASaveKilledBeforeItsRenameLeavesItsCopyOnlyUntilTheNextSave)
{
    const std::string Path = Dir + "/chip.bin";
    WriteFileReplacing(Path, {1});
    auto Entries = [&] { return std::distance(fs::directory_iterator(Dir), fs::directory_iterator()); };
    static int Ready[2], Go[2];
    ASSERT_EQ(::pipe(Ready), 0);
    ASSERT_EQ(::pipe(Go), 0);
    for (bool Killed : {true, false}) {
        SCOPED_TRACE(Killed ? "killed" : "still saving");
        const pid_t Child = ::fork();
        ASSERT_GE(Child, 0);
        if (Child == 0) {
            if (Killed) {
                SaveStepHook = [](TSaveStep S) {
                    if (S == TSaveStep::Linked)
                        ::raise(SIGKILL);
                };
            } else {
                SaveStepHook = [](TSaveStep S) {
                    char Byte = 0;
                    if (S == TSaveStep::Linked && (::write(Ready[1], &Byte, 1) != 1 || ::read(Go[0], &Byte, 1) != 1))
                        ::_exit(3);
                };
            }
            try {
                WriteFileReplacing(Path, {2, 2});
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        int Status = 0;
        if (Killed) {
            ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
            ASSERT_TRUE(WIFSIGNALED(Status));
            EXPECT_EQ(Entries(), 2) << "the killed save's hidden copy";
            WriteFileReplacing(Dir + "/other.bin", {3});
            EXPECT_EQ(Entries(), 2) << "chip.bin and other.bin alone";
            EXPECT_EQ(ReadFileBytes(Path), std::vector<uint8_t>{1});
        } else {
            char Byte;
            ASSERT_EQ(::read(Ready[0], &Byte, 1), 1);
            WriteFileReplacing(Dir + "/other.bin", {4});
            EXPECT_EQ(Entries(), 3) << "the running save's hidden file stays";
            ASSERT_EQ(::write(Go[1], &Byte, 1), 1);
            ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
            ASSERT_TRUE(WIFEXITED(Status));
            EXPECT_EQ(WEXITSTATUS(Status), 0);
            EXPECT_EQ(ReadFileBytes(Path), (std::vector<uint8_t>{2, 2}));
            EXPECT_EQ(Entries(), 2);
        }
    }
    for (int Fd : {Ready[0], Ready[1], Go[0], Go[1]})
        ::close(Fd);
}

// Output written as it comes goes into a regular file only: a pipe that
// nobody reads would stop the run at its first write, and a device is no
// place to keep a trace.
TEST_F(FileIO, OpenForWritingRefusesPipesAndDevices)
{
    const std::string Fifo = Dir + "/fifo", Link = Dir + "/link";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0644), 0);
    fs::create_symlink(Fifo, Link);
    for (const std::string &Path : {Fifo, Link, std::string("/dev/null")}) {
        SCOPED_TRACE(Path);
        EXPECT_EQ(ErrorOf([&] { ::close(OpenFileForWriting(Path, "a trace")); }),
                  Path + ": not a regular file, so not a trace");
    }
}

TEST_F(FileIO, SameFileByInodeOrByPlace)
{
    WriteFileReplacing(Dir + "/a.bin", {1});
    WriteFileReplacing(Dir + "/b.bin", {1});
    fs::create_hard_link(Dir + "/a.bin", Dir + "/hard.bin");
    fs::create_symlink("a.bin", Dir + "/soft.bin");
    fs::create_symlink("missing.bin", Dir + "/dangling.bin");
    const struct {
        std::string A, B;
        bool Same;
    } Cases[] = {
        {Dir + "/a.bin", Dir + "/a.bin", true},
        {Dir + "/a.bin", Dir + "/hard.bin", true},
        {Dir + "/a.bin", Dir + "/soft.bin", true},
        {Dir + "/a.bin", Dir + "/./../" + fs::path(Dir).filename().string() + "/a.bin", true},
        {Dir + "/a.bin", Dir + "/b.bin", false},
        {Dir + "/new.bin", Dir + "/./new.bin", true},
        {Dir + "/missing.bin", Dir + "/dangling.bin", true},
        {Dir + "/new.bin", Dir + "/other.bin", false},
        {Dir + "/a.bin", Dir + "/new.bin", false},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.A + " " + C.B);
        EXPECT_EQ(SameFile(C.A, C.B), C.Same);
        EXPECT_EQ(SameFile(C.B, C.A), C.Same);
    }
}

} // namespace
