#include "adapters.h"

#include <algorithm>
#include <exception>

TAdapterScan FindAdapters(const TAdapterSources &Sources, bool WithSimulators)
{
    TAdapterScan Scan;
    for (const TParportInfo &P : Sources.Parports()) {
        TAdapterEntry E;
        E.Kind = TAdapterEntry::Parallel;
        E.Word = P.Path;
        E.Label = P.Path + " (parallel port)";
        E.Usable = P.Usable;
        if (!P.Usable)
            E.Note = "no access: join the lp group";
        Scan.Entries.push_back(E);
    }
    for (const TI2CDevInfo &I : Sources.I2CDevs()) {
        TAdapterEntry E;
        E.Kind = TAdapterEntry::I2CDev;
        E.Word = I.Path;
        E.Label = I.Path + (I.Adapter.empty() ? "" : " " + I.Adapter);
        E.Usable = I.NodeExists && I.Usable;
        if (!I.NodeExists)
            E.Note = "no device node: is udev running?";
        else if (!I.Usable)
            E.Note = "no access: join the i2c group";
        else
            E.Note = I.Adapter;
        Scan.Entries.push_back(E);
    }
    try {
        for (const TCh341PortInfo &C : Sources.Ch341s()) {
            TAdapterEntry E;
            E.Kind = TAdapterEntry::Ch341;
            E.Word = C.Port;
            E.Label = "CH341A " + C.Port;
            E.Usable = C.CanOpen;
            E.Note = C.Note;
            Scan.Entries.push_back(E);
        }
    } catch (const std::exception &Error) {
        Scan.Problem = std::string("cannot look for CH341A programmers: ") + Error.what();
    }
    if (WithSimulators) {
        const std::pair<const char *, const char *> Simulators[] = {
            // What tells them apart first: the list is narrow at the designed size.
            {"sim", "parallel port (simulated)"},
            {"sim-i2cdev", "i2c-dev adapter (simulated)"},
            {"sim-ch341", "CH341A (simulated)"},
        };
        for (const auto &[Word, Label] : Simulators) {
            TAdapterEntry E;
            E.Kind = TAdapterEntry::Simulated;
            E.Word = Word;
            E.Label = Label;
            Scan.Entries.push_back(E);
        }
    }
    return Scan;
}

const TAdapterEntry *StartAdapter(const std::vector<TAdapterEntry> &Entries, const std::string &Remembered)
{
    if (!Remembered.empty())
        for (const TAdapterEntry &E : Entries)
            if (E.Word == Remembered && E.Kind != TAdapterEntry::Simulated)
                return &E;
    const TAdapterEntry *Programmer = nullptr;
    int Programmers = 0;
    for (const TAdapterEntry &E : Entries) {
        const bool IsProgrammer = E.Kind == TAdapterEntry::Ch341 ||
                                  (E.Kind == TAdapterEntry::I2CDev && IsProgrammerBus(E.Label));
        if (IsProgrammer) {
            Programmer = &E;
            ++Programmers;
        }
    }
    if (Programmers == 1)
        return Programmer;
    for (const TAdapterEntry &E : Entries)
        if (E.Kind == TAdapterEntry::Parallel)
            return &E;
    return nullptr;
}

std::string NoAdapterText()
{
    return "No adapter found: looked for /dev/parportN, /dev/i2c-N and CH341A programmers. "
           "For /dev/i2c-N: sudo modprobe i2c-dev and join the i2c group; for a CH341A: install "
           "the udev rule 70-ch341a.rules and plug it in again; to try without hardware: eeprom --port sim";
}

std::vector<std::string> NoAdapterHints()
{
    return {
        "looked for: /dev/parportN, /dev/i2c-N, CH341A on USB",
        "/dev/i2c-N: sudo modprobe i2c-dev; join the i2c group",
        "CH341A: install the udev rule 70-ch341a.rules, plug in again",
        "/dev/parportN: sudo modprobe ppdev; join the lp group",
        "without hardware: eeprom --port sim",
    };
}
