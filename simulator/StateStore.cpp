// The state store over the system's files (SystemFiles.h). Open files are cached per process,
// so that DACDirect costs a few system calls, and reopened when the file on disk was removed
// or replaced.
#include "simulator/StateStore.h"

#include "simulator/Results.h"
#include "simulator/StateFormat.h"
#include "simulator/SystemFiles.h"

#include <map>
#include <vector>

namespace sim {

namespace {

// Never destroyed, so that calls from other static destructors still find their files.
std::map<std::string, sys::File *> &Cache()
{
    static auto *cache = new std::map<std::string, sys::File *>;
    return *cache;
}

// The open file at `path`, created (with its folder) when missing and `create`; null on
// failure, with `missing` set when the file does not exist and was not to be created.
sys::File *OpenStateFile(const std::string &folder, const std::string &path, bool create,
                         bool &missing)
{
    missing = false;
    // A reference into the map, so the assignments below update the cached entry. A path that
    // fails to open stays cached as null and is tried again on the next call.
    sys::File *&cached = Cache()[path];
    // A cached file is reused only while StillCurrent says it is still the file at `path`.
    // Otherwise it is closed and the path is opened again, so a file that another process removed
    // or replaced is picked up.
    if (cached && sys::StillCurrent(*cached, path))
        return cached;
    if (cached) {
        sys::Close(cached);
        cached = nullptr;
    }
    sys::File *file = sys::OpenExisting(path, missing);
    // Only a missing file is created. Any other open failure returns null with `missing` false,
    // which callers report as IoDeviceError; once creation starts, a failure is likewise an error,
    // not an absence.
    if (!file && missing && create) {
        missing = false;
        if (!sys::MakeFolders(folder))
            return nullptr;
        file = sys::OpenOrCreate(path);
    }
    cached = file;
    return file;
}

class FileLock
{
public:
    // Takes the lock in the constructor and releases it in the destructor only if it was taken, so
    // every return path out of a locked body unlocks.
    explicit FileLock(sys::File &file) : fFile(file), fOk(sys::Lock(file)) {}
    ~FileLock()
    {
        if (fOk)
            sys::Unlock(fFile);
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool Ok() const { return fOk; }

private:
    sys::File &fFile;
    bool fOk;
};

bool InitialiseFlash(sys::File &file)
{
    const auto &image = NewFlashImage();
    // Truncates before writing, so a longer damaged file loses its tail, and syncs as every flash
    // write does.
    return sys::Truncate(file, FlashBytes) && sys::WriteAt(file, image.data(), image.size(), 0) &&
           sys::Sync(file);
}

bool InitialiseOutputs(sys::File &file)
{
    unsigned char bytes[kOutputsBytes];
    EncodeOutputs(OutputState{}, bytes);
    // Outputs are not synced, unlike flash.
    return sys::Truncate(file, kOutputsBytes) && sys::WriteAt(file, bytes, sizeof bytes, 0);
}

// Runs `body(file, size)` on the state file at `path`, made when missing, under its lock.
template <typename Body>
uint32_t WithLockedFile(const std::string &folder, const std::string &path, Body body)
{
    bool missing = false;
    sys::File *file = OpenStateFile(folder, path, true, missing);
    if (!file)
        return result::IoDeviceError;
    FileLock lock(*file);
    uint64_t size = 0;
    // The size is read under the lock, so no other process can resize the file between the check
    // and the body.
    if (!lock.Ok() || !sys::Size(*file, size))
        return result::IoDeviceError;
    return body(*file, size) ? result::Success : result::IoDeviceError;
}

// Runs `body(file)` on the board's flash file under its lock, after making a missing or
// damaged flash a new one.
template <typename Body>
uint32_t WithFlash(const std::string &folder, const std::string &path, Body body)
{
    return WithLockedFile(folder, path, [&](sys::File &file, uint64_t size) {
        // Any size other than FlashBytes remakes the whole flash as new before the body runs. A
        // failed remake skips the body and gives IoDeviceError.
        return (size == FlashBytes || InitialiseFlash(file)) && body(file);
    });
}

// Runs `body(state)` on the board's outputs under their lock; when it returns true the
// state is written back.
template <typename Body>
uint32_t WithOutputs(const std::string &folder, const std::string &path, Body body)
{
    return WithLockedFile(folder, path, [&](sys::File &file, uint64_t size) {
        unsigned char bytes[kOutputsBytes];
        OutputState state;
        // A wrong size, a short read, or a bad magic or range rewrites the file at once as a new
        // board's outputs, and the body sees that default state.
        if (size != kOutputsBytes || !sys::ReadAt(file, bytes, sizeof bytes, 0) ||
            !DecodeOutputs(bytes, state)) {
            if (!InitialiseOutputs(file))
                return false;
            state = OutputState{};
        }
        // A body that returns false, as ReadOutputs does, leaves the file unwritten, yet the call
        // still succeeds.
        if (!body(state))
            return true;
        EncodeOutputs(state, bytes);
        return sys::WriteAt(file, bytes, sizeof bytes, 0);
    });
}

} // namespace

std::string StateFolderFromEnvironment(const char *value)
{
    if (value && *value)
        return value;
    return sys::DefaultStateFolder();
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
        // False, so WithOutputs does not write the unchanged state back.
        return false;
    });
}

