// pellux-sim meter as a real process on loopback TCP and on its pseudo-terminal, talked to
// with a plain socket: the SCPI it takes, its error queue, its readings against the bench,
// several clients at once, the faults, the Prologix adapter in front of it and its command line.
#include "tests/simulator/MeterProcess.h"
#include "tests/simulator/SimTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

using simtest::MeterProcess;
using simtest::PlainLine;
using simtest::SetEnv;

// The empty-queue answer of the default model; other models answer differently.
constexpr const char *kNoError = "+0,\"No error\"";

// Runs pellux-sim, at the path PELLUX_SIM_PATH supplies, to its end and gives back its exit code
// and captured output.
simtest::ProcessResult Sim(std::vector<std::string> args)
{
    args.insert(args.begin(), PELLUX_SIM_PATH);
    return simtest::RunProcess(args);
}

class MeterServer : public simtest::BenchFixture
{
protected:
    // A meter on a port of its own choosing, with no integration time, and these options;
    // it runs until the test ends.
    MeterProcess *StartMeter(std::vector<std::string> options = {})
    {
        // Port 0 lets the system pick a free port, which the meter prints as its first line for
        // MeterProcess to read. A test's own options come after these defaults, and
        // ServesSeveralClientsEachWithItsOwnSettings relies on its later --time-scale 1.
        options.insert(options.begin(), {"--listen", "127.0.0.1:0", "--time-scale", "0"});
        // Each unique_ptr keeps its meter at a fixed address as the vector grows, so the returned
        // pointers stay valid until TearDown.
        fMeters.push_back(std::make_unique<MeterProcess>(PELLUX_SIM_PATH, options));
        return fMeters.back().get();
    }

    double Measured(const std::string &board, const std::string &channel)
    {
        // "measure" prints the bench's voltage for that board and channel, which is the reference
        // the meter's readings are compared with.
        const auto r = Sim({"measure", board, channel});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return std::stod(r.out);
    }

    // Stop gives 0 only when the meter exited by itself with status 0 after SIGTERM. A meter
    // killed by the signal gives -1. Meters stop before the base fixture's clean-up runs.
    void TearDown() override
    {
        // Every meter stopped by SIGTERM ends cleanly.
        for (const auto &m : fMeters)
            EXPECT_EQ(m->Stop(), 0);
        BenchFixture::TearDown();
    }

private:
    std::vector<std::unique_ptr<MeterProcess>> fMeters;
};

TEST_F(MeterServer, AnswersItsQueriesInShortAndLongForms)
{
    // The serial appears as the third field of *IDN?.
    const auto meter = StartMeter({"--serial", "SN-42"});
    PlainLine line = PlainLine::Tcp(meter->Port());
    // (lines sent, the line expected back from the last one)
    const struct
    {
        std::vector<const char *> sent;
        const char *answer;
    } cases[] = {
        {{"*IDN?"}, "harlune-cal,SIM-DMM6,SN-42,"},
        {{"*idn?\r"}, "harlune-cal,SIM-DMM6,SN-42,"},
        {{"*OPC?"}, "1"},
        {{"CONF?"}, "\"VOLT +1.00000000E+03,+1.00000000E-03\""},
        {{"CONFigure:VOLTage:DC 10", "configure?"}, "\"VOLT +1.00000000E+01,+1.00000000E-05\""},
        {{"conf:volt:dc 0.5", "CONF?"}, "\"VOLT +1.00000000E+00,+1.00000000E-06\""},
        {{":CONF:VOLT MAX", "CONF?"}, "\"VOLT +1.00000000E+03,+1.00000000E-03\""},
        {{"CONF:VOLT:DC AUTO", "CONF?"}, "\"VOLT +1.00000000E+03,+1.00000000E-03\""},
        {{"VOLT:DC:NPLC?"}, "+1.00000000E+01"},
        {{"SENSe:VOLTage:DC:NPLCycles 0.2", "volt:nplc?"}, "+2.00000000E-01"},
        {{"VOLT:DC:NPLC MIN", "SENS:VOLT:NPLC?"}, "+2.00000000E-02"},
        {{"*RST", "VOLT:DC:NPLC?"}, "+1.00000000E+01"},
        {{"TRIG:SOUR IMM", "TRIGger:SOURce?"}, "IMM"},
        {{"ROUT:CLOS (@103)", "ROUT:CLOS?"}, "(@103)"},
        {{"ROUTe:CLOSe? (@103)"}, "1"},
        {{"ROUT:CLOS? (@104)"}, "0"},
        {{"SYST:ERR?"}, kNoError},
        {{"SYSTem:ERRor:NEXT?"}, kNoError},
    };
    // The cases trace the range choice: CONF:VOLT:DC 0.5 is answered with the 1 V range, 10 with
    // the 10 V range, and MAX and AUTO with 1000 V. The resolution shown is a millionth of the
    // range, for example 1e-5 for 10 V. NPLC MIN is 0.02, and *RST brings back 10. Each case
    // starts from the settings the earlier cases left.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sent.back());
        // Commands are never answered: the next line is the last query's answer.
        for (size_t i = 0; i + 1 < c.sent.size(); ++i)
            line.Send(std::string(c.sent[i]) + "\n");
        const std::string answer = line.Ask(c.sent.back());
        // rfind(prefix, 0) == 0 is a prefix test. It is needed because the *IDN? answer ends with
        // a firmware field that the cases leave out.
        EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << answer;
    }
    // One last query shows that none of the settings above queued an error.
    EXPECT_EQ(line.Ask("SYST:ERR?"), kNoError);
}

