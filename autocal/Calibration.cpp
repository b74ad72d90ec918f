/*
 * Runs an automatic check or calibration of a DAC board's channels against a meter, telling an
 * observer about each phase, point, channel and the run. Calibration owns an Impl whose Run checks
 * the settings, opens the board and meter, sets the range, then loops over the channels. Each
 * channel is routed to the meter, probe-checked and swept as found. In Calibrate mode it is also
 * loaded with the identity table, characterised, given a computed table and swept again as left.
 * Three private exception types carry failures: ChannelStop ends one channel, while MeterLost and
 * RunAborted end the run. Abort sets an atomic flag, wakes any pause and aborts the meter, and
 * every step checks the flag.
 */
#include "autocal/Calibration.h"

#include "autocal/RunText.h"
#include "autocal/Sha256.h"
#include "caltable/CalTable.h"
#include "device/BoardFamily.h"
#include "device/DeviceLibrary.h"
#include "platform/Platform.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace autocal {

namespace {

// The probe check's two counts: far apart, well inside the range.
constexpr uint16_t kProbeLow = 0x2000;
// With kProbeLow, the probe check expects an ideal rise of 0xE000 - 0x2000 = 0xC000 steps, and it
// accepts at least half of that.
constexpr uint16_t kProbeHigh = 0xE000;
// One power-line cycle at 50 Hz, the slower mains: what a reading's integration may take.
constexpr double kCycleSeconds = 0.020;

// A channel stops with a reason; the run goes on with the next one.
struct ChannelStop
{
    // Becomes the channel's failure text.
    std::string reason;
};
// Abort() was seen: the run ends.
struct RunAborted
{
};
// The meter went away: the run ends after this channel.
struct MeterLost
{
    // The meter error's text, kept as the channel's failure and inside the run's reason.
    std::string reason;
};

// Formats as at least four upper-case hex digits: 0x2000 gives "0x2000" and 0x1F gives "0x001F".
// The 16-byte buffer fits "0x" plus eight digits and the terminator.
std::string Hex4(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// Gives, for example, "DACDirect: " followed by the library's caption for the nonzero result.
std::string DeviceFailure(const char *operation, uint32_t result)
{
    return std::string(operation) + ": " + device::ErrorCaption(result);
}

// Keeps in `worst` the error of largest size seen so far, signed: `error` replaces it when its
// size is larger (or when there is none yet).
Verdict VerdictOf(metrology::Outcome outcome)
{
    // Maps outcomes one to one. Fail, and any value outside the four cases, reaches the final
    // return and gives Verdict::Fail.
    switch (outcome) {
    case metrology::Outcome::Pass:
        return Verdict::Pass;
    case metrology::Outcome::ConditionalPass:
        return Verdict::ConditionalPass;
    case metrology::Outcome::ConditionalFail:
        return Verdict::ConditionalFail;
    case metrology::Outcome::Fail:
        break;
    }
    return Verdict::Fail;
}

// Compares sizes but keeps the sign: errors -3, 2 and -1 leave worst at -3. On a tie the earlier
// error stays.
void KeepWorst(std::optional<double> &worst, double error)
{
    if (!worst || std::fabs(error) > std::fabs(*worst))
        worst = error;
}

} // namespace

// Any value other than TwoPoint is named multipoint.
const char *MethodName(Method method)
{
    return method == Method::TwoPoint ? "two-point" : "multipoint";
}

namespace {

// Each value's text, once: what the runs print and show and what the records keep (and read
// back).
template <class E> struct Named
{
    E value;
    const char *text;
};

// Lookups scan the whole table, so order does not matter. Each text must be unique for ValueOf to
// read values back.
constexpr Named<Phase> kPhases[] = {
    {Phase::Probe, "probe"},       {Phase::AsFound, "as-found"},
    {Phase::Identity, "identity"}, {Phase::Characterise, "characterise"},
    {Phase::Upload, "upload"},     {Phase::AsLeft, "as-left"},
};
constexpr Named<TableState> kTableStates[] = {
    {TableState::Unchanged, "table unchanged"},
    {TableState::Unknown, "table unknown"},
    {TableState::Identity, "identity table"},
    {TableState::NewNotVerified, "new table, not verified"},
    {TableState::NewVerified, "new table, verified"},
};
constexpr Named<Verdict> kVerdicts[] = {{Verdict::Pass, "pass"},
                                        {Verdict::Fail, "fail"},
                                        {Verdict::ConditionalPass, "conditional pass"},
                                        {Verdict::ConditionalFail, "conditional fail"},
                                        {Verdict::None, "not decided"}};
constexpr Named<RunStatus> kRunStatuses[] = {
    {RunStatus::Complete, "complete"},
    {RunStatus::Aborted, "aborted"},
    {RunStatus::Failed, "failed"},
};

// A value missing from the table gives the empty string, not null.
template <class E, size_t N> const char *TextOf(const Named<E> (&table)[N], E value)
{
    for (const Named<E> &n : table)
        if (n.value == value)
            return n.text;
    return "";
}

// Needs the exact text, case and spaces included: "Pass" or "pass " gives nullopt.
template <class E, size_t N>
std::optional<E> ValueOf(const Named<E> (&table)[N], std::string_view text)
{
    for (const Named<E> &n : table)
        if (text == n.text)
            return n.value;
    return std::nullopt;
}

} // namespace

const char *PhaseName(Phase phase)
{
    return TextOf(kPhases, phase);
}

const char *TableStateText(TableState state)
{
    return TextOf(kTableStates, state);
}

std::optional<TableState> TableStateFromText(std::string_view text)
{
    return ValueOf(kTableStates, text);
}

const char *VerdictText(Verdict verdict)
{
    return TextOf(kVerdicts, verdict);
}

std::optional<Verdict> VerdictFromText(std::string_view text)
{
    return ValueOf(kVerdicts, text);
}

const char *RunStatusText(RunStatus status)
{
    return TextOf(kRunStatuses, status);
}

std::optional<RunStatus> RunStatusFromText(std::string_view text)
{
    return ValueOf(kRunStatuses, text);
}

std::string DecisionRule(metrology::Rule rule, double tolerance)
{
    return metrology::DecisionRuleText(rule, tolerance);
}

// The conditional outcomes split: a conditional pass counts as passed, and a conditional fail does
// not.
bool Passed(Verdict verdict)
{
    return verdict == Verdict::Pass || verdict == Verdict::ConditionalPass;
}

// Passes only when the run completed, no channel was left unstarted, at least one channel was
// checked and every channel passed. An empty channel list is never a pass.
bool RunResult::AllPassed() const
{
    if (status != RunStatus::Complete || !notStarted.empty() || channels.empty())
        return false;
    return std::all_of(channels.begin(), channels.end(),
                       [](const ChannelResult &c) { return Passed(c.verdict); });
}

struct Calibration::Impl
{
    Impl(Settings s, Observer &o, AskOperator a)
        : settings(std::move(s)), observer(o), ask(std::move(a))
    {
    }

