#include "output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "files/fileio.h"

namespace {

// Standard output carries the results (dump, verify, detect, read -o -): a
// write to it that fails is a failure of the command, not something to pass over.
int StdoutErrno = 0;

} // namespace

void Print(const char *Format, ...)
{
    va_list Args;
    va_start(Args, Format);
    if (std::vfprintf(stdout, Format, Args) < 0 && !StdoutErrno)
        StdoutErrno = errno ? errno : EIO;
    va_end(Args);
}

void PrintBytes(const std::vector<uint8_t> &Bytes)
{
    if (!Bytes.empty() && std::fwrite(Bytes.data(), 1, Bytes.size(), stdout) != Bytes.size() && !StdoutErrno)
        StdoutErrno = errno ? errno : EIO;
}

void FinishStdout()
{
    if (std::fflush(stdout) != 0 && !StdoutErrno)
        StdoutErrno = errno ? errno : EIO;
    if (!StdoutErrno && std::ferror(stdout))
        StdoutErrno = EIO;
    if (StdoutErrno)
        throw TFileError("standard output", std::strerror(StdoutErrno));
}

TProgressBar::TProgressBar(const char *Label, bool Quiet)
    : Label(Label), Enabled(!Quiet && ::isatty(2)), Start(std::chrono::steady_clock::now())
{
}

void TProgressBar::operator()(size_t Done, size_t Total)
{
    if (!Enabled || Total == 0)
        return;
    using namespace std::chrono;
    const steady_clock::time_point Now = steady_clock::now();
    if (Shown && Done < Total && Now - LastShown < milliseconds(100))
        return;
    LastShown = Now;
    const double Seconds = duration<double>(Now - Start).count();
    const double Rate = Seconds > 0 ? double(Done) / Seconds : 0;
    char Left[32] = "";
    if (Done >= Total) {
        std::snprintf(Left, sizeof Left, "%.1f s", Seconds);
    } else if (Rate > 0) {
        const unsigned long S = (unsigned long)(double(Total - Done) / Rate + 0.5);
        std::snprintf(Left, sizeof Left, "%lu:%02lu left", S / 60, S % 60);
    }
    const int Percent = int(Done * 100 / Total);
    const int Filled = Percent * 30 / 100;
    std::fprintf(stderr, "\r%-6s [%.*s%*s] %3d%% %zu/%zu bytes, %.1f KiB/s, %s\033[K", Label, Filled,
                 "##############################", 30 - Filled, "", Percent, Done, Total, Rate / 1024, Left);
    std::fflush(stderr);
    Shown = true;
}

void TProgressBar::Finish()
{
    if (Shown)
        std::fputc('\n', stderr);
    Shown = false;
}

std::string TVerboseMaster::Summary(const TI2CMsg *Msgs, size_t Count, const TI2CResult &Result)
{
    std::string Out = "i2c:";
    char Text[32];
    for (size_t I = 0; I < Count; ++I) {
        const TI2CMsg &M = Msgs[I];
        std::snprintf(Text, sizeof Text, "%s %c %02X", I ? " |" : "", M.Read ? 'R' : 'W', M.Addr);
        Out += Text;
        if (M.Read) {
            Out += ' ';
            Out += std::to_string(M.Len);
            continue;
        }
        // The word address and the first data bytes, then how many more.
        const size_t Shown = std::min<size_t>(M.Len, 4);
        if (Shown)
            Out += " [";
        for (size_t B = 0; B < Shown; ++B) {
            std::snprintf(Text, sizeof Text, "%s%02X", B ? " " : "", M.Buf[B]);
            Out += Text;
        }
        if (Shown)
            Out += "]";
        if (M.Len > Shown)
            Out += " +" + std::to_string(M.Len - Shown);
    }
    switch (Result.Status) {
    case TI2CResult::Done: Out += ": ok"; break;
    case TI2CResult::AddressNack: Out += ": no ack for the address of message " + std::to_string(Result.Msg + 1); break;
    case TI2CResult::DataNack:
        Out += ": no ack for byte " + std::to_string(Result.Byte) + " of message " + std::to_string(Result.Msg + 1);
        break;
    case TI2CResult::BusError: Out += ": bus error: " + Result.Reason; break;
    case TI2CResult::SystemError: Out += ": error: " + Result.Reason; break;
    }
    return Out;
}

TI2CResult TVerboseMaster::Transfer(TI2CMsg *Msgs, size_t Count)
{
    const TI2CResult R = Inner.Transfer(Msgs, Count);
    std::fprintf(stderr, "%s\n", Summary(Msgs, Count, R).c_str());
    return R;
}

std::string TVerboseSpiMaster::Summary(const TSpiTransfer *Transfers, size_t Count, const TSpiResult &Result)
{
    std::string Out = "spi:";
    char Text[16];
    for (size_t I = 0; I < Count; ++I) {
        const TSpiTransfer &T = Transfers[I];
        Out += I ? " | " : " ";
        if (!T.Tx) {
            Out += (T.Rx ? "R " : "skip ") + std::to_string(T.Len);
            continue;
        }
        // The instruction and its address, then how many bytes more.
        const size_t Shown = std::min<size_t>(T.Len, 4);
        Out += "[";
        for (size_t B = 0; B < Shown; ++B) {
            std::snprintf(Text, sizeof Text, "%s%02X", B ? " " : "", T.Tx[B]);
            Out += Text;
        }
        Out += "]";
        if (T.Len > Shown)
            Out += " +" + std::to_string(T.Len - Shown);
        if (T.Rx)
            Out += " (both ways)";
    }
    Out += Result.Ok() ? ": ok" : ": error: " + Result.Reason;
    return Out;
}

TSpiResult TVerboseSpiMaster::Transfer(TSpiTransfer *Transfers, size_t Count)
{
    const TSpiResult R = Inner.Transfer(Transfers, Count);
    std::fprintf(stderr, "%s\n", Summary(Transfers, Count, R).c_str());
    return R;
}
