// The colours of harlune-autocal's window, named once: what a text or a cell says by its colour.
#pragma once

#include <QColor>
#include <QString>

namespace autocalwin {

// Text that reports an error: a status line that failed, a meter that did not answer.
inline QString ErrorTextStyle()
{
    return QStringLiteral("color: #c62828;");
}

// The notice that the device library is the simulated bench.
inline QString SimulatedBenchStyle()
{
    return QStringLiteral("color: #a61b1b; font-weight: bold;");
}

// A channel's verdict cell.
inline const QColor PassColour{0xc8, 0xe6, 0xc9};
inline const QColor FailColour{0xff, 0xcd, 0xd2};
inline const QColor UndecidedColour{0xe0, 0xe0, 0xe0};

} // namespace autocalwin
