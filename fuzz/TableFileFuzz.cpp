// The bench's table file check. The input is checked twice:
// - as a whole file, which almost never has the one right size and must then be refused;
// - as a patch on a valid file: the first three bytes give an offset (little-endian, modulo
//   the file size) into a valid file of a table that uses every hexadecimal digit, the rest of
//   the input replaces the bytes from there on (as far as the file goes). This reaches the
//   line checks that a random buffer of the right size never gets past.
// Each verdict and each entry read is compared with a plain line-by-line reading of the
// format, and an accepted whole file must come back byte for byte from FormatTableFile.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "simulator/Results.h"
#include "simulator/TableFile.h"

namespace {

// The entry of a valid line, or -1.
int LineValue(const unsigned char *line)
{
    if (line[0] != '$' || line[5] != '\r' || line[6] != '\n')
        return -1;
    int v = 0;
    for (int k = 1; k <= 4; ++k) {
        const unsigned char c = line[k];
        if (c >= '0' && c <= '9')
            v = v * 16 + (c - '0');
        else if (c >= 'A' && c <= 'F')
            v = v * 16 + (c - 'A' + 10);
        else
            return -1;
    }
    return v;
}

// A valid table whose entries use every digit in every place, and its file.
const sim::Table &BaseTable()
{
    static const sim::Table table = [] {
        sim::Table t;
        for (size_t i = 0; i < sim::TableEntries; ++i)
            t[i] = uint16_t(i * 40503u + 0x1234u);
        return t;
    }();
    return table;
}

// Checks ParseTableFile on `size` bytes. Only lines firstSuspect to endSuspect - 1 may be
// damaged; the others are known to hold the entries of `known`.
void CheckFile(const unsigned char *data, size_t size, size_t firstSuspect, size_t endSuspect,
               const sim::Table &known)
{
    static sim::Table table;
    const uint32_t result = sim::ParseTableFile(data, size, table);
    bool valid = size == sim::TableFileBytes;
    for (size_t i = firstSuspect; valid && i < endSuspect; ++i)
        valid = LineValue(data + i * sim::TableLineBytes) >= 0;
    FUZZ_CHECK(result == (valid ? sim::result::Success : sim::result::InvalidData));
    if (!valid)
        return;
    for (size_t i = 0; i < sim::TableEntries; ++i) {
        const bool suspect = i >= firstSuspect && i < endSuspect;
        FUZZ_CHECK(table[i] == (suspect ? LineValue(data + i * sim::TableLineBytes) : known[i]));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CheckFile(data, size, 0, size == sim::TableFileBytes ? sim::TableEntries : 0, BaseTable());
    if (size == sim::TableFileBytes) {
        // A whole file that was accepted comes back byte for byte.
        static sim::Table table;
        if (sim::ParseTableFile(data, size, table) == sim::result::Success)
            FUZZ_CHECK(sim::FormatTableFile(table) ==
                       std::string_view(reinterpret_cast<const char *>(data), size));
    }

    if (size < 3)
        return 0;
    static const std::string base = sim::FormatTableFile(BaseTable());
    static std::string work = base;
    const size_t offset =
        (data[0] | size_t(data[1]) << 8 | size_t(data[2]) << 16) % sim::TableFileBytes;
    const size_t count = std::min(size - 3, sim::TableFileBytes - offset);
    std::memcpy(work.data() + offset, data + 3, count);
    const size_t firstLine = offset / sim::TableLineBytes;
    const size_t endLine = (offset + count + sim::TableLineBytes - 1) / sim::TableLineBytes;
    CheckFile(reinterpret_cast<const unsigned char *>(work.data()), work.size(), firstLine, endLine,
              BaseTable());
    // Put the valid bytes back for the next input.
    std::memcpy(work.data() + offset, base.data() + offset, count);
    return 0;
}
