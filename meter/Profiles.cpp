/*
 * Defines a table of meter dialects at compile time and turns a profile into the command lines for
 * DC volts. ChooseProfile picks a row either from a forced model name or from the normalised maker
 * and model of an identity, and falls back to the generic row at index 0. Configuration fills a
 * row's templates with a range found by RangeFor and written by RangeText, with an integration
 * time written as a number or as a rate word, and with a channel. Nplc picks the integration time
 * that the model supports, and NplcNote reports it when that differs from the one asked for.
 */
#include "meter/Profiles.h"

#include "metrology/MeterTable.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace meter {
namespace {

// Where each row's strings come from (the maker's programming manual) is said in
// tests/meter/ProfilesTest.cpp beside the row that checks them.

using Commands = std::string_view[];

// Full-scale volts in ascending order; RangeFor takes the first entry at or above the value asked
// for, so the order matters.
constexpr double kDecades[] = {0.1, 1, 10, 100, 1000};
constexpr double kTwoDecades[] = {0.2, 2, 20, 200, 1000};

// The commands every earlier version sent, to any meter.
constexpr Commands kGenericFixed = {"CONF:VOLT:DC {range}", "VOLT:DC:NPLC {nplc}", "TRIG:SOUR IMM"};
constexpr Commands kGenericAuto = {"CONF:VOLT:DC AUTO", "VOLT:DC:NPLC {nplc}", "TRIG:SOUR IMM"};

// 34401A and its heirs of the same command set, 34410A/34411A.
constexpr Commands kConfFixed = {"CONF:VOLT:DC {range}", "VOLT:DC:NPLC {nplc}", "ZERO:AUTO ON",
                                 "TRIG:SOUR IMM"};
constexpr Commands kConfAuto = {"CONF:VOLT:DC DEF", "VOLT:DC:NPLC {nplc}", "ZERO:AUTO ON",
                                "TRIG:SOUR IMM"};
// Each list is searched by Nplc for the entry nearest the request; an empty list means clamping
// instead.
constexpr double kNplc34401A[] = {0.02, 0.2, 1, 10, 100};
constexpr double kNplc34410A[] = {0.006, 0.02, 0.06, 0.2, 1, 2, 10, 100};

// 34460A/34461A/34465A/34470A.
constexpr Commands kTruevoltFixed = {"SENS:FUNC \"VOLT:DC\"", "SENS:VOLT:DC:RANG:AUTO OFF",
                                     "SENS:VOLT:DC:RANG {range}", "SENS:VOLT:DC:NPLC {nplc}",
                                     "SENS:VOLT:DC:ZERO:AUTO ON", "TRIG:SOUR IMM"};
constexpr Commands kTruevoltAuto = {"SENS:FUNC \"VOLT:DC\"", "SENS:VOLT:DC:RANG:AUTO ON",
                                    "SENS:VOLT:DC:NPLC {nplc}", "SENS:VOLT:DC:ZERO:AUTO ON",
                                    "TRIG:SOUR IMM"};
constexpr double kNplc34461A[] = {0.02, 0.2, 1, 10, 100};
constexpr double kNplc34465A[] = {0.02, 0.06, 0.2, 1, 10, 100};

// Keithley 2000/2010: continuous measuring off, so that :READ? triggers one reading.
constexpr Commands kK2000Fixed = {":INIT:CONT OFF",
                                  ":SENS:FUNC 'VOLT:DC'",
                                  ":SENS:VOLT:DC:RANG:AUTO 0",
                                  ":SENS:VOLT:DC:RANG {range}",
                                  ":SENS:VOLT:DC:NPLC {nplc}",
                                  ":SYST:AZER:STAT ON",
                                  ":TRIG:SOUR IMM"};
constexpr Commands kK2000Auto = {":INIT:CONT OFF",         ":SENS:FUNC 'VOLT:DC'",
                                 ":SENS:VOLT:DC:RANG:AUTO 1", ":SENS:VOLT:DC:NPLC {nplc}",
                                 ":SYST:AZER:STAT ON",     ":TRIG:SOUR IMM"};

// DMM6500/DMM7510 in SCPI mode: the function first, since the NPLC and range commands act on
// the function that is set.
constexpr Commands kDmm6500Fixed = {":SENS:FUNC \"VOLT:DC\"", ":SENS:VOLT:DC:RANG {range}",
                                    ":SENS:VOLT:DC:NPLC {nplc}", ":SENS:VOLT:DC:AZER ON"};
constexpr Commands kDmm6500Auto = {":SENS:FUNC \"VOLT:DC\"", ":SENS:VOLT:DC:RANG:AUTO ON",
                                   ":SENS:VOLT:DC:NPLC {nplc}", ":SENS:VOLT:DC:AZER ON"};

// Rigol DM3058/DM3068: the range by its index (0 for 200 mV ... 4 for 1000 V).
constexpr Commands kRigolFixed = {":FUNC:VOLT:DC", ":MEAS:VOLT:DC {range}", ":VOLT:DC:NPLC {nplc}"};
constexpr Commands kRigolAuto = {":FUNC:VOLT:DC", ":MEAS AUTO", ":VOLT:DC:NPLC {nplc}"};
constexpr double kNplcDm3068[] = {0.006, 0.02, 0.06, 0.2, 1, 2, 10, 100};
// The DM3058 has no integration time in cycles, only three reading rates: fast (123 readings
// a second), medium (20) and slow (2.5), here as the cycles of 50 Hz each reading takes.
constexpr Commands kDm3058Fixed = {":FUNC:VOLT:DC", ":MEAS:VOLT:DC {range}",
                                   ":RATE:VOLT:DC {nplc}"};
constexpr Commands kDm3058Auto = {":FUNC:VOLT:DC", ":MEAS AUTO", ":RATE:VOLT:DC {nplc}"};
constexpr double kNplcDm3058[] = {0.4, 2.5, 20};
// Paired by position with kNplcDm3058 (0.4 with F, 2.5 with M, 20 with S), and NplcWord reads the
// two lists in step.
constexpr std::string_view kRatesDm3058[] = {"F", "M", "S"};

// Siglent SDM3045X/SDM3055/SDM3065X: no 10 V range; the range with its unit.
constexpr Commands kSiglentFixed = {"SENS:FUNC \"VOLT:DC\"", "SENS:VOLT:DC:RANG {range}",
                                    "SENS:VOLT:DC:NPLC {nplc}", "ZERO:AUTO ON", "TRIG:SOUR IMM"};
constexpr Commands kSiglentAuto = {"SENS:FUNC \"VOLT:DC\"", "SENS:VOLT:DC:RANG:AUTO ON",
                                   "SENS:VOLT:DC:NPLC {nplc}", "ZERO:AUTO ON", "TRIG:SOUR IMM"};
constexpr double kNplcSiglent[] = {0.005, 0.05, 0.5, 1, 10, 100};

// Fluke 8845A/8846A: remote first, which its serial line needs and its other ports take.
constexpr Commands kFlukeFixed = {"SYST:REM", "CONF:VOLT:DC {range}", "VOLT:DC:NPLC {nplc}",
                                  "ZERO:AUTO ON", "TRIG:SOUR IMM"};
constexpr Commands kFlukeAuto = {"SYST:REM", "CONF:VOLT:DC DEF", "VOLT:DC:NPLC {nplc}",
                                 "ZERO:AUTO ON", "TRIG:SOUR IMM"};
constexpr double kNplcFluke[] = {0.02, 0.2, 1, 10, 100};

// 34970A/34972A/DAQ970A with a multiplexer card (34901A, DAQM901A): the internal meter
// measures the channels of the scan list, which CONFigure sets; every setting names its
// channels. Its card switches up to 300 V.
constexpr Commands kScanFixed = {"CONF:VOLT:DC {range},DEF,(@{channel})",
                                 "VOLT:DC:NPLC {nplc},(@{channel})", "ZERO:AUTO ON,(@{channel})",
                                 "ROUT:SCAN (@{channel})", "TRIG:SOUR IMM"};
constexpr Commands kScanAuto = {"CONF:VOLT:DC AUTO,DEF,(@{channel})",
                                "VOLT:DC:NPLC {nplc},(@{channel})", "ZERO:AUTO ON,(@{channel})",
                                "ROUT:SCAN (@{channel})", "TRIG:SOUR IMM"};
constexpr double kScannerRanges[] = {0.1, 1, 10, 100, 300};
constexpr double kNplcScanner[] = {0.02, 0.2, 1, 2, 10, 20, 100, 200};

// No list of values, so Nplc clamps a request to between 0 and infinity, which passes any
// non-negative request through unchanged.
constexpr NplcChoice kAnyNplc{{}, 0, std::numeric_limits<double>::infinity()};

using Templates = std::span<const std::string_view>;

// A row's identity, its ranges, integration times and DC-volt commands; the rest as Profile
// has it unless the maker's row says otherwise.
constexpr Profile Row(std::string_view maker, std::string_view model, std::string_view name,
                      std::span<const double> ranges, NplcChoice nplc, Templates fixedRange,
                      Templates autoRange)
{
    // Starts from Profile's own defaults, so any field that a maker's function does not set keeps
    // them.
    Profile p;
    p.maker = maker;
    p.model = model;
    p.name = name;
    p.ranges = ranges;
    p.nplc = nplc;
    p.fixedRange = fixedRange;
    p.autoRange = autoRange;
    return p;
}

constexpr Profile Keysight(std::string_view model, std::string_view name,
                           std::span<const double> nplc, bool truevolt)
{
    // The arrays differ in length, so the first branch is converted to a span explicitly to give
    // the ternary operator one common type.
    return Row("keysight", model, name, kDecades, {nplc},
               truevolt ? Templates(kTruevoltFixed) : kConfFixed,
               truevolt ? Templates(kTruevoltAuto) : kConfAuto);
}

constexpr Profile Keithley2000(std::string_view model, std::string_view name)
{
    // No list here, only bounds: a request of 20 cycles is clamped to 10, and one of 0.001 is
    // raised to 0.01.
    Profile p = Row("keithley", model, name, kDecades, {{}, 0.01, 10}, kK2000Fixed, kK2000Auto);
    p.read = ":READ?";
    p.errorQuery = ":SYST:ERR?";
    p.noError = "0,\"No error\"";
    // Its serial line runs at 4800 baud by default.
    p.readAllowance = std::chrono::milliseconds(1000);
    return p;
}

constexpr Profile KeithleyDmm(std::string_view model, std::string_view name)
{
    Profile p =
        Row("keithley", model, name, kDecades, {{}, 0.0005, 12}, kDmm6500Fixed, kDmm6500Auto);
    p.read = ":READ?";
    p.errorQuery = ":SYST:ERR?";
    p.noError = "0,\"No error;0;0 0\"";
    return p;
}

constexpr Profile Siglent(std::string_view model, std::string_view name)
{
    Profile p =
        Row("siglent", model, name, kTwoDecades, {kNplcSiglent}, kSiglentFixed, kSiglentAuto);
    p.rangeForm = RangeForm::VoltsWithUnit;
    p.noError = "0,\"No error\"";
    return p;
}

constexpr Profile Fluke(std::string_view model, std::string_view name)
{
    return Row("fluke", model, name, kDecades, {kNplcFluke}, kFlukeFixed, kFlukeAuto);
}

constexpr Profile Scanner(std::string_view model, std::string_view name)
{
    Profile p =
        Row("keysight", model, name, kScannerRanges, {kNplcScanner}, kScanFixed, kScanAuto);
    p.scanList = true;
    return p;
}

constexpr Profile Generic()
{
    Profile p;
    p.maker = "harlune-cal";
    p.model = "SIM-DMM6";
    p.generic = true;
    p.name = "generic SCPI";
    p.nplc = kAnyNplc;
    p.fixedRange = kGenericFixed;
    p.autoRange = kGenericAuto;
    p.route = "ROUT:CLOS (@{channel})";
    return p;
}

constexpr Profile Rigol(std::string_view model, std::string_view name, bool rates)
{
    // The least and most values are zero for the DM3058, but Nplc never reads them because its
    // list of values is not empty.
    Profile p = Row("rigol", model, name, kTwoDecades,
                    rates ? NplcChoice{kNplcDm3058, 0, 0, kRatesDm3058} : NplcChoice{kNplcDm3068},
                    rates ? Templates(kDm3058Fixed) : kRigolFixed,
                    rates ? Templates(kDm3058Auto) : kRigolAuto);
    // With RangeForm::Index, a range of 20 V is sent as "2", its position in kTwoDecades.
    p.rangeForm = RangeForm::Index;
    p.read = ":MEAS:VOLT:DC?";
    p.errorQuery = ":SYST:ERR?";
    p.noError = "0,\"No error\"";
    // Its range relays take about 3 s to settle after a change.
    p.rangeSettle = std::chrono::milliseconds(3000);
    p.readAllowance = std::chrono::milliseconds(1000);
    return p;
}

// The generic row must stay first, because GenericProfile returns index 0. Identity lookup takes
// the first row whose maker and model match, so each pair should appear only once.
constexpr Profile kProfiles[] = {
    Generic(),
    Keysight("34401A", "Keysight 34401A", kNplc34401A, false),
    Keysight("34410A", "Keysight 34410A", kNplc34410A, false),
    Keysight("34411A", "Keysight 34411A", kNplc34410A, false),
    Keysight("34460A", "Keysight 34460A", kNplc34461A, true),
    Keysight("34461A", "Keysight 34461A", kNplc34461A, true),
    Keysight("34465A", "Keysight 34465A", kNplc34465A, true),
    Keysight("34470A", "Keysight 34470A", kNplc34465A, true),
    Keithley2000("2000", "Keithley 2000"),
    Keithley2000("2010", "Keithley 2010"),
    KeithleyDmm("DMM6500", "Keithley DMM6500"),
    KeithleyDmm("DMM7510", "Keithley DMM7510"),
    Rigol("DM3058", "Rigol DM3058", true),
    Rigol("DM3068", "Rigol DM3068", false),
    Siglent("SDM3045X", "Siglent SDM3045X"),
    Siglent("SDM3055", "Siglent SDM3055"),
    Siglent("SDM3065X", "Siglent SDM3065X"),
    Fluke("8845A", "Fluke 8845A"),
    Fluke("8846A", "Fluke 8846A"),
    Scanner("34970A", "Keysight 34970A"),
    Scanner("34972A", "Keysight 34972A"),
    Scanner("DAQ970A", "Keysight DAQ970A"),
};

void Replace(std::string &text, std::string_view field, std::string_view value)
{
    // The search resumes after the inserted value, so a value that itself contains the field is
    // not expanded again and cannot loop.
    for (size_t at = text.find(field); at != std::string::npos;
         at = text.find(field, at + value.size()))
        text.replace(at, field.size(), value);
}

// The word the model's commands write `value` with; empty where it writes the number.
std::string_view NplcWord(const NplcChoice &choice, double value)
{
    // Compares for exact equality, which holds when `value` came from Nplc, since Nplc returns an
    // element of the same list.
    for (size_t i = 0; i < choice.words.size() && i < choice.values.size(); ++i)
        if (choice.values[i] == value)
            return choice.words[i];
    return {};
}

std::string Joined(std::span<const std::string_view> commands)
{
    std::string text;
    for (std::string_view c : commands)
        text += (text.empty() ? "" : "; ") + std::string(c);
    return text;
}

} // namespace

