// The console, in-process: every way out of the program today flushes
// before it goes, and none of them fails a write at the very end, so a whole
// run cannot show what happens to text that a way out leaves unwritten, nor
// to the read-ahead on the way out that a late write error takes.

#include <cstdlib>
#include <iostream>
#include <locale>
#include <string>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "console.hpp"

namespace numecho_test {
namespace {

// Standard descriptor `target` on descriptor `fd` for as long as it lives.
class redirected {
public:
    redirected(int target, int fd) : target_(target), saved_(dup(target)) { dup2(fd, target); }
    ~redirected()
    {
        dup2(saved_, target_);
        close(saved_);
    }
    redirected(const redirected &) = delete;
    redirected &operator=(const redirected &) = delete;

private:
    int target_;
    int saved_;
};

// A file holding `bytes`, open at its start.
int file_of(const std::string &bytes)
{
    char path[] = "/tmp/numecho-console-XXXXXX";
    int fd = mkstemp(path);
    unlink(path);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    lseek(fd, 0, SEEK_SET);
    return fd;
}

TEST(Console, GivesTheLibraryBackWhatItChanged)
{
    std::streambuf *in = std::cin.rdbuf();
    std::streambuf *out = std::cout.rdbuf();
    std::streambuf *err = std::cerr.rdbuf();
    std::locale locale = std::cin.getloc();
    std::ios::fmtflags err_flags = std::cerr.flags();
    ASSERT_TRUE(err_flags & std::ios::unitbuf);
    {
        numecho::console io;
        for (std::streambuf *b : {std::cin.rdbuf(), std::cout.rdbuf(), std::cerr.rdbuf()})
            EXPECT_NE(dynamic_cast<numecho::fd_buf *>(b), nullptr);
        // The program's reader, not the library's, reads the numbers.
        EXPECT_NE(dynamic_cast<const numecho::decimal_get *>(
                      &std::use_facet<std::num_get<char>>(std::cin.getloc())),
                  nullptr);
        EXPECT_FALSE(std::cerr.flags() & std::ios::unitbuf);
    }
    EXPECT_EQ(std::cin.rdbuf(), in);
    EXPECT_EQ(std::cout.rdbuf(), out);
    EXPECT_EQ(std::cerr.rdbuf(), err);
    EXPECT_TRUE(std::cin.getloc() == locale);
    EXPECT_EQ(std::cerr.flags(), err_flags);
}

TEST(Console, TextLeftUnwrittenIsWrittenWhenItGoes)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        redirected pipe_out(1, fds[1]);
        numecho::console io;
        std::cout << "left unwritten";
    }
    close(fds[1]);
    char buf[64] = {};
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(read(fds[0], buf, sizeof buf))), "left unwritten");
    close(fds[0]);
}

// The file on standard input is left right after the last entry taken, on
// the way out that ends well and on the one that a failed last write ends
// with status 1.  The death test's child shares the file's offset.
TEST(ConsoleDeathTest, ReadAheadGoesBackOnEveryWayOut)
{
    for (bool write_fails : {false, true}) {
        SCOPED_TRACE(write_fails ? "the last write fails" : "the last write works");
        int file = file_of("5 rest of the file");
        auto run = [&] {
            redirected in(0, file);
            numecho::console io;
            int value = 0;
            EXPECT_EQ(io.read(value), numecho::entry::number);
            EXPECT_EQ(value, 5);
            std::cout << "held until the console goes";
        };
        if (write_fails) {
            EXPECT_EXIT(
                {
                    dup2(open("/dev/full", O_WRONLY), 1);
                    run();
                    std::_Exit(0);
                },
                testing::ExitedWithCode(1),
                "^numecho: write error: No space left on device\n$");
        } else {
            int null = open("/dev/null", O_WRONLY);
            redirected out(1, null);
            run();
            close(null);
        }
        EXPECT_EQ(lseek(file, 0, SEEK_CUR), 1);
        close(file);
    }
}

TEST(ConsoleDeathTest, TextThatCannotBeWrittenWhenItGoesFailsTheRun)
{
    EXPECT_EXIT(
        {
            int full = open("/dev/full", O_WRONLY);
            dup2(full, 1);
            {
                numecho::console io;
                std::cout << "left unwritten";
            }
            std::_Exit(0);
        },
        testing::ExitedWithCode(1),
        "^numecho: write error: No space left on device\n$");
}

} // namespace
} // namespace numecho_test
