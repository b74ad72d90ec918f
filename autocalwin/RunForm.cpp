#include "autocalwin/RunForm.h"

#include "autocal/Routing.h"
#include "meter/Meter.h"
#include "meter/Resource.h"
#include "metrology/Decision.h"
#include "metrology/MeterTable.h"
#include "records/Database.h"
#include "records/RunRecord.h"

using namespace Qt::Literals::StringLiterals;

namespace autocalwin {

QString MeterResourceProblem(const QString &resource, const QString &gpibAdapter)
{
    const std::string text = resource.trimmed().toStdString();
    meter::Options options;
    options.gpib = gpibAdapter.trimmed().toStdString();
    // A resource of no form of ours is the installed VISA library's to judge, when there is one.
    if (const platform::Result<void> o = meter::CheckMeterResource(text, options); !o)
        return QString::fromStdString(o.Reason());
    if (!options.gpib.empty()) {
        if (const platform::Result<meter::GpibAdapter> a = meter::ParseGpibAdapter(options.gpib);
            !a)
            return u"GPIB adapter: "_s + QString::fromStdString(a.Reason());
        return {};
    }
    const platform::Result<meter::Resource> parsed = meter::ParseResource(text);
    if (parsed && parsed->kind == meter::ResourceKind::Gpib && !meter::ThroughVisa(text, options))
        return u"a GPIB meter is reached through an adapter, and none is entered: enter its GPIB "
               u"adapter (prologix:HOST[:PORT] or prologix:DEVICE), or install a VISA library"_s;
    return {};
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

namespace {

// A metrology parser's value, or its reason after `what` (as the status line says it).
template <class T>
platform::Result<T, QString> Parsed(const char *what, const platform::Result<T> &parsed)
{
    if (!parsed)
        return platform::Fail(QString::fromUtf8(what) + u": "_s +
                              QString::fromStdString(parsed.Reason()));
    return *parsed;
}

// The least TUR as typed: empty for none, else a number above 0, at most 1000, as the command
// line takes it.
platform::Result<std::optional<double>, QString> MinimumTur(const QString &typed)
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return std::optional<double>();
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !(v > 0) || !(v <= 1000))
        return platform::Fail(u"least TUR '"_s + text +
                              u"' is not a number above 0, at most 1000"_s);
    return std::optional<double>(v);
}

} // namespace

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
    if (QString why = MeterResourceProblem(resource, form.gpibAdapter); !why.isEmpty())
        return platform::Fail(std::move(why));
    s.meterResource = resource.toStdString();
    s.meterOptions.gpib = form.gpibAdapter.trimmed().toStdString();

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

    // How the points are judged. Whether the meter has figures for the rule and the least TUR,
    // and whether its calibration date covers the run, the engine checks before the board.
    const auto period = Parsed("meter figures", metrology::ParsePeriod(form.period.toStdString()));
    if (!period)
        return platform::Fail(period.Reason());
    s.period = *period;
    s.meterAccuracy.reset();
    if (const QString figures = form.meterFigures.trimmed(); !figures.isEmpty()) {
        const auto accuracy =
            Parsed("meter figures", metrology::ParseAccuracy(figures.toStdString()));
        if (!accuracy)
            return platform::Fail(accuracy.Reason());
        s.meterAccuracy = *accuracy;
    }
    s.meterCalibrated = form.meterCalibrated
                            ? form.meterCalibrated->toString(Qt::ISODate).toStdString()
                            : std::string();
    const auto rule = Parsed("decision", metrology::ParseRule(form.rule.toStdString()));
    if (!rule)
        return platform::Fail(rule.Reason());
    s.rule = *rule;
    const auto minimumTur = MinimumTur(form.minimumTur);
    if (!minimumTur)
        return platform::Fail(minimumTur.Reason());
    s.minimumTur = *minimumTur;
    s.temperature = form.temperature;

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