    Settings settings;
    Observer &observer;
    AskOperator ask;

    // Set by Abort and read at each step; Pause waits on it under pauseMutex.
    std::atomic<bool> abort{false};
    // Guards Pause's wait, so Abort's store and notify cannot fall between the predicate check and
    // the sleep.
    std::mutex pauseMutex;
    std::condition_variable pauseWake;
    meter::Meter meter;

    // Set in Run from the range. It turns counts into ideal volts and readings into errors in
    // steps.
    Span span;
    // Filled by OpenMeter. Evaluated() decides whether points get uncertainties and whether Verify
    // mode repeats a reading.
    MeterFigures figures;
    // The run's repeated readings on the meter's range, pooled: the repeatability of every
    // point read once.
    metrology::PooledDeviation pool;
    std::vector<Point> channelPoints; // the points of the channel under way
    // The counts of each sweep and the characterisation codes. Both are fixed in Run before any
    // channel starts.
    std::vector<uint16_t> sweep;
    std::vector<uint16_t> codes;
    // Set first from the requested NPLC, then again from the NPLC the meter accepted.
    std::chrono::milliseconds readTimeout{0};

    // Progress, in planned seconds.
    std::chrono::steady_clock::time_point started;
    // planned is the run's floor estimate from FloorSeconds. done grows with each settle and
    // reading, retakes included.
    double planned = 0;
    double done = 0;
    // Keeps the reported fraction from ever going down.
    double lastFraction = 0;
    // The channel under way, copied into each Progress and Point.
    size_t channelIndex = 0;
    size_t channelCount = 0;
    Phase phase = Phase::Probe;
    uint32_t channel = 0;

    // NPLC times 20 ms, so 10 NPLC plans 0.2 s per reading.
    double ReadingSeconds() const { return settings.nplc * kCycleSeconds; }
    double PointSettleSeconds() const
    {
        return std::chrono::duration<double>(settings.pointSettle).count();
    }
    // One channel's planned share, which Run uses to skip the rest of a channel that stopped
    // early.
    double ChannelSeconds() const { return FloorSeconds(settings, 1); }

    void CheckAbort()
    {
        // Throws rather than returns, so a check deep inside a step unwinds straight to RunChannel
        // or Run.
        if (abort.load())
            throw RunAborted{};
    }

