/*
 * Carries out the adapter declared in the header. Received splits the host's bytes into whole
 * lines. Each call to Next then handles one queued line or takes on the pending read. Command,
 * Data and Pass share the settings and fRead. While fRead is set, queued lines wait and Next only
 * moves the meter's output, so the server must call Next again by Due even when nothing new
 * arrives.
 */
#include "simulator/MeterPrologix.h"

#include <charconv>
#include <vector>

namespace sim::prologix {
namespace {

// ESC makes the next byte plain text, even CR, LF, '+' or ESC itself.
constexpr char kEscape = 27;
// A line longer than this is dropped: no adapter buffers more.
constexpr size_t kMaxLine = 65536;

// The blank-separated words of `text`.
std::vector<std::string> Words(std::string_view text)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (true) {
        at = text.find_first_not_of(" \t", at);
        if (at == std::string_view::npos)
            return words;
        // At the last word `end` is npos. substr then takes the rest of the text, and the next
        // search from npos returns npos, which ends the loop.
        const size_t end = text.find_first_of(" \t", at);
        words.emplace_back(text.substr(at, end - at));
        at = end;
    }
}

// `word` as a whole number from `low` to `high`.
std::optional<int> Number(const std::string &word, int low, int high)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // from_chars takes a leading '-' but no '+', and anything after the digits fails the end
    // check. So "+1" and "1x" are both rejected, and the command using them is ignored.
    if (ec != std::errc() || end != word.data() + word.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

Step Answer(std::string text)
{
    // Fields in order: did, toHost, toMeter, clear.
    return {true, std::move(text) + "\r\n", {}, false};
}

} // namespace

Adapter::Adapter(uint8_t meterAddress, std::string version)
    : fMeterAddress(meterAddress), fVersion(std::move(version))
{
}

void Adapter::Received(std::string_view bytes)
{
    for (char c : bytes) {
        // An escaped byte is always added as text and resets fEscaped. That includes CR, LF and
        // '+', and an escaped '+' stops the leading-plus count.
        if (!fEscaped && c == kEscape) {
            fEscaped = true;
            continue;
        }
        if (!fEscaped && (c == '\r' || c == '\n')) {
            // Empty lines are dropped, so CR LF ends one line, not two. The "++" test is made on
            // unescaped pluses only, so "+" ESC "+ver" is data.
            fPartial.command = fLeadingPlus >= 2;
            if (!fPartial.text.empty())
                fLines.push_back(std::move(fPartial));
            fPartial = {};
            fLeadingPlus = 0;
            continue;
        }
        // The count grows only while every byte so far is '+'. "++addr" gives 2 and "a++" gives 0.
        if (!fEscaped && c == '+' && fLeadingPlus == fPartial.text.size())
            ++fLeadingPlus;
        fEscaped = false;
        // Bytes beyond kMaxLine are dropped, but the line still ends at its CR or LF and is queued
        // with its first kMaxLine bytes.
        if (fPartial.text.size() < kMaxLine)
            fPartial.text += c;
    }
}

std::optional<Clock::time_point> Adapter::Due() const
{
    return fRead ? std::optional(fRead->due) : std::nullopt;
}

Step Adapter::Next(std::string &meterOutput, Clock::time_point now)
{
    // A read in progress holds back every queued line until it ends or gives up.
    if (fRead)
        return Pass(meterOutput, now);
    if (fLines.empty())
        return {};
    const Line line = std::move(fLines.front());
    fLines.pop_front();
    // substr(2) removes "++" only. In "+++ver" the name is "+ver", which matches nothing and is
    // ignored.
    return line.command ? Command(line.text.substr(2), now) : Data(line.text, now);
}

Step Adapter::Pass(std::string &meterOutput, Clock::time_point now)
{
    Step step;
    // Output moves only while the meter is addressed in controller mode. Otherwise it stays in
    // meterOutput and the read waits for its timeout.
    if (MeterAddressed() && !meterOutput.empty()) {
        // Up to EOI (the end of a message) or the byte the read ends at, whichever comes first.
        size_t size = meterOutput.size();
        bool ended = false;
        for (size_t i = 0; i < meterOutput.size(); ++i)
            if ((fRead->eoi && meterOutput[i] == '\n') || meterOutput[i] == fRead->end) {
                size = i + 1;
                ended = true;
                break;
            }
        step.toHost = meterOutput.substr(0, size);
        meterOutput.erase(0, size);
        // The EOT character follows only a chunk that ends with '\n', the meter's EOI.
        const bool eoi = step.toHost.back() == '\n';
        if (eoi && fEot)
            step.toHost += fEotChar;
        step.did = true;
        // Each chunk moves the deadline forward, so the timeout measures silence rather than the
        // read's total length.
        fRead->due = now + std::chrono::milliseconds(fReadTimeoutMs);
        if (ended)
            fRead.reset();
        return step;
    }
    // Giving up sends nothing to the host. did is still true so the server calls Next again for
    // the waiting lines.
    if (now >= fRead->due) {
        fRead.reset();
        step.did = true;
    }
    return step;
}

Step Adapter::Data(const std::string &text, Clock::time_point now)
{
    // In device mode a data line is consumed and has no effect.
    Step step{true, {}, {}, false};
    if (!fController)
        return step;
    static const char *const kEndings[] = {"\r\n", "\r", "\n", ""};
    // fEos indexes the endings: 0 is CR LF, 1 is CR, 2 is LF, 3 is none. With EOI on, '\n' stands
    // for EOI, so a message already ending in LF does not get a second one.
    std::string message = text + kEndings[fEos];
    if (fEoi && message.back() != '\n')
        message += '\n';
    // Data for another address reaches nobody, but ++auto still starts a read, which then waits
    // out its timeout.
    if (fAddress == fMeterAddress)
        step.toMeter = std::move(message);
    // An automatic read always ends at EOI, the meter's '\n'.
    if (fAuto)
        fRead = Read{true, std::nullopt, now + std::chrono::milliseconds(fReadTimeoutMs)};
    return step;
}

Step Adapter::Command(const std::string &line, Clock::time_point now)
{
    const std::vector<std::string> words = Words(line);
    Step ignored{true, {}, {}, false};
    if (words.empty())
        return ignored;
    const std::string &name = words[0];
    const size_t values = words.size() - 1;
    // A setting: answered without a value, set with one in [low, high], ignored otherwise.
    const auto setting = [&](int &value, int low, int high) {
        // With no value the current value is answered. One value in range is set silently. Extra
        // values, as in "++eos 1 2", or a bad number leave the setting as it was.
        if (values == 0)
            return Answer(std::to_string(value));
        if (const std::optional<int> v = Number(words[1], low, high); v && values == 1)
            value = *v;
        return ignored;
    };
    // Handles a bool setting as 0 or 1 through `setting`, so "++eoi 2" is ignored.
    const auto flag = [&](bool &value) {
        int v = value ? 1 : 0;
        Step step = setting(v, 0, 1);
        value = v != 0;
        return step;
    };
    if (name == "ver" && values == 0)
        return Answer(fVersion);
    if (name == "mode")
        return flag(fController);
    if (name == "eoi")
        return flag(fEoi);
    if (name == "eos")
        return setting(fEos, 0, 3);
    if (name == "eot_enable")
        return flag(fEot);
    if (name == "eot_char") {
        // Converting through unsigned char makes bytes above 127 read back as 128 to 255 rather
        // than negative.
        int c = static_cast<unsigned char>(fEotChar);
        Step step = setting(c, 0, 255);
        fEotChar = char(c);
        return step;
    }
    if (name == "addr") {
        if (values == 0)
            return Answer(std::to_string(fAddress) +
                          (fSecondary ? " " + std::to_string(*fSecondary) : ""));
        const std::optional<int> primary = Number(words[1], 0, 30);
        // A missing secondary stands in as 0 so the check below passes. When given, it must be 96
        // to 126. The secondary is stored but does not change which instrument listens.
        const std::optional<int> secondary =
            values == 2 ? Number(words[2], 96, 126) : std::optional<int>(0);
        if (values <= 2 && primary && secondary) {
            fAddress = uint8_t(*primary);
            fSecondary = values == 2 ? std::optional<uint8_t>(uint8_t(*secondary)) : std::nullopt;
        }
        return ignored;
    }
    // The rest act on the bus: in controller mode only.
    if (!fController)
        return ignored;
    if (name == "auto")
        return flag(fAuto);
    if (name == "read_tmo_ms")
        return setting(fReadTimeoutMs, 1, 3000);
    // ++read takes "eoi" or a byte value 0 to 255. Any other word ignores the command and starts
    // no read.
    if (name == "read" && values <= 1) {
        Read read{false, std::nullopt, now + std::chrono::milliseconds(fReadTimeoutMs)};
        if (values == 1 && words[1] == "eoi")
            read.eoi = true;
        else if (values == 1) {
            const std::optional<int> end = Number(words[1], 0, 255);
            if (!end)
                return ignored;
            read.end = char(*end);
        }
        // The read starts even when the meter is not addressed; Pass then just waits out the
        // timeout.
        fRead = read;
        return ignored;
    }
    if (name == "clr" && values == 0) {
        // A clear sent to another address is consumed without a clear.
        ignored.clear = fAddress == fMeterAddress;
        return ignored;
    }
    return ignored;
}

} // namespace sim::prologix
