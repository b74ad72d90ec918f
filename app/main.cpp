// Start-up: bind the device library, then run the launcher until it closes.
#include "DeviceLibrary.h"
#include "Forms.h"
#include "MainUnit.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
#endif

namespace {

// The folder of the running executable, found without Qt so that the device library can be
// bound before anything else starts.
std::string ExecutableFolder()
{
#if defined(_WIN32)
    wchar_t buf[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
    std::wstring path(buf, n);
    path.erase(path.find_last_of(L"\\/") + 1);
    const int len = WideCharToMultiByte(CP_UTF8, 0, path.c_str(), int(path.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string out(len, '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.c_str(), int(path.size()), out.data(), len, nullptr,
                        nullptr);
    return out;
#else
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "./";
    std::string path(buf, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    // The device library is bound before any window exists; without it the program does
    // not start.
    std::string error;
    if (!device::BindDeviceLibrary(device::DeviceLibraryPathIn(ExecutableFolder()), error)) {
        std::fprintf(stderr, "harlune-cal: %s\n", error.c_str());
        return 1;
    }

    QApplication qtApp(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/harlune-cal-256.png")));
    TApplication app;
    app.Initialize();
    MainForm = app.CreateForm<TMainForm>();
    app.Run();
    return 0;
}
