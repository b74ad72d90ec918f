/*
 * Serves the simulated meter over a pseudo-terminal or TCP, speaking raw SCPI lines, HiSLIP,
 * VXI-11 (a portmapper plus a core channel) or a GPIB adapter's line, and injects the faults
 * chosen with --fault. Run drives one single-threaded loop. It waits on every client's handle and
 * the listeners, with a timeout set by the earliest due reading, pending read or adapter step.
 * Received bytes go to Received, which sorts them by role. Pump then runs each client's protocol
 * layer and Interpret, which hands lines to the client's own Session and turns its Actions into
 * replies, timed readings or probe moves on the Bench. Replies leave through Send, which wraps
 * them by role, and Deliver, which applies the pieces and drop-mid faults. Clients marked closing
 * are removed after each pass, before new connections are accepted.
 */
#include "simulator/MeterServer.h"

#include "simulator/MeterHislip.h"
#include "simulator/MeterLink.h"
#include "simulator/MeterPrologix.h"
#include "simulator/MeterRpc.h"
#include "simulator/MeterScpi.h"
#include "simulator/Results.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <deque>
#include <list>
#include <memory>
#include <random>
#include <thread>

#ifndef PELLUX_SIM_VERSION
#define PELLUX_SIM_VERSION "0"
#endif

