// The meter's lines on Windows: Winsock sockets with TCP_NODELAY, WSAPoll over them in slices
// of 100 ms so that a Ctrl+C or a console close (caught by a console control handler) ends
// the wait. No pseudo-terminals.
#include "simulator/MeterLink.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <climits>

namespace sim::link {

using platform::Fail;
using platform::Result;

namespace {

// Each WSAPoll or Sleep in Wait lasts at most this long, so gStopped is checked at least this
// often. A longer slice would make Ctrl+C or a console close take longer to end a wait.
constexpr int kSliceMs = 100;

// The console control handler sets this on its own thread while Wait's loop reads it, which is why
// it is atomic. Nothing clears it, so once it is set every later Wait returns false at once.
std::atomic<bool> gStopped{false};

// Returning TRUE marks the event as handled. Windows then does not end the process for Ctrl+C, and
// Wait's loop notices gStopped instead.
BOOL WINAPI OnConsoleEvent(DWORD)
{
    gStopped = true;
    return TRUE;
}

// Turns a Winsock or getaddrinfo error code into the system's message text, or "error N" when
// there is none. Trailing CR, LF, blanks and periods are stripped so the text reads well inside a
// longer message, for example "... refused." becomes "... refused".
std::string ErrorText(int error)
{
    char *text = nullptr;
    const DWORD size = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(error), 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string result =
        size != 0 && text ? std::string(text, size) : "error " + std::to_string(error);
    if (text)
        LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                               result.back() == ' ' || result.back() == '.'))
        result.pop_back();
    return result;
}

bool StartWinsock()
{
    // The static initializer runs WSAStartup once per process. Its result is kept, so after a
    // failed start every later call reports false without trying again.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

} // namespace

void CatchStopRequests()
{
    // Must be called before Wait can end on Ctrl+C or a console close; until then gStopped stays
    // false.
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

Result<Listener> Listen(const std::string &host, uint16_t port)
{
    if (!StartWinsock())
        return Fail("Winsock cannot start");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV applies because the service is the port number as text. AI_PASSIVE asks for
    // addresses suited to bind.
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (const int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &found))
        return Fail("host " + host + " unknown (" + ErrorText(r) + ")");
    std::string why = "no address";
    // Tries each resolved address in turn. The first one that binds and listens is kept, and `why`
    // holds the last failure's text for the final message.
    for (const addrinfo *a = found; a; a = a->ai_next) {
        const SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) {
            why = ErrorText(WSAGetLastError());
            continue;
        }
        // getsockname reads the port actually bound, so a port of 0 (the system picks one) is
        // reported back as the real port.
        sockaddr_storage bound{};
        int size = sizeof bound;
        if (bind(s, a->ai_addr, int(a->ai_addrlen)) != 0 || listen(s, 16) != 0 ||
            getsockname(s, reinterpret_cast<sockaddr *>(&bound), &size) != 0) {
            why = ErrorText(WSAGetLastError());
            closesocket(s);
            continue;
        }
        const uint16_t boundPort = ntohs(
            bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 &>(bound).sin6_port
                                        : reinterpret_cast<const sockaddr_in &>(bound).sin_port);
        freeaddrinfo(found);
        return Listener{Handle(s), boundPort};
    }
    freeaddrinfo(found);
    return Fail("cannot listen on " + host + " port " + service + ": " + why);
}

Handle Accept(Handle listener)
{
    const SOCKET s = accept(SOCKET(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET)
        return kNoHandle;
    const BOOL on = TRUE;
    // Turns off Nagle's delay so short replies leave at once. A failure here is not checked and
    // the connection is still returned.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    return Handle(s);
}

Result<PseudoTerminal> OpenPseudoTerminal()
{
    return Fail("pseudo-terminals are not available on Windows: use --listen");
}

// Returns true when a handle is ready, when WSAPoll fails, or when the timeout passes (ready then
// all 0). It returns false only when a stop was requested. A negative timeoutMs waits without end,
// and with no handles it just sleeps. For example, timeoutMs 250 polls in slices of 100, 100 and
// 50.
bool Wait(const std::vector<Handle> &handles, std::vector<char> &ready, int timeoutMs)
{
    std::vector<WSAPOLLFD> fds;
    fds.reserve(handles.size());
    for (Handle h : handles)
        fds.push_back(WSAPOLLFD{SOCKET(h), POLLRDNORM, 0});
    ready.assign(handles.size(), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!gStopped) {
        int slice = kSliceMs;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count();
            // Rounding the time left up and clamping it to [0, kSliceMs] means 0.4 ms left becomes
            // a 1 ms slice rather than a 0 ms spin.
            slice = int(left < kSliceMs ? (left > 0 ? left : 0) : kSliceMs);
        }
        const int n =
            fds.empty() ? (Sleep(DWORD(slice)), 0) : WSAPoll(fds.data(), ULONG(fds.size()), slice);
        if (n > 0) {
            for (size_t i = 0; i < handles.size(); ++i)
                ready[i] = (fds[i].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
            return true;
        }
        if (n < 0 || (timeoutMs >= 0 && std::chrono::steady_clock::now() >= end))
            return true;
    }
    return false;
}

long Receive(Handle handle, char *buffer, size_t capacity)
{
    // recv takes an int length, hence the clamp to INT_MAX. A closed peer gives 0 and an error
    // gives -1.
    const int n = recv(SOCKET(handle), buffer, int(capacity < INT_MAX ? capacity : INT_MAX), 0);
    return n == SOCKET_ERROR ? -1 : long(n);
}

bool Send(Handle handle, std::string_view bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t count = bytes.size() - done;
        // send may take fewer bytes than asked, so the loop resends the rest. A return of 0 is
        // treated as failure so the loop cannot spin forever.
        const int n = send(SOCKET(handle), bytes.data() + done,
                           int(count < size_t(INT_MAX) ? count : size_t(INT_MAX)), 0);
        if (n == SOCKET_ERROR || n == 0)
            return false;
        done += size_t(n);
    }
    return true;
}

void Close(Handle handle)
{
    closesocket(SOCKET(handle));
}

} // namespace sim::link
