// The models the meter knows by name: each row's commands against its maker's programming
// manual, the choice by *IDN?, and the integration times and ranges each model takes.
#include "meter/Profiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Commands = std::vector<std::string>;

// One row per model: the identity fields ChooseProfile is given, the profile name it must pick,
// and the exact strings that profile must produce for a 10 V DC setup, for a reading and for an
// error-queue check.
struct ModelCase
{
    const char *maker; // as the meter writes it in *IDN?
    const char *model;
    const char *name;  // the row chosen
    // DC volts on the range for 10 V, at 1 power line cycle or the model's nearest, on its
    // first scanner channel where it has a scan list.
    Commands tenVolts;
    // The query the profile sends to take one reading, compared with Profile::read as a whole
    // string.
    const char *read;
    // The model's reply when its error queue is empty. Rows differ by a leading plus sign or
    // trailing fields, so the comparison is exact.
    const char *noError;
    const char *manual; // where the strings come from
};

// gtest finds this overload by argument-dependent lookup and uses it to name a failing row by
// maker and model instead of printing the struct's raw bytes.
void PrintTo(const ModelCase &c, std::ostream *os)
{
    *os << c.maker << " " << c.model;
}

class EveryModel : public testing::TestWithParam<ModelCase>
{
};

TEST_P(EveryModel, IsFoundByItsIdentityAndSpeaksItsManualsCommands)
{
    const ModelCase &c = GetParam();
    // Every failure message carries the manual the row's strings were taken from, so a mismatch
    // points at the text to check.
    SCOPED_TRACE(c.manual);
    // The last two identity fields are fixed at "1" in every row, so the choice rests on maker and
    // model. One row gives its model with trailing spaces, so the match must not need the exact
    // string.
    const auto choice = meter::ChooseProfile({c.maker, c.model, "1", "1"});
    ASSERT_TRUE(choice) << choice.Reason();
    // A known model is chosen with no warning, unlike the generic fallback tested below, whose
    // warning names the model.
    EXPECT_EQ(choice->warning, "");
    const meter::Profile &p = *choice->profile;
    EXPECT_EQ(p.name, c.name);
    // The integration time goes through Nplc first, as a caller would do it. A model without a
    // 1-cycle setting gets its nearest setting, so the row with no cycle setting expects a rate
    // command instead.
    const auto commands = p.Configuration(10.0, p.Nplc(1.0));
    ASSERT_TRUE(commands) << commands.Reason();
    // Whole-vector equality: the order, the count and the spelling of every command must all
    // match.
    EXPECT_EQ(*commands, c.tenVolts);
    EXPECT_EQ(p.read, c.read);
    EXPECT_EQ(p.noError, c.noError);
}

// Configure-first commands: the range goes inside CONF, followed by NPLC, autozero and an
// immediate trigger, in that order.
const Commands kConf10 = {"CONF:VOLT:DC 10", "VOLT:DC:NPLC 1", "ZERO:AUTO ON", "TRIG:SOUR IMM"};
// Function chosen by quoted name, with autorange switched off before the fixed 10 V range is set.
const Commands kTruevolt10 = {"SENS:FUNC \"VOLT:DC\"",    "SENS:VOLT:DC:RANG:AUTO OFF",
                              "SENS:VOLT:DC:RANG 10",     "SENS:VOLT:DC:NPLC 1",
                              "SENS:VOLT:DC:ZERO:AUTO ON", "TRIG:SOUR IMM"};
// Leading-colon commands that first stop continuous initiation and switch autorange off with 0
// rather than OFF.
const Commands kK2000 = {":INIT:CONT OFF",           ":SENS:FUNC 'VOLT:DC'",
                         ":SENS:VOLT:DC:RANG:AUTO 0", ":SENS:VOLT:DC:RANG 10",
                         ":SENS:VOLT:DC:NPLC 1",      ":SYST:AZER:STAT ON",
                         ":TRIG:SOUR IMM"};
// No trigger-source command here, and autozero sits under the voltage node rather than a top-level
// ZERO.
const Commands kDmm6500 = {":SENS:FUNC \"VOLT:DC\"", ":SENS:VOLT:DC:RANG 10",
                           ":SENS:VOLT:DC:NPLC 1", ":SENS:VOLT:DC:AZER ON"};
// Ranges are written with a unit and follow the model's own steps, so the 10 V request comes out
// as its 20V range.
const Commands kSiglent = {"SENS:FUNC \"VOLT:DC\"", "SENS:VOLT:DC:RANG 20V", "SENS:VOLT:DC:NPLC 1",
                           "ZERO:AUTO ON", "TRIG:SOUR IMM"};
