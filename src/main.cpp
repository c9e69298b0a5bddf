// numecho: greets, then echoes whole numbers with their position until a 0.

#include <cerrno>
#include <cstddef>
#include <climits>
#include <cstring>
#include <iostream>
#include <locale>
#include <streambuf>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Counts are the stream buffer's own type, whatever the system's is.
std::ptrdiff_t read_fd(int fd, char *to, std::ptrdiff_t n)
{
#ifdef _WIN32
    return _read(fd, to, static_cast<unsigned>(n));
#else
    return read(fd, to, static_cast<size_t>(n));
#endif
}

std::ptrdiff_t write_fd(int fd, const char *from, std::ptrdiff_t n)
{
#ifdef _WIN32
    return _write(fd, from, static_cast<unsigned>(n));
#else
    return write(fd, from, static_cast<size_t>(n));
#endif
}

bool seek_back(int fd, std::ptrdiff_t n)
{
#ifdef _WIN32
    return _lseeki64(fd, -n, SEEK_CUR) >= 0;
#else
    return lseek(fd, -n, SEEK_CUR) >= 0;
#endif
}

// The white space that the extraction skips in the classic locale.
bool is_space(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The standard streams reach the descriptors through this buffer rather than
// through the library's own, so that every library behaves alike: one
// write(2) per flush, a failed read told apart from the end of input, and
// input read ahead that can be given back.
class fd_buf : public std::streambuf {
public:
    explicit fd_buf(int fd) noexcept : fd_(fd) { setp(buf_, buf_ + sizeof buf_); }

    // The errno of the read or write that failed, or 0.
    int error() const { return error_; }

    // Input that was read ahead but not used goes back to a seekable
    // descriptor: moving its offset back by the unread bytes lets whatever
    // reads the same file next start right after the last entry taken.  A
    // pipe or a terminal refuses the seek, and what it gave is gone.
    void give_back()
    {
        std::ptrdiff_t unread = egptr() - gptr();
        if (unread > 0 && seek_back(fd_, unread))
            setg(buf_, buf_, buf_);
    }

    // Skips white space where it lies in the buffer: taken a character at a
    // time through the stream, a long run of it costs twice what reading it
    // does.
    void skip_space()
    {
        for (;;) {
            char *p = gptr();
            while (p != egptr() && is_space(*p))
                ++p;
            setg(eback(), p, egptr());
            if (p != egptr() || traits_type::eq_int_type(underflow(), traits_type::eof()))
                return;
        }
    }

protected:
    int_type underflow() override
    {
        if (ended_)
            return traits_type::eof();
        std::ptrdiff_t n = 0;
        do
            n = read_fd(fd_, buf_, sizeof buf_);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            // The end is final: asked again, a terminal would wait for a
            // second end-of-file.
            ended_ = true;
            error_ = n < 0 ? errno : 0;
            return traits_type::eof();
        }
        setg(buf_, buf_, buf_ + n);
        return traits_type::to_int_type(*gptr());
    }

    int_type overflow(int_type c) override
    {
        if (sync() != 0)
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            sputc(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }

    int sync() override
    {
        const char *from = pbase();
        while (from < pptr()) {
            std::ptrdiff_t n = write_fd(fd_, from, pptr() - from);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error_ = n < 0 ? errno : EIO;
                break;
            }
            from += n;
        }
        // What could not be written is dropped: the run stops on the error.
        setp(buf_, buf_ + sizeof buf_);
        return error_ != 0 ? -1 : 0;
    }

private:
    int fd_;
    int error_ = 0;
    bool ended_ = false;
    char buf_[1 << 16];
};

