#include "StateStore.h"

#include "Results.h"
#include "StateFormat.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sim {

namespace {

// An open state file, kept across calls so that DACDirect costs a few system calls.
struct CachedFile
{
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    pid_t owner = 0; // a forked child shares the descriptor, and with it the lock: reopen
};

std::map<std::string, CachedFile> &Cache()
{
    static std::map<std::string, CachedFile> cache;
    return cache;
}

bool MakeFolders(const std::string &path)
{
    if (path.empty())
        return false;
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void SyncFolder(const std::string &folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// The open file at `path`, created when missing (and `create`); -1 on failure.
// `created` tells whether this call made the file.
int OpenStateFile(const std::string &folder, const std::string &path, bool create, bool &created)
{
    created = false;
    CachedFile &cached = Cache()[path];
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (cached.fd >= 0 && cached.dev == st.st_dev && cached.ino == st.st_ino &&
            cached.owner == getpid())
            return cached.fd;
    } else if (!create) {
        return -1;
    }
    if (cached.fd >= 0) {
        // In a forked child this closes only the child's copy; the parent keeps its own.
        close(cached.fd);
        cached = CachedFile{};
    }
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        if (!MakeFolders(folder))
            return -1;
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            created = true;
            SyncFolder(folder);
        }
    }
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    cached = CachedFile{fd, st.st_dev, st.st_ino, getpid()};
    return fd;
}