// The configure-first list, preceded by a command that puts the meter in remote mode.
const Commands kFluke10 = {"SYST:REM", "CONF:VOLT:DC 10", "VOLT:DC:NPLC 1", "ZERO:AUTO ON",
                           "TRIG:SOUR IMM"};
// Every measuring command carries the channel list (@101), and the scan list is set before the
// trigger source.
const Commands kScan10 = {"CONF:VOLT:DC 10,DEF,(@101)", "VOLT:DC:NPLC 1,(@101)",
                          "ZERO:AUTO ON,(@101)", "ROUT:SCAN (@101)", "TRIG:SOUR IMM"};
// The two spellings of the empty-error reply, with and without a plus sign. Each row picks the one
// its model sends.
const char *const kPlus = "+0,\"No error\"";
const char *const kZero = "0,\"No error\"";

INSTANTIATE_TEST_SUITE_P(
    Manuals, EveryModel,
    testing::Values(
        ModelCase{"HEWLETT-PACKARD", "34401A", "Keysight 34401A", kConf10, "READ?", kPlus,
                  "Agilent 34401A User's Guide, ch. 5 Remote Interface Reference"},
        ModelCase{"Agilent Technologies", "34410A", "Keysight 34410A", kConf10, "READ?", kPlus,
                  "Agilent 34410A/11A Programmer's Reference (CONFigure, SENSe, ZERO)"},
        ModelCase{"Agilent Technologies", "34411A", "Keysight 34411A", kConf10, "READ?", kPlus,
                  "Agilent 34410A/11A Programmer's Reference"},
        ModelCase{"Keysight Technologies", "34460A", "Keysight 34460A", kTruevolt10, "READ?", kPlus,
                  "Keysight Truevolt 34460A/61A/65A/70A Operating and Service Guide, SCPI "
                  "Programming Reference (SENSe:VOLTage subsystem)"},
        ModelCase{"Keysight Technologies", "34461A", "Keysight 34461A", kTruevolt10, "READ?", kPlus,
                  "Keysight Truevolt Operating and Service Guide, SENSe:VOLTage subsystem"},
        ModelCase{"Keysight Technologies", "34465A", "Keysight 34465A", kTruevolt10, "READ?", kPlus,
                  "Keysight Truevolt Operating and Service Guide, SENSe:VOLTage subsystem"},
        ModelCase{"Agilent Technologies", "34470A", "Keysight 34470A", kTruevolt10, "READ?", kPlus,
                  "Keysight Truevolt Operating and Service Guide, SENSe:VOLTage subsystem"},
        ModelCase{"KEITHLEY INSTRUMENTS INC.", "MODEL 2000  ", "Keithley 2000", kK2000, ":READ?",
                  kZero, "Keithley Model 2000 User's Manual, SCPI Command Reference (SENSe, SYSTem)"},
        ModelCase{"KEITHLEY INSTRUMENTS INC.", "MODEL 2010", "Keithley 2010", kK2000, ":READ?",
                  kZero, "Keithley Model 2010 User's Manual, SCPI Command Reference"},
        ModelCase{"KEITHLEY INSTRUMENTS", "MODEL DMM6500", "Keithley DMM6500", kDmm6500, ":READ?",
                  "0,\"No error;0;0 0\"",
                  "Keithley DMM6500 Reference Manual, SCPI command reference (SENSe1 subsystem)"},
        ModelCase{"KEITHLEY INSTRUMENTS", "MODEL DMM7510", "Keithley DMM7510", kDmm6500, ":READ?",
                  "0,\"No error;0;0 0\"", "Keithley DMM7510 Reference Manual, SENSe1 subsystem"},
        // No integration time in cycles: 1 cycle is nearest its fast rate (123 readings/s).
        ModelCase{"RIGOL TECHNOLOGIES", "DM3058", "Rigol DM3058",
                  {":FUNC:VOLT:DC", ":MEAS:VOLT:DC 2", ":RATE:VOLT:DC F"}, ":MEAS:VOLT:DC?", kZero,
                  "Rigol Programming Guide for DM3058/DM3058E, :FUNCtion:VOLTage:DC, "
                  ":MEASure:VOLTage:DC (range 0 to 4) and :RATE:VOLTage:DC {F|M|S}"},
        ModelCase{"Rigol Technologies", "DM3068", "Rigol DM3068",
                  {":FUNC:VOLT:DC", ":MEAS:VOLT:DC 2", ":VOLT:DC:NPLC 1"}, ":MEAS:VOLT:DC?", kZero,
                  "Rigol DM3058/DM3068 Programming Guide, :MEASure and :FUNCtion commands"},
        ModelCase{"Siglent Technologies", "SDM3045X", "Siglent SDM3045X", kSiglent, "READ?", kZero,
                  "Siglent SDM3045X Remote Manual (RC06034-E01A), SENSe subsystem"},
        ModelCase{"Siglent Technologies", "SDM3055", "Siglent SDM3055", kSiglent, "READ?", kZero,
                  "Siglent SDM3055/SDM3055A Remote Manual, SENSe subsystem"},
        ModelCase{"Siglent Technologies", "SDM3065X", "Siglent SDM3065X", kSiglent, "READ?", kZero,
                  "Siglent SDM3065X Remote Manual, SENSe subsystem"},
        ModelCase{"FLUKE", "8845A", "Fluke 8845A", kFluke10, "READ?", kPlus,
                  "Fluke 8845A/8846A Programmers Manual, SYSTem:REMote, CONFigure and SENSe "
                  "commands"},
        ModelCase{"FLUKE", "8846A", "Fluke 8846A", kFluke10, "READ?", kPlus,
                  "Fluke 8845A/8846A Programmers Manual"},
        ModelCase{"HEWLETT-PACKARD", "34970A", "Keysight 34970A", kScan10, "READ?", kPlus,
                  "Agilent 34970A User's Guide, ch. 5 Remote Interface Reference: CONFigure "
                  "with its scan list, [SENSe:]VOLTage:DC:NPLC and [SENSe:]ZERO:AUTO with their "
                  "channel lists, ROUTe:SCAN, READ? (INITiate and FETCh? in one)"},
        ModelCase{"Agilent Technologies", "34972A", "Keysight 34972A", kScan10, "READ?", kPlus,
                  "Agilent 34972A User's Guide, Remote Interface Reference (as the 34970A's)"},
        ModelCase{"Keysight Technologies", "DAQ970A", "Keysight DAQ970A", kScan10, "READ?", kPlus,
                  "Keysight DAQ970A/DAQ973A Programming Reference, CONFigure, SENSe and ROUTe "
                  "subsystems"}));

