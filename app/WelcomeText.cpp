/*
 * Supplies the launcher's welcome text as a fixed list of lines. Each entry is either a piece of a
 * paragraph or an empty line that leaves a gap.
 */
#include "app/WelcomeText.h"

using namespace Qt::Literals::StringLiterals;

namespace app {

// Builds the list anew from string literals on each call; nothing is cached between calls.
QStringList WelcomeLines()
{
    // Empty entries make blank lines between paragraphs, and the two at the end leave blank space
    // after the text. Entries ending in a space continue their sentence in the next entry, and the
    // launcher's word wrap re-flows them to the window width.
    return {
        u"Welcome to the Trimvale utility for the Harlune-Q Family of USB DAC boards.  "_s,
        u""_s,
        u"This program will allow you to modify the calibration data stored in the on-board Flash calibration memory for one or more DAC "_s,
        u"channels.  You can write a simple 1-to-1 calibration table (effectively uncalibrated) or upload a calibration table from a file on "_s,
        u"disk."_s,
        u"You can also produce these on-disk calibration table files using the CalMaker option."_s,
        u""_s,
        u"For a simple 1-to-1 calibration click the \"Calibrate board\" button at the bottom right and the Calibration utility will appear;"_s,
        u"follow the provided instructions."_s,
        u""_s,
        u"To perform a true calibration of the DAC output please first perform a 1-to-1 calibration, then click both the DAC Direct button"_s,
        u"and the CalMaker button, in addition to the Calibrate board button."_s,
        u""_s,
        u"Each of these buttons will launch a utility window."_s,
        u"The DAC Direct button will produce a utility that allows you to set the output counts for any DAC channel.  This is useful both to "_s,
        u"confirm your calibration, and when performing a true calibration."_s,
        u"To produce a true calibration table file please use the DAC Direct utility to determine the actual count values needed to achieve "_s,
        u"the min- and full-scale output voltages, then provide those values to the CalMaker utility to save a calibration table based on "_s,
        u"those count values.  More instructions are provided with the CalMaker utility."_s,
        u"Once you have produced a calibration table file using the DAC Direct and CalMaker utilities, the Calibrate board utility will allow "_s,
        u"you to upload the file into the on-board Flash calibration memory for one or more DAC channels..  More instructions are "_s,
        u"provided in that utility."_s,
        u""_s,
        u""_s,
    };
}

} // namespace app
