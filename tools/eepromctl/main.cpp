// eepromctl: reads, writes, verifies, dumps, erases and detects 24xx serial
// EEPROMs from the command line. Every chip operation goes through the
// EEPROM driver (eeprom/), which sees the bus only as I2C transfers.
//
//   args.cpp      the option table and the parser
//   commands.cpp  the commands
//   output.cpp    results, progress, --verbose
#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>

#include "args.h"
#include "commands.h"
#include "output.h"

namespace {

// Lock-free, so a signal handler may set it.
std::atomic<bool> Interrupted{false};

void OnInterrupt(int)
{
    Interrupted = true;
}

// Ctrl-C asks the chip operation to stop between two transactions, so that
// no write is cut in half; a second Ctrl-C ends the program at once.
void CatchInterrupt()
{
    struct sigaction Action = {};
    Action.sa_handler = OnInterrupt;
    Action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&Action.sa_mask);
    sigaction(SIGINT, &Action, nullptr);
}

} // namespace

int main(int Argc, char **Argv)
{
    try {
        int Result;
        TArgs A = Parse(Argc, Argv);
        if (A.Help) {
            Print("%s", (A.Command ? CommandHelpText(*A.Command) : HelpText()).c_str());
            Result = ExitOk;
        } else if (A.Version) {
            Print("eepromctl %s\n", EEPROMCTL_VERSION);
            Result = ExitOk;
        } else {
            CatchInterrupt();
            Result = RunCommand(A, &Interrupted);
        }
        FinishStdout();
        return Result;
    } catch (const TUsageError &E) {
        std::fprintf(stderr, "eepromctl: %s (try --help)\n", E.what());
        return ExitUsage;
    } catch (const TRefusedError &E) {
        std::fprintf(stderr, "eepromctl: %s\n", E.what());
        return ExitUsage;
    } catch (const TChipError &E) {
        std::fprintf(stderr, "eepromctl: %s\n", E.what());
        return ExitChip;
    } catch (const TStoppedError &E) {
        std::fflush(stdout);
        std::fprintf(stderr, "eepromctl: stopped at address 0x%04X\n", unsigned(E.Address));
        return ExitStopped;
    } catch (const std::exception &E) {
        // Files and ports: the message names them and says why.
        std::fprintf(stderr, "eepromctl: %s\n", E.what());
        return ExitFileOrPort;
    }
}
