// eepromctl: reads, writes, verifies, dumps, erases and detects serial
// EEPROMs from the command line, 24xx chips on I2C and 25xx chips on SPI.
// Every chip operation goes through the memory-chip interface
// (eeprom/memory_chip), which leaves the bus to each family's driver.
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

// Lock-free, so a signal handler may set them.
std::atomic<bool> Interrupted{false};
std::atomic<int> StopSignal{SIGINT};
static_assert(std::atomic<int>::is_always_lock_free);

void OnInterrupt(int Signal)
{
    StopSignal = Signal;
    Interrupted = true;
}

// Ctrl-C, and the signals of a shutdown (SIGTERM) and of a closed terminal
// (SIGHUP), ask the chip operation to stop between two transactions, so
// that no write is cut in half and a simulated chip's image keeps what was
// written; a second one ends the program at once.
void CatchInterrupt()
{
    struct sigaction Action = {};
    Action.sa_handler = OnInterrupt;
    Action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&Action.sa_mask);
    for (int Signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(Signal, &Action, nullptr);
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
        if (E.Done.empty())
            std::fprintf(stderr, "eepromctl: stopped at address 0x%04X\n", unsigned(E.Address));
        else
            std::fprintf(stderr, "eepromctl: %s; the verify stopped at address 0x%04X\n", E.Done.c_str(),
                         unsigned(E.Address));
        return 128 + StopSignal;  // as a shell reports a program the signal ended
    } catch (const std::exception &E) {
        // Files and ports: the message names them and says why.
        std::fprintf(stderr, "eepromctl: %s\n", E.what());
        return ExitFileOrPort;
    }
}
