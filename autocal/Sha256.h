// SHA-256 (FIPS 180-4) of a byte string, as lower-case hexadecimal: the fingerprint a record
// keeps of every table file uploaded.
#pragma once

#include <string>
#include <string_view>

namespace autocal {

std::string Sha256Hex(std::string_view bytes);

} // namespace autocal
