// The console's tear-down, in-process: every way out of the program today
// flushes before it goes, so a whole run cannot show what happens to text
// that a way out leaves unwritten.

#include <iostream>
#include <locale>
#include <string>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "console.hpp"

namespace numecho_test {
namespace {

// Standard output on another descriptor for as long as it lives.
class stdout_on {
public:
    explicit stdout_on(int fd) : saved_(dup(1)) { dup2(fd, 1); }
    ~stdout_on()
    {
        dup2(saved_, 1);
        close(saved_);
    }
    stdout_on(const stdout_on &) = delete;
    stdout_on &operator=(const stdout_on &) = delete;

private:
    int saved_;
};

TEST(Console, GivesTheLibraryItsOwnBuffersBack)
{
    std::streambuf *in = std::cin.rdbuf();
    std::streambuf *out = std::cout.rdbuf();
    std::streambuf *err = std::cerr.rdbuf();
    std::locale locale = std::cin.getloc();
    {
        numecho::console io;
        EXPECT_EQ(std::cin.rdbuf(), &io.in);
        EXPECT_EQ(std::cout.rdbuf(), &io.out);
        EXPECT_EQ(std::cerr.rdbuf(), &io.err);
        // The program's reader, not the library's, reads the numbers.
        EXPECT_EQ(&std::use_facet<std::num_get<char>>(std::cin.getloc()), &io.numbers);
    }
    EXPECT_EQ(std::cin.rdbuf(), in);
    EXPECT_EQ(std::cout.rdbuf(), out);
    EXPECT_EQ(std::cerr.rdbuf(), err);
    EXPECT_TRUE(std::cin.getloc() == locale);
}

TEST(Console, TextLeftUnwrittenIsWrittenWhenItGoes)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        stdout_on pipe_out(fds[1]);
        numecho::console io;
        std::cout << "left unwritten";
    }
    close(fds[1]);
    char buf[64] = {};
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(read(fds[0], buf, sizeof buf))), "left unwritten");
    close(fds[0]);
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
