/*
 * Turns the outputs and probe state into their fixed byte layouts and back, and builds the flash
 * image of a new board. Every number is stored little-endian byte by byte, so the files read the
 * same on any host. Decoding checks the four-byte magic and the value ranges, and a false result
 * lets the store treat the file as a new board's.
 */
#include "simulator/StateFormat.h"

#include <cstring>

namespace sim {

namespace {
constexpr char kOutputsMagic[4] = {'H', 'Q', 'O', '1'};
constexpr char kProbeMagic[4] = {'H', 'Q', 'P', '1'};

void PutU32(unsigned char *p, uint32_t v)
{
    // Least significant byte first: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t GetU32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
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
    PutU32(bytes + 4, s.range);
    for (size_t c = 0; c < s.counts.size(); ++c)
        PutU16(bytes + 8 + 2 * c, s.counts[c]);
}

bool DecodeOutputs(const unsigned char *bytes, OutputState &s)
{
    if (std::memcmp(bytes, kOutputsMagic, 4) != 0)
        return false;
    s.range = GetU32(bytes + 4);
    // Only range indexes 0 to 3 are accepted; any other makes the file damaged.
    if (s.range > 3)
        return false;
    for (size_t c = 0; c < s.counts.size(); ++c)
        s.counts[c] = GetU16(bytes + 8 + 2 * c);
    return true;
}

void EncodeProbe(const Probe &p, unsigned char *bytes)
{
    std::memcpy(bytes, kProbeMagic, 4);
    PutU32(bytes + 4, p.board);
    PutU32(bytes + 8, p.channel);
}

bool DecodeProbe(const unsigned char *bytes, Probe &p)
{
    if (std::memcmp(bytes, kProbeMagic, 4) != 0)
        return false;
    p.board = GetU32(bytes + 4);
    p.channel = GetU32(bytes + 8);
    return p.board < 32 && p.channel < 16;
}

// The flash image of a new board: every channel holds the identity table.
const std::vector<unsigned char> &NewFlashImage()
{
    static const std::vector<unsigned char> image = [] {
        std::vector<unsigned char> bytes(FlashBytes);
        // Channel ch's table begins at byte ch × 2 × SectorBytes, and entry i holds i: channel 1,
        // entry 3 is at byte 131,078 and holds 3.
        for (size_t ch = 0; ch < SectorCount / 2; ++ch)
            for (size_t i = 0; i < TableEntries; ++i)
                PutU16(bytes.data() + ch * 2 * SectorBytes + 2 * i, uint16_t(i));
        return bytes;
    }();
    return image;
}

} // namespace sim
