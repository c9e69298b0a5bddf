// numecho: greets, then echoes whole numbers with their position until a 0.

#include <iostream>

#ifndef _WIN32
#include <csignal>
#include <unistd.h>
#endif

#include "console.hpp"

namespace {

using numecho::console;
using numecho::entry;
using numecho::warn;

// A prompt must be on screen before the program waits, and a failed write
// must stop the run before it consumes more input; the implicit flush that
// tying cin to cout does would hide the failure until after the read.
bool flushed()
{
    return static_cast<bool>(std::cout.flush());
}

// Ending before the farewell closes the prompt's line, so that whatever the
// terminal shows next starts on a fresh one.  When that line end cannot be
// written, the write error is what the console reports.
int stop(const char *why, int err = 0)
{
    std::cout << '\n';
    if (flushed())
        warn(why, err);
    return 1;
}

#ifndef _WIN32
// As the first process of a PID namespace, as in a container, numecho gets
// no default action for a signal: the kernel drops one that it has no
// handler for, so Ctrl-C and a stop would do nothing, and a write to a
// reader that has gone would fail as a write error.  A handler there ends
// the run with the status that the default action gives elsewhere.
extern "C" void end_by_signal(int sig)
{
    _exit(128 + sig);
}

void end_on_signals_as_init()
{
    if (getpid() != 1)
        return;
    for (int sig : {SIGHUP, SIGINT, SIGPIPE, SIGTERM}) {
        struct sigaction was {};
        // One that was ignored when the run started, as under nohup, stays
        // ignored.
        if (sigaction(sig, nullptr, &was) != 0 || was.sa_handler == SIG_IGN)
            continue;
        struct sigaction now {};
        now.sa_handler = end_by_signal;
        sigemptyset(&now.sa_mask);
        sigaction(sig, &now, nullptr);
    }
}
#endif

} // namespace

int main()
{
    // From here to the end of the run, the program's own buffers carry the
    // standard streams.  When main returns, the console gives back the
    // read-ahead and reports a write that failed, anywhere, with its reason,
    // as status 1.  Its buffers lie in static storage, not in main's frame:
    // stack-clash protection would touch every page of a frame that large as
    // main starts, where pages that nothing writes cost nothing.
    static console io;
#ifndef _WIN32
    end_on_signals_as_init();
#endif
    int num[99];
    int count = 0;
    int greet_num = 31;

    std::cout << "Frib and " << greet_num << " yeah!!!!!\nGIVE ME YOU MADDA!\nC:";
    for (;;) {
        if (count == 98)
            return stop("the table is full (98 entries)");
        if (!flushed())
            return 1;
        entry got = io.read(num[count + 1]);
        if (got == entry::end)
            return stop("input ended before 0");
        if (got == entry::read_error)
            return stop("read error", io.read_error());
        if (got != entry::number) {
            warn(got == entry::out_of_range
                     ? "out of range: enter a whole number from -2147483648 to 2147483647"
                     : "not a whole number: enter one from -2147483648 to 2147483647");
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
    return 0;
}
