/*
 * Turns the texts typed on the command line into checked values. Each parser returns either its
 * value or a Refusal whose message quotes the text it was given. Decimal checks go through
 * DecimalUpTo and DecimalIn. Hexadecimal counts go through the framework's StrToInt behind a "$".
 * Real numbers go through the meter's SCPI number parser via NumberWithin. Refusals from other
 * layers (route specs, operators, metrology options) are rewrapped as ExitBadInput, and the
 * metrology ones are prefixed with their option name. BoardRefused is the one place that can
 * choose ExitFailed, for a board that did not answer. ResolveChannels only works on details the
 * device layer already gathered.
 */
#include "calctl/Arguments.h"

#include "device/DetectionLines.h"
#include "device/OutputRanges.h"
#include "meter/Resource.h"
#include "meter/Scpi.h"
#include "meter/Visa.h"
#include "platform/Platform.h"
#include "platform/Unicode.h"
#include "records/RunRecord.h"

// The one framework header of calctl_core: its counts convert and show as the classic windows
// convert and show theirs (StrToInt, IntToHex).
#include "framework/SysUtils.h"

#include <cmath>
#include <optional>

namespace calctl {

namespace {

// The text after a leading "$", "0x" or "0X", else the whole text.
std::string_view WithoutHexPrefix(std::string_view text)
{
    // Only one prefix is removed, so "$0x1F" keeps "0x1F" and passes that on.
    if (text.starts_with('$'))
        return text.substr(1);
    if (text.starts_with("0x") || text.starts_with("0X"))
        return text.substr(2);
    return text;
}

// Converts the digits as CalMaker converts a count box.
bool HexToInt(std::string_view text, int32_t &value)
{
    // The framework's StrToInt reads a leading "$" as hexadecimal, so "0x7FE", "$7FE" and "7FE"
    // all reach it as "$7FE" and give 2046. A text it cannot convert comes back as false.
    return TryStrToInt(u"$" + platform::Utf16FromUtf8(WithoutHexPrefix(text)), value);
}

std::string Quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

// Decimal digits and nothing else (no sign, no blanks), at most `max`.
std::optional<uint64_t> DecimalUpTo(std::string_view text, uint64_t max)
{
    // More than ten digits is refused before any arithmetic, so the running value stays below
    // 10^10 and cannot overflow 64 bits. Empty text is refused here too.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
    }
    // For example, "60001" against a max of 60000 gives 60001 > 60000, so no value.
    if (value > max)
        return std::nullopt;
    return value;
}

// A decimal number from `least` to `most`, or the refusal `refusal` names it with.
Checked<uint32_t> DecimalIn(std::string_view text, uint64_t least, uint64_t most,
                            const std::string &refusal)
{
    const std::optional<uint64_t> value = DecimalUpTo(text, most);
    // A malformed text and a number below `least` get the same refusal message. The upper bound
    // was already applied inside DecimalUpTo.
    if (!value || *value < least)
        return platform::Fail(BadInput(refusal));
    // The cast keeps the value exactly, because every caller passes a `most` no larger than
    // UINT32_MAX.
    return static_cast<uint32_t>(*value);
}

// A channel number of a list: one or two decimal digits, below device::MaxChannels.
std::optional<uint32_t> ParseChannelNumber(std::string_view text)
{
    // Three or more characters fail before parsing, so "007" is refused even though its value
    // would be small. DecimalUpTo then caps the value at MaxChannels - 1 and refuses empty text.
    if (text.size() > 2)
        return std::nullopt;
    const std::optional<uint64_t> value = DecimalUpTo(text, device::MaxChannels - 1);
    if (!value)
        return std::nullopt;
    return static_cast<uint32_t>(*value);
}

// A number as SCPI writes one, within [least, most] (above `least` unless `withLeast`).
std::optional<double> NumberWithin(const std::string &text, double least, double most,
                                   bool withLeast)
{
    const platform::Result<meter::Reading> number = meter::ParseNumber(text);
    // Only a plain value is accepted. Any other reading kind the parser recognizes is refused.
    if (!number || number->kind != meter::ReadingKind::Value)
        return std::nullopt;
    const double v = number->value;
    // The comparisons are written as negations, so a NaN, which fails every comparison, is
    // refused. For example, with least 0 and withLeast false, "0" fails v > 0 while "0.5" passes.
    if (!(withLeast ? v >= least : v > least) || !(v <= most))
        return std::nullopt;
    return v;
}

// A refusal of another layer (UTF-8) as bad input.
template <class T> Checked<T> AsBadInput(platform::Result<T> result)
{
    // The other layer's reason becomes the whole message, and the exit status becomes
    // ExitBadInput.
    if (!result)
        return platform::Fail(BadInput(result.Reason()));
    return std::move(*result);
}

} // namespace

