// A HiSLIP message header as the meter's client reads it; the input is the bytes received.
// The verdict and the fields are compared with a reading written from the header's layout
// alone: "HS", a type of 0 to 23 or a vendor's 128 to 255, the control code, then the 32-bit
// parameter and the 64-bit payload length, most significant byte first. An accepted header
// is written back by Encode to the same 16 bytes, and the texts made of it are never empty.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "meter/Hislip.h"

namespace {

using meter::hislip::Header;
using meter::hislip::Type;

std::optional<Header> Reference(std::string_view bytes)
{
    if (bytes.size() < 16 || bytes[0] != 'H' || bytes[1] != 'S')
        return std::nullopt;
    const unsigned type = static_cast<unsigned char>(bytes[2]);
    if (type >= 24 && type <= 127)
        return std::nullopt;
    Header h;
    h.type = Type(type);
    h.control = static_cast<uint8_t>(bytes[3]);
    for (size_t i = 4; i < 8; ++i)
        h.parameter = h.parameter * 256 + static_cast<unsigned char>(bytes[i]);
    for (size_t i = 8; i < 16; ++i)
        h.length = h.length * 256 + static_cast<unsigned char>(bytes[i]);
    return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const platform::Result<Header> got = meter::hislip::DecodeHeader(bytes);
    const std::optional<Header> expected = Reference(bytes);

    if (!SameVerdict(got, expected))
        return 0;
    FUZZ_CHECK(got->type == expected->type);
    FUZZ_CHECK(got->control == expected->control);
    FUZZ_CHECK(got->parameter == expected->parameter);
    FUZZ_CHECK(got->length == expected->length);
    FUZZ_CHECK(meter::hislip::Encode(*got, {}) == bytes.substr(0, 16));
    FUZZ_CHECK(!meter::hislip::TypeName(uint8_t(got->type)).empty());
    FUZZ_CHECK(!meter::hislip::ErrorText(*got, bytes.substr(16)).empty());
    return 0;
}
