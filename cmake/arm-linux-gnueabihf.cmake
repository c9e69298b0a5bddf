# Linux on 32-bit ARM with hardware floating point, Debian's armhf
# (g++-arm-linux-gnueabihf): char is unsigned and long 32 bits.  qemu-arm
# runs what it builds.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(numecho_triple arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf)
