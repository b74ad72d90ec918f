// The comma-separated lists of the bench's environment (PELLUX_SIM_BOARDS, PELLUX_SIM_FAIL,
// PELLUX_SIM_WEAK): one way to cut them into entries.
#pragma once

#include <string_view>
#include <vector>

namespace sim {

// The entries of `text`: none for the empty text, otherwise every piece between commas, empty
// ones included ("a,,b" has three entries, "a," two).
inline std::vector<std::string_view> CommaEntries(std::string_view text)
{
    std::vector<std::string_view> entries;
    if (text.empty())
        return entries;
    for (;;) {
        const size_t comma = text.find(',');
        entries.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos)
            return entries;
        text.remove_prefix(comma + 1);
    }
}

} // namespace sim
