// ONC RPC over TCP as a VXI-11 client needs it, encoded by hand (XDR: big-endian 32-bit words,
// opaque data padded to a multiple of four): a call with no credentials, its record marking,
// and the reading of a reply. Pure functions, free of the system, so that both systems build
// them and the reply reader is fuzzed (fuzz/RpcReplyFuzz.cpp).
#pragma once

#include "platform/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace meter::rpc {

// The portmapper: program 100000 version 2, GETPORT, TCP.
inline constexpr uint32_t kPortmapProgram = 100000;
inline constexpr uint32_t kPortmapVersion = 2;
inline constexpr uint32_t kPortmapGetPort = 3;
inline constexpr uint32_t kProtocolTcp = 6;

// XDR encoding into a growing message.
class Writer
{
public:
    void Word(uint32_t value);
    // Variable-length opaque data: its length, the bytes, zeros up to a multiple of four.
    void Opaque(std::string_view bytes);
    const std::string &Bytes() const { return fBytes; }

private:
    std::string fBytes;
};

// XDR decoding of a message; every read fails (false) once the message runs out.
class Reader
{
public:
    explicit Reader(std::string_view bytes) : fRest(bytes) {}
    bool Word(uint32_t &value);
    // Variable-length opaque data of at most `max` bytes, its padding skipped.
    bool Opaque(std::string_view &bytes, uint32_t max);
    bool AtEnd() const { return fRest.empty(); }
    // What is not read yet.
    std::string_view Rest() const { return fRest; }

private:
    std::string_view fRest;
};

// A call message `xid` to `procedure` of `program` `version` with `arguments` (already XDR),
// with AUTH_NONE credentials and verifier, in one record (the last-fragment bit set).
std::string CallRecord(uint32_t xid, uint32_t program, uint32_t version, uint32_t procedure,
                       std::string_view arguments);

// Gathers a byte stream into records: one record's fragments joined. A fragment longer than
// `maxRecord` (or a record growing past it) is refused.
class RecordReader
{
public:
    explicit RecordReader(uint32_t maxRecord) : fMax(maxRecord) {}
    void Append(const char *bytes, size_t count) { fStream.append(bytes, count); }
    // The next whole record, none while it is incomplete, or why the stream is broken.
    platform::Result<std::optional<std::string>> Next();
    // True while part of a record has arrived.
    bool Partial() const { return !fStream.empty() || !fRecord.empty(); }

private:
    uint32_t fMax;
    std::string fStream; // bytes received, not yet taken into a record
    std::string fRecord; // the fragments of the record so far
};

struct Reply
{
    uint32_t xid = 0;
    std::string_view results; // the procedure's results, XDR, within the message
};

// A reply message: its xid and results when the call was accepted and succeeded; otherwise
// why not, in words ("the program is not available", "the call was denied").
platform::Result<Reply> ParseReply(std::string_view message);

// The replies that come back over one connection, taken in turn by the call that waits: each
// record is parsed as a reply, and one whose xid is not the call's is an earlier call's that
// came late, and is skipped.
class ReplyReader
{
public:
    explicit ReplyReader(uint32_t maxRecord) : fRecords(maxRecord) {}
    void Append(const char *bytes, size_t count) { fRecords.Append(bytes, count); }
    // The results of the reply to call `xid` (XDR), none while it has not come whole, or why
    // the stream cannot be followed: a broken record, or a record that is no reply or a call
    // refused (ParseReply's reasons).
    platform::Result<std::optional<std::string>> Next(uint32_t xid);
    bool Partial() const { return fRecords.Partial(); }

private:
    RecordReader fRecords;
};

} // namespace meter::rpc
