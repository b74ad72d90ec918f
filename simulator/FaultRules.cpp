/*
 * Turns the PELLUX_SIM_FAIL text into fault rules and picks the rule that answers a call.
 * ParseFaultRules cuts the text with CommaEntries and hands each entry to ParseRule. ParseRule
 * splits off the result at the first "=" and an optional key at the first "/", then looks the name
 * up in kNames. A name's position in kNames is its Operation value, so OperationName and
 * OperationFromName rely on kNames following the enum's order. FaultFor scans the parsed rules in
 * the order given.
 */
#include "simulator/FaultRules.h"

#include "simulator/ListText.h"

#include <array>

namespace sim {

namespace {

constexpr std::array<const char *, 7> kNames = {
    "GetDevices",       "QueryDeviceInfo",         "DACDirect",       "DACMultiDirect",
    "DACSetBoardRange", "PELLUX_FlashEraseSector", "DACSetChannelCal"};

// Unsigned 32-bit decimal: one or more digits, no sign, no blank.
bool ParseDecimal(std::string_view text, uint32_t &value)
{
    // More than ten digits cannot fit 32 bits. Ten digits still can overflow, which the 64-bit sum
    // catches below: "4294967296" reaches 2^32 and is refused.
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > 0xFFFFFFFFull)
        return false;
    value = uint32_t(v);
    return true;
}

platform::Result<FaultRule> ParseRule(std::string_view entry)
{
    if (entry.empty())
        return platform::Fail("empty rule");
    // The first "=" splits the entry, so in "DACDirect/3=5=6" the result text is "5=6", which
    // ParseDecimal refuses.
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos)
        return platform::Fail("rule \"" + std::string(entry) + "\" has no \"=\"");
    std::string_view target = entry.substr(0, eq);
    const std::string_view resultText = entry.substr(eq + 1);

    std::optional<uint32_t> key;
    const size_t slash = target.find('/');
    if (slash != std::string_view::npos) {
        uint32_t k = 0;
        if (!ParseDecimal(target.substr(slash + 1), k))
            return platform::Fail("key \"" + std::string(target.substr(slash + 1)) +
                                  "\" is not an unsigned decimal number");
        key = k;
        target = target.substr(0, slash);
    }
    const auto op = OperationFromName(target);
    if (!op)
        return platform::Fail("unknown operation \"" + std::string(target) + "\"");
    // The key is checked before the name, so "Nope/x=1" is refused for its key rather than for the
    // unknown operation.
    if (key && !TakesKey(*op))
        return platform::Fail(std::string(OperationName(*op)) + " takes no key");
    uint32_t result = 0;
    if (!ParseDecimal(resultText, result))
        return platform::Fail("result \"" + std::string(resultText) +
                              "\" is not an unsigned decimal number");
    return FaultRule{*op, key, result};
}

} // namespace

const char *OperationName(Operation op)
{
    return kNames[static_cast<size_t>(op)];
}

std::optional<Operation> OperationFromName(std::string_view name)
{
    for (size_t i = 0; i < kNames.size(); ++i)
        if (name == kNames[i])
            return static_cast<Operation>(i);
    return std::nullopt;
}

bool TakesKey(Operation op)
{
    switch (op) {
    case Operation::QueryDeviceInfo:
    case Operation::DACDirect:
    case Operation::DACSetBoardRange:
    case Operation::FlashEraseSector:
    case Operation::DACSetChannelCal:
        return true;
    case Operation::GetDevices:
    case Operation::DACMultiDirect:
        return false;
    }
    return false;
}

platform::Result<std::vector<FaultRule>> ParseFaultRules(std::string_view text)
{
    std::vector<FaultRule> rules;
    for (const std::string_view entry : CommaEntries(text)) {
        platform::Result<FaultRule> rule = ParseRule(entry);
        // One bad entry discards the rules parsed so far, and only that entry's reason is
        // returned.
        if (!rule)
            return platform::Fail(rule.Reason());
        rules.push_back(*rule);
    }
    return rules;
}

std::optional<uint32_t> FaultFor(const std::vector<FaultRule> &rules, Operation op, uint32_t key)
{
    std::optional<uint32_t> general;
    for (const FaultRule &r : rules) {
        if (r.operation != op)
            continue;
        // A keyed match returns at once, while only the first unkeyed rule is remembered. With
        // DACDirect=7,DACDirect/3=9, channel 3 gets 9 and channel 4 gets 7.
        if (r.key) {
            if (*r.key == key)
                return r.result;
        } else if (!general) {
            general = r.result;
        }
    }
    return general;
}

} // namespace sim