namespace sim::dmm {

namespace {

using Clock = std::chrono::steady_clock;

// The most bytes taken from one ready handle in a pass; the rest stays queued in the socket for
// the next Wait.
constexpr size_t kChunk = 4096;
// A line longer than this is no command: it is dropped with -113.
constexpr size_t kMaxLine = 4096;

// Succeeds only when the whole text is one number of T's type: "12" gives 12, but "", " 12", "12x"
// and, for an unsigned T, "-1" fail. On "12x" from_chars has already stored 12, so a caller must
// not use `value` after false.
template <class T> bool ParseValue(const std::string &text, T &value)
{
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Splits at the first '=' into a name and an optional value. Each name either requires a value or
// forbids one, so "silent=1" and a bare "drop-after" both fail. "slow" gives kDefaultSlowMs and
// "slow=250" gives 250. A fault given again overwrites its own setting, and different faults
// accumulate.
bool ParseFault(const std::string &fault, MeterOptions &options)
{
    const size_t equals = fault.find('=');
    const std::string name = fault.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : fault.substr(equals + 1);
    // Tells "slow=" (a value is present but empty, so ParseValue fails) apart from a bare "slow".
    const bool hasValue = equals != std::string::npos;
    uint32_t number = 0;
    if (name == "silent" && !hasValue)
        options.silent = true;
    else if (name == "overload" && !hasValue)
        options.overload = true;
    else if (name == "scpi-error" && !hasValue)
        options.scpiError = true;
    else if (name == "slow" && (!hasValue || ParseValue(value, number)))
        options.slowMs = hasValue ? number : kDefaultSlowMs;
    else if (name == "drop-after" && hasValue && ParseValue(value, number))
        options.dropAfter = number;
    else if (name == "pieces" && !hasValue)
        options.pieces = true;
    else if (name == "long" && !hasValue)
        options.longReply = true;
    else if (name == "drop-mid" && !hasValue)
        options.dropMid = true;
    else if (name == "refuse-write" && hasValue && ParseValue(value, number))
        options.refuseWrite = number;
    else
        return false;
    return true;
}

// VXI-11: the core channel's program, its procedures, flags and errors.
constexpr uint32_t kCoreProgram = 0x0607AF;
// The portmapper's program number; ServePortmap serves only its version 2, with NULL and GETPORT.
constexpr uint32_t kPortmapProgram = 100000;
// The core procedures ServeCore knows; any other number is answered ProcedureUnavailable.
enum CoreProcedure : uint32_t
{
    kCreateLink = 10,
    kDeviceWrite = 11,
    kDeviceRead = 12,
    kReadStatusByte = 13,
    kTrigger = 14,
    kDeviceClear = 15,
    kRemote = 16,
    kLocal = 17,
    kLock = 18,
    kUnlock = 19,
    kDestroyLink = 23,
};
// device_write's flag for the end of a message, and device_read's flag asking it to stop at the
// given term char.
constexpr uint32_t kFlagEnd = 8;
constexpr uint32_t kFlagTermChar = 128;
// Bits of a device_read reply's reason word, ORed together: the size asked for was reached, the
// term char was met, or the message ended.
constexpr uint32_t kReasonCount = 1, kReasonChar = 2, kReasonEnd = 4;
// Error codes sent as the first word of a core reply.
constexpr uint32_t kErrorNotAccessible = 3, kErrorInvalidLink = 4, kErrorIoTimeout = 15,
                   kErrorIo = 17;
// The largest write the client is told it may send, in create_link's reply.
constexpr uint32_t kMaxWrite = 65536;
// A record mark's bit for the last fragment of a record.
constexpr uint32_t kLastFragment = 0x80000000u;
// The one instrument on this host.
const std::string kDeviceName = "inst0";

// What a connection carries.
enum class Role
{
    Scpi,           // SCPI lines: a raw socket or the pseudo-terminal
    Portmap,        // VXI-11's portmapper
    Core,           // VXI-11's core channel
    HislipUnopened, // HiSLIP: before Initialize or AsyncInitialize
    HislipSync,     // HiSLIP: a session's synchronous connection
    HislipAsync,    // and its asynchronous one
    Prologix        // a Prologix adapter's line: the adapter, and the meter behind it
};

// A device_read waiting for the meter's reply.
struct PendingRead
{
    // The call's xid, kept so the deferred reply can carry it; `size` is the most bytes the client
    // takes in one reply; `due` is when an empty output answers with the I/O timeout error.
    uint32_t xid = 0;
    uint32_t size = 0;
    std::optional<char> termChar;
    Clock::time_point due;
};

// A client: a TCP connection, or the pseudo-terminal.
struct Client
{
    // A client just connected on `handle`, served by `session`.
    Client(link::Handle handle, Session session, Role role = Role::Scpi)
        : handle(handle), session(std::move(session)), role(role)
    {
    }

    link::Handle handle;
    Session session;
    std::string input;                           // received, not yet interpreted
    std::optional<Clock::time_point> readingDue; // a READ? integrating
    bool silenced = false;                       // a READ? that is never answered
    bool cutNext = false;                        // drop-mid: the next reply is cut off
    // Readings answered on this connection; drop-after compares against it.
    uint32_t readings = 0;
    // Set to end the connection. Run closes and removes the client after the pass, except on the
    // terminal, where the whole loop ends instead.
    bool closing = false;
    Role role;
    // HiSLIP: the session's number and what is received, not yet a whole message. Sync: the
    // commands' messages not yet interpreted, with their IDs, and the ID that the replies carry:
    // the message's whose line is being answered.
    uint16_t sessionId = 0;
    std::string frames;
    std::deque<std::pair<uint32_t, std::string>> queued;
    uint32_t messageId = 0;
    bool clearing = false; // between AsyncDeviceClear and DeviceClearComplete
    // VXI-11: calls received in part, the meter's replies not yet read, the read waiting, the
    // links made, and the replies to calls not sent yet (sent together once the calls received
    // are served: a query's device_write and device_read come together and go back together).
    std::string calls;
    // Meter replies held for a VXI-11 device_read or for the adapter to pass on, each ending in
    // "\n".
    std::string output;
    std::optional<PendingRead> read;
    // Link ids made on this connection; a call naming any other id is answered with the
    // invalid-link error.
    std::vector<uint32_t> links;
    // Prologix: the adapter; the meter's replies wait in `output` until it passes them on.
    std::unique_ptr<prologix::Adapter> adapter;
    // VXI-11: the replies of one pass, sent together; the device_writes taken.
    std::string replies;
    // Counts only linked device_writes, and only while refuse-write is set.
    uint32_t writes = 0;
};

// One per run. It owns every client and the listeners, and shares the bench and the noise
// generator among all connections.
class Server
{
public:
    // The noise is normal with mean 0 and a standard deviation of noiseMicrovolts in volts, so 5
    // µV gives 5e-6. It is seeded from options.seed, so one seed replays the same noise sequence.
    // It is drawn only when noiseMicrovolts > 0.
    Server(const MeterOptions &options, Bench &bench)
        : fOptions(options), fBench(bench), fRandom(options.seed),
          fNoise(0.0, options.noiseMicrovolts * 1e-6)
    {
    }

    int Run(std::FILE *out);

private:
    void Accept(link::Handle listener, Role role);
    // VXI-11: answers the calls received in their order, up to a read, which holds back the
    // calls after it until it is answered: once the meter's reply is there or its time is up.
    void ServeCalls(Client &client);
    void ServePortmap(Client &client, const rpc::Call &call);
    void ServeCore(Client &client, const rpc::Call &call);
    void AnswerRead(Client &client, Clock::time_point now);
    void Reply(Client &client, const std::string &record);
    // Interprets the client's lines until it waits for a reading or has none left.
    void Pump(Client &client, Clock::time_point now);
    // Prologix: the adapter's steps and the meter's lines, in turn, while either has work.
    void ServeAdapter(Client &client, Clock::time_point now);
    void AddClient(link::Handle handle, Role role);
    void Interpret(Client &client, Clock::time_point now);
    void Answer(Client &client);
    void Send(Client &client, const std::string &line);
    // Writes `bytes` to the client as the faults have it: in pieces, or cut off halfway.
    void Deliver(Client &client, std::string_view bytes);
    std::string ReadingReply(Client &client);
    // The probe as the bench holds it; false, with -240 queued for the client, when the bench
    // cannot be read.
    bool ReadProbe(Client &client, Probe &probe);
    void CloseClient(Client &client);

    // HiSLIP: the messages of `client` in `frames`, each as it comes; the sync client of a
    // session; the next queued command into `input`; the session ended with a fatal error.
    void Received(Client &client, const char *bytes, size_t count);
    void Framed(Client &client);
    void FramedAsync(Client &client, const hislip::Message &m);
    Client *SyncOf(uint16_t sessionId);
    bool TakeQueued(Client &client);
    void Fatal(Client &client, uint8_t code, const std::string &text);
    // Forgets the session's commands and its reading in progress (device clear).
    static void Clear(Client &client);

    // Held by reference: the options and the bench must outlive the Server, as they do in
    // ServeMeter.
    const MeterOptions &fOptions;
    Bench &fBench;
    std::mt19937_64 fRandom;
    std::normal_distribution<double> fNoise;
    link::Handle fListener = link::kNoHandle;
    link::Handle fCoreListener = link::kNoHandle; // VXI-11's core channel
    uint16_t fCorePort = 0;
    // Shared by all connections, so link ids are unique across the server. They start at 1,
    // because 0 is the id create_link answers for an unknown device.
    uint32_t fNextLink = 1;
    std::list<Client> fClients;
    bool fEnded = false; // the pseudo-terminal was dropped: nothing left to serve
    // HiSLIP session ids are counted from 1. A Client's sessionId of 0 marks a connection outside
    // any session, and Run's session teardown depends on that.
    uint16_t fLastSession = 0;
};

// Beyond kMaxClients the new connection gets kRefusal, wrapped in a FatalError under HiSLIP, and
// is closed at once. Under HiSLIP each accepted connection starts unopened, whichever role the
// listener passed.
void Server::Accept(link::Handle listener, Role role)
{
    const link::Handle handle = link::Accept(listener);
    if (handle == link::kNoHandle)
        return;
    const bool hislip = fOptions.protocol == Protocol::Hislip;
    if (fClients.size() >= kMaxClients) {
        link::Send(handle, hislip ? hislip::Write(hislip::kFatalError, hislip::kTooManyClients, 0,
                                                  kRefusal)
                                  : kRefusal);
        link::Close(handle);
        return;
    }
    AddClient(handle, hislip ? Role::HislipUnopened : role);
}

void Server::AddClient(link::Handle handle, Role role)
{
    // Each connection gets its own Session, so its error queue, range and NPLC are independent of
    // the other connections.
    Client &client = fClients.emplace_back(
        handle, Session(IdentityOf(fOptions), FindDialect(fOptions.model)), role);
    // Only the adapter role gets an Adapter; Received and ServeAdapter dereference it for that
    // role alone.
    if (role == Role::Prologix)
        client.adapter = std::make_unique<prologix::Adapter>(
            fOptions.gpibAddress, std::string("Prologix GPIB-") +
                                      (fOptions.pty ? "USB" : "ETHERNET") +
                                      " Controller version " PELLUX_SIM_VERSION " (pellux-sim)");
}

// The steps alternate. Interpret runs the meter's lines and leaves its replies in `output`; the
// adapter's Next consumes `output` and yields bytes for the host, lines for the meter, or a clear.
// Lines handed to the meter are interpreted on the next turn, and the loop stops once a step does
// nothing.
void Server::ServeAdapter(Client &client, Clock::time_point now)
{
    while (!client.closing) {
        Interpret(client, now);
        const prologix::Step step = client.adapter->Next(client.output, now);
        if (!step.toHost.empty())
            Deliver(client, step.toHost);
        client.input += step.toMeter;
        // A clear drops the meter's unread lines, its reading in progress and every reply the
        // adapter has not yet passed on.
        if (step.clear) {
            Clear(client);
            client.output.clear();
        }
        if (!step.did)
            return;
    }
}

// Every HiSLIP role falls to the default case, which buffers the frames and parses whole messages
// at once. The other roles are parsed later, in Pump.
void Server::Received(Client &client, const char *bytes, size_t count)
{
    switch (client.role) {
    case Role::Scpi:
        client.input.append(bytes, count);
        break;
    case Role::Portmap:
    case Role::Core:
        client.calls.append(bytes, count);
        break;
    case Role::Prologix:
        client.adapter->Received(std::string_view(bytes, count));
        break;
    default:
        client.frames.append(bytes, count);
        Framed(client);
        break;
    }
}

// Connections already closing are skipped, so an AsyncInitialize cannot attach to a session that
// is ending.
Client *Server::SyncOf(uint16_t sessionId)
{
    for (Client &c : fClients)
        if (c.role == Role::HislipSync && c.sessionId == sessionId && !c.closing)
            return &c;
    return nullptr;
}

// The connection is closed at the end of the pass, and Run then closes the other connection of its
// session too.
void Server::Fatal(Client &client, uint8_t code, const std::string &text)
{
    link::Send(client.handle, hislip::Write(hislip::kFatalError, code, 0, text));
    client.closing = true;
}

void Server::Clear(Client &client)
{
    client.input.clear();
    client.queued.clear();
    client.readingDue.reset();
    client.silenced = false;
}

// Takes whole messages until the buffer holds only part of one; a malformed message ends the
// connection. A message can change the role (Initialize turns an unopened connection into a sync
// one), so the next message in the same buffer is handled by the new role.
void Server::Framed(Client &client)
{
    using namespace hislip;
    Message m;
    while (!client.closing) {
        const Took took = TakeMessage(client.frames, m);
        if (took == Took::Nothing)
            return;
        if (took == Took::Malformed) {
            Fatal(client, kPoorlyFormedHeader, "not a HiSLIP message, or one too long");
            return;
        }
        switch (client.role) {
        case Role::Scpi:
        case Role::Portmap:
        case Role::Core:
        case Role::Prologix:
            return;
        case Role::HislipUnopened:
            if (m.type == kInitialize) {
                client.role = Role::HislipSync;
                client.sessionId = ++fLastSession;
                link::Send(client.handle, Write(kInitializeResponse, 0,
                                                uint32_t(kServerVersion) << 16 | client.sessionId));
            } else if (m.type == kAsyncInitialize && SyncOf(uint16_t(m.parameter)) != nullptr) {
                client.role = Role::HislipAsync;
                client.sessionId = uint16_t(m.parameter);
                link::Send(client.handle, Write(kAsyncInitializeResponse, 0, kServerVendor));
            } else {
                Fatal(client, kInvalidInitialization,
                      "a connection begins with Initialize, or AsyncInitialize of an open session");
            }
            break;
        case Role::HislipSync:
            if (m.type == kData || m.type == kDataEnd) {
                // Data arriving between AsyncDeviceClear and DeviceClearComplete is dropped.
                if (!client.clearing)
                    client.queued.emplace_back(m.parameter, std::move(m.payload));
            } else if (m.type == kDeviceClearComplete) {
                Clear(client);
                client.clearing = false;
                link::Send(client.handle, Write(kDeviceClearAcknowledge, 0, 0));
            } else {
                link::Send(client.handle, Write(kError, kUnrecognizedType, 0, "not served"));
            }
            break;
        case Role::HislipAsync:
            FramedAsync(client, m);
            break;
        }
    }
}

// Serves the messages of a session's asynchronous connection; each request gets one response on
// this same connection.
void Server::FramedAsync(Client &client, const hislip::Message &m)
{
    using namespace hislip;
    switch (m.type) {
    // Clears the synchronous connection's work and sets it clearing. The acknowledgement is sent
    // even when no synchronous connection is found.
    case kAsyncDeviceClear:
        if (Client *sync = SyncOf(client.sessionId)) {
            Clear(*sync);
            sync->clearing = true;
        }
        link::Send(client.handle, Write(kAsyncDeviceClearAcknowledge, 0, 0));
        break;
    case kAsyncMaximumMessageSize: {
        // The maximum payload as eight bytes, most significant first: the first byte is the value
        // shifted right by 56.
        std::string size;
        for (int i = 7; i >= 0; --i)
            size += char(kMaxPayload >> (8 * i));
        link::Send(client.handle, Write(kAsyncMaximumMessageSizeResponse, 0, 0, size));
        break;
    }
    case kAsyncLock:
        // One client a session and no other session's lock: every request succeeds.
        link::Send(client.handle, Write(kAsyncLockResponse, 1, 0));
        break;
    case kAsyncStatusQuery:
        // Every status query is answered with status 0.
        link::Send(client.handle, Write(kAsyncStatusResponse, 0, 0));
        break;
    default:
        link::Send(client.handle, Write(kError, kUnrecognizedType, 0, "not served"));
        break;
    }
}

// Moves one queued message into `input` and makes its id the one that replies carry. Interpret
// calls it only once `input` holds no whole line, so each reply carries the id of the message that
// asked for it.
bool Server::TakeQueued(Client &client)
{
    if (client.queued.empty())
        return false;
    client.messageId = client.queued.front().first;
    client.input += client.queued.front().second;
    client.queued.pop_front();
    return true;
}

// Core and adapter replies wait in `output` for a device_read or for the adapter. A HiSLIP reply
// is framed under the current message id. Every other role gets the bare line.
void Server::Send(Client &client, const std::string &line)
{
    if (client.role == Role::Core || client.role == Role::Prologix) {
        client.output += line + "\n";
    } else if (client.role == Role::HislipSync) {
        // In pieces: a Data message and a DataEnd, as a meter with a long reply sends it.
        const size_t split = fOptions.pieces ? line.size() / 2 : 0;
        std::string messages;
        if (split > 0)
            messages = hislip::Write(hislip::kData, 0, client.messageId, line.substr(0, split));
        Deliver(client, messages + hislip::Write(hislip::kDataEnd, 0, client.messageId,
                                                 line.substr(split) + "\n"));
    } else {
        Deliver(client, line + "\n");
    }
}

// `record` is a whole RPC record with its 4-byte mark. Under pieces it is marked again as two
// fragments: a 40-byte body goes out as mark 20 with 20 bytes, then mark 0x80000000|20 with the
// other 20. Records under 8 bytes stay whole.
void Server::Reply(Client &client, const std::string &record)
{
    if (!fOptions.pieces || record.size() < 8) {
        client.replies += record;
        return;
    }
    // In pieces: the record in two fragments, each with its mark.
    const std::string_view body = std::string_view(record).substr(4);
    const size_t split = body.size() / 2;
    std::string fragments;
    rpc::PutWord(fragments, uint32_t(split));
    fragments += body.substr(0, split);
    rpc::PutWord(fragments, kLastFragment | uint32_t(body.size() - split));
    fragments += body.substr(split);
    client.replies += fragments;
}

// With drop-mid armed, half the bytes are sent and the connection is closed; on the terminal that
// ends the server. With pieces, the bytes go out in three sends cut at thirds (10 bytes: 0–3, 3–6,
// 6–10) with kPiecePause between them, which pauses the whole loop. A failed send marks the client
// closing and skips the remaining pieces.
void Server::Deliver(Client &client, std::string_view bytes)
{
    if (client.cutNext) {
        link::Send(client.handle, bytes.substr(0, bytes.size() / 2));
        CloseClient(client);
        return;
    }
    const size_t parts = fOptions.pieces ? 3 : 1;
    for (size_t i = 0; i < parts && !client.closing; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(kPiecePause);
        const size_t from = bytes.size() * i / parts;
        if (!link::Send(client.handle, bytes.substr(from, bytes.size() * (i + 1) / parts - from)))
            client.closing = true;
    }
}

// Stops while a read is pending, so the calls after it wait in `calls`. A broken stream marks the
// client closing, but a call already taken is still served before the loop ends.
void Server::ServeCalls(Client &client)
{
    while (!client.closing && !client.read) {
        bool broken = false;
        const std::optional<rpc::Call> call = rpc::TakeCall(client.calls, broken);
        if (broken)
            client.closing = true;
        if (!call)
            return;
        if (client.role == Role::Portmap)
            ServePortmap(client, *call);
        else
            ServeCore(client, *call);
    }
}

// GETPORT answers fCorePort only for the core program, version 1, over protocol 6 (TCP). Any other
// program gets port 0, meaning it is not registered.
void Server::ServePortmap(Client &client, const rpc::Call &call)
{
    if (call.program != kPortmapProgram)
        return Reply(client, rpc::ReplyRecord(call.xid, rpc::Accept::ProgramUnavailable));
    if (call.version != 2)
        return Reply(client, rpc::ReplyRecord(call.xid, rpc::Accept::VersionMismatch));
    if (call.procedure == 0) // NULL
        return Reply(client, rpc::ReplyRecord(call.xid, rpc::Accept::Success));
    if (call.procedure != 3) // GETPORT
        return Reply(client, rpc::ReplyRecord(call.xid, rpc::Accept::ProcedureUnavailable));
    rpc::Words w(call.arguments);
    const uint32_t program = w.Next(), version = w.Next(), protocol = w.Next();
    if (!w.Ok())
        return Reply(client, rpc::ReplyRecord(call.xid, rpc::Accept::Garbage));
    std::string results;
    rpc::PutWord(results, program == kCoreProgram && version == 1 && protocol == 6 ? fCorePort : 0);
    Reply(client, rpc::ReplyRecord(call.xid, rpc::Accept::Success, results));
}

// Each core procedure is answered through `answer`, which writes Success, then the error word,
// then whatever was put in `results`.
void Server::ServeCore(Client &client, const rpc::Call &call)
{
    if (call.program != kCoreProgram)
        return Reply(client, rpc::ReplyRecord(call.xid, rpc::Accept::ProgramUnavailable));
    if (call.version != 1)
        return Reply(client, rpc::ReplyRecord(call.xid, rpc::Accept::VersionMismatch));
    rpc::Words w(call.arguments);
    std::string results;
    const auto answer = [&](uint32_t error) {
        std::string out;
        rpc::PutWord(out, error);
        Reply(client, rpc::ReplyRecord(call.xid, rpc::Accept::Success, out + results));
    };
    // create_link's arguments are read in order. A known device gets the next link id; an unknown
    // one gets error 3 with link 0. The results are the link id, an abort port of 0 and kMaxWrite.
    if (call.procedure == kCreateLink) {
        w.Next(); // client id
        w.Next(); // lock
        w.Next(); // lock timeout
        const std::string device = w.Opaque();
        if (!w.Ok())
            return Reply(client, rpc::ReplyRecord(call.xid, rpc::Accept::Garbage));
        const bool known = device == kDeviceName;
        const uint32_t link = known ? fNextLink++ : 0;
        if (known)
            client.links.push_back(link);
        for (uint32_t word : {link, 0u, kMaxWrite})
            rpc::PutWord(results, word);
        return answer(known ? 0 : kErrorNotAccessible);
    }
    // Every procedure from here on begins with a link id, which must have been made on this same
    // connection.
    if (call.procedure == 0) // NULL
        return Reply(client, rpc::ReplyRecord(call.xid, rpc::Accept::Success));
    const uint32_t link = w.Next();
    const bool linked =
        std::find(client.links.begin(), client.links.end(), link) != client.links.end();
    switch (call.procedure) {
    case kDeviceWrite: {
        w.Next(); // io timeout: the meter takes every command at once
        w.Next(); // lock timeout
        const uint32_t flags = w.Next();
        std::string data = w.Opaque();
        if (!w.Ok())
            return Reply(client, rpc::ReplyRecord(call.xid, rpc::Accept::Garbage));
        // The counter starts at 0, so refuse-write=2 refuses the third linked write. Only that one
        // is refused, and later writes are taken again.
        const bool refused =
            linked && fOptions.refuseWrite && client.writes++ == *fOptions.refuseWrite;
        rpc::PutWord(results, linked && !refused ? uint32_t(data.size()) : 0);
        if (!linked || refused)
            return answer(linked ? kErrorIo : kErrorInvalidLink);
        // The data is added as it came; Interpret splits it into lines at each '\n'.
        client.input += data;
        // END ends a command as a newline does.
        if ((flags & kFlagEnd) && !data.empty() && data.back() != '\n')
            client.input += '\n';
        return answer(0);
    }
    case kDeviceRead: {
        // Not answered here. The read is kept as pending, and AnswerRead answers it once `output`
        // holds a reply or its I/O timeout passes.
        PendingRead read;
        read.xid = call.xid;
        read.size = w.Next();
        const uint32_t ioTimeout = w.Next();
        w.Next(); // lock timeout
        const uint32_t flags = w.Next();
        const uint32_t termChar = w.Next();
        if (!w.Ok())
            return Reply(client, rpc::ReplyRecord(call.xid, rpc::Accept::Garbage));
        if (!linked) {
            // Even on an invalid link the reply carries a reason word of 0 and empty data.
            rpc::PutWord(results, 0);
            rpc::PutOpaque(results, "");
            return answer(kErrorInvalidLink);
        }
        if (flags & kFlagTermChar)
            read.termChar = char(termChar);
        read.due = Clock::now() + std::chrono::milliseconds(ioTimeout);
        client.read = read;
        return;
    }
    case kDeviceClear:
        if (linked) {
            // What the meter owed is dropped: a late reply is never the next one read.
            client.input.clear();
            client.output.clear();
            client.readingDue.reset();
            client.silenced = false;
            client.read.reset();
        }
        return answer(linked ? 0 : kErrorInvalidLink);
    case kReadStatusByte:
        // The status byte is always 0.
        rpc::PutWord(results, 0);
        return answer(linked ? 0 : kErrorInvalidLink);
    // Accepted without effect for a known link.
    case kTrigger:
    case kRemote:
    case kLocal:
    case kLock:
    case kUnlock:
        return answer(linked ? 0 : kErrorInvalidLink);
    case kDestroyLink:
        if (linked)
            client.links.erase(std::find(client.links.begin(), client.links.end(), link));
        return answer(linked ? 0 : kErrorInvalidLink);
    default:
        return Reply(client, rpc::ReplyRecord(call.xid, rpc::Accept::ProcedureUnavailable));
    }
}

// Answers the pending read from `output`, or with a timeout once it is due; it returns with
// nothing sent while a partial reply may still grow.
void Server::AnswerRead(Client &client, Clock::time_point now)
{
    if (!client.read || client.closing)
        return;
    const PendingRead &read = *client.read;
    std::string results;
    // Nothing to send: the read waits until it is due, then answers error 15 with reason 0 and no
    // data.
    if (client.output.empty()) {
        if (now < read.due)
            return;
        rpc::PutWord(results, kErrorIoTimeout);
        rpc::PutWord(results, 0);
        rpc::PutOpaque(results, "");
    } else {
        // Up to the end of the first message, the term char or the size asked for.
        size_t size = std::min<size_t>(client.output.size(), std::max<uint32_t>(read.size, 1));
        uint32_t reason = 0;
        const size_t end = client.output.find('\n');
        if (end != std::string::npos && end < size) {
            size = end + 1;
            reason = kReasonEnd;
        }
        if (read.termChar) {
            const size_t at = client.output.find(*read.termChar);
            if (at != std::string::npos && at < size) {
                size = at + 1;
                // A term char at the newline's position gives END|CHAR.
                reason = (at == end ? kReasonEnd : 0) | kReasonChar;
            }
        }
        if (reason == 0 && size == read.size)
            reason = kReasonCount;
        if (reason == 0) // a reply in part: the rest comes with it
            return;
        rpc::PutWord(results, 0);
        rpc::PutWord(results, reason);
        rpc::PutOpaque(results, std::string_view(client.output).substr(0, size));
        client.output.erase(0, size);
    }
    // The xid is copied first, because `read` refers into the optional that reset empties.
    const uint32_t xid = read.xid;
    client.read.reset();
    Reply(client, rpc::ReplyRecord(xid, rpc::Accept::Success, results));
}

// On the terminal the only client is the terminal itself, so closing it ends the loop.
void Server::CloseClient(Client &client)
{
    client.closing = true;
    if (fOptions.pty)
        fEnded = true;
}

// Checks run in order. The scpi-error fault queues -230, and an unreadable bench queues -240; both
// answer not-a-number. Otherwise noise is added. The overload fault then forces an overload with
// the noisy value's sign; without it, Displayed rounds the value to the range, or reports an
// overload.
std::string Server::ReadingReply(Client &client)
{
    if (fOptions.scpiError) {
        client.session.PushError(kDataStale);
        return FormatNotANumber();
    }
    double volts = 0;
    if (fBench.ProbedVolts(volts) != result::Success) {
        client.session.PushError(kHardwareError);
        return FormatNotANumber();
    }
    if (fOptions.noiseMicrovolts > 0)
        volts += fNoise(fRandom);
    if (fOptions.overload)
        return FormatOverload(volts);
    const std::optional<double> shown = Displayed(volts, client.session.Range());
    return shown ? FormatReading(*shown) : FormatOverload(volts);
}

bool Server::ReadProbe(Client &client, Probe &probe)
{
    if (fBench.Store().ReadProbe(probe) == result::Success)
        return true;
    client.session.PushError(kHardwareError);
    return false;
}

// On the core channel the loop serves calls, interprets lines and answers the pending read. It
// repeats when that read was answered and more calls wait, so a query's device_write and
// device_read received together are both answered in this pass. The replies gathered in `replies`
// are delivered at once.
void Server::Pump(Client &client, Clock::time_point now)
{
    if (client.role == Role::Prologix)
        return ServeAdapter(client, now);
    const bool rpc = client.role == Role::Portmap || client.role == Role::Core;
    while (true) {
        if (rpc)
            ServeCalls(client);
        Interpret(client, now);
        if (client.role != Role::Core)
            break;
        const bool waiting = client.read.has_value();
        AnswerRead(client, now);
        // A read answered lets the calls after it be served.
        if (!waiting || client.read || client.calls.empty() || client.closing)
            break;
    }
    if (!client.replies.empty())
        Deliver(client, client.replies);
    client.replies.clear();
}

// A reading in progress holds back every later line until it is answered, and `silenced` stops
// every line after a silent READ?.
void Server::Interpret(Client &client, Clock::time_point now)
{
    while (!client.closing && !client.silenced) {
        if (client.readingDue) {
            if (now < *client.readingDue)
                return;
            client.readingDue.reset();
            ++client.readings;
            std::string reply = ReadingReply(client);
            // Still a number, its leading zeros beyond any client's patience.
            if (fOptions.longReply)
                reply.insert(1, kLongReply - std::min(kLongReply, reply.size()), '0');
            // Arms drop-mid for this reading's reply. For roles that queue in `output`, the cut
            // falls on the next Deliver instead.
            client.cutNext = fOptions.dropMid;
            Send(client, reply);
            continue;
        }
        const size_t end = client.input.find('\n');
        // With no whole line in `input`, the next HiSLIP message is taken in, if one is queued.
        if (end == std::string::npos && TakeQueued(client))
            continue;
        if (end == std::string::npos) {
            // An unterminated text over kMaxLine is thrown away and counted as -113.
            if (client.input.size() > kMaxLine) {
                client.input.clear();
                client.session.PushError(kUndefinedHeader);
            }
            return;
        }
        const std::string line = client.input.substr(0, end);
        client.input.erase(0, end + 1);
        const Action action = client.session.Interpret(line);
        switch (action.kind) {
        case Action::Kind::None:
            break;
        case Action::Kind::Reply:
            Send(client, action.reply);
            break;
        case Action::Kind::Read: {
            // `readings` counts answered readings, so drop-after=3 answers three READ? and closes
            // on the fourth; drop-after=0 closes on the first.
            if (fOptions.dropAfter && client.readings >= *fOptions.dropAfter) {
                CloseClient(client);
                return;
            }
            if (fOptions.silent) {
                client.silenced = true;
                return;
            }
            // NPLC × 20 ms × timeScale, plus the slow delay: NPLC 10 at scale 1 gives 0.2 s, and
            // slow=250 makes it 0.45 s. A time scale of 0 leaves only the slow delay.
            const double seconds = client.session.IntegrationSeconds() * fOptions.timeScale +
                                   (fOptions.slowMs ? *fOptions.slowMs / 1000.0 : 0.0);
            client.readingDue = now + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(seconds));
            break;
        }
        case Action::Kind::CloseRelay: {
            Probe probe;
            if (!ReadProbe(client, probe))
                break;
            // Only the channel changes; the probe's other fields are written back as they were
            // read.
            probe.channel = *action.channel;
            if (fBench.Store().SetProbe(probe) != result::Success)
                client.session.PushError(kHardwareError);
            break;
        }
        case Action::Kind::ClosedQuery: {
            Probe probe;
            if (!ReadProbe(client, probe))
                break;
            // A query with a channel answers "1" or "0"; one without a channel answers the closed
            // channel as a list, "(@1nn)".
            Send(client, action.channel ? (probe.channel == *action.channel ? "1" : "0")
                                        : FormatChannelList(probe.channel));
            break;
        }
        }
    }
}

int Server::Run(std::FILE *out)
{
    link::CatchStopRequests();
    // The terminal is the only client and exists from the start; its path is printed for the
    // caller. Otherwise the listening port is printed, which matters when port 0 lets the system
    // choose.
    if (fOptions.pty) {
        const auto terminal = link::OpenPseudoTerminal();
        if (!terminal) {
            std::fprintf(stderr, "pellux-sim: %s\n", terminal.Reason().c_str());
            return 1;
        }
        AddClient(terminal->master,
                  fOptions.protocol == Protocol::Prologix ? Role::Prologix : Role::Scpi);
        std::fprintf(out, "%s\n", terminal->path.c_str());
    } else {
        const auto listener = link::Listen(fOptions.host, fOptions.port);
        if (!listener) {
            std::fprintf(stderr, "pellux-sim: %s\n", listener.Reason().c_str());
            return 1;
        }
        fListener = listener->handle;
        // The core channel listens on a port the system chooses; GETPORT reports that port.
        if (fOptions.protocol == Protocol::Vxi11) {
            const auto core = link::Listen(fOptions.host, 0);
            if (!core) {
                std::fprintf(stderr, "pellux-sim: %s\n", core.Reason().c_str());
                return 1;
            }
            fCoreListener = core->handle;
            fCorePort = core->port;
        }
        std::fprintf(out, "%u\n", unsigned(listener->port));
    }
    std::fflush(out);

    std::vector<link::Handle> handles;
    std::vector<char> ready;
    while (!fEnded) {
        // Wait for input, or for the first reading that ends.
        int timeoutMs = -1;
        const Clock::time_point now = Clock::now();
        const auto until = [&](Clock::time_point due) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
            const int ms = int(std::clamp<int64_t>(left, 0, 60000));
            timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
        };
        for (const Client &c : fClients) {
            if (c.readingDue)
                until(*c.readingDue);
            if (c.read)
                until(c.read->due);
            if (c.adapter && c.adapter->Due())
                until(*c.adapter->Due());
        }
        // Clients come first in list order, then the core listener, then the main listener.
        // `ready` is indexed in this same order, which the loops below rely on.
        handles.clear();
        for (const Client &c : fClients)
            handles.push_back(c.handle);
        if (fCoreListener != link::kNoHandle)
            handles.push_back(fCoreListener);
        if (fListener != link::kNoHandle)
            handles.push_back(fListener);
        // A failed Wait ends the loop, and every handle is then closed.
        if (!link::Wait(handles, ready, timeoutMs))
            break;

        size_t i = 0;
        for (Client &c : fClients) {
            if (!ready[i++])
                continue;
            char chunk[kChunk];
            // Zero or fewer bytes means the peer is gone: on the terminal the server ends,
            // otherwise only that connection closes.
            const long n = link::Receive(c.handle, chunk, sizeof chunk);
            if (n <= 0 && fOptions.pty)
                fEnded = true; // the terminal is gone
            else if (n <= 0)
                c.closing = true; // the client went away
            else
                Received(c, chunk, size_t(n));
        }
        // Taken after receiving, and used as the current time for every client's pump in this
        // pass.
        const Clock::time_point later = Clock::now();
        for (Client &c : fClients)
            Pump(c, later);
        // A HiSLIP session ends with either of its connections.
        for (const Client &gone : fClients)
            if (gone.closing && gone.sessionId != 0)
                for (Client &c : fClients)
                    if (c.sessionId == gone.sessionId)
                        c.closing = true;
        for (auto it = fClients.begin(); it != fClients.end();) {
            // The terminal is never closed here; fEnded ends the loop instead.
            if (it->closing && !fOptions.pty) {
                link::Close(it->handle);
                it = fClients.erase(it);
            } else {
                ++it;
            }
        }
        // After the clients that left are gone, so that their places are free.
        if (fListener != link::kNoHandle && ready.back())
            Accept(fListener, fOptions.protocol == Protocol::Vxi11      ? Role::Portmap
                              : fOptions.protocol == Protocol::Prologix ? Role::Prologix
                                                                        : Role::Scpi);
        // The core listener sits just before the main listener in `ready`, since both exist only
        // under VXI-11.
        if (fCoreListener != link::kNoHandle && ready[ready.size() - 2])
            Accept(fCoreListener, Role::Core);
    }
    // Reached when the loop ends, whether by fEnded or a failed Wait; every remaining handle is
    // closed.
    for (Client &c : fClients)
        link::Close(c.handle);
    if (fListener != link::kNoHandle)
        link::Close(fListener);
    if (fCoreListener != link::kNoHandle)
        link::Close(fCoreListener);
    return 0;
}

} // namespace

