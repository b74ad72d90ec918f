// The closed loop: a board's channels calibrated (or verified) against a bench multimeter,
// channel by channel, in seven steps:
//   1. the board opened by index and checked; the meter opened, its figures found, set up on a
//      fixed range; then the board set to its range (a run refused so far changes nothing);
//   2. the probe brought to the channel (Routing.h) and checked: two counts far apart must
//      move the reading by at least half the expected difference, the right way;
//   3. as-found: a sweep of counts through the table in flash, read and recorded;
//   4. the identity table loaded, then a settle pause;
//   5. the raw transfer read at a set of codes, several readings a code, each code's readings
//      checked for stability;
//   6. the table computed (Methods.h), checked, written as a table file into the private
//      folder, uploaded, then a settle pause;
//   7. as-left: the same sweep; the channel passes when every |error| <= tolerance.
// A verification is steps 1 to 3 alone: nothing is written.
//
// Contract:
// - Run() makes every device and meter call, on the calling thread. Only Abort() may be
//   called from another thread; the run then stops before its next reading or device call
//   (a reading in progress is cut short, a pause or a switch command too).
// - Flash is touched only in steps 4 and 6, and only after the probe check and the as-found
//   sweep of that channel succeeded. A channel stopped after step 4 says what its flash holds
//   (TableState); a channel passes only on a measured as-left sweep.
// - A channel that fails does not stop the next one. A meter that is lost (no answer, the
//   connection dropped) ends the run: the channels not reached are not started.
// - The observer hears every step as it ends, on the run's thread.
#pragma once

#include "autocal/Methods.h"
#include "autocal/Routing.h"
#include "meter/Meter.h"
#include "metrology/Decision.h"
#include "metrology/MeterTable.h"
#include "metrology/Uncertainty.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace autocal {

enum class Mode
{
    Calibrate,
    Verify,
};

enum class Method
{
    Multipoint,
    TwoPoint,
};
// "multipoint", "two-point".
const char *MethodName(Method method);

enum class Phase
{
    Probe,        // the probe check
    AsFound,      // the sweep through the table found in flash
    Identity,     // the identity table loaded
    Characterise, // the raw transfer read
    Upload,       // the new table computed, written and uploaded
    AsLeft,       // the sweep through the new table
};
// "probe", "as-found", "identity", "characterise", "upload", "as-left".
const char *PhaseName(Phase phase);

// What a channel's flash holds when the run leaves it.
enum class TableState
{
    Unchanged,      // "table unchanged": nothing written
    Unknown,        // "table unknown": a flash action failed part way
    Identity,       // "identity table"
    NewNotVerified, // "new table, not verified"
    NewVerified,    // "new table, verified"
};
const char *TableStateText(TableState state);
// The state a TableStateText names; none for any other text.
std::optional<TableState> TableStateFromText(std::string_view text);

// A channel's outcome by the run's decision rule (metrology/Decision.h): pass and fail, and
// under non-binary acceptance the two conditional outcomes between them.
enum class Verdict
{
    None, // not decided: the channel stopped before its deciding sweep
    Pass,
    Fail,
    ConditionalPass, // |error| within the tolerance, but within U of it
    ConditionalFail, // |error| beyond the tolerance, but within U of it
};
// "pass", "fail", "conditional pass", "conditional fail", "not decided".
const char *VerdictText(Verdict verdict);
// The verdict a VerdictText names; none for any other text.
std::optional<Verdict> VerdictFromText(std::string_view text);

struct Settings
{
    Mode mode = Mode::Calibrate;
    uint32_t board = 0;
    uint32_t range = 0;
    // The channels, ascending; empty: every channel the board has.
    std::vector<uint32_t> channels;

    std::string meterResource;
    meter::Options meterOptions;
    // The meter's profile by model (meter::ChooseProfile: "34465A", "generic"); empty: the
    // one its *IDN? names.
    std::string meterModel;
    double nplc = 1.0;
    RouteSpec route;
    // How long a switch command may take.
    std::chrono::milliseconds commandTimeout{10000};

    Method method = Method::Multipoint;
    // Pass when every |error| of the deciding sweep is at most this many steps.
    double tolerance = 1.0;
    uint32_t sweepPoints = 17;       // K
    uint32_t characterisePoints = 9; // M (CharacterisationCodes adds the carry's two sides)
    uint32_t readingsPerCode = 2;    // R
    // Readings at one code further apart than this many steps are taken again once, then
    // fail the channel.
    double stabilityBound = 1.0;
    // After each flash action (the identity table, the upload).
    std::chrono::milliseconds settle{1000};
    // After each change of the output, before its reading.
    std::chrono::milliseconds pointSettle{2};

