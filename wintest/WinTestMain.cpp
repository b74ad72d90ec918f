/*
 * Implements the runner declared in WinTest.h. main runs each registered case in registry order,
 * clears the shared failure flag before it, and counts the case as failed if Fail ran during it.
 * Fail prints its message prefixed by the labels on the scope stack, which Scope pushes on
 * construction and pops on destruction.
 */
#include "wintest/WinTest.h"

#include "framework/SysUtils.h"

#include <cstdio>
#include <exception>

namespace wintest {

namespace {
bool gFailed = false;
std::vector<std::string> gScopes;
} // namespace

std::vector<Case> &Registry()
{
    // A function-local static is built on first call, so TEST registrations made during static
    // initialisation of other files find the vector ready.
    static std::vector<Case> cases;
    return cases;
}

void Fail(const char *file, int line, const std::string &what)
{
    gFailed = true;
    std::string where;
    for (const std::string &s : gScopes)
        where += " [" + s + "]";
    std::printf("    %s:%d:%s %s\n", file, line, where.c_str(), what.c_str());
}

Scope::Scope(std::string label)
{
    gScopes.push_back(std::move(label));
}

Scope::~Scope()
{
    gScopes.pop_back();
}

std::string Show(const std::string &s)
{
    std::string out = "\"";
    for (const unsigned char c : s) {
        // Control bytes and bytes above ASCII print as \xNN, so a two-byte UTF-8 character shows
        // as two escapes.
        if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(c));
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string Show(const std::u16string &s)
{
    return Show(StringToUtf8(s));
}

std::string Show(const char *s)
{
    return Show(std::string(s ? s : "(null)"));
}

} // namespace wintest

int main()
{
    int passed = 0, failed = 0;
    for (const wintest::Case &c : wintest::Registry()) {
        wintest::gFailed = false;
        try {
            // Stop is swallowed because REQUIRE has already called Fail before throwing it.
            c.body();
        } catch (const wintest::Stop &) {
        } catch (const std::exception &e) {
            wintest::Fail(c.name, 0, std::string("unexpected exception: ") + e.what());
        } catch (...) {
            wintest::Fail(c.name, 0, "unexpected exception");
        }
        std::printf("%s %s\n", wintest::gFailed ? "FAIL" : "ok  ", c.name);
        std::fflush(stdout);
        ++(wintest::gFailed ? failed : passed);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
