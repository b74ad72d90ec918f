/*
 * Checks the text names of instruments. ParseResource must turn each accepted spelling into a
 * Resource, FormatResource must write one canonical spelling of it, and parsing that spelling
 * again must give the same Resource. Refused names must come back with a reason quoting the part
 * at fault. CheckResource is checked for the message a front end shows. ParseGpibAdapter is
 * checked for the adapter text a GPIB resource is reached through. OwnForm is checked for
 * splitting the names the program's own transports take from those left to an installed VISA
 * library.
 */
#include "meter/Resource.h"

#include <gtest/gtest.h>

namespace {

using meter::Resource;
using meter::ResourceKind;

// Each builder fills only the fields its kind uses. Every other field keeps what a
// default-constructed Resource holds.
Resource Tcp(const char *host, uint16_t port)
{
    Resource r;
    r.kind = ResourceKind::Tcp;
    r.host = host;
    r.port = port;
    return r;
}

// device holds the VXI-11 device name. A name written with no device parses to inst0.
Resource Vxi11(const char *host, const char *device)
{
    Resource r;
    r.kind = ResourceKind::Vxi11;
    r.host = host;
    r.device = device;
    return r;
}

Resource Serial(const char *device)
{
    Resource r;
    r.kind = ResourceKind::Serial;
    r.device = device;
    return r;
}

// An empty interfaceNumber stands for a name with no interface field, which is not the same as an
// explicit 0.
Resource Usb(uint16_t vid, uint16_t pid, const char *serial, std::optional<uint8_t> interface = {})
{
    Resource r;
    r.kind = ResourceKind::Usbtmc;
    r.vendorId = vid;
    r.productId = pid;
    r.serialNumber = serial;
    r.interfaceNumber = interface;
    return r;
}

// Built on Tcp so host and port are set the same way. port holds the HiSLIP port, which is 4880
// when the name gives none.
Resource Hislip(const char *host, uint16_t port, const char *subAddress)
{
    Resource r = Tcp(host, port);
    r.kind = ResourceKind::Hislip;
    r.subAddress = subAddress;
    return r;
}

// An empty secondaryAddress means the name has no secondary field.
Resource Gpib(uint8_t board, uint8_t primary, std::optional<uint8_t> secondary = {})
{
    Resource r;
    r.kind = ResourceKind::Gpib;
    r.board = board;
    r.primaryAddress = primary;
    r.secondaryAddress = secondary;
    return r;
}

// The text as typed, the Resource it must parse to, and the single spelling FormatResource must
// give back.
struct ValidCase
{
    const char *text;
    Resource resource;
    const char *canonical;
};

class ValidResources : public ::testing::TestWithParam<ValidCase>
{
};

TEST_P(ValidResources, ParseAndComeBackFromTheCanonicalText)
{
    const ValidCase &c = GetParam();
    const platform::Result<meter::Resource> r = meter::ParseResource(c.text);
    ASSERT_TRUE(r) << r.Reason();
    EXPECT_EQ(*r, c.resource);
    EXPECT_EQ(meter::FormatResource(*r), c.canonical);
    // Parsing the canonical text again must give the same Resource, so FormatResource must never
    // write a form the parser refuses or reads differently.
    const platform::Result<meter::Resource> again = meter::ParseResource(c.canonical);
    ASSERT_TRUE(again) << again.Reason();
    EXPECT_EQ(*again, c.resource);
}

// Prefix case and trailing digits are dropped (tcpip0 becomes TCPIP), but GPIB keeps a nonzero
// board. Leading zeros go (05025 to 5025). IPv6 hosts are stored without brackets and written with
// them. HiSLIP drops port 4880 but keeps 4881. Bare TCPIP::host::INSTR gains inst0. USB IDs are
// written as four hex digits whatever base they came in.
INSTANTIATE_TEST_SUITE_P(
    Values, ValidResources,
    ::testing::Values(
        ValidCase{"TCPIP::192.168.1.20::5025::SOCKET", Tcp("192.168.1.20", 5025),
                  "TCPIP::192.168.1.20::5025::SOCKET"},
        ValidCase{"tcpip0::Meter-3.lab_a::05025::socket", Tcp("Meter-3.lab_a", 5025),
                  "TCPIP::Meter-3.lab_a::5025::SOCKET"},
        ValidCase{"TCPIP::[::1]::1::SOCKET", Tcp("::1", 1), "TCPIP::[::1]::1::SOCKET"},
        ValidCase{"TCPIP1::[fe80::1%eth0]::65535::SOCKET", Tcp("fe80::1%eth0", 65535),
                  "TCPIP::[fe80::1%eth0]::65535::SOCKET"},
        ValidCase{"TCPIP::192.168.1.20::hislip0::INSTR", Hislip("192.168.1.20", 4880, "hislip0"),
                  "TCPIP::192.168.1.20::hislip0::INSTR"},
        ValidCase{"tcpip0::meter.lab::HISLIP01,04881::instr", Hislip("meter.lab", 4881, "hislip1"),
                  "TCPIP::meter.lab::hislip1,4881::INSTR"},
        ValidCase{"TCPIP::[::1]::hislip2,4880::INSTR", Hislip("::1", 4880, "hislip2"),
                  "TCPIP::[::1]::hislip2::INSTR"},
        ValidCase{"TCPIP::192.168.1.20::INSTR", Vxi11("192.168.1.20", "inst0"),
                  "TCPIP::192.168.1.20::inst0::INSTR"},
        ValidCase{"tcpip::dmm-2::inst0::instr", Vxi11("dmm-2", "inst0"),
                  "TCPIP::dmm-2::inst0::INSTR"},
        ValidCase{"TCPIP0::[::1]::inst1::INSTR", Vxi11("::1", "inst1"),
                  "TCPIP::[::1]::inst1::INSTR"},
        ValidCase{"TCPIP::gw::gpib0,22::INSTR", Vxi11("gw", "gpib0,22"),
                  "TCPIP::gw::gpib0,22::INSTR"},
        ValidCase{"ASRL/dev/ttyUSB0::INSTR", Serial("/dev/ttyUSB0"), "ASRL/dev/ttyUSB0::INSTR"},
        ValidCase{"asrlCOM3::instr", Serial("COM3"), "ASRLCOM3::INSTR"},
        ValidCase{"ASRL1::INSTR", Serial("1"), "ASRL1::INSTR"},
        ValidCase{"USB::0x1AB1::0x0588::DM3R123::INSTR", Usb(0x1AB1, 0x0588, "DM3R123"),
                  "USB::0x1AB1::0x0588::DM3R123::INSTR"},
        ValidCase{"usb0::0x1ab1::0X0588::dm3r123::Instr", Usb(0x1AB1, 0x0588, "dm3r123"),
                  "USB::0x1AB1::0x0588::dm3r123::INSTR"},
        ValidCase{"USB::6833::1416::SN-1/2::INSTR", Usb(0x1AB1, 0x0588, "SN-1/2"),
                  "USB::0x1AB1::0x0588::SN-1/2::INSTR"},
        ValidCase{"USB::0x0::0xFFFF::X::0::INSTR", Usb(0, 0xFFFF, "X", 0),
                  "USB::0x0000::0xFFFF::X::0::INSTR"},
        ValidCase{"USB::1::2::X::255::INSTR", Usb(1, 2, "X", 255),
                  "USB::0x0001::0x0002::X::255::INSTR"},
        ValidCase{"GPIB0::22::INSTR", Gpib(0, 22), "GPIB::22::INSTR"},
        ValidCase{"gpib::0::instr", Gpib(0, 0), "GPIB::0::INSTR"},
        ValidCase{"GPIB1::030::0::INSTR", Gpib(1, 30, 0), "GPIB1::30::0::INSTR"},
        ValidCase{"GPIB255::5::30::INSTR", Gpib(255, 5, 30), "GPIB255::5::30::INSTR"}));

// named is a substring the reason must contain, usually the offending field in quotes after its
// label.
struct InvalidCase
{
    const char *text;
    const char *named; // what the error must quote
};

class InvalidResources : public ::testing::TestWithParam<InvalidCase>
{
};

TEST_P(InvalidResources, AreRefusedNamingThePartAtFault)
{
    const platform::Result<meter::Resource> r = meter::ParseResource(GetParam().text);
    ASSERT_FALSE(r);
    // Only containment is checked, so the reason may carry more text around the quoted part.
    EXPECT_NE(r.Reason().find(GetParam().named), std::string::npos) << r.Reason();
}

// An unknown prefix quotes the whole name. A wrong field count quotes the expected pattern. A bad
// field is quoted with its label. Ports must be 1 to 65535, and GPIB primary and secondary
// addresses 0 to 30. A secondary of 96 is refused with a hint to write 96 to 126 as 0 to 30. A
// control byte is shown as \x01.
INSTANTIATE_TEST_SUITE_P(
    Values, InvalidResources,
    ::testing::Values(
        InvalidCase{"", "empty"}, InvalidCase{"GPIB-VXI0::22::INSTR", "\"GPIB-VXI0::22::INSTR\""},
        InvalidCase{"TCPIPX::host::5025::SOCKET", "\"TCPIPX::host::5025::SOCKET\""},
        InvalidCase{"TCPIP::ho st::INSTR", "host \"ho st\""},
        InvalidCase{"TCPIP::host::in st0::INSTR", "VXI-11 device \"in st0\""},
        InvalidCase{"TCPIP::host::::INSTR", "VXI-11 device \"\""},
        InvalidCase{"TCPIP::host::inst0::x::INSTR", "TCPIP::HOST[::DEVICE]::INSTR"},
        InvalidCase{"TCPIP::::INSTR", "host \"\""},
        InvalidCase{"TCPIP::[abc]::inst0::INSTR", "host \"[abc]\""},
        InvalidCase{"TCPIP::host::inst-0::INSTR", "VXI-11 device \"inst-0\""},
        InvalidCase{"TCPIP::host::inst0::INST", "TCPIP::HOST[::DEVICE]::INSTR"},
        InvalidCase{"TCPIP::host::5025", "TCPIP::HOST::PORT::SOCKET"},
        InvalidCase{"TCPIP::host::5025::SOCKET::", "TCPIP::HOST::PORT::SOCKET"},
        InvalidCase{"TCPIP::host::5025::SOCKETS", "TCPIP::HOST::PORT::SOCKET"},
        InvalidCase{"TCPIP::::5025::SOCKET", "host \"\""},
        InvalidCase{"TCPIP::ho st::5025::SOCKET", "host \"ho st\""},
        InvalidCase{"TCPIP::[abc]::5025::SOCKET", "host \"[abc]\""},
        InvalidCase{"TCPIP::[::1::5025::SOCKET", "TCPIP::HOST::PORT::SOCKET"},
        InvalidCase{"TCPIP::fe80:1::5025::SOCKET", "host \"fe80:1\""},
        InvalidCase{"TCPIP::[::1]x::5025::SOCKET", "host \"[::1]x\""},
        InvalidCase{"TCPIP::host::0::SOCKET", "port \"0\""},
        InvalidCase{"TCPIP::host::65536::SOCKET", "port \"65536\""},
        InvalidCase{"TCPIP::host::-1::SOCKET", "port \"-1\""},
        InvalidCase{"TCPIP::host::50x::SOCKET", "port \"50x\""},
        InvalidCase{"TCPIP::host::99999999999999999999::SOCKET", "port \"99999999999999999999\""},
        InvalidCase{"TCPIP::host::hislip0", "TCPIP::HOST::hislipN[,PORT]::INSTR"},
        InvalidCase{"TCPIP::host::hislip0::SOCKET", "TCPIP::HOST::hislipN[,PORT]::INSTR"},
        InvalidCase{"TCPIP::host::hislip0::INSTR::x", "TCPIP::HOST::hislipN[,PORT]::INSTR"},
        InvalidCase{"TCPIP::ho st::hislip0::INSTR", "host \"ho st\""},
        InvalidCase{"TCPIP::host::hislip-1::INSTR", "HiSLIP device \"hislip-1\""},
        InvalidCase{"TCPIP::host::hislip0,48x0::INSTR", "HiSLIP port \"48x0\""},
        InvalidCase{"TCPIP::host::hislip::INSTR", "HiSLIP device \"hislip\""},
        InvalidCase{"TCPIP::host::hislipX::INSTR", "HiSLIP device \"hislipX\""},
        InvalidCase{"TCPIP::host::hislip1234567890::INSTR", "HiSLIP device \"hislip1234567890\""},
        InvalidCase{"TCPIP::host::hislip0,::INSTR", "HiSLIP port \"\""},
        InvalidCase{"TCPIP::host::hislip0,0::INSTR", "HiSLIP port \"0\""},
        InvalidCase{"TCPIP::host::hislip0,65536::INSTR", "HiSLIP port \"65536\""},
        InvalidCase{"TCPIP::host::hislip0,1,2::INSTR", "HiSLIP port \"1,2\""},
        InvalidCase{"ASRL::INSTR", "serial device \"\""},
        InvalidCase{"ASRL/dev/tty USB0::INSTR", "serial device \"/dev/tty USB0\""},
        InvalidCase{"ASRL/dev/tty\x01::INSTR", "serial device \"/dev/tty\\x01\""},
        InvalidCase{"ASRL/dev/ttyUSB0", "ASRL<device>::INSTR"},
        InvalidCase{"ASRL/dev/ttyUSB0::INSTR::x", "ASRL<device>::INSTR"},
        InvalidCase{"USB::0x1AB1::0x0588::INSTR", "USB::VID::PID::SERIAL"},
        InvalidCase{"USB::0x1AB1::0x0588::SN::0::1::INSTR", "USB::VID::PID::SERIAL"},
        InvalidCase{"USBTMC::0x1AB1::0x0588::SN::INSTR", "\"USBTMC::0x1AB1::0x0588::SN::INSTR\""},
        InvalidCase{"USB::0x10000::0x0588::SN::INSTR", "vendor ID \"0x10000\""},
        InvalidCase{"USB::0x::0x0588::SN::INSTR", "vendor ID \"0x\""},
        InvalidCase{"USB::65536::0x0588::SN::INSTR", "vendor ID \"65536\""},
        InvalidCase{"USB::0x1AB1::0x05G8::SN::INSTR", "product ID \"0x05G8\""},
        InvalidCase{"USB::0x1AB1::0x0588::S:N::INSTR", "serial number \"S:N\""},
        InvalidCase{"USB::0x1AB1::0x0588::S N::INSTR", "serial number \"S N\""},
        InvalidCase{"USB::0x1AB1::0x0588::SN::256::INSTR", "interface number \"256\""},
        InvalidCase{"USB::0x1AB1::0x0588::SN::x::INSTR", "interface number \"x\""},
        InvalidCase{"GPIB0::22", "GPIB[board]::PRIMARY[::SECONDARY]::INSTR"},
        InvalidCase{"GPIB0::22::INTFC", "GPIB[board]::PRIMARY[::SECONDARY]::INSTR"},
        InvalidCase{"GPIB0::22::1::2::INSTR", "GPIB[board]::PRIMARY[::SECONDARY]::INSTR"},
        InvalidCase{"GPIB256::22::INSTR", "GPIB board \"256\""},
        InvalidCase{"GPIB0::31::INSTR", "GPIB primary address \"31\""},
        InvalidCase{"GPIB0::::INSTR", "GPIB primary address \"\""},
        InvalidCase{"GPIB0::0x16::INSTR", "GPIB primary address \"0x16\""},
        InvalidCase{"GPIB0::22::31::INSTR", "GPIB secondary address \"31\""},
        InvalidCase{"GPIB0::22::96::INSTR", "96 to 126 as 0 to 30"},
        InvalidCase{"GPIB0::22::-1::INSTR", "GPIB secondary address \"-1\""}));

// What a front end checks before a run: a name ParseResource takes, or the reason quoting the
// name as typed.
struct CheckCase
{
    const char *text;
    const char *reason; // empty: accepted
};

class CheckedResources : public ::testing::TestWithParam<CheckCase>
{
};

TEST_P(CheckedResources, PassOrSayWhyQuotingTheName)
{
    const CheckCase &c = GetParam();
    const platform::Result<void> r = meter::CheckResource(c.text);
    // An empty expected reason marks a name that must pass.
    if (std::string(c.reason).empty()) {
        EXPECT_TRUE(r.Ok()) << r.Reason();
    } else {
        ASSERT_FALSE(r.Ok());
        // rfind from position 0 only tests for a prefix. The reason must start with the quoted
        // name and the colon, and the parser's own reason follows that prefix.
        EXPECT_EQ(r.Reason().rfind(c.reason, 0), 0u) << r.Reason();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, CheckedResources,
    ::testing::Values(CheckCase{"TCPIP::127.0.0.1::5025::SOCKET", ""},
                      CheckCase{"ASRL/dev/ttyUSB0::INSTR", ""},
                      CheckCase{"USB::0x0957::0x0607::MY1234::INSTR", ""},
                      CheckCase{"GPIB0::22::INSTR", ""},
                      CheckCase{"bogus", "meter 'bogus' is not a resource name: "},
                      CheckCase{"TCPIP::127.0.0.1::0::SOCKET",
                                "meter 'TCPIP::127.0.0.1::0::SOCKET' is not a resource name: "},
                      CheckCase{"", "meter '' is not a resource name: "}));

// The adapter a GPIB resource is reached through (Options::gpib): its Ethernet form by host and
// port, its USB form by serial device; or the refusal, quoting the part at fault.
struct AdapterCase
{
    const char *text;
    std::optional<meter::GpibAdapter> adapter; // none: refused
    const char *named;                         // refused: what the error must quote
};

// The port defaults to PrologixPort, the value the parser uses when the text has no :PORT.
meter::GpibAdapter Ethernet(const char *host, uint16_t port = meter::PrologixPort)
{
    meter::GpibAdapter a;
    a.host = host;
    a.port = port;
    return a;
}

// Serial form: the flag is set and the device is kept as typed, with host and port left at their
// defaults.
meter::GpibAdapter UsbAdapter(const char *device)
{
    meter::GpibAdapter a;
    a.serial = true;
    a.device = device;
    return a;
}

class GpibAdapters : public ::testing::TestWithParam<AdapterCase>
{
};

TEST_P(GpibAdapters, AreAHostAndPortOrASerialDevice)
{
    const AdapterCase &c = GetParam();
    const platform::Result<meter::GpibAdapter> a = meter::ParseGpibAdapter(c.text);
    // A row with no expected adapter must be refused, and only then is named checked.
    if (c.adapter) {
        ASSERT_TRUE(a) << a.Reason();
        EXPECT_EQ(*a, *c.adapter);
    } else {
        ASSERT_FALSE(a);
        EXPECT_NE(a.Reason().find(c.named), std::string::npos) << a.Reason();
    }
}

// The prefix ignores case. A value starting with / or \\, or COM followed by digits, is a serial
// device. Anything else is a host, and the first colon after it begins the port, so fe80::1 reads
// as host fe80 with port ":1". A by-path device keeps all its colons because it starts with /.
INSTANTIATE_TEST_SUITE_P(
    Values, GpibAdapters,
    ::testing::Values(
        AdapterCase{"prologix:192.168.1.50", Ethernet("192.168.1.50"), ""},
        AdapterCase{"PROLOGIX:gpib-gw.lab:1235", Ethernet("gpib-gw.lab", 1235), ""},
        AdapterCase{"prologix:[fe80::1%eth0]", Ethernet("fe80::1%eth0"), ""},
        AdapterCase{"prologix:[::1]:01234", Ethernet("::1", 1234), ""},
        AdapterCase{"prologix:/dev/ttyUSB0", UsbAdapter("/dev/ttyUSB0"), ""},
        AdapterCase{"prologix:/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
                    UsbAdapter("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"), ""},
        AdapterCase{"prologix:COM5", UsbAdapter("COM5"), ""},
        AdapterCase{"prologix:com12", UsbAdapter("com12"), ""},
        AdapterCase{"prologix:\\\\.\\COM12", UsbAdapter("\\\\.\\COM12"), ""},
        // A COM without a number is a host's name.
        AdapterCase{"prologix:COM", Ethernet("COM"), ""},
        AdapterCase{"", std::nullopt, "prologix:HOST[:PORT]"},
        AdapterCase{"192.168.1.50", std::nullopt, "\"192.168.1.50\" is neither"},
        AdapterCase{"gpib:/dev/ttyUSB0", std::nullopt, "\"gpib:/dev/ttyUSB0\""},
        AdapterCase{"prologix:", std::nullopt, "host \"\""},
        AdapterCase{"prologix:ho st", std::nullopt, "host \"ho st\""},
        AdapterCase{"prologix:ttyUSB0:x", std::nullopt, "port \"x\""},
        AdapterCase{"prologix:gw:0", std::nullopt, "port \"0\""},
        AdapterCase{"prologix:gw:65536", std::nullopt, "port \"65536\""},
        AdapterCase{"prologix:gw:", std::nullopt, "port \"\""},
        AdapterCase{"prologix:fe80::1", std::nullopt, "port \":1\""},
        AdapterCase{"prologix:[::1", std::nullopt, "host \"[::1\""},
        AdapterCase{"prologix:[::1]1234", std::nullopt, "\"1234\" after its host"},
        AdapterCase{"prologix:/dev/tty USB0", std::nullopt, "serial device \"/dev/tty USB0\""}));

struct FormCase
{
    const char *text;
    bool own; // a form our transports take (a part of it may still be wrong)
};

class ResourceForms : public ::testing::TestWithParam<FormCase>
{
};

// What is not of our forms goes to an installed VISA library; what is, keeps our verdict.
TEST_P(ResourceForms, OursOrForVisa)
{
    // OwnForm judges only the shape of a name. A name in one of our forms with a bad field still
    // counts as ours and gets our parse error instead of going to VISA.
    EXPECT_EQ(meter::OwnForm(GetParam().text), GetParam().own);
}

// tcpip::bad host::x::socket counts as ours even though ParseResource refuses it. An extra field
// after SOCKET, a RAW ending, a bracketed nested USB address and other prefixes do not count as
// ours.
INSTANTIATE_TEST_SUITE_P(
    Names, ResourceForms,
    ::testing::Values(FormCase{"TCPIP0::127.0.0.1::5025::SOCKET", true},
                      FormCase{"tcpip::bad host::x::socket", true},
                      FormCase{"TCPIP::10.0.0.5::INSTR", true},
                      FormCase{"TCPIP::10.0.0.5::gpib0,22::INSTR", true},
                      FormCase{"TCPIP::10.0.0.5::hislip0,4881::INSTR", true},
                      FormCase{"ASRLCOM3::INSTR", true},
                      FormCase{"USB0::0x0957::0x0607::MY1::0::INSTR", true},
                      FormCase{"TCPIP::10.0.0.5::usb0[2391::1031::MY1::0]::INSTR", false},
                      FormCase{"TCPIP::10.0.0.5::5025::SOCKET::X", false},
                      FormCase{"USB0::0x0957::0x0607::MY1::RAW", false},
                      FormCase{"GPIB0::22::INSTR", true},
                      FormCase{"GPIB-VXI0::9::INSTR", false},
                      FormCase{"PXI0::3-18::INSTR", false},
                      FormCase{"VXI0::1::INSTR", false},
                      FormCase{"MyDMM", false}));

} // namespace
