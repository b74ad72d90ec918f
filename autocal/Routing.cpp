#include "Routing.h"

namespace autocal {

namespace {

constexpr std::string_view kScanner = "scanner";
constexpr std::string_view kCommand = "command:";
constexpr std::string_view kAsk = "ask";
// A board has at most this many channels, so a map needs no more entries.
constexpr std::size_t kMaxMapEntries = 16;
// The first scanner channel of a card's first slot, closed for DAC channel 0 without a map.
constexpr uint32_t kFirstScannerChannel = 101;
constexpr std::size_t kMaxErrorLineCharacters = 200;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The scanner map: decimal numbers separated by commas, nothing else.
bool ParseScannerMap(std::string_view text, std::vector<uint32_t> &map, std::string &error)
{
    const std::string shown = "the scanner map \"" + std::string(text) + "\"";
    if (text.empty()) {
        error = "the scanner map is empty";
        return false;
    }
    map.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view entry = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (entry.empty()) {
            error = shown + " is not a list of channel numbers";
            return false;
        }
        uint64_t value = 0;
        for (char c : entry) {
            if (c < '0' || c > '9') {
                error = shown + " is not a list of channel numbers";
                return false;
            }
            value = value * 10 + uint64_t(c - '0');
            if (value > UINT32_MAX) {
                error = shown + " has a channel number beyond 4294967295";
                return false;
            }
        }
        map.push_back(uint32_t(value));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    if (map.size() > kMaxMapEntries) {
        error = shown + " has " + std::to_string(map.size()) +
                " entries; a board has at most 16 channels";
        return false;
    }
    return true;
}

// The length of the well-formed UTF-8 sequence of a character other than a control character
// at the start of `s`, or 0.
std::size_t PrintableSequence(std::string_view s)
{
    const auto byte = [&](std::size_t i) { return i < s.size() ? uint8_t(s[i]) : 0; };
    const uint8_t b0 = byte(0);
    if (b0 < 0x80)
        return b0 >= 0x20 && b0 != 0x7F ? 1 : 0;
    std::size_t length = 0;
    uint32_t code = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        code = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        code = b0 & 0x0Fu;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        code = b0 & 0x07u;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const uint8_t b = byte(i);
        if ((b & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (b & 0x3Fu);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    const bool c1Control = code >= 0x80 && code <= 0x9F;
    if (overlong || surrogate || c1Control || code > 0x10FFFF)
        return 0;
    return length;
}

void AppendHexEscape(std::string &out, uint8_t b)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
}

} // namespace

bool ParseRouteSpec(std::string_view text, RouteSpec &route, std::string &error)
{
    RouteSpec parsed;
    if (text == kScanner) {
        parsed.kind = RouteKind::Scanner;
    } else if (text.size() > kScanner.size() && text.substr(0, kScanner.size()) == kScanner &&
               text[kScanner.size()] == ':') {
        parsed.kind = RouteKind::Scanner;
        if (!ParseScannerMap(text.substr(kScanner.size() + 1), parsed.scannerMap, error))
            return false;
    } else if (text.substr(0, kCommand.size()) == kCommand) {
        parsed.kind = RouteKind::Command;
        if (!SplitCommandTemplate(text.substr(kCommand.size()), parsed.commandWords, error))
            return false;
    } else if (text == kAsk) {
        parsed.kind = RouteKind::Operator;
    } else {
        error = "--route takes scanner[:MAP], command:TEMPLATE or ask, not \"" + std::string(text) +
                "\"";
        return false;
    }
    route = std::move(parsed);
    return true;
}

bool ScannerMapCovers(const RouteSpec &route, const std::vector<uint32_t> &channels,
                      std::string &error)
{
    if (route.kind != RouteKind::Scanner || route.scannerMap.empty())
        return true;
    for (uint32_t channel : channels) {
        if (channel >= route.scannerMap.size()) {
            error = "the scanner map has no entry for channel " + std::to_string(channel);
            return false;
        }
    }
    return true;
}

uint32_t ScannerChannel(const RouteSpec &route, uint32_t channel)
{
    if (route.scannerMap.empty())
        return kFirstScannerChannel + channel;
    return route.scannerMap.at(channel);
}

bool SplitCommandTemplate(std::string_view text, std::vector<std::string> &words,
                          std::string &error)
{
    std::vector<std::string> found;
    std::string word;
    bool inWord = false; // a quote starts a word even when nothing is inside it
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (IsBlank(c)) {
            if (inWord)
                found.push_back(std::move(word));
            word.clear();
            inWord = false;
            ++i;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            const std::size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) {
                error = "the switch command has an unterminated ' quote";
                return false;
            }
            word.append(text.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (c == '"') {
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    error = "the switch command has an unterminated \" quote";
                    return false;
                }
                const char q = text[i];
                if (q == '"') {
                    ++i;
                    break;
                }
                if (q == '\\' && i + 1 < text.size() &&
                    (text[i + 1] == '"' || text[i + 1] == '\\')) {
                    word += text[i + 1];
                    i += 2;
                } else {
                    word += q;
                    ++i;
                }
            }
        } else {
            word += c;
            ++i;
        }
    }
    if (inWord)
        found.push_back(std::move(word));
    if (found.empty()) {
        error = "the switch command is empty";
        return false;
    }
    words = std::move(found);
    return true;
}

