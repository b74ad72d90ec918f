// The meter over real lines: every case runs on a loopback TCP connection and on a
// pseudo-terminal, against a scripted SCPI instrument (ScpiPeer).
#include "meter/Meter.h"
#include "tests/meter/ScpiPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using meter::ErrorKind;

constexpr const char *kNoError = "+0,\"No error\"\n";

class MeterLine : public ::testing::TestWithParam<ScpiPeer::Kind>
{
protected:
    MeterLine() : peer(GetParam()) {}

    // Opens the meter on the peer and starts the peer's script (on a serial line after the
    // *OPC? that the meter asks first).
    void Connect(std::function<void(PeerLine &)> script, meter::Options options = meter::Options{})
    {
        m.Open(peer.Resource(), options);
        if (GetParam() == ScpiPeer::Kind::Pty)
            script = [script = std::move(script), options](PeerLine &line) {
                // The peer's lines end at "\n": what comes before it of the terminator stays.
                const std::string rest =
                    options.terminator.substr(0, options.terminator.size() - 1);
                line.Answer("*OPC?" + rest, "1" + options.terminator);
                script(line);
            };
        peer.Start(std::move(script));
    }

    // Runs `call`, which must throw meter::Error of `kind` naming the resource and `command`.
    template <class F> meter::Error Expect(ErrorKind kind, const std::string &command, F call)
    {
        try {
            call();
        } catch (const meter::Error &e) {
            EXPECT_EQ(e.Kind(), kind) << e.what();
            EXPECT_EQ(e.Command(), command) << e.what();
            EXPECT_EQ(e.Resource(), peer.Resource());
            EXPECT_EQ(std::string(e.what()).rfind(peer.Resource() + ": " + command + ": ", 0), 0u)
                << e.what();
            return e;
        }
        ADD_FAILURE() << "no error";
        return meter::Error(kind, "", "", "");
    }

    ScpiPeer peer;
    meter::Meter m;
};

TEST_P(MeterLine, IdentifiesTheMeter)
{
    Connect([](PeerLine &line) {
        line.Answer("*IDN?", "harlune-cal,SIM-DMM6,SN42,0.1\n");
    });
    const meter::Identity id = m.Identify();
    EXPECT_EQ(id.maker, "harlune-cal");
    EXPECT_EQ(id.model, "SIM-DMM6");
    EXPECT_EQ(id.serial, "SN42");
    EXPECT_EQ(id.firmware, "0.1");
}

TEST_P(MeterLine, ResetConfigureRouteAndReadSendTheirCommandsEachChecked)
{
    // What the meter must receive, and what it answers (nothing for a configuration command).
    const std::pair<const char *, const char *> exchange[] = {
        {"*RST", nullptr},       {"*CLS", nullptr},
        {"SYST:ERR?", kNoError}, {"CONF:VOLT:DC 10", nullptr},
        {"SYST:ERR?", kNoError}, {"VOLT:DC:NPLC 0.02", nullptr},
        {"SYST:ERR?", kNoError}, {"TRIG:SOUR IMM", nullptr},
        {"SYST:ERR?", kNoError}, {"CONF:VOLT:DC AUTO", nullptr},
        {"SYST:ERR?", kNoError}, {"VOLT:DC:NPLC 10", nullptr},
        {"SYST:ERR?", kNoError}, {"TRIG:SOUR IMM", nullptr},
        {"SYST:ERR?", kNoError}, {"ROUT:CLOS (@101)", nullptr},
        {"SYST:ERR?", kNoError}, {"READ?", "-4.99998765E+00\n"},
    };
    Connect([&](PeerLine &line) {
        for (const auto &[command, reply] : exchange) {
            EXPECT_EQ(line.Command(), command);
            if (reply)
                line.Send(reply);
        }
    });
    m.Reset();
    m.ConfigureDcVolts(10, 0.02);
    m.ConfigureDcVolts(meter::AutoRange, 10);
    m.Route(101);
    EXPECT_EQ(m.Read(), -4.99998765);
}

TEST_P(MeterLine, ReplyInPiecesIsOneReply)
{
    Connect([](PeerLine &line) {
        EXPECT_EQ(line.Command(), "READ?");
        for (const char *piece : {"+1.2345", "6E-0", "3", "\n"}) {
            line.Send(piece);
            std::this_thread::sleep_for(20ms);
        }
    });
    EXPECT_EQ(m.Read(), 1.23456e-3);
}

