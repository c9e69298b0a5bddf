// Ctrl-C, a hang-up, a stop and a SIGPIPE end a run that waits at its prompt, whether
// numecho is an ordinary process or the first of a PID namespace, as in a
// container, where the kernel gives no default action to a signal.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "case_name.hpp"
#include "process.hpp"
#include "transcript.hpp"

namespace numecho_test {
namespace {

struct child_setup {
    int in;
    int out;
    bool ignore;
    int sig;
};

// In the new process, which is PID 1 of its namespace when it was cloned
// into one.
int start_program(void *arg)
{
    const auto *c = static_cast<const child_setup *>(arg);
    if (dup2(c->in, 0) < 0 || dup2(c->out, 1) < 0)
        _exit(125);
    // As nohup or a script's background job leaves it.
    signal(c->sig, c->ignore ? SIG_IGN : SIG_DFL);
    std::vector<std::string> words = command();
    execv(words[0].c_str(), pointers(words).data());
    _exit(127);
}

enum class where { ordinary, namespace_init };

// A running numecho with a pipe on each side, stopped when the test ends.
class waiting_run {
public:
    waiting_run(where at, int sig, bool ignore)
    {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
        writer_ = in[1];
        reader_ = out[0];
        child_setup setup{in[0], out[1], ignore, sig};
        if (at == where::ordinary) {
            pid_ = fork();
            if (pid_ == 0)
                _exit(start_program(&setup));
        } else {
            pid_ = clone_namespace_init(start_program, &setup, refused_);
        }
        close(in[0]);
        close(out[1]);
    }
    ~waiting_run()
    {
        close(writer_);
        close(reader_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    waiting_run(const waiting_run &) = delete;
    waiting_run &operator=(const waiting_run &) = delete;

    bool started() const { return pid_ > 0; }
    const std::string &refused() const { return refused_; }

    void type(const std::string &keys) const
    {
        ASSERT_EQ(write(writer_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Everything written so far, once it ends with `tail` and the program
    // is blocked reading for more, or once it stops writing.
    std::string output_until_waiting(const std::string &tail)
    {
        for (;;) {
            if (out_.size() >= tail.size() &&
                out_.compare(out_.size() - tail.size(), tail.size(), tail) == 0 &&
                blocked_in("/proc/" + std::to_string(pid_), blocking_call::read, 0))
                return out_;
            pollfd p{reader_, POLLIN, 0};
            int ready = poll(&p, 1, 20);
            if (ready < 0 && errno != EINTR)
                return out_;
            if (ready > 0 && !drain())
                return out_;
            if (waitpid(pid_, nullptr, WNOHANG | WNOWAIT) == pid_)
                return out_;
        }
    }

    // The wait status once the program has exited; within `seconds`, or it
    // is killed and `timed_out` set.
    int status_within(int seconds, bool &timed_out)
    {
        int status = wait_for(pid_, seconds, timed_out);
        pid_ = -1;
        while (drain()) {
        }
        return status;
    }

    void send(int sig) const { ASSERT_EQ(kill(pid_, sig), 0) << std::strerror(errno); }

    const std::string &output() const { return out_; }

private:
    bool drain()
    {
        char buf[4096];
        ssize_t n = read(reader_, buf, sizeof buf);
        if (n <= 0)
            return false;
        out_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int writer_ = -1;
    int reader_ = -1;
    std::string out_;
    std::string refused_;
};

struct signal_case {
    const char *name;
    int sig;
    where at;
};

class Signal : public testing::TestWithParam<signal_case> {
protected:
    void SetUp() override
    {
        if (windows)
            GTEST_SKIP() << "a Windows program gets no POSIX signals";
    }
};

// A signal at the prompt ends the run, and every echo written before it is
// on the output: the default action's death where there is one, and its
// status, 128 and the signal's number, as the first process of a namespace.
TEST_P(Signal, AtThePromptEndsTheRunWithItsStatus)
{
    const signal_case &c = GetParam();
    waiting_run numecho(c.at, c.sig, false);
    if (!numecho.started())
        GTEST_SKIP() << "no PID namespace can be made here: " << numecho.refused();
    numecho.type("5\n");
    ASSERT_EQ(numecho.output_until_waiting(echo(1, 5)), greeting + echo(1, 5));
    numecho.send(c.sig);
    bool timed_out = false;
    int status = numecho.status_within(patience_seconds(5), timed_out);
    ASSERT_FALSE(timed_out) << c.name << ": still running after " << strsignal(c.sig);
    if (c.at == where::ordinary) {
        ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.sig);
    } else {
        ASSERT_TRUE(WIFEXITED(status)) << "killed by " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.sig);
    }
    EXPECT_EQ(numecho.output(), greeting + echo(1, 5));
}

// One that was ignored when the run started stays ignored: the dialogue
// goes on to its 0.
TEST_P(Signal, IgnoredAtTheStartStaysIgnored)
{
    const signal_case &c = GetParam();
    waiting_run numecho(c.at, c.sig, true);
    if (!numecho.started())
        GTEST_SKIP() << "no PID namespace can be made here: " << numecho.refused();
    ASSERT_EQ(numecho.output_until_waiting(reprompt), greeting);
    numecho.send(c.sig);
    numecho.type("5\n");
    ASSERT_EQ(numecho.output_until_waiting(echo(1, 5)), greeting + echo(1, 5));
    numecho.type("0\n");
    bool timed_out = false;
    int status = numecho.status_within(patience_seconds(10), timed_out);
    ASSERT_FALSE(timed_out);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(numecho.output(), echoes({5, 0}) + farewell);
}

const signal_case signal_cases[] = {
    {"interrupt", SIGINT, where::ordinary},
    {"terminate", SIGTERM, where::ordinary},
    {"hang_up", SIGHUP, where::ordinary},
    {"broken_pipe", SIGPIPE, where::ordinary},
    {"interrupt_as_namespace_init", SIGINT, where::namespace_init},
    {"terminate_as_namespace_init", SIGTERM, where::namespace_init},
    {"hang_up_as_namespace_init", SIGHUP, where::namespace_init},
    {"broken_pipe_as_namespace_init", SIGPIPE, where::namespace_init},
};
INSTANTIATE_TEST_SUITE_P(Cases, Signal, testing::ValuesIn(signal_cases), case_name());

} // namespace
} // namespace numecho_test
