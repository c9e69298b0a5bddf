// The program's stream buffer, in-process, for what a whole run cannot
// reach: the program never holds 64 KiB of output, never returns with text
// unwritten, and installs no signal handler that could interrupt a read or
// a write.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <istream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "case_name.hpp"
#include "fd_buf.hpp"
#include "process.hpp"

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

// Counts the SIGUSR1s taken.  The handler does nothing else, and leaves out
// SA_RESTART, so that the call it interrupts fails with EINTR.
std::atomic<int> interruptions{0};

class counting_interrupts {
public:
    counting_interrupts()
    {
        struct sigaction counting {};
        counting.sa_handler = [](int) { ++interruptions; };
        sigaction(SIGUSR1, &counting, &was_);
    }
    ~counting_interrupts() { sigaction(SIGUSR1, &was_, nullptr); }
    counting_interrupts(const counting_interrupts &) = delete;
    counting_interrupts &operator=(const counting_interrupts &) = delete;

private:
    struct sigaction was_ {};
};

bool within_seconds(int seconds, const std::function<bool()> &done)
{
    for (int ms = 0; ms < seconds * 1000; ++ms) {
        if (done())
            return true;
        timespec t{0, 1000000};
        nanosleep(&t, nullptr);
    }
    return done();
}

// The calling thread, for another to interrupt.
struct this_thread {
    pthread_t thread = pthread_self();
    std::string task = "/proc/self/task/" + std::to_string(gettid());
};

// Run on another thread: waits until `t` is blocked in `call` on `fd`,
// interrupts it with SIGUSR1, and waits until it is blocked in that call
// again.  True only if all three happened: the call was interrupted, and
// then made anew.
bool interrupt_once(const this_thread &t, numecho_test::blocking_call call, int fd)
{
    auto blocked = [&] { return numecho_test::blocked_in(t.task, call, fd); };
    if (!within_seconds(10, blocked))
        return false;
    int before = interruptions;
    pthread_kill(t.thread, SIGUSR1);
    return within_seconds(10, [&] { return interruptions != before; }) && within_seconds(10, blocked);
}

// Whoever owns a buffer syncs it before it goes; until then the text waits.
TEST(FdBuf, TextStillHeldIsWrittenBySyncAndNotBefore)
{
    pipe_ends p;
    numecho::fd_buf buf(p.write, numecho::fd_buf::way::out);
    std::ostream out(&buf);
    out << "left unflushed";
    EXPECT_TRUE(buf.pending());
    int queued = -1;
    ioctl(p.read, FIONREAD, &queued);
    EXPECT_EQ(queued, 0);
    EXPECT_EQ(buf.pubsync(), 0);
    EXPECT_FALSE(buf.pending());
    p.close_write();
    EXPECT_EQ(read_all(p.read), "left unflushed");
}

// A buffer goes the one way it was made for, whatever it is handed.
TEST(FdBuf, GoesOnlyTheWayItWasMadeFor)
{
    pipe_ends p;
    numecho::fd_buf in_buf(p.read, numecho::fd_buf::way::in);
    std::ostream wrong_out(&in_buf);
    EXPECT_FALSE(wrong_out << 'x');
    numecho::fd_buf out_buf(p.read, numecho::fd_buf::way::out);
    std::istream wrong_in(&out_buf);
    EXPECT_EQ(wrong_in.get(), std::char_traits<char>::eof());
    EXPECT_EQ(out_buf.error(), 0); // it never tried the read
    EXPECT_EQ(in_buf.error(), 0);
}

// Syncing an input buffer gives back to a file what it read ahead, all of
// it when nothing was taken, and it is read again, once, if more is asked
// for; a pipe keeps it where it is.  Past 4 GiB the seek must still be
// known to have moved, where a 32-bit off_t cannot say where it went: taken
// for a seek that failed, it would leave the read-ahead in the buffer as
// well as in the file, and it would be read twice.
struct file_place {
    const char *name;
    off_t at; // where the bytes lie in the file, after a hole

    friend void PrintTo(const file_place &c, std::ostream *os) { *os << c.name; }
};

class SyncGivesTheReadAheadBack : public testing::TestWithParam<file_place> {};

