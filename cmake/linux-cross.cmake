# What every cross-compiled Linux stack shares, with Debian's cross
# toolchain for `numecho_triple`: the compilers, and the libraries and
# headers under /usr/TRIPLE rather than this machine's own.  Each stack's
# toolchain file sets the triple and CMAKE_SYSTEM_PROCESSOR, then includes
# this.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${numecho_triple}-gcc)
set(CMAKE_CXX_COMPILER ${numecho_triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${numecho_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
