// A VISA library of our own, for the tests of the program's VISA binding as the simulated bench
// is for its device library: the nine entry points the program takes, exported by their
// standard names, over plain TCP connections to the simulated meter (pellux-sim meter).
//
// Resources:
//   TCPIP[n]::HOST::PORT::SOCKET   a connection to HOST:PORT; viClear empties the library's
//                                  buffer only, as a VISA does for a raw socket
//   GPIB[n]::ADDR::INSTR           the connection PELLUX_SIM_VISA_GPIB gives ADDR
//                                  ("22=127.0.0.1:5025,23=HOST:PORT"); viClear stands for the
//                                  device clear by connecting anew, so the meter drops the
//                                  reply it owed
// Anything else of a VISA interface is VI_ERROR_RSRC_NFOUND, as is an address nobody listens
// at; a text of no VISA form VI_ERROR_INV_RSRC_NAME.
//
// viRead ends as a VISA's does: at the terminator when VI_ATTR_TERMCHAR_EN is on
// (VI_SUCCESS_TERM_CHAR), when the count is filled (VI_SUCCESS_MAX_CNT), with what has come on
// a socket without the terminator enabled (VI_SUCCESS), or at its timeout with the bytes read
// so far (VI_ERROR_TMO). PELLUX_SIM_VISA_FAULT=parts=N (read at viOpen) hands a reply out at
// most N bytes a call, each part but the last with VI_SUCCESS_MAX_CNT. VI_ATTR_USER_DATA keeps
// and gives back all of a ViAttrState's bits, and a 32-bit attribute refuses a value beyond 32
// bits. Built without VISA_SIM_WITHOUT_CLEAR it exports viClear; with it, it lacks that one.
//
// The types are declared here from the VISA standard, not taken from the program's own
// declaration (meter/Visa.h): a fault there must meet a library that disagrees with it.
#include "simulator/visa/VisaLink.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#define VISA_SIM_CALL __stdcall
#define VISA_SIM_EXPORT extern "C" __declspec(dllexport)
#else
#define VISA_SIM_CALL
#define VISA_SIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

typedef int32_t ViStatus;
typedef uint32_t ViUInt32;
typedef uint32_t ViObject;
typedef ViObject ViSession;
typedef uint32_t ViAttr;
#if UINTPTR_MAX > 0xFFFFFFFFu
typedef uint64_t ViAttrState;
#else
typedef uint32_t ViAttrState;
#endif