uint32_t StateStore::SetOutputs(uint32_t board, const OutputChange *changes, size_t count)
{
    return WithOutputs(fFolder, OutputsPath(board), [&](OutputState &s) {
        // at() throws std::out_of_range for a channel of 16 or more, before anything is written.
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
    return WithFlash(fFolder, FlashPath(board), [&](sys::File &file) {
        unsigned char bytes[2];
        // Channel n's table starts at sector 2n, and each count moves 2 bytes further: channel 3,
        // counts 10 reads bytes 393,236 and 393,237.
        if (!sys::ReadAt(file, bytes, 2, uint64_t(channel) * 2 * SectorBytes + 2u * counts))
            return false;
        entry = GetU16(bytes);
        return true;
    });
}

uint32_t StateStore::ReadTable(uint32_t board, uint32_t channel, Table &table)
{
    return WithFlash(fFolder, FlashPath(board), [&](sys::File &file) {
        std::vector<unsigned char> bytes(2 * SectorBytes);
        if (!sys::ReadAt(file, bytes.data(), bytes.size(), uint64_t(channel) * 2 * SectorBytes))
            return false;
        for (size_t i = 0; i < TableEntries; ++i)
            table[i] = GetU16(bytes.data() + 2 * i);
        return true;
    });
}

uint32_t StateStore::EraseSector(uint32_t board, uint32_t sector)
{
    return WithFlash(fFolder, FlashPath(board), [&](sys::File &file) {
        // Addresses a single 64 KiB sector at sector × SectorBytes, while each table spans two
        // sectors.
        const std::vector<unsigned char> erased(SectorBytes, 0xFF);
        return sys::WriteAt(file, erased.data(), erased.size(), uint64_t(sector) * SectorBytes) &&
               sys::Sync(file);
    });
}

uint32_t StateStore::WriteTable(uint32_t board, uint32_t channel, const Table &table)
{
    return WithFlash(fFolder, FlashPath(board), [&](sys::File &file) {
        std::vector<unsigned char> bytes(2 * SectorBytes);
        for (size_t i = 0; i < TableEntries; ++i)
            PutU16(bytes.data() + 2 * i, table[i]);
        return sys::WriteAt(file, bytes.data(), bytes.size(),
                            uint64_t(channel) * 2 * SectorBytes) &&
               sys::Sync(file);
    });
}

std::string StateStore::ProbePath() const
{
    return fFolder + "/probe";
}

uint32_t StateStore::ReadProbe(Probe &probe)
{
    return WithLockedFile(fFolder, ProbePath(), [&](sys::File &file, uint64_t size) {
        unsigned char bytes[kProbeBytes];
        if (size != kProbeBytes || !sys::ReadAt(file, bytes, sizeof bytes, 0) ||
            !DecodeProbe(bytes, probe))
            probe = Probe{};
        return true;
    });
}

uint32_t StateStore::SetProbe(const Probe &probe)
{
    return WithLockedFile(fFolder, ProbePath(), [&](sys::File &file, uint64_t) {
        unsigned char bytes[kProbeBytes];
        EncodeProbe(probe, bytes);
        // Truncating keeps the file exactly kProbeBytes long, the only size ReadProbe accepts.
        return sys::Truncate(file, kProbeBytes) && sys::WriteAt(file, bytes, sizeof bytes, 0);
    });
}

uint32_t StateStore::ResetBoard(uint32_t board, bool onlyIfPresent)
{
    const std::string paths[2] = {FlashPath(board), OutputsPath(board)};
    for (int i = 0; i < 2; ++i) {
        bool missing = false;
        // With onlyIfPresent a missing file is not created and is skipped. A present file is
        // rewritten whole, whatever it held, under its lock.
        sys::File *file = OpenStateFile(fFolder, paths[i], !onlyIfPresent, missing);
        if (!file) {
            if (missing)
                continue;
            return result::IoDeviceError;
        }
        FileLock lock(*file);
        if (!lock.Ok() || !(i == 0 ? InitialiseFlash(*file) : InitialiseOutputs(*file)))
            return result::IoDeviceError;
    }
    return result::Success;
}

} // namespace sim
