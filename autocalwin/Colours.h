// The colours of harlune-autocal's window, named once: what a text or a cell says by its colour.
#pragma once

#include "autocal/Calibration.h"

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

// A channel's verdict cell: its background by the outcome, under text in VerdictTextColour
// whatever the desktop's palette. Each background is a shade of grey of its own (qGray: not
// decided 242, pass 216, conditional pass 190, conditional fail 164, fail 138), so that the
// outcomes stay apart on a grey screen or a grey print and the text stays readable on every
// one; the cell's words say the outcome as well, so colour is never the only cue.
inline const QColor UndecidedColour{0xf2, 0xf2, 0xf2};
inline const QColor PassColour{0xc6, 0xea, 0xc9};
inline const QColor ConditionalPassColour{0xbe, 0xd6, 0x73};
inline const QColor ConditionalFailColour{0xed, 0x9a, 0x25};
inline const QColor FailColour{0xdd, 0x5f, 0x5f};
inline const QColor VerdictTextColour{0x00, 0x00, 0x00};

inline QColor VerdictColour(autocal::Verdict verdict)
{
    switch (verdict) {
    case autocal::Verdict::Pass:
        return PassColour;
    case autocal::Verdict::ConditionalPass:
        return ConditionalPassColour;
    case autocal::Verdict::ConditionalFail:
        return ConditionalFailColour;
    case autocal::Verdict::Fail:
        return FailColour;
    case autocal::Verdict::None:
        break;
    }
    return UndecidedColour;
}

} // namespace autocalwin
