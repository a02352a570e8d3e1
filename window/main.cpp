// The program entry: chooses the I/O space the bus goes through and shows
// the window.
#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <fcntl.h>
#include <unistd.h>

#include "EEPROM.h"
#include "recovery.h"
#include "files/fileio.h"
#include "cmdline/port_args.h"

namespace {

void Usage(FILE *To)
{
    std::fprintf(To,
                 "Usage: eeprom [options]\n"
                 "Reads, edits and programs serial EEPROMs: 24xx I2C chips (24xx00 to M24M02)\n"
                 "through a parallel-port adapter, a Linux I2C adapter (/dev/i2c-N) or a CH341A\n"
                 "USB programmer, 25xx SPI chips (25xx010 to M95M02) and 93xx Microwire chips\n"
                 "(93xx46 to 93xx86) through a Linux spidev device.\n\n"
                 "Options:\n%s"
                 "  --port /dev/spidevB.C, spi:B.C\n"
                 "                       a Linux spidev device (chip select C of SPI bus B), for\n"
                 "                       25xx and 93xx chips\n"
                 "  --port sim-spidev    a simulated spidev device with a simulated 25xx or 93xx\n"
                 "                       chip (--sim-chip 25xx640 by default, any 25xx or 93xx\n"
                 "                       name)\n"
                 "  --chip NAME          the chip to start on, by eepromctl's names (24C02,\n"
                 "                       AT24C256, 24xx65...); without it a simulated port's\n"
                 "                       chip, else the chip last used with the adapter\n"
                 "  --help               show this text\n"
                 "  --version            show the program's version\n\n"
                 "Without --port (as from the menu) the window opens on the adapter chosen\n"
                 "last time if it is there, else on the only programmer found (a CH341A, or\n"
                 "an I2C USB bridge or a Raspberry Pi's bus), else on a parallel port; never\n"
                 "on a simulator. With none, it opens anyway and says in its message line what\n"
                 "it looked for and how to get access.\n\n"
                 "The window:\n"
                 "  adapter list (top left)\n"
                 "                       the adapters found, each with the buses it serves (I2C,\n"
                 "                       SPI); the simulators too when started with a simulated\n"
                 "                       --port. Choosing one closes the one in use (a simulated\n"
                 "                       chip's image is saved) and opens it; the choice is\n"
                 "                       remembered. The button beside it looks again.\n"
                 "  chip list (top right)\n"
                 "                       24LC65 and 24LC04, then every chip by its name, the\n"
                 "                       24xx chips (24xx00 ... M24M02), then the 25xx chips\n"
                 "                       (25xx010 ... M95M02), then the 93xx chips (93xx46A ...\n"
                 "                       93xx86C); exact names only, and any change clears the\n"
                 "                       buffer. A 25xx or 93xx chip cannot be chosen while the\n"
                 "                       adapter in use serves no SPI or Microwire, nor such an\n"
                 "                       adapter while the chip is selected: the message line\n"
                 "                       says so and nothing changes. A 93xx C part (93C66,\n"
                 "                       AT93C46...) asks how its ORG pin is wired: 16 bits\n"
                 "                       (\"93xx66C x16\") or 8 bits (\"93xx66C x8\").\n"
                 "  Read Chip            reads the whole chip into the grid\n"
                 "  Write Chip           writes the whole buffer (the 24LC65 and 24LC04 on a\n"
                 "                       parallel port byte by byte, everything else in pages),\n"
                 "                       then reads it back. First it checks, without writing,\n"
                 "                       that the chip in the socket answers like the chosen\n"
                 "                       one, and asks when it does not.\n"
                 "  Compare              compares the chip with the buffer\n"
                 "  Load, Save           the buffer as a file\n"
                 "  Stop (or Escape)     ends the running command between two transfers\n"
                 "  Detect, Erase, Blank check, Checksums\n"
                 "                       in the right-click menu, and as a column at the right\n"
                 "                       once the window is wider than 536: Detect selects the\n"
                 "                       row of the chip in the socket without writing; Erase\n"
                 "                       writes FF everywhere (it asks, and checks the socket as\n"
                 "                       Write Chip does); Blank check reads and tells whether\n"
                 "                       every byte is FF; Checksums shows the buffer's CRC-32\n"
                 "                       and SHA-256 (also in the message line's hint after Read\n"
                 "                       Chip and Load)\n"
                 "  16-bit words low byte first\n"
                 "                       in the right-click menu, for a 93xx chip in 16-bit\n"
                 "                       words: the buffer and its files hold each word's low\n"
                 "                       byte first (as some programmers save them) instead of\n"
                 "                       its high byte first; switching swaps the buffer's words\n"
                 "While a command runs the other controls are disabled and clicks and keys\n"
                 "are discarded; the bar and the message line show its progress.\n\n"
                 "Messages (in the message line):\n"
                 "  Нет EEPROM           no chip answers; the buffer and the chip are unchanged\n"
                 "  Compare O.k.         the chip holds the buffer (with the time taken)\n"
                 "  Compare Failed       how many bytes differ, and the first address\n"
                 "  ... differ from the buffer after writing\n"
                 "                       Write Chip's read-back found differences\n"
                 "  ... write-protect (WP) pin held high?\n"
                 "                       the chip took every write and stored nothing (a 25xx\n"
                 "                       chip: its /WP pin held low)\n"
                 "  ... block protection (BP1 BP0 = ..) keeps ... from being written\n"
                 "                       a 25xx chip's status register protects the bytes\n"
                 "                       named; nothing was written, and the window offers to\n"
                 "                       clear BP1 BP0 and write\n"
                 "  ... stopped at ADDR  Stop or Escape; ADDR is the first address not done\n\n"
                 "Access to the adapter: /dev/i2c-N needs the i2c group (sudo modprobe i2c-dev;\n"
                 "sudo adduser $USER i2c), a CH341A the udev rule 70-ch341a.rules, /dev/parportN\n"
                 "the lp group, direct I/O root.\n\n"
                 "Qt's own options are taken too, for example -platform offscreen,\n"
                 "-style fusion, -display :0, -reverse.\n\n"
                 "Keys in the window:\n"
                 "  F5                   Read Chip\n"
                 "  Ctrl+Shift+W         Write Chip\n"
                 "  Ctrl+M               Compare (differing bytes are highlighted)\n"
                 "  Ctrl+O, Ctrl+S       Load, Save\n"
                 "  Ctrl+G               go to an address (hex)\n"
                 "  Ctrl+F, F3           find hex bytes (DE AD BE EF) or \"text\", find the next\n"
                 "  Ctrl+Z               undo a cell edit, a Load, a Read Chip or a chip change\n"
                 "  Ctrl+Shift+Z, Ctrl+Y\n"
                 "                       redo\n"
                 "  Ctrl+L               the chip selector\n"
                 "  Ctrl+D, Ctrl+Shift+E\n"
                 "                       Detect, Erase\n"
                 "  Ctrl+B, Ctrl+K       Blank check, Checksums\n"
                 "  Ctrl+Shift+L         the adapter list\n"
                 "  Tab, arrows, PgUp/PgDn, F2\n"
                 "                       move between cells, edit the current cell\n"
                 "  Ctrl+Tab, Ctrl+Shift+Tab\n"
                 "                       leave the grid for the next or previous control\n"
                 "  Alt+Y, Alt+N         answer a question; Alt+S, Alt+D, Alt+C: Save,\n"
                 "                       Discard, Cancel on closing with unsaved changes\n"
                 "A click on the ASCII column (shown when the window is wide enough) types\n"
                 "over a row's characters; Enter stores them, Escape drops them.\n\n"
                 "The window's size and the adapter chosen are remembered in\n"
                 "~/.config/eeprom-programmer/eeprom.ini.\n\n"
                 "An unsaved buffer is kept, with its chip and adapter, in\n"
                 "$XDG_STATE_HOME/eeprom-programmer/unsaved-buffer (~/.local/state/... by\n"
                 "default) a second after each change, and removed once it is saved, written\n"
                 "to the chip or discarded. Ctrl+C, SIGTERM and SIGHUP close the window at\n"
                 "once, asking nothing; the next start offers the copy back.\n",
                 PortArgsHelp(true, "as started from the menu, below").c_str());
}

// The options QApplication takes out of the command line itself, given as
// -name or --name; they are let through here and left to it.
const char *const QtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "style", "stylesheet", "display", "name",
    "geometry", "qwindowgeometry", "title", "qwindowtitle", "icon", "qwindowicon", "session",
};
const char *const QtOptionsAlone[] = {"reverse", "widgetcount", "sync", "nograb", "dograb"};
const char *const QtOptionsWithJoinedValue[] = {"qmljsdebugger=", "dialogs=", "fontengine="};

