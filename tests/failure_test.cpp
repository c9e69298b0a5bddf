// Input that cannot be read and output that cannot be written: the program
// says so on standard error, fails, and never waits for input it cannot use.

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "case_name.hpp"
#include "process.hpp"
#include "transcript.hpp"

namespace numecho_test {
namespace {

// Standard input is an open pipe with nothing in it: a program that went on
// to read after its output failed would hang here.
options waiting_for_input(output_kind out)
{
    options how;
    how.in = input_kind::open_pipe;
    how.out = out;
    return how;
}

struct unwritable {
    const char *name;
    output_kind out;
    std::string message;

    friend void PrintTo(const unwritable &c, std::ostream *os) { *os << c.name; }
};

class UnwritableOutput : public testing::TestWithParam<unwritable> {};

TEST_P(UnwritableOutput, StopsBeforeTheFirstRead)
{
    result r = run("", waiting_for_input(GetParam().out));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, GetParam().message);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors,
    UnwritableOutput,
    testing::Values(
        unwritable{"FullDevice", output_kind::full, "numecho: write error: No space left on device\n"},
        unwritable{"Closed", output_kind::closed, "numecho: write error: Bad file descriptor\n"}),
    case_name());

TEST(OutputFailure, FailureMidwayStopsAtOnce)
{
    // Room for the greeting and part of the first echo, then EFBIG; more
    // numbers wait in the pipe and its writer stays open.
    options how = waiting_for_input(output_kind::file);
    how.max_file_size = greeting.size() + 10;
    result r = run("1\n2\n3\n", how);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, (greeting + echo(1, 1)).substr(0, greeting.size() + 10));
    EXPECT_EQ(r.err, "numecho: write error: File too large\n");
    EXPECT_EQ(r.status, 1);
}

TEST(OutputFailure, FarewellThatCannotBeWrittenIsNoSuccess)
{
    // Everything up to the last prompt fits; the farewell does not.
    options how;
    how.max_file_size = echoes({0}).size();
    result r = run("0\n", how);
    EXPECT_EQ(r.out, echoes({0}));
    EXPECT_EQ(r.err, "numecho: write error: File too large\n");
    EXPECT_EQ(r.status, 1);
}

TEST(OutputFailure, ReaderGoneIsNeverSuccess)
{
    result r = run("5\n0\n", waiting_for_input(output_kind::broken_pipe));
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(r.exited && r.status == 0);
    if (!r.exited) {
        EXPECT_EQ(r.signal, SIGPIPE);
    }
}

struct unreadable {
    const char *name;
    input_kind in;
    std::string message;

    friend void PrintTo(const unreadable &c, std::ostream *os) { *os << c.name; }
};

class InputFailure : public testing::TestWithParam<unreadable> {};

TEST_P(InputFailure, NamesTheReadErrorAndFails)
{
    options how;
    how.in = GetParam().in;
    result r = run("", how);
    EXPECT_EQ(r.out, greeting + "\n");
    EXPECT_EQ(r.err, GetParam().message);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors,
    InputFailure,
    testing::Values(unreadable{"Closed", input_kind::closed, "numecho: read error: Bad file descriptor\n"},
                    unreadable{"Directory", input_kind::directory, "numecho: read error: Is a directory\n"}),
    case_name());

} // namespace
} // namespace numecho_test
