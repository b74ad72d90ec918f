// The simulated meter's side of ONC RPC over TCP, for its VXI-11 service: calls taken out of
// the byte stream's records, replies written. The meter's client (meter/OncRpc.h) has code of
// its own for the other side, so that each checks the other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim::dmm::rpc {

// Accept status of a reply.
enum class Accept : uint32_t
{
    Success = 0,
    ProgramUnavailable = 1,
    VersionMismatch = 2,
    ProcedureUnavailable = 3,
    Garbage = 4,
};

struct Call
{
    uint32_t xid = 0;
    uint32_t program = 0;
    uint32_t version = 0;
    uint32_t procedure = 0;
    std::string arguments;
};

// Takes the next whole call out of `stream` (bytes received). None while it is incomplete;
// false in `broken` when the stream is no RPC (a record past 1 MiB, a message that is no call).
std::optional<Call> TakeCall(std::string &stream, bool &broken);

// Reads XDR words and opaque data in turn; a read past the end gives 0 or nothing, and Ok()
// turns false.
class Words
{
public:
    explicit Words(std::string_view bytes) : fRest(bytes) {}
    uint32_t Next();
    std::string Opaque();
    bool Ok() const { return fOk; }
    std::string Rest() const { return std::string(fRest); }

private:
    std::string_view fRest;
    bool fOk = true;
};

void PutWord(std::string &out, uint32_t value);
void PutOpaque(std::string &out, std::string_view bytes);

// The reply record to `xid`: accepted with `status`, then `results` (XDR).
std::string ReplyRecord(uint32_t xid, Accept status, std::string_view results = {});

} // namespace sim::dmm::rpc