TEST_P(MeterLine, BytesAfterTheTerminatorStartTheNextReply)
{
    Connect([](PeerLine &line) {
        line.Answer("READ?", "+1.0E+00\n+2.0");
        line.Answer("READ?", "E+00\r\n");
    });
    EXPECT_EQ(m.Read(), 1.0);
    EXPECT_EQ(m.Read(), 2.0); // a CR before the LF is dropped
}

TEST_P(MeterLine, ATerminatorOfTwoBytesMayArriveSplit)
{
    meter::Options options;
    options.terminator = "\r\n";
    Connect(
        [](PeerLine &line) {
            line.Answer("READ?\r", "+7.5E-01\r");
            std::this_thread::sleep_for(20ms);
            line.Send("\n");
        },
        options);
    EXPECT_EQ(m.Read(), 0.75);
}

TEST_P(MeterLine, OverloadIsAnErrorQuotingTheReplyAndTheMeterStaysOpen)
{
    Connect([](PeerLine &line) {
        for (const char *reply : {"+9.90000000E+37\n", "-9.9E37\n", "+1.5E+00\n"}) {
            line.Answer("READ?", reply);
        }
    });
    for (const char *quoted : {"\"+9.90000000E+37\"", "\"-9.9E37\""}) {
        const meter::Error e = Expect(ErrorKind::Overload, "READ?", [&] { m.Read(); });
        EXPECT_NE(e.Reason().find(quoted), std::string::npos) << e.what();
    }
    EXPECT_EQ(m.Read(), 1.5);
}

TEST_P(MeterLine, RepliesThatDoNotParseAreQuoted)
{
    Connect([](PeerLine &line) {
        line.Answer("READ?", "hello\x01\n");
        line.Answer("READ?", "+9.91E+37\n");
        line.Answer("*IDN?", "only,three,fields\n");
        line.Answer("SYST:ERR?", "-113 Undefined header\n");
    });
    EXPECT_NE(
        Expect(ErrorKind::BadReply, "READ?", [&] { m.Read(); }).Reason().find("\"hello\\x01\""),
        std::string::npos);
    EXPECT_NE(Expect(ErrorKind::BadReply, "READ?", [&] { m.Read(); }).Reason().find("not-a-number"),
              std::string::npos);
    Expect(ErrorKind::BadReply, "*IDN?", [&] { m.Identify(); });
    Expect(ErrorKind::BadReply, "SYST:ERR?", [&] { m.ErrorQueue(); });
    EXPECT_TRUE(m.IsOpen());
}

TEST_P(MeterLine, AConfigurationTheMeterRefusesIsItsErrorQueueEntry)
{
    Connect([](PeerLine &line) {
        EXPECT_EQ(line.Command(), "CONF:VOLT:DC 1000");
        line.Answer("SYST:ERR?", "-222,\"Data out of range\"\n");
        EXPECT_EQ(line.Command(), "ROUT:CLOS (@7)");
        line.Answer("SYST:ERR?", "-113,\"Undefined header\"\n");
    });
    const meter::Error e =
        Expect(ErrorKind::MeterError, "CONF:VOLT:DC 1000", [&] { m.ConfigureDcVolts(1000, 1); });
    EXPECT_NE(e.Reason().find("-222"), std::string::npos) << e.what();
    EXPECT_NE(e.Reason().find("Data out of range"), std::string::npos) << e.what();
    ASSERT_TRUE(e.Entry().has_value());
    EXPECT_EQ(e.Entry()->code, -222);
    Expect(ErrorKind::MeterError, "ROUT:CLOS (@7)", [&] { m.Route(7); });
}

TEST_P(MeterLine, ErrorQueueIsReadUntilNoError)
{
    Connect([](PeerLine &line) {
        for (const char *reply :
             {"-113,\"Undefined header\"\n", "-222,\"Data out of range\"\n", kNoError, kNoError}) {
            line.Answer("SYST:ERR?", reply);
        }
    });
    const auto entries = m.ErrorQueue();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].code, -113);
    EXPECT_EQ(entries[0].text, "Undefined header");
    EXPECT_EQ(entries[1].code, -222);
    EXPECT_TRUE(m.ErrorQueue().empty());
}

TEST_P(MeterLine, SilentMeterTimesOutAndTheConnectionCloses)
{
    Connect([](PeerLine &line) {
        EXPECT_EQ(line.Command(), "READ?");
        line.AwaitHangUp();
    });
    const auto start = Clock::now();
    const meter::Error e = Expect(ErrorKind::Timeout, "READ?", [&] { m.Read(200ms); });
    EXPECT_GE(Clock::now() - start, 200ms);
    EXPECT_EQ(e.Reason(), "no answer within 200 ms");
    EXPECT_FALSE(m.IsOpen());
    const meter::Error later = Expect(ErrorKind::NotOpen, "*IDN?", [&] { m.Identify(); });
    EXPECT_NE(later.Reason().find("no answer within 200 ms"), std::string::npos) << later.what();
}