TEST(Profiles, AnUnknownModelIsDrivenGenericallyWithAWarningThatNamesIt)
{
    // No row matches this identity, yet the choice still succeeds instead of failing.
    const auto choice = meter::ChooseProfile({"Acme", "DVM-9", "1", "1"});
    ASSERT_TRUE(choice);
    EXPECT_TRUE(choice->profile->Generic());
    // The warning must quote maker and model joined by one space.
    EXPECT_NE(choice->warning.find("Acme DVM-9"), std::string::npos) << choice->warning;
    // The commands every earlier version sent, byte for byte.
    EXPECT_EQ(*choice->profile->Configuration(10.0, 1.0),
              (Commands{"CONF:VOLT:DC 10", "VOLT:DC:NPLC 1", "TRIG:SOUR IMM"}));
    // With no range given, the generic profile asks for AUTO. The integration time 0.5 is passed
    // through unrounded, and no autozero command is added.
    EXPECT_EQ(*choice->profile->Configuration(std::nullopt, 0.5),
              (Commands{"CONF:VOLT:DC AUTO", "VOLT:DC:NPLC 0.5", "TRIG:SOUR IMM"}));
}

TEST(Profiles, AScannersCommandsNameTheChannelItMeasuresAndAMeterWithoutOneCannotRoute)
{
    // An empty identity plus a model name lets the name alone pick the profile.
    const auto scanner = meter::ChooseProfile({}, "DAQ970A");
    EXPECT_TRUE(scanner->profile->HasScanner());
    // The third argument is the channel. With no range, CONF gets AUTO and DEF ahead of the
    // channel list, and every command names channel 116.
    EXPECT_EQ(*scanner->profile->Configuration(std::nullopt, 10, 116),
              (Commands{"CONF:VOLT:DC AUTO,DEF,(@116)", "VOLT:DC:NPLC 10,(@116)",
                        "ZERO:AUTO ON,(@116)", "ROUT:SCAN (@116)", "TRIG:SOUR IMM"}));
    // Its card switches 300 V at the most.
    EXPECT_EQ((*scanner->profile->Configuration(150, 1, 101))[0], "CONF:VOLT:DC 300,DEF,(@101)");
    // 1000 V has no range at or above it on this model, so the result fails instead of rounding
    // down.
    EXPECT_FALSE(scanner->profile->Configuration(1000, 1, 101));
    // The generic meter's card closes the channel onto its input.
    EXPECT_TRUE(meter::GenericProfile().HasScanner());
    // A bench model reports no scanner, and NoScannerText builds its message from the profile's
    // name.
    const auto bench = meter::ChooseProfile({}, "34465A");
    EXPECT_FALSE(bench->profile->HasScanner());
    EXPECT_EQ(meter::NoScannerText(*bench->profile),
              "the Keysight 34465A has no scanner card to route the probe");
}

