// Input that cannot be read and output that cannot be written: the program
// says so on standard error, fails, and never waits for input it cannot use.

#include <algorithm>
#include <csignal>
#include <string>
#include <tuple>
#include <vector>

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

// Each way the greeting cannot be written.  A write(2) that takes none of a
// non-zero count is one too: tried again, it would spin for ever; passed
// over, the output would be lost from a run that succeeds.
TEST_P(UnwritableOutput, StopsBeforeTheFirstRead)
{
    std::string why = unavailable(GetParam().out);
    if (!why.empty())
        GTEST_SKIP() << why;
    result r = run("", waiting_for_input(GetParam().out));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, text(GetParam().message));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors,
    UnwritableOutput,
    testing::Values(
        unwritable{"FullDevice", output_kind::full, "numecho: write error: No space left on device\n"},
        unwritable{"Closed", output_kind::closed, "numecho: write error: Bad file descriptor\n"},
        unwritable{"WritesReturnZero",
                   output_kind::writes_return_zero,
                   "numecho: write error: Input/output error\n"}),
    case_name());

TEST(OutputFailure, FailureMidwayStopsAtOnce)
{
    if (windows)
        GTEST_SKIP() << "Windows has no file size limit to make a write fail midway";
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

// Everything up to the last prompt fits in the output, and the write after
// it does not: the farewell after a 0, or the line end that closes the
// prompt when input ends early.  Its failure is what is reported, and the
// run is no success.
struct last_write {
    const char *name;
    std::string input;
    std::vector<long long> echoed;

    friend void PrintTo(const last_write &c, std::ostream *os) { *os << c.name; }
};

class LastWriteDoesNotFit : public testing::TestWithParam<last_write> {};

TEST_P(LastWriteDoesNotFit, IsAWriteError)
{
    if (windows)
        GTEST_SKIP() << "Windows has no file size limit to make the last write fail";
    options how;
    how.max_file_size = echoes(GetParam().echoed).size();
    result r = run(GetParam().input, how);
    EXPECT_EQ(r.out, echoes(GetParam().echoed));
    EXPECT_EQ(r.err, "numecho: write error: File too large\n");
    EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Endings,
                         LastWriteDoesNotFit,
                         testing::Values(last_write{"Farewell", "0\n", {0}},
                                         last_write{"LineEndBeforeAnEarlyEnd", "5", {5}}),
                         case_name());

// Where the program runs: as an ordinary process, or as the first of a PID
// namespace, as in a container, where the kernel gives a signal no default
// action.
struct place {
    const char *name;
    bool namespace_init;

    friend void PrintTo(const place &c, std::ostream *os) { *os << c.name; }
};

const place places[] = {{"Ordinary", false}, {"NamespaceInit", true}};

options placed(options how, const place &at)
{
    how.namespace_init = at.namespace_init;
    return how;
}

class ReaderGone : public testing::TestWithParam<place> {};

// The harness leaves SIGPIPE at its default, as a shell does: the first
// write ends the program, killed by the signal, or as the first process of
// a namespace with the status that a shell gives for it, and says nothing.
// Windows has no such signal, and the write fails.
TEST_P(ReaderGone, EndsTheRunAsTheSignalDoes)
{
    std::string why = GetParam().namespace_init ? unavailable_namespace_init() : "";
    if (!why.empty())
        GTEST_SKIP() << why;
    result r = run("5\n0\n", placed(waiting_for_input(output_kind::broken_pipe), GetParam()));
    EXPECT_FALSE(r.timed_out);
    if (windows) {
        EXPECT_EQ(r.err, text("numecho: write error: Invalid argument\n"));
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
    } else if (GetParam().namespace_init) {
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 128 + SIGPIPE);
    } else {
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(r.exited);
        EXPECT_EQ(r.signal, SIGPIPE);
    }
}

INSTANTIATE_TEST_SUITE_P(Places, ReaderGone, testing::ValuesIn(places), case_name());

// A message that cannot be written is lost, and the dialogue goes on to its
// end, but the run is no success; a run that had nothing to say succeeds,
// whatever standard error is.
struct unwritable_error {
    const char *name;
    std::string input;
    error_kind err;
    std::string out;
    int status;

    friend void PrintTo(const unwritable_error &c, std::ostream *os) { *os << c.name; }
};

class UnwritableError : public testing::TestWithParam<std::tuple<unwritable_error, place>> {};

TEST_P(UnwritableError, FailsTheRunOnlyWhenAMessageIsLost)
{
    const unwritable_error &c = std::get<0>(GetParam());
    const place &at = std::get<1>(GetParam());
    std::string why = unavailable(c.err);
    if (why.empty() && at.namespace_init)
        why = unavailable_namespace_init();
    if (!why.empty())
        GTEST_SKIP() << why;
    options how;
    how.err = c.err;
    result r = run(c.input, placed(how, at));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, text(c.out));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors,
    UnwritableError,
    testing::Combine(testing::Values(unwritable_error{"RefusalOnAFullDevice",
                                                      "abc 0",
                                                      error_kind::full,
                                                      greeting + reprompt + echo(1, 0) + farewell,
                                                      1},
                                     unwritable_error{"RefusalWhenClosed",
                                                      "abc 0",
                                                      error_kind::closed,
                                                      greeting + reprompt + echo(1, 0) + farewell,
                                                      1},
                                     unwritable_error{
                                         "NothingToSay", "0", error_kind::full, echoes({0}) + farewell, 0}),
                     testing::ValuesIn(places)),
    [](const testing::TestParamInfo<std::tuple<unwritable_error, place>> &c) {
        return std::string(std::get<0>(c.param).name) + std::get<1>(c.param).name;
    });

