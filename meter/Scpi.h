// The meter's replies, read strictly: a reply that does not have exactly the form asked for is
// refused with a reason that quotes it. Pure functions, free of any system call.
#pragma once

#include "platform/Result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace meter {

// Every parser gives the value, or a one-line reason that quotes the reply (QuoteReply).

enum class ReadingKind
{
    Value,      // a measured value
    Overload,   // +9.9E37 or -9.9E37: the input is beyond the range (value keeps the sign)
    NotANumber, // 9.91E37: the meter has no valid value to give
};

struct Reading
{
    ReadingKind kind = ReadingKind::Value;
    double value = 0;
};

// The values by which a SCPI instrument says "overload" and "not a number".
inline constexpr double kOverloadValue = 9.9e37;
inline constexpr double kNotANumberValue = 9.91e37;

// One number in SCPI's NR1 (123, -5), NR2 (1.5, -.5, 2.) or NR3 (1.5E-3, +9.90000000E+37) form:
// an optional sign, digits with at most one decimal point (at least one digit in all), and an
// optional exponent (E or e, an optional sign, at least one digit). Nothing else: no blanks,
// no second value, no INF or NAN words, no hexadecimal. A value whose magnitude is beyond
// a double (or so small that it rounds to nothing) is refused as out of range. The magnitudes
// 9.9E37 and 9.91E37, however written, are the overload and not-a-number markers.
platform::Result<Reading> ParseNumber(std::string_view reply);

// The *IDN? reply: four fields separated by commas, each trimmed of the blanks around it
// and non-empty after that ("0" stands for a field the maker leaves out), printable ASCII.
struct Identity
{
    std::string maker;
    std::string model;
    std::string serial;
    std::string firmware;
};
platform::Result<Identity> ParseIdentity(std::string_view reply);

// One SYST:ERR? entry: a signed decimal code (NR1, fits 32 bits), a comma and the text as a
// double-quoted string, in which a doubled quote stands for one; printable ASCII throughout.
// Code 0 is "no error". Examples: -113,"Undefined header"  +0,"No error".
struct ErrorEntry
{
    int32_t code = 0;
    std::string text;
};
platform::Result<ErrorEntry> ParseErrorEntry(std::string_view reply);

// A reply as a message shows it: in double quotes, cut after `limit` bytes ("..." and the full
// length follow the closing quote), \r \n \t \" \\ escaped as in C and every other byte
// outside printable ASCII as \xNN. The result is printable ASCII.
inline constexpr size_t kQuoteLimit = 64;
std::string QuoteReply(std::string_view reply, size_t limit = kQuoteLimit);

// A number as SCPI program data: the shortest decimal form that reads back to the same
// double ("10", "0.02", "1e-05"), independent of the locale. `value` must be finite.
std::string FormatNumber(double value);

} // namespace meter
