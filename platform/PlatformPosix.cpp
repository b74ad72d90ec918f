// The platform layer on POSIX systems. A Handle is a file descriptor; error numbers are errno
// values, and their texts are the C library's.
//
// Windows open semantics are carried over where the program relies on them:
// - Access: GENERIC_READ alone opens O_RDONLY; any open with GENERIC_WRITE, and every
//   CREATE_ALWAYS, opens O_RDWR, because the sharing locks below need a readable description
//   and CREATE_ALWAYS empties the file only after the sharing check has passed (O_TRUNC would
//   empty a file that another handle still denies us). An open with neither access opens
//   O_RDONLY. The layer remembers the access asked for and refuses a read or write outside
//   it with EBADF, as Windows refuses it with "access denied". A consequence: a write-only open
//   needs read permission on the file as well.
// - A directory never opens as a file: EISDIR.
// - Sharing: see ApplySharing. A refused open fails with EBUSY ("Device or resource busy"),
//   the errno that reads closest to a sharing violation and that no permission problem gives.
// - FILE_FLAG_NO_BUFFERING: O_DSYNC, and after each read or write the bytes moved are dropped
//   from the page cache with posix_fadvise(POSIX_FADV_DONTNEED). O_DIRECT would also bypass
//   the cache, but it demands sector-aligned buffers, offsets and sizes, and the stream writes
//   byte strings of any length from any address.
// - FILE_FLAG_DELETE_ON_CLOSE: the absolute path is noted at the open and unlinked when the
//   handle is closed (before the descriptor goes, so no one opens the name in between).
//   FILE_SHARE_DELETE has no counterpart: a POSIX file can always be unlinked.
#include "platform/Platform.h"
#include "platform/SharedLibrary.h"

#include "platform/Unicode.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace platform {
namespace {

thread_local uint32_t tLastError = 0;

// Every failing call stores its errno here at once, so that later library calls (a close
// while cleaning up, a text conversion) cannot overwrite the reason.
void KeepError(int error)
{
    tLastError = static_cast<uint32_t>(error);
}

std::string CurrentDirectoryUtf8()
{
    std::string buf(256, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) {
            buf.resize(std::strlen(buf.c_str()));
            return buf;
        }
        if (errno != ERANGE) {
            KeepError(errno);
            return {};
        }
        buf.resize(buf.size() * 2);
    }
}

// What the layer keeps of a handle beyond its descriptor. Descriptors that did not come
// from OpenFile have no entry and are used as they are.
struct HandleState
{
    bool canRead = false;
    bool canWrite = false;
    bool noBuffering = false;
    std::string deletePath; // absolute; empty unless the file goes at the close
};

struct HandleTable
{
    std::mutex mutex;
    std::unordered_map<int, HandleState> states;
};

// Never destroyed, so handles closed by other static destructors still find it.
HandleTable &Handles()
{
    static auto *table = new HandleTable;
    return *table;
}

struct IoRights
{
    bool canRead = true;
    bool canWrite = true;
    bool noBuffering = false;
};

IoRights RightsOf(int fd)
{
    HandleTable &t = Handles();
    std::lock_guard lock(t.mutex);
    const auto it = t.states.find(fd);
    if (it == t.states.end())
        return {};
    return {it->second.canRead, it->second.canWrite, it->second.noBuffering};
}

// The descriptor a handle names; -1, with EBADF as the last error, for a value no open gives.
int Descriptor(Handle h)
{
    if (h > 0 && h <= std::numeric_limits<int>::max())
        return static_cast<int>(h);
    KeepError(EBADF);
    return -1;
}

// The same for a handle that must have been opened with `right` (&IoRights::canRead or
// canWrite); `rights` gets all it was opened with.
int DescriptorWith(Handle h, bool IoRights::*right, IoRights &rights)
{
    const int fd = Descriptor(h);
    if (fd < 0)
        return -1;
    rights = RightsOf(fd);
    if (rights.*right)
        return fd;
    KeepError(EBADF);
    return -1;
}

// ---- Sharing ----
//
// Windows refuses an open whose access the share mode of an open handle does not allow, or
// whose share mode does not allow the access of an open handle. Here every open file
// description announces itself with shared open-file-description locks on four bytes at the
// top of the offset range, where no file has data: "has read", "has write", "denies read",
// "denies write". An open then looks for another description's lock on the bytes it
// conflicts with. The locks go with the description, so they vanish when it is closed,
// also when a process dies.
//
// POSIX locks are advisory: this binds only processes that open the file through this
// layer. A whole-file lock that another program takes with fcntl covers these bytes too and
// makes our opens fail as if the file were in use, which it is.
//
// An open announces itself first and looks afterwards, so two conflicting opens that race
// both see each other and both fail; they can never both succeed. An open with neither read
// nor write access takes no part in sharing, as on Windows.
constexpr off_t kShareLockBase = std::numeric_limits<off_t>::max() - 15;
enum ShareByte
{
    kHasRead = 0,
    kHasWrite = 1,
    kDenyRead = 2,
    kDenyWrite = 3
};

