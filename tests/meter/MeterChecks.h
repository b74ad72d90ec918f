// What the meter's tests against real peers share: a call that must fail with a given kind,
// and a read that Abort() ends.
#pragma once

#include "meter/Meter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace metertest {

// Runs `call`, which must throw meter::Error of `kind`: the error, or an empty one of that kind
// when none came.
template <class F> meter::Error Expect(meter::ErrorKind kind, F call)
{
    try {
        call();
    } catch (const meter::Error &e) {
        EXPECT_EQ(e.Kind(), kind) << e.what();
        return e;
    }
    ADD_FAILURE() << "no error";
    return meter::Error(kind, "", "", "");
}

// The meter reads for up to 30 s on a thread of its own, and this thread aborts it 200 ms later
// (the ways to a meter whose calls block: VXI-11, a VISA library).
struct AbortedRead
{
    std::optional<meter::ErrorKind> kind;     // what the read threw, if anything
    std::chrono::steady_clock::duration took; // from Abort() to the read's end
};

inline AbortedRead AbortARead(meter::Meter &m)
{
    using namespace std::chrono_literals;
    AbortedRead result{};
    std::chrono::steady_clock::time_point aborted;
    std::thread reader([&] {
        try {
            m.Read(30s);
        } catch (const meter::Error &e) {
            result.took = std::chrono::steady_clock::now() - aborted;
            result.kind = e.Kind();
        }
    });
    std::this_thread::sleep_for(200ms);
    aborted = std::chrono::steady_clock::now();
    m.Abort();
    reader.join();
    return result;
}

} // namespace metertest