    void Advance(double seconds)
    {
        done += seconds;
        Progress p;
        p.channel = channel;
        p.channelIndex = channelIndex;
        p.channelCount = channelCount;
        p.phase = phase;
        // With planned 100 s and done 25 s the fraction is 0.25. A run that plans nothing shows as
        // finished.
        p.fraction = planned > 0 ? std::min(1.0, done / planned) : 1.0;
        // Retaken readings are unplanned work: the fraction never goes back.
        p.fraction = std::max(p.fraction, lastFraction);
        lastFraction = p.fraction;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        p.elapsed = elapsed;
        // Wall milliseconds per planned second so far; before any work it assumes 1000. With 50 s
        // done in 60000 ms and 50 s left, the rate is 1200 and the estimate is 60000 ms.
        const double rate = done > 0 ? double(elapsed.count()) / done : 1000.0;
        p.left = std::chrono::milliseconds(
            std::llround(std::max(0.0, planned - done) * std::max(rate, 0.0)));
        observer.ProgressMade(p);
    }

    void Pause(std::chrono::milliseconds duration)
    {
        if (duration.count() > 0) {
            std::unique_lock lock(pauseMutex);
            // Wakes early when Abort notifies. The predicate also covers spurious wake-ups and a
            // flag set before the wait began.
            pauseWake.wait_for(lock, duration, [this] { return abort.load(); });
        }
        // Checked even after a zero pause, so every pause is an abort point.
        CheckAbort();
    }

    void StartPhase(Phase p)
    {
        CheckAbort();
        phase = p;
        observer.PhaseStarted(channel, p);
    }

    // Drives the channel to `count` through whatever table its flash holds, then lets it
    // settle.
    void Drive(uint16_t count)
    {
        CheckAbort();
        const uint32_t result = pellux::DACDirect(settings.board, channel, count);
        if (result != 0)
            throw ChannelStop{DeviceFailure("DACDirect", result)};
        // The settle time counts toward progress as planned work.
        Pause(settings.pointSettle);
        Advance(PointSettleSeconds());
    }

    // Runs a meter call of a channel's step. A meter that fails stops the channel; one that
    // is gone (the connection closed) ends the run.
    template <class Call> auto OnMeter(Call &&call) -> decltype(call())
    {
        CheckAbort();
        try {
            return call();
        } catch (const meter::Error &e) {
            // An aborted read, or any meter error once the flag is set, means abort rather than
            // failure. Abort itself aborts the meter, so the order of these tests matters.
            if (e.Kind() == meter::ErrorKind::Aborted || abort.load())
                throw RunAborted{};
            // A meter that is no longer open cannot serve later channels, so the whole run ends.
            // If it is still open, the next channel can try.
            if (!meter.IsOpen())
                throw MeterLost{e.what()};
            throw ChannelStop{e.what()};
        }
    }

    double Read()
    {
        return OnMeter([this] { return meter.Read(readTimeout); });
    }

    // The point of `count` whose reading (or readings' mean) is `volts`, told and kept.
    Point Record(uint16_t count, std::optional<uint16_t> rawCode, double volts,
                 uint32_t readings = 1, std::optional<double> deviation = std::nullopt)
    {
        Point p;
        p.channel = channel;
        p.phase = phase;
        p.count = count;
        p.rawCode = rawCode;
        p.volts = volts;
        // The error is measured in steps against the count's ideal volts. rawCode is set only for
        // as-left and characterisation points.
        p.ideal = span.Ideal(count);
        p.error = span.ErrorSteps(count, p.volts);
        p.readings = readings;
        p.deviation = deviation;
        observer.PointMeasured(p);
        // Kept for Evaluate, which moves the channel's points into its result.
        channelPoints.push_back(p);
        return p;
    }

    Point Measure(uint16_t count, std::optional<uint16_t> rawCode)
    {
        const double volts = Read();
        const Point p = Record(count, rawCode, volts);
        Advance(ReadingSeconds());
        return p;
    }

    // A run that reads no code twice (a verification) reads its first sweep point this many
    // times, so that the single readings after it have a repeatability (9 degrees of freedom).
    static constexpr uint32_t kRepeatedReadings = 10;

    // One point read `n` times: its mean and deviation, and a group of the pool.
    Point MeasureRepeated(uint16_t count, uint32_t n)
    {
        // Each reading advances progress as it is taken, so a 10-reading point shows ten steps.
        std::vector<double> volts;
        for (uint32_t i = 0; i < n; ++i) {
            volts.push_back(Read());
            Advance(ReadingSeconds());
        }
        // The group joins the pooled deviation, which Evaluate later gives to every point read
        // once.
        pool.Add(volts);
        const metrology::Readings r = metrology::Summarise(volts);
        return Record(count, std::nullopt, r.mean, n, r.deviation);
    }

