# Linux on 64-bit IBM Z, s390x, big-endian (g++-s390x-linux-gnu);
# qemu-s390x runs what it builds.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(numecho_triple s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/s390x-linux-gnu)
