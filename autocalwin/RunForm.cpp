#include "autocalwin/RunForm.h"

#include "records/Database.h"
#include "meter/Resource.h"
#include "records/RunRecord.h"
#include "autocal/Routing.h"

using namespace Qt::Literals::StringLiterals;

namespace autocalwin {

QString MeterResourceProblem(const QString &resource)
{
    const platform::Result<void> o = meter::CheckResource(resource.trimmed().toStdString());
    return o ? QString() : QString::fromStdString(o.Reason());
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
    platform::Result<autocal::RouteSpec> route = autocal::ParseRouteSpec(routeText.toStdString());
    if (!route)
        return platform::Fail(u"routing: "_s + QString::fromStdString(route.Reason()));
    s.route = std::move(*route);
    if (const platform::Result<void> covered = autocal::ScannerMapCovers(s.route, s.channels);
        !covered)
        return platform::Fail(u"routing: "_s + QString::fromStdString(covered.Reason()));
    s.method =
        form.method == TwoPointMethod ? autocal::Method::TwoPoint : autocal::Method::Multipoint;
    s.tolerance = form.tolerance;

    records::RunRecord &known = base.known;
    const platform::Result<std::string> operatorName =
        records::ParseOperator(form.operatorName.toStdString());
    if (!operatorName)
        return platform::Fail(QString::fromStdString(operatorName.Reason()));
    known.operatorName = *operatorName;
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
