// PELLUX_SIM_FAIL as the bench reads it. The verdict of ParseFaultRules is compared with a
// reading of the rules written from their description (OPERATION=RESULT or
// OPERATION/KEY=RESULT, comma-separated, KEY only on the operations that take one, numbers
// of at most ten decimal digits within 32 bits); accepted rules must come back in the order
// given, and FaultFor must pick for every operation and every key the rules name (and one
// they do not) the first keyed rule that matches, else the first rule without a key.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "simulator/FaultRules.h"
#include "fuzz/FuzzCheck.h"

namespace {

using sim::Operation;

struct Op
{
    std::string_view name;
    Operation op;
    bool takesKey;
};

constexpr Op kOps[] = {
    {"GetDevices", Operation::GetDevices, false},
    {"QueryDeviceInfo", Operation::QueryDeviceInfo, true},
    {"DACDirect", Operation::DACDirect, true},
    {"DACMultiDirect", Operation::DACMultiDirect, false},
    {"DACSetBoardRange", Operation::DACSetBoardRange, true},
    {"PELLUX_FlashEraseSector", Operation::FlashEraseSector, true},
    {"DACSetChannelCal", Operation::DACSetChannelCal, true},
};

std::optional<uint32_t> Number(std::string_view s)
{
    if (s.empty() || s.size() > 10)
        return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > 0xFFFFFFFFu)
        return std::nullopt;
    return uint32_t(v);
}

std::optional<sim::FaultRule> ReferenceRule(std::string_view e)
{
    const size_t eq = e.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    const auto result = Number(e.substr(eq + 1));
    std::string_view name = e.substr(0, eq);
    std::optional<uint32_t> key;
    const size_t slash = name.find('/');
    if (slash != std::string_view::npos) {
        key = Number(name.substr(slash + 1));
        if (!key)
            return std::nullopt;
        name = name.substr(0, slash);
    }
    for (const Op &op : kOps) {
        if (op.name != name)
            continue;
        if (!result || (key && !op.takesKey))
            return std::nullopt;
        return sim::FaultRule{op.op, key, *result};
    }
    return std::nullopt;
}

std::optional<std::vector<sim::FaultRule>> ReferenceRules(std::string_view text)
{
    std::vector<sim::FaultRule> rules;
    if (text.empty())
        return rules;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const auto rule = ReferenceRule(text.substr(start, comma - start));
        if (!rule)
            return std::nullopt;
        rules.push_back(*rule);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return rules;
}

std::optional<uint32_t> ReferenceFault(const std::vector<sim::FaultRule> &rules, Operation op,
                                       uint32_t key)
{
    for (const sim::FaultRule &r : rules)
        if (r.operation == op && r.key && *r.key == key)
            return r.result;
    for (const sim::FaultRule &r : rules)
        if (r.operation == op && !r.key)
            return r.result;
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto parsed = sim::ParseFaultRules(text);
    const auto expected = ReferenceRules(text);

    if (!SameVerdict(parsed, expected))
        return 0;
    const std::vector<sim::FaultRule> &rules = *parsed;
    FUZZ_CHECK(rules.size() == expected->size());
    std::vector<uint32_t> keys{0xFFFFFFFFu};
    for (size_t i = 0; i < rules.size(); ++i) {
        FUZZ_CHECK(rules[i].operation == (*expected)[i].operation);
        FUZZ_CHECK(rules[i].key == (*expected)[i].key);
        FUZZ_CHECK(rules[i].result == (*expected)[i].result);
        if (rules[i].key)
            keys.push_back(*rules[i].key);
    }
    for (const Op &op : kOps) {
        FUZZ_CHECK(sim::OperationFromName(op.name) == op.op);
        FUZZ_CHECK(sim::OperationName(op.op) == op.name);
        FUZZ_CHECK(sim::TakesKey(op.op) == op.takesKey);
        for (uint32_t key : keys) {
            // Operations without a key ignore the key of the call.
            const uint32_t asked = op.takesKey ? key : 0;
            FUZZ_CHECK(sim::FaultFor(rules, op.op, key) == ReferenceFault(*expected, op.op, asked));
        }
    }
    return 0;
}
