// The HiSLIP client against a scripted instrument on real loopback sockets, both channels of a
// session: after a read times out and the client clears the device, the late reply to the
// command that timed out (its DataEnd carries that command's message ID) is never taken as the
// answer to the next command, whether it comes before the clear is acknowledged or after. The
// scripted side reads and writes messages with the simulated meter's own HiSLIP code
// (simulator/MeterHislip.h), written apart from the client's.
#include "meter/Meter.h"
#include "simulator/MeterHislip.h"
#include "tests/meter/ScpiPeer.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
namespace hs = sim::hislip;

// The next message on `line`.
hs::Message NextMessage(PeerLine &line)
{
    std::string bytes = line.Take(16);
    uint64_t length = 0;
    for (size_t i = 8; i < bytes.size(); ++i)
        length = length << 8 | uint8_t(bytes[i]);
    if (bytes.size() == 16)
        bytes += line.Take(size_t(length));
    hs::Message m;
    EXPECT_EQ(hs::TakeMessage(bytes, m), hs::Took::Message) << "no whole message";
    return m;
}

hs::Message Expect(PeerLine &line, uint8_t type)
{
    hs::Message m = NextMessage(line);
    EXPECT_EQ(int(m.type), int(type));
    return m;
}

struct StaleCase
{
    const char *name;
    bool beforeAcknowledge; // the late reply comes before DeviceClearAcknowledge, or after it
};

class HislipStaleReply : public ::testing::TestWithParam<StaleCase>
{
};

TEST_P(HislipStaleReply, AfterADeviceClearIsNeverTheAnswer)
{
    ScpiPeer peer(ScpiPeer::Kind::Tcp);
    peer.Start([this, &peer](PeerLine &sync) {
        Expect(sync, hs::kInitialize);
        sync.Send(hs::Write(hs::kInitializeResponse, 0, uint32_t(hs::kServerVersion) << 16 | 1));
        PeerLine async = peer.Accept();
        Expect(async, hs::kAsyncInitialize);
        async.Send(hs::Write(hs::kAsyncInitializeResponse, 0, hs::kServerVendor));

        const hs::Message identify = Expect(sync, hs::kDataEnd);
        EXPECT_EQ(identify.payload, "*IDN?\n");
        sync.Send(hs::Write(hs::kDataEnd, 0, identify.parameter, "harlune-cal,SIM-DMM6,7,0.1\n"));
        // READ? is left unanswered until the client clears.
        const hs::Message late = Expect(sync, hs::kDataEnd);
        EXPECT_EQ(late.payload, "READ?\n");
        Expect(async, hs::kAsyncDeviceClear);
        async.Send(hs::Write(hs::kAsyncDeviceClearAcknowledge, 0, 0));
        Expect(sync, hs::kDeviceClearComplete);
        const std::string stale = hs::Write(hs::kDataEnd, 0, late.parameter, "+9.00000000E+00\n");
        if (GetParam().beforeAcknowledge)
            sync.Send(stale);
        sync.Send(hs::Write(hs::kDeviceClearAcknowledge, 0, 0));

        const hs::Message read = Expect(sync, hs::kDataEnd);
        EXPECT_EQ(read.payload, "READ?\n");
        EXPECT_NE(read.parameter, late.parameter);
        if (!GetParam().beforeAcknowledge)
            sync.Send(stale);
        sync.Send(hs::Write(hs::kDataEnd, 0, read.parameter, "+2.00000000E+00\n"));
        async.AwaitHangUp();
        async.Close();
    });

    meter::Options options;
    options.timeout = 300ms;
    meter::Meter m;
    m.Open("TCPIP::127.0.0.1::hislip0," + std::to_string(peer.Port()) + "::INSTR", options);
    EXPECT_EQ(m.Identify().serial, "7");
    try {
        m.Read();
        ADD_FAILURE() << "READ? was answered";
    } catch (const meter::Error &e) {
        EXPECT_EQ(e.Kind(), meter::ErrorKind::Timeout) << e.what();
        EXPECT_NE(e.Reason().find("cleared"), std::string::npos) << e.what();
    }
    ASSERT_TRUE(m.IsOpen());
    EXPECT_EQ(m.Read(), 2.0);
    m.Close();
}

INSTANTIATE_TEST_SUITE_P(When, HislipStaleReply,
                         ::testing::Values(StaleCase{"BeforeTheClearIsAcknowledged", true},
                                           StaleCase{"AfterIt", false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
