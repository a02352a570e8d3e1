// The window's work on the grid beyond the cells' own editing: the text
// column, the highlighted differences of Compare, going to an address and
// finding bytes.
#include "EEPROM.h"
#include "byte_search.h"

QString TForm1::AsciiText(int ARow) const
{
    QString Text;
    const size_t First = size_t(ARow - 1) * BytesPerRow;
    for (size_t i = First; i < First + BytesPerRow && i < Chip->Data.size(); ++i) {
        const uint8_t B = Chip->Data[i];
        Text += (B >= 0x20 && B < 0x7F) ? QChar(B) : QChar('.');
    }
    return Text;
}

void TForm1::AsciiEdited(int ARow, const QString &Text)
{
    // Each character that differs from what the column showed is its byte;
    // a dot left as it was keeps a byte that is not printable.
    const QString Shown = AsciiText(ARow);
    const size_t First = size_t(ARow - 1) * BytesPerRow;
    const std::vector<uint8_t> Before = Chip->Data;
    for (int i = 0; i < int(std::min(Text.size(), Shown.size())); ++i) {
        const char16_t Ch = Text[i].unicode();
        if (Text[i] == Shown[i] || Ch < 0x20 || Ch > 0x7E)
            continue;
        const uint32_t Address = uint32_t(First) + uint32_t(i);
        Chip->Data[Address] = uint8_t(Ch);
        StrGrid1->SetCells(ColOf(Address), RowOf(Address), HexByte(uint8_t(Ch)));
    }
    if (Before == Chip->Data)
        return;
    BufferReplaced(Before, "Typing in the ASCII column", uint32_t(First), uint32_t(First + BytesPerRow));
    // The cell label names the current cell's byte, which may be one of them.
    const uint32_t Current = uint32_t(StrGrid1->Row() - 1) * BytesPerRow + uint32_t(StrGrid1->Col() - 1);
    if (Current < Chip->Data.size())
        LabelCell->SetCaption(HexAddress(Current) + ": " + HexByte(Chip->Data[Current]));
}

void TForm1::ShowCompareResult(const std::vector<uint32_t> &Differing, double Seconds)
{
    StrGrid1->ClearMarks();
    const QString Time = Seconds < 0 ? QString() : " (" + SecondsText(Seconds) + ")";
    if (Differing.empty()) {
        SetMessage("Compare O.k.");
        LabelMessage->SetDetail(Time);
        return;
    }
    for (uint32_t a : Differing)
        StrGrid1->SetMarked(ColOf(a), RowOf(a), true);
    // The caption stays "Compare Failed"; the line goes on with where.
    LabelMessage->SetCaption("Compare Failed");
    LabelMessage->SetDetail(QString(": %1 %2, first at %3")
                                .arg(Differing.size())
                                .arg(Differing.size() == 1 ? "byte differs" : "bytes differ")
                                .arg(HexAddress(Differing[0])) +
                            Time);
}

bool TForm1::GoTo(uint32_t Address)
{
    if (Address >= Chip->Data.size())
        return false;
    StrGrid1->SetRow(RowOf(Address));
    StrGrid1->SetCol(ColOf(Address));
    return true;
}

void TForm1::GoToAddress()
{
    const uint32_t Current = uint32_t(StrGrid1->Row() - 1) * BytesPerRow + uint32_t(StrGrid1->Col() - 1);
    QString Text = HexAddress(Current);
    if (!InputQuery(this, "Go to address", "Address (hex):", Text))
        return;
    const std::optional<uint32_t> Address = ParseHexAddress(Text);
    if (!Address) {
        SetMessage("Not a hex address: " + Text.trimmed());
        return;
    }
    if (!GoTo(*Address)) {
        SetMessage(QString("Address %1 is beyond the buffer's %2 bytes").arg(HexAddress(*Address)).arg(Chip->Data.size()),
                   QString("Beyond the buffer: %1").arg(HexAddress(*Address)));
        return;
    }
    StrGrid1->setFocus();
}

bool TForm1::Find(uint32_t From)
{
    const std::optional<uint32_t> At =
        FindBytesFrom(Chip->Data, std::vector<uint8_t>(FindPattern.begin(), FindPattern.end()), From);
    if (!At) {
        SetMessage("Not found: " + FindText);
        return false;
    }
    GoTo(*At);
    StrGrid1->setFocus();
    SetMessage(QString("Found at %1%2").arg(HexAddress(*At), *At < From ? " (from the start)" : ""));
    return true;
}

void TForm1::FindBytes()
{
    QString Text = FindText;
    if (!InputQuery(this, "Find", "Hex bytes (DE AD BE EF) or \"text\":", Text))
        return;
    const std::vector<uint8_t> Pattern = ParseFindText(Text);
    if (Pattern.empty())
        return;
    FindText = Text.trimmed();
    FindPattern = QByteArray(reinterpret_cast<const char *>(Pattern.data()), qsizetype(Pattern.size()));
    Find(uint32_t(StrGrid1->Row() - 1) * BytesPerRow + uint32_t(StrGrid1->Col() - 1));
}

void TForm1::FindNext()
{
    if (FindPattern.isEmpty()) {
        FindBytes();
        return;
    }
    Find(uint32_t(StrGrid1->Row() - 1) * BytesPerRow + uint32_t(StrGrid1->Col() - 1) + 1);
}