    // Where table files are written before their upload: a folder only this user can write.
    std::string tableFolder;

    // How the points are judged. The meter's figures are taken for `period` since its
    // calibration; `meterAccuracy`, the user's own figures, stands for the table's (and for a
    // meter the table lacks). `meterCalibrated` (YYYY-MM-DD, empty: not given) must lie within
    // the period before the run. `temperature` (°C, none: not given) adds the meter's
    // temperature coefficient outside its band. `rule` decides each channel; a run whose TUR
    // foreseen at the span's end is below `minimumTur` does not start.
    metrology::Period period = metrology::DefaultPeriod;
    std::optional<metrology::Accuracy> meterAccuracy;
    std::string meterCalibrated;
    std::optional<double> temperature;
    metrology::Rule rule = metrology::Rule::Simple;
    std::optional<double> minimumTur;
};

// The meter's published figures as a run uses them: the fixed range it reads on and, when its
// figures are known, their accuracy. Without figures the uncertainty is not evaluated, and
// only simple acceptance may decide.
struct MeterFigures
{
    double range = 0;      // the fixed DC-volt range, its full scale in volts
    double resolution = 0; // one display count on it at the run's NPLC, volts
    std::optional<metrology::Accuracy> accuracy;
    // Whose figures: "the table's keysight 34461A row", "the user's figures"; when there are
    // none, why ("the table has no 24-hour figure for this meter's 10 V range").
    std::string source;
    metrology::Period period = metrology::DefaultPeriod;
    bool statedAtK2 = false;
    metrology::TemperatureBand band{};
    std::optional<metrology::Accuracy> perDegree{};

    bool Evaluated() const { return accuracy.has_value(); }
};

// The decision rule in words, as the records and the certificate give it: simple acceptance
// reads "pass when every |error| <= 1 step, simple acceptance (no guard band)".
std::string DecisionRule(metrology::Rule rule, double tolerance);

// A pass, conditional or not: the channel is within its tolerance.
bool Passed(Verdict verdict);

// One reading as the run recorded it.
struct Point
{
    uint32_t channel = 0;
    Phase phase = Phase::Probe;
    // The count requested (sweeps and the probe check) or the raw code driven with the
    // identity table loaded (characterise).
    uint16_t count = 0;
    // The raw code the DAC received, when the run knows it: the code itself when
    // characterising, the new table's entry in the as-left sweep.
    std::optional<uint16_t> rawCode;
    double volts = 0; // the reading, or the mean of the point's readings
    double ideal = 0;
    double error = 0;      // steps
    uint32_t readings = 1; // how many readings `volts` is the mean of
    // Their standard deviation, volts; none for a single reading.
    std::optional<double> deviation{};
    // The point's uncertainty, worked out when its channel ends (ChannelResult::points), when
    // the meter's figures are known.
    std::optional<metrology::PointUncertainty> uncertainty{};
};

struct ChannelResult
{
    uint32_t channel = 0;
    TableState state = TableState::Unchanged;
    Verdict verdict = Verdict::None;
    // The error of largest size in each sweep, signed, in steps; none when not measured.
    std::optional<double> worstAsFound;
    std::optional<double> worstAsLeft;
    // The straight line's ends (raw codes giving the range's two ends, fractions kept).
    std::optional<Ends> ends;
    // The SHA-256 of the table file uploaded.
    std::string tableSha256;
    // Why the channel did not pass: empty when it passed, or (verify) when it passed as found.
    std::string failure;
    // Every point of the channel in the order it was read, with its uncertainty when the
    // meter's figures are known.
    std::vector<Point> points;
    // The largest expanded uncertainty U of each sweep, in steps, and the TUR of the deciding
    // sweep (tolerance / its largest U); none when not evaluated.
    std::optional<double> asFoundU;
    std::optional<double> asLeftU;
    std::optional<double> tur;
};

enum class RunStatus
{
    Complete, // every channel went through its steps (each passed or failed)
    Aborted,  // Abort() was called
    Failed,   // the run could not start, or stopped early (the meter lost)
};
// "complete", "aborted", "failed".
const char *RunStatusText(RunStatus status);
// The status a RunStatusText names; none for any other text ("interrupted", which only the
// records know).
std::optional<RunStatus> RunStatusFromText(std::string_view text);