TEST_F(MeterServer, PushesAnErrorForWhatItDoesNotTake)
{
    const auto meter = StartMeter();
    PlainLine line = PlainLine::Tcp(meter->Port());
    const struct
    {
        const char *sent;
        const char *entry;
    } cases[] = {
        {"BOGUS", "-113,\"Undefined header\""},
        {"CONF:CURR:DC 1", "-113,\"Undefined header\""},
        {"*RST?", "-113,\"Undefined header\""},
        {"READ", "-113,\"Undefined header\""},
        {"CONFI:VOLT:DC 1", "-113,\"Undefined header\""},
        {"CONF:VOLT:DC ten", "-102,\"Syntax error\""},
        {"*CLS 5", "-102,\"Syntax error\""},
        {"ROUT:CLOS 101", "-102,\"Syntax error\""},
        {"VOLT:DC:NPLC", "-102,\"Syntax error\""},
        {"CONF:VOLT:DC 1001", "-222,\"Data out of range\""},
        {"CONF:VOLT:DC -1", "-222,\"Data out of range\""},
        {"VOLT:DC:NPLC 0.01", "-222,\"Data out of range\""},
        {"VOLT:DC:NPLC 101", "-222,\"Data out of range\""},
        {"TRIG:SOUR BUS", "-222,\"Data out of range\""},
        {"ROUT:CLOS (@100)", "-222,\"Data out of range\""},
        {"ROUT:CLOS (@117)", "-222,\"Data out of range\""},
        {"ROUT:CLOS (@101,102)", "-222,\"Data out of range\""},
    };
    // Each refused line must push exactly one entry: the first query returns it and the second
    // finds the queue empty again. "CONFI" is not a valid short form (-113), and "ROUT:CLOS 101"
    // lacks its (@...) list (-102). (@100) and (@117) lie outside 101 to 116, and a two-channel
    // list is refused too (-222).
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sent);
        line.Send(std::string(c.sent) + "\n");
        EXPECT_EQ(line.Ask("SYST:ERR?"), c.entry);
        EXPECT_EQ(line.Ask("SYST:ERR?"), kNoError);
    }
    // A refused setting leaves the last good one.
    EXPECT_EQ(line.Ask("ROUT:CLOS?"), "(@101)");
    EXPECT_EQ(line.Ask("VOLT:DC:NPLC?"), "+1.00000000E+01");
}

// A maker's model (--model): its *IDN? text, the commands it takes (each checked by its own
// error query), and what it refuses: a header of another dialect, a range or integration
// time it does not have. The commands are those of tests/meter/ProfilesTest.cpp's manuals.
struct DialectCase
{
    const char *model;
    const char *identity;
    std::vector<std::string> taken;
    // The error query differs between models; some need a leading colon.
    const char *errorQuery;
    // The answer for an empty queue, which also differs by model in its sign and in extra fields.
    const char *noError;
    std::vector<std::string> foreign;    // -113
    std::vector<std::string> outOfRange; // -222
};

// Lets GoogleTest name a failing case by its model rather than printing the struct's bytes.
void PrintTo(const DialectCase &c, std::ostream *os)
{
    *os << c.model;
}

class Dialects : public MeterServer, public testing::WithParamInterface<DialectCase>
{
};

TEST_P(Dialects, AnswersAsTheModelAndRefusesWhatItDoesNotKnow)
{
    const DialectCase &c = GetParam();
    const auto meter = StartMeter({"--model", c.model, "--serial", "S1"});
    PlainLine line = PlainLine::Tcp(meter->Port());
    EXPECT_EQ(line.Ask("*IDN?"), c.identity);
    EXPECT_EQ(line.Ask("*OPC?"), "1"); // IEEE 488.2's, every model's
    // Each accepted command gets its own error query, so a refusal is pinned to that one command.
    for (const std::string &command : c.taken) {
        SCOPED_TRACE(command);
        line.Send(command + "\n");
        EXPECT_EQ(line.Ask(c.errorQuery), c.noError);
    }
    // A refused command must queue its entry and nothing more, so the second query finds the queue
    // empty.
    const auto refused = [&](const std::vector<std::string> &commands, const char *entry) {
        for (const std::string &command : commands) {
            SCOPED_TRACE(command);
            line.Send(command + "\n");
            EXPECT_EQ(line.Ask(c.errorQuery), entry);
            EXPECT_EQ(line.Ask(c.errorQuery), c.noError);
        }
    };
    refused(c.foreign, "-113,\"Undefined header\"");
    refused(c.outOfRange, "-222,\"Data out of range\"");
}