Refusal BadInput(std::string message)
{
    return {ExitBadInput, std::move(message)};
}

Checked<uint16_t> ParseCount(std::string_view text)
{
    int32_t value = 0;
    // A text that does not convert gets the "not hexadecimal" refusal. A text that converts but
    // falls outside 16 bits gets "above FFFF": "10000" is 65536, for example.
    if (!HexToInt(text, value))
        return platform::Fail(BadInput(
            "count " + Quoted(text) + " is not hexadecimal (0 to FFFF, optionally after $ or 0x)"));
    // Above 7FFFFFFF the conversion wraps to negative: too large as well.
    if (value < 0 || value > 0xFFFF)
        return platform::Fail(BadInput("count " + Quoted(text) + " is above FFFF"));
    // The cast loses nothing, because the value was just held to 0 through 0xFFFF.
    return static_cast<uint16_t>(value);
}

Checked<int32_t> ParseTableCount(std::string_view text, std::string_view what)
{
    int32_t count = 0;
    if (!HexToInt(text, count))
        return platform::Fail(BadInput(std::string(what) + " " + Quoted(text) +
                                       " is not hexadecimal (up to eight significant digits, "
                                       "optionally after $ or 0x)"));
    // Unlike ParseCount, no range is applied here: whatever the conversion yields, negative
    // included, becomes the count.
    return count;
}

std::string TableCountText(int32_t count)
{
    return platform::Utf8FromUtf16(IntToHex(static_cast<uint32_t>(count), 4));
}

Checked<uint32_t> ParseRange(std::string_view text)
{
    // "+-" stands for the "±" a shell makes awkward to type.
    std::string name(text);
    // Only a leading "+-" is replaced, so "+-10V" is looked up as "±10V". The lookup itself
    // decides which spellings exist.
    if (name.starts_with("+-"))
        name = "\u00B1" + name.substr(2);
    const device::OutputRange *found = device::OutputRangeNamed(name);
    if (!found)
        return platform::Fail(BadInput(Quoted(text) +
                                       " is not an output range: 0-5V, \u00B15V (or +-5V), "
                                       "0-10V or \u00B110V (or +-10V)"));
    // The range's index, not its name, is what Range hands on to the device library.
    return found->index;
}

Checked<uint32_t> ParseBoardIndex(std::string_view text)
{
    // The refusal text is built once and serves both the length check and the value check.
    const std::string refusal = "board " + Quoted(text) + " is not a device index (0 to " +
                                std::to_string(device::DetectedIndices - 1) + ")";
    // Length is checked first so that leading zeros such as "005" are refused. DecimalIn then
    // applies the bounds 0 to DetectedIndices - 1.
    if (text.size() > 2)
        return platform::Fail(BadInput(refusal));
    return DecimalIn(text, 0, device::DetectedIndices - 1, refusal);
}

