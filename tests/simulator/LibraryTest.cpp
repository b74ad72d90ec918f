// The simulated bench through the boundary the program uses: libpellux.so bound by name,
// called through the pellux:: wrappers, with the environment describing the bench.
#include "simulator/AnalogModel.h"
#include "simulator/Results.h"
#include "tests/simulator/SimTestSupport.h"
#include "simulator/TableFile.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <tuple>

namespace {

using simtest::SetEnv;
namespace result = sim::result;

// Short name for AutoDeviceIndex. The call log below records this index as 4294967293, and one
// fault rule selects it by that same number.
constexpr uint32_t Auto = AutoDeviceIndex;

// A table unlike the identity, to see what a failed upload leaves in the flash.
sim::Table RampTable(uint16_t start)
{
    sim::Table t;
    // Entry i holds start + i/2, so RampTable(100) begins 100, 100, 101, 101, 102. With uint16_t
    // entries, index 65535 holds start + 32767, so RampTable(3000) ends at 35767.
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = uint16_t(start + i / 2);
    return t;
}

// Both setters change the environment that the library reads on later calls; the log test switches
// the board list between calls and sees each change. Boards passes nullopt through to SetEnv, and
// the mask cases show that this leaves one board at index 0.
class Bench : public simtest::BenchFixture
{
protected:
    void Boards(const std::optional<std::string> &list) { SetEnv("PELLUX_SIM_BOARDS", list); }
    void Faults(const std::string &rules) { SetEnv("PELLUX_SIM_FAIL", rules); }
};

// ----- GetDevices and the board list -----

struct MaskCase
{
    // Unset (nullopt) and empty are different cases: unset gives board 0 alone, and empty gives no
    // board at all.
    std::optional<std::string> boards;
    // The expected GetDevices result, with bit n set for a board at index n.
    uint32_t mask;
};

class DeviceMask : public Bench, public ::testing::WithParamInterface<MaskCase>
{
};

TEST_P(DeviceMask, HasABitPerAttachedBoard)
{
    Boards(GetParam().boards);
    EXPECT_EQ(pellux::GetDevices(), GetParam().mask);
}

// Traced: "0=0x8070,2=0x8076" sets bits 0 and 2, giving 0x5, and index 31 sets the top bit. An
// index given twice, or an entry without "=", voids the whole list and gives 0 rather than the
// good entries' bits. The text after ':' is a name and does not change the mask.
INSTANTIATE_TEST_SUITE_P(Boards, DeviceMask,
                         ::testing::Values(MaskCase{std::nullopt, 0x1}, MaskCase{"", 0x0},
                                           MaskCase{"0=0x8070,2=0x8076", 0x5},
                                           MaskCase{"31=0x1234:other family", 0x80000000u},
                                           MaskCase{"0=0x8070,0=0x8071", 0x0},
                                           MaskCase{"0=0x8070,x", 0x0}));

TEST_F(Bench, MalformedBoardListIsReportedOnce)
{
    // Board 4 is named twice, so the list is void and board 4 is absent even to QueryDeviceInfo.
    Boards("4=0x8070,4=0x8071");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(pellux::GetDevices(), 0u);
    EXPECT_EQ(pellux::QueryDeviceInfo(4, nullptr, nullptr, nullptr), result::DeviceNotPresent);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("index 4 is given twice"), std::string::npos) << err;
    // find equals rfind only when the variable's name occurs at most once. Two calls read the same
    // bad list, yet they print one report, not one per call.
    EXPECT_EQ(err.find("PELLUX_SIM_BOARDS"), err.rfind("PELLUX_SIM_BOARDS")) << err;
}

// ----- QueryDeviceInfo -----

TEST_F(Bench, QueryDeviceInfoReportsProductIdAndName)
{
    // The hex before ':' is the product id, and the text after it is the name that QueryDeviceInfo
    // returns.
    Boards("0=0x8070:Bench A,6=0x1234:Other family");
    for (const auto &[index, pid, name] :
         {std::tuple{0u, 0x8070u, std::u16string(u"Bench A")},
          std::tuple{6u, 0x1234u, std::u16string(u"Other family")}}) {
        // size goes in as the buffer's capacity in UTF-16 units and comes back as the count
        // written, so the string is built from buffer and size rather than from a terminator.
        uint32_t gotPid = 0, size = 256;
        char16_t buffer[256];
        ASSERT_EQ(pellux::QueryDeviceInfo(index, &gotPid, &size, buffer), 0u);
        EXPECT_EQ(gotPid, pid);
        EXPECT_EQ(std::u16string(buffer, size), name);
    }
}

