// A person at a terminal: the prompt must be on screen before the program
// waits, or the person would never know to type.

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process.hpp"
#include "transcript.hpp"

namespace numecho_test {
namespace {

class Terminal : public testing::Test {
protected:
    void SetUp() override
    {
        if (windows)
            GTEST_SKIP() << "a Windows program has no pseudo-terminal: its console is no tty";
        std::vector<std::string> words = command();
        std::vector<char *> argv = pointers(words);
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            execv(argv[0], argv.data());
            _exit(127);
        }
    }

    void TearDown() override
    {
        if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) != pid_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
        if (master_ >= 0)
            close(master_);
    }

    // Reads what the terminal shows until it ends with `tail`, without
    // typing anything; a prompt that was never flushed never shows up.
    // Returns the new text with the terminal's carriage returns removed.
    std::string screen_until(const std::string &tail)
    {
        std::string seen;
        while (seen.size() < tail.size() || seen.compare(seen.size() - tail.size(), tail.size(), tail) != 0) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, patience_seconds(10) * 1000) <= 0)
                break;
            char buf[4096];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0)
                break; // EIO once the program has exited
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] != '\r')
                    seen += buf[i];
        }
        return seen;
    }

    // The program's wait status once it has exited by itself; one that is
    // still running after ten seconds (two minutes through a wrapper) is
    // killed and fails the test.
    int exit_status()
    {
        bool timed_out = false;
        int status = wait_for(pid_, patience_seconds(10), timed_out);
        pid_ = -1;
        if (timed_out)
            ADD_FAILURE() << "numecho did not exit";
        return status;
    }

    void type(const std::string &keys) const
    {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = 0;
};

TEST_F(Terminal, PromptIsOnScreenBeforeEveryRead)
{
    EXPECT_EQ(screen_until("C:"), greeting);

    type("5\n");
    // The terminal echoes the typing; the program's echo follows.
    EXPECT_EQ(screen_until("C:"), "5\n" + echo(1, 5));

    type("abc\n");
    EXPECT_EQ(screen_until("C:"), "abc\n" + not_a_number + reprompt);

    type("-3 0\n");
    EXPECT_EQ(screen_until(farewell), "-3 0\n" + echo(2, -3) + echo(3, 0) + farewell);

    int status = exit_status();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Terminal, EndOfFileKeyEndsTheRunOnAFreshLine)
{
    EXPECT_EQ(screen_until("C:"), greeting);
    type("7\n");
    EXPECT_EQ(screen_until("C:"), "7\n" + echo(1, 7));
    type("\x04"); // the terminal's end-of-file key at the start of a line
    EXPECT_EQ(screen_until(input_ended), "\n" + input_ended);
    int status = exit_status();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(Terminal, EndOfFileRightAfterARejectedEntryIsNotWaitedOnTwice)
{
    EXPECT_EQ(screen_until("C:"), greeting);
    // "-" then the end-of-file key mid-line: the read gets "-" and then
    // the end, and the program must not ask the terminal for a second one.
    type("-\x04\x04");
    std::string rest = screen_until(input_ended);
    EXPECT_NE(rest.find(not_a_number + reprompt + "\n" + input_ended), std::string::npos) << rest;
    int status = exit_status();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

} // namespace
} // namespace numecho_test