TEST_P(MeterLine, MeterGoneInTheMiddleOfAReplyIsADroppedConnection)
{
    Connect([](PeerLine &line) {
        line.Answer("READ?", "+1.23");
        std::this_thread::sleep_for(20ms);
        line.Close();
    });
    const meter::Error e = Expect(ErrorKind::Dropped, "READ?", [&] { m.Read(); });
    // A pseudo-terminal's slave drops what it holds when the master goes.
    if (GetParam() == ScpiPeer::Kind::Tcp) {
        EXPECT_NE(e.Reason().find("\"+1.23\""), std::string::npos) << e.what();
    }
    EXPECT_FALSE(m.IsOpen());
}

TEST_P(MeterLine, ReplyWithoutTerminatorIsCutOff)
{
    Connect([](PeerLine &line) {
        line.Answer("*IDN?", std::string(64 * 1024, 'x'));
        line.AwaitHangUp();
    });
    const meter::Error e = Expect(ErrorKind::BadReply, "*IDN?", [&] { m.Identify(); });
    EXPECT_NE(e.Reason().find("without its terminator"), std::string::npos) << e.what();
    EXPECT_FALSE(m.IsOpen());
}

TEST_P(MeterLine, AbortWakesABlockedReadWithin100ms)
{
    std::promise<void> asked;
    Connect([&](PeerLine &line) {
        EXPECT_EQ(line.Command(), "READ?");
        asked.set_value();
        line.AwaitHangUp();
    });
    std::atomic<Clock::rep> returned{0};
    std::optional<ErrorKind> kind;
    std::thread reader([&] {
        try {
            m.Read(30s);
        } catch (const meter::Error &e) {
            kind = e.Kind();
        }
        returned = Clock::now().time_since_epoch().count();
    });
    asked.get_future().wait();
    // READ? is out; give the reader time to settle in its wait.
    std::this_thread::sleep_for(50ms);
    const auto aborted = Clock::now();
    m.Abort();
    reader.join();
    EXPECT_EQ(kind, ErrorKind::Aborted);
    EXPECT_LT(Clock::time_point(Clock::duration(returned.load())) - aborted, 100ms);

    // For good: later calls too, Open included.
    EXPECT_TRUE(m.Aborted());
    Expect(ErrorKind::Aborted, "*IDN?", [&] { m.Identify(); });
    Expect(ErrorKind::Aborted, "open", [&] { m.Open(peer.Resource()); });
    m.Close();
}

// A serial line has no device clear, and a reopened port does not empty the meter's output:
// what the meter owes is read past up to its answer to *OPC?, before the first command and
// after a timeout. Nothing received is dropped unread: the tail of a late reading may be a
// bare "1".
TEST(SerialLine, WhatTheMeterOwedIsReadPastUpToItsAnswerToOpc)
{
    ScpiPeer peer(ScpiPeer::Kind::Pty);
    meter::Meter m;
    meter::Options options;
    options.timeout = 2s;
    m.Open(peer.Resource(), options);
    peer.Start([](PeerLine &line) {
        // A reading owed to whoever had the port before, after this Open's flush.
        line.Send("+5.00000000E+00\n");
        line.Answer("*OPC?", "1\n");
        line.Answer("READ?", "+2.00000000E+00\n");
        // A reading that comes late, its start before the timeout and its end, "1", after.
        line.Answer("READ?", "+1.00000000E+0");
        EXPECT_EQ(line.Command(), "*OPC?");
        line.Send("1\n");
        line.Send("1\n");
        line.Answer("READ?", "+3.00000000E+00\n");
    });
    EXPECT_EQ(m.Read(), 2.0);
    try {
        m.Read(100ms);
        ADD_FAILURE() << "no timeout";
    } catch (const meter::Error &e) {
        EXPECT_EQ(e.Kind(), ErrorKind::Timeout) << e.what();
        EXPECT_NE(e.Reason().find("*OPC?"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(m.IsOpen());
    EXPECT_EQ(m.Read(), 3.0);
    m.Close();
}

INSTANTIATE_TEST_SUITE_P(Lines, MeterLine,
                         ::testing::Values(ScpiPeer::Kind::Tcp, ScpiPeer::Kind::Pty),
                         [](const ::testing::TestParamInfo<ScpiPeer::Kind> &info) {
                             return info.param == ScpiPeer::Kind::Tcp ? "Tcp" : "Pty";
                         });

} // namespace
