#include "trace.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "files/fileio.h"

TVcdWriter::TVcdWriter(const std::string &Path, const char *Timescale, bool Scl, bool Sda)
    : Path(Path), File(nullptr), Scl(Scl), Sda(Sda)
{
    // Through links as every save goes, truncated in place: a trace grows
    // while the bus runs, too large to be written beside the old one first.
    // Only into a regular file, as a chip image.
    const int Fd = OpenFileForWriting(Path, "a trace");
    File = ::fdopen(Fd, "w");
    if (!File) {
        const int Err = errno;
        ::close(Fd);
        throw TFileError(Path, std::strerror(Err));
    }
    std::setvbuf(File, nullptr, _IOFBF, 1 << 16);
    std::fprintf(File,
                 "$comment I2C bus of the EEPROM programmer $end\n"
                 "$timescale %s $end\n"
                 "$scope module i2c $end\n"
                 "$var wire 1 ! scl $end\n"
                 "$var wire 1 \" sda $end\n"
                 "$upscope $end\n"
                 "$enddefinitions $end\n"
                 "#0\n$dumpvars\n%c!\n%c\"\n$end\n",
                 Timescale, Scl ? '1' : '0', Sda ? '1' : '0');
}

TVcdWriter::~TVcdWriter()
{
    if (File)
        std::fclose(File);
}

void TVcdWriter::OnLines(uint64_t Time, bool NewScl, bool NewSda)
{
    if (!File || (NewScl == Scl && NewSda == Sda))
        return;
    if (Time != LastTime)
        std::fprintf(File, "#%llu\n", static_cast<unsigned long long>(Time));
    LastTime = Time;
    if (NewScl != Scl)
        std::fputs(NewScl ? "1!\n" : "0!\n", File);
    if (NewSda != Sda)
        std::fputs(NewSda ? "1\"\n" : "0\"\n", File);
    Scl = NewScl;
    Sda = NewSda;
    ++ChangeCount;
}

void TVcdWriter::Close()
{
    if (!File)
        return;
    std::fprintf(File, "#%llu\n", static_cast<unsigned long long>(LastTime + 1));
    bool Failed = std::ferror(File) != 0;
    int Err = errno;
    if (std::fclose(File) != 0 && !Failed) {
        Failed = true;
        Err = errno;
    }
    File = nullptr;
    if (Failed)
        throw TFileError(Path, std::strerror(Err ? Err : EIO));
}

TTracingPortIO::TTracingPortIO(TPortIO &Inner, TLineObserver &Observer, uint16_t Base,
                               const TAdapterWiring &Wiring)
    : Inner(Inner), Observer(Observer), Base(Base), Wiring(Wiring),
      Begin(std::chrono::steady_clock::now())
{
}

uint64_t TTracingPortIO::Now() const
{
    auto Ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - Begin);
    return uint64_t(Ns.count());
}

void TTracingPortIO::Flush()
{
    if (!RisePending)
        return;
    RisePending = false;
    Observer.OnLines(RiseTime, true, Sda);
}

void TTracingPortIO::Change(bool NewScl, bool NewSda)
{
    if (NewScl == Scl && NewSda == Sda)
        return;  // the repeated writes of one line change
    Flush();
    if (NewScl && !Scl && NewSda == Sda) {
        // Held back until we know whether a status read finds SDA changed.
        RisePending = true;
        RiseTime = Now();
        Scl = true;
        return;
    }
    Scl = NewScl;
    Sda = NewSda;
    Observer.OnLines(Now(), Scl, Sda);
}

void TTracingPortIO::Out(uint16_t Addr, uint8_t Value)
{
    Inner.Out(Addr, Value);
    const unsigned Offset = unsigned(Addr - Base);
    if (Offset == Wiring.SclOut.Offset)
        Change(LineLevel(Wiring.SclOut, Value), Sda);
    else if (Offset == Wiring.SdaOut.Offset)
        Change(Scl, LineLevel(Wiring.SdaOut, Value));
}

uint8_t TTracingPortIO::In(uint16_t Addr)
{
    const uint8_t Value = Inner.In(Addr);
    if (unsigned(Addr - Base) != Wiring.SdaIn.Offset)
        return Value;
    const bool Sampled = LineLevel(Wiring.SdaIn, Value);
    if (Sampled != Sda) {
        if (RisePending) {
            // The chip set this bit before the clock rose.
            RisePending = false;
            Sda = Sampled;
            Observer.OnLines(RiseTime, false, Sda);
            Observer.OnLines(RiseTime + 1, true, Sda);
        } else {
            Change(Scl, Sampled);
        }
    }
    return Value;
}
