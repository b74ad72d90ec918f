#include "autocal/SwitchCommand.h"

#include "autocal/Routing.h"

#include <cstdint>

namespace autocal {

namespace {

constexpr std::size_t kMaxErrorLineCharacters = 200;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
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

// The words joined by blanks: a word that is not empty and has none of `special` as it is,
// any other in double quotes, between which `quoted` writes it with its escapes.
template <typename Quoted>
std::string JoinWords(const std::vector<std::string> &words, const char *special, Quoted quoted)
{
    std::string line;
    for (std::size_t w = 0; w < words.size(); ++w) {
        const std::string &word = words[w];
        if (w > 0)
            line += ' ';
        if (!word.empty() && word.find_first_of(special) == std::string::npos) {
            line += word;
            continue;
        }
        line += '"';
        quoted(line, word);
        line += '"';
    }
    return line;
}

} // namespace

platform::Result<void> RunSwitchCommand(const std::vector<std::string> &words,
                                        std::chrono::milliseconds timeout,
                                        const std::atomic<bool> *abort)
{
    const auto refuse = [&](std::string_view what) {
        return platform::Fail("switch command \"" + CommandText(words) + "\" " + std::string(what));
    };
    if (words.empty() || words.front().empty())
        return refuse("could not be started: it names no program");
    if (const platform::Result<void> ran = detail::RunProgram(words, timeout, abort); !ran)
        return refuse(ran.Reason());
    return platform::Done();
}

std::string CommandText(const std::vector<std::string> &words)
{
    return JoinWords(words, " \t\"'", [](std::string &text, const std::string &word) {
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
    });
}

std::string WindowsCommandLine(const std::vector<std::string> &words)
{
    return JoinWords(words, " \t\n\v\"", [](std::string &line, const std::string &word) {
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
    });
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

std::string WithErrorLine(std::string what, std::string_view tail)
{
    const std::string line = ErrorTailLine(tail);
    if (!line.empty())
        what += ": " + line;
    return what;
}

} // namespace autocal
