// VXI-11 over two TCP connections of the system's transport (OpenTcp): the portmapper's, asked
// once for the core channel's port, and the core channel, over which the link is made and
// every command is a device_write and every reply a device_read. Free of the system's calls,
// so both systems build it.
//
// A call waits for its reply until the Meter's deadline and tells the instrument the time left
// (io_timeout). A reply whose xid is not the call's is an earlier call's that came late, and is
// skipped. After a read that timed out the instrument is cleared (device_clear), so that the
// late reply is dropped at its end too.
#include "meter/OncRpc.h"
#include "meter/Transport.h"

#include <algorithm>
#include <climits>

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
        const uint32_t xid = ++fXid;
        fLine->Send(rpc::CallRecord(xid, program, version, procedure, arguments), deadline);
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
            rpc::Writer w;
            for (uint32_t word : {fLink, TimeLeft(deadline), 0u, bytes.empty() ? kFlagEnd : 0u})
                w.Word(word);
            w.Opaque(piece);
            const std::string results = Core(kDeviceWrite, w, deadline);
            rpc::Reader r(results);
            uint32_t error = 0, size = 0;
            if (!r.Word(error) || !r.Word(size))
                Garbled("device_write");
            if (error == kErrorIoTimeout)
                throw Failure(ErrorKind::Timeout, "timeout");
            if (error != 0)
                throw Failure(ErrorKind::System, "device_write: " + DeviceErrorText(error));
            if (size != piece.size())
                throw Failure(ErrorKind::System, "device_write took " + std::to_string(size) +
                                                     " of " + std::to_string(piece.size()) +
                                                     " bytes");
        } while (!bytes.empty());
    }

    size_t Receive(char *buffer, size_t capacity, Clock::time_point deadline) override
    {
        while (fBuffered.empty()) {
            rpc::Writer w;
            for (uint32_t word : {fLink, kReadSize, TimeLeft(deadline), 0u, kFlagTermChar,
                                  uint32_t(uint8_t(fTermChar))})
                w.Word(word);
            std::string results;
            try {
                results = Core(kDeviceRead, w, deadline);
            } catch (const Failure &f) {
                if (f.kind == ErrorKind::Timeout)
                    Clear();
                throw;
            }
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
