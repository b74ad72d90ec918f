// The closed loop on the simulated bench (the device library bound as the program binds it)
// against the simulated meter, a real `pellux-sim meter` process reading the same bench.
#include "autocal/Calibration.h"
#include "simulator/AnalogModel.h"
#include "tests/simulator/MeterProcess.h"
#include "tests/simulator/SimTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <tuple>

namespace {

using namespace std::chrono_literals;
using autocal::Phase;
using autocal::RunStatus;
using autocal::TableState;
using autocal::Verdict;
using simtest::SetEnv;

// Everything the observer heard, in order.
struct Heard : autocal::Observer
{
    std::vector<std::string> events;
    std::vector<autocal::Point> points;
    std::vector<autocal::ChannelResult> channels;
    std::optional<autocal::RunInfo> info;
    double lastFraction = 0;
    bool fractionFell = false;
    std::function<void(const autocal::Point &)> onPoint;

    void RunStarted(const autocal::RunInfo &i) override
    {
        info = i;
        events.push_back("run started");
    }
    void PhaseStarted(uint32_t channel, Phase phase) override
    {
        events.push_back(std::to_string(channel) + " " + autocal::PhaseName(phase));
    }
    void PointMeasured(const autocal::Point &p) override
    {
        points.push_back(p);
        if (onPoint)
            onPoint(p);
    }
    void ProgressMade(const autocal::Progress &p) override
    {
        fractionFell = fractionFell || p.fraction < lastFraction;
        lastFraction = p.fraction;
    }
    void ChannelFinished(const autocal::ChannelResult &c) override { channels.push_back(c); }
    void RunFinished(const autocal::RunResult &) override { events.push_back("run finished"); }

    std::vector<autocal::Point> PointsOf(uint32_t channel, Phase phase) const
    {
        std::vector<autocal::Point> out;
        for (const autocal::Point &p : points)
            if (p.channel == channel && p.phase == phase)
                out.push_back(p);
        return out;
    }
};

class Loop : public simtest::BenchFixture
{
protected:
    void SetUp() override
    {
        simtest::BenchFixture::SetUp();
        SetEnv("PELLUX_SIM_LOG", LogPath().string());
        std::filesystem::create_directories(Folder() / "tables");
    }

    std::filesystem::path LogPath() const { return Folder() / "calls.log"; }
    std::string Log() const { return simtest::ReadWholeFile(LogPath()); }
    // The flash calls the log holds.
    std::vector<std::string> FlashCalls() const
    {
        std::vector<std::string> calls;
        std::istringstream lines(Log());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("DACSetChannelCal", 0) == 0 ||
                line.rfind("PELLUX_FlashEraseSector", 0) == 0)
                calls.push_back(line);
        return calls;
    }

    // The meter on the bench as it is now (start it after the environment is set).
    void StartMeter(std::vector<std::string> options = {})
    {
        options.insert(options.begin(), {"--listen", "127.0.0.1:0", "--time-scale", "0"});
        fMeter = std::make_unique<simtest::MeterProcess>(PELLUX_SIM_PATH, options);
    }

    autocal::Settings Quick(uint32_t range)
    {
        autocal::Settings s;
        s.range = range;
        s.meterResource = fMeter ? fMeter->TcpResource() : "TCPIP::127.0.0.1::1::SOCKET";
        s.settle = 0ms;
        s.pointSettle = 0ms;
        s.tableFolder = (Folder() / "tables").string();
        return s;
    }

    autocal::RunResult Run(const autocal::Settings &s, Heard &heard, autocal::AskOperator ask = {})
    {
        autocal::Calibration calibration(s, heard, std::move(ask));
        return calibration.Run();
    }

    // The worst error of the channel's table in flash over every count, in steps, from the
    // bench's own model of the channel: what the table does, free of the meter's noise.
    double TrueWorst(uint32_t board, uint32_t channel, uint32_t range, sim::AnalogKind kind)
    {
        const sim::Table table = StoredTable(board, channel);
        const sim::ChannelErrors errors = sim::ErrorsFor(board, channel, kind);
        const autocal::Span span = autocal::SpanOf(range);
        double worst = 0;
        for (size_t count = 0; count < table.size(); ++count)
            worst = std::max(worst, std::fabs(span.ErrorSteps(
                                        double(count), sim::OutputVolts(sim::RangeAt(range), errors,
                                                                        table[count]))));
        return worst;
    }

