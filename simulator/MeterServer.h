// pellux-sim meter: the simulated bench meter, a 6 1/2-digit SCPI voltmeter whose probe touches
// the bench (the state folder's probe file), served on TCP or a pseudo-terminal.
//
// One thread and one wait over every line: several TCP clients are served at once, each with
// its own settings and error queue (up to kMaxClients; one more gets kRefusal and is closed).
// A reading takes the integration time (NPLC x 20 ms x timeScale) without holding up the
// other clients; a client's later lines wait for its reading.
#pragma once

#include "simulator/Bench.h"
#include "platform/Result.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace sim::dmm {

inline constexpr size_t kMaxClients = 16;
inline const std::string kRefusal = "pellux-sim meter: refused: " + std::to_string(kMaxClients) +
                                    " clients are connected already\n";

// What the meter speaks on TCP: SCPI lines on a raw socket; SCPI inside HiSLIP messages (a
// session of a synchronous and an asynchronous connection, MeterHislip.h); or VXI-11 (ONC RPC),
// where the listening port is the meter's own portmapper's and the core channel has a port of
// its own; or a Prologix GPIB adapter in front of the meter (MeterPrologix.h), on TCP as
// GPIB-ETHERNET or on the pseudo-terminal as GPIB-USB.
enum class Protocol
{
    Socket,
    Hislip,
    Vxi11,
    Prologix
};

struct MeterOptions
{
    // TCP: listen on host:port (port 0: the system picks one). Otherwise a pseudo-terminal.
    bool pty = false;
    std::string host;
    uint16_t port = 0;
    Protocol protocol = Protocol::Socket;
    uint8_t gpibAddress = 22; // Prologix: the meter's primary address on the bus

    double noiseMicrovolts = 10.0; // Gaussian, rms
    uint64_t seed = 1;
    double timeScale = 1.0; // integration time factor; 0: none
    std::string serial = "SIM000001";
    // The model *IDN? names: another than SIM-DMM6 is a meter the program has no figures of.
    // A model of a maker's dialect (FindDialect: "34465A", "2000", "DMM6500") speaks it.
    std::string model = "SIM-DMM6";

    // Faults.
    bool silent = false;               // READ? is never answered
    std::optional<uint32_t> slowMs;    // READ? is answered this much later
    bool overload = false;             // every reading +9.9E37
    bool scpiError = false;            // READ? pushes -230 and answers +9.91E+37
    std::optional<uint32_t> dropAfter; // the connection closes at READ? number N + 1
    bool pieces = false;               // every reply in three parts, kPiecePause apart
    bool longReply = false;            // every reading padded with zeros to kLongReply bytes
    bool dropMid = false;              // the connection closes halfway through a reading's reply
    // VXI-11: device_write number N + 1 on a connection is answered with I/O error.
    std::optional<uint32_t> refuseWrite;
};

inline constexpr uint32_t kDefaultSlowMs = 5000;
inline constexpr std::chrono::milliseconds kPiecePause{10};
// Past the 64 KiB a client takes for one reply, and not by much, so that what a client leaves
// unread still fits a terminal's buffers.
inline constexpr size_t kLongReply = 66000;

// The options after "meter" on the command line; refused, with the reason, for any it does
// not take.
platform::Result<MeterOptions> ParseMeterOptions(const std::vector<std::string> &args);

// The *IDN? answer.
std::string IdentityOf(const MeterOptions &options);

// Serves until SIGTERM or SIGINT (or, on a pseudo-terminal, a drop fault). The port (TCP; the
// portmapper's for VXI-11) or
// the terminal's path is the first line on `out`, flushed. Returns the exit status: 0 when
// stopped, 1 (with a message on standard error) when the line cannot be opened.
int ServeMeter(const MeterOptions &options, Bench &bench, std::FILE *out);

} // namespace sim::dmm
