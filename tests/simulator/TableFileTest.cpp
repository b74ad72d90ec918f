#include "simulator/TableFile.h"
#include "simulator/Results.h"

#include "tests/simulator/SimTestSupport.h"
#include "tests/support/TempFolder.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// A falling table, so that no entry equals its index.
sim::Table FallingTable()
{
    sim::Table t;
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = uint16_t(0xFFFF - i);
    return t;
}

uint32_t Parse(const std::string &bytes, sim::Table &table)
{
    return sim::ParseTableFile(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                               table);
}

TEST(TableFile, FormatsAndParsesBackTheSameTable)
{
    const sim::Table original = FallingTable();
    const std::string text = sim::FormatTableFile(original);
    ASSERT_EQ(text.size(), 458752u);
    EXPECT_EQ(text.substr(0, 7), "$FFFF\r\n");
    EXPECT_EQ(text.substr(7 * 0x1234, 7), "$EDCB\r\n");
    EXPECT_EQ(text.substr(text.size() - 7), "$0000\r\n");
    sim::Table parsed{};
    ASSERT_EQ(Parse(text, parsed), sim::result::Success);
    EXPECT_EQ(parsed, original);
}

struct Damage
{
    const char *what;
    std::function<void(std::string &)> apply;
};

class DamagedTableFile : public ::testing::TestWithParam<Damage>
{
};

TEST_P(DamagedTableFile, IsInvalidData)
{
    std::string text = sim::FormatTableFile(sim::IdentityTable());
    GetParam().apply(text);
    sim::Table table{};
    EXPECT_EQ(Parse(text, table), sim::result::InvalidData);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedTableFile,
    ::testing::Values(
        Damage{"OneByteShort", [](std::string &t) { t.pop_back(); }},
        Damage{"OneByteLong", [](std::string &t) { t.push_back('\n'); }},
        Damage{"Empty", [](std::string &t) { t.clear(); }},
        Damage{"LowerCaseDigit", [](std::string &t) { t[7 * 0xABC + 2] = 'a'; }},
        Damage{"LetterBeyondF", [](std::string &t) { t[7 * 5 + 4] = 'G'; }},
        Damage{"NulDigit", [](std::string &t) { t[7 * 5 + 1] = '\0'; }},
        Damage{"NoDollar", [](std::string &t) { t[7 * 65535] = '#'; }},
        // The last line without its CR but with a fifth digit, so the size is still right.
        Damage{"MissingCrSameSize", [](std::string &t) { t.replace(t.size() - 7, 7, "$FFFFF\n"); }},
        Damage{"MissingCr", [](std::string &t) { t.erase(7 * 100 + 5, 1); }},
        Damage{"LfInsteadOfCr", [](std::string &t) { t[7 * 3 + 5] = '\n'; }},
        Damage{"CrInsteadOfLf", [](std::string &t) { t[7 * 3 + 6] = '\r'; }},
        Damage{"FiveDigitsInALine",
               [](std::string &t) { t.replace(7 * 9, 14, "$00009\r\n$000A"); }}),
    [](const auto &info) { return std::string(info.param.what); });

class TableFileOnDisk : public ::testing::Test
{
protected:
    testsupport::TempFolder fTemp{"table"};
    const std::filesystem::path fFolder = fTemp.path;
};

TEST_F(TableFileOnDisk, ReadsAValidFile)
{
    const auto path = fFolder / "Cal.txt";
    simtest::WriteWholeFile(path, sim::FormatTableFile(FallingTable()));
    sim::Table table{};
    ASSERT_EQ(sim::ReadTableFile(path.c_str(), table), sim::result::Success);
    EXPECT_EQ(table, FallingTable());
}

TEST_F(TableFileOnDisk, ReportsWhyAFileCannotBeRead)
{
    simtest::WriteWholeFile(fFolder / "plain", "x");
    std::filesystem::create_directory(fFolder / "folder");
    const std::pair<std::filesystem::path, uint32_t> cases[] = {
        {fFolder / "missing.txt", sim::result::FileNotFound},
        {fFolder / "missing" / "Cal.txt", sim::result::FileNotFound},
        {fFolder / "plain" / "Cal.txt", sim::result::PathNotFound},
        {fFolder / "folder", sim::result::AccessDenied},
        {"", sim::result::FileNotFound},
    };
    for (const auto &[path, expected] : cases) {
        sim::Table table{};
        EXPECT_EQ(sim::ReadTableFile(path.c_str(), table), expected) << path;
    }
}

} // namespace
