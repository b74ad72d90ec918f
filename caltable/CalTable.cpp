#include "CalTable.h"

#include "DFileStreams.h"
#include "Platform.h"

#include <cmath>

uint16_t CalTableEntry(int32_t low, int32_t high, int i)
{
    const auto d = static_cast<int32_t>(static_cast<uint32_t>(high) - static_cast<uint32_t>(low));
    const double v = i / 65536.0 * d + low;
    // nearbyint rounds in the current mode, which stays to-nearest-even for the whole run.
    const auto rounded = static_cast<int64_t>(std::nearbyint(v));
    return static_cast<uint16_t>(static_cast<uint64_t>(rounded) & 0xFFFF);
}

void FillCalTable(int32_t low, int32_t high, char *out)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < kCalTableEntries; ++i) {
        const uint16_t e = CalTableEntry(low, high, i);
        char *line = out + i * kCalLineBytes;
        line[0] = '$';
        line[1] = kDigits[(e >> 12) & 0xF];
        line[2] = kDigits[(e >> 8) & 0xF];
        line[3] = kDigits[(e >> 4) & 0xF];
        line[4] = kDigits[e & 0xF];
        line[5] = '\r';
        line[6] = '\n';
    }
}

RawByteString MakeCalTable(int32_t low, int32_t high)
{
    RawByteString table(kCalFileBytes, '\0');
    FillCalTable(low, high, table.data());
    return table;
}

void WriteCalTableFile(const String &fileName, const RawByteString &table)
{
    TDFileStream stream(fileName, {dfBaseCreate, dfBaseAlways, dfBaseWriteRight});
    const int32_t written = stream.WriteStr(table);
    if (written != static_cast<int64_t>(table.size())) {
        // The platform's write sets the error of a write that stops short.
        const uint32_t error = platform::LastError();
        throw Exception(u"Cannot write file " + fileName + u", error " + UIntToStr(error) +
                        u": " + SystemErrorText(error));
    }
}
