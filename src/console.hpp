// The console streams on the program's own buffers, and the one way it
// reports a problem.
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

// Puts the program's buffers under cin, cout and cerr for as long as it
// lives, and hands the library its own back when it goes, before the
// library flushes them at exit.
struct console {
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
        std::cin.rdbuf(&in);
        std::cin.imbue(std::locale(std::locale::classic(), &numbers));
        std::cout.rdbuf(&out);
        std::cerr.rdbuf(&err);
        // One write per message, so that a message is never split up on a
        // shared terminal.
        std::cerr.unsetf(std::ios::unitbuf);
    }
    ~console()
    {
        // Text that a way out left unwritten is written now, and if that
        // fails the run has failed, whatever it was about to return.
        if (out.pending() && out.pubsync() != 0) {
            warn("write error", out.error());
            std::_Exit(1);
        }
        std::cin.imbue(locale_was);
        std::cin.rdbuf(in_was);
        std::cout.rdbuf(out_was);
        std::cerr.rdbuf(err_was);
    }
    console(const console &) = delete;
    console &operator=(const console &) = delete;

    std::locale locale_was = std::cin.getloc();
    std::streambuf *in_was = std::cin.rdbuf();
    std::streambuf *out_was = std::cout.rdbuf();
    std::streambuf *err_was = std::cerr.rdbuf();
    // Owned here, not by the locale, which would delete it.
    decimal_get numbers{1};
    // Going, `in` gives back what it read ahead, on every way out.
    fd_buf in{0};
    fd_buf out{1};
    fd_buf err{2};
};

} // namespace numecho
