#include "simulator/MeterScpi.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace sim::dmm {

namespace {

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    return true;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// A node of a header pattern: "CONFigure" matches CONF and CONFIGURE; "[:DC]" may be left out.
struct Node
{
    std::string_view longForm;
    bool optional;
};

// The nodes of a pattern such as "[SENSe:]VOLTage[:DC]:NPLCycles".
std::vector<Node> NodesOf(std::string_view pattern)
{
    std::vector<Node> nodes;
    size_t i = 0;
    while (i < pattern.size()) {
        const bool optional = pattern[i] == '[';
        if (optional)
            ++i;
        if (i < pattern.size() && pattern[i] == ':')
            ++i;
        size_t end = i;
        while (end < pattern.size() && pattern[end] != ':' && pattern[end] != '[' &&
               pattern[end] != ']')
            ++end;
        nodes.push_back(Node{pattern.substr(i, end - i), optional});
        i = end;
        if (optional && i < pattern.size() && pattern[i] == ':')
            ++i;
        if (optional && i < pattern.size() && pattern[i] == ']')
            ++i;
    }
    return nodes;
}

bool NodeMatches(const Node &node, std::string_view word)
{
    std::string shortForm;
    for (char c : node.longForm)
        if (c == '*' || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            shortForm += c;
    return SameText(word, node.longForm) || SameText(word, shortForm);
}

bool Matches(const std::vector<Node> &nodes, size_t n, const std::vector<std::string_view> &words,
             size_t w)
{
    if (n == nodes.size())
        return w == words.size();
    if (nodes[n].optional && Matches(nodes, n + 1, words, w))
        return true;
    return w < words.size() && NodeMatches(nodes[n], words[w]) &&
           Matches(nodes, n + 1, words, w + 1);
}

enum class Header
{
    Reset,
    Clear,
    Identify,
    Configure,
    Nplc,
    TriggerSource,
    Read,
    Error,
    RouteClose,
};

struct HeaderForm
{
    Header header;
    const char *pattern;
    bool command;
    bool query;
};

constexpr HeaderForm kHeaders[] = {
    {Header::Reset, "*RST", true, false},
    {Header::Clear, "*CLS", true, false},
    {Header::Identify, "*IDN", false, true},
    {Header::Configure, "CONFigure:VOLTage[:DC]", true, false},
    {Header::Configure, "CONFigure", false, true},
    {Header::Nplc, "[SENSe:]VOLTage[:DC]:NPLCycles", true, true},
    {Header::TriggerSource, "TRIGger:SOURce", true, true},
    {Header::Read, "READ", false, true},
    {Header::Error, "SYSTem:ERRor[:NEXT]", false, true},
    {Header::RouteClose, "ROUTe:CLOSe", true, true},
};

// A decimal number in SCPI's NR1, NR2 or NR3 form, and nothing else.
std::optional<double> ParseDecimal(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    const bool plus = text.front() == '+';
    const char *first = text.data() + (plus ? 1 : 0);
    const char *last = text.data() + text.size();
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec != std::errc() || end != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// "(@101)" and the like: the scanner channels listed, or none when the text is not a list.
std::optional<std::vector<uint32_t>> ParseChannelList(std::string_view text)
{
    if (text.size() < 4 || text.substr(0, 2) != "(@" || text.back() != ')')
        return std::nullopt;
    std::vector<uint32_t> channels;
    std::string_view inner = text.substr(2, text.size() - 3);
    while (true) {
        const size_t comma = inner.find(',');
        const std::string_view item = Trim(inner.substr(0, comma));
        uint32_t value = 0;
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
        if (item.empty() || ec != std::errc() || end != item.data() + item.size())
            return std::nullopt;
        channels.push_back(value);
        if (comma == std::string_view::npos)
            return channels;
        inner.remove_prefix(comma + 1);
    }
}

std::string Nr3(double value)
{
    char text[32];
    const auto [end, ec] =
        std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific, 8);
    std::string out = (std::signbit(value) && value != 0) ? "-" : "+";
    for (const char *p = text; p < end; ++p)
        out += Upper(*p);
    (void)ec;
    return out;
}

} // namespace

void Session::PushError(const ErrorEntry &entry)
{
    if (fErrors.size() < kErrorQueueSize)
        fErrors.push_back(entry);
    else
        fErrors.back() = kQueueOverflow;
}

Action Session::ReplyWith(std::string_view reply)
{
    Action action;
    action.kind = Action::Kind::Reply;
    action.reply = reply;
    return action;
}

Action Session::Interpret(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    line = Trim(line);
    if (line.empty())
        return {};

    size_t headerEnd = 0;
    while (headerEnd < line.size() && !IsBlank(line[headerEnd]))
        ++headerEnd;
    std::string_view header = line.substr(0, headerEnd);
    const std::string_view parameter = Trim(line.substr(headerEnd));
    const bool query = header.back() == '?';
    if (query)
        header.remove_suffix(1);
    if (!header.empty() && header.front() == ':')
        header.remove_prefix(1);
    std::vector<std::string_view> words;
    for (size_t start = 0;;) {
        const size_t colon = header.find(':', start);
        words.push_back(header.substr(start, colon - start));
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }

    static const std::vector<std::vector<Node>> patterns = [] {
        std::vector<std::vector<Node>> all;
        for (const HeaderForm &f : kHeaders)
            all.push_back(NodesOf(f.pattern));
        return all;
    }();
    const HeaderForm *form = nullptr;
    for (size_t i = 0; i < std::size(kHeaders) && !form; ++i)
        if ((query ? kHeaders[i].query : kHeaders[i].command) && Matches(patterns[i], 0, words, 0))
            form = &kHeaders[i];
    if (!form) {
        PushError(kUndefinedHeader);
        return {};
    }
    const bool takesParameter =
        form->header == Header::Configure ||
        (!query && (form->header == Header::Nplc || form->header == Header::TriggerSource)) ||
        form->header == Header::RouteClose;
    if (!takesParameter && !parameter.empty()) {
        PushError(kSyntaxError);
        return {};
    }

    switch (form->header) {
    case Header::Reset:
        fRange.reset();
        fNplc = kDefaultNplc;
        return {};
    case Header::Clear:
        fErrors.clear();
        return {};
    case Header::Identify:
        return ReplyWith(fIdentity);
    case Header::Configure: {
        if (query) {
            if (!parameter.empty()) {
                PushError(kSyntaxError);
                return {};
            }
            return ReplyWith("\"VOLT " + Nr3(fRange.value_or(kRanges[std::size(kRanges) - 1])) +
                             "," + Nr3(fRange.value_or(kRanges[std::size(kRanges) - 1]) * 1e-6) +
                             "\"");
        }
        if (parameter.empty() || SameText(parameter, "AUTO") || SameText(parameter, "DEF") ||
            SameText(parameter, "DEFAULT")) {
            fRange.reset();
            return {};
        }
        std::optional<double> volts;
        if (SameText(parameter, "MIN") || SameText(parameter, "MINIMUM"))
            volts = kRanges[0];
        else if (SameText(parameter, "MAX") || SameText(parameter, "MAXIMUM"))
            volts = kRanges[std::size(kRanges) - 1];
        else
            volts = ParseDecimal(parameter);
        if (!volts) {
            PushError(kSyntaxError);
            return {};
        }
        // The smallest range that holds the value asked for.
        for (double range : kRanges)
            if (*volts > 0 && std::fabs(*volts) <= range) {
                fRange = range;
                return {};
            }
        PushError(kDataOutOfRange);
        return {};
    }
    case Header::Nplc: {
        if (query)
            return ReplyWith(Nr3(fNplc));
        std::optional<double> nplc;
        if (SameText(parameter, "DEF") || SameText(parameter, "DEFAULT"))
            nplc = kDefaultNplc;
        else if (SameText(parameter, "MIN") || SameText(parameter, "MINIMUM"))
            nplc = kMinNplc;
        else if (SameText(parameter, "MAX") || SameText(parameter, "MAXIMUM"))
            nplc = kMaxNplc;
        else
            nplc = ParseDecimal(parameter);
        if (!nplc) {
            PushError(kSyntaxError);
            return {};
        }
        if (*nplc < kMinNplc || *nplc > kMaxNplc) {
            PushError(kDataOutOfRange);
            return {};
        }
        fNplc = *nplc;
        return {};
    }
    case Header::TriggerSource:
        if (query)
            return ReplyWith("IMM");
        if (!SameText(parameter, "IMM") && !SameText(parameter, "IMMEDIATE"))
            PushError(parameter.empty() ? kSyntaxError : kDataOutOfRange);
        return {};
    case Header::Read: {
        Action action;
        action.kind = Action::Kind::Read;
        return action;
    }
    case Header::Error: {
        if (fErrors.empty())
            return ReplyWith("+0,\"No error\"");
        const ErrorEntry entry = fErrors.front();
        fErrors.pop_front();
        return ReplyWith(std::to_string(entry.code) + ",\"" + entry.text + "\"");
    }
    case Header::RouteClose: {
        Action action;
        action.kind = query ? Action::Kind::ClosedQuery : Action::Kind::CloseRelay;
        if (query && parameter.empty())
            return action;
        const auto channels = ParseChannelList(parameter);
        if (!channels) {
            PushError(kSyntaxError);
            return {};
        }
        // One probe: the card closes one channel at a time.
        if (channels->size() != 1 || channels->front() < kFirstScannerChannel ||
            channels->front() >= kFirstScannerChannel + kScannerChannels) {
            PushError(kDataOutOfRange);
            return {};
        }
        action.channel = channels->front() - kFirstScannerChannel;
        return action;
    }
    }
    return {};
}

std::optional<double> Displayed(double volts, std::optional<double> range)
{
    const double shown = range.value_or(kRanges[std::size(kRanges) - 1]);
    if (!(std::fabs(volts) <= shown * kOverRange))
        return std::nullopt;
    double resolution = shown * 1e-6;
    if (!range) // autoranging: the smallest range that shows the value
        for (double r : kRanges)
            if (std::fabs(volts) <= r * kOverRange) {
                resolution = r * 1e-6;
                break;
            }
    const double rounded = std::nearbyint(volts / resolution) * resolution;
    return rounded == 0 ? 0.0 : rounded;
}

std::string FormatReading(double value)
{
    return Nr3(value);
}

std::string FormatOverload(double volts)
{
    return std::signbit(volts) ? "-9.90000000E+37" : "+9.90000000E+37";
}

std::string FormatNotANumber()
{
    return "+9.91000000E+37";
}

std::string FormatChannelList(uint32_t channel)
{
    return "(@" + std::to_string(kFirstScannerChannel + channel) + ")";
}

} // namespace sim::dmm
