// The run-time library the windows and the table code rely on: text types, the exception
// kinds, and integer <-> text conversion. Free of Qt so the core also builds for Windows
// without it.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// A text of 16-bit characters (UTF-16), as every window text and every file name is.
using String = std::u16string;
// A byte string: one 8-bit character per byte; its length is its number of bytes.
using RawByteString = std::string;

// The base exception kind. Carries the message the default exception handler shows.
class Exception : public std::exception
{
public:
    explicit Exception(String message);
    const String &Message() const noexcept { return fMessage; }
    // UTF-8 copy of the message, for std::exception users and test output.
    const char *what() const noexcept override { return fWhat.c_str(); }

private:
    String fMessage;
    std::string fWhat;
};

// A text that is not a valid integer.
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};

// A stream read that found too few bytes.
class EReadError : public Exception
{
public:
    using Exception::Exception;
};

// Converts a text to a signed 32-bit integer. A text that starts with "$" is hexadecimal:
// one or more hexadecimal digits follow and nothing else, leading zeros are skipped, at most
// eight significant digits, and values above 7FFFFFFF wrap to negative (two's complement).
// Otherwise the text is an optional sign followed by decimal digits within the 32-bit range.
// Anything else, blanks included, raises EConvertError
// "'<text>' is not a valid integer value".
int32_t StrToInt(const String &s);

// Non-throwing form of StrToInt: false where StrToInt would raise.
bool TryStrToInt(const String &s, int32_t &value) noexcept;

// Upper-case hexadecimal digits of value, at least `digits` of them (leading zeros added).
String IntToHex(uint64_t value, int digits);

// Unsigned decimal digits of value.
String UIntToStr(uint64_t value);
// Signed decimal digits of value.
String IntToStr(int64_t value);

// Conversions between UTF-16 and UTF-8 (invalid units become U+FFFD), as platform/Unicode.h
// makes them.
String Utf8ToString(std::string_view utf8);
std::string StringToUtf8(std::u16string_view s);
// A plain ASCII literal as a String.
inline String Str(std::string_view ascii)
{
    return String(ascii.begin(), ascii.end());
}
