/*
 * Checks that TRepeatCollapser passes differing lines through but writes a repeated line once,
 * followed by a count of its repeats. The Collapse helper feeds timed pieces of text through Take,
 * calls Finish, and returns everything the collapser wrote. Each case compares the joined output
 * with the expected text.
 */
#include "device/LibraryMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each pair is a piece of text and the time in milliseconds at which it arrives. summaryEveryMs is
// passed to the collapser, and the "counted as it goes" case shows it controls how often a running
// count is written out.
std::string Collapse(const std::vector<std::pair<std::string, long long>>& pieces, long long summaryEveryMs = 10000) {
    std::string out;
    // The collapser hands each chunk it writes to this callback along with the context pointer
    // given below (&out), so every chunk is appended to one string.
    TRepeatCollapser collapser([](void* context, const char* text, std::size_t size) {
        static_cast<std::string*>(context)->append(text, size);
    }, &out, summaryEveryMs);
    for (const auto& [text, ms] : pieces) collapser.Take(text.data(), text.size(), ms);
    // Finish is needed for the end-of-input cases: the unfinished "b" and a trailing count only
    // show up in the expected output after it.
    collapser.Finish();
    return out;
}

}  // namespace

TEST(RepeatCollapser, ALineThatRepeatsGoesOutOnceWithItsCount) {
    const std::string flood = "Expression 'x' failed\n";
    std::string many;
    for (int i = 0; i < 1000; ++i) many += flood;
    // Each case gives its name, the timed input pieces, the summary interval, and the exact output
    // expected.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, long long>> in;
        long long summaryEveryMs;
        std::string out;
    } cases[] = {
        {"different lines pass", {{"a\nb\na\n", 0}}, 10000, "a\nb\na\n"},
        {"a flood, then another line", {{many, 0}, {"next\n", 1}}, 10000,
         flood + "[the line above came 999 more times]\nnext\n"},
        {"split anywhere", {{"Expr", 0}, {"ession 'x' failed\nExpression 'x'", 0}, {" failed\n", 0}}, 10000,
         flood + "[the line above came 1 more times]\n"},
        {"a long flood is counted as it goes", {{flood + flood, 0}, {flood, 20}, {flood + flood, 50}}, 10, 
         flood + "[the line above came 2 more times]\n[the line above came 2 more times]\n"},
        {"an unfinished last line still goes out", {{"a\na\nb", 0}}, 10000, "a\n[the line above came 1 more times]\nb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Collapse(c.in, c.summaryEveryMs), c.out);
    }
}
