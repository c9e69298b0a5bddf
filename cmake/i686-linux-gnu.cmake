# Linux on 32-bit x86, Debian's i386 (g++-i686-linux-gnu): long is 32 bits.
# An x86-64 kernel runs what it builds natively, so no emulator is named,
# and the test suite, linked statically, runs here whole.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(numecho_triple i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