TEST_F(Bench, QueryDeviceInfoWritesNoMoreThanTheCapacity)
{
    // The second name ends in the UTF-8 bytes of one character outside the Basic Multilingual
    // Plane. That character takes two UTF-16 units, so the whole name is four units long.
    Boards(std::string("0=0x8070:ABCDEF,1=0x8070:ab\xF0\x9F\x94\x8C"));
    const struct
    {
        uint32_t index;
        uint32_t capacity;
        std::u16string expected;
    } cases[] = {{0, 4, u"ABCD"},
                 {0, 6, u"ABCDEF"},
                 {0, 0, u""},
                 // A pair of surrogates is never cut in half.
                 {1, 3, u"ab"},
                 {1, 4, u"ab\U0001F50C"}};
    for (const auto &c : cases) {
        char16_t buffer[16];
        // Every unit starts as '#', so any unit from the capacity onward that loses its '#' was
        // written past the capacity.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        // Traced: capacity 4 for "ABCDEF" gives "ABCD" with size 4. Capacity 3 for board 1 would
        // fit "ab" and only half of the pair, so the pair is left out and size comes back 2.
        uint32_t size = c.capacity;
        ASSERT_EQ(pellux::QueryDeviceInfo(c.index, nullptr, &size, buffer), 0u);
        EXPECT_EQ(std::u16string(buffer, size), c.expected);
        for (size_t i = c.capacity; i < 16; ++i)
            EXPECT_EQ(buffer[i], u'#') << "written beyond the capacity at " << i;
    }
}

