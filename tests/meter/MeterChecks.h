// What the meter's tests against real peers share: a call that must fail with a given kind,
// and a call that Abort() ends.
#pragma once

#include "meter/Meter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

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

// Runs `call` on another thread and aborts `meter` 200 ms later: the kind of error the call
// ended with, and how long after Abort it ended (the ways to a meter whose calls block).
template <class F>
std::pair<std::optional<meter::ErrorKind>, std::chrono::steady_clock::duration>
AbortDuring(meter::Meter &meter, F call)
{
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    std::optional<meter::ErrorKind> kind;
    std::atomic<Clock::rep> ended{0};
    std::thread caller([&] {
        try {
            call();
        } catch (const meter::Error &e) {
            kind = e.Kind();
        }
        ended = Clock::now().time_since_epoch().count();
    });
    std::this_thread::sleep_for(200ms);
    const Clock::time_point aborted = Clock::now();
    meter.Abort();
    caller.join();
    return {kind, Clock::time_point(Clock::duration(ended)) - aborted};
}

} // namespace metertest
