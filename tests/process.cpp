#include "process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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

int temp_file()
{
    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/numecho-test-XXXXXX";
    int fd = high(mkstemp(path.data()));
    unlink(path.c_str());
    return fd;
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

} // namespace

result run(const std::string &input, const options &how)
{
    int in = -1;
    int in_writer = -1;
    switch (how.in) {
    case input_kind::file:
        in = temp_file();
        write_all(in, input);
        lseek(in, 0, SEEK_SET);
        break;
    case input_kind::open_pipe: {
        int fds[2];
        if (pipe(fds) != 0)
            die("pipe");
        in = high(fds[0]);
        in_writer = high(fds[1]);
        // Must fit in the pipe: nobody reads while this writes.
        write_all(in_writer, input);
        break;
    }
    case input_kind::directory:
        in = high(open("/", O_RDONLY | O_DIRECTORY));
        break;
    case input_kind::closed:
        break;
    }

    int out = -1;
    switch (how.out) {
    case output_kind::file:
        out = temp_file();
        break;
    case output_kind::full:
        out = high(open("/dev/full", O_WRONLY));
        break;
    case output_kind::broken_pipe: {
        int fds[2];
        if (pipe(fds) != 0)
            die("pipe");
        close(fds[0]);
        out = high(fds[1]);
        break;
    }
    case output_kind::closed:
        break;
    }
    int err = temp_file();

    std::vector<std::string> env_strings = {"PATH=/usr/bin:/bin"};
    env_strings.insert(env_strings.end(), how.env.begin(), how.env.end());
    std::vector<char *> env;
    for (std::string &s : env_strings)
        env.push_back(s.data());
    env.push_back(nullptr);
    std::string program = NUMECHO_PATH;
    std::vector<std::string> arg_strings = {program};
    arg_strings.insert(arg_strings.end(), how.args.begin(), how.args.end());
    std::vector<char *> argv;
    for (std::string &s : arg_strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        // The descriptors above 2 are close-on-exec; dup2 clears that flag
        // on the copies that the program is meant to have.
        if (in >= 0 ? dup2(in, 0) < 0 : close(0) != 0 && errno != EBADF)
            _exit(125);
        if (out >= 0 ? dup2(out, 1) < 0 : close(1) != 0 && errno != EBADF)
            _exit(125);
        if (dup2(err, 2) < 0)
            _exit(125);
        signal(SIGPIPE, SIG_DFL);
        if (how.max_file_size != RLIM_INFINITY) {
            // Past the limit, write(2) fails with EFBIG instead of killing.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{how.max_file_size, how.max_file_size};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execve(program.c_str(), argv.data(), env.data());
        _exit(127);
    }

    result r;
    int status = 0;
    double deadline = now() + how.timeout_seconds;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            die("waitpid");
        if (now() > deadline) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(2000);
    }
    if (in_writer >= 0)
        close(in_writer);
    if (in >= 0)
        close(in);

    r.exited = !r.timed_out && WIFEXITED(status);
    r.status = r.exited ? WEXITSTATUS(status) : -1;
    r.signal = !r.timed_out && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (how.out == output_kind::file)
        r.out = read_back(out);
    if (out >= 0)
        close(out);
    r.err = read_back(err);
    close(err);
    return r;
}

} // namespace numecho_test
