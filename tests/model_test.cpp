// Random dialogues from a small grammar of inputs, each checked against a
// model of the program written from its documented behaviour, not its code.
//
// NUMECHO_SEED picks the inputs (the default is fixed, so a run repeats) and
// NUMECHO_CASES how many, shared among the kinds of dialogue; a failure
// prints the input that reproduces it.

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.hpp"
#include "limit_tokens.hpp"
#include "process.hpp"
#include "setting.hpp"
#include "transcript.hpp"

namespace numecho_test {
namespace {

struct expectation {
    std::string out;
    std::string err;
    int status = 0;
};

bool is_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// An optional sign and decimal digits from `pos` on, which it moves past
// them; none when there are no digits.  Magnitudes are capped far above the
// 32-bit range, so that any length of digits stays out of range.
std::optional<std::int64_t> number_at(const std::string &input, std::size_t &pos)
{
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(input[i]); };
    bool negative = false;
    if (pos < input.size() && (at(pos) == '+' || at(pos) == '-'))
        negative = at(pos++) == '-';
    bool digits = false;
    std::int64_t magnitude = 0;
    for (; pos < input.size() && is_digit(at(pos)); ++pos) {
        digits = true;
        magnitude = std::min<std::int64_t>(magnitude * 10 + (at(pos) - '0'), std::int64_t{1} << 40);
    }
    if (!digits)
        return std::nullopt;
    return negative ? -magnitude : magnitude;
}

// What the program does with `input`: entries are white-space separated; an
// entry is an optional sign and decimal digits, and ends where its digits
// end.  Anything else, or a value outside 32 bits, is rejected together with
// the rest of its word.
expectation model(const std::string &input)
{
    expectation e;
    e.out = greeting;
    std::size_t pos = 0;
    int entries = 0;
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(input[i]); };
    for (;;) {
        if (entries == 98) {
            e.out += "\n";
            e.err += table_full;
            e.status = 1;
            return e;
        }
        while (pos < input.size() && is_space(at(pos)))
            ++pos;
        if (pos == input.size()) {
            e.out += "\n";
            e.err += input_ended;
            e.status = 1;
            return e;
        }
        std::optional<std::int64_t> value = number_at(input, pos);
        if (value && *value >= INT32_MIN && *value <= INT32_MAX) {
            e.out += echo(++entries, *value);
            if (*value == 0) {
                e.out += farewell;
                return e;
            }
            continue;
        }
        while (pos < input.size() && !is_space(at(pos)))
            ++pos;
        e.err += value ? out_of_range : not_a_number;
        e.out += reprompt;
    }
}

// The kinds of dialogue that the generator makes.
enum class dialogue { short_run, ninety_seven_then_zero, table_fills, past_a_full_table, long_run_to_zero };

class generator {
public:
    explicit generator(std::uint64_t seed) : rng_(seed), limits_(limit_tokens()) {}

