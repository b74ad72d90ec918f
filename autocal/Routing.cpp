#include "autocal/Routing.h"

#include "device/BoardFamily.h"

namespace autocal {

namespace {

constexpr std::string_view kScanner = "scanner";
constexpr std::string_view kCommand = "command:";
constexpr std::string_view kAsk = "ask";
// The first scanner channel of a card's first slot, closed for DAC channel 0 without a map.
constexpr uint32_t kFirstScannerChannel = 101;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The scanner map: decimal numbers separated by commas, nothing else.
platform::Result<std::vector<uint32_t>> ParseScannerMap(std::string_view text)
{
    const std::string shown = "the scanner map \"" + std::string(text) + "\"";
    if (text.empty())
        return platform::Fail("the scanner map is empty");
    std::vector<uint32_t> map;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view entry = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (entry.empty())
            return platform::Fail(shown + " is not a list of channel numbers");
        uint64_t value = 0;
        for (char c : entry) {
            if (c < '0' || c > '9')
                return platform::Fail(shown + " is not a list of channel numbers");
            value = value * 10 + uint64_t(c - '0');
            if (value > UINT32_MAX)
                return platform::Fail(shown + " has a channel number beyond 4294967295");
        }
        map.push_back(uint32_t(value));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    if (map.size() > device::MaxChannels)
        return platform::Fail(shown + " has " + std::to_string(map.size()) +
                              " entries; a board has at most " + std::to_string(device::MaxChannels) +
                              " channels");
    return map;
}

} // namespace

platform::Result<RouteSpec> ParseRouteSpec(std::string_view text)
{
    RouteSpec parsed;
    if (text == kScanner) {
        parsed.kind = RouteKind::Scanner;
    } else if (text.size() > kScanner.size() && text.substr(0, kScanner.size()) == kScanner &&
               text[kScanner.size()] == ':') {
        parsed.kind = RouteKind::Scanner;
        auto map = ParseScannerMap(text.substr(kScanner.size() + 1));
        if (!map)
            return platform::Fail(map.Reason());
        parsed.scannerMap = std::move(*map);
    } else if (text.substr(0, kCommand.size()) == kCommand) {
        parsed.kind = RouteKind::Command;
        auto words = SplitCommandTemplate(text.substr(kCommand.size()));
        if (!words)
            return platform::Fail(words.Reason());
        parsed.commandWords = std::move(*words);
    } else if (text == kAsk) {
        parsed.kind = RouteKind::Operator;
    } else {
        return platform::Fail("--route takes scanner[:MAP], command:TEMPLATE or ask, not \"" +
                              std::string(text) + "\"");
    }
    return parsed;
}

platform::Result<void> ScannerMapCovers(const RouteSpec &route,
                                        const std::vector<uint32_t> &channels)
{
    if (route.kind != RouteKind::Scanner || route.scannerMap.empty())
        return platform::Done();
    for (uint32_t channel : channels)
        if (channel >= route.scannerMap.size())
            return platform::Fail("the scanner map has no entry for channel " +
                                  std::to_string(channel));
    return platform::Done();
}

uint32_t ScannerChannel(const RouteSpec &route, uint32_t channel)
{
    if (route.scannerMap.empty())
        return kFirstScannerChannel + channel;
    return route.scannerMap.at(channel);
}

platform::Result<std::vector<std::string>> SplitCommandTemplate(std::string_view text)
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
            if (close == std::string_view::npos)
                return platform::Fail("the switch command has an unterminated ' quote");
            word.append(text.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (c == '"') {
            ++i;
            for (;;) {
                if (i >= text.size())
                    return platform::Fail("the switch command has an unterminated \" quote");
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
    if (found.empty())
        return platform::Fail("the switch command is empty");
    return found;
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

} // namespace autocal