std::optional<double> Profile::RangeFor(double volts) const
{
    // With no ranges (the generic row), the request itself is the full scale and is sent as
    // written.
    if (ranges.empty())
        return volts;
    // Goes by magnitude: -5 V on kDecades gives 10, and 1500 V finds nothing and returns none.
    for (double r : ranges)
        if (std::fabs(volts) <= r)
            return r;
    return std::nullopt;
}

std::string Profile::RangeText(double fullScale) const
{
    switch (rangeForm) {
    case RangeForm::Volts:
        break;
    case RangeForm::Index:
        // A value that is not in the list falls through and is written as a plain number.
        for (size_t i = 0; i < ranges.size(); ++i)
            if (ranges[i] == fullScale)
                return std::to_string(i);
        break;
    case RangeForm::VoltsWithUnit:
        // Values below 1 V are written in millivolts, so 0.2 becomes FormatNumber(200) followed by
        // "mV".
        return fullScale < 1 ? FormatNumber(fullScale * 1000) + "mV"
                             : FormatNumber(fullScale) + "V";
    }
    return FormatNumber(fullScale);
}

double Profile::Nplc(double requested) const
{
    // With no list of values, the request is clamped to the bounds. Otherwise the nearest entry
    // wins and a tie keeps the earlier one: 5.5 on the 34401A gives 1, not 10.
    if (nplc.values.empty())
        return std::clamp(requested, nplc.least, nplc.most);
    double best = nplc.values.front();
    for (double v : nplc.values)
        if (std::fabs(v - requested) < std::fabs(best - requested))
            best = v;
    return best;
}

