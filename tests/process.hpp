// Runs the built numecho as a whole process, the way a user or a script
// does, and collects everything it leaves behind.
#pragma once

#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

namespace numecho_test {

#ifdef NUMECHO_TEST_WINDOWS
// A Windows program, run through a wrapper: its standard output and error
// are in text mode, and it has no terminal, signals or file size limits.
constexpr bool windows = true;
#else
constexpr bool windows = false;
#endif

// What the program's line ends become on their way out: CR LF in Windows's
// text mode.  Expected texts go through this; what the program wrote is
// compared as it is, so a stray or missing CR still fails.
std::string text(const std::string &lines);

enum class input_kind {
    file,             // the bytes, from a regular file
    open_pipe,        // the bytes, from a pipe whose writer stays open until exit
    nonblocking_pipe, // the same, but a read past the bytes fails with EAGAIN
    hanging_up,       // the bytes, typed at a terminal that hangs up once the program waits for more
    closed,           // no descriptor 0 at all
    directory,        // a descriptor that cannot be read
};

enum class output_kind {
    file,        // captured
    full,        // /dev/full: every write fails
    closed,      // no descriptor 1 at all
    broken_pipe, // a pipe whose reader is gone
    // write(2) on descriptor 1 returns 0, having written nothing, as no Linux
    // file does: a seccomp filter answers it so.
    writes_return_zero,
};

// Why this machine cannot give the program `out`, or "" when it can.
std::string unavailable(output_kind out);

enum class error_kind {
    file,   // captured
    full,   // /dev/full: every write fails
    closed, // no descriptor 2 at all
};

// Why the program, as the suite starts it, cannot be given `err`, or ""
// when it can.
std::string unavailable(error_kind err);

// Why the program cannot be started here as the first process of a PID
// namespace of its own, or "" when it can.
std::string unavailable_namespace_init();

// `child(arg)` in a new process, as after a fork, that is the first of a
// PID namespace of its own: alone where the harness may make one, as root
// may, and in a user namespace of its own beside it otherwise.  -1, with
// the reason in `refused`, where the kernel allows neither.
pid_t clone_namespace_init(int (*child)(void *), void *arg, std::string &refused);

// Offsets past 4 GiB are handed over and read back, as a 32-bit off_t
// cannot hold them: CMakeLists.txt builds everything with 64-bit ones.
static_assert(sizeof(off_t) == 8, "the test harness needs 64-bit file offsets (_FILE_OFFSET_BITS=64)");

// An offset that neither a signed nor an unsigned 32-bit one can hold.
constexpr off_t past_four_gib = off_t{5} << 30;

// An unlinked file in TMPDIR, open to read and write, above descriptor 2.
int temp_file();

// Why a file in TMPDIR cannot hold a byte `at` bytes into it, after a hole
// that takes no room, or "" when it can.
std::string unavailable(off_t at);

// Seconds to wait for the program before taking it for hung: `native` for
// the program itself, and two minutes through a wrapper (valgrind, Wine,
// qemu-user), which on a busy machine can take many times that to start it.
int patience_seconds(int native);

struct options {
    input_kind in = input_kind::file;
    output_kind out = output_kind::file;
    std::vector<std::string> args;
    std::vector<std::string> env; // NAME=value, added to a minimal environment
    // The bytes of a file on the input lie this far into it, after a hole,
    // which takes no room on a file system that keeps holes (see
    // unavailable(off_t)).
    off_t input_at = 0;
    // Where in that file it is handed over; what comes before is not for
    // the program.
    off_t input_start = 0;
    rlim_t max_file_size = RLIM_INFINITY;
    int timeout_seconds = patience_seconds(20);
    error_kind err = error_kind::file;
    bool err_writes = false; // standard error as a pipe that keeps each write apart
    // PID 1 of a namespace of its own, as in a container, where the kernel
    // gives a signal no default action.
    bool namespace_init = false;
};

struct result {
    std::string out;
    std::string err;
    bool exited = false; // false: killed by a signal, or timed out
    int status = -1;     // the exit status when exited
    int signal = 0;      // the signal when not exited
    bool timed_out = false;
    off_t input_offset = -1;             // where the program left a file on its input
    std::vector<std::string> err_writes; // with options::err_writes, one per write(2)
};

// Runs the program on `input` and waits for it.  A Windows program is
// started again, at most twice, when Wine failed to start it (see below);
// each new start is said on standard error.
result run(const std::string &input, const options &how = {});

// numecho writes its greeting, or its reason for failing, before anything
// else, on every run that the harness makes: a run that exited with a failure
// and wrote nothing at all, on either stream, never started the program.
// Wine, on a busy machine, now and then fails that way.  Nothing else is
// taken for it: not a timeout, not a signal, and not a run that wrote a byte.
bool wine_did_not_start(const result &r);

// The words that start the program under test: NUMECHO_TEST_WRAPPER's, if
// any, then the program's path.
std::vector<std::string> command();

// The strings as the null-terminated array that exec takes; they must
// outlive it.
std::vector<char *> pointers(std::vector<std::string> &strings);

enum class blocking_call { read, write };

// Whether the process or thread whose /proc folder is `task` (such as
// "/proc/self/task/TID") is blocked in `call` on descriptor `fd`, on
// whatever machine it runs, natively or through an emulator.
bool blocked_in(const std::string &task, blocking_call call, int fd);

// The wait status of `pid` once it exits; past the deadline it is killed,
// and `timed_out` is set.
int wait_for(pid_t pid, int timeout_seconds, bool &timed_out);

} // namespace numecho_test
