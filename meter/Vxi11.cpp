// VXI-11 over two TCP connections of the system's transport (OpenTcp): the portmapper's, asked
// once for the core channel's port, and the core channel, over which the link is made and
// every command is a device_write and every reply a device_read. Free of the system's calls,
// so both systems build it.
//
// A call waits for its reply until the Meter's deadline and tells the instrument the time left
// (io_timeout). A reply whose xid is not the call's is an earlier call's that came late, and is
// skipped. After a read that timed out the instrument is cleared (device_clear), so that the
// late reply is dropped at its end too.
//
// A query's device_write is held back and sent with the device_read that takes its reply, both
// calls in one send (ONC RPC over TCP lets a client call before the last reply came; the
// instrument serves a link's calls in order): one round trip a query instead of two. Its reply
// is taken first, and a write refused is the write's failure, thrown once the read's reply is in
// too, so that no reply of this exchange is left to come.
#include "meter/OncRpc.h"
#include "meter/Transport.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <utility>

namespace meter::detail {
namespace {

constexpr uint32_t kCoreProgram = 0x0607AF;
constexpr uint32_t kCoreVersion = 1;
enum Procedure : uint32_t
{
    kCreateLink = 10,
    kDeviceWrite = 11,
    kDeviceRead = 12,
    kDeviceClear = 15,
    kDestroyLink = 23,
};
// Device flags and read reasons.
constexpr uint32_t kFlagEnd = 8;
constexpr uint32_t kFlagTermChar = 128;
constexpr uint32_t kReasonEnd = 4;
// Device errors this client tells apart.
constexpr uint32_t kErrorNotAccessible = 3;
constexpr uint32_t kErrorInvalidAddress = 21;
constexpr uint32_t kErrorIoTimeout = 15;

// One read asks for this much; a reply record may be that and its header.
constexpr uint32_t kReadSize = 65536;
constexpr uint32_t kMaxRecord = kReadSize + 1024;
// A device_write carries at most this much, whatever the instrument takes.
constexpr uint32_t kMaxWrite = 65536;
// Clearing after a timeout and ending the link each wait this long at most.
constexpr auto kCleanUp = std::chrono::milliseconds(500);

std::string DeviceErrorText(uint32_t error)
{
    switch (error) {
    case 1:
        return "syntax error";
    case 3:
        return "device not accessible";
    case 4:
        return "invalid link";
    case 5:
        return "parameter error";
    case 8:
        return "operation not supported";
    case 9:
        return "out of resources";
    case 11:
        return "device locked by another link";
    case 15:
        return "I/O timeout";
    case 17:
        return "I/O error";
    case 21:
        return "invalid address";
    case 23:
        return "aborted";
    default:
        return "device error " + std::to_string(error);
    }
}

uint32_t TimeLeft(Clock::time_point deadline)
{
    return uint32_t(MillisecondsLeft(deadline, INT32_MAX));
}

// Calls over one TCP connection, each waiting for the reply with its xid.
class RpcChannel
{
public:
    RpcChannel(std::unique_ptr<Transport> line, std::string what)
        : fLine(std::move(line)), fWhat(std::move(what)), fReplies(kMaxRecord)
    {
    }

    // The results of `procedure`, XDR; throws Failure: Timeout, Dropped, Aborted, System, and
    // BadReply for a reply that does not parse or a call refused.
    std::string Call(uint32_t program, uint32_t version, uint32_t procedure,
                     std::string_view arguments, Clock::time_point deadline)
    {
        uint32_t xid = 0;
        Send(Record(program, version, procedure, arguments, xid), deadline);
        return Await(xid, deadline);
    }

    // The record of a call, its xid the next one (in `xid`), for Send and Await.
    std::string Record(uint32_t program, uint32_t version, uint32_t procedure,
                       std::string_view arguments, uint32_t &xid)
    {
        xid = ++fXid;
        return rpc::CallRecord(xid, program, version, procedure, arguments);
    }

    void Send(std::string_view records, Clock::time_point deadline)
    {
        fLine->Send(records, deadline);
    }

