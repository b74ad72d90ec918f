// The VXI-11 client against a scripted instrument on real loopback sockets: the portmapper's
// GETPORT (answered with the listening port itself, so the core channel is the next connection
// to it), create_link, and then each call answered as the case needs: a reply record in
// several fragments is one reply, and a record longer than any reply the client asks for is
// refused and the connection closed. The scripted side reads calls and writes replies with the
// simulated meter's own ONC RPC code (simulator/MeterRpc.h), written apart from the client's.
#include "meter/Meter.h"
#include "simulator/MeterRpc.h"
#include "tests/meter/ScpiPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace rpc = sim::dmm::rpc;

constexpr uint32_t kLastFragment = 0x80000000u;
constexpr uint32_t kCreateLink = 10, kDeviceWrite = 11, kDeviceRead = 12, kDestroyLink = 23;
constexpr uint32_t kReasonEnd = 4;
const std::string kIdentity = "harlune-cal,SIM-DMM6,7,0.1\n";

std::string Words(std::initializer_list<uint32_t> words)
{
    std::string out;
    for (uint32_t w : words)
        rpc::PutWord(out, w);
    return out;
}

// The next call on `line`: the client sends each in one record of one fragment.
rpc::Call NextCall(PeerLine &line)
{
    std::string record = line.Take(4);
    if (record.size() == 4)
        record += line.Take(rpc::Words(record).Next() & ~kLastFragment);
    bool broken = false;
    const std::optional<rpc::Call> call = rpc::TakeCall(record, broken);
    EXPECT_TRUE(call) << "no call";
    return call.value_or(rpc::Call{});
}

// Answers the call `procedure` that must come next on `core` with `results` after error 0.
void Answer(PeerLine &core, uint32_t procedure, const std::string &results)
{
    const rpc::Call call = NextCall(core);
    EXPECT_EQ(call.procedure, procedure);
    core.Send(rpc::ReplyRecord(call.xid, rpc::Accept::Success, Words({0}) + results));
}

// The device_read reply to the call `xid` giving `data` with END, as the fragments `cuts`
// divide its message (each cut an offset into it).
std::vector<std::string> FragmentedRead(uint32_t xid, const std::string &data,
                                        const std::vector<size_t> &cuts)
{
    std::string results = Words({0, kReasonEnd});
    rpc::PutOpaque(results, data);
    const std::string message = rpc::ReplyRecord(xid, rpc::Accept::Success, results).substr(4);
    std::vector<std::string> fragments;
    size_t from = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t to = i < cuts.size() ? cuts[i] : message.size();
        const bool last = i == cuts.size();
        fragments.push_back(Words({(last ? kLastFragment : 0) | uint32_t(to - from)}) +
                            message.substr(from, to - from));
        from = to;
    }
    return fragments;
}

class Vxi11Line : public ::testing::Test
{
protected:
    // Plays the instrument: the portmapper, create_link, then `core` on the core channel,
    // which the script closes after it.
    void Serve(std::function<void(PeerLine &core)> core)
    {
        peer.Start([this, core](PeerLine &portmapper) {
            const rpc::Call getport = NextCall(portmapper);
            EXPECT_EQ(getport.procedure, 3u);
            portmapper.Send(
                rpc::ReplyRecord(getport.xid, rpc::Accept::Success, Words({peer.Port()})));
            PeerLine line = peer.Accept();
            Answer(line, kCreateLink, Words({1, 0, 65536})); // link 1, no abort port
            core(line);
            line.Close();
        });
    }

    void Open()
    {
        meter::Options options;
        options.portmapperPort = peer.Port();
        m.Open("TCPIP::127.0.0.1::inst0::INSTR", options);
    }

    ScpiPeer peer{ScpiPeer::Kind::Tcp};
    meter::Meter m;
};

struct FragmentCase
{
    const char *name;
    std::vector<size_t> cuts;
    bool apart; // each fragment's mark and bytes sent on their own, a pause between
};

class Vxi11Fragments : public Vxi11Line, public ::testing::WithParamInterface<FragmentCase>
{
};

TEST_P(Vxi11Fragments, AReplyInFragmentsIsOneReply)
{
    Serve([](PeerLine &core) {
        const rpc::Call write = NextCall(core);
        EXPECT_EQ(write.procedure, kDeviceWrite);
        rpc::Words w(write.arguments);
        for (int i = 0; i < 4; ++i) // link, io timeout, lock timeout, flags
            w.Next();
        EXPECT_EQ(w.Opaque(), "*IDN?\n");
        core.Send(rpc::ReplyRecord(write.xid, rpc::Accept::Success, Words({0, 6})));

        const rpc::Call read = NextCall(core);
        EXPECT_EQ(read.procedure, kDeviceRead);
        for (const std::string &fragment : FragmentedRead(read.xid, kIdentity, GetParam().cuts)) {
            if (!GetParam().apart) {
                core.Send(fragment);
                continue;
            }
            for (const std::string &piece : {fragment.substr(0, 4), fragment.substr(4)}) {
                std::this_thread::sleep_for(20ms);
                core.Send(piece);
            }
        }
        Answer(core, kDestroyLink, "");
    });
    Open();
    const meter::Identity id = m.Identify();
    EXPECT_EQ(id.model, "SIM-DMM6");
    EXPECT_EQ(id.serial, "7");
    m.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, Vxi11Fragments,
    ::testing::Values(FragmentCase{"OneFragment", {}, false},
                      // The header in one, the data's length and the data in others.
                      FragmentCase{"ThreeFragments", {24, 40}, false},
                      FragmentCase{"ThreeFragmentsApart", {24, 40}, true},
                      // An empty fragment is allowed, even the first.
                      FragmentCase{"EmptyFragmentsAmong", {0, 24, 24}, true},
                      FragmentCase{
                          "AFragmentPerWord", {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44}, false}),
    [](const auto &info) { return std::string(info.param.name); });

struct OverLongCase
{
    const char *name;
    std::vector<std::string> sent; // after the device_write's reply, for the device_read
};

class Vxi11OverLong : public Vxi11Line, public ::testing::WithParamInterface<OverLongCase>
{
};

TEST_P(Vxi11OverLong, IsRefusedAndTheConnectionCloses)
{
    Serve([](PeerLine &core) {
        Answer(core, kDeviceWrite, Words({6}));
        NextCall(core); // device_read
        for (const std::string &bytes : GetParam().sent)
            core.Send(bytes);
        // Whatever the client still sends (its destroy_link), then it hangs up.
        core.AwaitHangUp();
    });
    Open();
    try {
        m.Identify();
        ADD_FAILURE() << "an over-long record was taken";
    } catch (const meter::Error &e) {
        EXPECT_EQ(e.Kind(), meter::ErrorKind::BadReply) << e.what();
        EXPECT_NE(e.Reason().find("a reply record of more than"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(m.IsOpen());
}

// The client reads at most 64 KiB a call: a record may be that and 1 KiB of header, 66560 bytes.
INSTANTIATE_TEST_SUITE_P(
    Records, Vxi11OverLong,
    ::testing::Values(OverLongCase{"OneFragmentOneBytePast", {Words({kLastFragment | 66561})}},
                      OverLongCase{"TheLargestLengthAMarkHolds", {Words({0xFFFFFFFFu})}},
                      // Fragments each within the limit that together pass it: the second is
                      // refused on its mark, before its bytes come.
                      OverLongCase{"FragmentsGrowingPastIt",
                                   {Words({40000}) + std::string(40000, 'x'),
                                    Words({kLastFragment | 30000})}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
