// The simulated meter's Prologix GPIB adapter: its line to the host (GPIB-ETHERNET's TCP
// connection, or GPIB-USB's serial line, here the pseudo-terminal) and the GPIB bus to the one
// meter at its address. Written from the adapter's manual, apart from the meter's client
// (meter/PrologixTransport.cpp), so that each side checks the other. Pure: the server gives it
// the time and the meter's words.
//
// What it does: the host's bytes are lines, ended by an unescaped CR or LF (ESC passes the next
// byte on as it is); a line that begins with an unescaped "++" is a command for the adapter,
// any other is data. In controller mode (++mode 1) data goes to the instrument at the address
// (++addr), with ++eos's ending and, with ++eoi 1, EOI on its last byte; ++read [eoi|CHAR]
// passes what the addressed instrument says to the host until EOI (the meter sends it with its
// '\n'), CHAR, or ++read_tmo_ms without a byte, and nothing is said when it gives up. Lines wait
// while a read is in progress. ++auto 1 reads after each data line. ++clr is a device clear to
// the addressed instrument. ++addr, ++auto, ++eoi, ++eos, ++eot_enable, ++eot_char, ++mode and
// ++read_tmo_ms without a value answer it; ++ver answers the version; answers end with CR LF.
// Commands it does not know, or with a value out of range, are ignored, as the adapter ignores
// them. The meter has no secondary address and listens on its primary one whatever follows.
//
// It starts as an adapter's saved configuration may have left it, so that a client sets up
// every setting it relies on: device mode, read after each write, no EOI, no ending, replies
// ended with '*' (++eot_enable 1), address 0, read timeout 500 ms.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace sim::prologix {

using Clock = std::chrono::steady_clock;

// What one step of the adapter did.
struct Step
{
    bool did = false;    // false: nothing to do until more comes, or until Adapter::Due
    std::string toHost;  // the adapter's answer, or what the instrument said
    std::string toMeter; // a message for the meter, ended with '\n' when EOI came with it
    bool clear = false;  // the meter got a device clear
};

class Adapter
{
public:
    Adapter(uint8_t meterAddress, std::string version);

    void Received(std::string_view bytes);
    // The next line received, carried out, or the read in progress taken on: `meterOutput` is
    // what the meter has to say, each message ended with '\n'; what is passed on is taken off it.
    Step Next(std::string &meterOutput, Clock::time_point now);
    // When the read in progress gives up.
    std::optional<Clock::time_point> Due() const;

private:
    struct Line
    {
        std::string text;
        bool command = false;
    };
    struct Read
    {
        bool eoi = false;        // ends at EOI
        std::optional<char> end; // ends at this byte
        Clock::time_point due;   // gives up
    };

    Step Command(const std::string &line, Clock::time_point now);
    Step Data(const std::string &text, Clock::time_point now);
    Step Pass(std::string &meterOutput, Clock::time_point now);
    bool MeterAddressed() const { return fController && fAddress == fMeterAddress; }

    const uint8_t fMeterAddress;
    const std::string fVersion;
    // Bytes received: the lines whole, and the one in part.
    std::deque<Line> fLines;
    Line fPartial;
    bool fEscaped = false;
    size_t fLeadingPlus = 0; // unescaped '+' at the start of fPartial
    std::optional<Read> fRead;
    // The settings.
    bool fController = false;
    bool fAuto = true;
    bool fEoi = false;
    int fEos = 3;
    bool fEot = true;
    char fEotChar = '*';
    uint8_t fAddress = 0;
    std::optional<uint8_t> fSecondary;
    int fReadTimeoutMs = 500;
};

} // namespace sim::prologix