namespace {

constexpr ViStatus kSuccess = 0;
constexpr ViStatus kTermChar = 0x3FFF0005;
constexpr ViStatus kMaxCount = 0x3FFF0006;
constexpr ViStatus kUnknownStatus = 0x3FFF0085;
constexpr ViStatus kInvObject = ViStatus(0xBFFF000Eu);
constexpr ViStatus kNotFound = ViStatus(0xBFFF0011u);
constexpr ViStatus kInvName = ViStatus(0xBFFF0012u);
constexpr ViStatus kTimeout = ViStatus(0xBFFF0015u);
constexpr ViStatus kNsupAttr = ViStatus(0xBFFF001Du);
constexpr ViStatus kNsupState = ViStatus(0xBFFF001Eu);
constexpr ViStatus kIo = ViStatus(0xBFFF003Eu);
constexpr ViStatus kConnLost = ViStatus(0xBFFF00A6u);

constexpr ViAttr kRsrcClass = 0xBFFF0001u;
constexpr ViAttr kUserData32 = 0x3FFF0007u;
constexpr ViAttr kUserData64 = 0x3FFF000Au;
constexpr ViAttr kSendEnd = 0x3FFF0016u;
constexpr ViAttr kTermCharAttr = 0x3FFF0018u;
constexpr ViAttr kTimeoutAttr = 0x3FFF001Au;
constexpr ViAttr kTermCharEn = 0x3FFF0038u;
constexpr ViUInt32 kInfinite = 0xFFFFFFFFu;

struct StatusText
{
    ViStatus status;
    const char *text;
};

// The standard's descriptions, in its words.
constexpr StatusText kTexts[] = {
    {kSuccess, "Operation completed successfully."},
    {kTermChar, "The specified termination character was read."},
    {kMaxCount, "The number of bytes read is equal to the input count."},
    {kInvObject, "The given session or object reference is invalid."},
    {kNotFound, "Insufficient location information or the device or resource is not present in "
                "the system."},
    {kInvName, "Invalid resource reference specified. Parsing error."},
    {kTimeout, "Timeout expired before operation completed."},
    {kNsupAttr, "The specified attribute is not defined or supported by the referenced "
                "session, event, or find list."},
    {kNsupState, "The specified state of the attribute is not valid, or is not supported as "
                 "defined by the session, event, or find list."},
    {kIo, "Could not perform operation because of I/O error."},
    {kConnLost, "The connection for the given session has been lost."},
};

struct Session
{
    bool manager = false; // the default resource manager's session
    ViSession owner = 0;  // an instrument's manager
    bool socket = false;
    std::string host;
    uint16_t port = 0;
    sim::visa::Link link;
    std::string pending; // received, not yet read
    ViUInt32 timeoutMs = 2000;
    unsigned char termChar = '\n';
    bool termCharEnabled = false;
    ViAttrState userData = 0;
    size_t part = 0; // PELLUX_SIM_VISA_FAULT=parts=N, 0 for whole replies
};

std::mutex gMutex;
std::map<ViSession, std::shared_ptr<Session>> gSessions;
ViSession gNext = 1;

std::shared_ptr<Session> Find(ViObject vi)
{
    const std::lock_guard lock(gMutex);
    const auto found = gSessions.find(vi);
    return found == gSessions.end() ? nullptr : found->second;
}

ViSession Add(std::shared_ptr<Session> session)
{
    const std::lock_guard lock(gMutex);
    const ViSession vi = gNext++;
    gSessions.emplace(vi, std::move(session));
    return vi;
}

// Whether `text` begins with `keyword`, written in capitals, in any case.
bool Begins(std::string_view text, std::string_view keyword)
{
    return text.size() >= keyword.size() &&
           std::equal(keyword.begin(), keyword.end(), text.begin(), [](char k, char t) {
               return k == char(std::toupper(static_cast<unsigned char>(t)));
           });
}

// Whether `text` is `keyword`, in any case.
bool Is(std::string_view text, std::string_view keyword)
{
    return text.size() == keyword.size() && Begins(text, keyword);
}

std::vector<std::string_view> Parts(std::string_view text)
{
    std::vector<std::string_view> parts;
    for (size_t at; (at = text.find("::")) != std::string_view::npos; text.remove_prefix(at + 2))
        parts.push_back(text.substr(0, at));
    parts.push_back(text);
    return parts;
}

bool Digits(std::string_view s)
{
    return s.find_first_not_of("0123456789") == std::string_view::npos;
}

// "HOST:PORT" into the session; false when it is not that.
bool TakeAddress(std::string_view address, Session &s)
{
    const size_t colon = address.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == address.size() ||
        !Digits(address.substr(colon + 1)) || address.size() - colon > 6)
        return false;
    s.host = address.substr(0, colon);
    s.port = uint16_t(std::stoul(std::string(address.substr(colon + 1))));
    return true;
}

// GPIB address `address` in PELLUX_SIM_VISA_GPIB.
bool GpibAddress(std::string_view address, Session &s)
{
    const char *map = std::getenv("PELLUX_SIM_VISA_GPIB");
    std::string_view rest = map ? map : "";
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view entry = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const size_t equals = entry.find('=');
        if (equals != std::string_view::npos && entry.substr(0, equals) == address)
            return TakeAddress(entry.substr(equals + 1), s);
    }
    return false;
}

