// The SCPI side of the simulated bench meter: one session per connection, which reads one
// command or query line at a time and says what to do with it. Pure: the server
// (MeterServer.h) does the waiting, the reading of the bench and the sending.
//
// Headers are matched without regard to case, in their short or long form
// (CONF:VOLT:DC = CONFigure:VOLTage:DC); the nodes in brackets may be left out. The generic
// dialect knows these:
//   *RST  *CLS  *IDN?
//   CONFigure:VOLTage[:DC] [<range>|AUTO|DEF|MIN|MAX]    CONFigure?
//   [SENSe:]VOLTage[:DC]:NPLCycles <n>|DEF|MIN|MAX      and its query
//   TRIGger:SOURce IMMediate                            and its query
//   READ?
//   SYSTem:ERRor[:NEXT]?
//   ROUTe:CLOSe (@<channel>)    ROUTe:CLOSe?    ROUTe:CLOSe? (@<channel>)
// A model's dialect (Dialect, below) knows some of those and some of these:
//   [SENSe:]FUNCtion[:ON] "VOLT:DC"      [SENSe:]VOLTage[:DC]:RANGe[:UPPer] <range>
//   [SENSe:]VOLTage[:DC]:RANGe:AUTO ON|OFF|1|0   [SENSe:]ZERO:AUTO ON|OFF|ONCE|1|0
//   [SENSe:]VOLTage[:DC]:ZERO:AUTO ...   [SENSe:]VOLTage[:DC]:AZERo[:STATe] ...
//   SYSTem:AZERo[:STATe] ...             INITiate:CONTinuous ON|OFF|1|0
//   FUNCtion:VOLTage:DC    MEASure:VOLTage:DC <index>   MEASure:VOLTage:DC?   MEASure AUTO
//   RATE:VOLTage[:DC] F|M|S   ROUTe:SCAN (@<channel>)   SYSTem:REMote
// A scanner's dialect (34970A, 34972A, DAQ970A) ends CONFigure, the NPLC and ZERO:AUTO with
// the channel list they apply to, "CONF:VOLT:DC 10,DEF,(@101)", which also moves the probe to
// that channel, as ROUT:SCAN and ROUT:CLOS do.
// An unknown header, or a query of a command that has none, pushes -113; a parameter that is
// not of the form asked for -102; a value outside what the meter takes -222.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace sim::dmm {

// The DC ranges, in volts; a range shows up to 120 % of itself.
inline constexpr double kRanges[] = {0.1, 1.0, 10.0, 100.0, 1000.0};
inline constexpr double kOverRange = 1.2;
// Integration time: NPLC power line cycles of 20 ms.
inline constexpr double kLineCycleSeconds = 0.020;
inline constexpr double kMinNplc = 0.02;
inline constexpr double kMaxNplc = 100.0;
inline constexpr double kDefaultNplc = 10.0;
// The scanner card's channels: 101 closes channel 0 of the probed board, 116 channel 15.
inline constexpr uint32_t kFirstScannerChannel = 101;
inline constexpr uint32_t kScannerChannels = 16;
// The error queue holds this many entries; one more replaces the last with -350.
inline constexpr size_t kErrorQueueSize = 20;

struct ErrorEntry
{
    int code;
    const char *text;
};

inline constexpr ErrorEntry kSyntaxError{-102, "Syntax error"};
inline constexpr ErrorEntry kUndefinedHeader{-113, "Undefined header"};
inline constexpr ErrorEntry kDataOutOfRange{-222, "Data out of range"};
inline constexpr ErrorEntry kDataStale{-230, "Data corrupt or stale"};
inline constexpr ErrorEntry kHardwareError{-240, "Hardware error"};
inline constexpr ErrorEntry kQueueOverflow{-350, "Queue overflow"};

// What the server does with a line.
struct Action
{
    enum class Kind
    {
        None,        // nothing to answer
        Reply,       // send `reply` and its "\n"
        Read,        // take a reading (READ?): integrate, then answer FormatReading
        CloseRelay,  // move the probe to `channel` of the probed board (ROUT:CLOS)
        ClosedQuery, // answer which channel is closed (ROUT:CLOS?), or whether `channel` is
    };
    Kind kind = Kind::None;
    std::string reply;
    std::optional<uint32_t> channel; // CloseRelay, ClosedQuery: 0..15
};

// A maker's model the meter passes for (pellux-sim meter --model): its *IDN? answer, the
// headers it knows (any other pushes -113, as that model's own parser does), its DC ranges as
// its commands write them and the integration times it takes (any other pushes -222), and
// its error queue's "no error" answer. Without one the meter speaks the generic dialect
// above, whatever model it names.
struct Dialect;
// The dialect of `model` as its maker writes it in *IDN? ("34465A", "2000", "DMM6500",
// "DM3058", "DM3068", "SDM3065X", "8846A", "34970A", "DAQ970A"), matched without regard to
// case; none for any other.
const Dialect *FindDialect(std::string_view model);
// The *IDN? answer of a model with the serial number given, in its maker's form.
std::string DialectIdentity(const Dialect &dialect, std::string_view serial);

class Session
{
public:
    // `identity` is the *IDN? answer; `dialect` none for the generic dialect.
    explicit Session(std::string identity, const Dialect *dialect = nullptr)
        : fIdentity(std::move(identity)), fDialect(dialect)
    {
    }

    // One line without its terminator (a '\r' before it is dropped here).
    Action Interpret(std::string_view line);

    void PushError(const ErrorEntry &entry);
    size_t ErrorCount() const { return fErrors.size(); }

    // The range in volts; none while autoranging.
    std::optional<double> Range() const { return fRange; }
    double Nplc() const { return fNplc; }
    double IntegrationSeconds() const { return fNplc * kLineCycleSeconds; }

private:
    // The action that answers `reply`.
    static Action ReplyWith(std::string_view reply);
    // A fixed range given to a dialect's range command, in that model's form; pushes the
    // error and answers none when it is not one.
    std::optional<double> DialectRange(std::string_view parameter);
    // An integration time the meter takes, or the error pushed.
    bool SetNplc(double nplc);
    // The probed board's channel (0..15) of a list of one scanner channel, "(@101)"; none,
    // with the error pushed, for another text or channel.
    std::optional<uint32_t> ScannerChannelOf(std::string_view list);
    // What a scanner's setting on `channel` does: the probe moves there. None without one.
    static Action Measured(std::optional<uint32_t> channel);

    std::string fIdentity;
    const Dialect *fDialect;
    std::optional<double> fRange;
    double fNplc = kDefaultNplc;
    std::deque<ErrorEntry> fErrors;
};

// The reading the meter shows for `volts` at the input (noise included): the value rounded
// to the range's resolution (6 1/2 digits: a millionth of the range), or none for an
// overload, beyond 120 % of the range (of the largest range, when autoranging).
std::optional<double> Displayed(double volts, std::optional<double> range);

// NR3 with nine significant digits: "+1.23456789E+00"; FormatOverload(v) "+9.90000000E+37"
// with the sign of v.
std::string FormatReading(double value);
std::string FormatOverload(double volts);
// The not-a-number value, "+9.91000000E+37".
std::string FormatNotANumber();
// The ROUT:CLOS? answer for a closed channel (0..15): "(@101)".
std::string FormatChannelList(uint32_t channel);

} // namespace sim::dmm
