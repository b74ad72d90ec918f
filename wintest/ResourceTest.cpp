// The program's resources, read back from a built executable: the manifest the loader applies
// and the main icon.
#include "wintest/WinTest.h"

#include "wintest/Support.h"

#include <windows.h>

#include <cstring>

using namespace wintest;

namespace {

// Loads the built program as data only, for its resources, so none of its code runs. The module is
// freed when the object goes.
struct Image
{
    HMODULE module = nullptr;
    Image()
    {
        const std::wstring path = ExecutableFolder() + L"harlune-cal-core.exe";
        module = LoadLibraryExW(path.c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    }
    ~Image()
    {
        if (module)
            FreeLibrary(module);
    }
    // Copies the resource of the given type and name into `bytes`. Returns false, leaving `bytes`
    // unchanged, when the resource is absent or cannot be loaded or locked.
    bool Find(LPCWSTR type, LPCWSTR name, std::string &bytes) const
    {
        const HRSRC info = FindResourceW(module, name, type);
        if (!info)
            return false;
        const HGLOBAL loaded = LoadResource(module, info);
        const void *data = loaded ? LockResource(loaded) : nullptr;
        if (!data)
            return false;
        // SizeofResource supplies the length, since the locked data has no terminator.
        bytes.assign(static_cast<const char *>(data), SizeofResource(module, info));
        return true;
    }
};

#pragma pack(push, 2)
// One entry of an icon group resource. Packing to 2 keeps it at its stored 14 bytes; natural
// alignment would round the size up to 16.
struct GroupIconEntry
{
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

} // namespace

TEST(ManifestDeclaresDpiControlsRightsAndSystems)
{
    Image image;
    REQUIRE(image.module);
    std::string manifest;
    // The manifest the loader reads for a program: RT_MANIFEST (24), identifier 1.
    REQUIRE(image.Find(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1), manifest));
    const char *required[] = {
        "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
        "PerMonitorV2, PerMonitor</dpiAwareness>",
        "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>",
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
        "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
        "{e2011457-1546-43c5-a5fe-008deee3d3f0}", // Vista
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", // 7
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", // 8
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", // 8.1
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", // 10
    };
    for (const char *text : required) {
        SCOPED_CASE(text);
        CHECK(manifest.find(text) != std::string::npos);
    }
}

TEST(MainIconHoldsEveryImage)
{
    Image image;
    REQUIRE(image.module);
    std::string group;
    REQUIRE(image.Find(MAKEINTRESOURCEW(14), L"MAINICON", group)); // RT_GROUP_ICON
    REQUIRE(group.size() >= 6);
    WORD count = 0;
    // The group starts with a 6-byte header whose third WORD, at offset 4, is the image count.
    std::memcpy(&count, group.data() + 4, 2);
    // For example, 4 images need 6 + 4 × 14 = 62 bytes.
    REQUIRE(group.size() == 6 + count * sizeof(GroupIconEntry));
    CHECK_EQ(count, WORD(4)); // 256, 48, 32 and 16 pixels
    for (WORD i = 0; i < count; ++i) {
        GroupIconEntry e;
        std::memcpy(&e, group.data() + 6 + i * sizeof e, sizeof e);
        // A width byte of 0 stands for 256 pixels.
        SCOPED_CASE("icon of width " + std::to_string(e.width ? e.width : 256));
        std::string icon;
        // Each entry's id names the RT_ICON resource that holds the image, and that resource's
        // size must equal the entry's byte count.
        CHECK(image.Find(MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(e.id), icon)); // RT_ICON
        CHECK_EQ(icon.size(), size_t(e.bytes));
        CHECK_EQ(e.bitCount, WORD(32));
    }
}
