#include "StateFormat.h"

#include <cstring>

namespace sim {

namespace {
constexpr char kOutputsMagic[4] = {'H', 'Q', 'O', '1'};
} // namespace

void PutU16(unsigned char *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

uint16_t GetU16(const unsigned char *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

void EncodeOutputs(const OutputState &s, unsigned char *bytes)
{
    std::memcpy(bytes, kOutputsMagic, 4);
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = uint8_t(s.range >> (8 * i));
    for (size_t c = 0; c < s.counts.size(); ++c)
        PutU16(bytes + 8 + 2 * c, s.counts[c]);
}

bool DecodeOutputs(const unsigned char *bytes, OutputState &s)
{
    if (std::memcmp(bytes, kOutputsMagic, 4) != 0)
        return false;
    s.range = uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 |
              uint32_t(bytes[7]) << 24;
    if (s.range > 3)
        return false;
    for (size_t c = 0; c < s.counts.size(); ++c)
        s.counts[c] = GetU16(bytes + 8 + 2 * c);
    return true;
}

// The flash image of a new board: every channel holds the identity table.
const std::vector<unsigned char> &NewFlashImage()
{
    static const std::vector<unsigned char> image = [] {
        std::vector<unsigned char> bytes(FlashBytes);
        for (size_t ch = 0; ch < SectorCount / 2; ++ch)
            for (size_t i = 0; i < TableEntries; ++i)
                PutU16(bytes.data() + ch * 2 * SectorBytes + 2 * i, uint16_t(i));
        return bytes;
    }();
    return image;
}

} // namespace sim
