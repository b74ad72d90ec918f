// Raw SCPI over TCP on Windows (Winsock 2): each address of the host tried in turn, the socket
// tied to an event with WSAEventSelect (which also makes it non-blocking), waits on that
// event together with the Interrupt's, TCP_NODELAY.
#include "meter/SystemWindows.h"

#include <climits>
#include <memory>
#include <mutex>

namespace meter::detail {
namespace {

// Runs WSAStartup once per process and keeps its result in a static, so a failed startup is
// reported again by every later call; OpenTcp calls this before getaddrinfo or any other Winsock
// function.
void StartWinsock()
{
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] {
        WSADATA data;
        result = WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (result != 0)
        throw Failure(ErrorKind::System, "Winsock: " + WindowsErrorText(DWORD(result)));
}

// A socket and its event, closed together.
struct SocketEvent
{
    // INVALID_SOCKET and WSA_INVALID_EVENT mark a handle not yet created, so the destructor closes
    // only what OpenTcp got before a continue or a throw.
    SOCKET socket = INVALID_SOCKET;
    WSAEVENT event = WSA_INVALID_EVENT;

    SocketEvent() = default;
    // Not copyable, so each handle is closed exactly once; it is passed around by unique_ptr
    // instead.
    SocketEvent(const SocketEvent &) = delete;
    SocketEvent &operator=(const SocketEvent &) = delete;
    ~SocketEvent()
    {
        if (socket != INVALID_SOCKET)
            closesocket(socket);
        if (event != WSA_INVALID_EVENT)
            WSACloseEvent(event);
    }
};

// Waits for the socket's next network event and returns them; false at the deadline.
bool NextEvents(SocketEvent &s, const Interrupt &interrupt, Clock::time_point deadline,
                WSANETWORKEVENTS &events)
{
    // WaitForObject throws Failure(Aborted) once the interrupt is raised, so every socket wait
    // here wakes for Abort as well.
    if (!WaitForObject(s.event, interrupt, deadline))
        return false;
    // Also resets the event.
    if (WSAEnumNetworkEvents(s.socket, s.event, &events) != 0)
        throw Failure(ErrorKind::System, "socket events: " + WindowsErrorText(WSAGetLastError()));
    return true;
}

class SocketTransport : public Transport
{
public:
    SocketTransport(std::unique_ptr<SocketEvent> s, Interrupt &interrupt)
        : fSocket(std::move(s)), fInterrupt(interrupt)
    {
    }

    // Loops until every byte is out, because a non-blocking send may take only part of the buffer;
    // each call is capped at INT_MAX because send takes an int length, so a 3 GB buffer goes out
    // in at least two calls.
    void Send(std::string_view bytes, Clock::time_point deadline) override
    {
        size_t done = 0;
        while (done < bytes.size()) {
            // The send itself never blocks, so the interrupt is checked on each pass as well as
            // during the wait.
            if (fInterrupt.Raised())
                throw Failure(ErrorKind::Aborted, "aborted");
            const size_t count = bytes.size() - done;
            const int n = send(fSocket->socket, bytes.data() + done,
                               int(count < size_t(INT_MAX) ? count : size_t(INT_MAX)), 0);
            if (n != SOCKET_ERROR) {
                done += size_t(n);
                continue;
            }
            // Any network event ends the wait, not only FD_WRITE; the loop then simply tries send
            // again.
            WaitAfterRefusal(deadline);
        }
    }

    size_t Receive(char *buffer, size_t capacity, Clock::time_point deadline) override
    {
        // A positive count returns at once with whatever arrived, up to `capacity`; zero means the
        // peer closed the connection in order.
        while (true) {
            if (fInterrupt.Raised())
                throw Failure(ErrorKind::Aborted, "aborted");
            const int n = recv(fSocket->socket, buffer,
                               int(capacity < size_t(INT_MAX) ? capacity : size_t(INT_MAX)), 0);
            if (n > 0)
                return size_t(n);
            if (n == 0)
                throw Failure(ErrorKind::Dropped, "connection dropped: the meter's end closed it");
            WaitAfterRefusal(deadline);
        }
    }

private:
    // After a send or recv that moved nothing: a real error breaks the line, "would block"
    // waits for the socket's next events (a timeout at the deadline).
    void WaitAfterRefusal(Clock::time_point deadline)
    {
        // Read straight after the failed send or recv, before another Winsock call can overwrite
        // the thread's last error.
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK)
            Broken(error);
        // The events' contents are not inspected: the retried send or recv reports the socket's
        // real state.
        WSANETWORKEVENTS events;
        if (!NextEvents(*fSocket, fInterrupt, deadline, events))
            throw Failure(ErrorKind::Timeout, "timeout");
    }

