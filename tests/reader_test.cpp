// The program's number reader, in-process, against two oracles that share
// none of its code: the standard library's own reader in the classic locale,
// which keeps every digit and cannot wrap, and strtol with errno.  Through
// the whole program the range of int hides most of what the reader gets
// wrong about long, so it is compared here for both targets.

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ios>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decimal_get.hpp"
#include "limit_tokens.hpp"
#include "setting.hpp"

namespace numecho_test {
namespace {

struct reading {
    long value = 0;
    bool fail = false;
    bool eof = false;
    std::streamoff consumed = 0;

    bool operator==(const reading &o) const
    {
        return value == o.value && fail == o.fail && eof == o.eof && consumed == o.consumed;
    }
};

std::ostream &operator<<(std::ostream &os, const reading &r)
{
    return os << "value " << r.value << (r.fail ? ", failbit" : "") << (r.eof ? ", eofbit" : "") << ", "
              << r.consumed << " consumed";
}

// One formatted extraction of a T from `token`, through the program's reader
// or the library's.
template <class T> reading extract(const std::string &token, bool ours)
{
    std::istringstream in(token);
    in.imbue(ours ? std::locale(std::locale::classic(), new numecho::decimal_get) : std::locale::classic());
    T value = 42; // overwritten on every path, or the comparison shows it
    in >> value;
    reading r;
    r.value = value;
    r.fail = in.fail();
    r.eof = in.eof();
    r.consumed = in.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    return r;
}

// What strtol makes of a token that is a sign and digits only, narrowed to T
// as the extraction narrows it: to the nearest limit, as a failure.
template <class T> reading by_strtol(const std::string &token)
{
    errno = 0;
    long value = std::strtol(token.c_str(), nullptr, 10);
    reading r;
    r.fail =
        errno == ERANGE || value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max();
    r.value = value < std::numeric_limits<T>::min()   ? std::numeric_limits<T>::min()
              : value > std::numeric_limits<T>::max() ? std::numeric_limits<T>::max()
                                                      : value;
    r.eof = true;
    r.consumed = static_cast<std::streamoff>(token.size());
    return r;
}

// Compares the reader on a number token, alone and with something after it,
// for long and for int; reports each difference with the token, and returns
// whether there was none.
bool same_as_the_oracles(const std::string &token, const std::string &context)
{
    bool same = true;
    auto check = [&](const std::string &in, const reading &got, const reading &want, const char *oracle) {
        if (!(got == want)) {
            ADD_FAILURE() << context << "token \"" << in << "\": the reader gives " << got << ", " << oracle
                          << " gives " << want;
            same = false;
        }
    };
    reading ours_long = extract<long>(token, true);
    reading ours_int = extract<int>(token, true);
    check(token, ours_long, extract<long>(token, false), "the library, for long,");
    check(token, ours_int, extract<int>(token, false), "the library, for int,");
    check(token, ours_long, by_strtol<long>(token), "strtol, for long,");
    check(token, ours_int, by_strtol<int>(token), "strtol, for int,");
    for (const char *after : {" 5", "x", "-1"}) {
        std::string followed = token + after;
        check(followed,
              extract<long>(followed, true),
              extract<long>(followed, false),
              "the library, for long,");
        check(followed, extract<int>(followed, true), extract<int>(followed, false), "the library, for int,");
    }
    return same;
}

TEST(Reader, LimitTokensReadAsTheOraclesReadThem)
{
    std::vector<std::string> tokens = limit_tokens();
    int failures = 0;
    for (const std::string &token : tokens)
        if (!same_as_the_oracles(token, "") && ++failures == 20)
            FAIL() << "stopped after 20 tokens that differ";
    EXPECT_GT(tokens.size(), 1000U);
}

TEST(Reader, RandomDigitStringsReadAsTheOraclesReadThem)
{
    std::uint64_t seed = setting("NUMECHO_SEED", 20261218);
    std::mt19937_64 rng(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    int failures = 0;
    for (int i = 0; i < 20000 && failures < 20; ++i) {
        static const char *const signs[] = {"", "", "-", "+"};
        std::string token = signs[pick(4)];
        for (int n = 1 + pick(45); n > 0; --n)
            token += static_cast<char>('0' + pick(10));
        if (!same_as_the_oracles(token,
                                 "seed " + std::to_string(seed) + ", string " + std::to_string(i) + ": "))
            ++failures;
    }
}

// Words that hold no number, in whole or after a sign: the value is 0 and
// the failbit is set, and a sign is consumed even then.
TEST(Reader, NoDigitsReadAsTheLibraryReadsThem)
{
    for (const char *token : {"", "-", "+", "x", "-x", "+-1", "--5", "-+", ".5", " "}) {
        EXPECT_EQ(extract<long>(token, true), extract<long>(token, false)) << '"' << token << '"';
        EXPECT_EQ(extract<int>(token, true), extract<int>(token, false)) << '"' << token << '"';
    }
}

} // namespace
} // namespace numecho_test