    void Route()
    {
        const RouteSpec &route = settings.route;
        // Each route puts the meter on this channel in its own way: a scanner channel on the
        // meter, an external switch command, or the operator.
        switch (route.kind) {
        case RouteKind::Scanner:
            OnMeter([&] { meter.Route(ScannerChannel(route, channel)); });
            return;
        case RouteKind::Command: {
            CheckAbort();
            // The command runner gets the abort flag, and the flag is checked again after it
            // returns. An abort during the command therefore ends the run, not just the channel.
            const platform::Result<void> outcome =
                RunSwitchCommand(SubstituteCommand(route.commandWords, settings.board, channel),
                                 settings.commandTimeout, &abort);
            CheckAbort();
            if (!outcome)
                throw ChannelStop{outcome.Reason()};
            return;
        }
        case RouteKind::Operator:
            CheckAbort();
            // Without a callback nobody can move the probe, so this channel stops and the next one
            // is tried.
            if (!ask)
                throw ChannelStop{"nobody can be asked to move the probe"};
            // A refusal aborts the whole run. The flag is set so that Aborted() reports it and
            // later checks see it.
            if (!ask(settings.board, channel, abort)) {
                abort = true;
                throw RunAborted{};
            }
            CheckAbort();
            return;
        }
    }

    void ProbeCheck()
    {
        StartPhase(Phase::Probe);
        Drive(kProbeLow);
        const Point low = Measure(kProbeLow, std::nullopt);
        Drive(kProbeHigh);
        const Point high = Measure(kProbeHigh, std::nullopt);
        // The ideal rise is 0xC000 steps times the step size, and at least half of it is required.
        // The test is a negated >=, so a NaN reading also fails.
        const double expected = double(kProbeHigh - kProbeLow) * span.Step();
        if (!(high.volts - low.volts >= expected / 2))
            throw ChannelStop{"the meter does not follow channel " + std::to_string(channel) +
                              " (it read " + VoltsText(low.volts) + " at count " + Hex4(kProbeLow) +
                              " and " + VoltsText(high.volts) + " at count " + Hex4(kProbeHigh) +
                              ")"};
    }

    // A sweep of `sweep` through the channel's table; `entries` (when given) are the raw
    // codes the table sends. Returns the worst error.
    double Sweep(Phase p, const std::vector<uint16_t> *entries)
    {
        StartPhase(p);
        std::optional<double> worst;
        for (uint16_t count : sweep) {
            Drive(count);
            // Readings without a repeatability to lean on: this point gives them one.
            const bool repeat =
                figures.Evaluated() && settings.mode == Mode::Verify && !pool.Value();
            // entries is indexed by count, so the table must cover every sweep count.
            const Point point =
                repeat ? MeasureRepeated(count, kRepeatedReadings)
                       : Measure(count, entries ? std::optional<uint16_t>((*entries)[count])
                                                : std::nullopt);
            KeepWorst(worst, point.error);
        }
        // A sweep of no counts reports 0.
        return worst.value_or(0.0);
    }

    // Takes the channel's readings at every code of `codes`, the identity table loaded.
    std::vector<CodeReadings> Characterise()
    {
        StartPhase(Phase::Characterise);
        std::vector<CodeReadings> readings;
        // The stability bound in steps, turned into volts.
        const double bound = settings.stabilityBound * span.Step();
        for (uint16_t code : codes) {
            Drive(code);
            CodeReadings r{code, {}};
            // At most two attempts: a spread above the bound retakes the whole group once, then
            // stops the channel. A rejected group's readings stay as points but never join the
            // pool.
            for (int attempt = 0;; ++attempt) {
                r.volts.clear();
                // The raw code equals the count, because the identity table is loaded.
                for (uint32_t i = 0; i < settings.readingsPerCode; ++i)
                    r.volts.push_back(Measure(code, code).volts);
                if (r.Spread() <= bound) {
                    pool.Add(r.volts);
                    break;
                }
                if (attempt == 1)
                    throw ChannelStop{"the readings of channel " + std::to_string(channel) +
                                      " at code " + Hex4(code) +
                                      " do not settle: " + VoltsText(r.Spread()) + " apart"};
            }
            readings.push_back(std::move(r));
        }
        return readings;
    }

    void LoadIdentity(ChannelResult &result)
    {
        StartPhase(Phase::Identity);
        // Given the keyword in place of a table file path.
        const uint32_t r = pellux::DACSetChannelCal(settings.board, channel, IdentityTableKeyword);
        if (r != 0) {
            // After a failed load the flash's contents are not known, so the state is recorded
            // before the stop.
            result.state = TableState::Unknown;
            throw ChannelStop{DeviceFailure("DACSetChannelCal", r)};
        }
        result.state = TableState::Identity;
        Pause(settings.settle);
        Advance(std::chrono::duration<double>(settings.settle).count());
    }

