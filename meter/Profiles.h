// The meters the program knows by name: one row per model, found by the maker and model of
// its *IDN? reply (normalised as metrology::FindMeterModel normalises them), with the SCPI
// dialect it speaks for DC volts. A meter of no row is driven with the generic profile, the
// commands every earlier version sent. Pure: free of Qt and of the system.
//
// A configuration is a list of command templates sent in order, each followed by the error
// query; "{range}" stands for the range as the model writes it (RangeForm), "{nplc}" for
// the integration time, one of those the model accepts (Profile::Nplc), as the model writes
// it (NplcChoice::words), and "{channel}" for the scanner channel measured, on a model whose
// DC-volt commands carry their channel list (Profile::scanList).
#pragma once

#include "meter/Scpi.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace meter {

// How a model writes a DC range.
enum class RangeForm
{
    Volts,         // 10, 0.1: the number of volts
    Index,         // 0 for the smallest range, 1 for the next...
    VoltsWithUnit, // 200mV, 20V
};

// The integration times a model accepts: the values listed, or any from least to most.
struct NplcChoice
{
    std::span<const double> values; // ascending; empty: any in [least, most]
    double least = 0;
    double most = 0;
    // How the model's commands write each of `values`, where it names its rates rather than
    // numbering them ("S" for slow); empty: the number.
    std::span<const std::string_view> words = {};
};

// The scanner channel a model whose commands carry a channel list measures until it is
// routed elsewhere: the first channel of the card in slot 1.
inline constexpr uint32_t FirstScannerChannel = 101;

struct Profile
{
    // Normalised (metrology::NormaliseMaker, NormaliseModel); the generic row's are those of
    // the simulated bench meter, which speaks the generic dialect.
    std::string_view maker;
    std::string_view model;
    std::string_view name;  // as a person says it: "Keysight 34461A"
    // Ascending full scales in volts; empty: any positive number is sent as given.
    std::span<const double> ranges;
    RangeForm rangeForm = RangeForm::Volts;
    NplcChoice nplc;
    std::span<const std::string_view> fixedRange; // DC volts on a fixed range
    std::span<const std::string_view> autoRange;  // DC volts, autoranging
    std::string_view read = "READ?";
    std::string_view errorQuery = "SYST:ERR?";
    std::string_view noError = "+0,\"No error\""; // the error query's answer when empty
    // ROUT:CLOS (@{channel}): the card closes a channel onto the meter's input; empty: none.
    std::string_view route;
    // The model is a scanner whose DC-volt commands name the channel they measure
    // ("CONF:VOLT:DC 10,DEF,(@101)"): routing to a channel configures it again there.
    bool scanList = false;
    // Added to a reading's integration time for its timeout.
    std::chrono::milliseconds readAllowance{0};
    // Waited after configuring, before the first reading (the range relays settling).
    std::chrono::milliseconds rangeSettle{0};

    bool generic = false;

    bool Generic() const { return generic; }
    // The probe can be routed to a channel by the meter: a card that closes it onto the
    // input, or a scanner that measures it.
    bool HasScanner() const { return !route.empty() || scanList; }
    // The range the model measures `volts` on: the smallest of its ranges that holds it (the
    // number itself where the row lists none); none above its largest.
    std::optional<double> RangeFor(double volts) const;
    // The range as the model's commands write it.
    std::string RangeText(double fullScale) const;
    // The accepted integration time nearest `requested` (the smaller of two as near).
    double Nplc(double requested) const;
    // The commands that set DC volts on `range` (AutoRange: autoranging) at `nplc` (one the
    // model accepts) on scanner channel `channel` (a scanList model's), the templates filled
    // in. Refused when the model has no range that holds the one asked for.
    platform::Result<std::vector<std::string>>
    Configuration(std::optional<double> range, double nplc,
                  uint32_t channel = FirstScannerChannel) const;
};

// Every row: the generic profile first.
std::span<const Profile> Profiles();
const Profile &GenericProfile();

// The profile chosen for a meter, and what a user should be told about the choice.
struct ProfileChoice
{
    const Profile *profile = nullptr;
    std::string warning; // empty when the meter's own row was found or forced
};

// The row for the *IDN? maker and model, or the generic profile with a warning that names
// the model. `forced` (a model as --meter-model gives it, "34465A", "DMM6500", "generic")
// takes the place of the identity's model and is looked up by model alone; an unknown forced
// model is refused.
platform::Result<ProfileChoice> ChooseProfile(const Identity &identity,
                                              std::string_view forced = {});

// "Keysight 34461A (CONF:VOLT:DC {range}; VOLT:DC:NPLC {nplc}; TRIG:SOUR IMM; READ?)": the
// profile in one line, as the command line shows it.
std::string ProfileText(const Profile &profile);

// Said when Profile::Nplc moved the integration time asked for; empty when it did not.
std::string NplcNote(const Profile &profile, double requested);

// Why a model without a scanner (Profile::HasScanner) cannot route the probe: "the Keysight
// 34401A has no scanner card to route the probe".
std::string NoScannerText(const Profile &profile);

} // namespace meter
