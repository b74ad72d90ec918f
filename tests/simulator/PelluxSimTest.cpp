// pellux-sim run as a child process over the state the library writes.
#include "simulator/AnalogModel.h"
#include "tests/simulator/SimTestSupport.h"
#include "simulator/TableFile.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using simtest::RunProcess;
using simtest::SetEnv;

// Puts the simulator's path in front so it becomes args[0], which RunProcess needs. The child
// inherits this process's environment, so SetEnv calls made before Sim decide the bench it sees.
simtest::ProcessResult Sim(std::vector<std::string> args)
{
    args.insert(args.begin(), PELLUX_SIM_PATH);
    return RunProcess(args);
}

// Formats the same way the measure command prints, with six decimals and a newline; for example,
// 2.5 becomes "2.500000\n". The tests compare text, so the expected volts must be rounded exactly
// like this.
std::string Volts(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f\n", v);
    return text;
}

class PelluxSim : public simtest::BenchFixture
{
protected:
    // Collects only the names of the entries directly inside the state folder. The directory
    // iterator throws if that folder does not exist.
    std::set<std::string> StateFiles() const
    {
        std::set<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(StateFolder()))
            names.insert(entry.path().filename().string());
        return names;
    }
};

TEST_F(PelluxSim, ListsTheBoardsWithTheirRange)
{
    // Each entry is index=product with an optional :name. The range of board 3 is set through the
    // library first, so list has to read the state the library stored.
    SetEnv("PELLUX_SIM_BOARDS", "3=0x8076,0=0x8070:Bench A,12=0x1234:Other");
    ASSERT_EQ(pellux::DACSetBoardRange(3, 3), 0u);
    const auto r = Sim({"list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Rows come out in index order whatever the order of the variable. The literal is split after
    // the two escaped bytes; otherwise the hex escape would also consume the digits of "10V".
    EXPECT_EQ(r.out, "INDEX  PRODUCT  CHANNELS  RANGE  NAME\n"
                     "0      0x8070   16        0-5V   Bench A\n"
                     "3      0x8076   4         \xC2\xB1"
                     "10V\n"
                     "12     0x1234   16        0-5V   Other\n");
}

TEST_F(PelluxSim, MeasuresWhatTheLibraryDrives)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8070,5=0x8070");
    const auto measure = [] { return Sim({"measure", "5", "9"}); };

    // A new board: count 0 through the identity table, range 0.
    auto r = measure();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The expected value comes from the same model functions the simulator uses. The test
    // therefore checks that board, channel, range and count reach the model, not the model's
    // numbers.
    EXPECT_EQ(r.out, Volts(sim::OutputVolts(sim::RangeAt(0), sim::ErrorsFor(5, 9), 0)));

    // While this process drives the board, another reads it.
    ASSERT_EQ(pellux::DACSetBoardRange(5, 1), 0u);
    // The library call must be complete before the child starts, because the child only sees what
    // has been written to the state folder.
    ASSERT_EQ(pellux::DACDirect(5, 9, 0x8000), 0u);
    r = measure();
    EXPECT_EQ(r.out, Volts(sim::OutputVolts(sim::RangeAt(1), sim::ErrorsFor(5, 9), 0x8000)));

    // The output goes through the channel's flash table.
    sim::Table table;
    // A table filled with one value maps every count to it, so the driven count of 0x8000 no
    // longer matters.
    table.fill(0x07FE);
    const auto file = Folder() / "flat.txt";
    simtest::WriteWholeFile(file, sim::FormatTableFile(table));
    ASSERT_EQ(pellux::DACSetChannelCal(5, 9, file.c_str()), 0u);
    r = measure();
    EXPECT_EQ(r.out, Volts(sim::OutputVolts(sim::RangeAt(1), sim::ErrorsFor(5, 9), 0x07FE)));
    // Checks the result against a plain expectation, not the model: range 1 with this table entry
    // should give about −5 V.
    EXPECT_NEAR(std::stod(r.out), -5.0, 0.01);
}

TEST_F(PelluxSim, MeasuresTheRealisticModelWhenAskedTo)
{
    // No board list is set, so this uses the fixture's default board at index 0.
    ASSERT_EQ(pellux::DACDirect(0, 6, 0x8000), 0u);
    const auto linear = Sim({"measure", "0", "6"});
    EXPECT_EQ(linear.out, Volts(sim::OutputVolts(sim::RangeAt(0), sim::ErrorsFor(0, 6), 0x8000)));

    SetEnv("PELLUX_SIM_ANALOG", "realistic");
    const auto real = Sim({"measure", "0", "6"});
    const sim::ChannelErrors errors = sim::ErrorsFor(0, 6, sim::AnalogKind::Realistic);
    EXPECT_EQ(real.out, Volts(sim::OutputVolts(sim::RangeAt(0), errors, 0x8000)));
    EXPECT_NE(real.out, linear.out);

    // An unknown model name is a bench error (exit 1), and the message names the variable.
    SetEnv("PELLUX_SIM_ANALOG", "curved");
    const auto refused = Sim({"measure", "0", "6"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("PELLUX_SIM_ANALOG"), std::string::npos) << refused.err;
}

TEST_F(PelluxSim, PrintsTheStoredTable)
{
    ASSERT_EQ(pellux::PELLUX_FlashEraseSector(0, 5), 0u);
    const auto r = Sim({"table", "0", "2"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    sim::Table expected = sim::IdentityTable();
    // Erasing sector 5 is expected to blank entries 32768 onward of channel 2 to 0xFFFF, while the
    // lower half stays the identity table.
    std::fill(expected.begin() + 32768, expected.end(), 0xFFFF);
    EXPECT_EQ(r.out, sim::FormatTableFile(expected));
}

TEST_F(PelluxSim, ResetMakesEveryBoardNew)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8070,1=0x8070");
    ASSERT_EQ(pellux::PELLUX_FlashEraseSector(0, 0), 0u);
    ASSERT_EQ(pellux::DACDirect(1, 4, 999), 0u);
    ASSERT_EQ(pellux::DACSetBoardRange(1, 2), 0u);
    // Board 1 is detached before the reset; its state is reset all the same.
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8070");

    const auto r = Sim({"reset"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The attached board gets all its state; the detached one keeps only the file it had.
    EXPECT_EQ(StateFiles(), (std::set<std::string>{"board-0.flash", "board-0.out", "board-1.out"}));
    EXPECT_EQ(StoredTable(0, 0), sim::IdentityTable());
    const sim::OutputState outputs = StoredOutputs(1);
    EXPECT_EQ(outputs.counts[4], 0);
    EXPECT_EQ(outputs.range, 0u);
    // The library keeps working on the reset files it holds open.
    ASSERT_EQ(pellux::DACDirect(0, 1, 5), 0u);
    EXPECT_EQ(StoredOutputs(0).counts[1], 5);
}

TEST_F(PelluxSim, ResetWithoutStateMakesNone)
{
    SetEnv("PELLUX_SIM_BOARDS", "");
    const auto r = Sim({"reset"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // An empty board list means no boards at all, so reset must not even create the state folder.
    EXPECT_FALSE(std::filesystem::exists(StateFolder()));
}

struct ErrorCase
{
    std::vector<std::string> args;
    // 2 marks a usage error and 1 a bench error, as the cases below show.
    int exitCode;
    const char *message; // part of standard error
};

class PelluxSimErrors : public PelluxSim, public ::testing::WithParamInterface<ErrorCase>
{
};

TEST_P(PelluxSimErrors, ExitNonZeroWithAMessage)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8076");
    const auto r = Sim(GetParam().args);
    EXPECT_EQ(r.exitCode, GetParam().exitCode);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    // A failing command must print nothing to standard output.
    EXPECT_TRUE(r.out.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PelluxSimErrors,
    ::testing::Values(ErrorCase{{}, 2, "usage"}, ErrorCase{{"bogus"}, 2, "unknown command"},
                      ErrorCase{{"list", "0"}, 2, "takes no arguments"},
                      ErrorCase{{"measure", "0"}, 2, "INDEX and CHANNEL"},
                      ErrorCase{{"measure", "x", "0"}, 2, "decimal"},
                      ErrorCase{{"table", "0", "-1"}, 2, "decimal"},
                      ErrorCase{{"measure", "5", "0"}, 1, "no board at index 5"},
                      ErrorCase{{"measure", "0", "4"}, 1, "there is no channel 4"},
                      ErrorCase{{"table", "0", "4"}, 1, "there is no channel 4"}));

// The help and the version need no bench: a broken board list does not stop them.
TEST_F(PelluxSim, HelpAndVersionGoToStandardOutput)
{
    // This duplicate index makes list fail (see the last test), but help must still succeed.
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8070,0=0x8070");
    for (const char *option : {"--help", "-h"}) {
        const auto r = Sim({option});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with("Usage: pellux-sim COMMAND")) << r.out;
        for (const char *command : {"list", "measure", "table", "reset", "probe", "meter"})
            EXPECT_NE(r.out.find("\n  " + std::string(command)), std::string::npos) << command;
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
    const auto r = Sim({"--version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("pellux-sim (harlune-cal) ")) << r.out;
}

TEST_F(PelluxSim, MalformedBoardListIsAnError)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8070,0=0x8070");
    const auto r = Sim({"list"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("index 0 is given twice"), std::string::npos) << r.err;
}

} // namespace
