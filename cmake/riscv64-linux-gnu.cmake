# Linux on 64-bit RISC-V (g++-riscv64-linux-gnu); qemu-riscv64 runs what it
# builds.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(numecho_triple riscv64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-riscv64 -L /usr/riscv64-linux-gnu)
