#include "platform/Result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

platform::Result<std::string> Echo(bool ok)
{
    if (!ok)
        return platform::Fail("refused: \"x\"");
    return std::string("value");
}

// A text value and a text reason are told apart by how they were made, not by their type.
TEST(Result, TextValueAndTextReasonStayApart)
{
    const auto good = Echo(true);
    ASSERT_TRUE(good.Ok());
    EXPECT_EQ(*good, "value");

    const auto bad = Echo(false);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.Reason(), "refused: \"x\"");
}

TEST(Result, CarriesMoveOnlyValuesAndOwnErrorTypes)
{
    struct Refusal
    {
        int status;
        std::string message;
    };
    platform::Result<std::unique_ptr<int>, Refusal> made = std::make_unique<int>(7);
    ASSERT_TRUE(made);
    std::unique_ptr<int> taken = std::move(made).Value();
    EXPECT_EQ(*taken, 7);

    platform::Result<std::unique_ptr<int>, Refusal> refused = platform::Fail(Refusal{2, "no"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.Error().status, 2);

    platform::Result<void> done = platform::Done();
    platform::Result<void> failed = platform::Fail(std::string("lost"));
    EXPECT_TRUE(done);
    EXPECT_EQ(failed.Reason(), "lost");
}

} // namespace