// How many arguments from Argv[I] on a Qt option takes, or 0 when Argv[I]
// is none. Throws std::invalid_argument when its value is missing.
int QtOption(int Argc, char **Argv, int I)
{
    const char *Arg = Argv[I];
    if (Arg[0] != '-')
        return 0;
    const char *Name = Arg[1] == '-' ? Arg + 2 : Arg + 1;
    for (const char *Option : QtOptionsWithValue) {
        const size_t Len = std::strlen(Option);
        if (std::strncmp(Name, Option, Len) != 0)
            continue;
        if (Name[Len] == '=' && Name[Len + 1] != '\0')
            return 1;
        if (Name[Len] != '\0')
            continue;
        if (I + 1 >= Argc)
            throw std::invalid_argument(std::string(Arg) + " needs a value");
        return 2;
    }
    for (const char *Option : QtOptionsAlone)
        if (std::strcmp(Name, Option) == 0)
            return 1;
    for (const char *Option : QtOptionsWithJoinedValue)
        if (std::strncmp(Name, Option, std::strlen(Option)) == 0)
            return 1;
    return 0;
}

// How many arguments from Argv[I] on an adapter option takes, storing it in
// Args, or 0 when Argv[I] is none. Throws std::invalid_argument for a
// missing or bad value.
int PortOption(int Argc, char **Argv, int I, TPortArgs &Args)
{
    const char *Arg = Argv[I];
    if (std::strncmp(Arg, "--", 2) != 0)
        return 0;
    const char *Eq = std::strchr(Arg, '=');
    const std::string Name = Eq ? std::string(Arg + 2, Eq) : std::string(Arg + 2);
    if (!IsPortArg(Name))
        return 0;
    if (Eq) {
        if (PortArgIsFlag(Name))
            throw std::invalid_argument("--" + Name + " takes no value");
        SetPortArg(Args, Name, Eq + 1);
        return 1;
    }
    if (PortArgIsFlag(Name)) {
        SetPortArg(Args, Name);
        return 1;
    }
    if (I + 1 >= Argc)
        throw std::invalid_argument("--" + Name + " needs a value");
    SetPortArg(Args, Name, Argv[I + 1]);
    return 2;
}

