#include "Command.h"

#include "CalTable.h"

#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;

namespace calctl {

namespace {

const QCommandLineOption kOutputOption({u"o"_s, u"output"_s},
                                       u"The table file to make (default: Cal.txt in the current "
                                       "directory, as CalMaker makes it)."_s,
                                       u"FILE"_s, u"Cal.txt"_s);

int Table(const QCommandLineParser &parser, Report &report)
{
    const QStringList args = parser.positionalArguments();
    int32_t low = 0, high = 0;
    for (const Outcome &o :
         {ParseTableCount(S(args[0]), u"LOW", low), ParseTableCount(S(args[1]), u"HIGH", high)})
        if (!o.Ok())
            return report.Fail(o);
    const String file = S(parser.value(kOutputOption));
    report.document = {{u"file"_s, Q(file)},
                       {u"low"_s, Q(IntToHex(static_cast<uint32_t>(low), 4))},
                       {u"high"_s, Q(IntToHex(static_cast<uint32_t>(high), 4))}};
    try {
        WriteCalTableFile(file, MakeCalTable(low, high));
    } catch (const Exception &e) {
        report.document.insert(u"error"_s, Q(e.Message()));
        report.Error(e.Message());
        return ExitFailed;
    }
    report.document.insert(u"bytes"_s, kCalFileBytes);
    report.Line(u"Calibration Table File created as " + file);
    return ExitSucceeded;
}

} // namespace

Command TableCommand()
{
    return {
        .name = u"table"_s,
        .usage = u"LOW HIGH [-o FILE]"_s,
        .summary = u"Make a calibration table file, as CalMaker does."_s,
        .description = u"Makes the calibration table file that CalMaker makes from the same two\n"
                       "counts, byte for byte. Needs no board and no device library."_s,
        .arguments =
            {{u"LOW"_s,
              u"The count that gives the range's minimum, hexadecimal as in CalMaker's boxes; a "
              "leading $ or 0x is accepted."_s,
              {}},
             {u"HIGH"_s, u"The count that gives the range's full scale, the same way."_s, {}}},
        .required = 2,
        .needsBoard = false,
        .options = {kOutputOption},
        .run = Table,
    };
}

} // namespace calctl
