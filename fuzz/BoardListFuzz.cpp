// PELLUX_SIM_BOARDS as the bench reads it. The verdict of ParseBoardList is compared with a
// reading of the list written from the rules alone (INDEX=PRODUCTID or INDEX=PRODUCTID:NAME,
// comma-separated, no blanks skipped, each index once, the name well-formed UTF-8 as the
// Unicode standard's table of byte sequences has it); an accepted list must hold those
// boards in ascending index order, and a refused one none, with a reason.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/BoardList.h"
#include "fuzz/FuzzCheck.h"

namespace {

// name is empty when no ':' follows the product id or when nothing follows the ':'.
struct Entry
{
    uint32_t index;
    uint32_t productId;
    std::string name; // UTF-8, as given
};

// Well-formed UTF-8, by the table of well-formed byte sequences.
bool WellFormedUtf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
        const auto in = [](unsigned char c, unsigned lo, unsigned hi) {
            return c >= lo && c <= hi;
        };
        // The sequence length comes from the lead byte. C0, C1 and F5 to FF start no well-formed
        // sequence and are refused.
        size_t n;
        if (b(0) <= 0x7F)
            n = 1;
        else if (in(b(0), 0xC2, 0xDF))
            n = 2;
        else if (in(b(0), 0xE0, 0xEF))
            n = 3;
        else if (in(b(0), 0xF0, 0xF4))
            n = 4;
        else
            return false;
        if (i + n > s.size())
            return false;
        if (n >= 2) {
            // The second byte's range is narrowed for E0 and F0 (overlong forms), ED (surrogates)
            // and F4 (values above U+10FFFF). For example, ED A0 80 fails because A0 is above 9F.
            unsigned lo = 0x80, hi = 0xBF;
            if (b(0) == 0xE0)
                lo = 0xA0;
            else if (b(0) == 0xED)
                hi = 0x9F;
            else if (b(0) == 0xF0)
                lo = 0x90;
            else if (b(0) == 0xF4)
                hi = 0x8F;
            if (!in(b(1), lo, hi))
                return false;
            for (size_t k = 2; k < n; ++k)
                if (!in(b(k), 0x80, 0xBF))
                    return false;
        }
        i += n;
    }
    return true;
}

std::optional<Entry> ReferenceEntry(std::string_view e)
{
    const size_t eq = e.find('=');
    // The index is one or two characters before '='. The digit loop then refuses signs and
    // letters, and "032=" is refused for its length.
    if (eq == std::string_view::npos || eq == 0 || eq > 2)
        return std::nullopt;
    uint32_t index = 0;
    for (char c : e.substr(0, eq)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        index = index * 10 + uint32_t(c - '0');
    }
    // Indexes run from 0 to 31, which matches the 32 slots of seen in ReferenceList.
    if (index > 31)
        return std::nullopt;
    std::string_view rest = e.substr(eq + 1);
    if (rest.size() < 3 || rest[0] != '0' || (rest[1] != 'x' && rest[1] != 'X'))
        return std::nullopt;
    size_t i = 2;
    uint64_t pid = 0;
    for (; i < rest.size() && rest[i] != ':'; ++i) {
        const char c = rest[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        pid = pid * 16 + uint64_t(d);
    }
    // i == 2 means there are no digits; i > 10 means more than eight digits, leading zeros
    // included, so pid fits in 32 bits before the cast.
    if (i == 2 || i > 10)
        return std::nullopt;
    std::string name;
    // Only the first ':' splits the entry; later colons belong to the name, so "3=0x10:a:b" names
    // the board "a:b".
    if (i < rest.size()) {
        name = std::string(rest.substr(i + 1));
        if (!WellFormedUtf8(name))
            return std::nullopt;
    }
    return Entry{index, uint32_t(pid), name};
}

std::optional<std::vector<Entry>> ReferenceList(std::string_view text)
{
    std::vector<Entry> entries;
    // An empty text is accepted as an empty list; "," is two empty entries and is refused.
    if (text.empty())
        return entries;
    bool seen[32] = {};
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        // Without a comma, comma is npos, the subtraction wraps, and substr takes the rest of the
        // text.
        const auto entry = ReferenceEntry(text.substr(start, comma - start));
        if (!entry || seen[entry->index])
            return std::nullopt;
        seen[entry->index] = true;
        entries.push_back(*entry);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto parsed = sim::ParseBoardList(text);
    const auto expected = ReferenceList(text);

    // Returns early unless SameVerdict holds. The code below dereferences both results, so it
    // relies on reaching it only when both lists were accepted.
    if (!SameVerdict(parsed, expected))
        return 0;
    const std::vector<sim::BoardSpec> &boards = *parsed;
    FUZZ_CHECK(boards.size() == expected->size());
    for (size_t i = 0; i < boards.size(); ++i) {
        const sim::BoardSpec &b = boards[i];
        // Strictly ascending, which also rules out any index appearing twice.
        if (i > 0)
            FUZZ_CHECK(boards[i - 1].index < b.index);
        const Entry *e = nullptr;
        // Looks up by index rather than by position, since the reference list keeps input order.
        for (const Entry &candidate : *expected)
            if (candidate.index == b.index)
                e = &candidate;
        FUZZ_CHECK(e != nullptr);
        FUZZ_CHECK(b.productId == e->productId);
        FUZZ_CHECK(sim::Utf16ToUtf8(b.name) == e->name);
        FUZZ_CHECK(sim::FindBoard(boards, b.index) == &b);
        const uint32_t channels = sim::ChannelCount(b.productId);
        // The channel count for any accepted product id must be a multiple of 4, from 4 up to
        // sim::MaxChannels.
        FUZZ_CHECK(channels >= 4 && channels <= sim::MaxChannels && channels % 4 == 0);
    }
    return 0;
}
