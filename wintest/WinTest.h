// A plain test runner for the Windows build, run under Wine: no test framework is built for
// Windows here. TEST(Name) registers a case; CHECK and CHECK_EQ record a failure and carry on;
// REQUIRE stops the case. main() runs every case and ends with the line
// "N passed, N failed".
#pragma once

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace wintest {

struct Case
{
    const char *name;
    void (*body)();
};

std::vector<Case> &Registry();
// Records a failure of the running case.
void Fail(const char *file, int line, const std::string &what);
// Thrown by REQUIRE to leave the running case.
struct Stop
{
};

struct Register
{
    Register(const char *name, void (*body)()) { Registry().push_back({name, body}); }
};

// Printable forms for failure messages.
std::string Show(const std::string &s);
std::string Show(const std::u16string &s);
std::string Show(const char *s);
template <typename T> std::string Show(const T &v)
{
    std::ostringstream out;
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
        out << +v << " (0x" << std::hex << +v << ")";
    else
        out << v;
    return out.str();
}

template <typename T> std::string Show(const std::optional<T> &v)
{
    return v ? Show(*v) : std::string("nothing");
}

} // namespace wintest

#define WT_CAT2(a, b) a##b
#define WT_CAT(a, b) WT_CAT2(a, b)

#define TEST(name)                                                                             \
    static void name();                                                                        \
    static const wintest::Register WT_CAT(kRegister_, name)(#name, &name);                     \
    static void name()

#define CHECK(cond)                                                                            \
    do {                                                                                       \
        if (!(cond))                                                                           \
            wintest::Fail(__FILE__, __LINE__, "CHECK(" #cond ")");                             \
    } while (0)

#define CHECK_EQ(actual, expected)                                                             \
    do {                                                                                       \
        const auto &wtA = (actual);                                                            \
        const auto &wtE = (expected);                                                          \
        if (!(wtA == wtE))                                                                     \
            wintest::Fail(__FILE__, __LINE__,                                                  \
                          #actual " is " + wintest::Show(wtA) + ", expected " +                \
                              wintest::Show(wtE));                                             \
    } while (0)

#define REQUIRE(cond)                                                                          \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            wintest::Fail(__FILE__, __LINE__, "REQUIRE(" #cond ")");                           \
            throw wintest::Stop{};                                                             \
        }                                                                                      \
    } while (0)

// The case's own label in a table of cases, shown with a failure.
#define SCOPED_CASE(label) wintest::Scope WT_CAT(wtScope_, __LINE__)(label)

namespace wintest {
class Scope
{
public:
    explicit Scope(std::string label);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
};
} // namespace wintest