    // Computes, checks, writes and uploads the table. Returns its entries.
    std::vector<uint16_t> Upload(const std::vector<CodeReadings> &readings, ChannelResult &result)
    {
        StartPhase(Phase::Upload);
        uint16_t fallsAt = 0;
        // Only readings that rise with the code are fitted; fallsAt reports the code where they do
        // not.
        if (!Rises(readings, fallsAt))
            throw ChannelStop{"the output of channel " + std::to_string(channel) +
                              " does not rise with the code at " + Hex4(fallsAt)};
        const Transfer line = FitLine(readings);
        result.ends = EndsOf(line, span);
        // TwoPoint builds entries from the fitted line's ends alone. Multipoint builds them from a
        // multipoint fit of all readings.
        const Entries entries = settings.method == Method::TwoPoint
                                    ? TwoPointEntries(*result.ends)
                                    : MultipointEntries(FitMultipoint(readings), span);
        if (const std::string reason = CheckEntries(entries, channel, span); !reason.empty())
            throw ChannelStop{reason};
        std::vector<uint16_t> table(entries.size());
        // Entries are 64-bit for the checks; the table written and sent holds 16-bit values.
        std::transform(entries.begin(), entries.end(), table.begin(),
                       [](int64_t e) { return static_cast<uint16_t>(e); });

        std::string image = CalTableImage(table.data());
        // The hash covers the exact image written to the file, so the record names what was
        // uploaded.
        result.tableSha256 = Sha256Hex(image);
        // In the system's own spelling: the device library gets the name as it is, and a
        // library that takes a path apart itself may know no other separator.
        const std::string path = settings.tableFolder + char(platform::PathSeparators().front()) +
                                 "board" + std::to_string(settings.board) + "-channel" +
                                 std::to_string(channel) + ".txt";
        // The name comes from board and channel: board 2, channel 5 gives board2-channel5.txt in
        // the table folder.
        if (const platform::Result<void> written = WriteCalTableFileUtf8(path, std::move(image));
            !written)
            throw ChannelStop{written.Reason()};
        CheckAbort();
        // The library is given the path converted from UTF-8 to the ANSI code page.
        const uint32_t r = pellux::DACSetChannelCal(
            settings.board, channel,
            platform::ToAnsiCodePage(platform::Utf16FromUtf8(path)).c_str());
        if (r != 0) {
            result.state = TableState::Unknown;
            throw ChannelStop{DeviceFailure("DACSetChannelCal", r)};
        }
        // Loaded but not yet confirmed. RunChannel marks the table verified only after the as-left
        // sweep returns.
        result.state = TableState::NewNotVerified;
        observer.TableUploaded(channel, result.tableSha256);
        Pause(settings.settle);
        Advance(std::chrono::duration<double>(settings.settle).count());
        return table;
    }

    std::string Beyond(const char *sweepName, double worst) const
    {
        // The failure text: the sweep's phase name, its worst error in steps and the tolerance.
        return std::string(sweepName) + " error " + StepsNumberText(worst) + " steps, tolerance " +
               StepsNumberText(settings.tolerance);
    }

    // The temperature term of the meter's figures, when the temperature and its coefficient
    // are known.
    std::optional<metrology::TemperatureTerm> TemperatureTerm() const
    {
        // Needs both the temperature and the range's coefficient; if either is missing,
        // temperature stays out of the budget.
        if (!settings.temperature || !figures.perDegree)
            return std::nullopt;
        return metrology::TemperatureTerm{*settings.temperature, figures.band, *figures.perDegree};
    }

    // The channel's points, each with its uncertainty when the meter's figures are known, and
    // each sweep's largest U.
    void Evaluate(ChannelResult &result)
    {
        // Moved out, then cleared, so the next channel starts with an empty list.
        result.points = std::move(channelPoints);
        channelPoints.clear();
        // Without figures, points keep no uncertainty, and asFoundU, asLeftU and the TUR stay
        // unset.
        if (!figures.Evaluated())
            return;
        const std::optional<metrology::Pooled> pooled = pool.Value();
        const auto KeepLargest = [](std::optional<double> &largest, double u) {
            // A sweep's largest U, never below 0.
            largest = std::max(largest.value_or(0.0), u);
        };
        for (Point &p : result.points) {
            // A point read once has deviation 0 and leans on the pooled repeatability.
            p.uncertainty = metrology::EvaluatePoint({
                .readings = {p.readings, p.volts, p.deviation.value_or(0)},
                .pooled = pooled,
                .accuracy = *figures.accuracy,
                .range = figures.range,
                .statedAtK2 = figures.statedAtK2,
                .resolution = figures.resolution,
                .temperature = TemperatureTerm(),
                .nominal = p.ideal,
                .step = span.Step(),
            });
            if (p.phase == Phase::AsFound)
                KeepLargest(result.asFoundU, p.uncertainty->expandedSteps);
            else if (p.phase == Phase::AsLeft)
                KeepLargest(result.asLeftU, p.uncertainty->expandedSteps);
        }
    }

