// The console streams on the program's own buffers, the one way it reads an
// entry, and the one way it reports a problem.
#pragma once

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <locale>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "decimal_get.hpp"
#include "fd_buf.hpp"

namespace numecho {

// Reports a problem on standard error, in one write, and carries on.
inline void warn(const char *what, int err = 0)
{
    std::cerr << "numecho: " << what;
    if (err != 0)
        std::cerr << ": " << std::strerror(err);
    std::cerr << '\n' << std::flush;
}

// What one read of standard input gave.
enum class entry { number, not_a_number, out_of_range, end, read_error };

// Puts the program's buffers under cin, cout and cerr for as long as it
// lives, and hands the library back what it changed when it goes, before
// the library flushes its streams at exit.
class console {
public:
    console() noexcept
    {
#ifdef _WIN32
        // Offsets in a text-mode file do not count the carriage returns it
        // drops, so input read ahead could not be given back exactly; white
        // space includes the carriage return anyway.  A character device
        // (a console, but also NUL or a serial port) stays in text mode,
        // where Ctrl-Z ends the input at a console.
        if (_isatty(0) == 0)
            _setmode(0, _O_BINARY);
#endif
        std::cin.rdbuf(&in_);
        std::cin.imbue(std::locale(std::locale::classic(), &numbers_));
        std::cout.rdbuf(&out_);
        std::cerr.rdbuf(&err_);
        // One write per message, so that a message is never split up on a
        // shared terminal.
        std::cerr.unsetf(std::ios::unitbuf);
    }

    // Every way out of the program passes here, and this is its one exit
    // check.  The read-ahead goes back first, so that the file is left right
    // after the last entry taken however the run ends.  Then the text that
    // a way out left unwritten is written; a write that failed, now or at
    // any time in the run, is reported with its reason, and the run has
    // failed, whatever it was about to return.  A message that could not be
    // written fails the run too, though nothing is left to say so on: the
    // dialogue went on without it, since stopping would not bring it back.
    ~console()
    {
        in_.pubsync();
        if (out_.pubsync() != 0) {
            warn("write error", out_.error());
            std::_Exit(1);
        }
        if (err_.pubsync() != 0)
            std::_Exit(1);
        std::cin.imbue(locale_was_);
        std::cin.rdbuf(in_was_);
        std::cout.rdbuf(out_was_);
        std::cerr.rdbuf(err_was_);
        std::cerr.flags(err_flags_was_);
    }
    console(const console &) = delete;
    console &operator=(const console &) = delete;

    // One entry from standard input into `to`.  A read error ends the input
    // wherever it comes, and the entry it cut short is neither taken nor
    // rejected.
    entry read(int &to)
    {
        // The buffer skips the white space, faster than the sentry would;
        // the sentry then tells an end of input before an entry apart from
        // a rejected entry, which the extraction alone would not.
        in_.skip_space();
        std::istream::sentry ready(std::cin);
        if (!ready)
            return in_.error() != 0 ? entry::read_error : entry::end;
        bool taken = static_cast<bool>(std::cin >> to);
        if (in_.error() != 0)
            return entry::read_error;
        if (taken)
            return entry::number;
        // What the failed extraction consumed is gone, and the rest of that
        // word goes too, up to the next white space and no further, so that
        // "abc 5" still yields the 5.  Nothing of it is kept, whatever its
        // length.
        std::cin.clear();
        in_.skip_word();
        if (in_.error() != 0)
            return entry::read_error;
        return numbers_.had_digits() ? entry::out_of_range : entry::not_a_number;
    }

    // Why the input failed, once read() has said it did.
    int read_error() const
    {
        return in_.error();
    }

private:
    std::locale locale_was_ = std::cin.getloc();
    std::streambuf *in_was_ = std::cin.rdbuf();
    std::streambuf *out_was_ = std::cout.rdbuf();
    std::streambuf *err_was_ = std::cerr.rdbuf();
    std::ios::fmtflags err_flags_was_ = std::cerr.flags();
    // Owned here, not by the locale, which would delete it.
    decimal_get numbers_{1};
    fd_buf in_{0, fd_buf::way::in};
    fd_buf out_{1, fd_buf::way::out};
    fd_buf err_{2, fd_buf::way::out};
};

} // namespace numecho
