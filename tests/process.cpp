#include "process.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <elf.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pty.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "numecho_targets.hpp"

namespace numecho_test {

namespace {

[[noreturn]] void die(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::to_string(errno));
}

// Every descriptor the harness makes sits above 2, even when the test
// runner itself was started with standard input or output closed.
int high(int fd)
{
    if (fd < 0)
        die("open");
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0)
        die("fcntl");
    close(fd);
    return moved;
}

void write_all(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR)
            die("write");
        if (n > 0)
            done += static_cast<std::size_t>(n);
    }
}

std::string read_back(int fd)
{
    std::string bytes;
    char buf[65536];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        bytes.append(buf, static_cast<std::size_t>(n));
    return bytes;
}

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct descriptors {
    int in = -1;
    int in_writer = -1; // for a terminal, its master
    int out = -1;
    int err = -1;
    int err_reader = -1;
};

void open_input(const std::string &input, const options &how, descriptors &d)
{
    switch (how.in) {
    case input_kind::file:
        d.in = temp_file();
        if (lseek(d.in, how.input_at, SEEK_SET) != how.input_at)
            die("lseek");
        write_all(d.in, input);
        if (lseek(d.in, how.input_start, SEEK_SET) != how.input_start)
            die("lseek");
        break;
    case input_kind::open_pipe:
    case input_kind::nonblocking_pipe: {
        int fds[2];
        if (pipe(fds) != 0)
            die("pipe");
        d.in = high(fds[0]);
        d.in_writer = high(fds[1]);
        // Nobody reads while this writes, so the pipe must hold it all, or
        // the harness would block where no timeout applies.
        if (input.size() > 65536 && fcntl(d.in_writer, F_SETPIPE_SZ, static_cast<int>(input.size())) < 0)
            die("the input does not fit in a pipe");
        write_all(d.in_writer, input);
        if (how.in == input_kind::nonblocking_pipe)
            fcntl(d.in, F_SETFL, O_NONBLOCK);
        break;
    }
    case input_kind::hanging_up: {
        int master = -1;
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            die("openpty");
        d.in = high(slave);
        d.in_writer = high(master);
        // Raw, so that the bytes can be read as they are, without a line
        // end; echoed, so that their echo shows when the terminal holds them.
        termios mode{};
        tcgetattr(d.in, &mode);
        cfmakeraw(&mode);
        mode.c_lflag |= ECHO;
        tcsetattr(d.in, TCSANOW, &mode);
        write_all(d.in_writer, input);
        for (std::size_t echoed = 0; echoed < input.size();) {
            pollfd p{d.in_writer, POLLIN, 0};
            char buf[4096];
            ssize_t n = poll(&p, 1, 10000) == 1 ? read(d.in_writer, buf, sizeof buf) : -1;
            if (n <= 0)
                die("the terminal does not echo");
            echoed += static_cast<std::size_t>(n);
        }
        break;
    }
    case input_kind::directory:
        d.in = high(open("/", O_RDONLY | O_DIRECTORY));
        break;
    case input_kind::closed:
        break;
    }
}

void open_output(const options &how, descriptors &d)
{
    switch (how.out) {
    case output_kind::file:
    case output_kind::writes_return_zero:
        d.out = temp_file();
        break;
    case output_kind::full:
        d.out = high(open("/dev/full", O_WRONLY));
        break;
    case output_kind::broken_pipe: {
        int fds[2];
        if (pipe(fds) != 0)
            die("pipe");
        close(fds[0]);
        d.out = high(fds[1]);
        break;
    }
    case output_kind::closed:
        break;
    }
    if (how.err == error_kind::full) {
        d.err = high(open("/dev/full", O_WRONLY));
    } else if (how.err == error_kind::closed) {
        d.err = -1;
    } else if (how.err_writes) {
        // In packet mode a pipe hands each write(2) to its reader apart;
        // the reader never blocks, as a Wine server may hold the other end.
        int fds[2];
        if (pipe2(fds, O_DIRECT) != 0)
            die("pipe2");
        d.err_reader = high(fds[0]);
        d.err = high(fds[1]);
        fcntl(d.err_reader, F_SETFL, O_NONBLOCK);
    } else {
        d.err = temp_file();
    }
}