// A header that one model takes can be foreign to another: "ZERO:AUTO ON" is accepted by several
// models and refused as -113 by others. That is why the error query, the empty answer and both
// refusal lists are kept per case.
INSTANTIATE_TEST_SUITE_P(
    Models, Dialects,
    testing::Values(
        DialectCase{"34401A",
                    "HEWLETT-PACKARD,34401A,S1,11-5-2",
                    {"CONF:VOLT:DC 10", "VOLT:DC:NPLC 10", "ZERO:AUTO ON", "TRIG:SOUR IMM"},
                    "SYST:ERR?",
                    "+0,\"No error\"",
                    {"SENS:FUNC \"VOLT:DC\"", ":SYST:AZER:STAT ON", "ROUT:CLOS (@101)"},
                    {"VOLT:DC:NPLC 1.5", "VOLT:DC:NPLC 0.5"}},
        DialectCase{"34465A",
                    "Keysight Technologies,34465A,S1,A.02.17-02.40-02.17-00.52-03-01",
                    {"SENS:FUNC \"VOLT:DC\"", "SENS:VOLT:DC:RANG:AUTO OFF", "SENS:VOLT:DC:RANG 10",
                     "SENS:VOLT:DC:NPLC 0.06", "SENS:VOLT:DC:ZERO:AUTO ON", "TRIG:SOUR IMM"},
                    "SYST:ERR?",
                    "+0,\"No error\"",
                    {"ZERO:AUTO ON", ":MEAS:VOLT:DC 2"},
                    {"SENS:VOLT:DC:RANG 1001", "SENS:VOLT:DC:NPLC 5"}},
        DialectCase{"2000",
                    "KEITHLEY INSTRUMENTS INC.,MODEL 2000,S1  ,A20  /A02  ",
                    {":INIT:CONT OFF", ":SENS:FUNC 'VOLT:DC'", ":SENS:VOLT:DC:RANG:AUTO 0",
                     ":SENS:VOLT:DC:RANG 10", ":SENS:VOLT:DC:NPLC 0.5", ":SYST:AZER:STAT ON"},
                    ":SYST:ERR?",
                    "0,\"No error\"",
                    {"SENS:VOLT:DC:ZERO:AUTO ON", "ZERO:AUTO ON"},
                    {":SENS:VOLT:DC:NPLC 50"}},
        DialectCase{"DMM6500",
                    "KEITHLEY INSTRUMENTS,MODEL DMM6500,S1,1.7.12b",
                    {":SENS:FUNC \"VOLT:DC\"", ":SENS:VOLT:DC:RANG 10", ":SENS:VOLT:DC:NPLC 1",
                     ":SENS:VOLT:DC:AZER ON"},
                    ":SYST:ERR?",
                    "0,\"No error;0;0 0\"",
                    {"TRIG:SOUR IMM", "CONF:VOLT:DC 10", "ROUT:CLOS (@101)"},
                    {":SENS:VOLT:DC:NPLC 13", ":SENS:FUNC \"CURR:DC\""}},
        DialectCase{"DM3058",
                    "Rigol Technologies,DM3058,S1,01.01.00.01.08.00",
                    {":FUNC:VOLT:DC", ":MEAS:VOLT:DC 2", ":RATE:VOLT:DC S", ":RATE:VOLT:DC F",
                     ":MEAS AUTO"},
                    ":SYST:ERR?",
                    "0,\"No error\"",
                    {":VOLT:DC:NPLC 1", "CONF:VOLT:DC 10", "READ?"},
                    {":MEAS:VOLT:DC 5", ":RATE:VOLT:DC 1", ":RATE:VOLT:DC X"}},
        DialectCase{"DM3068",
                    "Rigol Technologies,DM3068,S1,01.01.00.02.04.00",
                    {":FUNC:VOLT:DC", ":MEAS:VOLT:DC 2", ":VOLT:DC:NPLC 1", ":MEAS AUTO"},
                    ":SYST:ERR?",
                    "0,\"No error\"",
                    {"CONF:VOLT:DC 10", "READ?", "TRIG:SOUR IMM"},
                    {":MEAS:VOLT:DC 5", ":MEAS:VOLT:DC 10", ":VOLT:DC:NPLC 0.5"}},
        DialectCase{"SDM3065X",
                    "Siglent Technologies,SDM3065X,S1,3.01.01.10",
                    {"SENS:FUNC \"VOLT:DC\"", "SENS:VOLT:DC:RANG 20V", "SENS:VOLT:DC:RANG 200mV",
                     "SENS:VOLT:DC:NPLC 0.5", "ZERO:AUTO ON", "TRIG:SOUR IMM"},
                    "SYST:ERR?",
                    "0,\"No error\"",
                    {":SYST:AZER:STAT ON", ":MEAS:VOLT:DC 2"},
                    {"SENS:VOLT:DC:RANG 10V", "SENS:VOLT:DC:RANG 10", "SENS:VOLT:DC:NPLC 2"}},
        DialectCase{"8846A",
                    "FLUKE,8846A,S1,08/02/10-11:53",
                    {"SYST:REM", "CONF:VOLT:DC 10", "VOLT:DC:NPLC 100", "ZERO:AUTO ON",
                     "TRIG:SOUR IMM"},
                    "SYST:ERR?",
                    "+0,\"No error\"",
                    {"SENS:FUNC \"VOLT:DC\"", "ROUT:CLOS (@101)"},
                    {"VOLT:DC:NPLC 2"}},
        // A scanner's settings name their channels; without the list they are refused.
        DialectCase{"34970A",
                    "HEWLETT-PACKARD,34970A,S1,13-2-2",
                    {"CONF:VOLT:DC 10,DEF,(@101)", "CONF:VOLT:DC 300,(@116)",
                     "CONF:VOLT:DC AUTO,DEF,(@102)", "VOLT:DC:NPLC 200,(@101)",
                     "ZERO:AUTO ON,(@101)", "ROUT:SCAN (@103)", "TRIG:SOUR IMM"},
                    "SYST:ERR?",
                    "+0,\"No error\"",
                    {"SENS:FUNC \"VOLT:DC\"", ":MEAS:VOLT:DC 2", ":SYST:AZER:STAT ON"},
                    {"CONF:VOLT:DC 1000,DEF,(@101)", "VOLT:DC:NPLC 5,(@101)",
                     "CONF:VOLT:DC 10,DEF,(@121)", "ROUT:SCAN (@101,102)"}},
        DialectCase{"DAQ970A",
                    "Keysight Technologies,DAQ970A,S1,A.01.01-01.00-01.01-00.02-01-01",
                    {"CONF:VOLT:DC 10,DEF,(@101)", "VOLT:DC:NPLC 1,(@101)", "ZERO:AUTO ON,(@101)",
                     "ROUT:SCAN (@101)"},
                    "SYST:ERR?",
                    "+0,\"No error\"",
                    {"SENS:VOLT:DC:RANG 10"},
                    {"VOLT:DC:NPLC 0.06,(@101)"}}));