    std::string input(dialogue kind)
    {
        std::string in;
        switch (kind) {
        case dialogue::short_run: // may end on anything
            for (int n = pick(12); n > 0; --n)
                add(in, item());
            break;
        case dialogue::ninety_seven_then_zero: // exactly 97 numbers, then a zero
            counted(in, 97);
            add_apart(in, zero());
            break;
        case dialogue::table_fills: // exactly 98 numbers: the table fills, whatever follows
            counted(in, 98);
            if (pick(2) == 0)
                add_apart(in, zero());
            break;
        case dialogue::past_a_full_table:
            counted(in, 110 + pick(20));
            break;
        case dialogue::long_run_to_zero:
            for (int n = pick(40); n > 0; --n)
                add(in, pick(4) == 0 ? junk() : pick(4) == 0 ? limit() : nonzero());
            add(in, zero());
            break;
        }
        if (pick(2) == 0)
            in += space();
        return in;
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // `count` numbers, none of them 0, with rejected entries among them;
    // each stands apart, so that no two run together into one number.
    void counted(std::string &in, int count)
    {
        for (int n = 0; n < count; ++n) {
            if (pick(8) == 0)
                add_apart(in, rejected());
            add_apart(in, nonzero());
        }
    }

    void add_apart(std::string &in, const std::string &token)
    {
        if (!in.empty())
            in += space();
        in += token;
    }

    void add(std::string &in, const std::string &token)
    {
        // Usually white space between entries; sometimes none at all, so
        // that "12" and "abc" run together into "12abc".
        if (!in.empty() && pick(6) != 0)
            in += space();
        in += token;
    }

    std::string space()
    {
        static const char kinds[] = " \t\n\r\v\f";
        std::string s;
        for (int n = 1 + pick(3); n > 0; --n)
            s += kinds[pick(6)];
        return s;
    }

    std::string sign() { return std::string(pick(4) == 0 ? "-" : pick(4) == 0 ? "+" : ""); }

    std::string nonzero()
    {
        switch (pick(6)) {
        case 0:
            return pick(2) == 0 ? "2147483647" : "-2147483648";
        case 1:
            return "00" + std::to_string(1 + pick(99));
        case 2: {
            std::uint32_t u = std::uniform_int_distribution<std::uint32_t>(1, UINT32_MAX)(rng_);
            return std::to_string(static_cast<std::int32_t>(u == 0x80000000U ? 1U : u));
        }
        default:
            return sign() + std::to_string(1 + pick(999));
        }
    }

    // Any kind of entry; the tokens at the limits of the integer widths
    // may be numbers in range, zeros, or out of range.
    std::string item()
    {
        int k = pick(10);
        return k == 0 ? zero() : k < 3 ? junk() : k < 5 ? limit() : nonzero();
    }

    std::string limit() { return limits_[static_cast<std::size_t>(pick(static_cast<int>(limits_.size())))]; }

    std::string zero()
    {
        static const char *const spellings[] = {"0", "-0", "+0", "000", "-00000"};
        return spellings[pick(5)];
    }

    std::string out_of_range_number()
    {
        switch (pick(3)) {
        case 0:
            return pick(2) == 0 ? "2147483648" : "-2147483649";
        case 1:
            return sign() + "99999999999999999999";
        default:
            return sign() +
                   std::string(static_cast<std::size_t>(11 + pick(60)), static_cast<char>('1' + pick(9)));
        }
    }

    // Entries that may hold a number in part: "12abc" is 12, then "abc".
    std::string junk()
    {
        static const char *const words[] = {"1.5", "0x1f", "1e5", "12abc", "9-", "5-3"};
        return pick(3) == 0 ? words[pick(6)] : rejected();
    }

    // Entries that are rejected whole.
    std::string rejected()
    {
        static const char *const words[] = {"abc", "-", "+", "--5", "+-1", ".5", "x", "-x7"};
        switch (pick(5)) {
        case 0:
            return out_of_range_number();
        case 1: {
            std::string bytes;
            for (int n = 1 + pick(4); n > 0; --n) {
                int b = pick(3) == 0 ? pick(32) : 128 + pick(128);
                if (is_space(static_cast<unsigned char>(b)))
                    b = 0x1b;
                bytes += static_cast<char>(b);
            }
            return bytes;
        }
        default:
            return words[pick(8)];
        }
    }

    std::mt19937_64 rng_;
    std::vector<std::string> limits_;
};

// Runs the program on `input` and compares the whole result with the model's;
// a difference fails the test, with the input that reproduces it after
// `context`.
bool matches_the_model(const std::string &input, const std::string &context)
{
    expectation want = model(input);
    result got = run(input);
    bool same =
        got.exited && got.out == text(want.out) && got.err == text(want.err) && got.status == want.status;
    EXPECT_TRUE(same) << context << "input: " << testing::PrintToString(input) << "\nexpected status "
                      << want.status << ", stdout\n"
                      << want.out << "\nstderr\n"
                      << want.err << "\ngot status " << got.status << ", stdout\n"
                      << got.out << "\nstderr\n"
                      << got.err;
    return same;
}

// Each kind of dialogue is a test of its own, with its share of
// NUMECHO_CASES and its own stream of the seed: every kind is tried
// whatever the seed and the count, and each test's time is a share of the
// whole, which a slow wrapper (valgrind) would otherwise spend in one test
// against one timeout.
struct dialogue_kind {
    const char *name;
    dialogue kind;
    friend void PrintTo(const dialogue_kind &c, std::ostream *os) { *os << c.name; }
};

const dialogue_kind dialogue_kinds[] = {
    {"Short", dialogue::short_run},
    {"NinetySevenThenAZero", dialogue::ninety_seven_then_zero},
    {"NinetyEightFillTheTable", dialogue::table_fills},
    {"WellPastAFullTable", dialogue::past_a_full_table},
    {"ALongerRunToAZero", dialogue::long_run_to_zero},
};

class RandomDialogues : public testing::TestWithParam<dialogue_kind> {};

TEST_P(RandomDialogues, MatchTheModel)
{
    const dialogue_kind &kind = GetParam();
    std::uint64_t seed = setting("NUMECHO_SEED", 20261218);
    std::uint64_t kinds = std::size(dialogue_kinds);
    std::uint64_t cases = (setting("NUMECHO_CASES", 300) + kinds - 1) / kinds;
    ASSERT_GT(cases, 0U) << "NUMECHO_CASES=0 tries no dialogue";
    generator gen(seed + static_cast<std::uint64_t>(kind.kind));
    int failures = 0;
    for (std::uint64_t i = 0; i < cases && failures < 5; ++i) {
        std::string input = gen.input(kind.kind);
        if (!matches_the_model(input,
                               "seed " + std::to_string(seed) + ", " + kind.name + " case " +
                                   std::to_string(i) + "; "))
            ++failures;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RandomDialogues, testing::ValuesIn(dialogue_kinds), case_name());

// Every token at the limits of the integer widths, through the whole
// program on the stack it was built for, a test for each way a magnitude
// is spelt, so that each takes a share of the time.  Each run takes up to
// 97 entries, so that it never meets the full table, and ends early on a
// token that reads as 0; the rejected tokens between take no entry.  Under
// a slow wrapper NUMECHO_LIMIT_TOKENS may ask for fewer, spread evenly
// over the families; every token is sent when it is unset.
struct spelling {
    const char *name;
    const char *before_the_digits;
    friend void PrintTo(const spelling &c, std::ostream *os) { *os << c.name; }
};

const spelling token_spellings[] = {
    {"Plain", ""},
    {"Negative", "-"},
    {"Plus", "+"},
    {"LeadingZeros", "000"},
    {"NegativeLeadingZeros", "-00"},
};

class EveryLimitToken : public testing::TestWithParam<spelling> {};

TEST_P(EveryLimitToken, MatchesTheModel)
{
    std::vector<std::string> all = limit_tokens();
    std::uint64_t n = all.size();
    std::uint64_t wanted = std::min(setting("NUMECHO_LIMIT_TOKENS", n), n);
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < all.size(); ++i)
        if ((i + 1) * wanted / n > i * wanted / n &&
            all[i].substr(0, all[i].find_first_of("123456789")) == GetParam().before_the_digits)
            tokens.push_back(all[i]);
    ASSERT_FALSE(tokens.empty()) << "no limit token is spelt " << GetParam().name;
    std::size_t next = 0;
    int failures = 0;
    while (next < tokens.size() && failures < 5) {
        std::string input;
        for (int taken = 0; taken < 97 && next < tokens.size();) {
            std::size_t pos = 0;
            std::optional<std::int64_t> value = number_at(tokens[next], pos);
            input += tokens[next++] + '\n';
            if (value && *value >= INT32_MIN && *value <= INT32_MAX)
                ++taken;
            if (value && *value == 0)
                break;
        }
        if (!matches_the_model(input, ""))
            ++failures;
    }
}

INSTANTIATE_TEST_SUITE_P(Spellings, EveryLimitToken, testing::ValuesIn(token_spellings), case_name());

} // namespace
} // namespace numecho_test
