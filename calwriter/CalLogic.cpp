/*
 * Pure helpers for the calibration writer: rounding that decides the channel grid, action weights
 * for progress, captions and the executable's folder.
 */
#include "calwriter/CalLogic.h"

#include "platform/Platform.h"

#include <cmath>

int64_t RoundHalfEven(double value)
{
    const double below = std::floor(value);
    const double fraction = value - below;
    double rounded = below;
    // Ties go to even: 2.5 gives 2, 3.5 gives 4, and -2.5 (floor -3, and -3 is odd) gives -2.
    if (fraction > 0.5)
        rounded = below + 1;
    else if (fraction == 0.5)
        rounded = std::fmod(below, 2.0) == 0 ? below : below + 1;
    return static_cast<int64_t>(rounded);
}

std::array<int, 5> GridEdges(int length)
{
    std::array<int, 5> edges{};
    for (int i = 0; i < 4; ++i)
        edges[i] = static_cast<int>(RoundHalfEven(i / 4.0 * length));
    edges[4] = length;
    return edges;
}

int32_t ActionWeight(int action)
{
    // This also covers -1, which ItemIndex returns when no button is checked.
    if (action < 0 || action >= static_cast<int>(ActionWeights.size()))
        return 0;
    return ActionWeights[static_cast<size_t>(action)];
}

String ChannelCaption(int channel)
{
    return u"Ch " + IntToStr(channel);
}

String ExeFolder(const String &exePath)
{
    // For "C:\app\cal.exe" the result is "C:\app\", separator included.
    const size_t sep = exePath.find_last_of(platform::PathSeparators());
    if (sep == String::npos)
        return {};
    return exePath.substr(0, sep + 1);
}