TEST_F(MeterServer, AScannerMeasuresTheChannelItsSettingsNameAndRefusesThemWithoutOne)
{
    const auto meter = StartMeter({"--model", "34972A"});
    PlainLine line = PlainLine::Tcp(meter->Port());
    // A setting that names (@105) also closes that channel, and ROUT:SCAN then moves to (@102).
    line.Send("CONF:VOLT:DC 10,DEF,(@105)\n");
    EXPECT_EQ(line.Ask("ROUT:CLOS? (@105)"), "1");
    line.Send("ROUT:SCAN (@102)\n");
    EXPECT_EQ(line.Ask("ROUT:CLOS? (@105)"), "0");
    EXPECT_EQ(line.Ask("ROUT:CLOS? (@102)"), "1");
    // On this scanner a setting without its channel list is a syntax error (-102) rather than an
    // unknown header, and it leaves channel 102 closed.
    for (const char *bare : {"CONF:VOLT:DC 10", "VOLT:DC:NPLC 1", "ZERO:AUTO ON"}) {
        SCOPED_TRACE(bare);
        line.Send(std::string(bare) + "\n");
        EXPECT_EQ(line.Ask("SYST:ERR?"), "-102,\"Syntax error\"");
    }
    EXPECT_EQ(line.Ask("ROUT:CLOS? (@102)"), "1");
}

TEST_F(MeterServer, KeepsItsErrorsInAQueue)
{
    const auto meter = StartMeter();
    PlainLine line = PlainLine::Tcp(meter->Port());
    // Oldest first; *RST keeps them, *CLS empties the queue.
    line.Send("BOGUS\nCONF:VOLT:DC 5000\n*RST\n");
    EXPECT_EQ(line.Ask("SYST:ERR?"), "-113,\"Undefined header\"");
    EXPECT_EQ(line.Ask("SYST:ERR?"), "-222,\"Data out of range\"");
    EXPECT_EQ(line.Ask("SYST:ERR?"), kNoError);
    line.Send("BOGUS\n*CLS\n");
    EXPECT_EQ(line.Ask("SYST:ERR?"), kNoError);

    // Twenty entries; the last one becomes -350 when more come.
    for (int i = 0; i < 25; ++i)
        line.Send("CONF:VOLT:DC 5000\n");
    // Twenty-five errors go into a queue of twenty: the first nineteen come back as they were, the
    // twentieth slot reads -350, and the five beyond it were dropped.
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(line.Ask("SYST:ERR?"), "-222,\"Data out of range\"") << i;
    EXPECT_EQ(line.Ask("SYST:ERR?"), "-350,\"Queue overflow\"");
    EXPECT_EQ(line.Ask("SYST:ERR?"), kNoError);
}

