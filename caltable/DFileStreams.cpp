/*
 * Turns a set of open-mode flags into the system's open parameters, opens the file (or raises),
 * and wraps the handle in a stream with little-endian typed reads and writes. DFileOpenRequest is
 * the single place where flags become access, sharing, disposition and flag bits, and the
 * constructor and the destructor both rely on it. Reads check BytesLeft before touching the file,
 * so a shortage raises with the position unchanged. Writes report their count instead of raising.
 * After closing, the destructor calls DFileShellNotify with the file's path when ChangeNotify is
 * set.
 */
#include "caltable/DFileStreams.h"

#include <algorithm>
#include <limits>

// A plain function pointer, so an observer can be swapped in. The destructor calls it only after
// the handle is closed.
TDFileShellNotify DFileShellNotify = platform::ShellNotifyUpdate;

TDFileOpenRequest DFileOpenRequest(_TDFileOpenModes Mode) noexcept
{
    TDFileOpenRequest r;
    if (Mode.Contains(dfBaseReadRight))
        r.Access |= platform::kGenericRead;
    if (Mode.Contains(dfBaseWriteRight))
        r.Access |= platform::kGenericWrite;

    // Read and write sharing are granted by default, and the deny flags take them away; for
    // example, {dfBaseDenyWriteRight} leaves only kFileShareRead.
    r.Share = platform::kFileShareRead | platform::kFileShareWrite;
    if (Mode.Contains(dfBaseDenyReadRight))
        r.Share &= ~platform::kFileShareRead;
    if (Mode.Contains(dfBaseDenyWriteRight))
        r.Share &= ~platform::kFileShareWrite;
    if (Mode.Contains(dfBaseDelete))
        r.Share |= platform::kFileShareDelete;

    const bool create = Mode.Contains(dfBaseCreate);
    const bool always = Mode.Contains(dfBaseAlways);
    // With both flags, as WriteCalTableFile passes them, an existing file is emptied and replaced.
    // With dfBaseCreate alone, an existing file makes the open fail.
    r.Disposition = create ? (always ? platform::kCreateAlways : platform::kCreateNew)
                           : (always ? platform::kOpenAlways : platform::kOpenExisting);

    r.Flags = platform::kFileAttributeNormal;
    if (Mode.Contains(dfBaseDoNotBuffer))
        r.Flags |= platform::kFileFlagNoBuffering;
    if (Mode.Contains(dfBaseDelete))
        r.Flags |= platform::kFileFlagDeleteOnClose;

    // A notification is due whenever the file may have been changed or deleted on close.
    r.ChangeNotify = Mode.Contains(dfBaseWriteRight) || Mode.Contains(dfBaseDelete);
    return r;
}

String SystemErrorText(uint32_t Error)
{
    return platform::SystemErrorText(Error);
}

namespace {

platform::Handle OpenOrRaise(const String &FileName, _TDFileOpenModes Mode)
{
    const TDFileOpenRequest r = DFileOpenRequest(Mode);
    const platform::Handle h =
        platform::OpenFile(FileName, r.Access, r.Share, r.Disposition, r.Flags);
    // The error is read right after the failed open, before any other call can overwrite it.
    if (h == 0 || h == platform::InvalidHandle) {
        const uint32_t error = platform::LastError();
        throw Exception(
            Str(Mode.Contains(dfBaseCreate) ? "Cannot create file " : "Cannot open file ") +
            FileName + Str(", error ") + UIntToStr(error) + Str(": ") + SystemErrorText(error));
    }
    return h;
}

[[noreturn]] void RaiseRead(const char *message)
{
    throw EReadError(Str(message));
}

// The four bytes of a RIFF type code, each taken as one character.
String TypeText(const uint8_t *code)
{
    // Each byte is widened to one UTF-16 unit as it stands, with no decoding.
    return String{char16_t(code[0]), char16_t(code[1]), char16_t(code[2]), char16_t(code[3])};
}

uint32_t LittleEndian32(const uint8_t *b)
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// A single Read takes at most this many bytes.
constexpr int64_t kMaxReadCount = std::numeric_limits<int32_t>::max();

} // namespace

// The open runs inside the base initializer, so a refused open throws before the stream exists and
// no destructor runs. Recomputing the request for ChangeNotify gives the same value as the one
// used for the open.
TDFileStream::TDFileStream(const String &FileName, _TDFileOpenModes Mode)
    : THandleStream(OpenOrRaise(FileName, Mode)), ChangeNotify(DFileOpenRequest(Mode).ChangeNotify),
      Path(FileName)
{
}