    // The results of the call `xid`, as Call.
    std::string Await(uint32_t xid, Clock::time_point deadline)
    {
        while (true) {
            platform::Result<std::optional<std::string>> next = fReplies.Next(xid);
            if (!next)
                throw Failure(ErrorKind::BadReply, fWhat + ": " + next.Reason());
            if (*next)
                return std::move(**next);
            char chunk[4096];
            const size_t n = fLine->Receive(chunk, sizeof chunk, deadline);
            fReplies.Append(chunk, n);
        }
    }

private:
    std::unique_ptr<Transport> fLine;
    std::string fWhat;
    rpc::ReplyReader fReplies;
    uint32_t fXid = 0;
};

[[noreturn]] void Garbled(std::string_view procedure)
{
    throw Failure(ErrorKind::BadReply, std::string(procedure) + ": the results do not parse");
}

class Vxi11Transport : public Transport
{
public:
    Vxi11Transport(std::unique_ptr<Transport> core, Interrupt &interrupt, char termChar)
        : fCore(std::move(core), "VXI-11 core channel"), fInterrupt(interrupt),
          fTermChar(termChar)
    {
    }

    ~Vxi11Transport() override
    {
        if (!fLinked || fInterrupt.Raised())
            return;
        try {
            rpc::Writer w;
            w.Word(fLink);
            Core(kDestroyLink, w, Clock::now() + kCleanUp);
        } catch (const Failure &) {
            // The connection closes below all the same, which ends the link at the far end.
        }
    }

    void Link(const std::string &device, Clock::time_point deadline)
    {
        rpc::Writer w;
        w.Word(0);  // client id
        w.Word(0);  // no lock
        w.Word(0);  // lock timeout
        w.Opaque(device);
        const std::string results = Core(kCreateLink, w, deadline);
        rpc::Reader r(results);
        uint32_t error = 0, abortPort = 0;
        if (!r.Word(error) || !r.Word(fLink) || !r.Word(abortPort) || !r.Word(fMaxWrite))
            Garbled("create_link");
        if (error == kErrorNotAccessible || error == kErrorInvalidAddress)
            throw Failure(ErrorKind::NoSuchDevice, "no instrument " + device + " (" +
                                                       DeviceErrorText(error) + ")");
        if (error != 0)
            throw Failure(ErrorKind::System,
                          "create_link " + device + ": " + DeviceErrorText(error));
        fMaxWrite = std::clamp<uint32_t>(fMaxWrite, 1, kMaxWrite);
        fLinked = true;
    }

    void Send(std::string_view bytes, Clock::time_point deadline) override
    {
        do {
            const std::string_view piece = bytes.substr(0, fMaxWrite);
            bytes.remove_prefix(piece.size());
            const std::string results =
                Core(kDeviceWrite, WriteArguments(piece, bytes.empty(), deadline), deadline);
            if (std::optional<Failure> refused = WriteRefusal(results, piece.size(), false))
                throw *refused;
        } while (!bytes.empty());
    }

    void SendQuery(std::string_view bytes, Clock::time_point deadline) override
    {
        if (bytes.size() > fMaxWrite)
            return Send(bytes, deadline);
        fHeld = fCore.Record(kCoreProgram, kCoreVersion, kDeviceWrite,
                             WriteArguments(bytes, true, deadline).Bytes(), fHeldXid);
        fHeldSize = bytes.size();
    }

    size_t Receive(char *buffer, size_t capacity, Clock::time_point deadline) override
    {
        while (fBuffered.empty()) {
            rpc::Writer w;
            for (uint32_t word : {fLink, kReadSize, TimeLeft(deadline), 0u, kFlagTermChar,
                                  uint32_t(uint8_t(fTermChar))})
                w.Word(word);
            const std::string results = Read(w, deadline);
            rpc::Reader r(results);
            uint32_t error = 0, reason = 0;
            std::string_view data;
            if (!r.Word(error) || !r.Word(reason) || !r.Opaque(data, kReadSize))
                Garbled("device_read");
            if (error == kErrorIoTimeout) {
                Clear();
                throw Failure(ErrorKind::Timeout, "timeout");
            }
            if (error != 0)
                throw Failure(ErrorKind::System, "device_read: " + DeviceErrorText(error));
            fBuffered.assign(data);
            // END ends a reply as the terminator does: one that ends without it gets it.
            if ((reason & kReasonEnd) && (fBuffered.empty() || fBuffered.back() != fTermChar))
                fBuffered += fTermChar;
        }
        const size_t n = std::min(capacity, fBuffered.size());
        fBuffered.copy(buffer, n);
        fBuffered.erase(0, n);
        return n;
    }

private:
    std::string Core(uint32_t procedure, const rpc::Writer &arguments, Clock::time_point deadline)
    {
        return fCore.Call(kCoreProgram, kCoreVersion, procedure, arguments.Bytes(), deadline);
    }

    // device_write's arguments: `piece`, the last of its command when `end`.
    rpc::Writer WriteArguments(std::string_view piece, bool end, Clock::time_point deadline) const
    {
        rpc::Writer w;
        for (uint32_t word : {fLink, TimeLeft(deadline), 0u, end ? kFlagEnd : 0u})
            w.Word(word);
        w.Opaque(piece);
        return w;
    }

