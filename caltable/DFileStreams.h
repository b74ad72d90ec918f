// TDFileStream: a file stream opened by a set of flags, with typed reads and writes.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "framework/Classes.h"
#include "framework/SysUtils.h"

// How a TDFileStream opens its file. A member's value is its bit number in _TDFileOpenModes.
enum _TDFileOpenMode : uint8_t
{
    dfBaseCreate = 0,         // create: CREATE_ALWAYS with dfBaseAlways, else CREATE_NEW
    dfBaseAlways = 1,         // without dfBaseCreate: OPEN_ALWAYS instead of OPEN_EXISTING
    dfBaseReadRight = 2,      // GENERIC_READ
    dfBaseWriteRight = 3,     // GENERIC_WRITE; the shell hears of the change at the close
    dfBaseDenyReadRight = 4,  // share mode without FILE_SHARE_READ
    dfBaseDenyWriteRight = 5, // share mode without FILE_SHARE_WRITE
    dfBaseDoNotBuffer = 6,    // FILE_FLAG_NO_BUFFERING
    dfBaseDelete = 7,         // FILE_SHARE_DELETE and FILE_FLAG_DELETE_ON_CLOSE; notifies
};

// A set of _TDFileOpenMode, one byte: member n is bit n.
class _TDFileOpenModes
{
public:
    constexpr _TDFileOpenModes() noexcept = default;
    constexpr _TDFileOpenModes(std::initializer_list<_TDFileOpenMode> members) noexcept
    {
        for (const _TDFileOpenMode m : members)
            fBits = static_cast<uint8_t>(fBits | (1u << m));
    }
    static constexpr _TDFileOpenModes FromByte(uint8_t bits) noexcept
    {
        _TDFileOpenModes s;
        s.fBits = bits;
        return s;
    }

    constexpr bool Contains(_TDFileOpenMode m) const noexcept { return (fBits >> m) & 1u; }
    constexpr uint8_t Byte() const noexcept { return fBits; }
    constexpr bool operator==(const _TDFileOpenModes &) const noexcept = default;

private:
    uint8_t fBits = 0;
};

// What a mode set asks of the system's file open.
struct TDFileOpenRequest
{
    uint32_t Access = 0;
    uint32_t Share = 0;
    uint32_t Disposition = 0;
    uint32_t Flags = 0;
    bool ChangeNotify = false;
    bool operator==(const TDFileOpenRequest &) const = default;
};

TDFileOpenRequest DFileOpenRequest(_TDFileOpenModes Mode) noexcept;

// The system's text for a system error number.
String SystemErrorText(uint32_t Error);

// Where a closing stream reports its changed file; platform::ShellNotifyUpdate unless a test
// puts an observer here.
using TDFileShellNotify = void (*)(const String &path);
extern TDFileShellNotify DFileShellNotify;

// A stream over a file it opens itself and closes in its destructor. Every read and write is
// one system call on the handle; there is no buffer. Failed reads raise EReadError and leave
// the stream usable; writes never raise, a short count tells.
class TDFileStream : public THandleStream
{
public:
    // Opens FileName (exactly as given, relative or not) as Mode says, positioned at the
    // start. Raises Exception "Cannot create file <name>, error <n>: <text>" (with
    // dfBaseCreate) or "Cannot open file ..." when the system refuses.
    TDFileStream(const String &FileName, _TDFileOpenModes Mode);
    // Closes the file and then, with ChangeNotify, tells the shell that Path changed.
    ~TDFileStream() override;

    // Each write is one base Write; the result is the count it reports. Little-endian.
    int32_t WriteStr(RawByteString S);
    int32_t WriteByte(uint8_t D);
    int32_t WriteWord(uint16_t D);
    int32_t WriteDWord(uint32_t D);

    // Little-endian reads of exactly 1, 2 and 4 bytes.
    uint8_t ReadByte();
    uint16_t ReadWord();
    uint32_t ReadDWord();
    // Up to MaxLen bytes, fewer near the end of the file; never raises.
    RawByteString ReadStr(int32_t MaxLen);
    // A 32-bit byte count followed by that many bytes. When the bytes are not there, the
    // position is put back on the count before raising.
    RawByteString ReadLStr();
    // One RIFF chunk: 4-byte type, 4-byte length, content. Typ receives the type code with its
    // first character in the lowest byte; the result is the content. A pad byte after odd
    // content is not skipped.
    RawByteString ReadRIFFChunk(uint32_t &Typ);

    // True when the file was opened with dfBaseWriteRight or dfBaseDelete.
    bool ChangeNotify = false;

protected:
    // The file name as passed to the constructor.
    String Path;

private:
    // Size minus position, in 64 bits so that files of 2 GiB and more read correctly.
    int64_t BytesLeft();
    // Reads exactly `count` bytes into `bytes`, or raises EReadError with `shortage` when the
    // file holds fewer, or with `underrun` when the read stops short.
    void ReadExactly(uint8_t *bytes, int32_t count, const char *shortage, const char *underrun);
};
