// The file stream's reads over arbitrary file contents. The input is written to a temporary
// file and opened with read rights; the file's own bytes then choose the reads: each step
// reads one byte with ReadByte and takes it, modulo 7, as the next read (ReadByte, ReadWord,
// ReadDWord, ReadStr with a length from the next byte, ReadStr with a signed length from the
// next D-word, ReadLStr, ReadRIFFChunk), until the file is used up. Every step runs in lock
// step with a model of the same reads over the input in memory: values, EReadError and the
// position afterwards must agree. An EReadError leaves the stream usable, so the steps go on
// after one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

#include "caltable/DFileStreams.h"
#include "fuzz/FuzzCheck.h"

namespace {

// One temporary file per process, removed when the process ends normally.
class ScratchFile
{
public:
    ScratchFile()
    {
        fName = (std::filesystem::temp_directory_path() / "harlune-fuzz-stream-XXXXXX").string();
        const int fd = mkstemp(fName.data());
        FUZZ_CHECK(fd >= 0);
        close(fd);
    }
    ~ScratchFile() { unlink(fName.c_str()); }

    void Fill(const uint8_t *data, size_t size) const
    {
        const int fd = open(fName.c_str(), O_WRONLY | O_TRUNC);
        FUZZ_CHECK(fd >= 0);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = write(fd, data + done, size - done);
            FUZZ_CHECK(n > 0);
            done += size_t(n);
        }
        close(fd);
    }
    String Name() const { return Utf8ToString(fName); }

private:
    std::string fName;
};

// The reads as the stream's contract describes them, over bytes in memory. Each returns
// nullopt where the stream must raise EReadError, and then leaves the position alone (the
// RIFF chunk aside, see ReadRIFFChunk).
class Model
{
public:
    Model(const uint8_t *data, size_t size) : fData(data), fSize(size) {}

    size_t Position() const { return fPos; }
    void SetPosition(size_t pos) { fPos = pos; }

    std::optional<uint32_t> ReadLittleEndian(size_t bytes)
    {
        if (Left() < bytes)
            return std::nullopt;
        uint32_t v = 0;
        for (size_t i = 0; i < bytes; ++i)
            v |= uint32_t(fData[fPos + i]) << (8 * i);
        fPos += bytes;
        return v;
    }
    std::string ReadStr(int32_t maxLen)
    {
        if (maxLen <= 0)
            return {};
        return Take(std::min<size_t>(size_t(maxLen), Left()));
    }
    std::optional<std::string> ReadLStr()
    {
        if (Left() < 4)
            return std::nullopt;
        const size_t start = fPos;
        const uint32_t count = *ReadLittleEndian(4);
        if (count > Left()) {
            fPos = start;
            return std::nullopt;
        }
        return Take(count);
    }
    // Where a chunk's content is missing, the stream may stand before or after the header:
    // the caller accepts either.
    std::optional<std::string> ReadRIFFChunk(uint32_t &typ)
    {
        if (Left() < 8)
            return std::nullopt;
        const size_t start = fPos;
        typ = *ReadLittleEndian(4);
        const uint32_t length = *ReadLittleEndian(4);
        if (length > Left()) {
            fPos = start;
            return std::nullopt;
        }
        return Take(length);
    }

private:
    size_t Left() const { return fSize - fPos; }
    std::string Take(size_t n)
    {
        std::string s(reinterpret_cast<const char *>(fData + fPos), n);
        fPos += n;
        return s;
    }

    const uint8_t *fData;
    size_t fSize;
    size_t fPos = 0;
};

// Runs one read on the stream; nullopt when it raised EReadError.
template <typename F> auto Try(F read) -> std::optional<decltype(read())>
{
    try {
        return read();
    } catch (const EReadError &) {
        return std::nullopt;
    }
}

void CheckPosition(TDFileStream &stream, const Model &model)
{
    FUZZ_CHECK(stream.Position() == int64_t(model.Position()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const ScratchFile file;
    file.Fill(data, size);

    TDFileStream stream(file.Name(), {dfBaseReadRight});
    FUZZ_CHECK(stream.Size() == int64_t(size));
    Model model(data, size);

    while (true) {
        const auto op = Try([&] { return stream.ReadByte(); });
        const auto expectedOp = model.ReadLittleEndian(1);
        FUZZ_CHECK(op.has_value() == expectedOp.has_value());
        CheckPosition(stream, model);
        if (!op)
            break;
        FUZZ_CHECK(*op == *expectedOp);

        switch (*op % 7) {
        case 0:
        case 1:
        case 2: {
            const size_t bytes = size_t(1) << (*op % 7);
            const auto got = Try([&]() -> uint32_t {
                if (bytes == 1)
                    return stream.ReadByte();
                if (bytes == 2)
                    return stream.ReadWord();
                return stream.ReadDWord();
            });
            FUZZ_CHECK(got == model.ReadLittleEndian(bytes));
            break;
        }
        case 3:
        case 4: {
            // The length comes from the file too: one byte, or a signed D-word.
            std::optional<int32_t> maxLen;
            if (*op % 7 == 3) {
                const auto b = Try([&] { return stream.ReadByte(); });
                FUZZ_CHECK(b == model.ReadLittleEndian(1));
                maxLen = b;
            } else {
                const auto d = Try([&] { return stream.ReadDWord(); });
                FUZZ_CHECK(d == model.ReadLittleEndian(4));
                if (d)
                    maxLen = int32_t(*d);
            }
            CheckPosition(stream, model);
            if (maxLen) {
                // ReadStr never raises: an EReadError escaping here is a crash.
                const std::string got = stream.ReadStr(*maxLen);
                FUZZ_CHECK(got == model.ReadStr(*maxLen));
            }
            break;
        }
        case 5: {
            const auto got = Try([&] { return stream.ReadLStr(); });
            FUZZ_CHECK(got == model.ReadLStr());
            break;
        }
        case 6: {
            uint32_t typ = 0xA5A5A5A5, expectedTyp = 0x5A5A5A5A;
            const size_t start = model.Position();
            const auto got = Try([&] { return stream.ReadRIFFChunk(typ); });
            const auto expected = model.ReadRIFFChunk(expectedTyp);
            FUZZ_CHECK(got == expected);
            if (got)
                FUZZ_CHECK(typ == expectedTyp);
            if (!got && stream.Position() == int64_t(start + 8))
                model.SetPosition(start + 8);
            break;
        }
        }
        CheckPosition(stream, model);
    }
    // At the end every read either raises or, for ReadStr, returns nothing.
    FUZZ_CHECK(stream.ReadStr(0x7FFFFFFF).empty());
    FUZZ_CHECK(!Try([&] { return stream.ReadLStr(); }));
    uint32_t typ = 0;
    FUZZ_CHECK(!Try([&] { return stream.ReadRIFFChunk(typ); }));
    return 0;
}