ViStatus Where(std::string_view name, Session &s)
{
    const std::vector<std::string_view> parts = Parts(name);
    const std::string_view head = parts[0];
    if (Begins(head, "TCPIP") && Digits(head.substr(5)) && parts.size() == 4 &&
        Is(parts[3], "SOCKET")) {
        s.socket = true;
        s.host = parts[1];
        if (parts[2].empty() || !Digits(parts[2]) || parts[2].size() > 5)
            return kInvName;
        s.port = uint16_t(std::stoul(std::string(parts[2])));
        return kSuccess;
    }
    if (Begins(head, "GPIB") && Digits(head.substr(4)) && parts.size() == 3 &&
        Is(parts[2], "INSTR"))
        return GpibAddress(parts[1], s) ? kSuccess : kNotFound;
    for (const char *known : {"TCPIP", "GPIB", "ASRL", "USB", "PXI", "VXI"})
        if (Begins(head, known))
            return kNotFound;
    return kInvName;
}

size_t PartSize()
{
    const char *fault = std::getenv("PELLUX_SIM_VISA_FAULT");
    const std::string_view rule = fault ? fault : "";
    if (rule.rfind("parts=", 0) != 0 || !Digits(rule.substr(6)) || rule.size() == 6)
        return 0;
    return size_t(std::stoul(std::string(rule.substr(6))));
}

// Hands out `n` bytes of what is pending.
ViUInt32 Take(Session &s, unsigned char *buffer, size_t n)
{
    std::memcpy(buffer, s.pending.data(), n);
    s.pending.erase(0, n);
    return ViUInt32(n);
}

} // namespace

VISA_SIM_EXPORT ViStatus VISA_SIM_CALL viOpenDefaultRM(ViSession *vi)
{
    auto manager = std::make_shared<Session>();
    manager->manager = true;
    *vi = Add(std::move(manager));
    return kSuccess;
}

VISA_SIM_EXPORT ViStatus VISA_SIM_CALL viOpen(ViSession rm, char *name, ViUInt32 /*mode*/,
                                              ViUInt32 /*timeout*/, ViSession *vi)
{
    const std::shared_ptr<Session> manager = Find(rm);
    if (!manager || !manager->manager)
        return kInvObject;
    auto s = std::make_shared<Session>();
    if (const ViStatus where = Where(name, *s); where != kSuccess)
        return where;
    if (!s->link.Connect(s->host, s->port))
        return kNotFound;
    s->owner = rm;
    s->part = PartSize();
    *vi = Add(std::move(s));
    return kSuccess;
}

VISA_SIM_EXPORT ViStatus VISA_SIM_CALL viClose(ViObject vi)
{
    const std::lock_guard lock(gMutex);
    const auto found = gSessions.find(vi);
    if (found == gSessions.end())
        return kInvObject;
    // A manager's sessions close with it.
    if (found->second->manager)
        for (auto i = gSessions.begin(); i != gSessions.end();)
            i = i->second->owner == vi ? gSessions.erase(i) : std::next(i);
    gSessions.erase(vi);
    return kSuccess;
}

VISA_SIM_EXPORT ViStatus VISA_SIM_CALL viWrite(ViSession vi, unsigned char *buf, ViUInt32 count,
                                               ViUInt32 *written)
{
    const std::shared_ptr<Session> s = Find(vi);
    if (!s || s->manager)
        return kInvObject;
    if (written)
        *written = 0;
    if (!s->link.Send(reinterpret_cast<const char *>(buf), count))
        return kConnLost;
    if (written)
        *written = count;
    return kSuccess;
}

VISA_SIM_EXPORT ViStatus VISA_SIM_CALL viRead(ViSession vi, unsigned char *buf, ViUInt32 count,
                                              ViUInt32 *read)
{
    const std::shared_ptr<Session> s = Find(vi);
    if (!s || s->manager)
        return kInvObject;
    ViUInt32 ignored = 0;
    ViUInt32 &got = read ? *read : ignored;
    got = 0;
    const size_t limit = s->part > 0 && s->part < count ? s->part : count;
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        const size_t term =
            s->termCharEnabled ? s->pending.find(char(s->termChar)) : std::string::npos;
        if (term != std::string::npos && term < limit) {
            got = Take(*s, buf, term + 1);
            return kTermChar;
        }
        if (s->pending.size() >= limit) {
            got = Take(*s, buf, limit);
            return kMaxCount;
        }
        if (!s->termCharEnabled && !s->pending.empty()) {
            got = Take(*s, buf, s->pending.size());
            return kSuccess;
        }
        int wait = -1;
        if (s->timeoutMs != kInfinite) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            wait = spent.count() >= s->timeoutMs ? 0 : int(s->timeoutMs - spent.count());
        }
        char chunk[4096];
        const int n = s->link.Receive(chunk, sizeof chunk, wait);
        if (n > 0) {
            s->pending.append(chunk, size_t(n));
            continue;
        }
        // What came before the timeout or the end is the caller's, with the error.
        got = Take(*s, buf, s->pending.size());
        return n == -1 ? kTimeout : kConnLost;
    }
}