TEST_F(MeterServer, ReadsTheProbedChannelOfTheBench)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8070,2=0x8076");
    ASSERT_EQ(pellux::DACSetBoardRange(2, 3), 0u);
    ASSERT_EQ(pellux::DACDirect(2, 1, 0xC000), 0u);
    ASSERT_EQ(pellux::DACDirect(2, 3, 0x4000), 0u);
    // Without noise the reading is the bench's output, rounded to the 10 V range's 10 uV.
    const auto meter = StartMeter({"--noise-uv", "0"});
    PlainLine line = PlainLine::Tcp(meter->Port());
    // The probe is set after the meter started, and the next READ? follows it.
    ASSERT_EQ(Sim({"probe", "2", "1"}).exitCode, 0);
    // The 6e-6 tolerance allows a little over half of the 10 uV step.
    EXPECT_NEAR(std::stod(line.Ask("READ?")), Measured("2", "1"), 6e-6);

    // The scanner moves the probe within the board, for every process.
    line.Send("ROUT:CLOS (@104)\n");
    EXPECT_EQ(line.Ask("SYST:ERR?"), kNoError);
    EXPECT_EQ(Sim({"probe"}).out, "2 3\n");
    EXPECT_NEAR(std::stod(line.Ask("READ?")), Measured("2", "3"), 6e-6);
    // The board drives on while the meter watches.
    ASSERT_EQ(pellux::DACDirect(2, 3, 0x0100), 0u);
    EXPECT_NEAR(std::stod(line.Ask("READ?")), Measured("2", "3"), 6e-6);
    EXPECT_LT(std::stod(line.Ask("READ?")), -9.0);

    // A channel the 4-channel board lacks is an open input.
    line.Send("ROUT:CLOS (@110)\n");
    EXPECT_EQ(line.Ask("READ?"), "+0.00000000E+00");

    // A fixed range rounds to its own resolution and shows up to 120 % of itself.
    ASSERT_EQ(Sim({"probe", "2", "3"}).exitCode, 0);
    line.Send("CONF:VOLT:DC 10\n");
    const std::string reading = line.Ask("READ?");
    // On the 10 V range the reading takes the fixed 15-character form. On the 1 V range the same
    // voltage is over its limit and reads as the negative overload value, without queuing an
    // error.
    EXPECT_EQ(reading.size(), 15u) << reading; // +D.DDDDDDDDE+DD
    line.Send("CONF:VOLT:DC 1\n");
    EXPECT_EQ(line.Ask("READ?"), "-9.90000000E+37");
    EXPECT_EQ(line.Ask("SYST:ERR?"), kNoError);
}

TEST_F(MeterServer, AddsSeededNoise)
{
    ASSERT_EQ(pellux::DACDirect(0, 0, 0x8000), 0u);
    const double truth = Measured("0", "0");
    // Each call starts a fresh meter with the given seed; these meters stay in fMeters until
    // TearDown.
    const auto readings = [&](const std::string &seed) {
        const auto meter = StartMeter({"--seed", seed, "--noise-uv", "50"});
        PlainLine line = PlainLine::Tcp(meter->Port());
        std::vector<double> values;
        for (int i = 0; i < 200; ++i)
            values.push_back(std::stod(line.Ask("READ?")));
        return values;
    };
    const std::vector<double> first = readings("7");
    // The same seed reproduces all 200 readings exactly, and another seed changes them.
    EXPECT_EQ(readings("7"), first);
    EXPECT_NE(readings("8"), first);
    double sum = 0, squares = 0;
    for (double v : first) {
        sum += v - truth;
        squares += (v - truth) * (v - truth);
    }
    const double mean = sum / first.size();
    const double rms = std::sqrt(squares / first.size());
    // With --noise-uv 50, the mean must lie within 15 uV of the true value and the rms between 40
    // and 60 uV.
    EXPECT_LT(std::fabs(mean), 15e-6);
    EXPECT_GT(rms, 40e-6);
    EXPECT_LT(rms, 60e-6);
}