    // The verdict on the deciding sweep by the run's rule (each point's error against the
    // tolerance and its U), its TUR, and why it did not pass. A verification decides on the
    // sweep as found: that is the state the channel is left in.
    void Decide(ChannelResult &result, Phase deciding)
    {
        metrology::Outcome outcome = metrology::Outcome::Pass;
        const Point *decided = nullptr; // the worst outcome's point of the largest |error|
        for (const Point &p : result.points) {
            if (p.phase != deciding)
                continue;
            // A point without uncertainty is judged with U = 0.
            const double u = p.uncertainty ? p.uncertainty->expandedSteps : 0.0;
            const metrology::Outcome o = metrology::Decide(settings.rule, metrology::Judged::AsLeft,
                                                           p.error, settings.tolerance, u);
            // A point replaces the decided one when its outcome compares greater, or when the
            // outcomes are equal and its |error| is larger.
            if (!decided || o > outcome ||
                (o == outcome && std::fabs(p.error) > std::fabs(decided->error))) {
                outcome = o;
                decided = &p;
            }
        }
        const std::optional<double> largestU =
            deciding == Phase::AsFound ? result.asFoundU : result.asLeftU;
        // The TUR uses the deciding sweep's largest U, so a run without figures gets no TUR.
        if (largestU)
            result.tur = metrology::TestUncertaintyRatio(settings.tolerance, *largestU);
        result.verdict = VerdictOf(outcome);
        // When no point belongs to the deciding phase, the verdict stays Pass and no failure text
        // is set.
        if (Passed(result.verdict) || !decided)
            return;
        result.failure = Beyond(PhaseName(deciding), decided->error);
        // An error within tolerance that still failed was failed by the guard band, so U is added
        // to the reason.
        if (std::fabs(decided->error) <= settings.tolerance && decided->uncertainty)
            result.failure +=
                " less the guard band U = " + StepsNumberText(decided->uncertainty->expandedSteps) +
                " steps";
    }

    // Runs the channel's steps. A lost meter or an abort ends the run: `runStop` gets the
    // run's status and why.
    ChannelResult RunChannel(std::optional<std::pair<RunStatus, std::string>> &runStop)
    {
        ChannelResult result;
        result.channel = channel;
        try {
            // Routing and the probe check come first. The table is replaced only after the
            // as-found sweep has recorded the old state.
            Route();
            ProbeCheck();
            result.worstAsFound = Sweep(Phase::AsFound, nullptr);
            Phase deciding = Phase::AsFound;
            if (settings.mode == Mode::Calibrate) {
                LoadIdentity(result);
                const std::vector<CodeReadings> readings = Characterise();
                const std::vector<uint16_t> table = Upload(readings, result);
                result.worstAsLeft = Sweep(Phase::AsLeft, &table);
                // Reached only when the as-left sweep returned; the verdict decided next may still
                // fail.
                result.state = TableState::NewVerified;
                deciding = Phase::AsLeft;
            }
            Evaluate(result);
            Decide(result, deciding);
        } catch (const ChannelStop &stop) {
            result.verdict = Verdict::Fail;
            result.failure = stop.reason;
        } catch (const MeterLost &lost) {
            result.verdict = Verdict::Fail;
            result.failure = lost.reason;
            runStop.emplace(RunStatus::Failed, "the meter was lost: " + lost.reason);
        } catch (const RunAborted &) {
            // An abort leaves the verdict at its default and sets only the failure text.
            result.failure = "aborted";
            runStop.emplace(RunStatus::Aborted, "aborted");
        } catch (const std::exception &e) {
            result.verdict = Verdict::Fail;
            result.failure = e.what();
            runStop.emplace(RunStatus::Failed, e.what());
        }
        // After a stop, the points taken so far are still evaluated. After a normal end the list
        // is already empty.
        if (!channelPoints.empty()) // stopped part way: its points so far
            Evaluate(result);
        return result;
    }

    // Step 1: the board and the meter, then the board's range. Throws ChannelStop with the
    // reason the run cannot start.
    BoardInfo OpenBoard()
    {
        const uint32_t index = settings.board;
        const device::BoardCheck found = device::OpenBoard(index);
        if (!found)
            throw ChannelStop{found.Error().reason};
        BoardInfo board;
        board.index = index;
        board.productId = found->productId;
        board.name = found->name;
        board.simulatedBench = device::BoundToSimulatedBench();
        if (found->channelCount == 0)
            throw ChannelStop{device::NoChannelCountReason(*found)};
        board.channelCount = found->channelCount;
        // An empty list means every channel: a board with 4 channels gives 0 to 3.
        if (settings.channels.empty())
            for (uint32_t c = 0; c < board.channelCount; ++c)
                settings.channels.push_back(c);
        for (uint32_t c : settings.channels)
            if (c >= board.channelCount)
                throw ChannelStop{"board " + std::to_string(index) + " has no channel " +
                                  std::to_string(c) + " (it has " +
                                  std::to_string(board.channelCount) + ")"};
        // Checked on the final list, so a scanner route must map every channel to be run.
        if (const platform::Result<void> covered =
                ScannerMapCovers(settings.route, settings.channels);
            !covered)
            throw ChannelStop{covered.Reason()};
        return board;
    }

