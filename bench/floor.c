/* The floor numecho is measured against: the same dialogue, written by hand
 * in C with raw read(2) and write(2), so that its cost is little more than
 * process start-up and the system calls that the dialogue cannot do without.
 * It writes the same bytes as numecho for the same input, messages included,
 * so that the benchmark can check that both did the same work. */

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

static char in[1 << 16];
static size_t in_pos, in_len;
static int in_end, in_errno;

static char out[256];
static size_t out_len;

static void put_bytes(const char *s, size_t n)
{
    memcpy(out + out_len, s, n);
    out_len += n;
}

/* Texts are literals, so their lengths are known when compiling. */
#define put(literal) put_bytes(literal, sizeof(literal) - 1)

static void put_int(long v)
{
    char digits[24];
    int n = 0;
    unsigned long u = v < 0 ? 0UL - (unsigned long)v : (unsigned long)v;
    do
        digits[n++] = (char)('0' + u % 10);
    while ((u /= 10) != 0);
    if (v < 0)
        out[out_len++] = '-';
    while (n > 0)
        out[out_len++] = digits[--n];
}

static int flush(void)
{
    size_t done = 0;
    while (done < out_len) {
        ssize_t n = write(1, out + done, out_len - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += (size_t)n;
    }
    out_len = 0;
    return 0;
}

static int fail(const char *what, int err)
{
    char msg[160];
    size_t n = 0;
    const char *parts[4] = {"numecho: ", what, err != 0 ? ": " : "", err != 0 ? strerror(err) : ""};
    for (int i = 0; i < 4; i++)
        for (const char *p = parts[i]; *p != '\0' && n < sizeof msg - 1; p++)
            msg[n++] = *p;
    msg[n++] = '\n';
    (void)!write(2, msg, n);
    return 1;
}

/* The next input byte, or -1 at the end of input or on a read error. */
static int peek(void)
{
    while (in_pos == in_len) {
        ssize_t n;
        if (in_end)
            return -1;
        n = read(0, in, sizeof in);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            in_end = 1;
            in_errno = n < 0 ? errno : 0;
            return -1;
        }
        in_pos = 0;
        in_len = (size_t)n;
    }
    return (unsigned char)in[in_pos];
}

static int is_space(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

/* Skips white space a buffer at a time; returns the next byte, or -1. */
static int skip_space(void)
{
    for (;;) {
        while (in_pos < in_len && is_space((unsigned char)in[in_pos]))
            in_pos++;
        if (in_pos < in_len || peek() < 0)
            return in_pos < in_len ? (unsigned char)in[in_pos] : -1;
    }
}

static int stop(const char *what, int err)
{
    put("\n");
    if (flush() != 0)
        return fail("write error", errno);
    return fail(what, err);
}

/* Reads the next entry into *value.  Returns 1 for a number, 0 for a
 * rejected entry (already reported), and -1 when input has run out. */
static int next_entry(long *value)
{
    int c = 0;
    int negative = 0;
    int digits = 0;
    int over = 0;
    long v = 0;
    c = skip_space();
    if (c < 0)
        return -1;
    negative = c == '-';
    if (c == '-' || c == '+')
        in_pos++;
    while ((c = peek()) >= '0' && c <= '9') {
        in_pos++;
        digits = 1;
        v = v * 10 + (c - '0');
        if (v > (long)INT_MAX + 1) {
            v = (long)INT_MAX + 2;
            over = 1;
        }
    }
    *value = negative ? -v : v;
    if (digits && !over && *value >= INT_MIN && *value <= INT_MAX)
        return 1;
    while ((c = peek()) >= 0 && !is_space(c))
        in_pos++;
    fail(digits ? "out of range: enter a whole number from -2147483648 to 2147483647"
                : "not a whole number: enter one from -2147483648 to 2147483647",
         0);
    return in_errno ? -1 : 0;
}

int main(void)
{
    int num[99];
    int count = 0;

    put("Frib and ");
    put_int(31);
    put(" yeah!!!!!\nGIVE ME YOU MADDA!\nC:");
    do {
        long value = 0;
        int got = 0;
        if (count == 98)
            return stop("the table is full (98 entries)", 0);
        do {
            if (flush() != 0)
                return fail("write error", errno);
            got = next_entry(&value);
            if (got < 0)
                return in_errno ? stop("read error", in_errno) : stop("input ended before 0", 0);
            if (got == 0)
                put("C:");
        } while (got == 0);
        num[count + 1] = (int)value;
        put("Hoob! num[");
        put_int(count + 1);
        put("] = ");
        put_int(num[count + 1]);
        put(" yeah!!!!!\nGIVE ME YOU MADDA 'GAIN!\nC:");
        ++count;
    } while (num[count] != 0);
    put("NO DAS GAYYYYYYEEEEEE YO. Yo die.\n");
    if (flush() != 0)
        return fail("write error", errno);
    return 0;
}
