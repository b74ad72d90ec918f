#include "calctl/Output.h"

#include "platform/Unicode.h"

#include <QJsonDocument>

#include <string>

using namespace Qt::Literals::StringLiterals;

namespace calctl {

void WriteText(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void WriteText(std::FILE *stream, std::string_view utf8)
{
    const std::string bytes = platform::Utf8FromUtf16(platform::Utf16FromUtf8(utf8));
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

QString JsonText(std::string_view utf8)
{
    return QString::fromStdU16String(platform::Utf16FromUtf8(utf8));
}

void Report::Line(std::string_view line)
{
    if (!fJson)
        WriteText(stdout, std::string(line) + '\n');
}

void Report::Error(std::string_view message)
{
    WriteText(stderr, ProgramName.toStdString() + ": " + std::string(message) + '\n');
}

void Report::Progress(std::string_view line)
{
    WriteText(stderr, std::string(line) + '\n');
}

int Report::Finish(int status)
{
    if (fJson && !document.isEmpty())
        WriteText(stdout, QString::fromUtf8(QJsonDocument(document).toJson()));
    return status;
}

} // namespace calctl