TDFileStream::~TDFileStream()
{
    if (fHandle == 0 || fHandle == platform::InvalidHandle)
        return;
    platform::CloseFile(fHandle);
    // Notifying after the close means any observer sees the file's final contents.
    if (ChangeNotify)
        DFileShellNotify(Path);
}

int64_t TDFileStream::BytesLeft()
{
    return Size() - Position();
}

int32_t TDFileStream::WriteStr(RawByteString S)
{
    // Strings longer than one Read's limit are cut to that limit, and the smaller returned count
    // shows it; WriteCalTableFile compares that count with the table's size.
    const auto count = static_cast<int32_t>(std::min<size_t>(S.size(), kMaxReadCount));
    return Write(S.data(), count);
}

int32_t TDFileStream::WriteByte(uint8_t D)
{
    return Write(&D, 1);
}

int32_t TDFileStream::WriteWord(uint16_t D)
{
    // Low byte first.
    const uint8_t b[2] = {uint8_t(D), uint8_t(D >> 8)};
    return Write(b, 2);
}

int32_t TDFileStream::WriteDWord(uint32_t D)
{
    const uint8_t b[4] = {uint8_t(D), uint8_t(D >> 8), uint8_t(D >> 16), uint8_t(D >> 24)};
    return Write(b, 4);
}

void TDFileStream::ReadExactly(uint8_t *bytes, int32_t count, const char *shortage,
                               const char *underrun)
{
    // The shortage is detected before any byte is read, so the position stays put. An underrun
    // happens after the read has already advanced the position.
    if (BytesLeft() < count)
        RaiseRead(shortage);
    if (Read(bytes, count) < count)
        RaiseRead(underrun);
}

uint8_t TDFileStream::ReadByte()
{
    uint8_t b = 0;
    ReadExactly(&b, 1, "Insufficient data to read a byte.", "Buffer underrun reading a byte.");
    return b;
}

uint16_t TDFileStream::ReadWord()
{
    uint8_t b[2] = {};
    ReadExactly(b, 2, "Insufficient data to read a word.", "Buffer underrun reading a word.");
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint32_t TDFileStream::ReadDWord()
{
    uint8_t b[4] = {};
    ReadExactly(b, 4, "Insufficient data to read a D-word.", "Buffer underrun reading a D-word.");
    return LittleEndian32(b);
}

RawByteString TDFileStream::ReadStr(int32_t MaxLen)
{
    // A MaxLen of zero or less, or a stream at its end, returns an empty string without reading.
    // Otherwise the result is trimmed to what Read actually delivered.
    const int64_t n = std::min<int64_t>(MaxLen, BytesLeft());
    if (n <= 0)
        return {};
    RawByteString s(static_cast<size_t>(n), '\0');
    s.resize(static_cast<size_t>(Read(s.data(), static_cast<int32_t>(n))));
    return s;
}

RawByteString TDFileStream::ReadLStr()
{
    const uint32_t count = ReadDWord();
    // The comparison is done in 64 bits. The Seek undoes ReadDWord's four bytes, leaving the
    // position on the count.
    if (count > BytesLeft()) {
        Seek(-4, platform::SeekOrigin::Current);
        RaiseRead("Buffer underrun reading a lengthed string.");
    }
    // The result holds the bytes that arrived; a count past what one Read takes (2 GiB)
    // therefore comes back short.
    RawByteString s(static_cast<size_t>(std::min<int64_t>(count, kMaxReadCount)), '\0');
    s.resize(static_cast<size_t>(Read(s.data(), static_cast<int32_t>(s.size()))));
    return s;
}

RawByteString TDFileStream::ReadRIFFChunk(uint32_t &Typ)
{
    if (BytesLeft() < 8)
        RaiseRead("Insufficient data to read a RIFF chunk header.");
    uint8_t header[8] = {};
    if (Read(header, 8) < 8)
        RaiseRead("Buffer underrun reading RIFF chunk header.");
    // For example, the header bytes 'a','b','c','d' give 0x64636261.
    Typ = LittleEndian32(header);
    const uint32_t length = LittleEndian32(header + 4);
    // The length is checked against the remaining bytes before the content buffer is allocated.
    if (length > BytesLeft())
        throw EReadError(Str("Insufficient data to read content for RIFF chunk of type [") +
                         TypeText(header) + Str("]."));
    // Content of 2 GiB or more does not fit one Read and comes back as an underrun.
    RawByteString content(length, '\0');
    const int32_t got =
        Read(content.data(), static_cast<int32_t>(std::min<int64_t>(length, kMaxReadCount)));
    if (got < 0 || static_cast<uint32_t>(got) < length)
        throw EReadError(Str("Buffer underrun reading content for RIFF chunk of type [") +
                         TypeText(header) + Str("]."));
    return content;
}
