// The number reader under numecho's extraction of an int.
#pragma once

#include <climits>
#include <ios>
#include <locale>

namespace numecho {

// Reads a decimal number for the extraction of a long, and so of an int,
// with the value and the failbit and eofbit that the standard extraction
// leaves in the classic locale, but in constant memory: libc++ keeps every
// digit of a number until it ends, and a number can be as long as the input.
// A value beyond long is the nearest limit and a failure; the extraction
// judges the range of int itself.
//
// It also says whether the number it read last had digits: an extraction
// that fails after digits failed on the range, of long here or of int in
// the stream, and one that fails without them met no number at all.  That
// is the reader's own record, so a facet serves one stream on one thread.
class decimal_get : public std::num_get<char> {
public:
    using std::num_get<char>::num_get;

    bool had_digits() const { return digits_; }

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
        // A digit is added only while the magnitude stays within the limit,
        // so that nothing here can wrap, however many digits follow and
        // however wide long is; once past it, the rest are consumed and the
        // value is the limit.
        unsigned long limit = static_cast<unsigned long>(LONG_MAX) + (negative ? 1U : 0U);
        unsigned long magnitude = 0;
        bool digits = false;
        bool over = false;
        for (; in != end && *in >= '0' && *in <= '9'; ++in) {
            digits = true;
            auto digit = static_cast<unsigned>(*in - '0');
            if (magnitude > (limit - digit) / 10)
                over = true;
            else
                magnitude = magnitude * 10 + digit;
        }
        if (in == end)
            err |= std::ios_base::eofbit;
        digits_ = digits;
        if (!digits) {
            value = 0;
            err |= std::ios_base::failbit;
        } else if (over) {
            value = negative ? LONG_MIN : LONG_MAX;
            err |= std::ios_base::failbit;
        } else {
            value = negative && magnitude != 0 ? -static_cast<long>(magnitude - 1) - 1
                                               : static_cast<long>(magnitude);
        }
        return in;
    }

private:
    mutable bool digits_ = false;
};

} // namespace numecho
