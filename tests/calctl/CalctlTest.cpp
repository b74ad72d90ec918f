// harlune-calctl run as a process, as a script runs it: beside the simulated bench's device
// library, read back with pellux-sim and the bench's call log.
#include "caltable/CalTable.h"
#include "device/DeviceLibrary.h"
#include "simulator/AnalogModel.h"
#include "simulator/TableFile.h"
#include "tests/records/PgServer.h"
#include "tests/simulator/MeterProcess.h"
#include "tests/simulator/SimTestSupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using simtest::ProcessResult;
using simtest::ReadWholeFile;
using simtest::RunProcess;
using simtest::SetEnv;

// The calls that act on a board; a query (GetDevices, QueryDeviceInfo) changes nothing.
const char *const kActions[] = {"DACDirect ", "DACMultiDirect ", "DACSetBoardRange ",
                                "PELLUX_FlashEraseSector ", "DACSetChannelCal "};

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

QJsonObject Json(const ProcessResult &r)
{
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << r.out;
    EXPECT_TRUE(document.isObject()) << r.out;
    return document.object();
}

QJsonObject Parsed(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

class Calctl : public simtest::BenchFixture
{
protected:
    void SetUp() override
    {
        simtest::BenchFixture::SetUp();
        SetEnv("PELLUX_SIM_LOG", LogFile().string());
        // The default records go into the test's own data folder.
        fSavedDataHome = std::getenv("XDG_DATA_HOME")
                             ? std::optional<std::string>(std::getenv("XDG_DATA_HOME"))
                             : std::nullopt;
        SetEnv("XDG_DATA_HOME", (Folder() / "data").string());
    }

    void TearDown() override
    {
        SetEnv("XDG_DATA_HOME", fSavedDataHome);
        simtest::BenchFixture::TearDown();
    }

    std::optional<std::string> fSavedDataHome;

    // harlune-calctl from the build folder, beside the simulated bench's library.
    static ProcessResult Ctl(std::vector<std::string> args)
    {
        return RunFrom(CALCTL_PATH, std::move(args));
    }
    // A case's arguments with each one that is exactly `placeholder` ("{folder}") made `value`.
    static std::vector<std::string> Replaced(std::vector<std::string> args,
                                             std::string_view placeholder, const std::string &value)
    {
        std::replace(args.begin(), args.end(), std::string(placeholder), value);
        return args;
    }
    static ProcessResult RunFrom(const std::string &program, std::vector<std::string> args)
    {
        args.insert(args.begin(), program);
        return RunProcess(args);
    }
    static ProcessResult Sim(std::vector<std::string> args)
    {
        return RunFrom(PELLUX_SIM_PATH, std::move(args));
    }

    std::filesystem::path LogFile() const { return Folder() / "calls.log"; }
    std::vector<std::string> LogLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadWholeFile(LogFile()));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    bool Logged(const std::string &line) const
    {
        const auto lines = LogLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The calls of the log that act on a board.
    std::vector<std::string> Actions() const
    {
        std::vector<std::string> actions;
        for (const std::string &line : LogLines())
            for (const char *name : kActions)
                if (line.starts_with(name))
                    actions.push_back(line);
        return actions;
    }

    // A copy of harlune-calctl in a folder of its own, with `library` (when given) beside it
    // as the device library.
    std::string ProgramAlone(const std::optional<std::string> &library) const
    {
        const auto bin = Folder() / "bin";
        std::filesystem::create_directories(bin);
        const auto program = bin / "harlune-calctl";
        std::filesystem::copy_file(CALCTL_PATH, program,
                                   std::filesystem::copy_options::overwrite_existing);
        if (library)
            std::filesystem::copy_file(*library, bin / device::DeviceLibraryFileName(),
                                       std::filesystem::copy_options::overwrite_existing);
        return program.string();
    }

    // What pellux-sim measures on a channel.
    static double Measured(uint32_t board, uint32_t channel)
    {
        const ProcessResult r = Sim({"measure", std::to_string(board), std::to_string(channel)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return std::stod(r.out);
    }
    // The table pellux-sim reads from a channel's flash, as a table file.
    static std::string StoredTableFile(uint32_t board, uint32_t channel)
    {
        const ProcessResult r = Sim({"table", std::to_string(board), std::to_string(channel)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
};

// The current directory of this process (and of the processes it starts) for a scope.
class InFolder
{
public:
    explicit InFolder(const std::filesystem::path &folder)
        : fFormer(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(fFormer); }

private:
    std::filesystem::path fFormer;
};

// --- set, then the voltmeter ---------------------------------------------------------------

struct SetCase
{
    const char *boards;
    uint32_t board;
    const char *range; // as typed
    uint32_t rangeIndex;
    const char *channels; // as typed
    const char *count;    // as typed
    uint16_t counts;
    std::vector<uint32_t> driven;
    std::string call; // the call it makes, as the log shows it
    std::string out;  // standard output of "set"
};

class SetCommand : public Calctl, public ::testing::WithParamInterface<SetCase>
{
};

TEST_P(SetCommand, DrivesTheChannelsToWhatTheBenchTransfers)
{
    const SetCase &c = GetParam();
    SetEnv("PELLUX_SIM_BOARDS", c.boards);
    const std::string board = std::to_string(c.board);

    ProcessResult r = Ctl({"range", board, c.range});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "board " + board + ": " + sim::RangeAt(c.rangeIndex).name + "\n");
    EXPECT_TRUE(Logged("DACSetBoardRange " + board + " " + std::to_string(c.rangeIndex) + " -> 0"));

    r = Ctl({"set", board, c.channels, c.count});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // Nothing on standard error but the line that names the simulated bench.
    EXPECT_TRUE(r.err.starts_with("harlune-calctl: the device library is the simulated bench"))
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(Logged(c.call)) << ReadWholeFile(LogFile());

    // Through the identity table of a new board the DAC gets the count itself; the channels
    // not named keep count 0.
    const sim::OutputRange &range = sim::RangeAt(c.rangeIndex);
    std::set<uint32_t> measured(c.driven.begin(), c.driven.end());
    measured.insert({0, 1, 2, 3}); // every board has them
    for (uint32_t channel : measured) {
        const bool driven = std::find(c.driven.begin(), c.driven.end(), channel) != c.driven.end();
        const double volts =
            sim::OutputVolts(range, sim::ErrorsFor(c.board, channel), driven ? c.counts : 0);
        EXPECT_NEAR(Measured(c.board, channel), volts, 1e-6) << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Channels, SetCommand,
    ::testing::Values(
        SetCase{"0=0x8070",
                0,
                "+-10V",
                3,
                "3",
                "8000",
                0x8000,
                {3},
                "DACDirect 0 3 32768 -> 0",
                "Ch 3: 8000\n"},
        SetCase{"0=0x8070",
                0,
                "\xC2\xB1"
                "5V",
                1,
                "1,5",
                "$F801",
                0xF801,
                {1, 5},
                "DACMultiDirect 0 1:63489 5:63489 -> 0",
                "Ch 1: F801\nCh 5: F801\n"},
        SetCase{"3=0x8074",
                3,
                "0-10V",
                2,
                "all",
                "0x07fe",
                0x07FE,
                {0, 1, 2, 3, 4, 5, 6, 7},
                "DACMultiDirect 3 0:2046 1:2046 2:2046 3:2046 4:2046 5:2046 6:2046 7:2046 -> 0",
                "Ch 0: 07FE\nCh 1: 07FE\nCh 2: 07FE\nCh 3: 07FE\nCh 4: 07FE\nCh 5: 07FE\n"
                "Ch 6: 07FE\nCh 7: 07FE\n"},
        SetCase{"2=0x8076,0=0x8070",
                2,
                "0-5V",
                0,
                "0-1",
                "ffff",
                0xFFFF,
                {0, 1},
                "DACMultiDirect 2 0:65535 1:65535 -> 0",
                "Ch 0: FFFF\nCh 1: FFFF\n"}));

// --- table ---------------------------------------------------------------------------------

struct TableCase
{
    const char *low; // as typed
    const char *high;
    int32_t lowCount; // as CalMaker converts them
    int32_t highCount;
};

class TableCommand : public Calctl, public ::testing::WithParamInterface<TableCase>
{
};

TEST_P(TableCommand, MakesCalMakersFileByteForByte)
{
    const TableCase &c = GetParam();
    const auto made = Folder() / "made.txt";
    const ProcessResult r = Ctl({"table", c.low, c.high, "-o", made.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Calibration Table File created as " + made.string() + "\n");

    // The file CalMaker writes from the same counts.
    const auto calMakers = Folder() / "Cal.txt";
    WriteCalTableFile(Utf8ToString(calMakers.string()), MakeCalTable(c.lowCount, c.highCount));
    const std::string expected = ReadWholeFile(calMakers);
    ASSERT_EQ(expected.size(), size_t(kCalFileBytes));
    EXPECT_TRUE(ReadWholeFile(made) == expected);
    EXPECT_TRUE(LogLines().empty()) << "the table needs no device library";
}

INSTANTIATE_TEST_SUITE_P(Counts, TableCommand,
                         ::testing::Values(TableCase{"7FE", "F801", 0x7FE, 0xF801},
                                           TableCase{"$0", "0xFFFF", 0, 0xFFFF},
                                           TableCase{"F801", "7FE", 0xF801, 0x7FE},
                                           TableCase{"0x807", "f7f9", 0x807, 0xF7F9},
                                           TableCase{"FFFFFFFF", "10000", -1, 0x10000}));

TEST_F(Calctl, TableNeedsNoDeviceLibraryAndWritesCalTxtHereByDefault)
{
    const std::string program = ProgramAlone(std::nullopt);
    ProcessResult r;
    {
        InFolder here(Folder());
        r = RunFrom(program, {"table", "7FE", "F801"});
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Calibration Table File created as Cal.txt\n");
    EXPECT_TRUE(ReadWholeFile(Folder() / "Cal.txt") == MakeCalTable(0x7FE, 0xF801));
}

TEST_F(Calctl, TableThatCannotBeWrittenFails)
{
    // A folder of the table's name: root writes read-only files, but no file over a folder.
    std::filesystem::create_directory(Folder() / "Cal.txt");
    const ProcessResult r = Ctl({"table", "7FE", "F801", "-o", (Folder() / "Cal.txt").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "Cannot create file")) << r.err;
    EXPECT_TRUE(Contains(r.err, "error 21")) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

// --- write, then the stored tables ----------------------------------------------------------

TEST_F(Calctl, WriteErasesLoadsIdentityAndUploadsAsTheStoredTablesShow)
{
    SetEnv("PELLUX_SIM_BOARDS", "1=0x8076");
    sim::Table erased;
    erased.fill(0xFFFF);
    const std::string identity = sim::FormatTableFile(sim::IdentityTable());

    ProcessResult r = Ctl({"write", "1", "2", "--erase", "--pause", "0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Ch 2: erased\n");
    EXPECT_EQ(Actions(), (std::vector<std::string>{"PELLUX_FlashEraseSector 1 4 -> 0",
                                                   "PELLUX_FlashEraseSector 1 5 -> 0"}));
    EXPECT_TRUE(StoredTableFile(1, 2) == sim::FormatTableFile(erased));
    EXPECT_TRUE(StoredTableFile(1, 3) == identity) << "a channel not named is left alone";

    r = Ctl({"write", "1", "2", "--identity", "--pause", "0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Ch 2: identity table loaded\n");
    EXPECT_TRUE(Logged("DACSetChannelCal 1 2 \":1TO1:\" -> 0"));
    EXPECT_TRUE(StoredTableFile(1, 2) == identity);

    // A table made by "table", uploaded to two channels by a relative name.
    const auto file = Folder() / "Cal.txt";
    ASSERT_EQ(Ctl({"table", "7FE", "F801", "-o", file.string()}).exitCode, 0);
    {
        InFolder here(Folder());
        r = Ctl({"write", "1", "0,3", "Cal.txt", "--pause", "0"});
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Ch 0: table Cal.txt uploaded\nCh 3: table Cal.txt uploaded\n");
    EXPECT_TRUE(Logged("DACSetChannelCal 1 0 \"Cal.txt\" -> 0"));
    EXPECT_TRUE(StoredTableFile(1, 0) == ReadWholeFile(file));
    EXPECT_TRUE(StoredTableFile(1, 3) == ReadWholeFile(file));
    EXPECT_TRUE(StoredTableFile(1, 1) == identity);
}

// --- bad input: status 2, why, and nothing reaches a board -----------------------------------

struct BadInputCase
{
    std::vector<std::string> args; // "{folder}" stands for the test's own folder
    const char *message;           // part of standard error
};

class BadInput : public Calctl, public ::testing::WithParamInterface<BadInputCase>
{
};

TEST_P(BadInput, IsToldWithStatus2BeforeAnythingReachesABoard)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8070,2=0x8076,5=0x1234,6=0x8065");
    const ProcessResult r = Ctl(Replaced(GetParam().args, "{folder}", Folder().string()));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Contains(r.err, GetParam().message)) << r.err;
    EXPECT_TRUE(r.err.starts_with("harlune-calctl: ")) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_TRUE(Actions().empty()) << ReadWholeFile(LogFile());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, BadInput,
    ::testing::Values(
        BadInputCase{{}, "no command given"},
        BadInputCase{{"frobnicate"}, "unknown command \"frobnicate\""},
        BadInputCase{{"--fast", "boards"}, "Unknown option 'fast'"},
        BadInputCase{{"set", "0", "0", "8000", "--fast"}, "Unknown option 'fast'"},
        BadInputCase{{"set", "0", "0"}, "usage: harlune-calctl set BOARD CHANNELS COUNT"},
        BadInputCase{{"range", "0", "0-5V", "1"}, "usage: harlune-calctl range BOARD RANGE"},
        BadInputCase{{"boards", "0"}, "usage: harlune-calctl boards [--all]"},
        // The board.
        BadInputCase{{"set", "3", "0", "8000"}, "no board at device index 3"},
        BadInputCase{{"set", "32", "0", "8000"}, "board '32' is not a device index (0 to 31)"},
        BadInputCase{{"range", "x", "0-5V"}, "board 'x' is not a device index"},
        BadInputCase{{"range", "5", "0-5V"},
                     "the board at device index 5 (product ID 0x1234) is not one this program "
                     "serves"},
        BadInputCase{{"write", "5", "0", "--erase"}, "is not one this program serves"},
        BadInputCase{{"set", "6", "0", "8000"},
                     "board 6 (product ID 0x8065) has no channel count this program knows"},
        // Channels.
        BadInputCase{{"set", "2", "4", "8000"},
                     "board 2 has 4 channels (0 to 3); there is no channel 4"},
        BadInputCase{{"write", "2", "0-5", "--identity"}, "there is no channel 4"},
        BadInputCase{{"set", "0", "16", "8000"}, "channels '16' are not"},
        BadInputCase{{"set", "0", "3-1", "8000"}, "channels '3-1' are not"},
        // Counts and ranges.
        BadInputCase{{"set", "0", "0", "10000"}, "count '10000' is above FFFF"},
        BadInputCase{{"set", "0", "0", "xyz"}, "count 'xyz' is not hexadecimal"},
        BadInputCase{{"set", "0", "0", ""}, "count '' is not hexadecimal"},
        BadInputCase{{"set", "0", "0", "-1"}, "Unknown option '1'"},
        BadInputCase{{"set", "0", "0", "--", "-1"}, "count '-1' is not hexadecimal"},
        BadInputCase{{"--json", "set", "0", "0", "$10000"}, "count '$10000' is above FFFF"},
        BadInputCase{{"range", "0", "5V"}, "'5V' is not an output range"},
        BadInputCase{{"range", "0", "0-5v"}, "'0-5v' is not an output range"},
        BadInputCase{{"range", "0",
                      "\xC2\xB1"
                      "7V"},
                     "is not an output range"},
        BadInputCase{{"table", "xyz", "F801"}, "LOW 'xyz' is not hexadecimal"},
        BadInputCase{{"table", "0", "123456789"}, "HIGH '123456789' is not hexadecimal"},
        // What write is to do.
        BadInputCase{{"write", "0", "0"}, "write takes exactly one of --identity, --erase or FILE"},
        BadInputCase{{"write", "0", "0", "--identity", "--erase"}, "exactly one"},
        BadInputCase{{"write", "0", "0", "--erase", "Cal.txt"}, "exactly one"},
        BadInputCase{{"write", "0", "0", "{folder}/missing.txt"},
                     "missing.txt', error 2: No such file or directory"},
        BadInputCase{{"write", "0", "0", "{folder}"}, "error 21: Is a directory"},
        BadInputCase{{"write", "0", "0", "--identity", "--pause", "x"},
                     "pause 'x' is not a number of milliseconds"},
        // The meter: nothing listens on port 9 of this machine, so a command that went as
        // far as connecting would end with status 1.
        BadInputCase{{"meter"}, "usage: harlune-calctl meter RESOURCE"},
        BadInputCase{{"meter", "bogus"}, "meter 'bogus' is not a resource name"},
        BadInputCase{{"meter", "TCPIP::127.0.0.1::9::SOCKET", "--read", "0"},
                     "readings '0' is not a number from 1 to 100000"},
        BadInputCase{{"meter", "TCPIP::127.0.0.1::9::SOCKET", "--nplc", "0"},
                     "NPLC '0' is not a number of power-line cycles"},
        BadInputCase{{"meter", "TCPIP::127.0.0.1::9::SOCKET", "--route", "@101"},
                     "route '@101' is not a scanner channel"},
        // A GPIB meter needs its adapter, and a malformed adapter is refused whatever the meter.
        BadInputCase{{"meter", "GPIB0::22::INSTR"},
                     "meter 'GPIB0::22::INSTR': a GPIB instrument is reached through an adapter, "
                     "and none is given: give --gpib prologix:HOST[:PORT] (GPIB-ETHERNET) or "
                     "--gpib prologix:DEVICE (GPIB-USB), or install a VISA library"},
        BadInputCase{{"meter", "GPIB0::22::INSTR", "--gpib", "usb:/dev/ttyUSB0"},
                     "--gpib: GPIB adapter \"usb:/dev/ttyUSB0\" is neither"},
        BadInputCase{{"meter", "TCPIP::127.0.0.1::9::SOCKET", "--gpib", "prologix:gw:0"},
                     "--gpib: GPIB adapter's port \"0\""},
        // Calibrate and verify: checked before the meter is opened and anything is driven.
        BadInputCase{{"calibrate", "--range", "0-5V", "--meter", "TCPIP::127.0.0.1::9::SOCKET"},
                     "--board is required"},
        BadInputCase{{"verify", "--board", "0", "--meter", "TCPIP::127.0.0.1::9::SOCKET"},
                     "--range is required"},
        BadInputCase{{"calibrate", "--board", "0", "--range", "0-5V"}, "--meter is required"},
        BadInputCase{{"calibrate", "0", "--board", "0", "--range", "0-5V", "--meter",
                      "TCPIP::127.0.0.1::9::SOCKET"},
                     "usage: harlune-calctl calibrate --board B"},
        BadInputCase{{"calibrate", "--board", "0", "--range", "0-5V", "--meter", "bogus"},
                     "meter 'bogus' is not a resource name"},
        BadInputCase{{"calibrate", "--board", "0", "--range", "0-5V", "--meter", "GPIB::7::INSTR"},
                     "give --gpib prologix:HOST[:PORT]"},
        BadInputCase{{"verify", "--board", "0", "--range", "0-5V", "--meter", "GPIB::7::INSTR",
                      "--gpib", "prologix:[::1"},
                     "--gpib: GPIB adapter's host \"[::1\""},
        BadInputCase{{"calibrate", "--board", "0", "--range", "0-5V", "--meter",
                      "TCPIP::127.0.0.1::9::SOCKET", "--method", "three-point"},
                     "method 'three-point' is neither multipoint nor two-point"},
        BadInputCase{{"verify", "--board", "0", "--range", "0-5V", "--meter",
                      "TCPIP::127.0.0.1::9::SOCKET", "--method", "two-point"},
                     "Unknown option 'method'"},
        BadInputCase{{"calibrate", "--board", "0", "--range", "0-5V", "--meter",
                      "TCPIP::127.0.0.1::9::SOCKET", "--route", "relay"},
                     "--route takes"},
        BadInputCase{{"calibrate", "--board", "0", "--range", "0-5V", "--meter",
                      "TCPIP::127.0.0.1::9::SOCKET", "--route", "command:probe \"0"},
                     "quote"},
        BadInputCase{{"calibrate", "--board", "2", "--range", "0-5V", "--meter",
                      "TCPIP::127.0.0.1::9::SOCKET", "--route", "scanner:101,102"},
                     "the scanner map has no entry for channel 2"},
        BadInputCase{{"calibrate", "--board", "0", "--range", "0-5V", "--meter",
                      "TCPIP::127.0.0.1::9::SOCKET", "--tolerance", "0"},
                     "tolerance '0' is not a number of steps above 0"},
        BadInputCase{{"calibrate", "--board", "0", "--range", "0-5V", "--meter",
                      "TCPIP::127.0.0.1::9::SOCKET", "--points", "1"},
                     "points '1' is not a number from 2 to 4097"},
        BadInputCase{{"calibrate", "--board", "0", "--range", "0-5V", "--meter",
                      "TCPIP::127.0.0.1::9::SOCKET", "--settle", "61"},
                     "settle '61' is not a number of seconds, 0 to 60"},
        BadInputCase{{"calibrate", "--board", "0", "--range", "0-5V", "--meter",
                      "TCPIP::127.0.0.1::9::SOCKET", "--timeout", "5"},
                     "timeout '5' is not a number of milliseconds"},
        BadInputCase{{"verify", "--board", "2", "--range", "0-5V", "--meter",
                      "TCPIP::127.0.0.1::9::SOCKET", "--channels", "4"},
                     "there is no channel 4"},
        BadInputCase{{"calibrate", "--board", "3", "--range", "0-5V", "--meter",
                      "TCPIP::127.0.0.1::9::SOCKET"},
                     "no board at device index 3"}));

TEST_F(Calctl, BadInputComesBeforeAMissingLibrary)
{
    const std::string program = ProgramAlone(std::nullopt);
    const ProcessResult r = RunFrom(program, {"set", "0", "0", "10000"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Contains(r.err, "above FFFF")) << r.err;
}

// --- the library's results --------------------------------------------------------------------

struct FaultCase
{
    const char *rule; // PELLUX_SIM_FAIL
    std::vector<std::string> args;
    const char *error;              // part of standard error
    std::string out;                // standard output
    std::vector<std::string> calls; // the calls that act on a board, as logged
};

class LibraryFault : public Calctl, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(LibraryFault, IsErrorNWithStatus1)
{
    const FaultCase &c = GetParam();
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8070");
    SetEnv("PELLUX_SIM_FAIL", c.rule);
    const ProcessResult r = Ctl(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, c.error)) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(Actions(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, LibraryFault,
    ::testing::Values(FaultCase{"DACDirect/3=7",
                                {"set", "0", "3", "8000"},
                                "Ch 3: Error 7",
                                "",
                                {"DACDirect 0 3 32768 -> 7"}},
                      FaultCase{"DACMultiDirect=87",
                                {"set", "0", "2,3", "1"},
                                "Ch 2: Error 87\n",
                                "",
                                {"DACMultiDirect 0 2:1 3:1 -> 87"}},
                      FaultCase{"DACSetBoardRange/3=87",
                                {"range", "0", "+-10V"},
                                "board 0: Error 87",
                                "",
                                {"DACSetBoardRange 0 3 -> 87"}},
                      // The second sector is erased only after the first.
                      FaultCase{"PELLUX_FlashEraseSector/6=7",
                                {"write", "0", "3", "--erase", "--pause", "0"},
                                "Ch 3: Error 7",
                                "",
                                {"PELLUX_FlashEraseSector 0 6 -> 7"}},
                      FaultCase{"PELLUX_FlashEraseSector/7=1117",
                                {"write", "0", "3", "--erase", "--pause", "0"},
                                "Ch 3: Error 1117",
                                "",
                                {"PELLUX_FlashEraseSector 0 6 -> 0",
                                 "PELLUX_FlashEraseSector 0 7 -> 1117"}},
                      // A channel that fails does not stop the others.
                      FaultCase{"DACSetChannelCal/1=1117",
                                {"write", "0", "0-2", "--identity", "--pause", "0"},
                                "Ch 1: Error 1117",
                                "Ch 0: identity table loaded\nCh 2: identity table loaded\n",
                                {"DACSetChannelCal 0 0 \":1TO1:\" -> 0",
                                 "DACSetChannelCal 0 1 \":1TO1:\" -> 1117",
                                 "DACSetChannelCal 0 2 \":1TO1:\" -> 0"}},
                      // A board whose query fails is given up before anything reaches it.
                      FaultCase{"QueryDeviceInfo/0=7",
                                {"set", "0", "0", "8000"},
                                "board 0 did not answer: Error 7",
                                "",
                                {}},
                      FaultCase{"QueryDeviceInfo/0=7",
                                {"boards"},
                                "board 0 did not answer: Error 7",
                                "0: <board did not answer, error 7>\n",
                                {}}));

TEST_F(Calctl, UploadOfAFileThatIsNoTableIsTheLibrarysError13)
{
    const auto file = Folder() / "short.txt";
    simtest::WriteWholeFile(file, "$0000\r\n");
    const ProcessResult r = Ctl({"write", "0", "0", file.string(), "--pause", "0"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "Ch 0: Error 13")) << r.err;
}

// A resource on which nothing listens: a port of this machine just given up.
std::string ClosedPort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr *>(&address), &size), 0);
    close(s);
    return "TCPIP::127.0.0.1::" + std::to_string(ntohs(address.sin_port)) + "::SOCKET";
}

TEST_F(Calctl, AMeterThatCannotBeReachedIsStatus1)
{
    const std::string resource = ClosedPort();
    const ProcessResult r = Ctl({"meter", resource, "--json"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "harlune-calctl: " + resource + ": open: connection refused"))
        << r.err;
    const QJsonObject document = Json(r);
    EXPECT_TRUE(document.value("readings").toArray().isEmpty()) << r.out;
    EXPECT_TRUE(document.value("error").toString().startsWith(
        QString::fromStdString(resource + ": open: ")))
        << r.out;
}

// --- meter, on the bench meter ---------------------------------------------------------------

// The bench meter (pellux-sim meter) on a loopback port it picks, for one test: without
// noise and without integration time, and with `options`.
class BenchMeter : public simtest::MeterProcess
{
public:
    explicit BenchMeter(const std::vector<std::string> &options = {})
        : MeterProcess(PELLUX_SIM_PATH, WithQuietDefaults(options))
    {
    }
    std::string Resource() const { return TcpResource(); }

private:
    static std::vector<std::string> WithQuietDefaults(std::vector<std::string> options)
    {
        options.insert(options.begin(),
                       {"--listen", "127.0.0.1:0", "--noise-uv", "0", "--time-scale", "0"});
        return options;
    }
};

// The readings on standard output, one a line.
std::vector<double> Readings(const std::string &out)
{
    std::vector<double> readings;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        readings.push_back(std::stod(line));
    return readings;
}

struct MeterCase
{
    const char *range; // as typed
    uint32_t rangeIndex;
    uint32_t channel;
    const char *count;
    uint16_t counts;
    bool routed; // the scanner closes the channel (--route); else the probe is moved to it
};

class MeterCommand : public Calctl, public ::testing::WithParamInterface<MeterCase>
{
};

TEST_P(MeterCommand, ReadsWhatSetDrivesAsTheBenchTransfersIt)
{
    const MeterCase &c = GetParam();
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8070");
    BenchMeter meter;
    const std::string channel = std::to_string(c.channel);
    ASSERT_EQ(Ctl({"range", "0", c.range}).exitCode, 0);
    ASSERT_EQ(Ctl({"set", "0", channel, c.count}).exitCode, 0);
    std::vector<std::string> args = {"meter", meter.Resource(), "--read", "3", "--nplc", "0.02"};
    if (c.routed)
        args.insert(args.end(), {"--route", std::to_string(101 + c.channel)});
    else
        ASSERT_EQ(Sim({"probe", "0", channel}).exitCode, 0);

    const ProcessResult r = Ctl(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("meter: harlune-cal SIM-DMM6, serial SIM000001, firmware "))
        << r.err;
    const std::vector<double> readings = Readings(r.out);
    ASSERT_EQ(readings.size(), 3u) << r.out;
    // A noiseless 6½-digit meter: within half a millionth of its 100 V range, less than a
    // step of any output range.
    const double volts =
        sim::OutputVolts(sim::RangeAt(c.rangeIndex), sim::ErrorsFor(0, c.channel), c.counts);
    for (double reading : readings)
        EXPECT_NEAR(reading, volts, 51e-6);
}

INSTANTIATE_TEST_SUITE_P(Channels, MeterCommand,
                         ::testing::Values(MeterCase{"+-10V", 3, 3, "8000", 0x8000, false},
                                           MeterCase{"0-5V", 0, 4, "F801", 0xF801, true},
                                           MeterCase{"+-5V", 1, 15, "7FE", 0x07FE, true},
                                           MeterCase{"0-10V", 2, 0, "C000", 0xC000, false}));

TEST_F(Calctl, MeterJsonHasTheIdentityAndTheReadings)
{
    BenchMeter meter({"--serial", "BENCH-7"});
    ASSERT_EQ(Ctl({"set", "0", "2", "8000"}).exitCode, 0);
    const ProcessResult r =
        Ctl({"--json", "meter", meter.Resource(), "--route", "103", "--read", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    QJsonObject document = Json(r);
    const QJsonArray readings = document.take("readings").toArray();
    ASSERT_EQ(readings.size(), 2);
    for (const QJsonValue &reading : readings)
        EXPECT_NEAR(reading.toDouble(),
                    sim::OutputVolts(sim::RangeAt(0), sim::ErrorsFor(0, 2), 0x8000), 51e-6);
    QJsonObject identity = document.take("identity").toObject();
    identity.remove("firmware");
    EXPECT_EQ(identity,
              Parsed(R"({"maker": "harlune-cal", "model": "SIM-DMM6", "serial": "BENCH-7"})"));
    QJsonObject expected = Parsed(R"({"nplc": 1, "route": 103, "profile": "generic SCPI"})");
    expected.insert("resource", QString::fromStdString(meter.Resource()));
    EXPECT_EQ(document, expected) << r.out;
}

// A scanner reads the channel routed in its own commands; a meter without one says so.
TEST_F(Calctl, MeterRoutesAScannerInItsOwnCommandsAndRefusesWithoutOne)
{
    ASSERT_EQ(Ctl({"set", "0", "2", "8000"}).exitCode, 0);
    const BenchMeter scanner({"--model", "DAQ970A"});
    ProcessResult r = Ctl({"meter", scanner.Resource(), "--route", "103"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "profile: Keysight DAQ970A (CONF:VOLT:DC {range},DEF,(@{channel})"))
        << r.err;
    const std::vector<double> readings = Readings(r.out);
    ASSERT_EQ(readings.size(), 1u) << r.out;
    EXPECT_NEAR(readings[0], sim::OutputVolts(sim::RangeAt(0), sim::ErrorsFor(0, 2), 0x8000),
                51e-6);

    const BenchMeter bench({"--model", "34465A"});
    r = Ctl({"meter", bench.Resource(), "--route", "103"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "the Keysight 34465A has no scanner card to route the probe"))
        << r.err;
}

// A GPIB meter through the Prologix adapter --gpib names: the bench meter behind its
// GPIB-ETHERNET adapter, at GPIB address 9.
TEST_F(Calctl, MeterReadsAGpibMeterThroughItsAdapter)
{
    BenchMeter meter({"--protocol", "prologix", "--gpib-address", "9"});
    ASSERT_EQ(Ctl({"set", "0", "2", "8000"}).exitCode, 0);
    const ProcessResult r =
        Ctl({"meter", "GPIB0::9::INSTR", "--gpib", "prologix:127.0.0.1:" + meter.FirstLine(),
             "--route", "103", "--read", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<double> readings = Readings(r.out);
    ASSERT_EQ(readings.size(), 2u) << r.out;
    for (double reading : readings)
        EXPECT_NEAR(reading, sim::OutputVolts(sim::RangeAt(0), sim::ErrorsFor(0, 2), 0x8000),
                    51e-6);
}

struct MeterFaultCase
{
    std::vector<std::string> meterOptions;
    std::vector<std::string> args; // after the resource
    const char *error;             // part of standard error
    size_t readings;               // the readings that came before it
};

class MeterFault : public Calctl, public ::testing::WithParamInterface<MeterFaultCase>
{
};

TEST_P(MeterFault, IsStatus1WithTheMetersReason)
{
    const MeterFaultCase &c = GetParam();
    BenchMeter meter(c.meterOptions);
    std::vector<std::string> args = {"meter", meter.Resource()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = Ctl(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "harlune-calctl: " + meter.Resource() + ": " + c.error)) << r.err;
    EXPECT_EQ(Readings(r.out).size(), c.readings) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MeterFault,
    ::testing::Values(MeterFaultCase{{"--fault", "overload"}, {}, "READ?: ", 0},
                      MeterFaultCase{{"--fault", "scpi-error"}, {}, "READ?: ", 0},
                      MeterFaultCase{{"--fault", "drop-after=2"}, {"--read", "5"}, "READ?: ", 2},
                      // Refused by the meter itself, through its error queue.
                      MeterFaultCase{{}, {"--route", "117"}, "ROUT:CLOS (@117): ", 0},
                      MeterFaultCase{{}, {"--nplc", "200"}, "VOLT:DC:NPLC", 0}));

// --- the meter through VISA -------------------------------------------------------------------

struct VisaCase
{
    const char *name;
    std::vector<std::string> args; // "{socket}": the bench meter's raw socket
    bool visaInstalled;            // HARLUNE_VISA_LIBRARY names our simulated VISA library
    int status;
    const char *error; // part of standard error, when the status is not 0
};

class MeterThroughVisa : public Calctl, public ::testing::WithParamInterface<VisaCase>
{
};

// --visa sends the meter, whatever its resource, through the installed VISA library; without
// it a resource of no form of ours goes there when one is installed, and is bad input before
// anything is driven when none is. The meter then answers as over its own socket.
TEST_P(MeterThroughVisa, GoesWhereItIsAskedOrWhereItCan)
{
    const VisaCase &c = GetParam();
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8070");
    BenchMeter meter;
    SetEnv("HARLUNE_VISA_LIBRARY",
           std::string(c.visaInstalled ? VISA_SIM_PATH : "/nonexistent/libvisa.so"));
    SetEnv("PELLUX_SIM_VISA_GPIB", "22=127.0.0.1:" + meter.FirstLine());
    std::vector<std::string> args = c.args;
    std::replace(args.begin(), args.end(), std::string("{socket}"), meter.Resource());
    const ProcessResult r = Ctl(args);
    EXPECT_EQ(r.exitCode, c.status) << r.err;
    if (c.status == 0)
        EXPECT_EQ(Readings(r.out).size(), 1u) << r.out;
    else
        EXPECT_TRUE(Contains(r.err, c.error)) << r.err;
    SetEnv("HARLUNE_VISA_LIBRARY", std::nullopt);
}

const std::vector<std::string> kRunOnBoard0 = {"--board", "0", "--range", "0-5V", "--meter"};

std::vector<std::string> RunArgs(const char *command, const std::string &resource,
                             std::vector<std::string> more = {})
{
    std::vector<std::string> args = {command};
    args.insert(args.end(), kRunOnBoard0.begin(), kRunOnBoard0.end());
    args.push_back(resource);
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

INSTANTIATE_TEST_SUITE_P(
    Resources, MeterThroughVisa,
    ::testing::Values(
        VisaCase{"SocketAsked", {"meter", "{socket}", "--visa"}, true, 0, ""},
        VisaCase{"GpibOnlyVisaOpens", {"meter", "GPIB0::22::INSTR"}, true, 0, ""},
        VisaCase{"GpibWithoutVisa", {"meter", "GPIB0::22::INSTR"}, false, 2,
                 "give --gpib prologix:HOST[:PORT] (GPIB-ETHERNET) or --gpib prologix:DEVICE "
                 "(GPIB-USB), or install a VISA library"},
        VisaCase{"AskedWithoutVisa", {"meter", "{socket}", "--visa"}, false, 1,
                 "open: no VISA library is installed (cannot load the VISA library "
                 "/nonexistent/libvisa.so"},
        // A run's check lets through what VISA is to judge, and VISA refuses it at the open.
        VisaCase{"RunNotFound", RunArgs("calibrate", "GPIB0::9::INSTR"), true, 1,
                 "GPIB0::9::INSTR: open: viOpen: Insufficient location information"},
        VisaCase{"RunAskedAnyText", RunArgs("verify", "NOT A RESOURCE", {"--visa"}), true, 1,
                 "viOpen: Invalid resource reference specified. Parsing error."},
        VisaCase{"RunWithoutVisa", RunArgs("calibrate", "PXI0::3-18::INSTR"), false, 2,
                 "no VISA library is installed"}),
    [](const auto &info) { return std::string(info.param.name); });

// --- the device library ------------------------------------------------------------------------

TEST_F(Calctl, MissingOrIncompleteLibraryIsStatus1NamingIt)
{
    std::string program = ProgramAlone(std::nullopt);
    ProcessResult r = RunFrom(program, {"boards"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "harlune-calctl: Cannot load the device library")) << r.err;
    EXPECT_TRUE(Contains(r.err, device::DeviceLibraryFileName())) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;

    program = ProgramAlone(LACKS_ONE_PATH);
    r = RunFrom(program, {"--json", "set", "0", "0", "8000"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "lacks the operation DACSetChannelCal")) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_TRUE(Actions().empty());
}

struct HelpCase
{
    std::vector<std::string> args;
    const char *usage; // the first line
};

class Help : public Calctl, public ::testing::WithParamInterface<HelpCase>
{
};

TEST_P(Help, NeedsNoLibraryAndGoesToStandardOutput)
{
    const ProcessResult r = RunFrom(ProgramAlone(std::nullopt), GetParam().args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(std::string(GetParam().usage) + "\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "Exit status: 0")) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Help,
    ::testing::Values(
        HelpCase{{"--help"}, "Usage: harlune-calctl [--json] COMMAND [ARGUMENTS]"},
        HelpCase{{"-h"}, "Usage: harlune-calctl [--json] COMMAND [ARGUMENTS]"},
        HelpCase{{"boards", "--help"}, "Usage: harlune-calctl boards [options] [--all]"},
        HelpCase{{"range", "-h"}, "Usage: harlune-calctl range [options] BOARD RANGE"},
        HelpCase{{"--help", "set"}, "Usage: harlune-calctl set [options] BOARD CHANNELS COUNT"},
        HelpCase{{"table", "--help"}, "Usage: harlune-calctl table [options] LOW HIGH [-o FILE]"},
        HelpCase{{"calibrate", "--help"},
                 "Usage: harlune-calctl calibrate [options] --board B --range R --meter RESOURCE "
                 "[--gpib ADAPTER] [--meter-model MODEL] [--visa] [--channels LIST] [--route HOW] "
                 "[--method M] [--tolerance STEPS] [--points K] "
                 "[--nplc N] [--settle S] [--meter-period PERIOD] [--meter-accuracy FIGURES] "
                 "[--decision RULE] [--min-tur R]"},
        // Help wins over arguments that would be bad input.
        HelpCase{{"write", "x", "--help"},
                 "Usage: harlune-calctl write [options] BOARD CHANNELS (--identity | --erase | "
                 "FILE)"}));

TEST_F(Calctl, VersionNeedsNoLibrary)
{
    const ProcessResult r = RunFrom(ProgramAlone(std::nullopt), {"--version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("harlune-calctl (harlune-cal) ")) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
}

// --- boards ------------------------------------------------------------------------------------

TEST_F(Calctl, BoardsAreTheDetectionLines)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8070:Bench A,2=0x8076:Four,5=0x1234:Other");
    ProcessResult r = Ctl({"boards"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "0: Bench A\n"
                     "2: Four\n"
                     "5: Other <not for this sample>\n");
    EXPECT_TRUE(Actions().empty());

    r = Ctl({"boards", "--all"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 32);
    EXPECT_TRUE(Contains(r.out, "0: Bench A\n1: <no device at this index>\n2: ")) << r.out;
    EXPECT_TRUE(r.out.ends_with("31: <no device at this index>\n")) << r.out;

    SetEnv("PELLUX_SIM_BOARDS", "");
    r = Ctl({"boards"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

// --- --json --------------------------------------------------------------------------------------

TEST_F(Calctl, JsonIsOneDocumentOnStandardOutput)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8070:Bench A,5=0x1234:Other");
    ProcessResult r = Ctl({"--json", "boards"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Json(r), Parsed(R"({"boards": [
        {"index": 0, "attached": true, "result": 0, "line": "0: Bench A", "productId": "0x8070",
         "name": "Bench A", "compatible": true, "channels": 16},
        {"index": 5, "attached": true, "result": 0, "line": "5: Other <not for this sample>",
         "productId": "0x1234", "name": "Other", "compatible": false, "channels": 0}]})"));

    r = Ctl({"range", "0", "+-5V", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Json(r), Parsed("{\"board\": 0, \"range\": \"\xC2\xB1"
                              "5V\", \"result\": 0}"));

    r = Ctl({"--json", "set", "0", "1,2", "8000"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Json(r), Parsed(R"({"board": 0, "count": "8000", "channels": [
        {"channel": 1, "result": 0}, {"channel": 2, "result": 0}]})"));

    // A failed channel is in the document too; its error also goes to standard error.
    SetEnv("PELLUX_SIM_FAIL", "DACSetChannelCal/1=7");
    r = Ctl({"--json", "write", "0", "0-1", "--identity", "--pause", "0"});
    EXPECT_EQ(r.exitCode, 1);
    // After the line that names the simulated bench.
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "harlune-calctl: Ch 1: Error 7\n");
    EXPECT_EQ(Json(r), Parsed(R"({"board": 0, "action": "identity", "channels": [
        {"channel": 0, "result": 0}, {"channel": 1, "result": 7, "error": "Error 7"}]})"));

    const auto file = Folder() / "Cal.txt";
    r = Ctl({"table", "--json", "7FE", "F801", "-o", file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    QJsonObject expected = Parsed(R"({"low": "07FE", "high": "F801", "bytes": 458752})");
    expected.insert("file", QString::fromStdString(file.string()));
    EXPECT_EQ(Json(r), expected);
}

// --- calibrate and verify, on the bench meter --------------------------------------------------

// harlune-calctl started with `input` on its standard input, interrupted once `interruptWhen`
// says so (SimTestSupport.h's RunProcess).
ProcessResult RunInteractive(std::vector<std::string> args, const std::string &input,
                             const std::function<bool()> &interruptWhen = {}, int signal = SIGINT)
{
    args.insert(args.begin(), CALCTL_PATH);
    return RunProcess(args, input, interruptWhen, signal);
}

size_t CountOf(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// --- the simulated bench ------------------------------------------------------------------------

struct BenchLineCase
{
    const char *name;
    std::vector<std::string> args; // "{file}": a file in the test's folder
    bool sevenAlone; // beside a library of the seven operations alone, as the board maker's is
    int status;
    bool told;
};

class BenchLine : public Calctl, public ::testing::WithParamInterface<BenchLineCase>
{
};

// A command that reaches a board says once on standard error that the device library is the
// simulated bench, before it acts; a command that reaches no board says nothing of it, nor
// does one beside another library.
TEST_P(BenchLine, IsToldByEveryCommandThatReachesABoardOfTheBench)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8070");
    const std::vector<std::string> args =
        Replaced(GetParam().args, "{file}", (Folder() / "Cal.txt").string());
    const std::string program =
        GetParam().sevenAlone ? ProgramAlone(SEVEN_ALONE_PATH) : std::string(CALCTL_PATH);
    const ProcessResult r = RunFrom(program, args);
    EXPECT_EQ(r.exitCode, GetParam().status) << r.err;
    const std::string line =
        "harlune-calctl: the device library is the simulated bench (" +
        device::DeviceLibraryPathIn(std::filesystem::path(program).parent_path().string()) +
        "): a rehearsal, not a calibration of a real board\n";
    EXPECT_EQ(r.err.starts_with(line), GetParam().told) << r.err;
    EXPECT_EQ(CountOf(r.err, "simulated bench"), GetParam().told ? 1u : 0u) << r.err;
    EXPECT_FALSE(Contains(r.out, "simulated bench")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, BenchLine,
    ::testing::Values(
        BenchLineCase{"Boards", {"boards"}, false, 0, true},
        BenchLineCase{"Set", {"set", "0", "3", "8000"}, false, 0, true},
        BenchLineCase{"RangeAsJson", {"--json", "range", "0", "+-5V"}, false, 0, true},
        BenchLineCase{"NoBoardAtTheIndex", {"range", "4", "0-5V"}, false, 2, true},
        BenchLineCase{"BoardsBesideTheSevenAlone", {"boards"}, true, 0, false},
        BenchLineCase{"BadInputBeforeTheLibrary", {"range", "0", "7V"}, false, 2, false},
        BenchLineCase{"Table", {"table", "7FE", "F801", "-o", "{file}"}, false, 0, false},
        BenchLineCase{"History", {"history"}, false, 0, false},
        BenchLineCase{"Help", {"set", "--help"}, false, 0, false}),
    [](const auto &info) { return std::string(info.param.name); });

class CalctlRun : public Calctl
{
protected:
    // The run's arguments, quick: no settle pauses.
    std::vector<std::string> Args(const char *command, const BenchMeter &meter,
                                  std::vector<std::string> more) const
    {
        std::vector<std::string> args = {command, "--meter", meter.Resource()};
        if (command == std::string("calibrate"))
            args.insert(args.end(), {"--settle", "0"});
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    std::vector<std::string> FlashCalls() const
    {
        std::vector<std::string> calls;
        for (const std::string &a : Actions())
            if (!a.starts_with("DACDirect ") && !a.starts_with("DACSetBoardRange "))
                calls.push_back(a);
        return calls;
    }
};

// A meter the program has no figures of: the run calibrates by simple acceptance and says the
// uncertainty was not evaluated; a rule that needs figures is refused before the board is
// touched; the user's figures make the uncertainty evaluated.
TEST_F(CalctlRun, AMeterWithoutFiguresIsJudgedOnlyWithTheUsersFigures)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8076");
    const BenchMeter meter({"--model", "DMM-UNKNOWN"});
    const std::vector<std::string> run = {"--board", "0", "--range", "0-5V", "--channels", "1"};
    const char *noFigures = "the meter's model has no figures in the table: give its accuracy "
                            "as PCT_RDG+PCT_RNG";

    ProcessResult r = Ctl(Args("calibrate", meter, run));
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_TRUE(Contains(r.err, "uncertainty not evaluated: " + std::string(noFigures))) << r.err;
    EXPECT_TRUE(Contains(r.out, " steps, new table, verified\n")) << r.out; // no U, no TUR

    std::filesystem::remove(LogFile());
    std::vector<std::string> guarded = run;
    guarded.insert(guarded.end(), {"--decision", "guarded"});
    r = Ctl(Args("calibrate", meter, guarded));
    EXPECT_EQ(r.exitCode, 1) << r.err << r.out;
    EXPECT_TRUE(Contains(r.err, "guarded acceptance needs the meter's figures, and " +
                                    std::string(noFigures)))
        << r.err;
    EXPECT_TRUE(FlashCalls().empty());

    // A 1-year 6½-digit meter's figures give a U of about 3.4 steps of a 0-5V board.
    guarded.insert(guarded.end(), {"--meter-accuracy", "0.0035+0.0005", "--tolerance", "10"});
    r = Ctl(Args("calibrate", meter, guarded));
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_FALSE(Contains(r.err, "uncertainty not evaluated")) << r.err;
    EXPECT_TRUE(Contains(r.out, "TUR ")) << r.out;
}

// What the meter's profile warns of is told at the start, after the meter, and given in the
// run's document; a meter that cannot route the probe is refused scanner routing before the
// board is touched.
TEST_F(CalctlRun, TheMetersProfileNotesAreToldAtTheStartAndInTheDocument)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8076");
    const std::string route =
        "command:" + std::string(PELLUX_SIM_PATH) + " probe {board} {channel}";
    const struct
    {
        const char *model; // pellux-sim meter --model
        const char *nplc;
        const char *profile;
        const char *note;
    } cases[] = {
        {"DVM-9", "1", "generic SCPI",
         "no profile for the harlune-cal DVM-9: it is driven with the generic SCPI commands"},
        {"34465A", "5", "Keysight 34465A",
         "the Keysight 34465A has no integration time of 5 power line cycles: 1 is used"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        const BenchMeter meter({"--model", c.model});
        const ProcessResult r =
            Ctl(Args("calibrate", meter,
                     {"--json", "--board", "0", "--range", "0-5V", "--channels", "1", "--route",
                      route, "--nplc", c.nplc}));
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
        const size_t meterLine = r.err.find("meter: ");
        const size_t note = r.err.find("warning: " + std::string(c.note) + "\n");
        EXPECT_TRUE(meterLine < note && note < r.err.find("channel 1 (1 of 1)")) << r.err;
        const QJsonObject doc = Json(r);
        EXPECT_EQ(doc[QStringLiteral("meterProfile")].toString().toStdString(), c.profile);
        EXPECT_EQ(doc[QStringLiteral("meterNotes")].toArray(), QJsonArray{QString::fromUtf8(c.note)});
    }

    std::filesystem::remove(LogFile());
    const BenchMeter bench({"--model", "34465A"});
    const ProcessResult r = Ctl(Args("verify", bench, {"--board", "0", "--range", "0-5V"}));
    EXPECT_EQ(r.exitCode, 1) << r.err << r.out;
    EXPECT_TRUE(Contains(r.err, "the Keysight 34465A has no scanner card to route the probe"))
        << r.err;
    EXPECT_TRUE(Actions().empty()) << ReadWholeFile(LogFile());
}

TEST_F(CalctlRun, CalibratesAFourChannelBoardThroughASwitchCommandThenVerifiesIt)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8070,3=0x8076");
    const BenchMeter meter;
    const std::string route =
        "command:" + std::string(PELLUX_SIM_PATH) + " probe {board} {channel}";
    ProcessResult r =
        Ctl(Args("calibrate", meter, {"--board", "3", "--range", "0-10V", "--route", route}));
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(CountOf(r.out, ": pass, as-found "), 4u) << r.out;
    EXPECT_EQ(CountOf(r.out, "), new table, verified\n"), 4u) << r.out; // after U and TUR
    EXPECT_TRUE(Contains(r.out, "complete: 4 of 4 channels passed\n")) << r.out;
    EXPECT_TRUE(Contains(r.err, "channel 3 (4 of 4): pass")) << r.err;
    EXPECT_EQ(FlashCalls().size(), 8u); // the identity table and the new one, a channel

    std::filesystem::remove(LogFile());
    r = Ctl(Args("verify", meter, {"--board", "3", "--range", "0-10V", "--route", route}));
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(CountOf(r.out, "), table unchanged\n"), 4u) << r.out;
    EXPECT_TRUE(FlashCalls().empty());
    // A channel back on its identity table fails, and verify still writes nothing.
    ASSERT_EQ(Ctl({"write", "3", "1", "--identity", "--pause", "0"}).exitCode, 0);
    std::filesystem::remove(LogFile());
    r = Ctl(Args("verify", meter, {"--board", "3", "--range", "0-10V", "--route", route}));
    EXPECT_EQ(r.exitCode, 1) << r.err << r.out;
    EXPECT_EQ(CountOf(r.out, ": pass, as-found "), 3u) << r.out;
    EXPECT_TRUE(Contains(r.out, "Ch 1: fail, as-found ")) << r.out;
    EXPECT_TRUE(Contains(r.out, "complete: 3 of 4 channels passed\n")) << r.out;
    EXPECT_TRUE(FlashCalls().empty());
}

TEST_F(CalctlRun, JsonHasEveryPointOfEveryChannel)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8076");
    const BenchMeter meter;
    const ProcessResult r = Ctl(Args("calibrate", meter,
                                     {"--json", "--board", "0", "--range", "0-5V", "--channels",
                                      "1,3", "--method", "two-point"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const QJsonObject doc = Json(r);
    EXPECT_EQ(doc["status"].toString(), "complete");
    EXPECT_EQ(doc["method"].toString(), "two-point");
    EXPECT_EQ(doc["passed"].toBool(), true);
    const QJsonArray channels = doc["channels"].toArray();
    ASSERT_EQ(channels.size(), 2);
    for (const QJsonValue &v : channels) {
        const QJsonObject c = v.toObject();
        EXPECT_EQ(c["verdict"].toString(), "pass");
        EXPECT_EQ(c["tableSha256"].toString().size(), 64);
        std::map<QString, int> phases;
        for (const QJsonValue &p : c["points"].toArray())
            ++phases[p.toObject()["phase"].toString()];
        // Two probe readings, 17 counts a sweep, ten codes read twice.
        EXPECT_EQ(phases,
                  (std::map<QString, int>{
                      {"probe", 2}, {"as-found", 17}, {"characterise", 20}, {"as-left", 17}}));
    }
}

TEST_F(CalctlRun, CtrlCStopsCleanlyWithStatus130)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8076");
    const BenchMeter meter({"--time-scale", "1"});
    // SIGINT once channel 0 is being characterised: after its identity table, a DACDirect.
    const ProcessResult r =
        RunInteractive(Args("calibrate", meter, {"--board", "0", "--range", "0-5V"}), "", [this] {
            const std::string log = ReadWholeFile(LogFile());
            const size_t identity = log.find("DACSetChannelCal 0 0 \":1TO1:\" -> 0");
            return identity != std::string::npos &&
                   log.find("DACDirect 0 0", identity) != std::string::npos;
        });
    EXPECT_EQ(r.exitCode, 130) << r.err << r.out;
    EXPECT_TRUE(Contains(r.out, "Ch 0: not decided, as-found ")) << r.out;
    EXPECT_TRUE(Contains(r.out, "), identity table: aborted\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "aborted: 0 of 4 channels passed, 3 not started\n")) << r.out;
    EXPECT_TRUE(Contains(r.err, "harlune-calctl: interrupted")) << r.err;
    // Nothing was written after the identity table.
    EXPECT_EQ(FlashCalls(), (std::vector<std::string>{"DACSetChannelCal 0 0 \":1TO1:\" -> 0"}));
}

TEST_F(CalctlRun, TheOperatorAnswersOnStandardInput)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8076");
    ASSERT_EQ(Sim({"probe", "0", "2"}).exitCode, 0);
    const BenchMeter meter;
    const auto args =
        Args("calibrate", meter,
             {"--board", "0", "--range", "0-5V", "--channels", "2", "--route", "ask"});
    ProcessResult r = RunInteractive(args, "\n");
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_TRUE(Contains(r.err, "Move the meter's probe to channel 2 of board 0, then press "
                                "Enter (q and Enter, or Ctrl+C, stops the run): "))
        << r.err;
    EXPECT_TRUE(Contains(r.out, "Ch 2: pass")) << r.out;

    // "q" stops the run, and so does the end of the input; nothing is touched.
    for (const char *answer : {"q\n", ""}) {
        std::filesystem::remove(LogFile());
        r = RunInteractive(args, answer);
        EXPECT_EQ(r.exitCode, 1) << r.err << r.out;
        EXPECT_TRUE(Contains(r.out, "Ch 2: not decided, as-found - steps, table unchanged: "
                                    "aborted\n"))
            << r.out;
        EXPECT_TRUE(FlashCalls().empty());
    }
}

TEST_F(CalctlRun, ASilentMeterIsStatus1AndNothingIsWritten)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8076");
    const BenchMeter meter({"--fault", "silent"});
    const ProcessResult r =
        Ctl(Args("calibrate", meter, {"--board", "0", "--range", "0-5V", "--timeout", "200"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.out, "Ch 0: fail, as-found - steps, table unchanged: ")) << r.out;
    EXPECT_TRUE(Contains(r.out, "no answer within")) << r.out;
    EXPECT_TRUE(Contains(r.out, "failed: 0 of 4 channels passed, 3 not started")) << r.out;
    EXPECT_TRUE(FlashCalls().empty()) << ReadWholeFile(LogFile());
}

// --- records, history, export and the certificate -------------------------------------------

// The lines of exported points whose channel (the second field) is `channel`.
size_t PointsOfChannel(const std::string &csv, uint32_t channel)
{
    size_t n = 0;
    std::istringstream lines(csv);
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        const std::string field = std::to_string(channel) + ",";
        n += comma != std::string::npos && line.compare(comma + 1, field.size(), field) == 0;
    }
    return n;
}

// A number with every digit it has, so that equal texts mean equal numbers.
std::string Exact(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The run's id from a --json document of calibrate or verify.
std::string RunIdOf(const ProcessResult &r)
{
    return Json(r)["run"].toString().toStdString();
}

TEST_F(CalctlRun, EveryRunIsRecordedListedExportedAndCertified)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8076:Bench B");
    const BenchMeter meter;
    ProcessResult r =
        Ctl(Args("calibrate", meter,
                 {"--json", "--board", "0", "--range", "0-10V", "--operator", "A. Technician",
                  "--temperature", "23.5", "--meter-due", "2099-01-31"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ProcessResult run = r;
    const std::string id = RunIdOf(r);
    ASSERT_EQ(id.size(), 36u) << r.out;
    EXPECT_TRUE(Contains(r.err, "record: run " + id + " in SQLite")) << r.err;
    EXPECT_FALSE(Contains(r.err, "warning")) << r.err;

    EXPECT_TRUE(Json(run)["simulatedBench"].toBool()) << r.out;

    r = Ctl({"history"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(id + "  ")) << r.out;
    EXPECT_TRUE(Contains(r.out, "  board 0  0-10V  calibrate  A. Technician  complete  "
                                "simulated bench  simple\n"))
        << r.out;
    r = Ctl({"history", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Json(r)["runs"].toArray().at(0).toObject()["simulatedBench"], QJsonValue(true))
        << r.out;
    EXPECT_TRUE(Ctl({"history", "--board", "1"}).out.empty());
    EXPECT_TRUE(Ctl({"history", "--since", "2099-01-01"}).out.empty());

    // The record holds every point the run reported, in order, the same numbers.
    std::vector<std::string> reported;
    for (const QJsonValue &c : Json(run)["channels"].toArray())
        for (const QJsonValue &v : c.toObject()["points"].toArray()) {
            const QJsonObject p = v.toObject();
            reported.push_back(std::to_string(c.toObject()["channel"].toInt()) + "," +
                               p["phase"].toString().toStdString() + "," +
                               std::to_string(p["count"].toInt()) + "," +
                               Exact(p["volts"].toDouble()));
        }
    r = Ctl({"export", id.substr(0, 8), "--csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(
        r.out.starts_with("run,channel,phase,count,raw_code,volts,ideal,error,simulated_bench,"
                          "readings,deviation,u_volts,u_steps,k,dof,type_a\n"))
        << r.out;
    std::vector<std::string> recorded;
    std::istringstream lines(r.out.substr(r.out.find('\n') + 1));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');)
            f.push_back(field);
        ASSERT_GE(f.size(), 9u) << line; // the uncertainty's columns after the bench
        EXPECT_EQ(f[0], id);
        EXPECT_EQ(f[8], "true") << line;
        recorded.push_back(f[1] + "," + f[2] + "," + f[3] + "," + Exact(std::stod(f[5])));
    }
    EXPECT_EQ(recorded.size(), 4 * 56u);
    EXPECT_EQ(recorded, reported);

    const auto pdf = Folder() / "certificate.pdf";
    r = Ctl({"report", id, "-o", pdf.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "certificate of run " + id + " written to ")) << r.out;
    const ProcessResult text = RunProcess({"/usr/bin/pdftotext", "-layout", pdf.string(), "-"});
    if (text.exitCode == 0) {
        EXPECT_TRUE(Contains(text.out, id)) << text.out;
        EXPECT_TRUE(Contains(text.out, "A. Technician")) << text.out;
        EXPECT_TRUE(Contains(text.out, "Bench B")) << text.out;
        EXPECT_TRUE(Contains(text.out, "Rehearsal on a simulated bench")) << text.out;
    }
}

// The worked example of a point's uncertainty, by hand, against what the run says of it in its
// JSON document, its records' CSV and its certificate. A verification reads its first point
// ten times: here the ±10 V board's count 0 on the meter's 10 V range, taken for a 6½-digit
// meter's 1-year figures, ±(0.0035 % of reading + 0.0005 % of range), rectangular. The
// meter's display count there is 10 µV (1 ppm of the range); its noise is 20 µV rms. The
// channel is uncalibrated, so that point is also its worst as found, the one the certificate
// gives.
TEST_F(CalctlRun, TheWorkedExampleGivesOneUncertaintyInTheDocumentTheRecordsAndTheCertificate)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8070");
    const BenchMeter meter({"--noise-uv", "20"});
    ProcessResult r =
        Ctl({"--json", "verify", "--meter", meter.Resource(), "--board", "0", "--range", "+-10V",
             "--channels", "0", "--meter-accuracy", "0.0035+0.0005"});
    ASSERT_EQ(r.exitCode, 1) << r.err << r.out; // far out of tolerance as found
    const QJsonObject document = Json(r);
    const QJsonObject channel = document["channels"].toArray().at(0).toObject();
    QJsonObject point;
    for (const QJsonValue &v : channel["points"].toArray())
        if (v.toObject()["phase"] == "as-found" && v.toObject()["count"] == 0)
            point = v.toObject();
    ASSERT_EQ(point["readings"].toInt(), 10) << r.out;

    const double step = 20.0 / 65536;
    const double n = 10, mean = point["volts"].toDouble(), s = point["deviation"].toDouble();
    const double uA = s / std::sqrt(n);                              // 9 degrees of freedom
    const double a = (0.0035 * std::fabs(mean) + 0.0005 * 10) / 100; // the figures' half-width
    const double uB = a / std::sqrt(3.0);                            // rectangular
    const double uRes = 10e-6 / (2 * std::sqrt(3.0));                // half a count, rectangular
    const double uc = std::sqrt(uA * uA + uB * uB + uRes * uRes);
    const double dof = std::pow(uc, 4) / (std::pow(uA, 4) / (n - 1)); // Welch-Satterthwaite
    ASSERT_GT(s, 5e-6);
    ASSERT_GT(dof, 1000); // the meter's figures dominate: k is 2 to three decimals
    const double U = 2 * uc;

    // The document.
    const QJsonObject u = point["uncertainty"].toObject();
    EXPECT_NEAR(u["volts"].toDouble(), U, U * 1e-3) << r.out;
    EXPECT_NEAR(u["steps"].toDouble(), U / step, U / step * 1e-3);
    EXPECT_NEAR(u["k"].toDouble(), 2.0, 1e-3);
    EXPECT_EQ(u["typeA"], "repeated");
    EXPECT_DOUBLE_EQ(channel["worstAsFound"].toDouble(), point["error"].toDouble());
    EXPECT_NEAR(channel["tur"].toDouble(), 1 / channel["asFoundU"].toDouble(), 1e-9);

    // The records.
    const std::string id = document["run"].toString().toStdString();
    r = Ctl({"export", id, "--csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> f;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line) && f.empty();)
        if (line.find(",as-found,0,") != std::string::npos) {
            std::istringstream fields(line);
            for (std::string field; std::getline(fields, field, ',');)
                f.push_back(field);
        }
    ASSERT_EQ(f.size(), 16u) << r.out;
    EXPECT_EQ(f[9], "10");                           // readings
    EXPECT_NEAR(std::stod(f[10]), s, s * 5e-3);      // their deviation, 3 digits
    EXPECT_NEAR(std::stod(f[11]), U, U * 5e-3);      // U in volts, 3 digits
    EXPECT_NEAR(std::stod(f[12]), U / step, 0.0005); // U in steps, to a thousandth
    EXPECT_EQ(f[13], "2.00");                        // k
    EXPECT_EQ(f[15], "repeated");

    // The certificate: the channel's worst as-found error with its U and k.
    const auto pdf = Folder() / "worked.pdf";
    ASSERT_EQ(Ctl({"report", id, "-o", pdf.string()}).exitCode, 0);
    const ProcessResult text = RunProcess({"/usr/bin/pdftotext", "-layout", pdf.string(), "-"});
    if (text.exitCode != 0)
        GTEST_SKIP() << "pdftotext cannot read the certificate back";
    char expected[32];
    std::snprintf(expected, sizeof expected, "± %.2f", U / step);
    EXPECT_TRUE(Contains(text.out, expected)) << expected << "\n" << text.out;
    EXPECT_TRUE(Contains(text.out, "(k = 2.00)")) << text.out;
    EXPECT_TRUE(Contains(text.out, "±(0.0035 % of reading + 0.0005 % of range), 1-year"))
        << text.out;
}

TEST_F(CalctlRun, ALapsedMeterDateWarnsOnTheRunAndTheCertificate)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8076");
    const BenchMeter meter;
    const ProcessResult r = Ctl(Args("verify", meter,
                                     {"--json", "--board", "0", "--range", "0-5V", "--channels",
                                      "0", "--meter-due", "2001-02-03"}));
    EXPECT_TRUE(Contains(r.err, "warning: the meter's calibration was due on 2001-02-03")) << r.err;
    const std::string id = RunIdOf(r);
    const ProcessResult cert = Ctl({"report", id, "-o", (Folder() / "c.pdf").string()});
    EXPECT_EQ(cert.exitCode, 0) << cert.err;
    EXPECT_TRUE(Contains(cert.err, "warning: the meter's calibration was due on 2001-02-03"))
        << cert.err;
}

TEST_F(CalctlRun, AKilledRunIsInterruptedAndKeepsEveryFinishedChannel)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8076");
    const BenchMeter meter({"--time-scale", "1"});
    // SIGKILL while channel 2 is measured: channels 0 and 1 have finished.
    const ProcessResult killed = RunInteractive(
        Args("calibrate", meter, {"--board", "0", "--range", "0-5V"}), "",
        [this] { return Contains(ReadWholeFile(LogFile()), "DACSetChannelCal 0 2 \":1TO1:\""); },
        SIGKILL);
    EXPECT_EQ(killed.exitCode, -1); // killed, no exit status

    ProcessResult r = Ctl({"history"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "  interrupted  simulated bench  simple\n")) << r.out;
    const std::string id = r.out.substr(0, 36);
    r = Ctl({"export", id, "--csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(PointsOfChannel(r.out, 0), 56u);
    EXPECT_EQ(PointsOfChannel(r.out, 1), 56u);
    EXPECT_EQ(PointsOfChannel(r.out, 2), 0u);
}

struct RecordsInputCase
{
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *message;
};

class RecordsInput : public CalctlRun, public ::testing::WithParamInterface<RecordsInputCase>
{
};

TEST_P(RecordsInput, IsToldAndNothingReachesTheBoard)
{
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8076");
    const auto garbage = Folder() / "not-a-database.sqlite";
    const std::string bytes = "this is a text file, not a database\n";
    simtest::WriteWholeFile(garbage, bytes);
    std::vector<std::string> args = GetParam().args;
    for (std::string &a : args)
        if (a == "{garbage}")
            a = garbage.string();
    const BenchMeter meter;
    const bool run = args.front() == "calibrate" || args.front() == "verify";
    const ProcessResult r = run ? Ctl(Args(args.front().c_str(), meter,
                                           std::vector<std::string>(args.begin() + 1, args.end())))
                                : Ctl(args);
    EXPECT_EQ(r.exitCode, GetParam().status) << r.err;
    EXPECT_TRUE(Contains(r.err, GetParam().message)) << r.err;
    EXPECT_FALSE(Contains(r.err, "s3cret")) << r.err;
    EXPECT_TRUE(Actions().empty()) << ReadWholeFile(LogFile());
    EXPECT_EQ(ReadWholeFile(garbage), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RecordsInput,
    ::testing::Values(
        RecordsInputCase{"NotADatabase",
                         {"calibrate", "--board", "0", "--range", "0-5V", "--db", "{garbage}"},
                         1,
                         "records: "},
        RecordsInputCase{"PasswordInTheName",
                         {"calibrate", "--board", "0", "--range", "0-5V", "--db",
                          "postgresql://tech:s3cret@localhost/cal"},
                         2,
                         "PGPASSWORD"},
        RecordsInputCase{"BadOperator",
                         {"verify", "--board", "0", "--range", "0-5V", "--operator", ""},
                         2,
                         "operator '' is not a name"},
        RecordsInputCase{"BadDueDate",
                         {"verify", "--board", "0", "--range", "0-5V", "--meter-due", "2026-02-30"},
                         2,
                         "date '2026-02-30' is not a date YYYY-MM-DD"},
        RecordsInputCase{"BadTemperature",
                         {"verify", "--board", "0", "--range", "0-5V", "--temperature", "hot"},
                         2,
                         "temperature 'hot' is not a number"},
        RecordsInputCase{"UnknownRun", {"export", "01234567", "--csv"}, 1, "no run 01234567"},
        RecordsInputCase{"ExportWithoutAFormat", {"export", "01234567"}, 2, "export takes --csv"},
        RecordsInputCase{"ReportWithoutAFile", {"report", "01234567"}, 2, "report needs -o"},
        RecordsInputCase{
            "HistoryOfAFileThatIsNoDatabase", {"history", "--db", "{garbage}"}, 1, "records: "},
        RecordsInputCase{"HistorySinceNoDate",
                         {"history", "--since", "yesterday"},
                         2,
                         "since 'yesterday' is not a date"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CalctlRun, TwoCalibrationsAtOnceIntoOnePostgresqlLoseNothing)
{
    // Qt's database drivers are plugins, loaded by an application object.
    int argc = 1;
    char name[] = "calctl_test";
    char *argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    QString why;
    bool absent = false;
    recordstest::PgServer *server = recordstest::PgServer::Shared(why, absent);
    if (absent)
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(server) << why.toStdString();
    struct StopServer
    {
        ~StopServer() { recordstest::PgServer::StopShared(); }
    } stop;
    QString database, error;
    ASSERT_TRUE(server->CreateDatabase(database, error)) << error.toStdString();
    // The password is in PGPASSWORD, which the two processes inherit.
    const std::string db = std::string("postgresql://") + recordstest::PgServer::Role +
                           "@127.0.0.1:" + std::to_string(server->Port()) + "/" +
                           database.toStdString();

    // Two benches, each with its own state and its own meter, calibrated at the same time.
    SetEnv("PELLUX_SIM_BOARDS", "0=0x8076");
    std::vector<std::string> states;
    std::vector<std::unique_ptr<BenchMeter>> meters;
    for (const char *bench : {"a", "b"}) {
        states.push_back((Folder() / bench).string());
        SetEnv("PELLUX_SIM_STATE", states.back());
        meters.push_back(
            std::make_unique<BenchMeter>(std::vector<std::string>{"--time-scale", "1"}));
    }
    std::vector<ProcessResult> results(2);
    std::vector<std::thread> runs;
    for (size_t i = 0; i < 2; ++i)
        runs.emplace_back([&, i] {
            results[i] = RunProcess({"/usr/bin/env", "PELLUX_SIM_STATE=" + states[i], CALCTL_PATH,
                                     "calibrate", "--board", "0", "--range", "0-5V", "--meter",
                                     meters[i]->Resource(), "--settle", "0", "--db", db,
                                     "--operator", i == 0 ? "first" : "second"});
        });
    for (std::thread &t : runs)
        t.join();
    for (const ProcessResult &r : results)
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;

    ProcessResult r = Ctl({"history", "--db", db});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(CountOf(r.out, "  complete  simulated bench  simple\n"), 2u) << r.out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const ProcessResult csv = Ctl({"export", line.substr(0, 36), "--csv", "--db", db});
        ASSERT_EQ(csv.exitCode, 0) << csv.err;
        for (uint32_t channel = 0; channel < 4; ++channel)
            EXPECT_EQ(PointsOfChannel(csv.out, channel), 56u) << line << " channel " << channel;
    }
}

} // namespace