struct unreadable {
    const char *name;
    input_kind in;
    std::string message;
    std::string under_wine; // Wine's reason for the same descriptor

    friend void PrintTo(const unreadable &c, std::ostream *os) { *os << c.name; }
};

class InputFailure : public testing::TestWithParam<unreadable> {};

TEST_P(InputFailure, NamesTheReadErrorAndFails)
{
    options how;
    how.in = GetParam().in;
    result r = run("", how);
    EXPECT_EQ(r.out, text(greeting + "\n"));
    EXPECT_EQ(r.err, text(windows ? GetParam().under_wine : GetParam().message));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Descriptors,
                         InputFailure,
                         testing::Values(unreadable{"Closed",
                                                    input_kind::closed,
                                                    "numecho: read error: Bad file descriptor\n",
                                                    "numecho: read error: Invalid argument\n"},
                                         unreadable{"Directory",
                                                    input_kind::directory,
                                                    "numecho: read error: Is a directory\n",
                                                    "numecho: read error: Invalid argument\n"}),
                         case_name());

// A read that fails after some input, wherever it comes in an entry, ends the
// run as a read error: the entry it cut short is neither echoed nor
// rejected.  A non-blocking pipe that runs dry fails its next read.
struct cut_short {
    const char *name;
    std::string input;
    std::vector<long long> echoed;

    friend void PrintTo(const cut_short &c, std::ostream *os) { *os << c.name; }
};

class ReadErrorAfterInput : public testing::TestWithParam<cut_short> {};

void expect_read_error(const result &r, const std::vector<long long> &echoed, const std::string &reason)
{
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, echoes(echoed) + "\n");
    EXPECT_EQ(r.err, "numecho: read error: " + reason + "\n");
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
}

TEST_P(ReadErrorAfterInput, FromAPipeThatRunsDry)
{
    if (windows)
        GTEST_SKIP() << "a Windows program has no non-blocking standard input";
    options how;
    how.in = input_kind::nonblocking_pipe;
    expect_read_error(run(GetParam().input, how), GetParam().echoed, "Resource temporarily unavailable");
}

TEST_P(ReadErrorAfterInput, FromATerminalThatHangsUp)
{
    if (windows)
        GTEST_SKIP() << "a Windows program has no pseudo-terminal: its console is no tty";
    options how;
    how.in = input_kind::hanging_up;
    expect_read_error(run(GetParam().input, how), GetParam().echoed, "Input/output error");
}

INSTANTIATE_TEST_SUITE_P(Inputs,
                         ReadErrorAfterInput,
                         testing::Values(cut_short{"AfterAZero", "0", {}},
                                         cut_short{"AfterDigits", "12", {}},
                                         cut_short{"AfterASignedNumber", "+7", {}},
                                         cut_short{"AfterALoneSign", "-", {}},
                                         cut_short{"AfterANumberOutOfRange", "2147483648", {}},
                                         cut_short{"InsideARejectedWord", "-abc", {}},
                                         cut_short{"AfterANumberTaken", "5 6", {5}},
                                         cut_short{"AfterWhiteSpace", "5 ", {5}}),
                         case_name());

// A message in pieces can be torn apart by another program writing to the
// same terminal; each must reach the descriptor in one write, whatever the
// library underneath does with an unbuffered standard error.
struct messages {
    const char *name;
    std::string input;
    output_kind out;
    std::vector<std::string> writes;

    friend void PrintTo(const messages &c, std::ostream *os) { *os << c.name; }
};

class MessageWrites : public testing::TestWithParam<messages> {};

TEST_P(MessageWrites, OneWriteEach)
{
    options how;
    how.out = GetParam().out;
    how.err_writes = true;
    result r = run(GetParam().input, how);
    std::vector<std::string> want(GetParam().writes.size());
    std::transform(GetParam().writes.begin(), GetParam().writes.end(), want.begin(), text);
    EXPECT_EQ(r.err_writes, want);
}

INSTANTIATE_TEST_SUITE_P(Messages,
                         MessageWrites,
                         testing::Values(messages{"RejectionsThenTheEnd",
                                                  "abc 99999999999 5",
                                                  output_kind::file,
                                                  {not_a_number, out_of_range, input_ended}},
                                         messages{"WithAReason",
                                                  "0",
                                                  output_kind::full,
                                                  {"numecho: write error: No space left on device\n"}}),
                         case_name());

} // namespace
} // namespace numecho_test