TEST_F(MeterServer, ServesSeveralClientsEachWithItsOwnSettings)
{
    // Readings of 100 NPLC take 2 s here: the other client is answered meanwhile.
    const auto meter = StartMeter({"--time-scale", "1"});
    PlainLine slow = PlainLine::Tcp(meter->Port());
    PlainLine quick = PlainLine::Tcp(meter->Port());
    // Three lines in one write: the 100 NPLC setting, a bad header, and a READ? that stays pending
    // for about 2 s.
    slow.Send("VOLT:DC:NPLC 100\nBOGUS\nREAD?\n");
    // quick sees its own default NPLC of 10 and an empty queue, so settings and error queues
    // belong to each client.
    EXPECT_EQ(quick.Ask("VOLT:DC:NPLC?"), "+1.00000000E+01");
    EXPECT_EQ(quick.Ask("SYST:ERR?"), kNoError);
    // There is no answer within 100 ms, but one arrives within 10 s.
    EXPECT_FALSE(slow.ReadLine(100));
    EXPECT_TRUE(slow.ReadLine(10000));
    EXPECT_EQ(slow.Ask("SYST:ERR?"), "-113,\"Undefined header\"");

    // A client that goes away leaves the others be.
    {
        // gone closes with its READ? still pending when the block ends. quick must still be
        // answered, and its channel is still the default (@101).
        PlainLine gone = PlainLine::Tcp(meter->Port());
        gone.Send("READ?\n");
    }
    EXPECT_EQ(quick.Ask("ROUT:CLOS?"), "(@101)");
}

TEST_F(MeterServer, RefusesASeventeenthClient)
{
    const auto meter = StartMeter();
    std::vector<PlainLine> lines;
    for (int i = 0; i < 16; ++i) {
        lines.push_back(PlainLine::Tcp(meter->Port()));
        // Each of the 16 clients is checked with an answered *IDN?.
        EXPECT_EQ(lines.back().Ask("*IDN?").empty(), false);
    }
    PlainLine extra = PlainLine::Tcp(meter->Port());
    // The seventeenth connects and gets one refusal line, then the meter closes it, so ReadLine
    // returns nothing and Closed() is set.
    EXPECT_EQ(extra.ReadLine(), "pellux-sim meter: refused: 16 clients are connected already");
    EXPECT_FALSE(extra.ReadLine());
    EXPECT_TRUE(extra.Closed());
    // Destroying one client closes its socket and frees a slot, so the next connection is served.
    lines.pop_back();
    PlainLine again = PlainLine::Tcp(meter->Port());
    EXPECT_EQ(again.Ask("SYST:ERR?"), kNoError);
}

TEST_F(MeterServer, InjectsItsFaults)
{
    // A known output on board 0, channel 0 for the reading faults to be compared with.
    ASSERT_EQ(pellux::DACDirect(0, 0, 0x8000), 0u);
    {
        // Each block starts its own meter. Leaving the block closes the connection, while the
        // meter runs on until TearDown.
        const auto meter = StartMeter({"--fault", "overload"});
        PlainLine line = PlainLine::Tcp(meter->Port());
        EXPECT_EQ(line.Ask("READ?"), "+9.90000000E+37");
    }
    {
        const auto meter = StartMeter({"--fault", "scpi-error"});
        PlainLine line = PlainLine::Tcp(meter->Port());
        // scpi-error gives +9.91E+37 as the reading and queues a -230 entry.
        EXPECT_EQ(line.Ask("READ?"), "+9.91000000E+37");
        EXPECT_EQ(line.Ask("SYST:ERR?"), "-230,\"Data corrupt or stale\"");
    }
    {
        const auto meter = StartMeter({"--fault", "silent"});
        PlainLine line = PlainLine::Tcp(meter->Port());
        // silent still answers *IDN?, but READ? gets nothing within 500 ms and the connection
        // stays open.
        EXPECT_EQ(line.Ask("*IDN?").rfind("harlune-cal,", 0), 0u);
        line.Send("READ?\n");
        EXPECT_FALSE(line.ReadLine(500));
        EXPECT_FALSE(line.Closed());
    }
    {
        const auto meter = StartMeter({"--fault", "slow=1500"});
        PlainLine line = PlainLine::Tcp(meter->Port());
        line.Send("READ?\n");
        // slow=1500 delays the reading: nothing arrives after 100 ms, but the answer comes within
        // 10 s.
        EXPECT_FALSE(line.ReadLine(100));
        EXPECT_TRUE(line.ReadLine(10000));
    }
    {
        const auto meter = StartMeter({"--fault", "drop-after=2"});
        PlainLine line = PlainLine::Tcp(meter->Port());
        EXPECT_NE(line.Ask("READ?"), "");
        EXPECT_NE(line.Ask("READ?"), "");
        line.Send("READ?\n");
        // The third READ? ends the connection, since drop-after=2 allows two readings per
        // connection.
        EXPECT_FALSE(line.ReadLine());
        EXPECT_TRUE(line.Closed());
        // Per connection: the next client gets its two readings too.
        PlainLine next = PlainLine::Tcp(meter->Port());
        EXPECT_NE(next.Ask("READ?"), "");
    }
    {
        // Each reply in parts, 10 ms apart: the line is whole only after the last.
        const auto meter = StartMeter({"--fault", "pieces"});
        PlainLine line = PlainLine::Tcp(meter->Port());
        line.Send("*IDN?\n");
        // After 5 ms only part of the reply has arrived, so no whole line is ready yet.
        EXPECT_FALSE(line.ReadLine(5));
        EXPECT_EQ(line.ReadLine().value_or("").rfind("harlune-cal,SIM-DMM6,", 0), 0u);
        // The 6e-5 tolerance is ten times the noiseless tests' bound, because these meters run
        // without --noise-uv.
        EXPECT_NEAR(std::stod(line.Ask("READ?")), Measured("0", "0"), 6e-5);
    }
    {
        // A reading padded with zeros past 64 KiB: the same number.
        const auto meter = StartMeter({"--fault", "long"});
        PlainLine line = PlainLine::Tcp(meter->Port());
        const std::string reading = line.Ask("READ?");
        EXPECT_GT(reading.size(), 65536u);
        EXPECT_NEAR(std::stod(reading), Measured("0", "0"), 6e-5);
        // The connection stays usable after the long reply.
        EXPECT_EQ(line.Ask("*IDN?").rfind("harlune-cal,", 0), 0u);
    }
    {
        // Half a reading, then the connection ends.
        const auto meter = StartMeter({"--fault", "drop-mid"});
        PlainLine line = PlainLine::Tcp(meter->Port());
        EXPECT_EQ(line.Ask("*IDN?").rfind("harlune-cal,", 0), 0u);
        line.Send("READ?\n");
        // The half reading has no "\n", so ReadLine gives nothing and then finds the connection
        // closed.
        EXPECT_FALSE(line.ReadLine());
        EXPECT_TRUE(line.Closed());
    }
}

