// What a command of harlune-calctl tells, and how: its result lines on standard output (or one
// JSON document there), its errors on standard error after the program's name, and the exit
// status it ends with (Arguments.h).
#pragma once

#include "calctl/Arguments.h"

#include <QJsonObject>
#include <QString>

#include <cstdio>
#include <string_view>

namespace calctl {

// The program's name, before each error it tells.
inline const QString ProgramName = QStringLiteral("harlune-calctl");

// Writes `text` to `stream` as UTF-8, at once.
void WriteText(std::FILE *stream, const QString &text);
// The same for a UTF-8 text; a malformed byte is written as U+FFFD, as every text of the
// program's layers is converted.
void WriteText(std::FILE *stream, std::string_view utf8);

// A UTF-8 text of the program's layers for a JSON document.
QString JsonText(std::string_view utf8);

// What a command tells while it runs: its result lines on standard output, or with --json
// one document there once it is done; its errors on standard error, prefixed with the
// program's name. The document is written only when the command got as far as acting (it
// has content): bad input and a missing library leave standard output empty. Texts are UTF-8.
class Report
{
public:
    explicit Report(bool json) : fJson(json) {}

    void Line(std::string_view line);
    void Error(std::string_view message);
    // What the command is doing, on standard error, so that standard output holds results.
    void Progress(std::string_view line);

    // Reports a refusal and returns its exit status.
    int Fail(const Refusal &refusal)
    {
        Error(refusal.message);
        return refusal.status;
    }

    QJsonObject document;

    // Writes the document when asked for one and returns `status`.
    int Finish(int status);

private:
    bool fJson;
};

} // namespace calctl
