// numecho: greets, then echoes whole numbers with their position until a 0.

#include <climits>
#include <iostream>

#include "console.hpp"
#include "fd_buf.hpp"

namespace {

using numecho::console;
using numecho::fd_buf;
using numecho::warn;

// Reports a problem that ends the run, and gives its exit status.
int fail(const char *what, int err)
{
    warn(what, err);
    return 1;
}

// A prompt must be on screen before the program waits, and a failed write
// must stop the run before it consumes more input; the implicit flush that
// tying cin to cout does would hide the failure until after the read.
bool flushed()
{
    return static_cast<bool>(std::cout.flush());
}

// Ending before the farewell closes the prompt's line, so that whatever the
// terminal shows next starts on a fresh one.
int stop(const console &io, const char *what, int err = 0)
{
    std::cout << '\n';
    if (!flushed())
        return fail("write error", io.out.error());
    return fail(what, err);
}

enum class entry { number, rejected, end };

// One entry from standard input into `to`: a number, a rejected entry, which
// is reported and skipped, or the end of input.  A read error ends the input
// wherever it comes, and the entry it cut short is neither taken nor
// rejected.
entry read_entry(fd_buf &in, int &to)
{
    // The buffer skips the white space, faster than the sentry would; the
    // sentry then tells an end of input before an entry apart from a
    // rejected entry, which the extraction alone would not.
    in.skip_space();
    std::istream::sentry ready(std::cin);
    if (!ready)
        return entry::end;
    bool taken = static_cast<bool>(std::cin >> to);
    if (in.error() != 0)
        return entry::end;
    if (taken)
        return entry::number;
    // A failed extraction leaves the limit in its target when the digits
    // overflowed, and 0 when there were none.
    bool out_of_range = to == INT_MAX || to == INT_MIN;
    // What the failed extraction consumed is gone, and the rest of that word
    // goes too, up to the next white space and no further, so that "abc 5"
    // still yields the 5.  Nothing of it is kept, whatever its length, and
    // none of it is quoted back to the terminal.
    std::cin.clear();
    in.skip_word();
    if (in.error() != 0)
        return entry::end;
    warn(out_of_range ? "out of range: enter a whole number from -2147483648 to 2147483647"
                      : "not a whole number: enter one from -2147483648 to 2147483647");
    return entry::rejected;
}

} // namespace

int main()
{
    // From here to every return, the program's own buffers carry the
    // standard streams; when it returns, they give back the read-ahead and
    // write out what they hold.
    console io;
    int num[99];
    int count = 0;
    int greet_num = 31;

    std::cout << "Frib and " << greet_num << " yeah!!!!!\nGIVE ME YOU MADDA!\nC:";
    for (;;) {
        if (count == 98)
            return stop(io, "the table is full (98 entries)");
        if (!flushed())
            return fail("write error", io.out.error());
        entry got = read_entry(io.in, num[count + 1]);
        if (got == entry::end)
            return io.in.error() != 0 ? stop(io, "read error", io.in.error())
                                      : stop(io, "input ended before 0");
        if (got == entry::rejected) {
            std::cout << "C:";
            continue;
        }
        std::cout << "Hoob! num[" << count + 1 << "] = " << num[count + 1]
                  << " yeah!!!!!\nGIVE ME YOU MADDA 'GAIN!\nC:";
        ++count;
        if (num[count] == 0)
            break;
    }
    std::cout << "NO DAS GAYYYYYYEEEEEE YO. Yo die." << std::endl;
    if (!std::cout)
        return fail("write error", io.out.error());
    return 0;
}