TEST_F(MeterServer, ServesAPseudoTerminal)
{
    ASSERT_EQ(pellux::DACDirect(0, 5, 0x2000), 0u);
    // Built directly rather than through StartMeter, because StartMeter adds --listen, which the
    // command-line test shows cannot be combined with --pty. Stop is therefore called here, not by
    // TearDown.
    MeterProcess meter(PELLUX_SIM_PATH, {"--pty", "--time-scale", "0", "--noise-uv", "0"});
    // In --pty mode the first line is the terminal's path.
    ASSERT_EQ(meter.FirstLine().rfind("/dev/", 0), 0u) << meter.FirstLine();
    {
        PlainLine line = PlainLine::Terminal(meter.FirstLine());
        // SIM000001 is the serial used when --serial is not given.
        EXPECT_EQ(line.Ask("*IDN?").rfind("harlune-cal,SIM-DMM6,SIM000001,", 0), 0u);
        // A CR LF ending is accepted too.
        line.Send("ROUT:CLOS (@106)\r\n");
        EXPECT_NEAR(std::stod(line.Ask("READ?")), Measured("0", "5"), 6e-6);
    }
    // Clients open the terminal in turn.
    PlainLine again = PlainLine::Terminal(meter.FirstLine());
    // A second opening of the same terminal finds the channel the first client closed, so the
    // terminal keeps its settings between clients.
    EXPECT_EQ(again.Ask("ROUT:CLOS?"), "(@106)");
    EXPECT_EQ(meter.Stop(), 0);
}

TEST_F(MeterServer, EndsThePseudoTerminalWhenItDrops)
{
    // drop-after=0 ends the session at the first reading, yet the meter still exits with 0.
    MeterProcess meter(PELLUX_SIM_PATH, {"--pty", "--time-scale", "0", "--fault", "drop-after=0"});
    PlainLine line = PlainLine::Terminal(meter.FirstLine());
    line.Send("READ?\n");
    EXPECT_FALSE(line.ReadLine());
    EXPECT_TRUE(line.Closed());
    EXPECT_EQ(meter.Stop(), 0);
}