class FileLock
{
public:
    explicit FileLock(int fd) : fFd(fd)
    {
        while ((fOk = flock(fd, LOCK_EX) == 0) == false && errno == EINTR) {
        }
    }
    ~FileLock()
    {
        if (fOk)
            flock(fFd, LOCK_UN);
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool Ok() const { return fOk; }

private:
    int fFd;
    bool fOk = false;
};

bool WriteAll(int fd, const void *data, size_t size, off_t offset)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = pwrite(fd, p, size, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

bool ReadAll(int fd, void *data, size_t size, off_t offset)
{
    char *p = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t n = pread(fd, p, size, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        p += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

bool InitialiseFlash(int fd)
{
    const auto &image = NewFlashImage();
    return ftruncate(fd, off_t(FlashBytes)) == 0 && WriteAll(fd, image.data(), image.size(), 0) &&
           fdatasync(fd) == 0;
}

bool InitialiseOutputs(int fd)
{
    unsigned char bytes[kOutputsBytes];
    EncodeOutputs(OutputState{}, bytes);
    return ftruncate(fd, off_t(kOutputsBytes)) == 0 && WriteAll(fd, bytes, sizeof bytes, 0);
}

// Runs `body(fd)` on the board's flash file under its lock, after making a missing or
// damaged flash a new one.
template <typename Body>
uint32_t WithFlash(const std::string &folder, const std::string &path, Body body)
{
    bool created = false;
    const int fd = OpenStateFile(folder, path, true, created);
    if (fd < 0)
        return result::IoDeviceError;
    FileLock lock(fd);
    if (!lock.Ok())
        return result::IoDeviceError;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return result::IoDeviceError;
    if (size_t(st.st_size) != FlashBytes && !InitialiseFlash(fd))
        return result::IoDeviceError;
    return body(fd) ? result::Success : result::IoDeviceError;
}

// Runs `body(state)` on the board's outputs under their lock; when it returns true the
// state is written back.
template <typename Body>
uint32_t WithOutputs(const std::string &folder, const std::string &path, Body body)
{
    bool created = false;
    const int fd = OpenStateFile(folder, path, true, created);
    if (fd < 0)
        return result::IoDeviceError;
    FileLock lock(fd);
    if (!lock.Ok())
        return result::IoDeviceError;
    unsigned char bytes[kOutputsBytes];
    OutputState state;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return result::IoDeviceError;
    if (size_t(st.st_size) != kOutputsBytes || !ReadAll(fd, bytes, sizeof bytes, 0) ||
        !DecodeOutputs(bytes, state)) {
        if (!InitialiseOutputs(fd))
            return result::IoDeviceError;
        state = OutputState{};
    }
    if (!body(state))
        return result::Success;
    EncodeOutputs(state, bytes);
    return WriteAll(fd, bytes, sizeof bytes, 0) ? result::Success : result::IoDeviceError;
}

} // namespace

std::string StateFolderFromEnvironment(const char *value)
{
    if (value && *value)
        return value;
    const char *xdg = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char *home = std::getenv("HOME");
        if (home && *home) {
            base = home;
        } else if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir) {
            base = pw->pw_dir;
        } else {
            return {};
        }
        base += "/.local/state";
    }
    return base + "/harlune-cal/pellux-sim";
}

std::string StateStore::FlashPath(uint32_t board) const
{
    return fFolder + "/board-" + std::to_string(board) + ".flash";
}

std::string StateStore::OutputsPath(uint32_t board) const
{
    return fFolder + "/board-" + std::to_string(board) + ".out";
}

uint32_t StateStore::ReadOutputs(uint32_t board, OutputState &state)
{
    return WithOutputs(fFolder, OutputsPath(board), [&](OutputState &s) {
        state = s;
        return false;
    });
}

uint32_t StateStore::SetOutputs(uint32_t board, const OutputChange *changes, size_t count)
{
    return WithOutputs(fFolder, OutputsPath(board), [&](OutputState &s) {
        for (size_t i = 0; i < count; ++i)
            s.counts.at(changes[i].channel) = changes[i].counts;
        return true;
    });
}

uint32_t StateStore::SetRange(uint32_t board, uint32_t range)
{
    return WithOutputs(fFolder, OutputsPath(board), [&](OutputState &s) {
        s.range = range;
        return true;
    });
}

uint32_t StateStore::ReadEntry(uint32_t board, uint32_t channel, uint16_t counts, uint16_t &entry)
{
    return WithFlash(fFolder, FlashPath(board), [&](int fd) {
        unsigned char bytes[2];
        if (!ReadAll(fd, bytes, 2, off_t(channel * 2 * SectorBytes + 2u * counts)))
            return false;
        entry = GetU16(bytes);
        return true;
    });
}

uint32_t StateStore::ReadTable(uint32_t board, uint32_t channel, Table &table)
{
    return WithFlash(fFolder, FlashPath(board), [&](int fd) {
        std::vector<unsigned char> bytes(2 * SectorBytes);
        if (!ReadAll(fd, bytes.data(), bytes.size(), off_t(channel * 2 * SectorBytes)))
            return false;
        for (size_t i = 0; i < TableEntries; ++i)
            table[i] = GetU16(bytes.data() + 2 * i);
        return true;
    });
}

uint32_t StateStore::EraseSector(uint32_t board, uint32_t sector)
{
    return WithFlash(fFolder, FlashPath(board), [&](int fd) {
        const std::vector<unsigned char> erased(SectorBytes, 0xFF);
        return WriteAll(fd, erased.data(), erased.size(), off_t(sector * SectorBytes)) &&
               fdatasync(fd) == 0;
    });
}

uint32_t StateStore::WriteTable(uint32_t board, uint32_t channel, const Table &table)
{
    return WithFlash(fFolder, FlashPath(board), [&](int fd) {
        std::vector<unsigned char> bytes(2 * SectorBytes);
        for (size_t i = 0; i < TableEntries; ++i)
            PutU16(bytes.data() + 2 * i, table[i]);
        return WriteAll(fd, bytes.data(), bytes.size(), off_t(channel * 2 * SectorBytes)) &&
               fdatasync(fd) == 0;
    });
}

uint32_t StateStore::ResetBoard(uint32_t board, bool onlyIfPresent)
{
    const std::string paths[2] = {FlashPath(board), OutputsPath(board)};
    for (int i = 0; i < 2; ++i) {
        bool created = false;
        const int fd = OpenStateFile(fFolder, paths[i], !onlyIfPresent, created);
        if (fd < 0) {
            if (onlyIfPresent && errno == ENOENT)
                continue;
            return result::IoDeviceError;
        }
        FileLock lock(fd);
        if (!lock.Ok() || !(i == 0 ? InitialiseFlash(fd) : InitialiseOutputs(fd)))
            return result::IoDeviceError;
    }
    return result::Success;
}

} // namespace sim