Checked<ChannelSelection> ParseChannels(std::string_view text)
{
    // Only this exact lower-case word means every channel. Anything else goes through the list
    // parser.
    if (text == "all")
        return ChannelSelection{true, {}};
    const Refusal bad =
        BadInput("channels " + Quoted(text) +
                 " are not \"all\" or a list such as 3 or 0,2,5 or 0-3 of channels 0 to " +
                 std::to_string(device::MaxChannels - 1));
    // One flag per possible channel gathers the list. Duplicates and overlapping runs therefore
    // collapse, and the result comes out ascending whatever order was typed.
    std::vector<bool> chosen(device::MaxChannels, false);
    std::string_view rest(text);
    while (true) {
        const size_t comma = rest.find(',');
        // Each pass takes the item up to the next comma. Without a comma, substr with npos takes
        // the rest.
        const std::string_view item = rest.substr(0, comma);
        const size_t dash = item.find('-');
        // With no dash, the whole item is the first channel. An empty item, as in "1,,2" or after
        // a trailing comma, fails here.
        const std::optional<uint32_t> first = ParseChannelNumber(item.substr(0, dash));
        if (!first)
            return platform::Fail(bad);
        std::optional<uint32_t> last = first;
        // The assignment inside the condition parses the end of a run. A reversed run such as
        // "3-1" is refused, and so is "1-2-3", whose end "2-3" is not a channel number. For
        // example, "0,2-3" marks channel 0, then 2 and 3.
        if (dash != std::string_view::npos &&
            (!(last = ParseChannelNumber(item.substr(dash + 1))) || *last < *first))
            return platform::Fail(bad);
        for (uint32_t c = *first; c <= *last; ++c)
            chosen[c] = true;
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    // `all` stays false by default, so the listed channels are the selection.
    ChannelSelection selection;
    for (uint32_t c = 0; c < device::MaxChannels; ++c)
        if (chosen[c])
            selection.channels.push_back(c);
    return selection;
}

Refusal BoardRefused(const device::BoardProblem &problem)
{
    // Only a board that did not answer counts as a failed run. Every other problem kind is
    // reported as bad input.
    const int status = problem.kind == device::BoardProblem::NoAnswer ? ExitFailed : ExitBadInput;
    return {status, problem.reason};
}

Checked<std::vector<uint32_t>> ResolveChannels(const ChannelSelection &selection,
                                               const device::BoardDetails &board)
{
    // A board whose channel count is unknown cannot take any selection, "all" included.
    if (board.channelCount == 0)
        return platform::Fail(BadInput(device::NoChannelCountReason(board)));
    const uint32_t n = board.channelCount;
    if (selection.all) {
        std::vector<uint32_t> channels;
        for (uint32_t c = 0; c < n; ++c)
            channels.push_back(c);
        return channels;
    }
    // The listed channels are ascending, so the first one out of range is the lowest. On an
    // 8-channel board, "6-9" is refused naming channel 8.
    for (uint32_t c : selection.channels)
        if (c >= n)
            return platform::Fail(BadInput("board " + std::to_string(board.index) + " has " +
                                           std::to_string(n) + " channels (0 to " +
                                           std::to_string(n - 1) + "); there is no channel " +
                                           std::to_string(c)));
    return selection.channels;
}

Check CheckTableFileReadable(const std::string &fileName)
{
    // Read access is shared with other readers and writers, so a file another program holds open
    // can still be checked. The handle is closed as soon as it opens.
    const platform::Handle h =
        platform::OpenFile(platform::Utf16FromUtf8(fileName), platform::kGenericRead,
                           platform::kFileShareRead | platform::kFileShareWrite,
                           platform::kOpenExisting, platform::kFileAttributeNormal);
    // Both the invalid-handle value and zero count as failure. LastError is read at once, before
    // any other call can replace it.
    if (h == platform::InvalidHandle || h == 0) {
        const uint32_t error = platform::LastError();
        return platform::Fail(BadInput("cannot read the table file " + Quoted(fileName) +
                                       ", error " + std::to_string(error) + ": " +
                                       platform::Utf8FromUtf16(platform::SystemErrorText(error))));
    }
    platform::CloseFile(h);
    return {};
}

Checked<uint32_t> ParsePause(std::string_view text)
{
    return DecimalIn(text, 0, 60000,
                     "pause " + Quoted(text) + " is not a number of milliseconds, 0 to 60000");
}

Check CheckResource(const std::string &text, bool visa)
{
    meter::Options options;
    options.visa = visa;
    // The meter layer's reason is used whole as the bad-input message.
    if (const platform::Result<void> r = meter::CheckMeterResource(text, options); !r)
        return platform::Fail(BadInput(r.Reason()));
    return {};
}

Checked<std::string> CheckGpibAdapter(const std::string &resource,
                                      const std::optional<std::string> &adapter, bool visa)
{
    // A given adapter is checked only for its own form; the resource is not looked at in that
    // case.
    if (adapter) {
        if (const platform::Result<meter::GpibAdapter> a = meter::ParseGpibAdapter(*adapter); !a)
            return platform::Fail(BadInput("--gpib: " + a.Reason()));
        return *adapter;
    }
    // As meter::Meter::Open refuses it: without an adapter, only a VISA library reaches it.
    const platform::Result<meter::Resource> r = meter::ParseResource(resource);
    // A resource that does not parse is not refused here; CheckResource judges it. Only a GPIB
    // resource with neither --visa nor an installed VISA library is refused.
    if (r && r->kind == meter::ResourceKind::Gpib && !visa && !meter::visa::VisaInstalled())
        return platform::Fail(BadInput("meter '" + resource + "': " + meter::NoGpibAdapterText()));
    // An empty string stands for "no adapter".
    return std::string();
}

Checked<uint32_t> ParseReadingCount(std::string_view text)
{
    return DecimalIn(text, 1, 100000,
                     "readings " + Quoted(text) + " is not a number from 1 to 100000");
}

Checked<double> ParseNplc(const std::string &text)
{
    // Passing false for withLeast makes 0 itself refused, while 1000 is still accepted.
    const std::optional<double> v = NumberWithin(text, 0, 1000, false);
    if (!v)
        return platform::Fail(BadInput("NPLC " + Quoted(text) +
                                       " is not a number of power-line cycles above 0, at most "
                                       "1000"));
    return *v;
}

Checked<uint32_t> ParseRoute(std::string_view text)
{
    return DecimalIn(text, 0, UINT32_MAX,
                     "route " + Quoted(text) + " is not a scanner channel (0 to " +
                         std::to_string(UINT32_MAX) + ")");
}

Checked<autocal::Method> ParseMethod(std::string_view text)
{
    if (text == "multipoint")
        return autocal::Method::Multipoint;
    if (text == "two-point")
        return autocal::Method::TwoPoint;
    return platform::Fail(
        BadInput("method " + Quoted(text) + " is neither multipoint nor two-point"));
}

Checked<double> ParseTolerance(const std::string &text)
{
    const std::optional<double> v = NumberWithin(text, 0, 1000, false);
    if (!v)
        return platform::Fail(BadInput("tolerance " + Quoted(text) +
                                       " is not a number of steps above 0, at most 1000"));
    return *v;
}

Checked<uint32_t> ParseSweepPoints(std::string_view text)
{
    // Both ends are inclusive: 2 and 4097 pass, 1 does not.
    return DecimalIn(text, 2, 4097, "points " + Quoted(text) + " is not a number from 2 to 4097");
}

Checked<std::chrono::milliseconds> ParseSettle(const std::string &text)
{
    // Here 0 is allowed. The seconds are rounded to whole milliseconds: "0.25" gives 250 ms and
    // "0.0004" gives 0 ms.
    const std::optional<double> v = NumberWithin(text, 0, 60, true);
    if (!v)
        return platform::Fail(
            BadInput("settle " + Quoted(text) + " is not a number of seconds, 0 to 60"));
    return std::chrono::milliseconds(std::llround(*v * 1000));
}

Checked<std::chrono::milliseconds> ParseMeterTimeout(std::string_view text)
{
    const Checked<uint32_t> ms =
        DecimalIn(text, 100, 600000,
                  "timeout " + Quoted(text) + " is not a number of milliseconds, 100 to 600000");
    // The refusal from DecimalIn is passed on unchanged, with its bad-input status.
    if (!ms)
        return platform::Fail(ms.Error());
    return std::chrono::milliseconds(*ms);
}

Checked<autocal::RouteSpec> ParseRouting(const std::string &text)
{
    return AsBadInput(autocal::ParseRouteSpec(text));
}

Checked<std::string> ParseOperator(const std::string &text)
{
    return AsBadInput(records::ParseOperator(text));
}

Checked<double> ParseTemperature(const std::string &text)
{
    // Both ends are inclusive, so "-50" and "100" pass.
    const std::optional<double> v = NumberWithin(text, -50, 100, true);
    if (!v)
        return platform::Fail(BadInput("temperature " + Quoted(text) +
                                       " is not a number of degrees Celsius, -50 to 100"));
    return *v;
}

namespace {

// Digits at text[at, at + n), as a number, or -1.
int DigitsAt(const std::string &text, size_t at, size_t n)
{
    // A span past the end gives -1 instead of reading out of range, so a short text fails the
    // callers' checks.
    if (at + n > text.size())
        return -1;
    int value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool IsCalendarDate(const std::string &text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    const int year = DigitsAt(text, 0, 4), month = DigitsAt(text, 5, 2), day = DigitsAt(text, 8, 2);
    // DigitsAt's -1 for a non-digit falls below 1, so these same tests catch it. Year 0000 is
    // refused as well.
    if (year < 1 || month < 1 || month > 12 || day < 1)
        return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // This is the Gregorian leap rule. The 29th of February passes in a year divisible by 4 but
    // not by 100, as 29 ≤ 28 + 1. It fails in a year like 1900, which is divisible by 100 and not
    // by 400.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// A metrology parser's value, or its reason as bad input of `option`.
template <class T> Checked<T> OptionValue(const char *option, const platform::Result<T> &parsed)
{
    if (!parsed)
        return platform::Fail(BadInput(std::string("--") + option + ": " + parsed.Reason()));
    return *parsed;
}

} // namespace

Checked<metrology::Period> ParseMeterPeriod(std::string_view text)
{
    return OptionValue("meter-period", metrology::ParsePeriod(text));
}

Checked<metrology::Accuracy> ParseMeterAccuracy(std::string_view text)
{
    return OptionValue("meter-accuracy", metrology::ParseAccuracy(text));
}

Checked<metrology::Rule> ParseDecision(std::string_view text)
{
    return OptionValue("decision", metrology::ParseRule(text));
}

Checked<double> ParseMinimumTur(const std::string &text)
{
    const std::optional<double> v = NumberWithin(text, 0, 1000, false);
    if (!v)
        return platform::Fail(
            BadInput("least TUR " + Quoted(text) + " is not a number above 0, at most 1000"));
    return *v;
}

Checked<std::string> ParseDate(const std::string &text)
{
    if (!IsCalendarDate(text))
        return platform::Fail(BadInput("date " + Quoted(text) + " is not a date YYYY-MM-DD"));
    // The text is returned exactly as typed.
    return text;
}

Checked<std::string> ParseSince(const std::string &text)
{
    const std::string &t = text;
    // substr takes at most ten characters, so a shorter text yields a string of the wrong length,
    // which IsCalendarDate refuses.
    bool ok = IsCalendarDate(t.substr(0, 10));
    // The whole text must be 16 characters long (no seconds) or 19. Hours must be 00 to 23;
    // minutes and seconds 00 to 59. Every DigitsAt index stays inside the checked length.
    if (ok && t.size() > 10) {
        // THH:MM, optionally :SS
        ok = (t.size() == 16 || t.size() == 19) && t[10] == 'T' && t[13] == ':' &&
             DigitsAt(t, 11, 2) >= 0 && DigitsAt(t, 11, 2) < 24 && DigitsAt(t, 14, 2) >= 0 &&
             DigitsAt(t, 14, 2) < 60 &&
             (t.size() == 16 ||
              (t[16] == ':' && DigitsAt(t, 17, 2) >= 0 && DigitsAt(t, 17, 2) < 60));
    }
    if (!ok)
        return platform::Fail(BadInput("since " + Quoted(text) +
                                       " is not a date YYYY-MM-DD or a UTC time "
                                       "YYYY-MM-DDTHH:MM[:SS]"));
    // The accepted text is passed on as given, not normalized.
    return text;
}

} // namespace calctl