VISA_SIM_EXPORT ViStatus VISA_SIM_CALL viSetAttribute(ViObject vi, ViAttr attr, ViAttrState state)
{
    const std::shared_ptr<Session> s = Find(vi);
    if (!s)
        return kInvObject;
    switch (attr) {
    case kTimeoutAttr:
        if (state > 0xFFFFFFFFu)
            return kNsupState;
        s->timeoutMs = ViUInt32(state);
        return kSuccess;
    case kTermCharAttr:
        if (state > 0xFF)
            return kNsupState;
        s->termChar = static_cast<unsigned char>(state);
        return kSuccess;
    case kTermCharEn:
    case kSendEnd:
        if (state > 1)
            return kNsupState;
        if (attr == kTermCharEn)
            s->termCharEnabled = state == 1;
        return kSuccess;
    case kUserData32:
        if (state > 0xFFFFFFFFu)
            return kNsupState;
        s->userData = state;
        return kSuccess;
    case kUserData64:
        if (sizeof(ViAttrState) < 8)
            return kNsupAttr;
        s->userData = state;
        return kSuccess;
    default:
        return kNsupAttr;
    }
}

VISA_SIM_EXPORT ViStatus VISA_SIM_CALL viGetAttribute(ViObject vi, ViAttr attr, void *state)
{
    const std::shared_ptr<Session> s = Find(vi);
    if (!s)
        return kInvObject;
    switch (attr) {
    case kRsrcClass: {
        const char *name = s->socket ? "SOCKET" : "INSTR";
        std::memcpy(state, name, std::strlen(name) + 1);
        return kSuccess;
    }
    case kTimeoutAttr:
        std::memcpy(state, &s->timeoutMs, sizeof s->timeoutMs);
        return kSuccess;
    case kTermCharAttr:
        std::memcpy(state, &s->termChar, 1);
        return kSuccess;
    case kTermCharEn: {
        const uint16_t enabled = s->termCharEnabled ? 1 : 0;
        std::memcpy(state, &enabled, sizeof enabled);
        return kSuccess;
    }
    case kUserData32: {
        const uint32_t low = uint32_t(s->userData);
        std::memcpy(state, &low, sizeof low);
        return kSuccess;
    }
    case kUserData64:
        if (sizeof(ViAttrState) < 8)
            return kNsupAttr;
        std::memcpy(state, &s->userData, sizeof s->userData);
        return kSuccess;
    default:
        return kNsupAttr;
    }
}

#if !defined(VISA_SIM_WITHOUT_CLEAR)
VISA_SIM_EXPORT ViStatus VISA_SIM_CALL viClear(ViSession vi)
{
    const std::shared_ptr<Session> s = Find(vi);
    if (!s || s->manager)
        return kInvObject;
    s->pending.clear();
    if (!s->socket && !s->link.Connect(s->host, s->port))
        return kConnLost;
    return kSuccess;
}
#endif

VISA_SIM_EXPORT ViStatus VISA_SIM_CALL viStatusDesc(ViObject /*vi*/, ViStatus status, char *desc)
{
    for (const StatusText &t : kTexts)
        if (t.status == status) {
            std::strncpy(desc, t.text, 255);
            desc[255] = '\0';
            return kSuccess;
        }
    std::strcpy(desc, "Unknown status code.");
    return kUnknownStatus;
}
