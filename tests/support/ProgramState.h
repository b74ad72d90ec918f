// What the program keeps across its windows, for the tests that open several of them: the
// board the writer last used (CalDeviceIndex) and DAC Direct's mode (UpdateEachDAC) belong to
// the program, not to a window.
#pragma once

#include "calwriter/CalUnit.h"
#include "dacdirect/DACUnit.h"
#include "tests/support/WindowTest.h"

// Puts them back as the program starts with them; run before each test (WindowTest), so that
// each test starts as the program does.
inline void StartAsTheProgramDoes()
{
    CalDeviceIndex = AutoDeviceIndex;
    UpdateEachDAC = true;
}

// The base of the test classes that open several windows: each test starts as the program does.
class ProgramTest : public WindowTest
{
public:
    ProgramTest() : WindowTest(StartAsTheProgramDoes) {}
};