    // The board's range, set once the meter is known to judge the run.
    void SetRange()
    {
        // Called after OpenMeter, so a run refused by the meter or its figures leaves the board's
        // range as it was.
        CheckAbort();
        const uint32_t r = pellux::DACSetBoardRange(settings.board, settings.range);
        if (r != 0)
            throw ChannelStop{DeviceFailure("DACSetBoardRange", r)};
    }

    meter::Identity OpenMeter(RunInfo &info)
    {
        meter.Open(settings.meterResource, settings.meterOptions);
        const meter::Identity identity = meter.Identify();
        const platform::Result<meter::ProfileChoice> choice =
            meter::ChooseProfile(identity, settings.meterModel);
        if (!choice)
            throw ChannelStop{choice.Reason()};
        if (settings.route.kind == RouteKind::Scanner && !choice->profile->HasScanner())
            throw ChannelStop{meter::NoScannerText(*choice->profile) +
                              ": route it by a switch command or by the operator"};
        meter.UseProfile(*choice->profile);
        info.meterProfile = choice->profile;
        if (!choice->warning.empty())
            info.meterNotes.push_back(choice->warning);
        if (std::string note = meter::NplcNote(*choice->profile, settings.nplc); !note.empty())
            info.meterNotes.push_back(std::move(note));
        // The profile is chosen before the reset, and figures are found before configuring,
        // because the range to configure comes from the figures.
        meter.Reset();
        figures = FiguresFor(identity);
        const double nplc = meter.ConfigureDcVolts(figures.range, settings.nplc);
        // The timeout follows the NPLC the meter accepted, not the one asked for.
        readTimeout = meter::ReadTimeout(nplc, settings.meterOptions.timeout);
        return identity;
    }

    // The meter's figures for the span: its fixed range, and its figures from the
    // user or the table. Throws ChannelStop when the rule needs figures there are none of, or
    // when the TUR foreseen at the span's end is below the least the user takes.
    MeterFigures FiguresFor(const meter::Identity &identity) const
    {
        const metrology::MeterModel *model =
            metrology::FindMeterModel(identity.maker, identity.model);
        // The range must hold the larger magnitude: a span of -10 V to +5 V needs 10 V.
        const double largest = std::max(std::fabs(span.minimum), std::fabs(span.fullScale));
        const platform::Result<double> range = metrology::FixedRange(model, largest);
        if (!range)
            throw ChannelStop{range.Reason()};
        MeterFigures s;
        s.range = *range;
        s.period = settings.period;
        if (model) {
            // The table's k=2 statement does not apply when the user supplies their own figures.
            s.statedAtK2 = model->statedAtK2 && !settings.meterAccuracy;
            s.band = model->band;
            s.resolution = metrology::DisplayCount(*model, *range, settings.nplc).value_or(0);
            if (const metrology::RangeRow *r = model->Range(*range))
                s.perDegree = r->perDegree;
        }
        const platform::Result<metrology::Accuracy> accuracy =
            metrology::AccuracyFor(model, settings.meterAccuracy, *range, settings.period);
        if (accuracy) {
            s.accuracy = *accuracy;
            s.source = settings.meterAccuracy ? std::string("the user's figures")
                                              : "the table's " + std::string(model->maker) + " " +
                                                    std::string(model->model) + " row";
        } else {
            s.source = accuracy.Reason();
        }
        // Only the simple rule can run without figures.
        if (settings.rule != metrology::Rule::Simple && !s.Evaluated())
            throw ChannelStop{std::string(metrology::RuleText(settings.rule)) +
                              " acceptance needs the meter's figures, and " + s.source};
        if (settings.minimumTur) {
            // The tolerance is given to the forecast in volts: steps times the step size.
            const platform::Result<metrology::TurForecast> forecast = metrology::ForecastTur({
                .model = model,
                .userFigures = settings.meterAccuracy,
                .range = *range,
                .period = settings.period,
                .largestAbsVolts = largest,
                .resolution = s.resolution,
                .temperature = settings.temperature,
                .tolerance = settings.tolerance * span.Step(),
            });
            if (!forecast)
                throw ChannelStop{"a least TUR needs the meter's figures, and " +
                                  forecast.Reason()};
            // A forecast with no TUR is refused, as is one below the least TUR set.
            if (!forecast->tur || *forecast->tur < *settings.minimumTur)
                throw ChannelStop{metrology::TurRefusal(*forecast, *settings.minimumTur)};
        }
        return s;
    }

