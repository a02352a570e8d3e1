#include "adapters.h"

#include <algorithm>
#include <dirent.h>
#include <exception>
#include <unistd.h>

std::vector<TSpiDevNode> ListSpiDevNodes(const std::string &Root)
{
    std::vector<TSpiDevNode> Nodes;
    const std::string Dev = Root + (Root.empty() || Root.back() != '/' ? "/" : "") + "dev";
    DIR *D = ::opendir(Dev.c_str());
    if (!D)
        return Nodes;
    while (const dirent *Entry = ::readdir(D)) {
        const std::string Name = Entry->d_name;
        if (Name.rfind("spidev", 0) != 0)
            continue;
        TSpiDevNode N;
        N.Path = "/dev/" + Name;
        N.Usable = ::access((Dev + "/" + Name).c_str(), R_OK | W_OK) == 0;
        Nodes.push_back(N);
    }
    ::closedir(D);
    std::sort(Nodes.begin(), Nodes.end(), [](const TSpiDevNode &A, const TSpiDevNode &B) { return A.Path < B.Path; });
    return Nodes;
}

std::vector<TBus> ChipBuses()
{
    std::vector<TBus> Buses;
    for (const TChipRow &Row : AllChips())
        if (std::find(Buses.begin(), Buses.end(), Row.Bus) == Buses.end())
            Buses.push_back(Row.Bus);
    return Buses;
}

std::vector<TBus> BusesServed(TPortKind Kind)
{
    std::vector<TBus> Served;
    for (TBus B : ChipBuses())
        if (PortServes(Kind, B))
            Served.push_back(B);
    return Served;
}

std::string BusNames(const std::vector<TBus> &Buses)
{
    if (Buses.empty())
        return "no bus";
    std::string Text;
    for (size_t I = 0; I < Buses.size(); ++I)
        Text += std::string(I == 0 ? "" : I + 1 == Buses.size() ? " and " : ", ") + BusName(Buses[I]);
    return Text;
}

TAdapterScan FindAdapters(const TAdapterSources &Sources, bool WithSimulators)
{
    TAdapterScan Scan;
    for (const TParportInfo &P : Sources.Parports()) {
        TAdapterEntry E;
        E.Kind = TAdapterEntry::Parallel;
        E.Word = P.Path;
        E.Label = P.Path + " (parallel port)";
        E.Usable = P.Usable;
        E.Buses = BusesServed(TPortKind::Ppdev);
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
        E.Buses = BusesServed(TPortKind::I2CDev);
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
            E.Buses = BusesServed(TPortKind::Ch341);
            Scan.Entries.push_back(E);
        }
    } catch (const std::exception &Error) {
        Scan.Problem = std::string("cannot look for CH341A programmers: ") + Error.what();
    }
    for (const TSpiDevNode &N : Sources.SpiDevs()) {
        TAdapterEntry E;
        E.Kind = TAdapterEntry::SpiDev;
        E.Word = N.Path;
        E.Label = N.Path + " (spidev)";
        E.Usable = N.Usable;
        if (!N.Usable)
            E.Note = "no access: join the spi group";
        E.Buses = BusesServed(TPortKind::SpiDev);
        Scan.Entries.push_back(E);
    }
    if (WithSimulators) {
        const struct {
            const char *Word;
            const char *Label;
            TPortKind Kind;
        } Simulators[] = {
            // What tells them apart first: the list is narrow at the designed size.
            {"sim", "parallel port (simulated)", TPortKind::Sim},
            {"sim-i2cdev", "i2c-dev adapter (simulated)", TPortKind::SimI2CDev},
            {"sim-ch341", "CH341A (simulated)", TPortKind::SimCh341},
            {"sim-spidev", "spidev (simulated)", TPortKind::SimSpiDev},
        };
        for (const auto &S : Simulators) {
            TAdapterEntry E;
            E.Kind = TAdapterEntry::Simulated;
            E.Word = S.Word;
            E.Label = S.Label;
            E.Buses = BusesServed(S.Kind);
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
    return "No adapter found: looked for /dev/parportN, /dev/i2c-N, /dev/spidevB.C and CH341A programmers. "
           "For /dev/i2c-N: sudo modprobe i2c-dev and join the i2c group; for a CH341A: install "
           "the udev rule 70-ch341a.rules and plug it in again; to try without hardware: eeprom --port sim";
}

std::vector<std::string> NoAdapterHints()
{
    return {
        "looked for: /dev/parportN, /dev/i2c-N, /dev/spidevB.C, CH341A on USB",
        "/dev/i2c-N: sudo modprobe i2c-dev; join the i2c group",
        "CH341A: install the udev rule 70-ch341a.rules, plug in again",
        "/dev/parportN: sudo modprobe ppdev; join the lp group",
        "without hardware: eeprom --port sim",
    };
}
