/*
 * Interprets SCPI lines for the simulated meter and turns each into an Action for the caller:
 * nothing, a reply, a reading, or a scanner relay close or query. Session::Interpret splits a line
 * into header and parameter and matches the header against kHeaders' patterns. Only headers
 * allowed by the dialect's bitmask count, or the generic set when there is no dialect. It then
 * changes the session's range, NPLC or error queue. Dialects give each model its identity, ranges,
 * accepted NPLC values and no-error text. Displayed and the Format functions turn a voltage into
 * reading text.
 */
#include "simulator/MeterScpi.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <span>
#include <vector>

namespace sim::dmm {

namespace {

// ASCII only, without locale.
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
    // Example: "[SENSe:]VOLTage[:DC]:NPLCycles" gives optional SENSe, VOLTage, optional DC, then
    // NPLCycles. After an optional name its ':' and ']' are skipped.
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
    // The short form keeps the capitals, digits and '*', so "NPLCycles" gives "NPLC" and "*RST"
    // stays "*RST". Only the full long form or the short form match; "NPLCy" does not.
    std::string shortForm;
    for (char c : node.longForm)
        if (c == '*' || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            shortForm += c;
    return SameText(word, node.longForm) || SameText(word, shortForm);
}

bool Matches(const std::vector<Node> &nodes, size_t n, const std::vector<std::string_view> &words,
             size_t w)
{
    // Tries each optional node first left out, then matched, and succeeds only when every word is
    // used. Example: "VOLT:NPLC" skips SENSe, matches VOLTage, skips DC, then matches NPLCycles.
    if (n == nodes.size())
        return w == words.size();
    if (nodes[n].optional && Matches(nodes, n + 1, words, w))
        return true;
    return w < words.size() && NodeMatches(nodes[n], words[w]) &&
           Matches(nodes, n + 1, words, w + 1);
}

// The order matters. Bit uses each entry's position, kGenericHeaders takes every entry before
// Function, and takesParameter compares against Function. The enum must stay within the 32 bits of
// a uint32_t.
enum class Header
{
    Reset,
    Clear,
    Identify,
    OperationComplete,
    Configure,
    Nplc,
    TriggerSource,
    Read,
    Error,
    RouteClose,
    Function,
    RangeUpper,
    RangeAuto,
    ZeroAuto,
    VoltZeroAuto,
    VoltAzero,
    SystemAzero,
    InitContinuous,
    FunctionVoltDc,
    MeasureVoltDc,
    MeasureAuto,
    Rate,
    RouteScan,
    SystemRemote,
};

constexpr uint32_t Bit(Header h)
{
    return 1u << static_cast<uint32_t>(h);
}

struct HeaderForm
{
    Header header;
    const char *pattern;
    bool command;
    bool query;
};

// Interpret takes the first entry that fits. Configure appears twice: the command needs
// ":VOLTage", while the query is bare "CONFigure?".
constexpr HeaderForm kHeaders[] = {
    {Header::Reset, "*RST", true, false},
    {Header::Clear, "*CLS", true, false},
    {Header::Identify, "*IDN", false, true},
    {Header::OperationComplete, "*OPC", false, true},
    {Header::Configure, "CONFigure:VOLTage[:DC]", true, false},
    {Header::Configure, "CONFigure", false, true},
    {Header::Nplc, "[SENSe:]VOLTage[:DC]:NPLCycles", true, true},
    {Header::TriggerSource, "TRIGger:SOURce", true, true},
    {Header::Read, "READ", false, true},
    {Header::Error, "SYSTem:ERRor[:NEXT]", false, true},
    {Header::RouteClose, "ROUTe:CLOSe", true, true},
    {Header::Function, "[SENSe:]FUNCtion[:ON]", true, false},
    {Header::RangeUpper, "[SENSe:]VOLTage[:DC]:RANGe[:UPPer]", true, false},
    {Header::RangeAuto, "[SENSe:]VOLTage[:DC]:RANGe:AUTO", true, false},
    {Header::ZeroAuto, "[SENSe:]ZERO:AUTO", true, false},
    {Header::VoltZeroAuto, "[SENSe:]VOLTage[:DC]:ZERO:AUTO", true, false},
    {Header::VoltAzero, "[SENSe:]VOLTage[:DC]:AZERo[:STATe]", true, false},
    {Header::SystemAzero, "SYSTem:AZERo[:STATe]", true, false},
    {Header::InitContinuous, "INITiate:CONTinuous", true, false},
    {Header::FunctionVoltDc, "FUNCtion:VOLTage:DC", true, false},
    {Header::MeasureVoltDc, "MEASure:VOLTage:DC", true, true},
    {Header::MeasureAuto, "MEASure", true, false},
    {Header::Rate, "RATE:VOLTage[:DC]", true, false},
    {Header::RouteScan, "ROUTe:SCAN", true, false},
    {Header::SystemRemote, "SYSTem:REMote", true, false},
};

// What the generic dialect knows: every header before the models' own.
constexpr uint32_t kGenericHeaders = Bit(Header::Function) - 1;
// Headers that every dialect's set includes.
constexpr uint32_t kCommon = Bit(Header::Reset) | Bit(Header::Clear) | Bit(Header::Identify) |
                             Bit(Header::OperationComplete) | Bit(Header::Error);

// How DialectRange reads a dialect's range parameter.
enum class RangeForm
{
    Volts,         // the smallest range that holds the number
    Index,         // 0 for the smallest range
    VoltsWithUnit, // exactly one range, with its unit: 200mV, 20V
};

} // namespace

// ranges must be in volts and ascending, because the first one that holds a value is chosen.
// minNplc and maxNplc apply only when nplcs is empty.
struct Dialect
{
    std::string_view model;
    std::string_view maker;      // the *IDN? maker field
    std::string_view modelField; // the *IDN? model field
    std::string_view firmware;
    uint32_t headers;
    std::span<const double> ranges;
    RangeForm rangeForm;
    std::span<const double> nplcs; // empty: any in [minNplc, maxNplc]
    double minNplc;
    double maxNplc;
    std::string_view noError;
    // A scanner: its configuration commands end with the channel list they apply to.
    bool channelLists = false;
};

namespace {

constexpr double kDecades[] = {0.1, 1, 10, 100, 1000};
constexpr double kTwoDecades[] = {0.2, 2, 20, 200, 1000};
constexpr double kNplc34401A[] = {0.02, 0.2, 1, 10, 100};
constexpr double kNplc34410A[] = {0.006, 0.02, 0.06, 0.2, 1, 2, 10, 100};
constexpr double kNplc34465A[] = {0.02, 0.06, 0.2, 1, 10, 100};
constexpr double kNplcDm3068[] = {0.006, 0.02, 0.06, 0.2, 1, 2, 10, 100};
constexpr double kNplcSiglent[] = {0.005, 0.05, 0.5, 1, 10, 100};
constexpr double kScannerRanges[] = {0.1, 1, 10, 100, 300};
constexpr double kNplcScanner[] = {0.02, 0.2, 1, 2, 10, 20, 100, 200};

// The DM3058's reading rates (RATE:VOLT:DC F|M|S), as the cycles of 50 Hz a reading takes.
constexpr struct
{
    std::string_view word;
    double nplc;
} kRates[] = {{"F", 0.4}, {"M", 2.5}, {"S", 20}};

constexpr uint32_t kConfHeaders = kCommon | Bit(Header::Configure) | Bit(Header::Nplc) |
                                  Bit(Header::ZeroAuto) | Bit(Header::TriggerSource) |
                                  Bit(Header::Read);
constexpr uint32_t kTruevoltHeaders =
    kCommon | Bit(Header::Configure) | Bit(Header::Nplc) | Bit(Header::Function) |
    Bit(Header::RangeUpper) | Bit(Header::RangeAuto) | Bit(Header::VoltZeroAuto) |
    Bit(Header::TriggerSource) | Bit(Header::Read);
constexpr uint32_t kK2000Headers =
    kCommon | Bit(Header::Configure) | Bit(Header::Nplc) | Bit(Header::Function) |
    Bit(Header::RangeUpper) | Bit(Header::RangeAuto) | Bit(Header::SystemAzero) |
    Bit(Header::InitContinuous) | Bit(Header::TriggerSource) | Bit(Header::Read);
constexpr uint32_t kDmm6500Headers = kCommon | Bit(Header::Nplc) | Bit(Header::Function) |
                                     Bit(Header::RangeUpper) | Bit(Header::RangeAuto) |
                                     Bit(Header::VoltAzero) | Bit(Header::Read);
constexpr uint32_t kRigolHeaders = kCommon | Bit(Header::Nplc) | Bit(Header::FunctionVoltDc) |
                                   Bit(Header::MeasureVoltDc) | Bit(Header::MeasureAuto);
constexpr uint32_t kDm3058Headers = kCommon | Bit(Header::Rate) | Bit(Header::FunctionVoltDc) |
                                    Bit(Header::MeasureVoltDc) | Bit(Header::MeasureAuto);
constexpr uint32_t kFlukeHeaders = kConfHeaders | Bit(Header::SystemRemote);
constexpr uint32_t kScannerHeaders = kConfHeaders | Bit(Header::RouteClose) |
                                     Bit(Header::RouteScan);
constexpr uint32_t kSiglentHeaders =
    kCommon | Bit(Header::Configure) | Bit(Header::Nplc) | Bit(Header::Function) |
    Bit(Header::RangeUpper) | Bit(Header::RangeAuto) | Bit(Header::ZeroAuto) |
    Bit(Header::TriggerSource) | Bit(Header::Read);

constexpr std::string_view kPlusNoError = "+0,\"No error\"";
constexpr std::string_view kNoError = "0,\"No error\"";

// The makers' own *IDN? texts; Keithley's 2000 pads its fields with blanks.
constexpr Dialect kDialects[] = {
    {"34401A", "HEWLETT-PACKARD", "34401A", "11-5-2", kConfHeaders, kDecades, RangeForm::Volts,
     kNplc34401A, 0, 0, kPlusNoError},
    {"34410A", "Agilent Technologies", "34410A", "2.35-2.35-0.09-46-09", kConfHeaders, kDecades,
     RangeForm::Volts, kNplc34410A, 0, 0, kPlusNoError},
    {"34411A", "Agilent Technologies", "34411A", "2.35-2.35-0.09-46-09", kConfHeaders, kDecades,
     RangeForm::Volts, kNplc34410A, 0, 0, kPlusNoError},
    {"34460A", "Keysight Technologies", "34460A", "A.02.14-02.40-02.14-00.49-01-01",
     kTruevoltHeaders, kDecades, RangeForm::Volts, kNplc34401A, 0, 0, kPlusNoError},
    {"34461A", "Keysight Technologies", "34461A", "A.02.14-02.40-02.14-00.49-01-01",
     kTruevoltHeaders, kDecades, RangeForm::Volts, kNplc34401A, 0, 0, kPlusNoError},
    {"34465A", "Keysight Technologies", "34465A", "A.02.17-02.40-02.17-00.52-03-01",
     kTruevoltHeaders, kDecades, RangeForm::Volts, kNplc34465A, 0, 0, kPlusNoError},
    {"34470A", "Keysight Technologies", "34470A", "A.02.17-02.40-02.17-00.52-03-01",
     kTruevoltHeaders, kDecades, RangeForm::Volts, kNplc34465A, 0, 0, kPlusNoError},
    {"2000", "KEITHLEY INSTRUMENTS INC.", "MODEL 2000", "A20  /A02  ", kK2000Headers, kDecades,
     RangeForm::Volts, {}, 0.01, 10, kNoError},
    {"2010", "KEITHLEY INSTRUMENTS INC.", "MODEL 2010", "A13  /A02  ", kK2000Headers, kDecades,
     RangeForm::Volts, {}, 0.01, 10, kNoError},
    {"DMM6500", "KEITHLEY INSTRUMENTS", "MODEL DMM6500", "1.7.12b", kDmm6500Headers, kDecades,
     RangeForm::Volts, {}, 0.0005, 12, "0,\"No error;0;0 0\""},
    {"DMM7510", "KEITHLEY INSTRUMENTS", "MODEL DMM7510", "1.7.12b", kDmm6500Headers, kDecades,
     RangeForm::Volts, {}, 0.0005, 12, "0,\"No error;0;0 0\""},
    {"DM3058", "Rigol Technologies", "DM3058", "01.01.00.01.08.00", kDm3058Headers, kTwoDecades,
     RangeForm::Index, {}, 0, 0, kNoError},
    {"DM3068", "Rigol Technologies", "DM3068", "01.01.00.02.04.00", kRigolHeaders, kTwoDecades,
     RangeForm::Index, kNplcDm3068, 0, 0, kNoError},
    {"SDM3045X", "Siglent Technologies", "SDM3045X", "1.01.01.25", kSiglentHeaders, kTwoDecades,
     RangeForm::VoltsWithUnit, kNplcSiglent, 0, 0, kNoError},
    {"SDM3055", "Siglent Technologies", "SDM3055", "1.01.01.25", kSiglentHeaders, kTwoDecades,
     RangeForm::VoltsWithUnit, kNplcSiglent, 0, 0, kNoError},
    {"SDM3065X", "Siglent Technologies", "SDM3065X", "3.01.01.10", kSiglentHeaders, kTwoDecades,
     RangeForm::VoltsWithUnit, kNplcSiglent, 0, 0, kNoError},
    {"8845A", "FLUKE", "8845A", "08/02/10-11:53", kFlukeHeaders, kDecades, RangeForm::Volts,
     kNplc34401A, 0, 0, kPlusNoError},
    {"8846A", "FLUKE", "8846A", "08/02/10-11:53", kFlukeHeaders, kDecades, RangeForm::Volts,
     kNplc34401A, 0, 0, kPlusNoError},
    {"34970A", "HEWLETT-PACKARD", "34970A", "13-2-2", kScannerHeaders, kScannerRanges,
     RangeForm::Volts, kNplcScanner, 0, 0, kPlusNoError, true},
    {"34972A", "Agilent Technologies", "34972A", "1.16-1.12-02-02", kScannerHeaders,
     kScannerRanges, RangeForm::Volts, kNplcScanner, 0, 0, kPlusNoError, true},
    {"DAQ970A", "Keysight Technologies", "DAQ970A", "A.01.01-01.00-01.01-00.02-01-01",
     kScannerHeaders, kScannerRanges, RangeForm::Volts, kNplcScanner, 0, 0, kPlusNoError, true},
};

// A null dialect means the generic dialect.
bool Knows(const Dialect *dialect, Header header)
{
    return (dialect ? dialect->headers : kGenericHeaders) & Bit(header);
}

// ON|OFF|1|0, and ONCE where `once` is taken.
bool IsSwitch(std::string_view text, bool once = false)
{
    // "1" and "0" must match exactly; the words are matched without regard to case.
    return SameText(text, "ON") || SameText(text, "OFF") || text == "1" || text == "0" ||
           (once && SameText(text, "ONCE"));
}

// A decimal number in SCPI's NR1, NR2 or NR3 form, and nothing else.
std::optional<double> ParseDecimal(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    // A leading '+' is skipped because from_chars rejects it. Infinite and NaN results are
    // refused.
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
    // The shortest list is "(@1)". Each item is trimmed and must be a plain number, so
    // "(@101:105)" and "(@101,)" are not lists.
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

// Always signed, with eight decimals and a capital E: 1.5 gives "+1.50000000E+00". Negative zero
// gets '+'.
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

// When the queue is full, the newest entry becomes the overflow error, so the queue never holds
// more than kErrorQueueSize entries.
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
    // Removes the CR of a CR LF line end.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    line = Trim(line);
    if (line.empty())
        return {};

    size_t headerEnd = 0;
    while (headerEnd < line.size() && !IsBlank(line[headerEnd]))
        ++headerEnd;
    std::string_view header = line.substr(0, headerEnd);
    std::string_view parameter = Trim(line.substr(headerEnd));
    // The header has at least one byte here, because the trimmed line is not empty and starts with
    // a non-blank.
    const bool query = header.back() == '?';
    if (query)
        header.remove_suffix(1);
    if (!header.empty() && header.front() == ':')
        header.remove_prefix(1);
    std::vector<std::string_view> words;
    // Splits at each colon. "CONF:" leaves an empty last word, which matches no node.
    for (size_t start = 0;;) {
        const size_t colon = header.find(':', start);
        words.push_back(header.substr(start, colon - start));
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }

    // Built once, in the same order as kHeaders, so index i holds kHeaders[i]'s nodes.
    static const std::vector<std::vector<Node>> patterns = [] {
        std::vector<std::vector<Node>> all;
        for (const HeaderForm &f : kHeaders)
            all.push_back(NodesOf(f.pattern));
        return all;
    }();
    const HeaderForm *form = nullptr;
    // Entries of the wrong kind (query or command) or unknown to the dialect are passed over
    // before matching is tried.
    for (size_t i = 0; i < std::size(kHeaders) && !form; ++i)
        if ((query ? kHeaders[i].query : kHeaders[i].command) &&
            Knows(fDialect, kHeaders[i].header) && Matches(patterns[i], 0, words, 0))
            form = &kHeaders[i];
    if (!form) {
        PushError(kUndefinedHeader);
        return {};
    }
    // Configure takes one in both forms; its query rejects one below. Nplc and TriggerSource take
    // one only as commands. Every header from Function on takes one, but FunctionVoltDc and
    // SystemRemote are refused one just below.
    const bool takesParameter =
        form->header == Header::Configure ||
        (!query && (form->header == Header::Nplc || form->header == Header::TriggerSource ||
                    form->header == Header::MeasureVoltDc)) ||
        form->header == Header::RouteClose || form->header >= Header::Function;
    if ((!takesParameter || form->header == Header::FunctionVoltDc ||
         form->header == Header::SystemRemote) &&
        !parameter.empty()) {
        PushError(kSyntaxError);
        return {};
    }
    // A scanner's settings name their channel last: "10,DEF,(@101)". The card here takes one
    // channel at a time, and measuring it moves the probe there.
    std::optional<uint32_t> listed;
    // Example: "CONF:VOLT 10,DEF,(@101)" takes channel 101. The parameter becomes "10,DEF", and
    // for Configure it is cut to "10".
    if (fDialect && fDialect->channelLists && !query &&
        (form->header == Header::Configure || form->header == Header::Nplc ||
         form->header == Header::ZeroAuto)) {
        const size_t at = parameter.find("(@");
        if (at == std::string_view::npos) {
            PushError(kSyntaxError);
            return {};
        }
        const std::optional<uint32_t> channel = ScannerChannelOf(parameter.substr(at));
        // ScannerChannelOf has already queued the error.
        if (!channel)
            return {};
        listed = channel;
        parameter = Trim(parameter.substr(0, at));
        if (!parameter.empty() && parameter.back() == ',')
            parameter = Trim(parameter.substr(0, parameter.size() - 1));
        // The range's resolution, when given, changes nothing the bench shows.
        if (form->header == Header::Configure)
            parameter = Trim(parameter.substr(0, parameter.find(',')));
    }

    switch (form->header) {
    // *RST returns to autorange and the default NPLC but keeps the error queue.
    case Header::Reset:
        fRange.reset();
        fNplc = kDefaultNplc;
        return {};
    case Header::Clear:
        fErrors.clear();
        return {};
    case Header::Identify:
        return ReplyWith(fIdentity);
    case Header::OperationComplete:
        // Lines are taken one at a time, each finished before the next: everything before this
        // one is done.
        return ReplyWith("1");
    case Header::Configure: {
        if (query) {
            if (!parameter.empty()) {
                PushError(kSyntaxError);
                return {};
            }
            // With a 10 V range this replies "VOLT +1.00000000E+01,+1.00000000E-05". While
            // autoranging it reports the last entry of kRanges.
            return ReplyWith("\"VOLT " + Nr3(fRange.value_or(kRanges[std::size(kRanges) - 1])) +
                             "," + Nr3(fRange.value_or(kRanges[std::size(kRanges) - 1]) * 1e-6) +
                             "\"");
        }
        // An empty parameter, AUTO and DEF all mean autorange.
        if (parameter.empty() || SameText(parameter, "AUTO") || SameText(parameter, "DEF") ||
            SameText(parameter, "DEFAULT")) {
            fRange.reset();
            return Measured(listed);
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
        for (double range : fDialect ? fDialect->ranges : std::span<const double>(kRanges))
            if (*volts > 0 && std::fabs(*volts) <= range) {
                fRange = range;
                return Measured(listed);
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
        // SetNplc queues its own error when the value is refused.
        SetNplc(*nplc);
        return {};
    }
    case Header::TriggerSource:
        if (query)
            return ReplyWith("IMM");
        // Only IMMediate is taken; an empty parameter is a syntax error and any other word is out
        // of range.
        if (!SameText(parameter, "IMM") && !SameText(parameter, "IMMEDIATE"))
            PushError(parameter.empty() ? kSyntaxError : kDataOutOfRange);
        return {};
    case Header::Read: {
        Action action;
        action.kind = Action::Kind::Read;
        return action;
    }
    case Header::Error: {
        // Each dialect has its own no-error text; the generic one is "+0,\"No error\"".
        if (fErrors.empty())
            return ReplyWith(fDialect ? fDialect->noError : "+0,\"No error\"");
        const ErrorEntry entry = fErrors.front();
        fErrors.pop_front();
        // Errors are answered oldest first.
        return ReplyWith(std::to_string(entry.code) + ",\"" + entry.text + "\"");
    }
    case Header::RouteClose:
    case Header::RouteScan: {
        Action action;
        // ROUTe:CLOSe? without a list asks which channel is closed; with a list the Action carries
        // that channel.
        action.kind = query ? Action::Kind::ClosedQuery : Action::Kind::CloseRelay;
        if (query && parameter.empty())
            return action;
        const std::optional<uint32_t> channel = ScannerChannelOf(parameter);
        if (!channel)
            return {};
        action.channel = *channel;
        return action;
    }
    case Header::Function:
        // The quoted "VOLT:DC" must match exactly, including case.
        if (parameter != "\"VOLT:DC\"" && parameter != "'VOLT:DC'")
            PushError(parameter.empty() ? kSyntaxError : kDataOutOfRange);
        return {};
    case Header::RangeUpper:
        if (const std::optional<double> range = DialectRange(parameter))
            fRange = range;
        return {};
    case Header::RangeAuto:
        // Only dialects know RangeAuto, so fDialect is set here. OFF keeps a range already set, or
        // else fixes the dialect's largest range.
        if (!IsSwitch(parameter))
            PushError(kSyntaxError);
        else if (SameText(parameter, "ON") || parameter == "1")
            fRange.reset();
        else if (!fRange)
            fRange = fDialect->ranges.back();
        return {};
    case Header::ZeroAuto:
    case Header::VoltZeroAuto:
    case Header::VoltAzero:
    case Header::SystemAzero:
    case Header::InitContinuous:
        // Autozero and continuous measuring change nothing the bench shows.
        if (!IsSwitch(parameter, form->header == Header::ZeroAuto ||
                                     form->header == Header::VoltZeroAuto))
            PushError(kSyntaxError);
        return {};
    case Header::FunctionVoltDc:
        return {};
    case Header::MeasureVoltDc: {
        if (query) {
            Action action;
            action.kind = Action::Kind::Read;
            return action;
        }
        // As a command the parameter sets the range in the dialect's form; the query is a reading.
        if (const std::optional<double> range = DialectRange(parameter))
            fRange = range;
        return {};
    }
    case Header::MeasureAuto:
        if (SameText(parameter, "AUTO"))
            fRange.reset();
        else
            PushError(parameter.empty() ? kSyntaxError : kDataOutOfRange);
        return {};
    case Header::Rate:
        // Example: "RATE:VOLT:DC M" sets fNplc to 2.5 directly, without SetNplc's checks.
        for (const auto &rate : kRates)
            if (SameText(parameter, rate.word)) {
                fNplc = rate.nplc;
                return {};
            }
        PushError(parameter.empty() ? kSyntaxError : kDataOutOfRange);
        return {};
    case Header::SystemRemote:
        return {};
    }
    return {};
}

// Returns the channel counted from kFirstScannerChannel, or queues a syntax or out-of-range error
// and returns none.
std::optional<uint32_t> Session::ScannerChannelOf(std::string_view list)
{
    const auto channels = ParseChannelList(list);
    if (!channels) {
        PushError(kSyntaxError);
        return std::nullopt;
    }
    // One probe: the card closes one channel at a time.
    if (channels->size() != 1 || channels->front() < kFirstScannerChannel ||
        channels->front() >= kFirstScannerChannel + kScannerChannels) {
        PushError(kDataOutOfRange);
        return std::nullopt;
    }
    return channels->front() - kFirstScannerChannel;
}

// A scanner's configure command also closes the listed channel's relay; with no channel there is
// nothing to do.
Action Session::Measured(std::optional<uint32_t> channel)
{
    if (!channel)
        return {};
    Action action;
    action.kind = Action::Kind::CloseRelay;
    action.channel = channel;
    return action;
}

// Only dialects know RangeUpper and MeasureVoltDc, so fDialect is set here. With kTwoDecades,
// Index takes "0" to "4" and VoltsWithUnit takes "200mV", "2V", "20V", "200V" or "1000V".
std::optional<double> Session::DialectRange(std::string_view parameter)
{
    const std::span<const double> ranges = fDialect->ranges;
    std::optional<double> value;
    switch (fDialect->rangeForm) {
    case RangeForm::Volts:
        if (const std::optional<double> volts = ParseDecimal(parameter))
            for (double range : ranges)
                if (*volts > 0 && *volts <= range) {
                    value = range;
                    break;
                }
        break;
    case RangeForm::Index:
        for (size_t i = 0; i < ranges.size(); ++i)
            if (parameter == std::to_string(i))
                value = ranges[i];
        break;
    case RangeForm::VoltsWithUnit:
        for (double range : ranges) {
            const std::string text =
                range < 1 ? std::to_string(int(range * 1000)) + "mV" : std::to_string(int(range)) + "V";
            if (SameText(parameter, text))
                value = range;
        }
        break;
    }
    if (!value)
        PushError(parameter.empty() ? kSyntaxError : kDataOutOfRange);
    return value;
}

// A value from the list matches within a relative 1e-9, so "0.2" finds 0.2. Without a list, both
// ends of the range are allowed.
bool Session::SetNplc(double nplc)
{
    bool taken = false;
    if (!fDialect)
        taken = nplc >= kMinNplc && nplc <= kMaxNplc;
    else if (fDialect->nplcs.empty())
        taken = nplc >= fDialect->minNplc && nplc <= fDialect->maxNplc;
    else
        for (double v : fDialect->nplcs)
            taken = taken || std::fabs(v - nplc) <= v * 1e-9;
    if (!taken) {
        PushError(kDataOutOfRange);
        return false;
    }
    fNplc = nplc;
    return true;
}

const Dialect *FindDialect(std::string_view model)
{
    for (const Dialect &d : kDialects)
        if (SameText(d.model, model))
            return &d;
    return nullptr;
}

std::string DialectIdentity(const Dialect &dialect, std::string_view serial)
{
    // Keithley's 2000-family identity adds two blanks after the serial.
    std::string padded(serial);
    // Keithley's 2000 family pads its serial number with blanks too.
    if (dialect.modelField.starts_with("MODEL 20"))
        padded += "  ";
    return std::string(dialect.maker) + "," + std::string(dialect.modelField) + "," + padded +
           "," + std::string(dialect.firmware);
}

// Gives none past range × kOverRange, which is an overload. The resolution is a millionth of the
// range, or while autoranging of the smallest kRanges entry that shows the value; with a 10 V
// range, 1.23456789 becomes 1.23457. A result of -0.0 becomes 0.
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
    // The overload text has the sign of the voltage.
    return std::signbit(volts) ? "-9.90000000E+37" : "+9.90000000E+37";
}

std::string FormatNotANumber()
{
    return "+9.91000000E+37";
}

std::string FormatChannelList(uint32_t channel)
{
    // Turns the 0-based channel back into its number, so 0 gives kFirstScannerChannel.
    return "(@" + std::to_string(kFirstScannerChannel + channel) + ")";
}

} // namespace sim::dmm
