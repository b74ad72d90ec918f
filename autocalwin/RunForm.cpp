#include "RunForm.h"

#include "CtlLogic.h"
#include "Database.h"
#include "Routing.h"

using namespace Qt::Literals::StringLiterals;

namespace autocalwin {

QString MeterResourceProblem(const QString &resource)
{
    const calctl::Outcome o = calctl::CheckResource(resource.trimmed().toStdU16String());
    return o.Ok() ? QString() : QString::fromStdU16String(o.message);
}

QString RouteText(int routing, const QString &routingText)
{
    const QString extra = routingText.trimmed();
    switch (routing) {
    case ScannerRouting:
        return extra.isEmpty() ? u"scanner"_s : u"scanner:"_s + extra;
    case CommandRouting:
        return u"command:"_s + extra;
    default:
        return u"ask"_s;
    }
}

platform::Result<RunRequest, QString> RequestFromForm(const FormValues &form, RunRequest base)
{
    autocal::Settings &s = base.settings;
    s.mode = autocal::Mode::Calibrate;
    if (form.boardChannels <= 0)
        return platform::Fail(u"Choose a board of the family first."_s);
    s.board = form.board;
    s.range = uint32_t(form.range);
    s.channels = form.channels;
    if (s.channels.empty())
        return platform::Fail(u"Check at least one channel."_s);
    const QString resource = form.meter.trimmed();
    if (resource.isEmpty())
        return platform::Fail(u"Enter the meter's resource name."_s);
    if (QString why = MeterResourceProblem(resource); !why.isEmpty())
        return platform::Fail(std::move(why));
    s.meterResource = resource.toStdString();

    const QString routeText = RouteText(form.routing, form.routingText);
    std::string why;
    if (!autocal::ParseRouteSpec(routeText.toStdString(), s.route, why) ||
        !autocal::ScannerMapCovers(s.route, s.channels, why))
        return platform::Fail(u"routing: "_s + QString::fromUtf8(why));
    s.method =
        form.method == TwoPointMethod ? autocal::Method::TwoPoint : autocal::Method::Multipoint;
    s.tolerance = form.tolerance;

    records::RunRecord &known = base.known;
    String operatorName;
    if (const calctl::Outcome o =
            calctl::ParseOperator(form.operatorName.toStdU16String(), operatorName);
        !o.Ok())
        return platform::Fail(QString::fromStdU16String(o.message));
    known.operatorName = StringToUtf8(operatorName);
    if (form.temperature)
        known.temperature = *form.temperature;
    if (form.meterDue)
        known.meterDue = form.meterDue->toString(Qt::ISODate).toStdString();
    known.routing = routeText.toStdString();
    known.meterResource = s.meterResource;

    records::DatabaseTarget target;
    QString error;
    if (!records::ParseDatabase(form.database.trimmed(), target, error))
        return platform::Fail(u"records: "_s + error);
    base.database = form.database.trimmed();
    return base;
}

} // namespace autocalwin