// Every option except --pty takes the following argument as its value. A trailing "--seed" fails
// with "needs a value", and a trailing non-option fails as unknown. A repeated option overwrites
// its earlier value, except --fault, where different faults add up.
platform::Result<MeterOptions> ParseMeterOptions(const std::vector<std::string> &args)
{
    // A number of 0 or more, all of `text`.
    const auto nonNegative = [](const std::string &text, double &value) {
        // Takes the whole text with strtod and refuses negative, infinite and not-a-number values;
        // "1e3" is taken as 1000.
        char *end = nullptr;
        value = std::strtod(text.c_str(), &end);
        return !text.empty() && !*end && value >= 0 && std::isfinite(value);
    };
    MeterOptions options;
    bool listen = false;
    bool gpibAddress = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--pty") {
            options.pty = true;
            continue;
        }
        if (i + 1 >= args.size())
            return platform::Fail(arg.rfind("--", 0) == 0 && arg != "--"
                                      ? arg + " needs a value"
                                      : "unknown argument \"" + arg + "\"");
        const std::string &value = args[++i];
        if (arg == "--protocol") {
            if (value == "socket")
                options.protocol = Protocol::Socket;
            else if (value == "hislip")
                options.protocol = Protocol::Hislip;
            else if (value == "vxi11")
                options.protocol = Protocol::Vxi11;
            else if (value == "prologix")
                options.protocol = Protocol::Prologix;
            else
                return platform::Fail("--protocol takes socket, hislip, vxi11 or prologix, not \"" +
                                      value + "\"");
        } else if (arg == "--gpib-address") {
            // GPIB primary addresses run from 0 to 30.
            if (!ParseValue(value, options.gpibAddress) || options.gpibAddress > 30)
                return platform::Fail("--gpib-address takes a GPIB address, 0 to 30, not \"" +
                                      value + "\"");
            gpibAddress = true;
        } else if (arg == "--listen") {
            // The text is split at the last colon, so "[::1]:5025" gives host "::1" and port 5025
            // once the brackets are dropped. An empty host, a missing colon or a port that does
            // not parse fails.
            const size_t colon = value.rfind(':');
            std::string host = value.substr(0, colon == std::string::npos ? 0 : colon);
            if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            if (colon == std::string::npos || host.empty() ||
                !ParseValue(value.substr(colon + 1), options.port))
                return platform::Fail("--listen takes HOST:PORT (PORT 0 to 65535), not \"" + value +
                                      "\"");
            options.host = host;
            listen = true;
        } else if (arg == "--noise-uv") {
            if (!nonNegative(value, options.noiseMicrovolts))
                return platform::Fail("--noise-uv takes microvolts (0 or more), not \"" + value +
                                      "\"");
        } else if (arg == "--seed") {
            if (!ParseValue(value, options.seed))
                return platform::Fail("--seed takes an unsigned number, not \"" + value + "\"");
        } else if (arg == "--time-scale") {
            if (!nonNegative(value, options.timeScale))
                return platform::Fail("--time-scale takes a factor (0 or more), not \"" + value +
                                      "\"");
        } else if (arg == "--serial" || arg == "--model") {
            // Commas and line ends are refused; either would break a comma-separated *IDN? answer
            // or a line.
            if (value.empty() || value.find_first_of(",\r\n") != std::string::npos)
                return platform::Fail(arg + " takes a text without commas");
            (arg == "--serial" ? options.serial : options.model) = value;
        } else if (arg == "--fault") {
            if (!ParseFault(value, options))
                return platform::Fail("unknown fault \"" + value +
                                      "\" (silent, slow, slow=MS, overload, scpi-error, "
                                      "drop-after=N, pieces, long, drop-mid, refuse-write=N)");
        } else {
            return platform::Fail("unknown argument \"" + arg + "\"");
        }
    }
    // Exactly one of --listen and --pty must be given.
    if (listen == options.pty)
        return platform::Fail("give either --listen HOST:PORT or --pty");
    // A terminal carries only raw SCPI lines or an adapter's line.
    if (options.pty && options.protocol != Protocol::Socket &&
        options.protocol != Protocol::Prologix)
        return platform::Fail("--protocol is for --listen: a terminal carries SCPI lines, or a "
                              "Prologix adapter's (--protocol prologix)");
    if (gpibAddress && options.protocol != Protocol::Prologix)
        return platform::Fail("--gpib-address is for --protocol prologix");
    return options;
}

// A model with a dialect answers in its maker's form. Any other model gets the generic answer,
// which carries the given model and serial.
std::string IdentityOf(const MeterOptions &options)
{
    if (const Dialect *dialect = FindDialect(options.model))
        return DialectIdentity(*dialect, options.serial);
    return "harlune-cal," + options.model + "," + options.serial + "," PELLUX_SIM_VERSION;
}

// Returns 1 when the terminal or a listener cannot be opened; otherwise it serves until the loop
// ends and returns 0.
int ServeMeter(const MeterOptions &options, Bench &bench, std::FILE *out)
{
    Server server(options, bench);
    return server.Run(out);
}

} // namespace sim::dmm
