#include "caltable/CalTable.h"

#include "caltable/DFileStreams.h"
#include "platform/Platform.h"

#include <cstring>
#include <utility>

namespace {

// The two upper-case hexadecimal digits of every byte value.
struct HexPairs
{
    char pair[256][2];
    constexpr HexPairs() : pair{}
    {
        constexpr char digits[] = "0123456789ABCDEF";
        for (int b = 0; b < 256; ++b) {
            pair[b][0] = digits[b >> 4];
            pair[b][1] = digits[b & 0xF];
        }
    }
};
constexpr HexPairs kHex;

// Rounds a count in units of 1/65536 to the nearest whole count, ties to even.
inline int64_t RoundScaled(int64_t scaled)
{
    int64_t whole = scaled >> 16; // floor
    const int64_t fraction = scaled & 0xFFFF;
    if (fraction > 0x8000 || (fraction == 0x8000 && (whole & 1) != 0))
        ++whole;
    return whole;
}

// Writes entry `e` as one line of the table file.
inline void WriteLine(char *line, uint16_t e)
{
    line[0] = '$';
    std::memcpy(line + 1, kHex.pair[e >> 8], 2);
    std::memcpy(line + 3, kHex.pair[e & 0xFF], 2);
    line[5] = '\r';
    line[6] = '\n';
}

} // namespace

uint16_t CalTableEntry(int32_t low, int32_t high, int i)
{
    // The entry is i / 65536.0 * d + low in double precision, rounded to nearest with ties to
    // even. That sum is exact in double for every pair of 32-bit counts, so the same value is
    // computed here exactly in 64-bit integers, in units of 1/65536: far faster than rounding
    // doubles one by one, and bit for bit the same.
    const auto d = static_cast<int32_t>(static_cast<uint32_t>(high) - static_cast<uint32_t>(low));
    const int64_t scaled = int64_t{low} * 65536 + int64_t{i} * d;
    return static_cast<uint16_t>(static_cast<uint64_t>(RoundScaled(scaled)) & 0xFFFF);
}

void FillCalTable(int32_t low, int32_t high, char *out)
{
    const auto d = static_cast<int32_t>(static_cast<uint32_t>(high) - static_cast<uint32_t>(low));
    // Entry i in units of 1/65536 is low * 65536 + i * d: step by d, exactly.
    int64_t scaled = int64_t{low} * 65536;
    for (int i = 0; i < kCalTableEntries; ++i, scaled += d) {
        const auto e = static_cast<uint16_t>(static_cast<uint64_t>(RoundScaled(scaled)) & 0xFFFF);
        WriteLine(out + i * kCalLineBytes, e);
    }
}

std::string CalTableImage(const uint16_t *entries)
{
    std::string table(kCalFileBytes, '\0');
    for (int i = 0; i < kCalTableEntries; ++i)
        WriteLine(table.data() + i * kCalLineBytes, entries[i]);
    return table;
}

RawByteString MakeCalTableOf(const uint16_t *entries)
{
    return CalTableImage(entries);
}

RawByteString MakeCalTable(int32_t low, int32_t high)
{
    RawByteString table(kCalFileBytes, '\0');
    FillCalTable(low, high, table.data());
    return table;
}

void WriteCalTableFile(const String &fileName, RawByteString table)
{
    TDFileStream stream(fileName, {dfBaseCreate, dfBaseAlways, dfBaseWriteRight});
    const auto size = static_cast<int64_t>(table.size());
    const int32_t written = stream.WriteStr(std::move(table));
    if (written != size) {
        // The platform's write sets the error of a write that stops short.
        const uint32_t error = platform::LastError();
        throw Exception(u"Cannot write file " + fileName + u", error " + UIntToStr(error) +
                        u": " + SystemErrorText(error));
    }
}

platform::Result<void> WriteCalTableFileUtf8(const std::string &path, std::string image)
{
    try {
        WriteCalTableFile(Utf8ToString(path), std::move(image));
    } catch (const Exception &e) {
        return platform::Fail(StringToUtf8(e.Message()));
    }
    return platform::Done();
}
