// The VISA library on Windows. A VISA installs its library in the system folder: visa64.dll
// for 64-bit programs, with visa32.dll beside it (a 64-bit visa32.dll, which some installs
// alone provide), and visa32.dll for 32-bit programs (Windows shows those the 32-bit system
// folder under the same name). Only the system folder is looked in, by full path: never the
// current folder, where a visa64.dll would otherwise be taken for the lab's VISA.
#include "meter/Visa.h"

#include "platform/Unicode.h"

#include <windows.h>

namespace meter::visa::detail {

std::vector<std::string> SystemVisaNames()
{
    wchar_t buffer[MAX_PATH];
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    std::string folder;
    if (n > 0 && n < MAX_PATH)
        folder = platform::Utf8FromUtf16(std::u16string(buffer, buffer + n)) + '\\';
    if (sizeof(void *) == 8)
        return {folder + "visa64.dll", folder + "visa32.dll"};
    return {folder + "visa32.dll"};
}

} // namespace meter::visa::detail
