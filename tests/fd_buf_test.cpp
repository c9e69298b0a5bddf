// The program's stream buffer, in-process, for what a whole run cannot
// reach: the program never holds 64 KiB of output, never returns with text
// unwritten, and installs no signal handler that could interrupt a read or
// a write.

#include <cerrno>
#include <csignal>
#include <istream>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "fd_buf.hpp"

namespace numecho_test {
namespace {

struct pipe_ends {
    int read = -1;
    int write = -1;

    pipe_ends()
    {
        int fds[2];
        if (pipe(fds) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~pipe_ends()
    {
        close(read);
        close(write);
    }
    pipe_ends(const pipe_ends &) = delete;
    pipe_ends &operator=(const pipe_ends &) = delete;

    void close_write()
    {
        close(write);
        write = -1;
    }
};

std::string read_all(int fd)
{
    std::string bytes;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        bytes.append(buf, static_cast<std::size_t>(n));
    return bytes;
}

void pause_ms(long ms)
{
    timespec t{0, ms * 1000000};
    nanosleep(&t, nullptr);
}

// SIGALRM, with a handler that does nothing and lets the system call it
// interrupts fail with EINTR, fires once, `ms` from now; only the thread
// that arms it can take it.
class interrupting_alarm {
public:
    explicit interrupting_alarm(long ms)
    {
        struct sigaction quiet {};
        quiet.sa_handler = [](int) {};
        sigaction(SIGALRM, &quiet, &was_);
        itimerval once{{0, 0}, {0, ms * 1000}};
        setitimer(ITIMER_REAL, &once, nullptr);
    }
    ~interrupting_alarm()
    {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &was_, nullptr);
    }
    interrupting_alarm(const interrupting_alarm &) = delete;
    interrupting_alarm &operator=(const interrupting_alarm &) = delete;

private:
    struct sigaction was_ {};
};

// Starts `work` on a thread that SIGALRM never interrupts.
std::thread without_alarm(void (*work)(int), int fd)
{
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    std::thread t(work, fd);
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    return t;
}

TEST(FdBuf, TextStillHeldIsWrittenWhenTheBufferGoes)
{
    pipe_ends p;
    {
        numecho::fd_buf buf(p.write);
        std::ostream out(&buf);
        out << "left unflushed";
        EXPECT_TRUE(buf.pending());
    }
    p.close_write();
    EXPECT_EQ(read_all(p.read), "left unflushed");
}

TEST(FdBuf, TextPastTheBufferArrivesWholeAndInOrder)
{
    pipe_ends p;
    std::string text;
    for (int i = 0; text.size() < 200000; ++i)
        text += std::to_string(i) + ' ';
    std::string got;
    std::thread reader([&] { got = read_all(p.read); });
    {
        numecho::fd_buf buf(p.write);
        std::ostream out(&buf);
        for (char c : text)
            out.put(c);
        EXPECT_TRUE(out.flush());
        EXPECT_EQ(buf.error(), 0);
    }
    p.close_write();
    reader.join();
    EXPECT_EQ(got, text);
}

// A read that succeeds leaves errno as it was: the end of input must not be
// taken for a read error because of an error from long before.
TEST(FdBuf, EndOfInputIsNoErrorWhateverErrnoHeld)
{
    pipe_ends p;
    p.close_write();
    numecho::fd_buf buf(p.read);
    std::istream in(&buf);
    errno = ENOENT;
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    EXPECT_EQ(buf.error(), 0);
}

TEST(FdBuf, AnInterruptedReadIsRetried)
{
    pipe_ends p;
    std::thread late_writer = without_alarm(
        [](int fd) {
            pause_ms(300);
            EXPECT_EQ(write(fd, "5 ", 2), 2);
        },
        p.write);
    numecho::fd_buf buf(p.read);
    std::istream in(&buf);
    int value = 0;
    {
        interrupting_alarm alarm(30);
        in >> value;
    }
    late_writer.join();
    EXPECT_TRUE(in);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(buf.error(), 0);
    // The interrupted read left EINTR in errno; the end must still end it.
    p.close_write();
    EXPECT_EQ(in.get(), ' ');
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    EXPECT_EQ(buf.error(), 0);
}

TEST(FdBuf, AnInterruptedWriteIsRetried)
{
    pipe_ends p;
    // A full pipe blocks the next write until the late reader drains it.
    fcntl(p.write, F_SETFL, O_NONBLOCK);
    std::string filler;
    for (char block[4096] = {}; write(p.write, block, sizeof block) > 0;)
        filler.append(sizeof block, '\0');
    fcntl(p.write, F_SETFL, 0);
    static std::string drained;
    drained.clear();
    std::thread late_reader = without_alarm(
        [](int fd) {
            pause_ms(300);
            drained = read_all(fd);
        },
        p.read);
    {
        numecho::fd_buf buf(p.write);
        std::ostream out(&buf);
        out << "after the wait";
        interrupting_alarm alarm(30);
        EXPECT_TRUE(out.flush());
        EXPECT_EQ(buf.error(), 0);
    }
    p.close_write();
    late_reader.join();
    EXPECT_EQ(drained, filler + "after the wait");
}

} // namespace
} // namespace numecho_test