// NUMECHO_TEST_WRAPPER runs every program under a checker, such as
// "/usr/bin/valgrind -q --error-exitcode=99": its words, split at spaces, go
// before the program's path, and the first must be an absolute path.
std::vector<std::string> wrapper()
{
    std::vector<std::string> words;
    const char *w = std::getenv("NUMECHO_TEST_WRAPPER");
    std::string word;
    for (const char *p = w != nullptr ? w : ""; *p != '\0'; ++p) {
        if (*p != ' ') {
            word += *p;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

// The numbers of read(2) and write(2) in the system call table of an ELF
// machine, from packaging/targets, or none for a machine not known there.
struct call_row {
    unsigned machine;
    long read, write;
};
constexpr call_row call_rows[] = {NUMECHO_CALL_NUMBERS};
constexpr std::pair<long, long> call_numbers(unsigned machine)
{
    for (const call_row &row : call_rows)
        if (row.machine == machine)
            return {row.read, row.write};
    return {-1, -1};
}

// Wherever the harness itself is built, the table's row for its own
// machine, which the build names, must be the one its system headers give.
#ifndef NUMECHO_OWN_MACHINE
#error "packaging/targets has no row for the triple that this harness is compiled for"
#endif
constexpr unsigned own_machine = NUMECHO_OWN_MACHINE;
static_assert(call_numbers(own_machine) == std::pair<long, long>(SYS_read, SYS_write),
              "packaging/targets: the system call numbers of this machine");
// As <linux/audit.h> makes each AUDIT_ARCH_ from the machine: its word
// size and, where little-endian, its byte order.
constexpr std::uint32_t own_audit_arch = own_machine | (sizeof(void *) == 8 ? __AUDIT_ARCH_64BIT : 0U) |
                                         (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? __AUDIT_ARCH_LE : 0U);

constexpr sock_filter load(std::uint32_t offset)
{
    return {BPF_LD | BPF_W | BPF_ABS, 0, 0, offset};
}

// Goes on when the word loaded is `value`, else skips `skip` instructions.
constexpr sock_filter unless(std::uint32_t value, std::uint8_t skip)
{
    return {BPF_JMP | BPF_JEQ | BPF_K, 0, skip, value};
}

constexpr sock_filter verdict(std::uint32_t what)
{
    return {BPF_RET | BPF_K, 0, 0, what};
}

// From here on, and across exec, write(2) on descriptor 1 returns 0: the
// filter answers it with errno 0, which the call returns as its count.  It
// matches the harness's own system call table, which is the one the
// program calls in, or its wrapper on the program's behalf under qemu-user
// or valgrind; a call in another table goes through.
bool answer_writes_with_zero()
{
    // The descriptor is an int, the low half of a 64-bit argument.
    constexpr std::uint32_t fd =
        offsetof(seccomp_data, args) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
    // Each test that fails skips to the last verdict, which lets the call
    // through.
    sock_filter program[] = {
        load(offsetof(seccomp_data, arch)),
        unless(own_audit_arch, 5),
        load(offsetof(seccomp_data, nr)),
        unless(SYS_write, 3),
        load(fd),
        unless(1, 1),
        verdict(SECCOMP_RET_ERRNO), // with errno 0 in its low bits
        verdict(SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    // Without privileges, a process may filter itself only once it can gain
    // none through exec.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// In the child: the descriptors above 2 are close-on-exec, and dup2 clears
// that flag on the copies that the program is meant to have.
[[noreturn]] void exec_program(const descriptors &d, const options &how)
{
    if (d.in >= 0 ? dup2(d.in, 0) < 0 : close(0) != 0 && errno != EBADF)
        _exit(125);
    if (d.out >= 0 ? dup2(d.out, 1) < 0 : close(1) != 0 && errno != EBADF)
        _exit(125);
    if (d.err >= 0 ? dup2(d.err, 2) < 0 : close(2) != 0 && errno != EBADF)
        _exit(125);
    signal(SIGPIPE, SIG_DFL);
    if (how.max_file_size != RLIM_INFINITY) {
        // Past the limit, write(2) fails with EFBIG instead of killing.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{how.max_file_size, how.max_file_size};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    // What a wrapper such as Wine needs to find its own set-up.
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "WINE", 4) == 0 || std::strncmp(*e, "HOME=", 5) == 0)
            env.emplace_back(*e);
    env.insert(env.end(), how.env.begin(), how.env.end());
    std::vector<std::string> args = command();
    args.insert(args.end(), how.args.begin(), how.args.end());
    if (how.out == output_kind::writes_return_zero && !answer_writes_with_zero())
        _exit(125);
    execve(args[0].c_str(), pointers(args).data(), pointers(env).data());
    _exit(127);
}

// The numbers for the machine that the task's executable is built for,
// which is the table the kernel shows its calls in.  Under qemu-user or
// valgrind the executable is the emulator, which makes the calls on the
// host, in the host's numbers.  It is looked up each time: before exec, the
// child is still the test runner.
unsigned elf_machine(const std::string &task)
{
    std::string path = task + "/exe";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        die("open " + path);
    // e_machine lies at the same offset in 32- and 64-bit headers, and in
    // the file's own byte order.
    Elf32_Ehdr header{};
    ssize_t n = read(fd, &header, sizeof header);
    close(fd);
    if (n != static_cast<ssize_t>(sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        throw std::runtime_error("no ELF header in " + path);
    bool big = header.e_ident[EI_DATA] == ELFDATA2MSB;
    if (big != (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__))
        header.e_machine = static_cast<Elf32_Half>((header.e_machine >> 8U) | (header.e_machine << 8U));
    return header.e_machine;
}

std::pair<long, long> read_and_write_numbers(const std::string &task)
{
    unsigned machine = elf_machine(task);
    std::pair<long, long> numbers = call_numbers(machine);
    if (numbers.first < 0)
        throw std::runtime_error("no system call numbers known for ELF machine " + std::to_string(machine) +
                                 ", of " + task + "/exe");
    return numbers;
}

// The terminal hangs up once the program has read what was typed and waits
// for more: its read then fails with EIO.  Hung up any earlier, the terminal
// would throw the bytes away, and a later read would give the end of input.
void hang_up_once_waiting(pid_t pid, descriptors &d, int timeout_seconds)
{
    double deadline = now() + timeout_seconds;
    while (!blocked_in("/proc/" + std::to_string(pid), blocking_call::read, 0)) {
        siginfo_t exited{};
        if (waitid(P_PID, static_cast<id_t>(pid), &exited, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            exited.si_pid == pid)
            return; // too early: what it did shows in its result
        if (now() > deadline)
            return; // the program will be killed as hanging
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    close(d.in_writer);
    d.in_writer = -1;
}

} // namespace

int temp_file()
{
    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/numecho-test-XXXXXX";
    int fd = high(mkstemp(path.data()));
    unlink(path.c_str());
    return fd;
}

std::string unavailable(off_t at)
{
    int fd = temp_file();
    struct stat st {};
    bool written = pwrite(fd, "x", 1, at) == 1;
    bool stated = written && fstat(fd, &st) == 0;
    int err = errno;
    close(fd);
    errno = err;
    std::string size = std::to_string(at + 1) + " bytes";
    if (!written && (err == EFBIG || err == ENOSPC))
        return "TMPDIR cannot hold a file of " + size + " here: " + std::strerror(err);
    if (!stated)
        die(written ? "fstat" : "pwrite");
    // A hole takes no room, and one byte a block, whatever the block's size
    // is: more than a mebibyte is the hole's.  st_blocks counts 512 bytes.
    off_t room = st.st_blocks * 512;
    if (room > off_t{1} << 20)
        return "the file system of TMPDIR keeps no holes: a file of " + size +
               ", a hole and one byte, takes " + std::to_string(room) + " bytes";
    return "";
}

bool blocked_in(const std::string &task, blocking_call call, int fd)
{
    std::string path = task + "/syscall";
    int sys = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (sys < 0)
        die("open " + path);
    char buf[256] = {};
    ssize_t n = read(sys, buf, sizeof buf - 1);
    close(sys);
    // "NUMBER 0xFIRST_ARGUMENT ...", or "running" for a task not in a call.
    // The executable's machine is read only for a call on `fd`, since this
    // is polled while the task runs.
    char *end = nullptr;
    long number = std::strtol(buf, &end, 10);
    if (n <= 0 || end == buf || std::strncmp(end, " 0x", 3) != 0 ||
        std::strtoul(end + 3, nullptr, 16) != static_cast<unsigned long>(fd))
        return false;
    std::pair<long, long> numbers = read_and_write_numbers(task);
    return number == (call == blocking_call::read ? numbers.first : numbers.second);
}

std::string unavailable(output_kind out)
{
    if (out != output_kind::writes_return_zero)
        return "";
    if (windows)
        return "a Windows program writes through Wine, not with a write(2) of its own on descriptor 1";
    // The filter matches calls of the machine that the build named the
    // harness's own from packaging/targets; were that not the machine its
    // ELF header says, the filter would let every call through, and the
    // test be skipped for the table's fault.
    if (elf_machine("/proc/self") != own_machine)
        throw std::runtime_error("packaging/targets names ELF machine " + std::to_string(own_machine) +
                                 " for this harness, whose own is " +
                                 std::to_string(elf_machine("/proc/self")));
    // Tried in a child, which the filter cannot outlive, on a pipe of its own.
    int fds[2];
    if (pipe(fds) != 0)
        die("pipe");
    pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        if (dup2(fds[1], 1) < 0)
            _exit(125);
        if (!answer_writes_with_zero())
            _exit(errno);
        _exit(write(1, "x", 1) == 0 ? 0 : 126);
    }
    close(fds[0]);
    close(fds[1]);
    bool timed_out = false;
    int status = wait_for(pid, 10, timed_out);
    if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) == 125)
        throw std::runtime_error("the seccomp probe did not run");
    if (WEXITSTATUS(status) == 126)
        return "a seccomp filter here lets write(2) through";
    if (WEXITSTATUS(status) != 0)
        return std::string("seccomp filters are refused here: ") + std::strerror(WEXITSTATUS(status));
    return "";
}

int patience_seconds(int native)
{
    return wrapper().empty() ? native : std::max(native, 120);
}

std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> p(strings.size() + 1, nullptr);
    std::transform(strings.begin(), strings.end(), p.begin(), [](std::string &s) { return s.data(); });
    return p;
}

std::vector<std::string> command()
{
    std::vector<std::string> words = wrapper();
    words.emplace_back(NUMECHO_PATH);
    return words;
}

std::string text(const std::string &lines)
{
    if (!windows)
        return lines;
    std::string crlf;
    for (char c : lines) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    return crlf;
}

int wait_for(pid_t pid, int timeout_seconds, bool &timed_out)
{
    int status = 0;
    double deadline = now() + timeout_seconds;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0 && errno != EINTR)
            die("waitpid");
        if (now() > deadline) {
            timed_out = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return status;
        }
        timespec pause{0, 2000000};
        nanosleep(&pause, nullptr);
    }
}

namespace {

struct start_args {
    const descriptors *d;
    const options *how;
};

int exec_as_namespace_init(void *arg)
{
    const auto *a = static_cast<const start_args *>(arg);
    exec_program(*a->d, *a->how);
}

int exit_at_once(void * /*unused*/)
{
    return 0;
}

// The child runs on a stack of its own in its copy of the harness's memory,
// as after a fork.
pid_t clone_child(int (*child)(void *), void *arg, int flags)
{
    static std::vector<char> stack(1 << 20);
    return clone(child, stack.data() + stack.size(), flags | SIGCHLD, arg);
}

// CLONE_NEWPID alone when the harness may make a PID namespace, as root
// may; in a user namespace of its own beside it otherwise, where the kernel
// allows that; 0 when neither can be made, with the reason in `why`.
int namespace_flags(std::string &why)
{
    static std::string refused;
    static const int flags = [] {
        for (int f : {CLONE_NEWPID, CLONE_NEWPID | CLONE_NEWUSER}) {
            pid_t pid = clone_child(exit_at_once, nullptr, f);
            if (pid > 0) {
                waitpid(pid, nullptr, 0);
                return f;
            }
            refused = std::strerror(errno);
        }
        return 0;
    }();
    why = refused;
    return flags;
}

pid_t start_as_namespace_init(const descriptors &d, const options &how)
{
    std::string why;
    start_args args{&d, &how};
    pid_t pid = clone_namespace_init(exec_as_namespace_init, &args, why);
    if (pid < 0)
        throw std::runtime_error("no PID namespace can be made here: " + why);
    return pid;
}

result run_once(const std::string &input, const options &how)
{
    descriptors d;
    open_input(input, how, d);
    open_output(how, d);

    pid_t pid = how.namespace_init ? start_as_namespace_init(d, how) : fork();
    if (pid < 0)
        die("fork");
    if (pid == 0)
        exec_program(d, how);
    if (how.in == input_kind::hanging_up)
        hang_up_once_waiting(pid, d, how.timeout_seconds);

    result r;
    int status = wait_for(pid, how.timeout_seconds, r.timed_out);
    r.exited = !r.timed_out && WIFEXITED(status);
    r.status = r.exited ? WEXITSTATUS(status) : -1;
    r.signal = !r.timed_out && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (how.in == input_kind::file)
        r.input_offset = lseek(d.in, 0, SEEK_CUR);
    if (how.out == output_kind::file)
        r.out = read_back(d.out);
    if (how.err_writes) {
        char buf[65536];
        for (ssize_t n; (n = read(d.err_reader, buf, sizeof buf)) > 0;) {
            r.err_writes.emplace_back(buf, static_cast<std::size_t>(n));
            r.err += r.err_writes.back();
        }
    } else if (how.err == error_kind::file) {
        r.err = read_back(d.err);
    }
    for (int fd : {d.in, d.in_writer, d.out, d.err, d.err_reader})
        if (fd >= 0)
            close(fd);
    return r;
}

} // namespace

std::string unavailable(error_kind err)
{
    std::vector<std::string> words = wrapper();
    if (err == error_kind::closed && !words.empty() && words[0].size() >= 9 &&
        words[0].compare(words[0].size() - 9, 9, "/valgrind") == 0)
        return "valgrind does not start without a descriptor 2 for its own reports";
    return "";
}

pid_t clone_namespace_init(int (*child)(void *), void *arg, std::string &refused)
{
    int flags = namespace_flags(refused);
    return flags == 0 ? -1 : clone_child(child, arg, flags);
}

std::string unavailable_namespace_init()
{
    if (windows)
        return "a Windows program has no PID of its own to be 1";
    std::string why;
    return namespace_flags(why) != 0 ? "" : "no PID namespace can be made here: " + why;
}

bool wine_did_not_start(const result &r)
{
    return windows && r.exited && r.status != 0 && r.out.empty() && r.err.empty();
}

result run(const std::string &input, const options &how)
{
    constexpr int attempts = 3;
    for (int attempt = 1;; ++attempt) {
        result r = run_once(input, how);
        if (attempt == attempts || !wine_did_not_start(r))
            return r;
        std::fprintf(stderr,
                     "numecho_test: Wine exited with status %d and wrote nothing: start %d of %d\n",
                     r.status,
                     attempt + 1,
                     attempts);
    }
}

} // namespace numecho_test
