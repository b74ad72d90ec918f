// What the records take as they are given, pure: the operator's name.
#include "records/RunRecord.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct OperatorCase
{
    std::string text; // UTF-8
    bool ok;
};

class Operators : public ::testing::TestWithParam<OperatorCase>
{
};

// On acceptance the parsed name must equal the input byte for byte. On refusal the reason must
// quote the input exactly as given. ASSERT_EQ on Ok() ends the case before `*name` could be read
// from a refused result.
TEST_P(Operators, AreOneLineOfOneTo100Characters)
{
    const OperatorCase &c = GetParam();
    const platform::Result<std::string> name = records::ParseOperator(c.text);
    ASSERT_EQ(name.Ok(), c.ok) << c.text;
    if (c.ok)
        EXPECT_EQ(*name, c.text);
    else
        EXPECT_EQ(name.Reason(),
                  "operator '" + c.text + "' is not a name of 1 to 100 characters on one line");
}

// The three accepted cases sit at or inside the limit, including exactly 100 ASCII characters. The
// refused cases cover an empty name, 101 characters, an embedded newline, a tab and the DEL
// control character, so control characters are refused even when the name stays on one line.
INSTANTIATE_TEST_SUITE_P(Names, Operators,
                         ::testing::Values(OperatorCase{"A. Technician", true},
                                           OperatorCase{std::string(100, 'x'), true},
                                           // Characters, not bytes: 100 of two bytes each.
                                           OperatorCase{[] {
                                                            // The result is 200 bytes but 100 characters, so a
                                                            // parser that counted bytes would wrongly refuse it.
                                                            std::string s;
                                                            for (int i = 0; i < 100; ++i)
                                                                s += "\xC3\xA6";
                                                            return s;
                                                        }(),
                                                        true},
                                           OperatorCase{"", false},
                                           OperatorCase{std::string(101, 'x'), false},
                                           OperatorCase{"two\nlines", false},
                                           OperatorCase{"tab\t", false},
                                           OperatorCase{"del\x7F", false}));

} // namespace