// Reads a decimal number for the extraction of an int, as every library's
// own does in the classic locale, but in constant memory: libc++ keeps every
// digit of a number until it ends, and a number can be as long as the input.
// A value beyond long is the nearest limit and a failure; the extraction
// judges the range of int itself.
class decimal_get : public std::num_get<char> {
public:
    using std::num_get<char>::num_get;

protected:
    iter_type do_get(iter_type in,
                     iter_type end,
                     std::ios_base & /*stream*/,
                     std::ios_base::iostate &err,
                     long &value) const override
    {
        bool negative = false;
        if (in != end && (*in == '-' || *in == '+'))
            negative = *in++ == '-';
        // The magnitude stops growing once past the limit, so that it never
        // wraps, however many digits follow.
        unsigned long long limit = LONG_MAX + (negative ? 1ULL : 0ULL);
        unsigned long long magnitude = 0;
        bool digits = false;
        for (; in != end && *in >= '0' && *in <= '9'; ++in) {
            digits = true;
            if (magnitude <= limit)
                magnitude = magnitude * 10 + static_cast<unsigned>(*in - '0');
        }
        if (in == end)
            err |= std::ios_base::eofbit;
        if (!digits) {
            value = 0;
            err |= std::ios_base::failbit;
        } else if (magnitude > limit) {
            value = negative ? LONG_MIN : LONG_MAX;
            err |= std::ios_base::failbit;
        } else {
            value = negative && magnitude != 0 ? -static_cast<long>(magnitude - 1) - 1
                                               : static_cast<long>(magnitude);
        }
        return in;
    }
};

// Puts the buffers under cin, cout and cerr for the length of the run, and
// hands the library its own back before it flushes them at exit.
struct console {
    console() noexcept
    {
#ifdef _WIN32
        // Offsets in a text-mode file do not count the carriage returns it
        // drops, so input read ahead could not be given back exactly; white
        // space includes the carriage return anyway.  A console stays in
        // text mode, where Ctrl-Z ends the input.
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
    fd_buf in{0};
    fd_buf out{1};
    fd_buf err{2};
};

console io;

// Reports a problem on standard error, in one write, and carries on.
void warn(const char *what, int err = 0)
{
    std::cerr << "numecho: " << what;
    if (err != 0)
        std::cerr << ": " << std::strerror(err);
    std::cerr << '\n' << std::flush;
}

// Reports a problem that ends the run, and gives its exit status.
int fail(const char *what, int err = 0)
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
int stop(const char *what, int err = 0)
{
    std::cout << '\n';
    if (!flushed())
        return fail("write error", io.out.error());
    return fail(what, err);
}

// Skipping a rejected entry: what the failed extraction consumed is gone, and
// the rest of that token goes too, up to the next white space and no further,
// so that "abc 5" still yields the 5.  Nothing of the token is kept, whatever
// its length, and none of it is quoted back to the terminal.
void skip_rejected(std::istream &in, int value)
{
    // A failed extraction leaves the limit in its target when the digits
    // overflowed, and 0 when there were none.
    bool out_of_range = value == INT_MAX || value == INT_MIN;
    in.clear();
    for (int c = in.peek(); c != std::char_traits<char>::eof() && !is_space(c); c = in.peek())
        in.ignore();
    warn(out_of_range ? "out of range: enter a whole number from -2147483648 to 2147483647"
                      : "not a whole number: enter one from -2147483648 to 2147483647");
}

enum class entry { number, rejected, end };

// One entry from standard input into `to`: a number, a rejected entry, which
// is reported and skipped, or the end of input, which a read error is too.
entry read_entry(int &to)
{
    // The buffer skips the white space, faster than the sentry would; the
    // sentry then tells an end of input before an entry apart from a
    // rejected entry, which the extraction alone would not.
    io.in.skip_space();
    std::istream::sentry ready(std::cin);
    if (!ready)
        return entry::end;
    if (std::cin >> to)
        return entry::number;
    skip_rejected(std::cin, to);
    return io.in.error() != 0 ? entry::end : entry::rejected;
}

} // namespace

int main()
{
    int num[99];
    int count = 0;
    int greet_num = 31;

    std::cout << "Frib and " << greet_num << " yeah!!!!!\nGIVE ME YOU MADDA!\nC:";
    for (;;) {
        if (count == 98) {
            io.in.give_back();
            return stop("the table is full (98 entries)");
        }
        if (!flushed())
            return fail("write error", io.out.error());
        entry got = read_entry(num[count + 1]);
        if (got == entry::end)
            return io.in.error() != 0 ? stop("read error", io.in.error()) : stop("input ended before 0");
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
    io.in.give_back();
    std::cout << "NO DAS GAYYYYYYEEEEEE YO. Yo die." << std::endl;
    if (!std::cout)
        return fail("write error", io.out.error());
    return 0;
}