std::vector<std::string> SubstituteCommand(const std::vector<std::string> &words, uint32_t board,
                                           uint32_t channel)
{
    static constexpr std::string_view kBoard = "{board}";
    static constexpr std::string_view kChannel = "{channel}";
    const std::string boardText = std::to_string(board);
    const std::string channelText = std::to_string(channel);
    std::vector<std::string> result;
    result.reserve(words.size());
    for (const std::string &w : words) {
        const std::string_view word = w;
        std::string out;
        std::size_t i = 0;
        while (i < word.size()) {
            if (word.substr(i, kBoard.size()) == kBoard) {
                out += boardText;
                i += kBoard.size();
            } else if (word.substr(i, kChannel.size()) == kChannel) {
                out += channelText;
                i += kChannel.size();
            } else {
                out += word[i++];
            }
        }
        result.push_back(std::move(out));
    }
    return result;
}

std::string CommandText(const std::vector<std::string> &words)
{
    std::string text;
    for (std::size_t w = 0; w < words.size(); ++w) {
        const std::string &word = words[w];
        if (w > 0)
            text += ' ';
        const bool quoted = word.empty() || word.find_first_of(" \t\"'") != std::string::npos;
        if (!quoted) {
            text += word;
            continue;
        }
        text += '"';
        for (std::size_t i = 0; i < word.size(); ++i) {
            const char c = word[i];
            // Inside double quotes a backslash escapes only what follows it when that is a
            // quote or a backslash, or when it is the last one (the closing quote follows).
            const bool escape =
                c == '"' ||
                (c == '\\' && (i + 1 == word.size() || word[i + 1] == '"' || word[i + 1] == '\\'));
            if (escape)
                text += '\\';
            text += c;
        }
        text += '"';
    }
    return text;
}

std::string WindowsCommandLine(const std::vector<std::string> &words)
{
    std::string line;
    for (std::size_t w = 0; w < words.size(); ++w) {
        const std::string &word = words[w];
        if (w > 0)
            line += ' ';
        if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) {
            line += word;
            continue;
        }
        line += '"';
        std::size_t backslashes = 0;
        for (char c : word) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') {
                line.append(backslashes * 2 + 1, '\\');
            } else {
                line.append(backslashes, '\\');
            }
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, '\\');
        line += '"';
    }
    return line;
}

void KeepErrorTail(std::string &tail, std::string_view data)
{
    if (data.size() >= SwitchErrorTailBytes) {
        tail.assign(data.substr(data.size() - SwitchErrorTailBytes));
        return;
    }
    tail.append(data);
    if (tail.size() > SwitchErrorTailBytes)
        tail.erase(0, tail.size() - SwitchErrorTailBytes);
}

std::string ErrorTailLine(std::string_view tail)
{
    const auto isSpace = [](char c) { return IsBlank(c) || c == '\r'; };
    std::string_view line;
    std::size_t end = tail.size();
    for (;;) {
        const std::size_t newline = end == 0 ? std::string_view::npos : tail.rfind('\n', end - 1);
        const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
        line = tail.substr(start, end - start);
        while (!line.empty() && isSpace(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && isSpace(line.back()))
            line.remove_suffix(1);
        if (!line.empty() || newline == std::string_view::npos)
            break;
        end = newline;
    }

    std::string shown;
    std::size_t characters = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        if (characters == kMaxErrorLineCharacters) {
            shown += "...";
            break;
        }
        const std::size_t length = PrintableSequence(line.substr(i));
        if (length == 0) {
            AppendHexEscape(shown, uint8_t(line[i]));
            ++i;
        } else {
            shown.append(line.substr(i, length));
            i += length;
        }
        ++characters;
    }
    return shown;
}

std::string SwitchCommandMessage(const std::vector<std::string> &words, std::string_view what)
{
    return "switch command \"" + CommandText(words) + "\" " + std::string(what);
}

std::string WithErrorLine(std::string what, std::string_view tail)
{
    const std::string line = ErrorTailLine(tail);
    if (!line.empty())
        what += ": " + line;
    return what;
}

} // namespace autocal