// Ctrl+C, a kill or a logout (SIGHUP) ends the program at once, asking
// nothing: an unsaved buffer is kept as the recovery copy, and the
// simulated chip's image and the trace are written out as on closing. The
// handler only writes a byte to a pipe; the window's loop does the rest.
int SignalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char Byte = 1;
    [[maybe_unused]] ssize_t N = ::write(SignalPipe[1], &Byte, 1);
}

void EndOnSignals(QApplication &App, TForm1 &Form)
{
    if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *Notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, &App);
    QObject::connect(Notifier, &QSocketNotifier::activated, &App, [&Form] {
        char Byte;
        while (::read(SignalPipe[0], &Byte, 1) > 0) {
        }
        Form.EndOnSignal();
    });
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
}

void Complain(const QString &Text)
{
    std::fprintf(stderr, "eeprom: %s\n", Text.toLocal8Bit().constData());
    QMessageBox::critical(nullptr, "EEPROM", Text);
}

} // namespace

int main(int argc, char **argv)
{
    TPortArgs Args;
    const char *ChipArg = "";
    // Between clicks the simulated chip's write cycle must end as a real
    // one would.
    Args.Spec.SimFollowsWallClock = true;
    // The window drives 25xx chips on SPI adapters too.
    Args.Spec.SpiWanted = true;
    for (int i = 1; i < argc;) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            Usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("eeprom %s\n", EEPROM_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--chip") == 0 || std::strncmp(argv[i], "--chip=", 7) == 0) {
            const bool Joined = argv[i][6] == '=';
            if (!Joined && i + 1 >= argc) {
                std::fprintf(stderr, "eeprom: --chip needs a value (try --help)\n");
                return 2;
            }
            ChipArg = Joined ? argv[i] + 7 : argv[i + 1];
            if (TForm1::ChipItem(QString::fromLocal8Bit(ChipArg)).isEmpty()) {
                std::fprintf(stderr, "eeprom: --chip: no chip called '%s'; 'eepromctl chips' lists them\n", ChipArg);
                return 2;
            }
            i += Joined ? 1 : 2;
            continue;
        }
        try {
            int Used = PortOption(argc, argv, i, Args);
            if (Used == 0)
                Used = QtOption(argc, argv, i);
            if (Used == 0) {
                std::fprintf(stderr, "eeprom: unknown option '%s' (try --help)\n", argv[i]);
                return 2;
            }
            i += Used;
        } catch (const std::invalid_argument &E) {
            std::fprintf(stderr, "eeprom: %s (try --help)\n", E.what());
            return 2;
        }
    }

    try {
        CheckPortArgs(Args);
    } catch (const std::invalid_argument &E) {
        std::fprintf(stderr, "eeprom: %s (try --help)\n", E.what());
        return 2;
    }
    QApplication App(argc, argv);
    // The name message boxes carry. Not a display name: Qt would append
    // that to the window's caption.
    QApplication::setApplicationName("EEPROM");

    TForm1 Form1;
    QSettings Settings = WindowSettings();
    const QSize Size = Settings.value("window/size").toSize();
    if (Size.isValid())
        Form1.resize(Size.expandedTo(Form1.minimumSize()));
    Form1.BaseSpec = Args.Spec;
    Form1.OfferSimulators = IsSimulated(Args.Spec.Kind);
    if (!Args.PortWord.empty()) {
        // The adapter asked for: it must open, as in eepromctl.
        try {
            Form1.AdapterWord = QString::fromStdString(Args.PortWord);
            Form1.SetPort(OpenPort(Args.Spec));
        } catch (const std::exception &E) {
            Complain(QString::fromLocal8Bit(E.what()));
            return 1;
        }
        if (!IsSimulated(Args.Spec.Kind))
            WindowSettings().setValue("adapter", Form1.AdapterWord);
        Form1.BaseSpec.Trace.clear();  // one trace, of the adapter it was asked for
        Form1.RefreshAdapters();
    } else {
        // From the menu.
        Form1.OpenStartAdapter();
        if (!Form1.Port())
            std::fprintf(stderr, "eeprom: %s\n", Form1.Message().toLocal8Bit().constData());
    }
    Form1.SelectStartChip(QString::fromLocal8Bit(ChipArg));
    Form1.show();
    EndOnSignals(App, Form1);
    // A buffer the last run left unsaved (killed, logged out, crashed).
    Form1.RecoveryDir = RecoveryDirectory();
    Form1.OfferRecovery();
    // A signal during that question ended it and must end the program too.
    int Result = Form1.EndedBySignal() ? 0 : App.exec();
    Settings.setValue("window/size", Form1.isMaximized() ? Form1.normalGeometry().size() : Form1.size());

    try {
        if (Form1.Port())
            Form1.Port()->Close();
    } catch (const std::exception &E) {
        Complain(QString::fromLocal8Bit(E.what()));
        Result = 1;
    }
    return Result;
}