    // Why device_write's `results` refuse a piece of `size` bytes, if they do; `sending` as in
    // Failure.
    static std::optional<Failure> WriteRefusal(const std::string &results, size_t size,
                                               bool sending)
    {
        rpc::Reader r(results);
        uint32_t error = 0, taken = 0;
        if (!r.Word(error) || !r.Word(taken))
            return Failure(ErrorKind::BadReply, "device_write: the results do not parse", sending);
        if (error == kErrorIoTimeout)
            return Failure(ErrorKind::Timeout, "timeout", sending);
        if (error != 0)
            return Failure(ErrorKind::System, "device_write: " + DeviceErrorText(error), sending);
        if (taken != size)
            return Failure(ErrorKind::System,
                           "device_write took " + std::to_string(taken) + " of " +
                               std::to_string(size) + " bytes",
                           sending);
        return std::nullopt;
    }

    // device_read with `arguments`, sent with the query's device_write held back if there is
    // one: the read's results. The write's failure, when it has one, is thrown once the read's
    // reply is in (or has timed out, and the instrument is cleared).
    std::string Read(const rpc::Writer &arguments, Clock::time_point deadline)
    {
        const std::optional<size_t> held = std::exchange(fHeldSize, std::nullopt);
        std::string calls = std::exchange(fHeld, std::string());
        uint32_t xid = 0;
        calls += fCore.Record(kCoreProgram, kCoreVersion, kDeviceRead, arguments.Bytes(), xid);
        std::optional<Failure> refused;
        try {
            fCore.Send(calls, deadline);
            if (held)
                refused = WriteRefusal(fCore.Await(fHeldXid, deadline), *held, true);
        } catch (const Failure &f) {
            if (f.kind == ErrorKind::Timeout)
                Clear();
            if (!held)
                throw;
            throw Failure(f.kind, f.what(), true);
        }
        std::string results;
        try {
            results = fCore.Await(xid, deadline);
        } catch (const Failure &f) {
            if (f.kind == ErrorKind::Timeout)
                Clear();
            if (!refused)
                throw;
        }
        if (refused)
            throw *refused;
        return results;
    }

    // device_clear, so that the instrument drops a reply it still owes; a failure is left to
    // the next call to meet.
    void Clear()
    {
        if (fInterrupt.Raised())
            return;
        try {
            rpc::Writer w;
            for (uint32_t word : {fLink, 0u, 0u, uint32_t(kCleanUp.count())})
                w.Word(word);
            Core(kDeviceClear, w, Clock::now() + kCleanUp);
        } catch (const Failure &) {
        }
    }

    RpcChannel fCore;
    Interrupt &fInterrupt;
    char fTermChar;
    uint32_t fLink = 0;
    uint32_t fMaxWrite = kMaxWrite;
    bool fLinked = false;
    std::string fBuffered; // read, not yet taken
    // A query's device_write held back for the read that follows: its record, xid and size.
    std::string fHeld;
    uint32_t fHeldXid = 0;
    std::optional<size_t> fHeldSize;
};

} // namespace

std::unique_ptr<Transport> OpenVxi11(const Resource &resource, uint16_t portmapperPort,
                                     char termChar, Interrupt &interrupt,
                                     Clock::time_point deadline)
{
    Resource at = resource;
    at.kind = ResourceKind::Tcp;
    at.port = portmapperPort;
    uint32_t corePort = 0;
    {
        RpcChannel portmapper(OpenTcp(at, interrupt, deadline), "portmapper");
        rpc::Writer w;
        for (uint32_t word : {kCoreProgram, kCoreVersion, rpc::kProtocolTcp, 0u})
            w.Word(word);
        const std::string results = portmapper.Call(rpc::kPortmapProgram, rpc::kPortmapVersion,
                                                    rpc::kPortmapGetPort, w.Bytes(), deadline);
        rpc::Reader r(results);
        if (!r.Word(corePort) || corePort > 65535)
            Garbled("the portmapper's GETPORT");
    }
    if (corePort == 0)
        throw Failure(ErrorKind::ConnectionRefused,
                      resource.host + " serves no VXI-11 instrument (its portmapper has none)");
    at.port = uint16_t(corePort);
    auto transport = std::make_unique<Vxi11Transport>(OpenTcp(at, interrupt, deadline),
                                                      interrupt, termChar);
    transport->Link(resource.device, deadline);
    return transport;
}

} // namespace meter::detail
