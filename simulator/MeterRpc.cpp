/*
 * Handles ONC RPC's record marking and XDR encoding. TakeCall joins a record's fragments from the
 * TCP byte stream, then reads the call header through Words and keeps the rest as the arguments.
 * ReplyRecord writes an accepted reply with a placeholder mark and patches the mark once the
 * length is known.
 */
#include "simulator/MeterRpc.h"

namespace sim::dmm::rpc {
namespace {

constexpr uint32_t kLast = 0x80000000u;
// A record whose fragments add up to more than 1 MiB makes the stream count as broken.
constexpr size_t kMaxRecord = 1 << 20;

// Reads a big-endian word. The caller must make sure four bytes exist at `at`.
uint32_t Load(std::string_view s, size_t at)
{
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint32_t(uint8_t(s[at + 3]));
}

} // namespace

uint32_t Words::Next()
{
    if (fRest.size() < 4) {
        fOk = false;
        fRest = {};
        return 0;
    }
    const uint32_t value = Load(fRest, 0);
    fRest.remove_prefix(4);
    return value;
}

std::string Words::Opaque()
{
    const uint32_t size = Next();
    // Opaque data is padded to a multiple of 4, so size 5 takes 8 bytes.
    const size_t padded = size_t(size) + (4 - size % 4) % 4;
    // On a short read fRest is emptied, so every later read also fails.
    if (!fOk || fRest.size() < padded) {
        fOk = false;
        fRest = {};
        return {};
    }
    std::string bytes(fRest.substr(0, size));
    fRest.remove_prefix(padded);
    return bytes;
}

void PutWord(std::string &out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char(value >> shift);
}

void PutOpaque(std::string &out, std::string_view bytes)
{
    PutWord(out, uint32_t(bytes.size()));
    out += bytes;
    out.append((4 - bytes.size() % 4) % 4, '\0');
}

std::optional<Call> TakeCall(std::string &stream, bool &broken)
{
    broken = false;
    // The fragments of one record, joined, as far as they have all come.
    std::string record;
    size_t at = 0;
    while (true) {
        // Nothing is removed from the stream until the last fragment has arrived, so an incomplete
        // record is parsed again from the start on the next call.
        if (stream.size() < at + 4)
            return std::nullopt;
        const uint32_t mark = Load(stream, at);
        // The top bit marks the last fragment; the low 31 bits give the fragment's length.
        const size_t size = mark & ~kLast;
        if (record.size() + size > kMaxRecord) {
            broken = true;
            return std::nullopt;
        }
        if (stream.size() < at + 4 + size)
            return std::nullopt;
        record.append(stream, at + 4, size);
        at += 4 + size;
        if (mark & kLast)
            break;
    }
    stream.erase(0, at);
    Words w(record);
    Call call;
    call.xid = w.Next();
    const uint32_t type = w.Next();
    const uint32_t version = w.Next();
    call.program = w.Next();
    call.version = w.Next();
    call.procedure = w.Next();
    // Skips the credential and the verifier, each a flavor word followed by opaque bytes.
    for (int auth = 0; auth < 2; ++auth) {
        w.Next();
        w.Opaque();
    }
    // Message type 0 is CALL and the RPC version must be 2. Any other value, or a truncated
    // header, marks the stream broken even though the record has already been consumed.
    if (!w.Ok() || type != 0 || version != 2) {
        broken = true;
        return std::nullopt;
    }
    call.arguments = w.Rest();
    return call;
}

std::string ReplyRecord(uint32_t xid, Accept status, std::string_view results)
{
    std::string out;
    // A placeholder for the record mark, filled in at the end.
    PutWord(out, 0);
    // xid, REPLY (1), MSG_ACCEPTED (0), a null verifier (flavor 0, length 0), then the accept
    // status.
    for (uint32_t word : {xid, 1u, 0u, 0u, 0u, uint32_t(status)})
        PutWord(out, word);
    if (status == Accept::VersionMismatch) {
        // The lowest and highest versions supported, both 1.
        PutWord(out, 1);
        PutWord(out, 1);
    }
    out += results;
    // The length in the mark leaves out the mark's own four bytes.
    const uint32_t mark = kLast | uint32_t(out.size() - 4);
    for (int i = 0; i < 4; ++i)
        out[size_t(i)] = char(mark >> (24 - 8 * i));
    return out;
}

} // namespace sim::dmm::rpc