struct flock ShareLock(short type, ShareByte byte)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kShareLockBase + byte;
    fl.l_len = 1;
    return fl;
}

// A file system without open-file-description locks (or a kernel without them) gives no
// sharing rather than no file.
bool LocksUnsupported(int error)
{
    return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP;
}

// 0 when the open may go ahead, else the errno to fail with.
int ApplySharing(int fd, bool wantRead, bool wantWrite, uint32_t share)
{
    if (!wantRead && !wantWrite)
        return 0;
    const bool denyRead = (share & kFileShareRead) == 0;
    const bool denyWrite = (share & kFileShareWrite) == 0;

    // For each use of the file: the byte this open announces with a shared lock, and the byte
    // whose lock by another open conflicts with it.
    const struct
    {
        bool applies;
        ShareByte announced;
        ShareByte conflicting;
    } uses[] = {{wantRead, kHasRead, kDenyRead},
                {wantWrite, kHasWrite, kDenyWrite},
                {denyRead, kDenyRead, kHasRead},
                {denyWrite, kDenyWrite, kHasWrite}};
    for (const auto &use : uses) {
        struct flock fl = ShareLock(F_RDLCK, use.announced);
        // Failing, someone holds an exclusive lock over the byte.
        if (use.applies && ::fcntl(fd, F_OFD_SETLK, &fl) != 0)
            return LocksUnsupported(errno) ? 0 : EBUSY;
    }
    for (const auto &use : uses) {
        if (!use.applies)
            continue;
        // Asking for an exclusive lock reports any lock of another description.
        struct flock fl = ShareLock(F_WRLCK, use.conflicting);
        if (::fcntl(fd, F_OFD_GETLK, &fl) != 0)
            return LocksUnsupported(errno) ? 0 : errno;
        if (fl.l_type != F_UNLCK)
            return EBUSY;
    }
    return 0;
}

void DropFromCache(int fd, int64_t count)
{
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= count)
        ::posix_fadvise(fd, end - count, count, POSIX_FADV_DONTNEED);
}

} // namespace

Handle OpenFile(const std::u16string &name, uint32_t access, uint32_t share, uint32_t disposition,
                uint32_t flags)
{
    const bool wantRead = (access & kGenericRead) != 0;
    const bool wantWrite = (access & kGenericWrite) != 0;
    const bool emptyIt = disposition == kCreateAlways;

    int oflags = O_CLOEXEC | O_NOCTTY | ((wantWrite || emptyIt) ? O_RDWR : O_RDONLY);
    switch (disposition) {
    case kCreateNew:
        oflags |= O_CREAT | O_EXCL;
        break;
    case kCreateAlways:
    case kOpenAlways:
        oflags |= O_CREAT;
        break;
    case kOpenExisting:
        break;
    default:
        KeepError(EINVAL);
        return InvalidHandle;
    }
    const bool noBuffering = (flags & kFileFlagNoBuffering) != 0;
    if (noBuffering)
        oflags |= O_DSYNC;

    const std::string path = Utf8FromUtf16(name);
    int fd;
    do {
        fd = ::open(path.c_str(), oflags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        KeepError(errno);
        return InvalidHandle;
    }

    auto failAndClose = [&fd](int error) {
        KeepError(error);
        ::close(fd);
        return InvalidHandle;
    };

    // A handle of 0 means "no handle" to the callers: keep descriptor 0 (a closed stdin)
    // out of their hands.
    if (fd == 0) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (moved < 0)
            return failAndClose(errno);
        ::close(fd);
        fd = moved;
    }

    struct stat st;
    if (::fstat(fd, &st) != 0)
        return failAndClose(errno);
    if (S_ISDIR(st.st_mode))
        return failAndClose(EISDIR);

    if (const int refused = ApplySharing(fd, wantRead, wantWrite, share))
        return failAndClose(refused);

    if (emptyIt && ::ftruncate(fd, 0) != 0)
        return failAndClose(errno);

    HandleState state;
    state.canRead = wantRead;
    state.canWrite = wantWrite;
    state.noBuffering = noBuffering;
    if (flags & kFileFlagDeleteOnClose) {
        // Noted now: the current directory may change before the close.
        if (!path.empty() && path.front() == '/') {
            state.deletePath = path;
        } else {
            const std::string cwd = CurrentDirectoryUtf8();
            if (cwd.empty())
                return failAndClose(static_cast<int>(tLastError));
            state.deletePath = cwd + (cwd.back() == '/' ? "" : "/") + path;
        }
    }
    HandleTable &t = Handles();
    std::lock_guard lock(t.mutex);
    t.states[fd] = std::move(state);
    return fd;
}