    RunResult Run()
    {
        RunResult result;
        result.start = std::chrono::system_clock::now();
        started = std::chrono::steady_clock::now();
        RunInfo info;
        info.settings = &settings;
        info.start = result.start;
        try {
            // Any of these steps can throw. Every failure before the channel loop leaves all
            // channels unstarted and sends no observer call.
            span = SpanOf(settings.range);
            sweep = SweepCounts(settings.sweepPoints);
            codes = CharacterisationCodes(settings.characterisePoints);
            readTimeout = meter::ReadTimeout(settings.nplc, settings.meterOptions.timeout);
            // Checks the meter's calibration date against the run's UTC date, the first ten
            // characters of its ISO text, over the period.
            if (!settings.meterCalibrated.empty())
                if (const platform::Result<void> covered = metrology::CheckCalibrationDate(
                        settings.meterCalibrated, IsoUtcText(result.start).substr(0, 10),
                        settings.period);
                    !covered)
                    throw ChannelStop{covered.Reason()};
            CheckAbort();
            info.board = OpenBoard();
            CheckAbort();
            info.meter = OpenMeter(info);
            info.figures = figures;
            SetRange();
        } catch (const ChannelStop &stop) {
            result.failure = stop.reason;
        } catch (const RunAborted &) {
            result.status = RunStatus::Aborted;
            result.failure = "aborted";
        } catch (const meter::Error &e) {
            // A meter error after Abort counts as aborted; otherwise the run failed.
            result.status = abort ? RunStatus::Aborted : RunStatus::Failed;
            result.failure = e.what();
        } catch (const std::exception &e) {
            result.failure = e.what();
        }
        // Any failure text means the run never started.
        if (!result.failure.empty()) {
            result.notStarted = settings.channels;
            result.end = std::chrono::system_clock::now();
            return result;
        }

        info.channels = settings.channels;
        info.sweepCounts = sweep;
        info.characterisationCodes = codes;
        channelCount = settings.channels.size();
        // The floor estimate for all channels, which progress fractions are measured against.
        planned = FloorSeconds(settings, channelCount);
        observer.RunStarted(info);

        result.status = RunStatus::Complete;
        // After each channel that did not end the run, done jumps to at least the end of that
        // channel's planned share. With 100 s per channel, a channel 0 stopped at 30 s moves done
        // to 100.
        for (channelIndex = 0; channelIndex < channelCount; ++channelIndex) {
            channel = settings.channels[channelIndex];
            std::optional<std::pair<RunStatus, std::string>> runStop;
            result.channels.push_back(RunChannel(runStop));
            observer.ChannelFinished(result.channels.back());
            // Channels after this one are listed as not started; this channel already has its
            // result.
            if (runStop) {
                result.status = runStop->first;
                result.failure = runStop->second;
                result.notStarted.assign(settings.channels.begin() + long(channelIndex) + 1,
                                         settings.channels.end());
                break;
            }
            // A channel that stopped early skips its planned work.
            done = std::max(done, ChannelSeconds() * double(channelIndex + 1));
        }
        if (result.status == RunStatus::Complete) {
            // A complete run ends with a final report at exactly 1.0.
            done = planned;
            Advance(0);
        }
        result.end = std::chrono::system_clock::now();
        observer.RunFinished(result);
        return result;
    }
};

// The observer is held by reference, so it must outlive the Calibration. Settings are moved into
// Impl.
Calibration::Calibration(Settings settings, Observer &observer, AskOperator ask)
    : fImpl(std::make_unique<Impl>(std::move(settings), observer, std::move(ask)))
{
}

Calibration::~Calibration() = default;

// Blocks the calling thread until every channel is done or the run stops; Abort ends it early.
RunResult Calibration::Run()
{
    return fImpl->Run();
}

void Calibration::Abort()
{
    {
        // Set under the pause mutex, so a Pause between its check and its wait cannot miss the
        // notify.
        std::lock_guard lock(fImpl->pauseMutex);
        fImpl->abort = true;
    }
    fImpl->pauseWake.notify_all();
    // Ends a meter read under way; OnMeter then sees the flag and reports an abort.
    fImpl->meter.Abort();
}

bool Calibration::Aborted() const
{
    return fImpl->abort.load();
}

// The least time a run takes, without retakes or routing. Verify mode with 11 sweep counts, NPLC 1
// and a 0.1 s point settle gives 13 × (0.02 + 0.1) = 1.56 s per channel.
double Calibration::FloorSeconds(const Settings &settings, size_t channels)
{
    const size_t sweep = SweepCounts(settings.sweepPoints).size();
    const double reading = settings.nplc * kCycleSeconds;
    const double pointSettle = std::chrono::duration<double>(settings.pointSettle).count();
    const double settle = std::chrono::duration<double>(settings.settle).count();
    // The probe check's two counts, then the as-found sweep.
    double perChannel = double(2 + sweep) * (reading + pointSettle);
    // Calibrate adds one point settle per code, readingsPerCode readings per code, a second sweep,
    // and two table settles for the identity and uploaded tables.
    if (settings.mode == Mode::Calibrate) {
        const size_t codes = CharacterisationCodes(settings.characterisePoints).size();
        perChannel += codes * pointSettle + double(codes * settings.readingsPerCode) * reading;
        perChannel += double(sweep) * (reading + pointSettle);
        perChannel += 2 * settle;
    }
    return perChannel * double(channels);
}

} // namespace autocal
