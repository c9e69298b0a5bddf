// The program's own texts, and the transcript they add up to.
#pragma once

#include <string>
#include <vector>

namespace numecho_test {

inline const std::string greeting = "Frib and 31 yeah!!!!!\nGIVE ME YOU MADDA!\nC:";
inline const std::string farewell = "NO DAS GAYYYYYYEEEEEE YO. Yo die.\n";
inline const std::string reprompt = "C:";

inline const std::string not_a_number =
    "numecho: not a whole number: enter one from -2147483648 to 2147483647\n";
inline const std::string out_of_range =
    "numecho: out of range: enter a whole number from -2147483648 to 2147483647\n";
inline const std::string input_ended = "numecho: input ended before 0\n";
inline const std::string table_full = "numecho: the table is full (98 entries)\n";

inline std::string echo(int position, long long value)
{
    return "Hoob! num[" + std::to_string(position) + "] = " + std::to_string(value) +
           " yeah!!!!!\nGIVE ME YOU MADDA 'GAIN!\nC:";
}

// The greeting and one echo for each value, in order.
inline std::string echoes(const std::vector<long long> &values)
{
    std::string out = greeting;
    int position = 0;
    for (long long v : values)
        out += echo(++position, v);
    return out;
}

} // namespace numecho_test
