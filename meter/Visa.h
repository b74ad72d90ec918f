// The installed VISA library as a way to reach a meter: bound by name when it is first needed
// (libvisa.so on Linux; visa64.dll, then visa32.dll, from the system folder on 64-bit Windows,
// visa32.dll on 32-bit Windows), or from the file HARLUNE_VISA_LIBRARY names, which then is
// the only one tried (labs whose VISA has another name, and the tests with our own library,
// simulator/visa/). Nine entry points are taken by name; a library that lacks one is refused
// with a message naming the library and what it lacks. Free of Qt.
//
// The types below are declared here from the VISA standard (VPP-4.3, visatype.h) rather than
// taken from a vendor's header, which the build does not have: ViStatus is 32-bit signed,
// ViSession and ViObject 32-bit unsigned, ViAttrState 64-bit in a 64-bit build and 32-bit in a
// 32-bit one, and every entry point is __stdcall on 32-bit Windows (where it differs). This
// header, like device/Pellux.h, holds its own #if _WIN32 for the calling convention.
// Constants keep the standard's names so that they can be looked up.
#pragma once

#include "platform/Result.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#if defined(_WIN32)
#define HARLUNE_VISA_CALL __stdcall
#else
#define HARLUNE_VISA_CALL
#endif

namespace meter::visa {

using ViStatus = int32_t;
using ViUInt32 = uint32_t;
using ViObject = uint32_t;
using ViSession = ViObject;
using ViAttr = uint32_t;
using ViAccessMode = uint32_t;
using ViAttrState = std::conditional_t<(sizeof(void *) > 4), uint64_t, uint32_t>;
static_assert(sizeof(ViAttrState) == sizeof(void *), "ViAttrState is as wide as a pointer");

// Completion codes: negative is an error, zero or positive a success (viRead ends with
// VI_SUCCESS_TERM_CHAR or VI_SUCCESS_MAX_CNT as often as with VI_SUCCESS).
inline constexpr ViStatus VI_SUCCESS = 0;
inline constexpr ViStatus VI_SUCCESS_TERM_CHAR = 0x3FFF0005;
inline constexpr ViStatus VI_SUCCESS_MAX_CNT = 0x3FFF0006;
inline constexpr ViStatus VI_ERROR_SYSTEM_ERROR = ViStatus(0xBFFF0000u);
inline constexpr ViStatus VI_ERROR_INV_OBJECT = ViStatus(0xBFFF000Eu);
inline constexpr ViStatus VI_ERROR_RSRC_LOCKED = ViStatus(0xBFFF000Fu);
inline constexpr ViStatus VI_ERROR_RSRC_NFOUND = ViStatus(0xBFFF0011u);
inline constexpr ViStatus VI_ERROR_INV_RSRC_NAME = ViStatus(0xBFFF0012u);
inline constexpr ViStatus VI_ERROR_TMO = ViStatus(0xBFFF0015u);
inline constexpr ViStatus VI_ERROR_NSUP_ATTR = ViStatus(0xBFFF001Du);
inline constexpr ViStatus VI_ERROR_NSUP_ATTR_STATE = ViStatus(0xBFFF001Eu);
inline constexpr ViStatus VI_ERROR_IO = ViStatus(0xBFFF003Eu);
inline constexpr ViStatus VI_ERROR_NLISTENERS = ViStatus(0xBFFF005Fu);
inline constexpr ViStatus VI_ERROR_RSRC_BUSY = ViStatus(0xBFFF0072u);
inline constexpr ViStatus VI_ERROR_INTF_NUM_NCONFIG = ViStatus(0xBFFF00A5u);
inline constexpr ViStatus VI_ERROR_CONN_LOST = ViStatus(0xBFFF00A6u);
inline constexpr ViStatus VI_ERROR_MACHINE_NAVAIL = ViStatus(0xBFFF00A7u);

// Attributes.
inline constexpr ViAttr VI_ATTR_RSRC_CLASS = 0xBFFF0001u; // a string: "INSTR", "SOCKET", ...
inline constexpr ViAttr VI_ATTR_SEND_END_EN = 0x3FFF0016u;
inline constexpr ViAttr VI_ATTR_TERMCHAR = 0x3FFF0018u;
inline constexpr ViAttr VI_ATTR_TMO_VALUE = 0x3FFF001Au;
inline constexpr ViAttr VI_ATTR_TERMCHAR_EN = 0x3FFF0038u;
// The application's own, as wide as ViAttrState: VI_ATTR_USER_DATA_64 or _32.
inline constexpr ViAttr VI_ATTR_USER_DATA = sizeof(ViAttrState) == 8 ? 0x3FFF000Au : 0x3FFF0007u;

inline constexpr ViAccessMode VI_NULL = 0;
inline constexpr ViAttrState VI_TRUE = 1;
// viStatusDesc writes at most this many characters, its NUL included.
inline constexpr size_t StatusDescSize = 256;

extern "C" {
typedef ViStatus(HARLUNE_VISA_CALL *viOpenDefaultRM_t)(ViSession *sesn);
typedef ViStatus(HARLUNE_VISA_CALL *viOpen_t)(ViSession sesn, char *name, ViAccessMode mode,
                                              ViUInt32 timeout, ViSession *vi);
typedef ViStatus(HARLUNE_VISA_CALL *viClose_t)(ViObject vi);
typedef ViStatus(HARLUNE_VISA_CALL *viWrite_t)(ViSession vi, unsigned char *buf, ViUInt32 cnt,
                                               ViUInt32 *retCnt);
typedef ViStatus(HARLUNE_VISA_CALL *viRead_t)(ViSession vi, unsigned char *buf, ViUInt32 cnt,
                                              ViUInt32 *retCnt);
typedef ViStatus(HARLUNE_VISA_CALL *viSetAttribute_t)(ViObject vi, ViAttr attr, ViAttrState state);
typedef ViStatus(HARLUNE_VISA_CALL *viGetAttribute_t)(ViObject vi, ViAttr attr, void *state);
typedef ViStatus(HARLUNE_VISA_CALL *viClear_t)(ViSession vi);
typedef ViStatus(HARLUNE_VISA_CALL *viStatusDesc_t)(ViObject vi, ViStatus status, char *desc);
}

// The entry points of a bound library. A default-constructed table is unbound.
struct VisaLibrary
{
    viOpenDefaultRM_t viOpenDefaultRM = nullptr;
    viOpen_t viOpen = nullptr;
    viClose_t viClose = nullptr;
    viWrite_t viWrite = nullptr;
    viRead_t viRead = nullptr;
    viSetAttribute_t viSetAttribute = nullptr;
    viGetAttribute_t viGetAttribute = nullptr;
    viClear_t viClear = nullptr;
    viStatusDesc_t viStatusDesc = nullptr;
    // The file it was bound from, as it was asked for (a name or a path).
    std::string path;
};

// Calls visit(name, field) for each entry point: the name it is exported under and its field.
template <class Visit> void ForEachEntryPoint(VisaLibrary &library, Visit &&visit)
{
    visit("viOpenDefaultRM", library.viOpenDefaultRM);
    visit("viOpen", library.viOpen);
    visit("viClose", library.viClose);
    visit("viWrite", library.viWrite);
    visit("viRead", library.viRead);
    visit("viSetAttribute", library.viSetAttribute);
    visit("viGetAttribute", library.viGetAttribute);
    visit("viClear", library.viClear);
    visit("viStatusDesc", library.viStatusDesc);
}

// The variable that names the one VISA library to bind instead of the system's.
inline constexpr char VisaLibraryVariable[] = "HARLUNE_VISA_LIBRARY";

// The files tried, in order: HARLUNE_VISA_LIBRARY's alone when it is set and not empty, else
// the system's names (VisaLibraryPosix.cpp, VisaLibraryWindows.cpp).
std::vector<std::string> VisaLibraryNames();

// Loads the library at `path` (a file name the system searches for, or a path) and takes the
// nine entry points by name. A library once bound stays loaded for the rest of the process and
// binding it again gives the same table. The reason names the library and the system's reason
// it did not load, or every entry point it lacks.
platform::Result<const VisaLibrary *> BindVisaLibrary(const std::string &path);

// The installed VISA library: the first of VisaLibraryNames() that loads, bound. Tried again at
// each call (a VISA installed while the program runs is found), the loaded ones kept. The
// reason says what was tried; for a library that loads but lacks an entry point, that.
platform::Result<const VisaLibrary *> InstalledVisa();

// Whether InstalledVisa() binds. The one question the meter's other ways ask before they hand a
// resource to VISA (Meter::Open, and a GPIB resource without an adapter).
bool VisaInstalled();

// "viRead: TEXT (VISA status 0xBFFF0015)", TEXT viStatusDesc's for `status`, or only the
// number when the library has none.
std::string StatusText(const VisaLibrary &library, ViObject vi, const char *call, ViStatus status);

namespace detail {
// The system's names of the VISA library, in the order they are tried, one file per system
// (VisaLibraryPosix.cpp, VisaLibraryWindows.cpp). The library is loaded by the platform's
// loader (platform::LoadSharedLibrary, platform/SharedLibrary.h).
std::vector<std::string> SystemVisaNames();
} // namespace detail

} // namespace meter::visa
