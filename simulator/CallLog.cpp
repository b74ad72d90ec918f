/*
 * Builds the text of call-log lines. FormatLogLine joins an operation, its preformatted arguments,
 * the result and an optional product ID. QuoteText and FormatChanges render a text argument and
 * DACMultiDirect's records for the argument part. AppendLogLine hands the finished line, with its
 * line feed added, to sys::AppendToFile.
 */
#include "simulator/CallLog.h"

#include "simulator/SystemFiles.h"

#include <cstdio>

namespace sim {

std::string FormatLogLine(std::string_view operation, std::string_view arguments, uint32_t result,
                          std::optional<uint32_t> productId)
{
    std::string line(operation);
    if (!arguments.empty()) {
        line += ' ';
        line += arguments;
    }
    line += " -> ";
    line += std::to_string(result);
    if (productId) {
        char hex[16];
        // %04X pads to four digits but never cuts, so 0x8070 gives 8070 and 0x12345 gives 12345.
        std::snprintf(hex, sizeof hex, "%04X", unsigned(*productId));
        line += " pid=0x";
        line += hex;
    }
    return line;
}

std::string QuoteText(const char *text)
{
    if (!text)
        return "NULL";
    std::string out = "\"";
    for (const char *p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // Only C0 controls and DEL are escaped (a tab becomes \x09); bytes 0x80 and above are
        // copied unchanged, so UTF-8 text passes through as it is.
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(c));
            out += hex;
        } else {
            out += char(c);
        }
    }
    out += '"';
    return out;
}

std::string FormatChanges(const TDACChange *changes, uint32_t count)
{
    std::string out;
    if (!changes)
        return out;
    for (uint32_t i = 0; i < count; ++i) {
        if (i)
            out += ' ';
        out += std::to_string(changes[i].Channel);
        out += ':';
        out += std::to_string(changes[i].Counts);
    }
    return out;
}

void AppendLogLine(const std::string &path, const std::string &line)
{
    sys::AppendToFile(path, line + '\n');
}

} // namespace sim