TEST(Profiles, AForcedModelWinsOverTheIdentityAndAnUnknownOneIsRefused)
{
    // Maker and model that match no row, used to show that a forced name overrides the identity.
    const meter::Identity sim{"harlune-cal", "SIM-DMM6", "1", "1"};
    // The forced name matches regardless of case, and choosing by name gives no warning.
    const auto forced = meter::ChooseProfile(sim, "dmm6500");
    ASSERT_TRUE(forced);
    EXPECT_EQ(forced->profile->name, "Keithley DMM6500");
    EXPECT_EQ(forced->warning, "");
    EXPECT_TRUE(meter::ChooseProfile(sim, "generic")->profile->Generic());
    // A forced name that matches no row fails instead of falling back to generic. The reason
    // quotes that name and lists the known models, 34465A among them.
    const auto unknown = meter::ChooseProfile(sim, "DVM-9");
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.Reason().find("DVM-9"), std::string::npos);
    EXPECT_NE(unknown.Reason().find("34465A"), std::string::npos);
}

// A model forced by name, the power line cycles asked for, and the value Nplc must return.
struct NplcCase
{
    const char *model;
    double requested;
    double used;
};

class Integration : public testing::TestWithParam<NplcCase>
{
};

TEST_P(Integration, IsRoundedToTheNearestTheModelHasAndSaidSo)
{
    const NplcCase &c = GetParam();
    const auto choice = meter::ChooseProfile({}, c.model);
    ASSERT_TRUE(choice);
    // Exact floating equality: the result must be one of the model's settings or the request
    // itself, never a computed value.
    EXPECT_EQ(choice->profile->Nplc(c.requested), c.used);
    const std::string note = meter::NplcNote(*choice->profile, c.requested);
    // The note is empty exactly when the request was kept as asked.
    EXPECT_EQ(note.empty(), c.used == c.requested) << note;
}

// Worked cases: for 34401A, 5 goes to 1 (4 away) rather than 10 (5 away), while 6 goes to 10.
// DMM6500 lifts 0.0001 to its least setting, 0.0005. DM3058 maps 1, 10 and 20 to 0.4, 2.5 and 20.
// Generic keeps 7.
INSTANTIATE_TEST_SUITE_P(Profiles, Integration,
                         testing::Values(NplcCase{"34401A", 1, 1}, NplcCase{"34401A", 5, 1},
                                         NplcCase{"34401A", 6, 10}, NplcCase{"SDM3065X", 2, 1},
                                         NplcCase{"SDM3065X", 0.3, 0.5},
                                         NplcCase{"2000", 50, 10}, NplcCase{"2000", 0.5, 0.5},
                                         NplcCase{"DMM6500", 0.0001, 0.0005},
                                         NplcCase{"DM3058", 1, 0.4}, NplcCase{"DM3058", 10, 2.5},
                                         NplcCase{"DM3058", 20, 20}, NplcCase{"34970A", 5, 2},
                                         NplcCase{"generic", 7, 7}));

TEST(Profiles, ARateForAnIntegrationTimeIsNamedInTheNoteAndTheCommand)
{
    const meter::Profile &rigol = *meter::ChooseProfile({}, "DM3058")->profile;
    // The note names the model, the cycles asked for, the value used and the rate letter it stands
    // for.
    EXPECT_EQ(meter::NplcNote(rigol, 10), "the Rigol DM3058 has no integration time of 10 power "
                                          "line cycles: 2.5 (its rate M) is used");
    // The third command carries the rate, and 20 cycles selects rate S.
    EXPECT_EQ((*rigol.Configuration(1, 20))[2], ":RATE:VOLT:DC S");
}

TEST(Profiles, ARangeTheModelLacksIsRoundedUpAndBeyondItsLargestRefused)
{
    const auto rigol = meter::ChooseProfile({}, "DM3068");
    // This model takes range indices 0 to 4. 0.15 V rounds up to index 0, and 1000 V still fits
    // index 4.
    EXPECT_EQ((*rigol->profile->Configuration(0.15, 1))[1], ":MEAS:VOLT:DC 0");
    EXPECT_EQ((*rigol->profile->Configuration(1000, 1))[1], ":MEAS:VOLT:DC 4");
    const auto siglent = meter::ChooseProfile({}, "SDM3065X");
    // 0.1 V rounds up to the 200mV range, with the unit written in the command.
    EXPECT_EQ((*siglent->profile->Configuration(0.1, 1))[1], "SENS:VOLT:DC:RANG 200mV");
    // 1500 V lies above the largest range, so the result fails and its reason quotes that largest
    // range, 1000 V.
    const auto refused = siglent->profile->Configuration(1500, 1);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.Reason().find("1000 V"), std::string::npos) << refused.Reason();
}

} // namespace
