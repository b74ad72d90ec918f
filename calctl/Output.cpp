#include "Output.h"

#include <QJsonDocument>

using namespace Qt::Literals::StringLiterals;

namespace calctl {

void WriteText(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void Report::Line(const String &line)
{
    if (!fJson)
        WriteText(stdout, Q(line) + u'\n');
}

void Report::Error(const String &message)
{
    WriteText(stderr, ProgramName + u": "_s + Q(message) + u'\n');
}

void Report::Progress(const String &line)
{
    WriteText(stderr, Q(line) + u'\n');
}

int Report::Finish(int status)
{
    if (fJson && !document.isEmpty())
        WriteText(stdout, QString::fromUtf8(QJsonDocument(document).toJson()));
    return status;
}

} // namespace calctl
