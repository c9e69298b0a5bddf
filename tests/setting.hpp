// Settings of the random tests, from the environment.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace numecho_test {

// NUMECHO_SEED picks the inputs of the random tests, whose default is fixed
// so that a run repeats; NUMECHO_CASES says how many dialogues to try.
inline std::uint64_t setting(const char *name, std::uint64_t fallback)
{
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

} // namespace numecho_test
