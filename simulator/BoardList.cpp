#include "simulator/BoardList.h"

#include "simulator/ListText.h"

#include <algorithm>

namespace sim {

std::vector<BoardSpec> DefaultBoards()
{
    return {BoardSpec{0, DefaultProductId, DefaultBoardName}};
}

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string Quoted(std::string_view s)
{
    return "\"" + std::string(s) + "\"";
}

// One entry, or why it is refused.
platform::Result<BoardSpec> ParseEntry(std::string_view entry)
{
    if (entry.empty())
        return platform::Fail("empty entry");
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos)
        return platform::Fail("entry " + Quoted(entry) + " has no \"=\"");

    const std::string_view indexText = entry.substr(0, eq);
    if (indexText.empty() || indexText.size() > 2 ||
        !std::all_of(indexText.begin(), indexText.end(), IsDigit))
        return platform::Fail("index " + Quoted(indexText) +
                              " is not a decimal number from 0 to 31");
    uint32_t index = 0;
    for (char c : indexText)
        index = index * 10 + uint32_t(c - '0');
    if (index >= MaxBoards)
        return platform::Fail("index " + Quoted(indexText) +
                              " is not a decimal number from 0 to 31");

    std::string_view rest = entry.substr(eq + 1);
    const size_t colon = rest.find(':');
    const std::string_view pidText = rest.substr(0, colon);
    if (pidText.size() < 3 || pidText.size() > 10 || pidText[0] != '0' ||
        (pidText[1] != 'x' && pidText[1] != 'X'))
        return platform::Fail("product ID " + Quoted(pidText) +
                              " is not \"0x\" and 1 to 8 hexadecimal digits");
    uint32_t pid = 0;
    for (char c : pidText.substr(2)) {
        const int v = HexValue(c);
        if (v < 0)
            return platform::Fail("product ID " + Quoted(pidText) +
                                  " is not \"0x\" and 1 to 8 hexadecimal digits");
        pid = pid << 4 | uint32_t(v);
    }

    std::u16string name;
    if (colon != std::string_view::npos) {
        auto converted = Utf8ToUtf16(rest.substr(colon + 1));
        if (!converted)
            return platform::Fail("the name of board " + std::to_string(index) +
                                  " is not valid UTF-8");
        name = std::move(*converted);
    }
    return BoardSpec{index, pid, std::move(name)};
}

} // namespace

platform::Result<std::vector<BoardSpec>> ParseBoardList(std::string_view text)
{
    std::vector<BoardSpec> boards;
    for (const std::string_view entry : CommaEntries(text)) {
        platform::Result<BoardSpec> board = ParseEntry(entry);
        if (!board)
            return platform::Fail(board.Reason());
        if (FindBoard(boards, board->index))
            return platform::Fail("index " + std::to_string(board->index) + " is given twice");
        boards.push_back(std::move(*board));
    }
    std::sort(boards.begin(), boards.end(),
              [](const BoardSpec &a, const BoardSpec &b) { return a.index < b.index; });
    return boards;
}

platform::Result<std::vector<BoardSpec>> BoardsFromEnvironment(const char *value)
{
    if (!value)
        return DefaultBoards();
    return ParseBoardList(value);
}

const BoardSpec *FindBoard(const std::vector<BoardSpec> &boards, uint32_t index)
{
    for (const BoardSpec &b : boards)
        if (b.index == index)
            return &b;
    return nullptr;
}

uint32_t ChannelCount(uint32_t productId)
{
    if (productId >= 0x8070 && productId <= 0x807F)
        return 16 - 4 * ((productId % 8) / 2);
    return MaxChannels;
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp;
        size_t extra;
        uint32_t min;
        if (c < 0x80) {
            cp = c, extra = 0, min = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, extra = 1, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, extra = 2, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07, extra = 3, min = 0x10000;
        } else {
            return std::nullopt;
        }
        if (i + extra >= text.size())
            return std::nullopt; // the sequence is cut off
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return std::nullopt;
            cp = cp << 6 | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += extra + 1;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | cp >> 6));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | cp >> 12));
            out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | cp >> 18));
            out.push_back(char(0x80 | (cp >> 12 & 0x3F)));
            out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

} // namespace sim
