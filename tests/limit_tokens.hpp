// Numbers at and around the limits of every integer width a reader may
// meet, as decimal tokens: where a magnitude that grows digit by digit
// crosses 2^31, 2^32, 2^63, 2^64 and beyond, and whole multiples of those
// plus a little, which a reader that wraps would take for the little.
#pragma once

#include <string>
#include <vector>

namespace numecho_test {

// Non-negative whole numbers as decimal digits, most significant first, with
// just the arithmetic the families need; independent of any integer width.
inline std::string without_leading_zeros(const std::string &digits)
{
    std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

inline std::string times(const std::string &n, unsigned m)
{
    std::string out;
    unsigned carry = 0;
    for (std::size_t i = n.size(); i > 0; --i) {
        unsigned d = static_cast<unsigned>(n[i - 1] - '0') * m + carry;
        out.insert(out.begin(), static_cast<char>('0' + d % 10));
        carry = d / 10;
    }
    for (; carry != 0; carry /= 10)
        out.insert(out.begin(), static_cast<char>('0' + carry % 10));
    return without_leading_zeros(out);
}

// a + b, or a - b when `subtract` is set, which needs b <= a.
inline std::string add(const std::string &a, const std::string &b, bool subtract = false)
{
    std::string out;
    int carry = 0;
    for (std::size_t i = 0; i < a.size() || i < b.size() || carry != 0; ++i) {
        int x = i < a.size() ? a[a.size() - 1 - i] - '0' : 0;
        int y = i < b.size() ? b[b.size() - 1 - i] - '0' : 0;
        int d = subtract ? x - y - carry : x + y + carry;
        carry = subtract ? (d < 0 ? 1 : 0) : d / 10;
        d = subtract ? (d + 10) % 10 : d % 10;
        out.insert(out.begin(), static_cast<char>('0' + d));
    }
    return without_leading_zeros(out);
}

inline std::string power(unsigned base, int exponent)
{
    std::string n = "1";
    for (int i = 0; i < exponent; ++i)
        n = times(n, base);
    return n;
}

// The magnitudes: 2^k + d for k up to 130, 10^k and 10^k +- 1 up to 10^40,
// and m * 2^64 + v and m * 2^32 + v.
inline std::vector<std::string> limit_magnitudes()
{
    std::vector<std::string> out;
    for (int k = 0; k <= 130; ++k) {
        std::string p = power(2, k);
        for (int d = -2; d <= 2; ++d)
            if (d >= 0 || k >= 2)
                out.push_back(d < 0 ? add(p, std::to_string(-d), true) : add(p, std::to_string(d)));
    }
    for (int k = 1; k <= 40; ++k) {
        std::string p = power(10, k);
        out.push_back(add(p, "1", true));
        out.push_back(p);
        out.push_back(add(p, "1"));
    }
    for (int width : {32, 64}) {
        std::string p = power(2, width);
        for (unsigned m : {1U, 2U, 3U, 7U, 10U, 255U, 256U, 1000U})
            for (const char *v : {"0", "1", "5", "9", "123", "2147483647", "2147483648"})
                out.push_back(add(times(p, m), v)); // cppcheck-suppress useStlAlgorithm
    }
    return out;
}

// Each magnitude plain, with either sign, and with leading zeros.
inline std::vector<std::string> limit_tokens()
{
    std::vector<std::string> out;
    for (const std::string &n : limit_magnitudes())
        for (const char *prefix : {"", "-", "+", "000", "-00"})
            out.push_back(prefix + n); // cppcheck-suppress useStlAlgorithm
    return out;
}

} // namespace numecho_test
