#include "simulator/TableFile.h"

#include "simulator/Results.h"
#include "simulator/SystemFiles.h"

#include <memory>

namespace sim {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Upper-case hexadecimal digits only: the format has no lower-case ones.
int DigitValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

Table MakeIdentity()
{
    Table t;
    for (size_t i = 0; i < TableEntries; ++i)
        t[i] = uint16_t(i);
    return t;
}

} // namespace

const Table &IdentityTable()
{
    static const Table identity = MakeIdentity();
    return identity;
}

uint32_t ParseTableFile(const unsigned char *data, size_t size, Table &table)
{
    if (size != TableFileBytes)
        return result::InvalidData;
    for (size_t i = 0; i < TableEntries; ++i) {
        const unsigned char *line = data + i * TableLineBytes;
        if (line[0] != '$' || line[5] != '\r' || line[6] != '\n')
            return result::InvalidData;
        uint32_t value = 0;
        for (size_t k = 1; k <= 4; ++k) {
            const int d = DigitValue(line[k]);
            if (d < 0)
                return result::InvalidData;
            value = value << 4 | uint32_t(d);
        }
        table[i] = uint16_t(value);
    }
    return result::Success;
}

std::string FormatTableFile(const Table &table)
{
    std::string out(TableFileBytes, '\0');
    for (size_t i = 0; i < TableEntries; ++i) {
        char *line = out.data() + i * TableLineBytes;
        const uint16_t v = table[i];
        line[0] = '$';
        line[1] = kDigits[v >> 12 & 0xF];
        line[2] = kDigits[v >> 8 & 0xF];
        line[3] = kDigits[v >> 4 & 0xF];
        line[4] = kDigits[v & 0xF];
        line[5] = '\r';
        line[6] = '\n';
    }
    return out;
}

uint32_t ReadTableFile(const char *name, Table &table)
{
    if (!name || !*name)
        return result::FileNotFound;
    // One byte more than a table file holds, so a longer file is seen without reading all of
    // it.
    auto buffer = std::make_unique<unsigned char[]>(TableFileBytes + 1);
    size_t size = 0;
    if (const uint32_t r = sys::ReadFileStart(name, buffer.get(), TableFileBytes + 1, size))
        return r;
    return ParseTableFile(buffer.get(), size, table);
}

} // namespace sim
