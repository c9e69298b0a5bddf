// The harness's own rule for retrying a run: a test that retried a real
// failure would pass where the program is broken.

#include <gtest/gtest.h>

#include "case_name.hpp"
#include "process.hpp"

namespace numecho_test {
namespace {

struct outcome {
    const char *name;
    result r;
    // The answer expected where `windows` is true; elsewhere the test expects false for every row,
    // this one's value notwithstanding.
    bool retried_under_wine;

    // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
    // struct's raw bytes.
    friend void PrintTo(const outcome &c, std::ostream *os) { *os << c.name; }
};

// Fills in a result by hand, so the rule is tested without starting a process.
result ran(bool exited, int status, const char *out, const char *err, bool timed_out = false)
{
    result r;
    r.exited = exited;
    r.status = status;
    r.out = out;
    r.err = err;
    r.timed_out = timed_out;
    return r;
}

class WineStart : public testing::TestWithParam<outcome> {};

TEST_P(WineStart, OnlyASilentFailureIsTakenForIt)
{
    EXPECT_EQ(wine_did_not_start(GetParam().r), windows && GetParam().retried_under_wine);
}

// The first row is the only one to be retried. The next three each change one thing in it, the
// status, the output or the message, so a rule that ignored that one would fail here.
INSTANTIATE_TEST_SUITE_P(Results,
                         WineStart,
                         testing::Values(outcome{"SilentFailure", ran(true, 1, "", ""), true},
                                         outcome{"SilentSuccess", ran(true, 0, "", ""), false},
                                         outcome{"WroteOutput", ran(true, 1, "Frib", ""), false},
                                         outcome{"WroteAMessage", ran(true, 1, "", "wine: x"), false},
                                         outcome{"Killed", ran(false, -1, "", ""), false},
                                         outcome{"TimedOut", ran(false, -1, "", "", true), false}),
                         case_name());

} // namespace
} // namespace numecho_test
