/*
 * Runs an optional start action before each test; cleanup expects every window gone.
 */
#include "tests/support/WindowTest.h"

#include "tests/support/WindowSteps.h"

#include <utility>

WindowTest::WindowTest(std::function<void()> start) : fStart(std::move(start)) {}

void WindowTest::init()
{
    if (fStart)
        fStart();
}

void WindowTest::cleanup()
{
    ExpectNoWindowLeft();
}