    std::unique_ptr<simtest::MeterProcess> fMeter;
};

double WorstOf(const std::vector<autocal::ChannelResult> &channels,
               std::optional<double> autocal::ChannelResult::*field)
{
    double worst = 0;
    for (const autocal::ChannelResult &c : channels)
        worst = std::max(worst, std::fabs((c.*field).value_or(99)));
    return worst;
}

// ----- a whole board -----

struct BoardCase
{
    const char *name;
    const char *boards;
    uint32_t board;
    uint32_t range;
    uint32_t channels;
    const char *route; // scanner, or a switch command calling pellux-sim probe
};

class WholeBoard : public Loop, public ::testing::WithParamInterface<BoardCase>
{
};

TEST_P(WholeBoard, EveryChannelPassesAsLeftWithinTheLimitOfItsCodes)
{
    const BoardCase &c = GetParam();
    SetEnv("PELLUX_SIM_BOARDS", c.boards);
    StartMeter();
    autocal::Settings s = Quick(c.range);
    s.board = c.board;
    std::string error;
    const std::string route =
        c.route == std::string("scanner")
            ? std::string("scanner")
            : "command:" + std::string(PELLUX_SIM_PATH) + " probe {board} {channel}";
    const platform::Result<autocal::RouteSpec> parsed = autocal::ParseRouteSpec(route);
    ASSERT_TRUE(parsed) << parsed.Reason();
    s.route = *parsed;
    Heard heard;
    const autocal::RunResult result = Run(s, heard);

    ASSERT_EQ(result.status, RunStatus::Complete) << result.failure;
    EXPECT_TRUE(result.AllPassed());
    ASSERT_EQ(result.channels.size(), c.channels);
    for (const autocal::ChannelResult &ch : result.channels) {
        SCOPED_TRACE("channel " + std::to_string(ch.channel));
        EXPECT_EQ(ch.state, TableState::NewVerified);
        EXPECT_EQ(ch.verdict, Verdict::Pass) << ch.failure;
        EXPECT_GT(std::fabs(ch.worstAsFound.value_or(0)), 1.0); // uncalibrated: visibly off
        EXPECT_EQ(ch.tableSha256.size(), 64u);
    }
    // One raw code is about 1.07 steps, so no table does better than about 0.53 steps; the
    // table in flash, judged at every count by the bench's own model, is never worse than the
    // manual two-point table's 0.64 steps.
    double truth = 0;
    for (const autocal::ChannelResult &ch : result.channels) {
        const double worst = TrueWorst(c.board, ch.channel, c.range, sim::AnalogKind::Linear);
        EXPECT_LE(worst, 0.64) << "channel " << ch.channel;
        truth = std::max(truth, worst);
    }
    // The figures, in the test's XML report (--gtest_output=xml).
    RecordProperty("worst_as_left_measured",
                   std::to_string(WorstOf(result.channels, &autocal::ChannelResult::worstAsLeft)));
    RecordProperty("worst_table_error_every_count", std::to_string(truth));
    EXPECT_FALSE(heard.fractionFell);
    EXPECT_DOUBLE_EQ(heard.lastFraction, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Bench, WholeBoard,
    ::testing::Values(BoardCase{"SixteenScannerPlusMinus5", "0=0x8070", 0, 1, 16, "scanner"},
                      BoardCase{"SixteenScanner0To10", "0=0x8070", 0, 2, 16, "scanner"},
                      BoardCase{"FourSwitchedPlusMinus5", "0=0x8070,3=0x8076", 3, 1, 4, "command"},
                      BoardCase{"FourSwitched0To10", "0=0x8070,3=0x8076", 3, 2, 4, "command"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Loop, EveryStepIsHeardInOrderAndTheSweepsKnowTheirCodes)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8076");
    StartMeter();
    autocal::Settings s = Quick(0);
    s.channels = {2};
    Heard heard;
    const autocal::RunResult result = Run(s, heard);
    ASSERT_EQ(result.status, RunStatus::Complete) << result.failure;
    EXPECT_EQ(heard.events, (std::vector<std::string>{"run started", "2 probe", "2 as-found",
                                                      "2 identity", "2 characterise", "2 upload",
                                                      "2 as-left", "run finished"}));
    ASSERT_TRUE(heard.info);
    EXPECT_EQ(heard.info->board.productId, 0x8076u);
    EXPECT_EQ(heard.info->board.channelCount, 4u);
    EXPECT_EQ(heard.info->meter.model, "SIM-DMM6");

    const auto asFound = heard.PointsOf(2, Phase::AsFound);
    const auto asLeft = heard.PointsOf(2, Phase::AsLeft);
    ASSERT_EQ(asFound.size(), 17u);
    ASSERT_EQ(asLeft.size(), 17u);
    EXPECT_FALSE(asFound[0].rawCode);
    // As left, the table's entry for a count is the raw code: about 0x07FE for count 0.
    ASSERT_TRUE(asLeft[0].rawCode);
    EXPECT_NEAR(*asLeft[0].rawCode, 0x07FE, 16);
    for (const autocal::Point &p : heard.PointsOf(2, Phase::Characterise))
        EXPECT_EQ(p.rawCode, p.count);
    // The flash holds what the run uploaded.
    EXPECT_EQ(StoredTable(0, 2)[0], *asLeft[0].rawCode);
    EXPECT_EQ(FlashCalls().size(), 2u) << Log();
}

TEST_F(Loop, TheMultipointTableTakesOutTheNonlinearityThatTwoPointLeaves)
{
    SetEnv("PELLUX_SIM_ANALOG", "realistic");
    StartMeter();
    const auto kind = sim::AnalogKind::Realistic;
    double measured[2] = {}, truth[2] = {};
    for (autocal::Method method : {autocal::Method::Multipoint, autocal::Method::TwoPoint}) {
        SCOPED_TRACE(autocal::MethodName(method));
        autocal::Settings s = Quick(1);
        s.method = method;
        s.tolerance = 2.5;
        Heard heard;
        const autocal::RunResult result = Run(s, heard);
        ASSERT_EQ(result.status, RunStatus::Complete) << result.failure;
        ASSERT_EQ(result.channels.size(), 16u);
        measured[int(method)] = WorstOf(result.channels, &autocal::ChannelResult::worstAsLeft);
        for (uint32_t c = 0; c < 16; ++c) {
            const double worst = TrueWorst(0, c, 1, kind);
            truth[int(method)] = std::max(truth[int(method)], worst);
            if (method != autocal::Method::Multipoint)
                continue;
            // What no table can beat: half a code, or half the gap that a rising carry step
            // leaves between the outputs of 0x7FFF and 0x8000; and what the model cannot know
            // better than its readings: three times the noise of a code's mean (10 µV rms, two
            // readings).
            const sim::ChannelErrors e = sim::ErrorsFor(0, c, kind);
            const double code = 65536.0 / (e.fullScaleCode - e.minimumCode);
            const double noise = 3 * 10e-6 / std::sqrt(2.0) / autocal::SpanOf(1).Step();
            EXPECT_LE(worst, std::max(code, code + e.carrySteps) / 2 + noise) << "channel " << c;
        }
    }
    for (autocal::Method m : {autocal::Method::Multipoint, autocal::Method::TwoPoint}) {
        RecordProperty(std::string(autocal::MethodName(m)) + "_worst_as_left_measured",
                       std::to_string(measured[int(m)]));
        RecordProperty(std::string(autocal::MethodName(m)) + "_worst_table_error_every_count",
                       std::to_string(truth[int(m)]));
    }
    EXPECT_GT(truth[int(autocal::Method::TwoPoint)], 1.5);
    EXPECT_LE(measured[int(autocal::Method::Multipoint)], 0.7);
    EXPECT_GT(measured[int(autocal::Method::TwoPoint)], 1.5);
}

TEST_F(Loop, VerifyWritesNothingAndDecidesOnTheTableFound)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8076");
    StartMeter();
    autocal::Settings s = Quick(1);
    Heard heard;
    ASSERT_TRUE(Run(s, heard).AllPassed()); // calibrated first

    std::filesystem::remove(LogPath());
    s.mode = autocal::Mode::Verify;
    Heard verified;
    const autocal::RunResult result = Run(s, verified);
    EXPECT_TRUE(result.AllPassed()) << result.failure;
    EXPECT_TRUE(FlashCalls().empty()) << Log();
    for (const autocal::ChannelResult &c : result.channels) {
        EXPECT_EQ(c.state, TableState::Unchanged);
        EXPECT_FALSE(c.worstAsLeft);
        EXPECT_LE(std::fabs(*c.worstAsFound), 1.0);
    }

    // The identity tables of a board fresh from the factory fail it.
    simtest::SimOutput(PELLUX_SIM_PATH, {"reset"});
    Heard fresh;
    const autocal::RunResult found = Run(s, fresh);
    EXPECT_EQ(found.status, RunStatus::Complete);
    EXPECT_FALSE(found.AllPassed());
    for (const autocal::ChannelResult &c : found.channels)
        EXPECT_EQ(c.verdict, Verdict::Fail);
}

// ----- what must never reach the flash -----

struct SafetyCase
{
    const char *name;
    std::vector<std::string> meterOptions;
    const char *weak;  // PELLUX_SIM_WEAK
    const char *route; // --route, with SIM for pellux-sim's path
    size_t flashCalls; // in the call log
    RunStatus status;
    TableState state;    // of the first channel
    const char *failure; // in the first channel's failure
};

class Safety : public Loop, public ::testing::WithParamInterface<SafetyCase>
{
};

TEST_P(Safety, FlashIsTouchedOnlyWhenTheChannelIsMeasuredAndTheTableIsSound)
{
    const SafetyCase &c = GetParam();
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8076");
    if (c.weak)
        SetEnv("PELLUX_SIM_WEAK", c.weak);
    StartMeter(c.meterOptions);
    autocal::Settings s = Quick(2);
    s.channels = {1};
    s.meterOptions.timeout = 300ms;
    std::string route = c.route, error;
    if (const size_t at = route.find("SIM"); at != std::string::npos)
        route.replace(at, 3, PELLUX_SIM_PATH);
    const platform::Result<autocal::RouteSpec> parsed = autocal::ParseRouteSpec(route);
    ASSERT_TRUE(parsed) << parsed.Reason();
    s.route = *parsed;
    Heard heard;
    const autocal::RunResult result = Run(s, heard);

    EXPECT_EQ(result.status, c.status) << result.failure;
    EXPECT_FALSE(result.AllPassed());
    EXPECT_EQ(FlashCalls().size(), c.flashCalls) << Log();
    ASSERT_EQ(result.channels.size(), 1u);
    const autocal::ChannelResult &ch = result.channels[0];
    EXPECT_EQ(ch.state, c.state);
    EXPECT_NE(ch.verdict, Verdict::Pass);
    EXPECT_NE(ch.failure.find(c.failure), std::string::npos) << ch.failure;
}

INSTANTIATE_TEST_SUITE_P(
    Bench, Safety,
    ::testing::Values(SafetyCase{"SilentMeter",
                                 {"--fault", "silent"},
                                 nullptr,
                                 "scanner",
                                 0,
                                 RunStatus::Failed,
                                 TableState::Unchanged,
                                 "no answer"},
                      SafetyCase{"ProbeOnAnotherChannel",
                                 {},
                                 nullptr,
                                 "command:SIM probe 0 3",
                                 0,
                                 RunStatus::Complete,
                                 TableState::Unchanged,
                                 "the meter does not follow channel 1"},
                      // Two probe readings and 17 as-found ones, then the line drops.
                      SafetyCase{"MeterLostAfterTheIdentityTable",
                                 {"--fault", "drop-after=19"},
                                 nullptr,
                                 "scanner",
                                 1,
                                 RunStatus::Failed,
                                 TableState::Identity,
                                 "connection"},
                      SafetyCase{"ChannelShortOfFullScale",
                                 {},
                                 "0/1",
                                 "scanner",
                                 1,
                                 RunStatus::Complete,
                                 TableState::Identity,
                                 "channel 1 cannot reach 10 V"},
                      SafetyCase{"SwitchCommandFails",
                                 {},
                                 nullptr,
                                 "command:SIM probe 0 9",
                                 0,
                                 RunStatus::Complete,
                                 TableState::Unchanged,
                                 "exited with status"}),
    [](const auto &info) { return std::string(info.param.name); });

// A whole calibration against the simulated meter speaking each maker's dialect, which
// refuses every command of another (-113): the run goes through only when the profile chosen
// by *IDN? sends that model's commands alone. The commands and the manuals they come from are
// in tests/meter/ProfilesTest.cpp.
struct DialectRun
{
    const char *model; // pellux-sim meter --model
    const char *profile;
    // How the probe reaches the channel: the bench's own switch, or the model's scanner.
    bool scanner = false;
    double nplc = 1; // one the model has, so that nothing is warned of
};

// How the meter is reached: pellux-sim meter --protocol.
enum class Via
{
    Socket,
    Vxi11,
    Hislip,
    Prologix
};

const DialectRun kDialects[] = {
    {"SIM-DMM6", "generic SCPI"},
    {"34401A", "Keysight 34401A"},
    {"34410A", "Keysight 34410A"},
    {"34461A", "Keysight 34461A"},
    {"34465A", "Keysight 34465A"},
    {"2000", "Keithley 2000"},
    {"2010", "Keithley 2010"},
    {"DMM6500", "Keithley DMM6500"},
    {"DMM7510", "Keithley DMM7510"},
    {"DM3058", "Rigol DM3058", false, 2.5},
    {"DM3068", "Rigol DM3068"},
    {"SDM3045X", "Siglent SDM3045X"},
    {"SDM3065X", "Siglent SDM3065X"},
    {"8845A", "Fluke 8845A"},
    {"8846A", "Fluke 8846A"},
    {"34970A", "Keysight 34970A", true},
    {"34972A", "Keysight 34972A", true},
    {"DAQ970A", "Keysight DAQ970A", true},
};

class Dialect : public Loop, public testing::WithParamInterface<std::tuple<DialectRun, Via>>
{
};

// Every channel of a board, against the meter in each model's dialect over each way of reaching
// it.
TEST_P(Dialect, AWholeBoardCalibratesInTheModelsOwnCommands)
{
    const auto &[dialect, via] = GetParam();
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8076");
    static const char *const kProtocols[] = {"socket", "vxi11", "hislip", "prologix"};
    StartMeter({"--model", dialect.model, "--protocol", kProtocols[int(via)]});
    autocal::Settings s = Quick(0);
    switch (via) {
    case Via::Socket:
        break;
    case Via::Vxi11:
        // The meter's own portmapper, so that tests run side by side.
        s.meterResource = "TCPIP::127.0.0.1::inst0::INSTR";
        s.meterOptions.portmapperPort = fMeter->Port();
        break;
    case Via::Hislip:
        s.meterResource = fMeter->HislipResource();
        break;
    case Via::Prologix:
        s.meterResource = "GPIB0::22::INSTR";
        s.meterOptions.gpib = "prologix:127.0.0.1:" + fMeter->FirstLine();
        break;
    }
    s.nplc = dialect.nplc;
    // A meter without a scanner has the bench's probe moved by command.
    const auto route = autocal::ParseRouteSpec(
        dialect.scanner ? "scanner" : "command:" PELLUX_SIM_PATH " probe {board} {channel}");
    ASSERT_TRUE(route);
    s.route = *route;
    Heard heard;
    const autocal::RunResult result = Run(s, heard);
    ASSERT_EQ(result.status, RunStatus::Complete) << result.failure;
    ASSERT_EQ(result.channels.size(), 4u);
    for (const autocal::ChannelResult &c : result.channels)
        EXPECT_EQ(c.state, TableState::NewVerified) << c.channel << ": " << c.failure;
    EXPECT_TRUE(result.AllPassed());
    ASSERT_TRUE(heard.info && heard.info->meterProfile);
    EXPECT_EQ(heard.info->meterProfile->name, dialect.profile);
    EXPECT_TRUE(heard.info->meterNotes.empty()) << heard.info->meterNotes.front();
}

std::string DialectName(const testing::TestParamInfo<std::tuple<DialectRun, Via>> &info)
{
    static const char *const kNames[] = {"Socket", "Vxi11", "Hislip", "Prologix"};
    std::string model = std::get<0>(info.param).model;
    std::replace(model.begin(), model.end(), '-', '_');
    return model + "_" + kNames[int(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    Models, Dialect,
    testing::Combine(testing::ValuesIn(kDialects),
                     testing::Values(Via::Socket, Via::Vxi11, Via::Hislip, Via::Prologix)),
    DialectName);

TEST_F(Loop, AMeterWithoutAScannerRefusesScannerRoutingBeforeTheRunStarts)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8076");
    StartMeter({"--model", "34465A"});
    autocal::Settings s = Quick(0);
    s.channels = {1, 2};
    Heard heard;
    const autocal::RunResult result = Run(s, heard);
    EXPECT_EQ(result.status, RunStatus::Failed);
    EXPECT_EQ(result.failure, "the Keysight 34465A has no scanner card to route the probe: route "
                              "it by a switch command or by the operator");
    EXPECT_TRUE(result.channels.empty());
    EXPECT_EQ(result.notStarted, (std::vector<uint32_t>{1, 2}));
    EXPECT_FALSE(heard.info);
    // Nothing reached the board beyond opening it: its range was never set.
    EXPECT_EQ(Log().find("DACSetBoardRange"), std::string::npos) << Log();
}

TEST_F(Loop, AMeterOfNoProfileIsDrivenGenericallyAndWarnedOf)
{
    StartMeter({"--model", "DVM-9"});
    autocal::Settings s = Quick(0);
    s.channels = {0};
    Heard heard;
    const autocal::RunResult result = Run(s, heard);
    ASSERT_EQ(result.status, RunStatus::Complete) << result.failure;
    ASSERT_TRUE(heard.info);
    EXPECT_TRUE(heard.info->meterProfile->Generic());
    ASSERT_EQ(heard.info->meterNotes.size(), 1u);
    EXPECT_NE(heard.info->meterNotes[0].find("DVM-9"), std::string::npos);
}

TEST_F(Loop, AChannelThatFailsDoesNotStopTheNext)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8076");
    SetEnv("PELLUX_SIM_WEAK", "0/1");
    StartMeter();
    autocal::Settings s = Quick(0);
    Heard heard;
    const autocal::RunResult result = Run(s, heard);
    EXPECT_EQ(result.status, RunStatus::Complete);
    ASSERT_EQ(result.channels.size(), 4u);
    for (const autocal::ChannelResult &c : result.channels)
        EXPECT_EQ(c.verdict, c.channel == 1 ? Verdict::Fail : Verdict::Pass) << c.channel;
    EXPECT_FALSE(result.AllPassed());
}

TEST_F(Loop, ALostMeterLeavesTheRestNotStarted)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8076");
    StartMeter({"--fault", "drop-after=2"});
    autocal::Settings s = Quick(0);
    s.meterOptions.timeout = 300ms;
    Heard heard;
    const autocal::RunResult result = Run(s, heard);
    EXPECT_EQ(result.status, RunStatus::Failed);
    EXPECT_NE(result.failure.find("the meter was lost"), std::string::npos) << result.failure;
    ASSERT_EQ(result.channels.size(), 1u);
    EXPECT_EQ(result.notStarted, (std::vector<uint32_t>{1, 2, 3}));
}

