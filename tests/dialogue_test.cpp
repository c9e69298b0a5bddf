// The dialogue as a user sees it: exact bytes on standard output, messages
// on standard error, and the exit status, for whole runs of the program.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.hpp"
#include "process.hpp"
#include "transcript.hpp"

namespace numecho_test {
namespace {

std::string numbers(int count, int first)
{
    std::string input;
    for (int i = 0; i < count; ++i)
        input += std::to_string(first + i) + "\n";
    return input;
}

std::vector<long long> range(int count, int first)
{
    std::vector<long long> values;
    values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        values.push_back(first + i);
    return values;
}

std::vector<long long> append(std::vector<long long> values, long long last)
{
    values.push_back(last);
    return values;
}

TEST(Dialogue, NineLineTranscript)
{
    result r = run("5\n-3\n0\n");
    EXPECT_EQ(r.out,
              text("Frib and 31 yeah!!!!!\n"
                   "GIVE ME YOU MADDA!\n"
                   "C:Hoob! num[1] = 5 yeah!!!!!\n"
                   "GIVE ME YOU MADDA 'GAIN!\n"
                   "C:Hoob! num[2] = -3 yeah!!!!!\n"
                   "GIVE ME YOU MADDA 'GAIN!\n"
                   "C:Hoob! num[3] = 0 yeah!!!!!\n"
                   "GIVE ME YOU MADDA 'GAIN!\n"
                   "C:NO DAS GAYYYYYYEEEEEE YO. Yo die.\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
}

// Runs that end on a zero: every entry echoed, then the farewell, status 0.
struct ends_on_zero {
    const char *name;
    std::string input;
    std::vector<long long> echoed;

    friend void PrintTo(const ends_on_zero &c, std::ostream *os) { *os << c.name; }
};

class EndsOnZero : public testing::TestWithParam<ends_on_zero> {};

TEST_P(EndsOnZero, EchoesEveryEntryThenSaysFarewell)
{
    const ends_on_zero &c = GetParam();
    result r = run(c.input);
    EXPECT_EQ(r.out, text(echoes(c.echoed) + farewell));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs,
    EndsOnZero,
    testing::Values(ends_on_zero{"ZeroFirst", "0\n", {0}},
                    ends_on_zero{"ZeroWithoutLineEnd", "0", {0}},
                    ends_on_zero{"SeveralOnOneLine", "1 2 0\n", {1, 2, 0}},
                    ends_on_zero{"BlankLinesAndWhiteSpace", "\n\n  \t 4\n\n\r\n\v\f 0\n", {4, 0}},
                    ends_on_zero{"CarriageReturnLineEnds", "3\r\n0\r\n", {3, 0}},
                    ends_on_zero{"LeadingZerosAndPlusSign", "007 +5 -08 000\n", {7, 5, -8, 0}},
                    ends_on_zero{"MinusZero", "-0\n", {0}},
                    ends_on_zero{"NegativesDoNotEnd", "-1 -2147483648 -1\n0", {-1, -2147483648LL, -1, 0}},
                    ends_on_zero{"RangeExtremes", "2147483647 -2147483648 0", {2147483647, -2147483648LL, 0}},
                    ends_on_zero{"InputAfterZeroIsLeft", "0 5 abc", {0}},
                    ends_on_zero{"HexPrefixReadsAsZero", "0x1F", {0}},
                    ends_on_zero{"NinetySevenThenZero", numbers(97, 1) + "0\n", append(range(97, 1), 0)}),
    case_name());

// Entries the program cannot take, and input that ends before a 0.  In
// `script`, a number stands for its echo, "!" for an entry that is not a
// whole number and "^" for one out of range; each of those two is reported
// and followed by a fresh prompt.  A script that does not end on a 0 ends
// early: the prompt's line is closed, and the run fails.
struct rejection {
    const char *name;
    std::string input;
    std::vector<std::string> script;

    friend void PrintTo(const rejection &c, std::ostream *os) { *os << c.name; }
};

class Rejects : public testing::TestWithParam<rejection> {};

TEST_P(Rejects, ReportsEachAndGoesOn)
{
    const rejection &c = GetParam();
    std::string out = greeting;
    std::string err;
    int position = 0;
    std::string last;
    for (const std::string &step : c.script) {
        if (step == "!" || step == "^") {
            err += step == "!" ? not_a_number : out_of_range;
            out += reprompt;
        } else {
            out += echo(++position, std::stoll(step));
            last = step;
        }
    }
    bool farewell_due = last == "0";
    out += farewell_due ? farewell : "\n";
    if (!farewell_due)
        err += input_ended;

    result r = run(c.input);
    EXPECT_EQ(r.out, text(out));
    EXPECT_EQ(r.err, text(err));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, farewell_due ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs,
    Rejects,
    testing::Values(rejection{"Letters", "abc 5 0", {"!", "5", "0"}},
                    rejection{"LoneSigns", "- + 7 -\n0", {"!", "!", "7", "!", "0"}},
                    rejection{"DoubleSign", "--5 0", {"!", "0"}},
                    rejection{"ExponentLeftOver", "1e5 0", {"1", "!", "0"}},
                    rejection{"DecimalPoint", "1.5 0", {"1", "!", "0"}},
                    rejection{"NumberThenLetters", "12abc\n0", {"12", "!", "0"}},
                    rejection{"NumberThenNumber", "5-3 0", {"5", "-3", "0"}},
                    rejection{"OneAboveTheTop", "2147483648 0", {"^", "0"}},
                    rejection{"OneBelowTheBottom", "-2147483649 0", {"^", "0"}},
                    rejection{"OverflowThenLetters", "99999999999x 0", {"^", "0"}},
                    rejection{"MillionDigits", std::string(1000000, '7') + " 0", {"^", "0"}},
                    rejection{"MillionLetters", std::string(1000000, 'z') + " 0", {"!", "0"}},
                    rejection{"TerminalEscapes", "\x1b]0;owned\x07\x1b[2J 0", {"!", "0"}},
                    rejection{"NulAndHighBytes", std::string("\0\xff\xfe", 3) + " 4 0", {"!", "4", "0"}},
                    rejection{"NoInputAtAll", "", {}},
                    rejection{"OnlyWhiteSpace", "   \n\n", {}},
                    rejection{"EndsAfterANumber", "5", {"5"}},
                    rejection{"EndsAfterALine", "5 -3\n", {"5", "-3"}},
                    rejection{"RejectedRightBeforeEnd", "abc", {"!"}},
                    rejection{"LoneMinusAtEnd", "5 -", {"5", "!"}},
                    rejection{"OutOfRangeAtEnd", "99999999999999999999", {"^"}}),
    case_name());

TEST(Dialogue, FullTableStopsWithoutReadingOn)
{
    // The writer stays open: a 99th read would wait for ever.
    options how;
    how.in = input_kind::open_pipe;
    result r = run(numbers(98, 1) + "5 0\n", how);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, text(echoes(range(98, 1)) + "\n"));
    EXPECT_EQ(r.err, text(table_full));
    EXPECT_EQ(r.status, 1);
}

// A file on standard input is shared with whatever reads it next, as in
// `{ numecho; cat; } <file`: however the run ends, the program must leave
// its offset right after the last entry it took, whatever it read ahead.
// `start` is where the file is handed over; `out_limit`, when set, is the
// size at which writing the output fails.
struct leftover {
    const char *name;
    std::string input;
    long offset;
    long start = 0;
    rlim_t out_limit = RLIM_INFINITY;

    friend void PrintTo(const leftover &c, std::ostream *os) { *os << c.name; }
};

class LeavesTheRest : public testing::TestWithParam<leftover> {};

TEST_P(LeavesTheRest, ForTheNextReaderOfTheFile)
{
    if (windows && GetParam().out_limit != RLIM_INFINITY)
        GTEST_SKIP() << "Windows has no file size limit to make a write fail";
    options how;
    how.input_start = GetParam().start;
    how.max_file_size = GetParam().out_limit;
    result r = run(GetParam().input, how);
    EXPECT_EQ(r.input_offset, GetParam().offset);
}

const std::string past_first_buffer(70000, ' ');

INSTANTIATE_TEST_SUITE_P(
    Inputs,
    LeavesTheRest,
    testing::Values(
        leftover{"AfterZero", "7\n-0\nrest of the file\n", 4},
        leftover{"OneByteLeft", "0\n", 1},
        leftover{"AfterZeroWithCarriageReturns", "7\r\n0\r\nrest\r\n", 4},
        leftover{"AfterZeroBeyondTheReadAhead", "0" + std::string(100000, ' ') + "1", 1},
        leftover{"AfterZeroPastTheFirstBuffer", past_first_buffer + "5 0 rest", 70003},
        leftover{"HandedOverPartWay", "not ours\n7 0\nrest", 12, 9},
        leftover{"AfterFullTable", numbers(98, 1) + "5 0\n", static_cast<long>(numbers(98, 1).size()) - 1},
        // The echo of 1 is cut short; 1 was taken all the same.
        leftover{"AfterAWriteError", "1\n2\n3\nrest\n", 1, 0, 50},
        leftover{"AfterAWriteErrorHandedOverPartWay", "xx1\n2\n", 3, 2, 50}),
    case_name());

// Far into a file, past where a 32-bit offset reaches, the entries are taken
// and the read-ahead given back as anywhere else, on every CPU.
TEST(Dialogue, TakesEntriesPastFourGiBAndLeavesTheRest)
{
    std::string why = unavailable(past_four_gib);
    if (!why.empty())
        GTEST_SKIP() << why;
    options how;
    how.input_at = past_four_gib;
    how.input_start = past_four_gib;
    result r = run("7 8 0 9 9\n", how);
    EXPECT_EQ(r.out, text(echoes({7, 8, 0}) + farewell));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.input_offset, past_four_gib + 5);
}

TEST(Dialogue, ArgumentsAndEnvironmentChangeNothing)
{
    options how;
    how.args = {"--help", "-x", "0"};
    how.env = {"LC_ALL=C.UTF-8", "LANG=C.UTF-8", "POSIXLY_CORRECT=1"};
    result r = run("1234567 -7654321 0", how);
    EXPECT_EQ(r.out, text(echoes({1234567, -7654321, 0}) + farewell));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

} // namespace
} // namespace numecho_test