// The meter behind its Prologix adapter, talked to as the adapter's manual says: the adapter's
// own commands, data escaped, the meter's address, the read and the device clear. Answers end
// with CR LF, so the lines read here end with CR.
TEST_F(MeterServer, ServesBehindAPrologixAdapter)
{
    // 5 is the meter's GPIB address behind the adapter.
    const auto meter = StartMeter({"--protocol", "prologix", "--gpib-address", "5"});
    PlainLine line = PlainLine::Tcp(meter->Port());
    // As a saved configuration may have left it: device mode, where nothing reaches the meter.
    EXPECT_EQ(line.Ask("++mode"), "0\r");
    // In mode 0 this *IDN? and ++read produce nothing, so the next line read is the answer to
    // ++ver.
    line.Send("*IDN?\n++read eoi\n");
    const std::string version = line.Ask("++ver");
    EXPECT_EQ(version.rfind("Prologix GPIB-ETHERNET Controller version ", 0), 0u) << version;
    // Switches to controller mode along with other settings. The unknown ++frobnicate is ignored
    // without a reply, as the next answer shows.
    line.Send("++mode 1\n++auto 0\n++eoi 1\n++eos 3\n++eot_enable 0\n++read_tmo_ms 200\n"
              "++frobnicate 7\n++addr 5 200\n");
    EXPECT_EQ(line.Ask("++addr"), "0\r"); // 200 is no secondary address: ignored
    line.Send("++addr 5 96\n");
    // 96 is accepted as a secondary address.
    EXPECT_EQ(line.Ask("++addr"), "5 96\r");
    EXPECT_EQ(line.Ask("++read_tmo_ms"), "200\r");
    // Data is escaped, so that a leading "++" reaches the meter as data; EOI ends it.
    line.Send("\x1b+\x1b+*IDN?\n");
    line.Send("SYST:ERR?\n++read eoi\n");
    // The escapes make "++*IDN?" reach the meter as data, which is an undefined header, so the
    // error query answers -113.
    EXPECT_EQ(line.ReadLine(), "-113,\"Undefined header\"");
    // Nobody at another address: the read ends silently and the adapter goes on.
    line.Send("++addr 6\n*IDN?\n++read eoi\n");
    EXPECT_EQ(line.Ask("++ver"), version);
    // A device clear drops the reply the meter owes.
    line.Send("++addr 5\n*IDN?\n++clr\n++read eoi\n");
    // Nothing came back ahead of the answer to ++ver.
    EXPECT_EQ(line.Ask("++ver"), version);
    line.Send("*IDN?\n++read eoi\n");
    // With the clear behind it, a new query is answered normally.
    EXPECT_EQ(line.ReadLine().value_or("").rfind("harlune-cal,SIM-DMM6,", 0), 0u);
}

TEST_F(MeterServer, RefusesACommandLineItDoesNotUnderstand)
{
    // Each case must give exit status 2, nothing on stdout and "usage:" on stderr. The empty case
    // has neither --listen nor --pty, port 65536 is one past 16 bits, and address 31 is refused
    // even with the adapter protocol.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--pty", "--listen", "127.0.0.1:0"},
        {"--listen", "127.0.0.1"},
        {"--listen", ":5025"},
        {"--listen", "127.0.0.1:65536"},
        {"--listen"},
        {"--pty", "--fault", "loud"},
        {"--pty", "--fault", "drop-after"},
        {"--pty", "--fault", "slow=soon"},
        {"--pty", "--noise-uv", "-1"},
        {"--pty", "--time-scale", "x"},
        {"--pty", "--seed", "-3"},
        {"--pty", "--serial", "a,b"},
        {"--pty", "--model", ""},
        {"--pty", "--verbose"},
        {"--pty", "--protocol", "hislip"},
        {"--pty", "--protocol", "gpib"},
        {"--pty", "--gpib-address", "7"},
        {"--pty", "--protocol", "prologix", "--gpib-address", "31"},
    };
    for (const auto &args : cases) {
        std::vector<std::string> full = {"meter"};
        full.insert(full.end(), args.begin(), args.end());
        const auto r = Sim(full);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
    // A port that is taken is an error, not a usage.
    const auto meter = StartMeter();
    // Reusing a running meter's port gives status 1 and "cannot listen": a failure at run time,
    // not a misuse.
    const auto r = Sim({"meter", "--listen", "127.0.0.1:" + meter->FirstLine()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot listen"), std::string::npos) << r.err;
}

TEST_F(MeterServer, ProbeIsSharedStateThatOlderFoldersLack)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8070,4=0x8074");
    // A folder without the file, or with a damaged one: board 0, channel 0.
    EXPECT_EQ(Sim({"probe"}).out, "0 0\n");
    ASSERT_EQ(Sim({"probe", "4", "7"}).exitCode, 0);
    EXPECT_EQ(Sim({"probe"}).out, "4 7\n");
    // probe 4 7 writes a 12-byte file to the state folder, which is compared byte for byte.
    EXPECT_EQ(simtest::ReadWholeFile(StateFolder() / "probe"),
              std::string("HQP1\x04\0\0\0\x07\0\0\0", 12));
    // Overwriting the file with bytes the simulator does not accept brings back the default "0 0".
    simtest::WriteWholeFile(StateFolder() / "probe", std::string("HQP1\x04\0\0\0\x10\0\0\0", 12));
    EXPECT_EQ(Sim({"probe"}).out, "0 0\n");

    // (arguments, exit status)
    const std::pair<std::vector<std::string>, int> refused[] = {
        {{"probe", "4", "8"}, 1}, // the 8-channel board has no channel 8
        {{"probe", "3", "0"}, 1}, // no board at 3
        {{"probe", "4"}, 2},
        {{"probe", "4", "x"}, 2},
    };
    // Status 1 means the named board or channel is absent; status 2 means a malformed command
    // line, as for meter.
    for (const auto &[args, status] : refused) {
        const auto r = Sim(args);
        EXPECT_EQ(r.exitCode, status) << r.err;
    }
    // None of the refused probes wrote the file.
    EXPECT_EQ(Sim({"probe"}).out, "0 0\n");
}

} // namespace
