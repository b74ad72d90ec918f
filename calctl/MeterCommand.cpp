#include "calctl/Command.h"

#include "meter/Meter.h"
#include "session/RunSession.h"

#include <QJsonArray>
#include <QJsonObject>

#include <chrono>

using namespace Qt::Literals::StringLiterals;

namespace calctl {

const QCommandLineOption NplcOption(u"nplc"_s,
                                    u"Integrate each reading over N power-line cycles "
                                    "(default: 1)."_s,
                                    u"N"_s, u"1"_s);

const QCommandLineOption MeterModelOption(u"meter-model"_s,
                                          u"Drive the meter as MODEL (34401A, 34465A, 2000, "
                                          "DMM6500, DM3068, SDM3065X, 8846A, DAQ970A, ..., or "
                                          "generic), whatever its *IDN? names."_s,
                                          u"MODEL"_s);

const QCommandLineOption GpibOption(u"gpib"_s,
                                    u"The adapter of a GPIB meter (GPIB::PRIMARY::INSTR): "
                                    "prologix:HOST[:PORT] (a Prologix GPIB-ETHERNET, port 1234 "
                                    "by default; an IPv6 address in brackets) or prologix:DEVICE "
                                    "(a Prologix GPIB-USB: /dev/ttyUSB0, COM5)."_s,
                                    u"ADAPTER"_s);

Checked<std::string> GpibAdapterOf(const QCommandLineParser &parser, const std::string &resource)
{
    return CheckGpibAdapter(resource,
                            parser.isSet(GpibOption)
                                ? std::optional(parser.value(GpibOption).toStdString())
                                : std::nullopt,
                            parser.isSet(VisaOption));
}

const QCommandLineOption VisaOption(u"visa"_s,
                                    u"Reach the meter through the installed VISA library "
                                    "(libvisa.so; visa64.dll or visa32.dll on Windows), "
                                    "whatever its resource. Without it, only a resource none of "
                                    "our own ways takes (GPIB-VXI, PXI, ...) goes there."_s);

namespace {

const QCommandLineOption kReadOption(u"read"_s, u"Take N readings, one a line (default: 1)."_s,
                                     u"N"_s, u"1"_s);
const QCommandLineOption kRouteOption(u"route"_s,
                                      u"Route to the scanner's channel N first (ROUT:CLOS "
                                      "(@N), or a scanner's own commands on (@N)), as the meter "
                                      "numbers it: 101 is the first channel of the card in "
                                      "slot 1."_s,
                                      u"N"_s);
const Argument kResourceArgument{u"RESOURCE"_s,
                                 u"The meter, in VISA syntax: TCPIP::HOST::PORT::SOCKET, "
                                 "ASRL<device>::INSTR (ASRL/dev/ttyUSB0::INSTR), "
                                 "USB::VID::PID::SERIAL::INSTR or GPIB::PRIMARY::INSTR (with "
                                 "--gpib, or the installed VISA library); any other the "
                                 "installed VISA library knows."_s,
                                 {}};

int ReadMeter(const QCommandLineParser &parser, Report &report)
{
    const std::string resource = parser.positionalArguments().front().toStdString();
    const bool routed = parser.isSet(kRouteOption);
    meter::Options options;
    options.visa = parser.isSet(VisaOption);
    if (const Check known = CheckResource(resource, options.visa); !known)
        return report.Fail(known.Error());
    const Checked<std::string> adapter = GpibAdapterOf(parser, resource);
    if (!adapter)
        return report.Fail(adapter.Error());
    const Checked<uint32_t> readings = ParseReadingCount(parser.value(kReadOption).toStdString());
    if (!readings)
        return report.Fail(readings.Error());
    const Checked<double> nplcChecked = ParseNplc(parser.value(NplcOption).toStdString());
    if (!nplcChecked)
        return report.Fail(nplcChecked.Error());
    const Checked<uint32_t> route =
        routed ? ParseRoute(parser.value(kRouteOption).toStdString()) : Checked<uint32_t>(0);
    if (!route)
        return report.Fail(route.Error());
    const double nplc = *nplcChecked;

    report.document = {{u"resource"_s, QString::fromStdString(resource)}, {u"nplc"_s, nplc}};
    if (routed)
        report.document.insert(u"route"_s, qint64(*route));
    QJsonArray values;
    options.gpib = *adapter;
    meter::Meter meter;
    try {
        meter.Open(resource, options);
        const meter::Identity id = meter.Identify();
        report.document.insert(u"identity"_s,
                               QJsonObject{{u"maker"_s, QString::fromStdString(id.maker)},
                                           {u"model"_s, QString::fromStdString(id.model)},
                                           {u"serial"_s, QString::fromStdString(id.serial)},
                                           {u"firmware"_s, QString::fromStdString(id.firmware)}});
        report.Progress("meter: " + session::MeterIdentityText(id));
        const platform::Result<meter::ProfileChoice> choice =
            meter::ChooseProfile(id, parser.value(MeterModelOption).toStdString());
        if (!choice) {
            report.document.insert(u"readings"_s, values);
            report.document.insert(u"error"_s, QString::fromStdString(choice.Reason()));
            report.Error(choice.Reason());
            return ExitFailed;
        }
        meter.UseProfile(*choice->profile);
        report.document.insert(u"profile"_s, QString::fromUtf8(choice->profile->name));
        report.Progress("profile: " + meter::ProfileText(*choice->profile));
        if (!choice->warning.empty())
            report.Progress("warning: " + choice->warning);
        if (const std::string note = meter::NplcNote(*choice->profile, nplc); !note.empty())
            report.Progress("warning: " + note);
        meter.Reset();
        const double used = meter.ConfigureDcVolts(meter::AutoRange, nplc);
        if (routed)
            meter.Route(*route);
        const std::chrono::milliseconds timeout = meter::ReadTimeout(used, options.timeout);
        for (uint32_t i = 0; i < *readings; ++i) {
            const double volts = meter.Read(timeout);
            values.append(volts);
            report.Line(ReadingText(volts));
        }
    } catch (const meter::Error &e) {
        report.document.insert(u"readings"_s, values);
        report.document.insert(u"error"_s, QString::fromUtf8(e.what()));
        report.Error(e.what());
        return ExitFailed;
    }
    report.document.insert(u"readings"_s, values);
    return ExitSucceeded;
}

} // namespace

Command MeterCommand()
{
    return {
        .name = u"meter"_s,
        .arguments = {kResourceArgument},
        .options = {GpibOption, kReadOption, NplcOption, kRouteOption, MeterModelOption,
                    VisaOption},
        .run = ReadMeter,
    };
}

} // namespace calctl
