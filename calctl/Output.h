// What a command of harlune-calctl tells, and how: its result lines on standard output (or one
// JSON document there), its errors on standard error after the program's name, and the exit
// status it ends with (CtlLogic.h).
#pragma once

#include "CtlLogic.h"

#include <QJsonObject>
#include <QString>

#include <cstdio>

namespace calctl {

// The program's name, before each error it tells.
inline const QString ProgramName = QStringLiteral("harlune-calctl");

inline QString Q(const String &s)
{
    return QString::fromStdU16String(s);
}

inline String S(const QString &s)
{
    return s.toStdU16String();
}

// Writes `text` to `stream` as UTF-8, at once.
void WriteText(std::FILE *stream, const QString &text);

// What a command tells while it runs: its result lines on standard output, or with --json
// one document there once it is done; its errors on standard error, prefixed with the
// program's name. The document is written only when the command got as far as acting (it
// has content): bad input and a missing library leave standard output empty.
class Report
{
public:
    explicit Report(bool json) : fJson(json) {}

    void Line(const String &line);
    void Error(const String &message);
    // What the command is doing, on standard error, so that standard output holds results.
    void Progress(const String &line);

    // Reports a failed check and returns its exit status.
    int Fail(const Outcome &outcome)
    {
        Error(outcome.message);
        return outcome.status;
    }

    QJsonObject document;

    // Writes the document when asked for one and returns `status`.
    int Finish(int status);

private:
    bool fJson;
};

} // namespace calctl