platform::Result<std::vector<std::string>>
Profile::Configuration(std::optional<double> range, double nplcValue, uint32_t channel) const
{
    // A model that has rate words (the DM3058) gets its word, so 2.5 is sent as "M"; any other
    // value is written as a number.
    const std::string_view word = NplcWord(nplc, nplcValue);
    const std::string nplcText = word.empty() ? FormatNumber(nplcValue) : std::string(word);
    std::string rangeText;
    if (range) {
        const std::optional<double> fullScale = RangeFor(*range);
        // RangeFor fails only when the list of ranges is not empty, so ranges.back() is valid
        // here.
        if (!fullScale)
            return platform::Fail("the " + std::string(name) + " has no range for " +
                                  FormatNumber(*range) + " V: its largest is " +
                                  FormatNumber(ranges.back()) + " V");
        rangeText = RangeText(*fullScale);
    }
    std::vector<std::string> commands;
    // Without a range the autorange templates are used; they contain no {range}, so the empty
    // rangeText is never inserted.
    for (std::string_view form : range ? fixedRange : autoRange) {
        std::string command(form);
        Replace(command, "{range}", rangeText);
        Replace(command, "{nplc}", nplcText);
        // Every template is filled in with the channel, and templates that have no {channel} are
        // left as they were.
        Replace(command, "{channel}", std::to_string(channel));
        commands.push_back(std::move(command));
    }
    return commands;
}

