/*
 * Turns command-line text into checked values for the commands, and builds the lines they print.
 * Each parse or check returns an Outcome: empty on success, with its output parameter set, or an
 * exit status with a message, mostly ExitBadInput. Decimal integers share DecimalUpTo, which takes
 * digits only. Counts go through TryStrToInt after a "$". Real numbers go through
 * meter::ParseNumber and must be plain values. Other checks defer to the meter, routing and record
 * code and use its reason as the message. The text builders format prompts, the progress bar,
 * readings and per-channel or per-board lines.
 */
#include "CtlLogic.h"

#include "OutputRanges.h"
#include "Platform.h"
#include "Resource.h"
#include "RunRecord.h"
#include "RunText.h"
#include "Scpi.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

namespace calctl {

namespace {

// The text after a leading "$", "0x" or "0X", else the whole text.
String WithoutHexPrefix(const String &text)
{
    // Only one prefix is removed: "$10" and "0x10" give "10", while "$0x10" gives "0x10".
    if (text.starts_with(u'$'))
        return text.substr(1);
    if (text.starts_with(u"0x") || text.starts_with(u"0X"))
        return text.substr(2);
    return text;
}

// Converts the digits as CalMaker converts a count box.
bool HexToInt(const String &text, int32_t &value)
{
    // "8000", "$8000" and "0x8000" all reach TryStrToInt as "$8000".
    return TryStrToInt(u"$" + WithoutHexPrefix(text), value);
}

String Quoted(const String &text)
{
    return u"'" + text + u"'";
}

// Decimal digits and nothing else (no sign, no blanks), at most `max`.
bool DecimalUpTo(std::u16string_view text, uint64_t max, uint64_t &value)
{
    // The limit of 10 characters keeps value * 10 from overflowing uint64_t. Leading zeros count
    // toward it, so an 11-digit "00000000001" is refused.
    if (text.empty() || text.size() > 10)
        return false;
    value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + uint64_t(c - u'0');
    }
    // `value` is written even when the result is false; callers use it only on true.
    return value <= max;
}

// A channel number of a list: one or two decimal digits, below device::MaxChannels.
bool ParseChannelNumber(std::u16string_view text, uint32_t &channel)
{
    uint64_t value = 0;
    // At most two characters, so "03" passes and "003" does not. Empty text, as in "3," or "-3",
    // fails in DecimalUpTo.
    if (text.size() > 2 || !DecimalUpTo(text, device::MaxChannels - 1, value))
        return false;
    channel = static_cast<uint32_t>(value);
    return true;
}

} // namespace

Outcome BadInput(String message)
{
    return {ExitBadInput, std::move(message)};
}

// "$8000", "0x8000" and "8000" all give 32768.
Outcome ParseCount(const String &text, uint16_t &count)
{
    int32_t value = 0;
    if (!HexToInt(text, value))
        return BadInput(u"count " + Quoted(text) +
                        u" is not hexadecimal (0 to FFFF, optionally after $ or 0x)");
    // Above 7FFFFFFF the conversion wraps to negative: too large as well.
    if (value < 0 || value > 0xFFFF)
        return BadInput(u"count " + Quoted(text) + u" is above FFFF");
    count = static_cast<uint16_t>(value);
    return {};
}

// Unlike ParseCount, no range is applied beyond what the conversion yields. `what` names the value
// in the message.
Outcome ParseTableCount(const String &text, const String &what, int32_t &count)
{
    if (!HexToInt(text, count))
        return BadInput(what + u" " + Quoted(text) +
                        u" is not hexadecimal (up to eight significant digits, optionally after "
                        u"$ or 0x)");
    return {};
}