// ----- abort and the operator -----

TEST_F(Loop, AbortFromAnotherThreadStopsBetweenReadings)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8076");
    StartMeter();
    autocal::Settings s = Quick(1);
    s.settle = 30s; // the abort must cut the pause after the identity table short
    Heard heard;
    autocal::Calibration calibration(s, heard);
    std::thread aborter;
    heard.onPoint = [&](const autocal::Point &p) {
        if (p.phase == Phase::AsFound && p.count == 0 && !aborter.joinable())
            aborter = std::thread([&] {
                std::this_thread::sleep_for(50ms);
                calibration.Abort();
            });
    };
    // The abort comes during the as-found sweep or the pause after it, never much later.
    const auto start = std::chrono::steady_clock::now();
    const autocal::RunResult result = calibration.Run();
    aborter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(result.status, RunStatus::Aborted);
    ASSERT_EQ(result.channels.size(), 1u);
    EXPECT_EQ(result.channels[0].verdict, Verdict::None);
    EXPECT_EQ(result.channels[0].failure, "aborted");
    EXPECT_EQ(result.notStarted, (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(Loop, TheOperatorIsAskedForEachChannelAndMayStop)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8076");
    StartMeter();
    autocal::Settings s = Quick(1);
    s.channels = {0, 2, 3};
    s.route.kind = autocal::RouteKind::Operator;
    std::vector<uint32_t> asked;
    Heard heard;
    const autocal::RunResult result =
        Run(s, heard, [&](uint32_t board, uint32_t channel, const std::atomic<bool> &) {
            asked.push_back(channel);
            if (channel == 3)
                return false; // the operator stops
            simtest::SimOutput(PELLUX_SIM_PATH,
                               {"probe", std::to_string(board), std::to_string(channel)});
            return true;
        });
    EXPECT_EQ(asked, (std::vector<uint32_t>{0, 2, 3}));
    EXPECT_EQ(result.status, RunStatus::Aborted);
    ASSERT_EQ(result.channels.size(), 3u);
    EXPECT_EQ(result.channels[0].verdict, Verdict::Pass);
    EXPECT_EQ(result.channels[1].verdict, Verdict::Pass);
    EXPECT_EQ(result.channels[2].state, TableState::Unchanged);
}

// ----- runs that cannot start -----

// ----- the decision rules -----

// A channel whose as-left error lies between T - U and T passes by simple acceptance, fails by
// guarded acceptance and passes conditionally by non-binary acceptance. The meter reads
// without noise, so the as-left errors a first run finds come back in every run; the user's
// figures for it make U a fair part of a step, and T is set half a U above the worst error.
TEST_F(Loop, AnErrorWithinUOfTheToleranceIsDecidedByTheRule)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8076");
    StartMeter({"--noise-uv", "0"});
    autocal::Settings s = Quick(1);
    s.channels = {2};
    s.meterAccuracy = metrology::Accuracy{0.0005, 0.0005};
    Heard heard;
    const autocal::RunResult first = Run(s, heard);
    ASSERT_TRUE(first.AllPassed()) << first.failure;
    const autocal::ChannelResult &found = first.channels.front();
    ASSERT_TRUE(found.worstAsLeft && found.asLeftU);
    const double worst = std::fabs(*found.worstAsLeft), u = *found.asLeftU;
    s.tolerance = worst + u / 2;

    const struct
    {
        metrology::Rule rule;
        autocal::Verdict verdict;
    } cases[] = {{metrology::Rule::Simple, autocal::Verdict::Pass},
                 {metrology::Rule::Guarded, autocal::Verdict::Fail},
                 {metrology::Rule::NonBinary, autocal::Verdict::ConditionalPass}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(metrology::RuleText(c.rule)));
        s.rule = c.rule;
        const autocal::RunResult result = Run(s, heard);
        ASSERT_EQ(result.channels.size(), 1u);
        const autocal::ChannelResult &channel = result.channels.front();
        EXPECT_DOUBLE_EQ(*channel.worstAsLeft, *found.worstAsLeft);
        EXPECT_EQ(channel.verdict, c.verdict);
        EXPECT_NEAR(*channel.tur, s.tolerance / u, 1e-9);
        EXPECT_EQ(channel.failure.empty(), c.verdict != autocal::Verdict::Fail) << channel.failure;
        EXPECT_EQ(result.AllPassed(), c.verdict != autocal::Verdict::Fail);
    }
}

