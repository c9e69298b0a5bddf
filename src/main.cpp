// numecho: greets, then echoes whole numbers with their position until a 0.

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>

namespace {

// Every way the dialogue can go wrong ends here: one line on standard error
// and exit status 1.
int fail(const char *what, int err = 0)
{
    std::cerr << "numecho: " << what;
    if (err != 0)
        std::cerr << ": " << std::strerror(err);
    std::cerr << '\n' << std::flush;
    return 1;
}

// A prompt must be on screen before the program waits, and a failed write
// must stop the run before it consumes more input; the implicit flush that
// tying cin to cout does would hide the failure until after the read.
bool flushed()
{
    errno = 0;
    return static_cast<bool>(std::cout.flush());
}

bool is_space(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Skipping a rejected entry: what the failed extraction consumed is gone, and
// the rest of that token goes too, up to the next white space and no further,
// so that "abc 5" still yields the 5.  Nothing of the token is kept, whatever
// its length, and none of it is quoted back to the terminal.
void reject(std::istream &in, int value)
{
    // A failed extraction leaves the limit in its target when the digits
    // overflowed, and 0 when there were none.
    bool out_of_range = value == INT_MAX || value == INT_MIN;
    // An end of input already seen must not be read again: a terminal
    // would wait for a second end-of-file.
    in.clear(in.eof() ? std::ios::eofbit : std::ios::goodbit);
    for (int c = in.peek(); c != std::char_traits<char>::eof() && !is_space(c); c = in.peek())
        in.ignore();
    fail(out_of_range ? "out of range: enter a whole number from -2147483648 to 2147483647"
                      : "not a whole number: enter one from -2147483648 to 2147483647");
}

// Input that was read ahead but not used goes back to a seekable standard
// input, so that whatever reads the same file next starts right after the
// last entry taken.  For a pipe or a terminal the buffer cannot tell where
// it is, and there is nothing to give back.  The stream buffer is asked
// directly: the stream itself would flush cout first, for nothing.
void leave_rest_unread()
{
    std::streambuf *in = std::cin.rdbuf();
    std::streampos at = in->pubseekoff(0, std::ios::cur, std::ios::in);
    if (at != std::streampos(-1))
        in->pubseekpos(at, std::ios::in);
}

// Ending before the farewell closes the prompt's line, so that whatever the
// terminal shows next starts on a fresh one.
int stop(const char *what, int err = 0)
{
    std::cout << '\n';
    if (!flushed())
        return fail("write error", errno);
    return fail(what, err);
}

} // namespace

int main()
{
    // The C++ streams are the only ones used, so keeping them in step with
    // C stdio only costs time; cin stays tied to cout.
    std::ios::sync_with_stdio(false);
    // One write per message, so that a message is never split up on a
    // shared terminal.
    std::cerr.unsetf(std::ios::unitbuf);

    int num[99];
    int count = 0;
    int greet_num = 31;

    std::cout << "Frib and " << greet_num << " yeah!!!!!\nGIVE ME YOU MADDA!\nC:";
    do {
        if (count == 98) {
            leave_rest_unread();
            return stop("the table is full (98 entries)");
        }
        for (;;) {
            if (!flushed())
                return fail("write error", errno);
            // The sentry skips white space exactly as the extraction does,
            // so that an end of input before an entry is told apart from a
            // rejected entry.  A read error sets badbit and leaves errno.
            std::istream::sentry entry(std::cin);
            if (entry && std::cin >> num[count + 1])
                break;
            if (entry && !std::cin.bad()) {
                reject(std::cin, num[count + 1]);
                if (!std::cin.bad()) {
                    std::cout << "C:";
                    continue;
                }
            }
            return std::cin.bad() ? stop("read error", errno) : stop("input ended before 0");
        }
        std::cout << "Hoob! num[" << count + 1 << "] = " << num[count + 1]
                  << " yeah!!!!!\nGIVE ME YOU MADDA 'GAIN!\nC:";
        ++count;
    } while (num[count] != 0);
    leave_rest_unread();
    errno = 0;
    std::cout << "NO DAS GAYYYYYYEEEEEE YO. Yo die." << std::endl;
    if (!std::cout)
        return fail("write error", errno);
    return 0;
}
