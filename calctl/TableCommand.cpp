/*
 * Implements the table command. It parses the LOW and HIGH positional counts, builds a calibration
 * table from them with MakeCalTable and writes it to the --output file, Cal.txt by default. The
 * JSON document records the file name and both counts in their table text form, plus either the
 * byte count or the write error.
 */
#include "calctl/Command.h"

#include "caltable/CalTable.h"

#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;

namespace calctl {

namespace {

const QCommandLineOption kOutputOption({u"o"_s, u"output"_s},
                                       u"The table file to make (default: Cal.txt in the current "
                                       "directory, as CalMaker makes it)."_s,
                                       u"FILE"_s, u"Cal.txt"_s);
const Argument kLowArgument{u"LOW"_s,
                            u"The count that gives the range's minimum, hexadecimal as in "
                            "CalMaker's boxes; a leading $ or 0x is accepted."_s,
                            {}};
const Argument kHighArgument{
    u"HIGH"_s, u"The count that gives the range's full scale, the same way."_s, {}};

int Table(const QCommandLineParser &parser, Report &report)
{
    const QStringList args = parser.positionalArguments();
    // Each count is parsed under its own name, so a refusal says whether LOW or HIGH was bad. LOW
    // is checked first.
    const Checked<int32_t> low = ParseTableCount(args[0].toStdString(), "LOW");
    if (!low)
        return report.Fail(low.Error());
    const Checked<int32_t> high = ParseTableCount(args[1].toStdString(), "HIGH");
    if (!high)
        return report.Fail(high.Error());
    const QString file = parser.value(kOutputOption);
    // The document is filled before the write, so a failed write still reports the file name and
    // both counts beside the error.
    report.document = {{u"file"_s, file},
                       {u"low"_s, QString::fromStdString(TableCountText(*low))},
                       {u"high"_s, QString::fromStdString(TableCountText(*high))}};
    if (const platform::Result<void> written =
            WriteCalTableFileUtf8(file.toStdString(), MakeCalTable(*low, *high));
        !written) {
        report.document.insert(u"error"_s, JsonText(written.Reason()));
        report.Error(written.Reason());
        return ExitFailed;
    }
    // The byte count is added only after a successful write.
    report.document.insert(u"bytes"_s, kCalFileBytes);
    report.Line("Calibration Table File created as " + file.toStdString());
    return ExitSucceeded;
}

} // namespace

Command TableCommand()
{
    return {
        .name = u"table"_s,
        .arguments = {kLowArgument, kHighArgument},
        .options = {kOutputOption},
        .run = Table,
    };
}

} // namespace calctl