    // Errors that mean the connection is gone become Dropped; any other code becomes System, with
    // the system's text.
    [[noreturn]] static void Broken(int error)
    {
        switch (error) {
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case WSAENETRESET:
        case WSAESHUTDOWN:
        case WSAENOTCONN:
        case WSAETIMEDOUT:
        case WSAEHOSTUNREACH:
        case WSAENETUNREACH:
        case WSAENETDOWN:
            throw Failure(ErrorKind::Dropped,
                          "connection dropped (" + WindowsErrorText(DWORD(error)) + ")");
        default:
            throw Failure(ErrorKind::System, "connection: " + WindowsErrorText(DWORD(error)));
        }
    }

    std::unique_ptr<SocketEvent> fSocket;
    Interrupt &fInterrupt;
};

} // namespace

std::unique_ptr<Transport> OpenTcp(const Resource &resource, Interrupt &interrupt,
                                   Clock::time_point deadline)
{
    StartWinsock();
    const std::string port = std::to_string(resource.port);
    const std::string where = resource.host + " port " + port;

    ADDRINFOA hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    ADDRINFOA *found = nullptr;
    // The lookup cannot be woken by Abort; it ends by the resolver's own timeout.
    const int lookup = getaddrinfo(resource.host.c_str(), port.c_str(), &hints, &found);
    if (lookup != 0)
        throw Failure(ErrorKind::HostUnknown, "host " + resource.host + " unknown (" +
                                                  WindowsErrorText(DWORD(lookup)) + ")");
    // freeaddrinfo runs on every way out of OpenTcp, including the throws inside the loop.
    const std::unique_ptr<ADDRINFOA, void(WSAAPI *)(ADDRINFOA *)> addresses(found, freeaddrinfo);

    // Only the last address's error survives: if IPv6 is unreachable and then IPv4 refuses, the
    // result is ConnectionRefused.
    int lastError = 0;
    for (const ADDRINFOA *a = addresses.get(); a != nullptr; a = a->ai_next) {
        auto s = std::make_unique<SocketEvent>();
        s->socket = WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
        if (s->socket == INVALID_SOCKET) {
            lastError = WSAGetLastError();
            continue;
        }
        s->event = WSACreateEvent();
        // A failure to create or select the event throws at once instead of moving on to the next
        // address.
        if (s->event == WSA_INVALID_EVENT ||
            WSAEventSelect(s->socket, s->event, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0)
            throw Failure(ErrorKind::System,
                          "socket events: " + WindowsErrorText(DWORD(WSAGetLastError())));
        int error = 0;
        if (connect(s->socket, a->ai_addr, int(a->ai_addrlen)) != 0) {
            error = WSAGetLastError();
            // Waits until an FD_CONNECT event arrives; events without it leave `error` at
            // WSAEWOULDBLOCK, and its error code, zero on success, ends the loop.
            while (error == WSAEWOULDBLOCK) {
                WSANETWORKEVENTS events;
                // One deadline covers all addresses together, so a timeout on one address throws
                // instead of trying the next.
                if (!NextEvents(*s, interrupt, deadline, events))
                    throw Failure(ErrorKind::Timeout, "timeout");
                if (events.lNetworkEvents & FD_CONNECT)
                    error = events.iErrorCode[FD_CONNECT_BIT];
            }
        }
        if (error != 0) {
            lastError = error;
            continue;
        }
        // Winsock's setsockopt takes the value as a char pointer, hence the cast of the BOOL.
        const BOOL on = TRUE;
        if (setsockopt(s->socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on),
                       sizeof on) != 0)
            throw Failure(ErrorKind::System,
                          "TCP_NODELAY: " + WindowsErrorText(DWORD(WSAGetLastError())));
        // The socket and event move into the transport; on any earlier throw, `s` closes them.
        return std::make_unique<SocketTransport>(std::move(s), interrupt);
    }
    if (lastError == WSAECONNREFUSED)
        throw Failure(ErrorKind::ConnectionRefused, "connection refused by " + where);
    throw Failure(ErrorKind::System,
                  "cannot connect to " + where + ": " + WindowsErrorText(DWORD(lastError)));
}

} // namespace meter::detail
