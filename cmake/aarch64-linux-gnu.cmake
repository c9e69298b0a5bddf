# Linux on 64-bit ARM (g++-aarch64-linux-gnu); qemu-aarch64 runs what it builds.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(numecho_triple aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
