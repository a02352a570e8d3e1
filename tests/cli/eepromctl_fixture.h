// Runs the eepromctl program as a user does, on the simulated adapter whose
// chip keeps its contents in an image file between runs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

#include "files/fileio.h"
#include "support/file_faults.h"

namespace fs = std::filesystem;

struct TRun {
    int Exit;
    std::string Out, Err;
};

inline std::string Text(const std::string &Path)
{
    std::vector<uint8_t> B = ReadFileBytes(Path);
    return std::string(B.begin(), B.end());
}

class Eepromctl : public ::testing::Test {
protected:
    void SetUp() override { Dir = OpenTempDir("eepromctl"); }
    void TearDown() override { fs::remove_all(Dir); }

    std::string P(const std::string &Name) const { return Dir + "/" + Name; }

    // Stdout: where standard output goes ("": captured in Out); Stdin: what
    // standard input reads.
    TRun Run(const std::string &Args, const std::string &Stdout = "", const std::string &Stdin = "/dev/null")
    {
        const std::string Cmd = std::string(EEPROMCTL_PATH) + " " + Args + " >" +
                                (Stdout.empty() ? P("out.txt") : Stdout) + " 2>" + P("err.txt") + " <" + Stdin;
        int Status = std::system(Cmd.c_str());
        return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, Stdout.empty() ? Text(P("out.txt")) : "",
                Text(P("err.txt"))};
    }

    std::string Put(const std::string &Name, const std::string &Content)
    {
        WriteFileReplacing(P(Name), std::vector<uint8_t>(Content.begin(), Content.end()));
        return P(Name);
    }

    // The error line of a run: exit code and the one line on stderr.
    static void ExpectError(const TRun &R, int Exit, const std::string &Has)
    {
        EXPECT_EQ(R.Exit, Exit) << R.Err;
        EXPECT_NE(R.Err.find(Has), std::string::npos) << R.Err;
        EXPECT_EQ(R.Err.rfind("eepromctl: ", 0), 0u) << R.Err;
        EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
    }

    // The simulated chip, kept in chip.bin.
    std::string Sim(const char *Chip) const { return std::string("--chip ") + Chip + " --port sim --sim-image " + P("chip.bin"); }

    std::string Dir;
};
