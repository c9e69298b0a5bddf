// The stream buffer that numecho's standard streams reach their descriptors
// through.
#pragma once

#include <cerrno>
#include <cstddef>
#include <streambuf>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace numecho {

// Counts are differences of the buffer's pointers, whatever type the system
// call takes or returns.
inline std::ptrdiff_t read_fd(int fd, char *to, std::ptrdiff_t n)
{
#ifdef _WIN32
    return _read(fd, to, static_cast<unsigned>(n));
#else
    return read(fd, to, static_cast<size_t>(n));
#endif
}

inline std::ptrdiff_t write_fd(int fd, const char *from, std::ptrdiff_t n)
{
#ifdef _WIN32
    return _write(fd, from, static_cast<unsigned>(n));
#else
    return write(fd, from, static_cast<size_t>(n));
#endif
}

// True when the offset moved: a pipe or a terminal refuses the seek.
inline bool seek_back(int fd, std::ptrdiff_t n)
{
#ifdef _WIN32
    return _lseeki64(fd, -n, SEEK_CUR) >= 0;
#else
    return lseek(fd, -n, SEEK_CUR) >= 0;
#endif
}

// The white space that the extraction skips in the classic locale.
inline bool is_space(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Every library behaves alike over this buffer: one write(2) per flush, a
// failed read told apart from the end of input, and input read ahead that
// can be given back.
//
// A buffer goes one way, the way it was made for: an input buffer never
// gets a put area, so nothing can be written to it, and an output buffer
// never reads.  sync() is the one place where a buffer deals with what it
// holds: an output buffer writes its text, and an input buffer gives back
// to a seekable descriptor what it read ahead but did not hand out.  Going
// away does neither: whoever owns the buffer syncs it first, and decides
// what a failure means.
class fd_buf : public std::streambuf {
public:
    enum class way { in, out };

    // The buffer is filled before any of it is read.
    // cppcheck-suppress uninitMemberVar
    fd_buf(int fd, way w) noexcept : fd_(fd), way_(w) {}
    fd_buf(const fd_buf &) = delete;
    fd_buf &operator=(const fd_buf &) = delete;

    // The errno of the read or write that failed, or 0.  A read error stays:
    // the input is over, and whatever was being read when it came is cut
    // short.
    int error() const { return error_; }

    bool pending() const { return pptr() != pbase(); }

    // White space, and the rest of a rejected word, are skipped where they
    // lie in the buffer: taken a character at a time through the stream,
    // each costs many times what reading it does.
    void skip_space() { skip_while(true); }
    void skip_word() { skip_while(false); }

protected:
    int_type underflow() override
    {
        if (way_ != way::in || ended_)
            return traits_type::eof();
        std::ptrdiff_t n;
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
        if (way_ != way::out || sync() != 0)
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            sputc(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }

    int sync() override { return way_ == way::in ? give_back() : write_out(); }

private:
    // Moving the offset back by the unread bytes lets whatever reads the
    // same file next start right after the last character handed out.
    // What a pipe or a terminal gave cannot go back, and stays here.
    int give_back()
    {
        std::ptrdiff_t unread = egptr() - gptr();
        if (unread != 0 && seek_back(fd_, unread))
            setg(buf_, buf_, buf_);
        return 0;
    }

    int write_out()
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
        // An output buffer gets its put area here, at its first write.
        setp(buf_, buf_ + sizeof buf_);
        return error_ != 0 ? -1 : 0;
    }

    // Moves past the characters that are white space, or that are not,
    // up to the first that differs or the end of input.
    void skip_while(bool space)
    {
        for (;;) {
            char *p = gptr();
            while (p != egptr() && is_space(*p) == space)
                ++p;
            setg(eback(), p, egptr());
            if (p != egptr() || traits_type::eq_int_type(underflow(), traits_type::eof()))
                return;
        }
    }

    int fd_;
    way way_;
    int error_ = 0;
    bool ended_ = false;
    char buf_[1 << 16];
};

} // namespace numecho