Outcome ParseRange(const String &text, uint32_t &rangeIndex)
{
    // "+-" stands for the "±" a shell makes awkward to type.
    String name = text;
    if (name.starts_with(u"+-"))
        name = u"\u00B1" + name.substr(2);
    const device::OutputRange *found = device::OutputRangeNamed(StringToUtf8(name));
    if (!found)
        return BadInput(Quoted(text) + u" is not an output range: 0-5V, \u00B15V (or +-5V), "
                                       u"0-10V or \u00B110V (or +-10V)");
    // The command receives the range's index, not its name.
    rangeIndex = found->index;
    return {};
}

Outcome ParseBoardIndex(const String &text, uint32_t &index)
{
    uint64_t value = 0;
    // One or two digits up to DetectedIndices - 1: "5" and "05" pass, "005" does not.
    if (text.size() > 2 || !DecimalUpTo(text, device::DetectedIndices - 1, value))
        return BadInput(u"board " + Quoted(text) + u" is not a device index (0 to " +
                        device::Decimal(device::DetectedIndices - 1) + u")");
    index = static_cast<uint32_t>(value);
    return {};
}

Outcome ParseChannels(const String &text, ChannelSelection &selection)
{
    // Only the exact, lower-case "all". The channel list stays empty and is expanded against the
    // board's channel count in ResolveChannels.
    if (text == u"all") {
        selection = {true, {}};
        return {};
    }
    // This one message is built up front and returned for any malformed item.
    const Outcome bad =
        BadInput(u"channels " + Quoted(text) +
                 u" are not \"all\" or a list such as 3 or 0,2,5 or 0-3 of channels 0 to " +
                 device::Decimal(device::MaxChannels - 1));
    // Marking channels in this vector merges duplicates and overlapping runs, and the result comes
    // out in ascending order: "5,0-2,2" gives 0, 1, 2, 5.
    std::vector<bool> chosen(device::MaxChannels, false);
    std::u16string_view rest(text);
    while (true) {
        const size_t comma = rest.find(u',');
        // With no comma left, substr takes the rest as the last item. Empty items, as in "1,,2" or
        // a trailing comma, fail to parse.
        const std::u16string_view item = rest.substr(0, comma);
        const size_t dash = item.find(u'-');
        uint32_t first = 0, last = 0;
        if (!ParseChannelNumber(item.substr(0, dash), first))
            return bad;
        last = first;
        // "3-1" is refused because last < first. "2-" is refused because nothing follows the dash.
        // "1-2-3" is refused because "2-3" is not digits.
        if (dash != std::u16string_view::npos &&
            (!ParseChannelNumber(item.substr(dash + 1), last) || last < first))
            return bad;
        for (uint32_t c = first; c <= last; ++c)
            chosen[c] = true;
        if (comma == std::u16string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    // Reset so that `all` is false and the list is empty before the marked channels are collected.
    selection = {};
    for (uint32_t c = 0; c < device::MaxChannels; ++c)
        if (chosen[c])
            selection.channels.push_back(c);
    return {};
}

Outcome BoardRefused(const device::BoardProblem &problem)
{
    // Only a board that gave no answer is a failure. Every other problem kind counts as bad input.
    const int status = problem.kind == device::BoardProblem::NoAnswer ? ExitFailed : ExitBadInput;
    return {status, Utf8ToString(problem.reason)};
}

Outcome ResolveChannels(const ChannelSelection &selection, const device::BoardDetails &board,
                        std::vector<uint32_t> &channels)
{
    // A board reporting no channels is refused with the library's reason before any selection is
    // checked.
    if (board.channelCount == 0)
        return BadInput(Utf8ToString(device::NoChannelCountReason(board)));
    const String name = u"board " + device::Decimal(board.index);
    const uint32_t n = board.channelCount;
    // "all" on a board of 4 channels gives 0, 1, 2, 3.
    if (selection.all) {
        channels.clear();
        for (uint32_t c = 0; c < n; ++c)
            channels.push_back(c);
        return {};
    }
    // One channel out of range refuses the whole selection. On board 1 with 4 channels, "2,5"
    // gives "board 1 has 4 channels (0 to 3); there is no channel 5".
    for (uint32_t c : selection.channels)
        if (c >= n)
            return BadInput(name + u" has " + device::Decimal(n) + u" channels (0 to " +
                            device::Decimal(n - 1) + u"); there is no channel " +
                            device::Decimal(c));
    channels = selection.channels;
    return {};
}

Outcome CheckTableFileReadable(const String &fileName)
{
    // The file is only opened to check that reading it is possible, then closed at once. It opens
    // read-only, must already exist, and is shared for reading and writing.
    const platform::Handle h = platform::OpenFile(
        fileName, platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite,
        platform::kOpenExisting, platform::kFileAttributeNormal);
    if (h == platform::InvalidHandle || h == 0) {
        // The error code is read first, before building the message calls anything else.
        const uint32_t error = platform::LastError();
        return BadInput(u"cannot read the table file " + Quoted(fileName) + u", error " +
                        UIntToStr(error) + u": " + platform::SystemErrorText(error));
    }
    platform::CloseFile(h);
    return {};
}

Outcome ParsePause(const String &text, uint32_t &milliseconds)
{
    // 0 is allowed: 0 to 60000 milliseconds.
    uint64_t value = 0;
    if (!DecimalUpTo(text, 60000, value))
        return BadInput(u"pause " + Quoted(text) + u" is not a number of milliseconds, 0 to 60000");
    milliseconds = static_cast<uint32_t>(value);
    return {};
}

Outcome CheckResource(const String &text)
{
    if (const platform::Result<void> r = meter::CheckResource(StringToUtf8(text)); !r)
        return BadInput(Utf8ToString(r.Reason()));
    return {};
}

Outcome ParseReadingCount(const String &text, uint32_t &count)
{
    uint64_t value = 0;
    // Zero passes DecimalUpTo, so it is refused here, leaving 1 to 100000.
    if (!DecimalUpTo(text, 100000, value) || value == 0)
        return BadInput(u"readings " + Quoted(text) + u" is not a number from 1 to 100000");
    count = static_cast<uint32_t>(value);
    return {};
}

Outcome ParseNplc(const String &text, double &nplc)
{
    const platform::Result<meter::Reading> number = meter::ParseNumber(StringToUtf8(text));
    // !(value > 0) also refuses NaN. Readings of any kind other than a value are refused.
    if (!number || number->kind != meter::ReadingKind::Value || !(number->value > 0) ||
        number->value > 1000)
        return BadInput(u"NPLC " + Quoted(text) +
                        u" is not a number of power-line cycles above 0, at most 1000");
    nplc = number->value;
    return {};
}

Outcome ParseRoute(const String &text, uint32_t &channel)
{
    uint64_t value = 0;
    // The 10-character limit of DecimalUpTo still lets 4294967295 through.
    if (!DecimalUpTo(text, UINT32_MAX, value))
        return BadInput(u"route " + Quoted(text) + u" is not a scanner channel (0 to " +
                        UIntToStr(UINT32_MAX) + u")");
    channel = static_cast<uint32_t>(value);
    return {};
}

namespace {

// A positive number as SCPI writes one, at most `max`, else none.
std::optional<double> PositiveNumber(const String &text, double max, bool zero = false)
{
    // `zero` admits 0 as well. Both tests are negated so that NaN fails them.
    const platform::Result<meter::Reading> number = meter::ParseNumber(StringToUtf8(text));
    if (!number || number->kind != meter::ReadingKind::Value)
        return std::nullopt;
    const double v = number->value;
    if (!(zero ? v >= 0 : v > 0) || !(v <= max))
        return std::nullopt;
    return v;
}

} // namespace

Outcome ParseMethod(const String &text, autocal::Method &method)
{
    // Exact, case-sensitive names only.
    if (text == u"multipoint")
        method = autocal::Method::Multipoint;
    else if (text == u"two-point")
        method = autocal::Method::TwoPoint;
    else
        return BadInput(u"method " + Quoted(text) + u" is neither multipoint nor two-point");
    return {};
}

Outcome ParseTolerance(const String &text, double &steps)
{
    const std::optional<double> v = PositiveNumber(text, 1000);
    if (!v)
        return BadInput(u"tolerance " + Quoted(text) + u" is not a number of steps above 0, at "
                        u"most 1000");
    steps = *v;
    return {};
}

Outcome ParseSweepPoints(const String &text, uint32_t &points)
{
    uint64_t value = 0;
    // Below 2 or above 4097 is refused.
    if (!DecimalUpTo(text, 4097, value) || value < 2)
        return BadInput(u"points " + Quoted(text) + u" is not a number from 2 to 4097");
    points = static_cast<uint32_t>(value);
    return {};
}

Outcome ParseSettle(const String &text, std::chrono::milliseconds &pause)
{
    const std::optional<double> v = PositiveNumber(text, 60, true);
    if (!v)
        return BadInput(u"settle " + Quoted(text) + u" is not a number of seconds, 0 to 60");
    // Seconds become rounded milliseconds: "2.5" gives 2500, "0.0015" gives 2.
    pause = std::chrono::milliseconds(std::llround(*v * 1000));
    return {};
}

Outcome ParseMeterTimeout(const String &text, std::chrono::milliseconds &timeout)
{
    uint64_t value = 0;
    // 100 to 600000 milliseconds; anything below 100 is refused even though it is digits.
    if (!DecimalUpTo(text, 600000, value) || value < 100)
        return BadInput(u"timeout " + Quoted(text) +
                        u" is not a number of milliseconds, 100 to 600000");
    timeout = std::chrono::milliseconds(value);
    return {};
}

Outcome ParseRouting(const String &text, autocal::RouteSpec &route)
{
    const platform::Result<autocal::RouteSpec> parsed = autocal::ParseRouteSpec(StringToUtf8(text));
    if (!parsed)
        return BadInput(Utf8ToString(parsed.Reason()));
    route = *parsed;
    return {};
}

Outcome ParseOperator(const String &text, String &name)
{
    // The text records::ParseOperator returns is stored, not the text given.
    const platform::Result<std::string> checked = records::ParseOperator(StringToUtf8(text));
    if (!checked)
        return BadInput(Utf8ToString(checked.Reason()));
    name = Utf8ToString(*checked);
    return {};
}

Outcome ParseTemperature(const String &text, double &celsius)
{
    const platform::Result<meter::Reading> number = meter::ParseNumber(StringToUtf8(text));
    // -50 to 100 inclusive; NaN fails the combined test.
    if (!number || number->kind != meter::ReadingKind::Value ||
        !(number->value >= -50 && number->value <= 100))
        return BadInput(u"temperature " + Quoted(text) +
                        u" is not a number of degrees Celsius, -50 to 100");
    celsius = number->value;
    return {};
}

namespace {

// Digits at text[at, at + n), as a number, or -1.
int DigitsAt(const std::string &text, size_t at, size_t n)
{
    // Any valid result is 0 or more, so -1 can only mean text that is too short or not a digit.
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
    // Exactly "YYYY-MM-DD". DigitsAt refuses signs, so year < 1 catches only "0000".
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    const int year = DigitsAt(text, 0, 4), month = DigitsAt(text, 5, 2),
              day = DigitsAt(text, 8, 2);
    if (year < 1 || month < 1 || month > 12 || day < 1)
        return false;
    // February gains a day in leap years: divisible by 4 but not by 100, or divisible by 400.
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

} // namespace

Outcome ParseDate(const String &text, std::string &date)
{
    const std::string t = StringToUtf8(text);
    if (!IsCalendarDate(t))
        return BadInput(u"date " + Quoted(text) + u" is not a date YYYY-MM-DD");
    date = t;
    return {};
}

Outcome ParseSince(const String &text, std::string &since)
{
    const std::string t = StringToUtf8(text);
    // A text shorter than 10 characters yields a short substring, which IsCalendarDate refuses by
    // its size. Beyond the date, only 16 or 19 characters are accepted, so a zone suffix such as
    // "Z" is refused.
    bool ok = IsCalendarDate(t.substr(0, 10));
    if (ok && t.size() > 10) {
        // THH:MM, optionally :SS
        ok = (t.size() == 16 || t.size() == 19) && t[10] == 'T' && t[13] == ':' &&
             DigitsAt(t, 11, 2) >= 0 && DigitsAt(t, 11, 2) < 24 && DigitsAt(t, 14, 2) >= 0 &&
             DigitsAt(t, 14, 2) < 60 &&
             (t.size() == 16 || (t[16] == ':' && DigitsAt(t, 17, 2) >= 0 && DigitsAt(t, 17, 2) < 60));
    }
    if (!ok)
        return BadInput(u"since " + Quoted(text) +
                        u" is not a date YYYY-MM-DD or a UTC time YYYY-MM-DDTHH:MM[:SS]");
    // Kept exactly as typed, in UTF-8.
    since = t;
    return {};
}

String OperatorPrompt(uint32_t board, uint32_t channel)
{
    // No line break at the end, so the operator's answer follows on the same line.
    return u"Move the meter's probe to channel " + UIntToStr(channel) + u" of board " +
           UIntToStr(board) + u", then press Enter (q and Enter, or Ctrl+C, stops the run): ";
}

String ProgressBar(const autocal::Progress &progress, size_t width)
{
    // The fraction is clamped to 0 to 1. With width 20 and 0.42, filled = llround(8.4) = 8, giving
    // 8 '#', 12 '.', and " 42%" from the %3d format.
    const double fraction = std::clamp(progress.fraction, 0.0, 1.0);
    const auto filled = static_cast<size_t>(std::llround(fraction * double(width)));
    // Room for "100%" and its terminating zero.
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", int(std::lround(fraction * 100)));
    // channelIndex counts from 0 and is shown counting from 1, as in "(1 of 4)".
    return u"[" + String(filled, u'#') + String(width - filled, u'.') + u"] " +
           Utf8ToString(percent) + u"  channel " + UIntToStr(progress.channel) + u" (" +
           UIntToStr(uint32_t(progress.channelIndex + 1)) + u" of " +
           UIntToStr(uint32_t(progress.channelCount)) + u"), " +
           Utf8ToString(autocal::PhaseName(progress.phase)) + u", " +
           Utf8ToString(autocal::DurationText(progress.left)) + u" left";
}

String ReadingText(double volts)
{
    char text[32];
    // std::to_chars without a format writes the shortest text that reads back to the same double,
    // independent of the locale: 1.5 gives "1.5".
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, volts);
    return Str(std::string_view(text, static_cast<size_t>(r.ptr - text)));
}

std::vector<String> BoardLines(const device::Detection &detection, uint32_t mask, bool all)
{
    std::vector<String> lines;
    // Bit i of `mask` selects index i, and `all` takes every index: mask 0b101 gives the lines of
    // boards 0 and 2.
    for (uint32_t i = 0; i < device::DetectedIndices; ++i)
        if (all || (mask & (uint32_t(1) << i)))
            lines.push_back(detection.Lines[i]);
    return lines;
}

String ChannelLine(uint32_t channel, const String &what)
{
    // Gives "Ch 3: " followed by `what`.
    return u"Ch " + UIntToStr(channel) + u": " + what;
}

String ChannelErrorLine(uint32_t channel, uint32_t result)
{
    // The device library's caption for the result code follows the "Ch N: " prefix.
    return ChannelLine(channel, Utf8ToString(device::ErrorCaption(result)));
}

String ProductIdText(uint32_t productId)
{
    return Utf8ToString(device::ProductIdText(productId));
}

String SimulatedBenchLine(const String &library)
{
    // The library's name is included so that the output shows which file the rehearsal ran
    // against.
    return u"the device library is the simulated bench (" + library +
           u"): a rehearsal, not a calibration of a real board";
}

} // namespace calctl