struct StartCase
{
    const char *name;
    const char *boards;
    std::vector<uint32_t> channels;
    bool meter;
    const char *failure;
    void (*judge)(autocal::Settings &) = nullptr; // how the points are to be judged
};

class CannotStart : public Loop, public ::testing::WithParamInterface<StartCase>
{
};

TEST_P(CannotStart, SaysWhyAndTouchesNothing)
{
    const StartCase &c = GetParam();
    SetEnv("PELLUX_SIM_BOARDS", c.boards);
    if (c.meter)
        StartMeter();
    autocal::Settings s = Quick(1);
    s.channels = c.channels;
    s.meterOptions.timeout = 300ms;
    if (c.judge)
        c.judge(s);
    Heard heard;
    const autocal::RunResult result = Run(s, heard);
    EXPECT_EQ(result.status, RunStatus::Failed);
    EXPECT_NE(result.failure.find(c.failure), std::string::npos) << result.failure;
    EXPECT_TRUE(heard.events.empty());
    EXPECT_TRUE(FlashCalls().empty());
    EXPECT_EQ(Log().find("DACSetBoardRange"), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Bench, CannotStart,
    ::testing::Values(
        StartCase{"NoBoard", "", {}, true, "no board at device index 0"},
        StartCase{"ForeignBoard", "0=0x1234", {}, true, "is not one this program serves"},
        StartCase{"NoSuchChannel", "0=0x8076", {5}, true, "board 0 has no channel 5 (it has 4)"},
        StartCase{"NoMeter", "0=0x8076", {}, false, "refused"},
        StartCase{"MeterCalibratedTooLongAgo",
                  "0=0x8076",
                  {},
                  true,
                  "the meter was calibrated on 2020-01-01, more than 1 year before the run",
                  [](autocal::Settings &s) { s.meterCalibrated = "2020-01-01"; }},
        StartCase{"TurBelowTheLeast",
                  "0=0x8076",
                  {},
                  true,
                  "below 100: the meter's 1-year accuracy dominates",
                  [](autocal::Settings &s) { s.minimumTur = 100; }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