TEST_F(Bench, QueryDeviceInfoTakesNullForEveryOutput)
{
    // The wrapper also has a form with two more pointers. With all of them null, the call still
    // succeeds.
    EXPECT_EQ(pellux::QueryDeviceInfo(0, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
    uint32_t size = 8;
    // A size pointer without a buffer comes back as 0, since nothing can be written.
    EXPECT_EQ(pellux::QueryDeviceInfo(0, nullptr, &size, nullptr), 0u);
    EXPECT_EQ(size, 0u);
    char16_t buffer[4] = {u'#', u'#', u'#', u'#'};
    uint32_t pid = 0;
    // With a buffer but no size pointer the capacity is unknown, so the buffer stays untouched
    // while the product id is still filled in. 0x8070 is board 0's id when the board list is
    // unset.
    EXPECT_EQ(pellux::QueryDeviceInfo(0, &pid, nullptr, buffer), 0u);
    EXPECT_EQ(pid, 0x8070u);
    EXPECT_EQ(buffer[0], u'#');
}

// ----- AutoDeviceIndex and absent boards -----

struct AutoCase
{
    std::string boards;
    bool answers;
};

class AutoIndex : public Bench, public ::testing::WithParamInterface<AutoCase>
{
};

// With "9=0x8076" the auto index reaches board 9, and StoredOutputs(9) confirms where the write
// landed. With no board, or with two boards, every kind of call fails and pid keeps its 0xDEAD
// marker.
TEST_P(AutoIndex, AddressesOnlyASingleBoard)
{
    Boards(GetParam().boards);
    uint32_t pid = 0xDEAD;
    const uint32_t r = pellux::QueryDeviceInfo(Auto, &pid, nullptr, nullptr);
    if (GetParam().answers) {
        EXPECT_EQ(r, 0u);
        EXPECT_EQ(pid, 0x8076u);
        EXPECT_EQ(pellux::DACDirect(Auto, 3, 4096), 0u);
        EXPECT_EQ(StoredOutputs(9).counts[3], 4096);
    } else {
        EXPECT_NE(r, 0u);
        EXPECT_EQ(pid, 0xDEADu);
        EXPECT_NE(pellux::DACDirect(Auto, 3, 4096), 0u);
        EXPECT_NE(pellux::DACSetBoardRange(Auto, 1), 0u);
        EXPECT_NE(pellux::PELLUX_FlashEraseSector(Auto, 0), 0u);
        EXPECT_NE(pellux::DACSetChannelCal(Auto, 0, ":1TO1:"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, AutoIndex,
                         ::testing::Values(AutoCase{"9=0x8076", true}, AutoCase{"", false},
                                           AutoCase{"0=0x8076,9=0x8076", false}));

TEST_F(Bench, EveryOperationOnAnIndexWithoutABoardIsDeviceNotPresent)
{
    Boards("1=0x8070");
    TDACChange change{0, 1};
    // Indexes 32 and 0xFFFFFFFF lie beyond the 32-bit board mask. BoardLimits accepts channel 0,
    // sector 0, range 0 and ":1TO1:" on a present board, so the absent board alone causes each
    // failure, and it is reported as DeviceNotPresent rather than InvalidParameter.
    for (uint32_t index : {0u, 2u, 31u, 32u, 0xFFFFFFFFu}) {
        uint32_t pid = 0;
        EXPECT_EQ(pellux::QueryDeviceInfo(index, &pid, nullptr, nullptr), result::DeviceNotPresent);
        EXPECT_EQ(pellux::DACDirect(index, 0, 1), result::DeviceNotPresent);
        EXPECT_EQ(pellux::DACMultiDirect(index, &change, 1), result::DeviceNotPresent);
        EXPECT_EQ(pellux::DACSetBoardRange(index, 0), result::DeviceNotPresent);
        EXPECT_EQ(pellux::PELLUX_FlashEraseSector(index, 0), result::DeviceNotPresent);
        EXPECT_EQ(pellux::DACSetChannelCal(index, 0, ":1TO1:"), result::DeviceNotPresent);
    }
}

// ----- Channels, sectors and ranges a board lacks -----

class BoardLimits : public Bench,
                    public ::testing::WithParamInterface<std::pair<uint32_t, uint32_t>>
{
};

TEST_P(BoardLimits, RefusesWhatTheBoardLacksAndChangesNothing)
{
    // Each parameter pairs a product id with the channel count the library gives it: for example,
    // 0x807A has 12 channels, 0 to 11. The id of another family, 0x1234, still gets 16.
    const auto [pid, channels] = GetParam();
    char list[32];
    // Builds "0=0x807A" and so on, which puts the board under test at index 0.
    std::snprintf(list, sizeof list, "0=0x%X", pid);
    Boards(std::string(list));
    const uint32_t last = channels - 1;

    // The last channel, sector and range work.
    EXPECT_EQ(pellux::DACDirect(0, last, 777), 0u);
    TDACChange good[] = {{0, 1}, {uint16_t(last), 2}};
    EXPECT_EQ(pellux::DACMultiDirect(0, good, 2), 0u);
    // Range 3 and sector 31 are accepted whatever the channel count, while range 4 and sector 32
    // are refused below.
    EXPECT_EQ(pellux::DACSetBoardRange(0, 3), 0u);
    EXPECT_EQ(pellux::PELLUX_FlashEraseSector(0, 31), 0u);
    EXPECT_EQ(pellux::DACSetChannelCal(0, last, ":1TO1:"), 0u);
    // A snapshot taken after the good calls. Every refused call below must leave the outputs, the
    // range and the last channel's table exactly like this.
    const sim::OutputState before = StoredOutputs(0);
    const sim::Table lastTable = StoredTable(0, last);

    // The index equal to channels is the first one past the end.
    EXPECT_EQ(pellux::DACDirect(0, channels, 5), result::InvalidParameter);
    EXPECT_EQ(pellux::DACDirect(0, 0xFFFFFFFFu, 5), result::InvalidParameter);
    // One bad record refuses the whole batch.
    TDACChange mixed[] = {{0, 999}, {uint16_t(channels), 5}};
    EXPECT_EQ(pellux::DACMultiDirect(0, mixed, 2), result::InvalidParameter);
    // A batch of zero records is refused, and so is a null record pointer.
    EXPECT_EQ(pellux::DACMultiDirect(0, good, 0), result::InvalidParameter);
    EXPECT_EQ(pellux::DACMultiDirect(0, nullptr, 1), result::InvalidParameter);
    EXPECT_EQ(pellux::DACSetBoardRange(0, 4), result::InvalidParameter);
    EXPECT_EQ(pellux::PELLUX_FlashEraseSector(0, 32), result::InvalidParameter);
    EXPECT_EQ(pellux::DACSetChannelCal(0, channels, ":1TO1:"), result::InvalidParameter);
    // A null file name is refused as InvalidParameter, not reported as a missing file.
    EXPECT_EQ(pellux::DACSetChannelCal(0, 0, nullptr), result::InvalidParameter);

    const sim::OutputState after = StoredOutputs(0);
    EXPECT_EQ(after.range, before.range);
    EXPECT_EQ(after.counts, before.counts);
    EXPECT_EQ(after.counts[0], 1);
    EXPECT_EQ(after.counts[last], 2);
    EXPECT_EQ(StoredTable(0, last), lastTable);
}

INSTANTIATE_TEST_SUITE_P(ProductIds, BoardLimits,
                         ::testing::Values(std::pair{0x8070u, 16u}, std::pair{0x807Au, 12u},
                                           std::pair{0x8075u, 8u}, std::pair{0x807Fu, 4u},
                                           std::pair{0x8065u, 16u}, std::pair{0x1234u, 16u}));

// ----- Flash -----

TEST_F(Bench, ErasingASectorLeavesHalfAChannelsTableAtFFFF)
{
    // Sector 2 covers the first half of channel 1's table, entries 0 to 32767, while entries from
    // 32768 keep their identity values. Channels 0 and 2 are untouched.
    ASSERT_EQ(pellux::PELLUX_FlashEraseSector(0, 2), 0u);
    const sim::Table t = StoredTable(0, 1);
    EXPECT_EQ(t[0], 0xFFFF);
    EXPECT_EQ(t[32767], 0xFFFF);
    EXPECT_EQ(t[32768], 32768);
    EXPECT_EQ(t[65535], 65535);
    EXPECT_EQ(StoredTable(0, 0), sim::IdentityTable());
    EXPECT_EQ(StoredTable(0, 2), sim::IdentityTable());

    ASSERT_EQ(pellux::PELLUX_FlashEraseSector(0, 3), 0u);
    // After sector 3 is erased as well, all of channel 1 reads 0xFFFF, so sectors 2 and 3 together
    // make up channel 1.
    EXPECT_EQ(StoredTable(0, 1), sim::Table{[] {
                  sim::Table erased;
                  erased.fill(0xFFFF);
                  return erased;
              }()});
    // ":1TO1:" is taken as the name of the identity table, not as a file, and it rewrites the
    // erased channel whole.
    ASSERT_EQ(pellux::DACSetChannelCal(0, 1, ":1TO1:"), 0u);
    EXPECT_EQ(StoredTable(0, 1), sim::IdentityTable());
}

TEST_F(Bench, UploadsAValidTableFileByAbsoluteAndRelativeName)
{
    const auto path = Folder() / "Cal.txt";
    simtest::WriteWholeFile(path, sim::FormatTableFile(RampTable(100)));
    ASSERT_EQ(pellux::DACSetChannelCal(0, 4, path.c_str()), 0u);
    EXPECT_EQ(StoredTable(0, 4), RampTable(100));

    simtest::WriteWholeFile(path, sim::FormatTableFile(RampTable(7)));
    const auto previous = std::filesystem::current_path();
    // The working directory is restored before the ASSERT, so a failing upload cannot return early
    // and leave the whole test process in Folder().
    std::filesystem::current_path(Folder());
    const uint32_t r = pellux::DACSetChannelCal(0, 15, "Cal.txt");
    std::filesystem::current_path(previous);
    ASSERT_EQ(r, 0u);
    EXPECT_EQ(StoredTable(0, 15), RampTable(7));
    // The second upload reached channel 15 only, so channel 4 still holds the first ramp.
    EXPECT_EQ(StoredTable(0, 4), RampTable(100));
}

struct BadFile
{
    // Doubles as the generated test name.
    const char *what;
    std::function<void(const std::filesystem::path &)> make; // makes (or not) the file
    // The code that the upload of the bad file must return.
    uint32_t result;
};

class BadTableFile : public Bench, public ::testing::WithParamInterface<BadFile>
{
};

TEST_P(BadTableFile, IsRefusedAndTheFlashStaysAsItWas)
{
    const auto good = Folder() / "good.txt";
    simtest::WriteWholeFile(good, sim::FormatTableFile(RampTable(3000)));
    // A ramp unlike the identity goes in first, so that any write by the failed upload would show.
    ASSERT_EQ(pellux::DACSetChannelCal(0, 2, good.c_str()), 0u);

    const auto bad = Folder() / "bad.txt";
    GetParam().make(bad);
    EXPECT_EQ(pellux::DACSetChannelCal(0, 2, bad.c_str()), GetParam().result);
    EXPECT_EQ(StoredTable(0, 2), RampTable(3000));
}

std::string ValidText()
{
    // The identity table in the exact text FormatTableFile writes. Each bad case damages one spot
    // of this text.
    return sim::FormatTableFile(sim::IdentityTable());
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadTableFile,
    ::testing::Values(BadFile{"Missing", [](const auto &) {}, result::FileNotFound},
                      BadFile{"OneByteShort",
                              [](const auto &p) {
                                  std::string t = ValidText();
                                  // Dropping the last byte leaves the file one byte short of a
                                  // whole table.
                                  t.pop_back();
                                  simtest::WriteWholeFile(p, t);
                              },
                              result::InvalidData},
                      BadFile{"LowerCaseDigit",
                              [](const auto &p) {
                                  std::string t = ValidText();
                                  // Overwrites the byte at 7 * 0xFA + 3 = 1753 with 'f'. The
                                  // case's name states the point it makes, and the upload must
                                  // return InvalidData.
                                  t[7 * 0xFA + 3] = 'f';
                                  simtest::WriteWholeFile(p, t);
                              },
                              result::InvalidData},
                      BadFile{"MissingCr",
                              [](const auto &p) {
                                  std::string t = ValidText();
                                  // Removes the single byte at 7 * 40000 + 5 = 280005.
                                  t.erase(7 * 40000 + 5, 1);
                                  simtest::WriteWholeFile(p, t);
                              },
                              result::InvalidData},
                      BadFile{"Folder", [](const auto &p) { std::filesystem::create_directory(p); },
                              result::AccessDenied}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(Bench, RelativeNameIsTakenAgainstTheCurrentDirectory)
{
    // Cal.txt lies in the test's folder, not in the (empty) current directory.
    simtest::WriteWholeFile(Folder() / "Cal.txt", ValidText());
    // "empty" becomes the working directory, while the file lies one level up. Finding it would
    // mean the name had been resolved against Folder() rather than against the current directory.
    std::filesystem::create_directory(Folder() / "empty");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(Folder() / "empty");
    const uint32_t r = pellux::DACSetChannelCal(0, 0, "Cal.txt");
    std::filesystem::current_path(previous);
    EXPECT_EQ(r, result::FileNotFound);
}

// ----- Outputs and ranges -----

TEST_F(Bench, OutputsAndRangeAreStoredPerBoard)
{
    Boards("0=0x8070,1=0x8076");
    ASSERT_EQ(pellux::DACDirect(0, 15, 65535), 0u);
    // Channel 3 appears twice in one batch.
    TDACChange changes[] = {{3, 4096}, {1, 255}, {3, 5}};
    ASSERT_EQ(pellux::DACMultiDirect(1, changes, 3), 0u);
    ASSERT_EQ(pellux::DACSetBoardRange(1, 2), 0u);

    const sim::OutputState zero = StoredOutputs(0), one = StoredOutputs(1);
    EXPECT_EQ(zero.counts[15], 65535);
    // Board 0's range stays 0 even though board 1's range was set to 2.
    EXPECT_EQ(zero.range, 0u);
    EXPECT_EQ(one.counts[3], 5); // the later record wins
    EXPECT_EQ(one.counts[1], 255);
    // Board 0's write to channel 15 leaves board 1's channel 15 at 0.
    EXPECT_EQ(one.counts[15], 0);
    EXPECT_EQ(one.range, 2u);
}

// ----- Faults -----

struct FaultCase
{
    const char *name;
    // Goes into PELLUX_SIM_FAIL before the faulted call.
    const char *rules;
    // Makes the faulted call and returns its result.
    std::function<uint32_t()> faulted;
    uint32_t expected;
    // Calls the rule must leave alone (each must return 0).
    std::function<uint32_t()> unaffected;
    // True when the faulted call left the bench as it was.
    std::function<bool()> unchanged;
};

// The case functions are captureless lambdas in a table built before any test runs. They reach the
// running fixture through sCurrent, which SetUp points at each new instance.
class FaultRule : public Bench, public ::testing::WithParamInterface<FaultCase>
{
public:
    // The fixture's stored state, for the checks of the table below.
    static sim::OutputState Outputs() { return sCurrent->StoredOutputs(0); }
    static sim::Table TableOf(uint32_t channel) { return sCurrent->StoredTable(0, channel); }

protected:
    void SetUp() override
    {
        Bench::SetUp();
        sCurrent = this;
    }
    static inline FaultRule *sCurrent = nullptr;
};

TEST_P(FaultRule, FailsTheMatchingCallsAndDoesNothing)
{
    const FaultCase &c = GetParam();
    // Something to lose: channel 1 holds a ramp, the range is 1.
    const auto file = Folder() / "ramp.txt";
    simtest::WriteWholeFile(file, sim::FormatTableFile(RampTable(10)));
    ASSERT_EQ(pellux::DACSetChannelCal(0, 1, file.c_str()), 0u);
    // The rules are set only after this setup, so these two calls run unfaulted. The ramp and
    // range 1 are the state that each unchanged check compares against.
    ASSERT_EQ(pellux::DACSetBoardRange(0, 1), 0u);

    Faults(c.rules);
    // The unaffected call runs last, after the state check, so any change it makes cannot blur
    // what the faulted call did.
    EXPECT_EQ(c.faulted(), c.expected);
    EXPECT_TRUE(c.unchanged());
    EXPECT_EQ(c.unaffected(), 0u);
}

// The rule forms this table shows: "Op=N" fails every call of Op with result N. "Op/K=N" fails
// only calls whose selecting argument is K, which is the index for QueryDeviceInfo and the
// argument after the index for the others (channel, range or sector). A faulted call changes
// nothing, even when N is 0.
const FaultCase kFaultCases[] = {
    {"GetDevicesMask", "GetDevices=6", [] { return pellux::GetDevices(); }, 6,
     [] { return pellux::DACDirect(0, 0, 1); }, [] { return true; }},
    {"QueryDeviceInfoEveryIndex", "QueryDeviceInfo=31",
     [] {
         uint32_t pid = 0xBEEF;
         const uint32_t r = pellux::QueryDeviceInfo(0, &pid, nullptr, nullptr);
         // pid keeps 0xBEEF only if the faulted call wrote nothing. Otherwise 0xFFFFFFFF is
         // returned, and it cannot match the expected 31.
         return pid == 0xBEEF ? r : 0xFFFFFFFFu;
     },
     31, [] { return pellux::DACDirect(0, 0, 1); }, [] { return true; }},
    {"QueryDeviceInfoAutoIndex", "QueryDeviceInfo/4294967293=55",
     [] { return pellux::QueryDeviceInfo(Auto, nullptr, nullptr, nullptr); }, 55,
     [] { return pellux::QueryDeviceInfo(0, nullptr, nullptr, nullptr); }, [] { return true; }},
    {"QueryDeviceInfoIndexZero", "QueryDeviceInfo/0=7",
     [] { return pellux::QueryDeviceInfo(0, nullptr, nullptr, nullptr); }, 7,
     [] { return pellux::QueryDeviceInfo(Auto, nullptr, nullptr, nullptr); }, [] { return true; }},
    {"DACDirectChannel", "DACDirect/3=5", [] { return pellux::DACDirect(0, 3, 4096); }, 5,
     [] { return pellux::DACDirect(0, 2, 4096); },
     [] { return FaultRule::Outputs().counts[3] == 0; }},
    {"DACMultiDirect", "DACMultiDirect=9",
     [] {
         TDACChange c{0, 42};
         return pellux::DACMultiDirect(0, &c, 1);
     },
     9, [] { return pellux::DACDirect(0, 2, 4096); },
     [] { return FaultRule::Outputs().counts[0] == 0; }},
    {"DACSetBoardRangeIndex", "DACSetBoardRange/2=1", [] { return pellux::DACSetBoardRange(0, 2); },
     1, [] { return pellux::PELLUX_FlashEraseSector(0, 9); },
     [] { return FaultRule::Outputs().range == 1; }},
    {"FlashEraseSectorNumber", "PELLUX_FlashEraseSector/3=1117",
     [] { return pellux::PELLUX_FlashEraseSector(0, 3); }, 1117,
     [] { return pellux::PELLUX_FlashEraseSector(0, 4); },
     [] { return FaultRule::TableOf(1) == RampTable(10); }},
    {"DACSetChannelCalChannel", "DACSetChannelCal/1=13",
     [] { return pellux::DACSetChannelCal(0, 1, ":1TO1:"); }, 13,
     [] { return pellux::DACSetChannelCal(0, 2, ":1TO1:"); },
     [] { return FaultRule::TableOf(1) == RampTable(10); }},
    {"EveryDACSetChannelCalEvenWithResultZero", "DACSetChannelCal=0",
     [] { return pellux::DACSetChannelCal(0, 1, ":1TO1:"); }, 0,
     [] { return pellux::DACDirect(0, 1, 1); },
     [] { return FaultRule::TableOf(1) == RampTable(10); }},
};

INSTANTIATE_TEST_SUITE_P(Rules, FaultRule, ::testing::ValuesIn(kFaultCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Bench, MalformedFaultRulesInjectNothingAndAreReportedOnce)
{
    // One unknown operation voids the whole rule list, so even the valid "DACDirect=5" is not
    // applied and both calls succeed. The variable's name is printed at most once, although the
    // list is read twice.
    Faults("DACDirect=5,Nonsense=1");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(pellux::DACDirect(0, 0, 1), 0u);
    EXPECT_EQ(pellux::DACDirect(0, 0, 2), 0u);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("unknown operation \"Nonsense\""), std::string::npos) << err;
    EXPECT_EQ(err.find("PELLUX_SIM_FAIL"), err.rfind("PELLUX_SIM_FAIL")) << err;
}

// ----- The call log -----

TEST_F(Bench, LogsEveryCallOnOneLine)
{
    const auto log = Folder() / "calls.log";
    SetEnv("PELLUX_SIM_LOG", log.string());

    // GetDevices is logged with its mask, 5 for boards 0 and 2. Unsetting the list then leaves
    // board 0 alone, so the auto index resolves and is logged as 4294967293 with board 0's pid.
    Boards("0=0x8070,2=0x8076");
    pellux::GetDevices();
    Boards(std::nullopt);
    uint32_t pid = 0;
    pellux::QueryDeviceInfo(Auto, &pid, nullptr, nullptr);
    pellux::DACDirect(Auto, 3, 4096);
    TDACChange changes[] = {{3, 4096}, {1, 255}};
    pellux::DACMultiDirect(0, changes, 2);
    pellux::DACSetBoardRange(0, 1);
    pellux::PELLUX_FlashEraseSector(0, 2);
    pellux::DACSetChannelCal(0, 1, ":1TO1:");
    // The tab inside the file name is logged as \x09 within quotes, and the missing file returns
    // 2.
    pellux::DACSetChannelCal(0, 1, "no such\tfile.txt");
    // Board 5 is absent, so its line carries the result 55 and no pid.
    pellux::QueryDeviceInfo(5, &pid, nullptr, nullptr);
    Boards("0=0x1,1=0x12345");
    // Product ids are logged with at least four hex digits: 0x1 appears as 0x0001 and 0x12345 in
    // full. The pid is logged even when the caller passed no pointer for it.
    pellux::QueryDeviceInfo(0, nullptr, nullptr, nullptr);
    pellux::QueryDeviceInfo(1, &pid, nullptr, nullptr);
    // The rule's result, 4294967295, is logged unchanged as the call's result.
    Faults("DACDirect=4294967295");
    pellux::DACDirect(1, 0, 65535);

    EXPECT_EQ(simtest::ReadWholeFile(log), "GetDevices -> 5\n"
                                           "QueryDeviceInfo 4294967293 -> 0 pid=0x8070\n"
                                           "DACDirect 4294967293 3 4096 -> 0\n"
                                           "DACMultiDirect 0 3:4096 1:255 -> 0\n"
                                           "DACSetBoardRange 0 1 -> 0\n"
                                           "PELLUX_FlashEraseSector 0 2 -> 0\n"
                                           "DACSetChannelCal 0 1 \":1TO1:\" -> 0\n"
                                           "DACSetChannelCal 0 1 \"no such\\x09file.txt\" -> 2\n"
                                           "QueryDeviceInfo 5 -> 55\n"
                                           "QueryDeviceInfo 0 -> 0 pid=0x0001\n"
                                           "QueryDeviceInfo 1 -> 0 pid=0x12345\n"
                                           "DACDirect 1 0 65535 -> 4294967295\n");
}

// ----- State that lasts -----

TEST_F(Bench, StateOutlivesAProcessThatDies)
{
    const auto file = Folder() / "ramp.txt";
    simtest::WriteWholeFile(file, sim::FormatTableFile(RampTable(500)));
    // The child's writes must be visible to the parent after the child dies by SIGKILL. No
    // destructors, atexit handlers or flushes run in the child.
    const pid_t child = fork();
    if (child == 0) {
        // The child drives the board and is killed without any clean-up.
        const bool ok = pellux::DACDirect(0, 5, 40000) == 0 &&
                        pellux::DACSetBoardRange(0, 3) == 0 &&
                        pellux::DACSetChannelCal(0, 5, file.c_str()) == 0 &&
                        pellux::PELLUX_FlashEraseSector(0, 0) == 0;
        // _exit ends a failed child without running the framework's clean-up or the rest of the
        // test body. The parent tells a failed child from a killed one with WIFSIGNALED.
        if (!ok)
            _exit(1);
        kill(getpid(), SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed a call";

    const sim::OutputState outputs = StoredOutputs(0);
    EXPECT_EQ(outputs.counts[5], 40000);
    EXPECT_EQ(outputs.range, 3u);
    EXPECT_EQ(StoredTable(0, 5), RampTable(500));
    // Sector 0 is channel 0's first half, so entry 0 is erased while entry 32768 keeps its
    // identity value.
    EXPECT_EQ(StoredTable(0, 0)[0], 0xFFFF);
    EXPECT_EQ(StoredTable(0, 0)[32768], 32768);
}

struct DamageCase
{
    const char *what;
    std::function<void(const std::filesystem::path &state)> damage;
};

class DamagedState : public Bench, public ::testing::WithParamInterface<DamageCase>
{
};

TEST_P(DamagedState, IsANewBoard)
{
    const auto file = Folder() / "ramp.txt";
    simtest::WriteWholeFile(file, sim::FormatTableFile(RampTable(1)));
    ASSERT_EQ(pellux::DACSetChannelCal(0, 7, file.c_str()), 0u);
    ASSERT_EQ(pellux::DACDirect(0, 7, 1234), 0u);
    ASSERT_EQ(pellux::DACSetBoardRange(0, 2), 0u);

    // The state folder is damaged while the library may still hold its files open.
    GetParam().damage(StateFolder());

    // The library, still holding its files open, must notice too.
    ASSERT_EQ(pellux::DACDirect(0, 8, 1), 0u);
    ASSERT_EQ(pellux::PELLUX_FlashEraseSector(0, 31), 0u);
    const sim::OutputState outputs = StoredOutputs(0);
    EXPECT_EQ(outputs.counts[7], 0);
    EXPECT_EQ(outputs.counts[8], 1);
    EXPECT_EQ(outputs.range, 0u);
    EXPECT_EQ(StoredTable(0, 7), sim::IdentityTable());
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedState,
    ::testing::Values(DamageCase{"FolderRemoved",
                                 [](const auto &s) { std::filesystem::remove_all(s); }},
                      DamageCase{"FilesTruncated",
                                 [](const auto &s) {
                                     // Both files are cut short in place, at the same paths the
                                     // library already used.
                                     std::filesystem::resize_file(s / "board-0.flash", 10);
                                     std::filesystem::resize_file(s / "board-0.out", 0);
                                 }},
                      DamageCase{"FilesReplacedByGarbage",
                                 [](const auto &s) {
                                     // Removing the files first makes the new ones distinct files.
                                     // Reading through descriptors still open on the removed files
                                     // would therefore not reveal the garbage.
                                     std::filesystem::remove(s / "board-0.flash");
                                     std::filesystem::remove(s / "board-0.out");
                                     simtest::WriteWholeFile(s / "board-0.flash", "garbage");
                                     simtest::WriteWholeFile(s / "board-0.out",
                                                             std::string(40, 'x'));
                                 }}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(Bench, DirectOutputIsFast)
{
    // A slider drag sends thousands of calls; each must stay far below a millisecond.
    const auto start = std::chrono::steady_clock::now();
    // i % 16 cycles through all 16 channels of the default board 0, and i fits in the 16-bit
    // output value.
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(pellux::DACDirect(0, i % 16, uint16_t(i)), 0u);
    // The average over the 2000 calls; dividing the duration keeps steady_clock's own tick type.
    const auto perCall = (std::chrono::steady_clock::now() - start) / 2000;
    EXPECT_LT(perCall, std::chrono::microseconds(200));
}

} // namespace