struct BoardInfo
{
    uint32_t index = 0;
    uint32_t productId = 0;
    std::string name; // UTF-8
    uint32_t channelCount = 0;
    // The board is one of the simulated bench's (device::BoundToSimulatedBench): the run is a
    // rehearsal, not a calibration.
    bool simulatedBench = false;
};

struct RunInfo
{
    const Settings *settings = nullptr;
    BoardInfo board;
    meter::Identity meter;
    // The dialect the meter is driven in, and what its choice is warned of (a model of no
    // profile, an integration time the model does not have).
    const meter::Profile *meterProfile = nullptr;
    std::vector<std::string> meterNotes;
    MeterFigures figures;
    std::vector<uint32_t> channels;
    std::vector<uint16_t> sweepCounts;
    std::vector<uint16_t> characterisationCodes;
    std::chrono::system_clock::time_point start;
};

struct RunResult
{
    RunStatus status = RunStatus::Failed;
    // Why the run could not start or stopped early; empty when complete.
    std::string failure;
    std::vector<ChannelResult> channels; // the channels started, in order
    std::vector<uint32_t> notStarted;
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point end;

    // Every channel asked for went through and passed (conditionally or not).
    bool AllPassed() const;
};

struct Progress
{
    uint32_t channel = 0;
    size_t channelIndex = 0; // 0-based among the run's channels
    size_t channelCount = 0;
    Phase phase = Phase::Probe;
    double fraction = 0; // of the whole run, 0 to 1
    std::chrono::milliseconds elapsed{0};
    std::chrono::milliseconds left{0}; // an estimate
};

class Observer
{
public:
    virtual ~Observer() = default;
    virtual void RunStarted(const RunInfo &) {}
    virtual void PhaseStarted(uint32_t /*channel*/, Phase) {}
    virtual void PointMeasured(const Point &) {}
    virtual void ProgressMade(const Progress &) {}
    // A table file uploaded to the channel, with its fingerprint.
    virtual void TableUploaded(uint32_t /*channel*/, const std::string & /*sha256*/) {}
    virtual void ChannelFinished(const ChannelResult &) {}
    virtual void RunFinished(const RunResult &) {}
};

// Several observers heard as one, in the order they were added (a printer and a recorder).
class Observers : public Observer
{
public:
    void Add(Observer &observer) { fObservers.push_back(&observer); }

    void RunStarted(const RunInfo &i) override { Each(&Observer::RunStarted, i); }
    void PhaseStarted(uint32_t c, Phase p) override { Each(&Observer::PhaseStarted, c, p); }
    void PointMeasured(const Point &p) override { Each(&Observer::PointMeasured, p); }
    void ProgressMade(const Progress &p) override { Each(&Observer::ProgressMade, p); }
    void TableUploaded(uint32_t c, const std::string &s) override
    {
        Each(&Observer::TableUploaded, c, s);
    }
    void ChannelFinished(const ChannelResult &r) override { Each(&Observer::ChannelFinished, r); }
    void RunFinished(const RunResult &r) override { Each(&Observer::RunFinished, r); }

private:
    template <class... Params, class... Args>
    void Each(void (Observer::*hear)(Params...), const Args &...args)
    {
        for (Observer *o : fObservers)
            (o->*hear)(args...);
    }

    std::vector<Observer *> fObservers;
};

// Operator routing: asks for the probe on `channel` of `board` and waits for the answer;
// true to go on, false to abort the run. It must return (false) soon once `abort` is true.
using AskOperator =
    std::function<bool(uint32_t board, uint32_t channel, const std::atomic<bool> &abort)>;

class Calibration
{
public:
    // `observer` and `ask` must outlive the run.
    Calibration(Settings settings, Observer &observer, AskOperator ask = {});
    ~Calibration();
    Calibration(const Calibration &) = delete;
    Calibration &operator=(const Calibration &) = delete;

    RunResult Run();

    // Any thread, any time, also before Run().
    void Abort();
    bool Aborted() const;

    // The time the settings ask for at the least, in seconds: every reading's integration
    // time and every pause, for `channels` channels.
    static double FloorSeconds(const Settings &settings, size_t channels);

private:
    struct Impl;
    std::unique_ptr<Impl> fImpl;
};

} // namespace autocal
