// HiSLIP messages byte by byte, as IVI-6.1 lays them out: the header in 2.2 ("HS", type,
// control code, parameter, payload length, big-endian), the type numbers in 2.4 and each
// message's control code, parameter and payload in 2.3.
#include "meter/Hislip.h"

#include <gtest/gtest.h>

namespace {

namespace hislip = meter::hislip;
using hislip::Type;

// Builds the expected wire bytes. Each int is narrowed to one byte, and the payload text follows
// the 16 header bytes unchanged.
std::string Bytes(std::initializer_list<int> values, std::string_view payload = {})
{
    std::string out;
    for (int v : values)
        out += char(v);
    return out + std::string(payload);
}

struct SentCase
{
    const char *name;
    std::string message;
    std::string bytes;
};

class Sent : public ::testing::TestWithParam<SentCase>
{
};

// `message` holds what the encoder produced and `bytes` holds the protocol layout, so one string
// compare checks header and payload together.
TEST_P(Sent, IsLaidOutAsTheProtocolSays)
{
    EXPECT_EQ(GetParam().message, GetParam().bytes);
}

// Bytes 0 and 1 are the prologue, 2 the type, 3 the control code, 4 to 7 the parameter and 8 to 15
// the payload length. For example, "*IDN?\n" is six bytes long, so DataEnd's last length byte is
// 6.
INSTANTIATE_TEST_SUITE_P(
    Messages, Sent,
    ::testing::Values(
        // Initialize: parameter = version 1.0 and the vendor ID "HL"; payload the sub-address.
        SentCase{"Initialize", hislip::Initialize("hislip0"),
                 Bytes({'H', 'S', 0, 0, 0x01, 0x00, 'H', 'L', 0, 0, 0, 0, 0, 0, 0, 7}, "hislip0")},
        // AsyncInitialize: parameter = the session ID.
        SentCase{"AsyncInitialize", hislip::AsyncInitialize(0x0102),
                 Bytes({'H', 'S', 17, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0})},
        // DataEnd: parameter = the message ID, RMT-delivered clear.
        SentCase{"DataEnd", hislip::DataEnd(hislip::FirstMessageId, "*IDN?\n"),
                 Bytes({'H', 'S', 7, 0, 0xFF, 0xFF, 0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0, 6},
                       "*IDN?\n")},
        SentCase{"AsyncDeviceClear", hislip::AsyncDeviceClear(),
                 Bytes({'H', 'S', 19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        // DeviceClearComplete: control code = the features the client prefers.
        SentCase{"DeviceClearComplete", hislip::DeviceClearComplete(1),
                 Bytes({'H', 'S', 8, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        // A payload of more than 4 GiB in the header's upper bytes.
        SentCase{"LongLength", hislip::Encode({Type::Data, 0, 2, 0x0102030405060708ull}, ""),
                 Bytes({'H', 'S', 6, 0, 0, 0, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8})}),
    [](const auto &info) { return std::string(info.param.name); });

struct ReadCase
{
    const char *name;
    std::string bytes;
    Type type;
    uint8_t control;
    uint32_t parameter;
    uint64_t length;
};

class Read : public ::testing::TestWithParam<ReadCase>
{
};

// Only the 16-byte header is decoded. The Data row carries a payload after it and the DataEnd row
// declares one byte with none present, and neither changes the result.
TEST_P(Read, GivesTheFieldsOfTheServersMessages)
{
    const ReadCase &c = GetParam();
    const platform::Result<hislip::Header> h = hislip::DecodeHeader(c.bytes);
    ASSERT_TRUE(h) << h.Reason();
    EXPECT_EQ(h->type, c.type);
    EXPECT_EQ(h->control, c.control);
    EXPECT_EQ(h->parameter, c.parameter);
    EXPECT_EQ(h->length, c.length);
}

// Type 200 decodes as a plain Type value, while types 24 to 127 are refused, as the Bad rows check
// at both ends of that range.
INSTANTIATE_TEST_SUITE_P(
    Messages, Read,
    ::testing::Values(
        ReadCase{"InitializeResponse", Bytes({'H', 'S', 1, 1, 1, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0}),
                 Type::InitializeResponse, 1, 0x01000007, 0},
        ReadCase{"AsyncInitializeResponse",
                 Bytes({'H', 'S', 18, 0, 0, 0, 'H', 'C', 0, 0, 0, 0, 0, 0, 0, 0}),
                 Type::AsyncInitializeResponse, 0, 0x4843, 0},
        ReadCase{"Data", Bytes({'H', 'S', 6, 0, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0, 0, 0, 0, 3}, "1,2"),
                 Type::Data, 0, 0xFFFFFF02, 3},
        ReadCase{"DataEnd", Bytes({'H', 'S', 7, 1, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
                 Type::DataEnd, 1, 0xFFFFFF00, 1},
        ReadCase{"FatalError", Bytes({'H', 'S', 2, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                 Type::FatalError, 4, 0, 0},
        ReadCase{"Error", Bytes({'H', 'S', 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, "no"),
                 Type::Error, 1, 0, 2},
        ReadCase{"AsyncDeviceClearAcknowledge",
                 Bytes({'H', 'S', 23, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                 Type::AsyncDeviceClearAcknowledge, 0, 0, 0},
        ReadCase{"DeviceClearAcknowledge",
                 Bytes({'H', 'S', 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                 Type::DeviceClearAcknowledge, 0, 0, 0},
        ReadCase{"VendorType", Bytes({'H', 'S', 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                 Type(200), 0, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

struct BadCase
{
    const char *name;
    std::string bytes;
    const char *named; // what the refusal says
};

class Bad : public ::testing::TestWithParam<BadCase>
{
};

// The reason must contain the named phrase, so rewording DecodeHeader's refusals breaks these
// rows.
TEST_P(Bad, HeadersAreRefusedSayingWhy)
{
    const platform::Result<hislip::Header> h = hislip::DecodeHeader(GetParam().bytes);
    ASSERT_FALSE(h);
    EXPECT_NE(h.Reason().find(GetParam().named), std::string::npos) << h.Reason();
}

INSTANTIATE_TEST_SUITE_P(
    Headers, Bad,
    ::testing::Values(
        BadCase{"Short", Bytes({'H', 'S', 7, 0}), "shorter than 16"},
        BadCase{"Prologue", Bytes({'S', 'H', 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                "does not begin with HS"},
        BadCase{"FirstUnknownType", Bytes({'H', 'S', 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                "unknown type 24"},
        BadCase{"LastUnknownType", Bytes({'H', 'S', 127, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                "unknown type 127"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HislipSession, InitializeResponseGivesVersionSessionAndMode)
{
    // The parameter splits in two: its upper 16 bits are the server version and its lower 16 the
    // session ID, so 0x0100BEEF gives 0x0100 and 0xBEEF. A control code of 1 sets `overlapped` and
    // 0 clears it.
    const hislip::Session s = hislip::ReadInitializeResponse({Type::InitializeResponse, 1, 0x0100BEEF, 0});
    EXPECT_EQ(s.serverVersion, 0x0100);
    EXPECT_EQ(s.id, 0xBEEF);
    EXPECT_TRUE(s.overlapped);
    EXPECT_FALSE(hislip::ReadInitializeResponse({Type::InitializeResponse, 0, 0, 0}).overlapped);
}

// The control code is worded according to the message type, and an unknown code falls back to
// "code N". The server's text follows, quoted after a colon, only when it is not empty.
TEST(HislipErrors, SayTheCodeInWordsAndQuoteTheServer)
{
    EXPECT_EQ(hislip::ErrorText({Type::FatalError, 4, 0, 4}, "full"),
              "fatal error, too many clients: \"full\"");
    EXPECT_EQ(hislip::ErrorText({Type::Error, 1, 0, 0}, ""), "error, unrecognized message type");
    EXPECT_EQ(hislip::ErrorText({Type::Error, 99, 0, 0}, ""), "error, code 99");
}

} // namespace