uint32_t LastError()
{
    return tLastError;
}

bool CloseFile(Handle h)
{
    const int fd = Descriptor(h);
    if (fd < 0)
        return false;
    std::string deletePath;
    {
        HandleTable &t = Handles();
        std::lock_guard lock(t.mutex);
        const auto it = t.states.find(fd);
        if (it != t.states.end()) {
            deletePath = std::move(it->second.deletePath);
            t.states.erase(it);
        }
    }
    if (!deletePath.empty())
        ::unlink(deletePath.c_str()); // a file someone else removed already is no failure
    if (::close(fd) != 0) {
        KeepError(errno);
        return false;
    }
    return true;
}

int64_t ReadFile(Handle h, void *buffer, int64_t count)
{
    IoRights rights;
    const int fd = DescriptorWith(h, &IoRights::canRead, rights);
    if (fd < 0)
        return -1;
    if (count <= 0)
        return 0;
    ssize_t n;
    do {
        n = ::read(fd, buffer, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        KeepError(errno);
        return -1;
    }
    if (rights.noBuffering && n > 0)
        DropFromCache(fd, n);
    return n;
}

int64_t WriteFile(Handle h, const void *buffer, int64_t count)
{
    IoRights rights;
    const int fd = DescriptorWith(h, &IoRights::canWrite, rights);
    if (fd < 0)
        return -1;
    // A file write on Windows writes everything or fails; a POSIX write may stop early
    // (a signal, a size limit). Carry on after a short write and report what got through.
    const auto *p = static_cast<const char *>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, p + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            KeepError(errno);
            if (done == 0)
                return -1;
            break;
        }
        if (n == 0) {
            KeepError(ENOSPC); // nothing more would go: tell the caller why the write stopped short
            break;
        }
        done += n;
    }
    if (rights.noBuffering && done > 0)
        DropFromCache(fd, done);
    return done;
}

int64_t SeekFile(Handle h, int64_t offset, SeekOrigin origin)
{
    const int fd = Descriptor(h);
    if (fd < 0)
        return -1;
    const int whence = origin == SeekOrigin::Begin     ? SEEK_SET
                       : origin == SeekOrigin::Current ? SEEK_CUR
                                                       : SEEK_END;
    const off_t pos = ::lseek(fd, static_cast<off_t>(offset), whence);
    if (pos < 0) {
        KeepError(errno);
        return -1;
    }
    return pos;
}

namespace {
// strerror_r comes in two shapes: the GNU one returns the text, the XSI one fills the buffer.
[[maybe_unused]] const char *PickErrorText(const char *gnuText, const char *)
{
    return gnuText;
}
[[maybe_unused]] const char *PickErrorText(int xsiResult, const char *buffer)
{
    return xsiResult == 0 ? buffer : nullptr;
}
} // namespace

std::u16string SystemErrorText(uint32_t error)
{
    char buffer[512] = {};
    const char *text =
        PickErrorText(::strerror_r(static_cast<int>(error), buffer, sizeof buffer), buffer);
    if (text == nullptr || *text == '\0')
        return u"Unknown error " + Utf16FromUtf8(std::to_string(error));
    return Utf16FromUtf8(text);
}

void ShellNotifyUpdate(const std::u16string &)
{
    // Nothing to announce: the file system itself tells watchers (inotify, fanotify) about
    // every change, and file managers listen there.
}

bool ChangeDirectory(const std::u16string &dir)
{
    if (::chdir(Utf8FromUtf16(dir).c_str()) != 0) {
        KeepError(errno);
        return false;
    }
    return true;
}

std::u16string CurrentDirectory()
{
    return Utf16FromUtf8(CurrentDirectoryUtf8());
}

std::string ToAnsiCodePage(const std::u16string &text)
{
    // POSIX file names and the C library's 8-bit strings are bytes that, under every locale
    // this program meets, are UTF-8; so the "ANSI" form handed to the device library is
    // UTF-8, and every character survives.
    return Utf8FromUtf16(text);
}

bool DefaultBeep(uint32_t)
{
    return false; // no system beep service: the window layer beeps through its toolkit
}

void SleepMs(uint32_t milliseconds)
{
    timespec request{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
    timespec remaining{};
    while (::nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

std::u16string ExecutableFolder()
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return u"./";
    const std::string_view path(buf, static_cast<size_t>(n));
    return Utf16FromUtf8(path.substr(0, path.rfind('/') + 1));
}

std::u16string_view PathSeparators()
{
    return u"/";
}

Result<void *> LoadSharedLibrary(const std::string &path)
{
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *text = dlerror();
        return Fail(text ? text : "unknown loader error");
    }
    return library;
}

void *SharedLibraryExport(void *library, const char *name)
{
    dlerror();
    return dlsym(library, name);
}

void UnloadSharedLibrary(void *library)
{
    dlclose(library);
}

} // namespace platform
