// How the probe reaches a channel: the --route value and the switch command's words.
#include "autocal/Routing.h"
#include "autocal/SwitchCommand.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace autocal;
using Words = std::vector<std::string>;

namespace {

// ---------------------------------------------------------------------------------------------
// The --route value

TEST(ParseRouteSpec, AcceptsTheFourForms)
{
    struct Case
    {
        std::string text;
        RouteKind kind;
        std::vector<uint32_t> map;
        Words words;
    };
    const Case cases[] = {
        {"scanner", RouteKind::Scanner, {}, {}},
        {"scanner:101", RouteKind::Scanner, {101}, {}},
        {"scanner:0,4294967295,0207", RouteKind::Scanner, {0, 4294967295u, 207}, {}},
        {"scanner:1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
         RouteKind::Scanner,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {}},
        {"command:pellux-sim probe {board} {channel}",
         RouteKind::Command,
         {},
         {"pellux-sim", "probe", "{board}", "{channel}"}},
        {"command:'C:\\Program Files\\relay.exe' {channel}",
         RouteKind::Command,
         {},
         {"C:\\Program Files\\relay.exe", "{channel}"}},
        {"ask", RouteKind::Operator, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const platform::Result<RouteSpec> route = ParseRouteSpec(c.text);
        ASSERT_TRUE(route) << route.Reason();
        EXPECT_EQ(route->kind, c.kind);
        EXPECT_EQ(route->scannerMap, c.map);
        EXPECT_EQ(route->commandWords, c.words);
    }
}

TEST(ParseRouteSpec, RefusesTheRestWithOneLine)
{
    const std::string usage = "--route takes scanner[:MAP], command:TEMPLATE or ask, not ";
    struct Case
    {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"xyz", usage + "\"xyz\""},
        {"", usage + "\"\""},
        {"Scanner", usage + "\"Scanner\""},
        {"scanners:101", usage + "\"scanners:101\""},
        {"ask:now", usage + "\"ask:now\""},
        {"command", usage + "\"command\""},
        {"scanner:", "the scanner map is empty"},
        {"scanner:101,x", "the scanner map \"101,x\" is not a list of channel numbers"},
        {"scanner:101,,103", "the scanner map \"101,,103\" is not a list of channel numbers"},
        {"scanner:101,", "the scanner map \"101,\" is not a list of channel numbers"},
        {"scanner:101, 102", "the scanner map \"101, 102\" is not a list of channel numbers"},
        {"scanner:-1", "the scanner map \"-1\" is not a list of channel numbers"},
        {"scanner:4294967296",
         "the scanner map \"4294967296\" has a channel number beyond 4294967295"},
        {"scanner:99999999999999999999999",
         "the scanner map \"99999999999999999999999\" has a channel number beyond 4294967295"},
        {"scanner:1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17",
         "the scanner map \"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17\" has 17 entries; a "
         "board has at most 16 channels"},
        {"command:", "the switch command is empty"},
        {"command: \t ", "the switch command is empty"},
        {"command:switch 'a", "the switch command has an unterminated ' quote"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const platform::Result<RouteSpec> route = ParseRouteSpec(c.text);
        ASSERT_FALSE(route);
        EXPECT_EQ(route.Reason(), c.error);
    }
}

TEST(ScannerChannel, FollowsTheMapOrCountsFrom101)
{
    RouteSpec plain;
    RouteSpec mapped;
    mapped.scannerMap = {205, 0, 4294967295u};
    RouteSpec command;
    command.kind = RouteKind::Command;

    EXPECT_EQ(ScannerChannel(plain, 0), 101u);
    EXPECT_EQ(ScannerChannel(plain, 15), 116u);
    EXPECT_EQ(ScannerChannel(mapped, 0), 205u);
    EXPECT_EQ(ScannerChannel(mapped, 1), 0u);
    EXPECT_EQ(ScannerChannel(mapped, 2), 4294967295u);
    EXPECT_THROW(ScannerChannel(mapped, 3), std::out_of_range);

    EXPECT_TRUE(ScannerMapCovers(plain, {0, 15}));
    EXPECT_TRUE(ScannerMapCovers(mapped, {2, 0}));
    EXPECT_TRUE(ScannerMapCovers(mapped, {}));
    EXPECT_TRUE(ScannerMapCovers(command, {12}));
    const platform::Result<void> uncovered = ScannerMapCovers(mapped, {0, 12, 3});
    ASSERT_FALSE(uncovered);
    EXPECT_EQ(uncovered.Reason(), "the scanner map has no entry for channel 12");
}

// ---------------------------------------------------------------------------------------------
// The command's words

TEST(SplitCommandTemplate, SplitsOnBlanksAndQuotesWithoutAShell)
{
    struct Case
    {
        std::string text;
        Words words; // empty: refused
        std::string error;
    };
    const Case cases[] = {
        {"switch {board} {channel}", {"switch", "{board}", "{channel}"}, ""},
        {"  \tswitch\t\t a  ", {"switch", "a"}, ""},
        {"a\"b c\"d", {"ab cd"}, ""},
        {"'a b' \"c d\"", {"a b", "c d"}, ""},
        {"x \"\" ''", {"x", "", ""}, ""},
        {"\"'\" '\"'", {"'", "\""}, ""},
        {"'a\\\"b' 'c\\'", {"a\\\"b", "c\\"}, ""},
        {R"("a\"b" "c\\d" "e\f" "g\\")", {"a\"b", "c\\d", "e\\f", "g\\"}, ""},
        {R"(C:\Tools\relay.exe "C:\Program Files\x")",
         {"C:\\Tools\\relay.exe", "C:\\Program Files\\x"},
         ""},
        {"a;b c|d >e $HOME * `x` &", {"a;b", "c|d", ">e", "$HOME", "*", "`x`", "&"}, ""},
        {"a\nb", {"a\nb"}, ""},

        {"", {}, "the switch command is empty"},
        {" \t ", {}, "the switch command is empty"},
        {"switch 'a b", {}, "the switch command has an unterminated ' quote"},
        {"switch \"a b", {}, "the switch command has an unterminated \" quote"},
        {R"(switch "a\")", {}, "the switch command has an unterminated \" quote"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const platform::Result<Words> words = SplitCommandTemplate(c.text);
        ASSERT_EQ(words.Ok(), !c.words.empty());
        if (words)
            EXPECT_EQ(*words, c.words);
        else
            EXPECT_EQ(words.Reason(), c.error);
    }
}

TEST(SubstituteCommand, FillsInEveryPlaceholderAndKeepsEachWordOneArgument)
{
    struct Case
    {
        Words words;
        uint32_t board;
        uint32_t channel;
        Words expected;
    };
    const Case cases[] = {
        {{"switch", "{board}", "{channel}"}, 2, 15, {"switch", "2", "15"}},
        {{"relay-{board}-{channel}-{board}"}, 0, 7, {"relay-0-7-0"}},
        {{"{channel}{channel}", "{Board}", "{board", "{{board}}"},
         31,
         4,
         {"44", "{Board}", "{board", "{31}"}},
        {{"a b {channel}", ""}, 1, 3, {"a b 3", ""}},
        {{"{board}"}, 4294967295u, 0, {"4294967295"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(CommandText(c.words));
        EXPECT_EQ(SubstituteCommand(c.words, c.board, c.channel), c.expected);
    }
}

} // namespace