TEST_P(SyncGivesTheReadAheadBack, ToAFile)
{
    const off_t at = GetParam().at;
    std::string why = unavailable(at);
    if (!why.empty())
        GTEST_SKIP() << why;
    for (bool take_a_number : {true, false}) {
        SCOPED_TRACE(take_a_number ? "after a number" : "before anything is taken");
        int file = temp_file();
        ASSERT_EQ(pwrite(file, "12 rest", 7, at), 7);
        ASSERT_EQ(lseek(file, at, SEEK_SET), at);
        pipe_ends p;
        ASSERT_EQ(write(p.write, "12 rest", 7), 7);
        p.close_write();
        for (int fd : {file, p.read}) {
            numecho::fd_buf buf(fd, numecho::fd_buf::way::in);
            std::istream in(&buf);
            if (take_a_number) {
                int value = 0;
                in >> value;
                EXPECT_EQ(value, 12);
            } else {
                in.peek();
            }
            EXPECT_EQ(in.sync(), 0);
            EXPECT_EQ(lseek(fd, 0, SEEK_CUR), fd != file ? -1 : at + (take_a_number ? 2 : 0));
            std::string rest(std::istreambuf_iterator<char>(in), {});
            EXPECT_EQ(rest, take_a_number ? " rest" : "12 rest");
        }
        close(file);
    }
}

INSTANTIATE_TEST_SUITE_P(Offsets,
                         SyncGivesTheReadAheadBack,
                         testing::Values(file_place{"AtTheStart", 0},
                                         file_place{"PastFourGiB", past_four_gib}),
                         case_name());

TEST(FdBuf, TextPastTheBufferArrivesWholeAndInOrder)
{
    pipe_ends p;
    std::string sent;
    for (int i = 0; sent.size() < 200000; ++i)
        sent += std::to_string(i) + ' ';
    std::string got;
    std::thread reader([&] { got = read_all(p.read); });
    {
        numecho::fd_buf buf(p.write, numecho::fd_buf::way::out);
        std::ostream out(&buf);
        for (char c : sent)
            out.put(c);
        EXPECT_TRUE(out.flush());
        EXPECT_EQ(buf.error(), 0);
    }
    p.close_write();
    reader.join();
    EXPECT_EQ(got, sent);
}

// A read that succeeds leaves errno as it was: the end of input must not be
// taken for a read error because of an error from long before.
TEST(FdBuf, EndOfInputIsNoErrorWhateverErrnoHeld)
{
    pipe_ends p;
    p.close_write();
    numecho::fd_buf buf(p.read, numecho::fd_buf::way::in);
    std::istream in(&buf);
    errno = ENOENT;
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    EXPECT_EQ(buf.error(), 0);
}

TEST(FdBuf, AnInterruptedReadIsRetried)
{
    pipe_ends p;
    counting_interrupts counting;
    this_thread reader;
    bool interrupted = false;
    std::thread writer([&] {
        interrupted = interrupt_once(reader, numecho_test::blocking_call::read, p.read);
        EXPECT_EQ(write(p.write, "5 ", 2), 2);
    });
    numecho::fd_buf buf(p.read, numecho::fd_buf::way::in);
    std::istream in(&buf);
    int value = 0;
    in >> value;
    writer.join();
    EXPECT_TRUE(interrupted);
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
    // A full pipe blocks the next write until the reader drains it.
    fcntl(p.write, F_SETFL, O_NONBLOCK);
    std::string filler;
    for (char block[4096] = {}; write(p.write, block, sizeof block) > 0;)
        filler.append(sizeof block, '\0');
    fcntl(p.write, F_SETFL, 0);
    counting_interrupts counting;
    this_thread writer;
    bool interrupted = false;
    std::string drained;
    std::thread reader([&] {
        interrupted = interrupt_once(writer, numecho_test::blocking_call::write, p.write);
        drained = read_all(p.read);
    });
    {
        numecho::fd_buf buf(p.write, numecho::fd_buf::way::out);
        std::ostream out(&buf);
        out << "after the wait";
        EXPECT_TRUE(out.flush());
        EXPECT_EQ(buf.error(), 0);
    }
    p.close_write();
    reader.join();
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(drained, filler + "after the wait");
}

} // namespace
} // namespace numecho_test
