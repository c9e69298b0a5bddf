// Runs two programs in alternation on the same input and prints the median of
// the paired wall-time ratios, first over second, and the first one's peak
// resident memory.  Alternating and pairing cancels most of the drift in
// machine load that separate series of runs would fold into the ratio.
// With INPUT_B, the second program reads that instead, so that one program
// can be timed on two inputs.
//
//   pairs RUNS INPUT PROGRAM_A PROGRAM_B [INPUT_B]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

struct run_result {
    double seconds;
    long max_rss_kib;
};

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

run_result run(const char *program, const char *input)
{
    double start = now();
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("pairs: fork");
        std::exit(2);
    }
    if (pid == 0) {
        int in = open(input, O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        // Messages about rejected input go where the output goes.
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
            _exit(126);
        execl(program, program, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        std::perror("pairs: wait4");
        std::exit(2);
    }
    double seconds = now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "pairs: %s did not exit 0 on %s\n", program, input);
        std::exit(2);
    }
    return {seconds, usage.ru_maxrss};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: pairs RUNS INPUT PROGRAM_A PROGRAM_B [INPUT_B]\n");
        return 2;
    }
    const char *input_b = argc == 6 ? argv[5] : argv[2];
    char *end = nullptr;
    long runs = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || runs < 1 || runs > 1000000) {
        std::fprintf(stderr, "pairs: RUNS must be a positive number\n");
        return 2;
    }
    std::vector<double> ratios;
    ratios.reserve(static_cast<std::size_t>(runs));
    long peak = 0;
    for (long i = 0; i < runs; ++i) {
        // Whichever goes first may pay for a cold cache; take turns.
        run_result a{};
        run_result b{};
        if (i % 2 == 0) {
            a = run(argv[3], argv[2]);
            b = run(argv[4], input_b);
        } else {
            b = run(argv[4], input_b);
            a = run(argv[3], argv[2]);
        }
        ratios.push_back(a.seconds / b.seconds);
        peak = std::max(peak, a.max_rss_kib);
    }
    std::sort(ratios.begin(), ratios.end());
    std::size_t mid = ratios.size() / 2;
    double median = ratios.size() % 2 != 0 ? ratios[mid] : (ratios[mid - 1] + ratios[mid]) / 2;
    std::printf("wall-time ratio (median of %ld pairs): %.3f\n", runs, median);
    std::printf("peak resident memory of %s: %ld KiB\n", argv[3], peak);
    return 0;
}
