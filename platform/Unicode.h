// Lenient conversion between UTF-8 and UTF-16, for every layer that hands texts from one form
// to the other (file names, window texts, the device library's path). Free of Qt and of the
// system: the same bytes on every system.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// UTF-16 -> UTF-8. An unpaired surrogate becomes U+FFFD.
std::string Utf8FromUtf16(std::u16string_view s);

// UTF-8 -> UTF-16. A byte that does not start a well-formed sequence (a stray continuation
// byte, a cut, overlong or out-of-range sequence, an encoded surrogate) becomes U+FFFD and
// the conversion goes on at the next byte.
std::u16string Utf16FromUtf8(std::string_view s);

} // namespace platform
