// A failed check inside a fuzz target: says what did not hold and aborts, which libFuzzer
// and the replay runner both report as a crash with this input.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

// A parser's verdict against the reference reading's (a platform::Result against a
// std::optional): both accept or both refuse, and a refusal says why. True when both accept,
// for the target to go on comparing what they read.
template <typename Got, typename Expected>
bool SameVerdict(const Got &got, const Expected &expected)
{
    FUZZ_CHECK(got.Ok() == expected.has_value());
    if (!got) {
        FUZZ_CHECK(!got.Reason().empty());
        return false;
    }
    return true;
}
