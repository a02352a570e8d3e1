#include "byte_search.h"

#include <algorithm>
#include <functional>

namespace {

int HexDigit(QChar Ch)
{
    if (Ch >= '0' && Ch <= '9')
        return Ch.unicode() - '0';
    if (Ch >= 'A' && Ch <= 'F')
        return Ch.unicode() - 'A' + 10;
    if (Ch >= 'a' && Ch <= 'f')
        return Ch.unicode() - 'a' + 10;
    return -1;
}

std::vector<uint8_t> Utf8(const QString &Text)
{
    const QByteArray Bytes = Text.toUtf8();
    return std::vector<uint8_t>(Bytes.begin(), Bytes.end());
}

} // namespace

std::optional<uint32_t> ParseHexAddress(const QString &Text)
{
    QString T = Text.trimmed();
    if (T.startsWith("0x", Qt::CaseInsensitive))
        T = T.mid(2);
    else if (T.startsWith('$'))
        T = T.mid(1);
    else if (T.endsWith('h', Qt::CaseInsensitive))
        T.chop(1);
    if (T.isEmpty() || T.size() > 8)
        return std::nullopt;
    uint32_t Value = 0;
    for (QChar Ch : T) {
        const int D = HexDigit(Ch);
        if (D < 0)
            return std::nullopt;
        Value = Value * 16 + uint32_t(D);
    }
    return Value;
}

std::vector<uint8_t> ParseFindText(const QString &Text)
{
    if (Text.size() >= 2 && Text.startsWith('"') && Text.endsWith('"'))
        return Utf8(Text.mid(1, Text.size() - 2));
    const QString T = Text.trimmed();
    std::vector<uint8_t> Bytes;
    int High = -1;
    for (QChar Ch : T) {
        if (Ch.isSpace()) {
            if (High >= 0)
                return Utf8(Text);  // a lone digit: not hex bytes
            continue;
        }
        const int D = HexDigit(Ch);
        if (D < 0)
            return Utf8(Text);
        if (High < 0) {
            High = D;
        } else {
            Bytes.push_back(uint8_t(High * 16 + D));
            High = -1;
        }
    }
    if (High >= 0)
        return Utf8(Text);
    return Bytes;
}

std::optional<uint32_t> FindBytesFrom(const std::vector<uint8_t> &Data, const std::vector<uint8_t> &Pattern,
                                      uint32_t From)
{
    if (Pattern.empty() || Pattern.size() > Data.size())
        return std::nullopt;
    const std::boyer_moore_horspool_searcher Searcher(Pattern.begin(), Pattern.end());
    const auto Start = Data.begin() + std::min<size_t>(From, Data.size());
    auto Hit = std::search(Start, Data.end(), Searcher);
    if (Hit != Data.end())
        return uint32_t(Hit - Data.begin());
    // From the start on, up to matches that begin before From.
    const auto WrapEnd = Data.begin() + std::min<size_t>(size_t(From) + Pattern.size() - 1, Data.size());
    Hit = std::search(Data.begin(), WrapEnd, Searcher);
    if (Hit != WrapEnd)
        return uint32_t(Hit - Data.begin());
    return std::nullopt;
}