std::span<const Profile> Profiles()
{
    return kProfiles;
}

const Profile &GenericProfile()
{
    return kProfiles[0];
}

platform::Result<ProfileChoice> ChooseProfile(const Identity &identity, std::string_view forced)
{
    // A forced name takes precedence over the identity; it is compared after NormaliseModel, like
    // the rows' models.
    if (!forced.empty()) {
        const std::string model = metrology::NormaliseModel(forced);
        if (model == "GENERIC")
            return ProfileChoice{&GenericProfile(), {}};
        // The generic row is skipped here, so it can be forced only through the name that the
        // comparison above tests for.
        for (const Profile &p : kProfiles)
            if (!p.Generic() && p.model == model)
                return ProfileChoice{&p, {}};
        std::string known = "generic";
        for (const Profile &p : kProfiles)
            if (!p.Generic())
                known += ", " + std::string(p.model);
        return platform::Fail("no meter profile for the model " + std::string(forced) +
                              ": the profiles are " + known);
    }
    const std::string maker = metrology::NormaliseMaker(identity.maker);
    const std::string model = metrology::NormaliseModel(identity.model);
    // The maker must match as well, so two makers that use the same model name cannot be confused.
    // The generic row's own maker and model select it with no note.
    for (const Profile &p : kProfiles)
        if (p.maker == maker && p.model == model)
            return ProfileChoice{&p, {}};
    // An unknown meter is not an error: it gets the generic row and a note saying so.
    return ProfileChoice{&GenericProfile(),
                         "no profile for the " + identity.maker + " " + identity.model +
                             ": it is driven with the generic SCPI commands"};
}

std::string ProfileText(const Profile &profile)
{
    // Shows the templates with {range}, {nplc} and {channel} still unfilled, joined with "; ".
    return std::string(profile.name) + " (" + Joined(profile.fixedRange) + "; " +
           std::string(profile.read) + ")";
}

std::string NplcNote(const Profile &profile, double requested)
{
    const double used = profile.Nplc(requested);
    // Returns empty when the request is supported as it stands, so callers can treat an empty
    // string as nothing to report.
    if (used == requested)
        return {};
    std::string usedText = FormatNumber(used);
    // DM3058 example: a request of 2 becomes 2.5 and is reported with "(its rate M)".
    if (const std::string_view word = NplcWord(profile.nplc, used); !word.empty())
        usedText += " (its rate " + std::string(word) + ")";
    return "the " + std::string(profile.name) + " has no integration time of " +
           FormatNumber(requested) + " power line cycles: " + usedText + " is used";
}

std::string NoScannerText(const Profile &profile)
{
    return "the " + std::string(profile.name) + " has no scanner card to route the probe";
}

} // namespace meter
