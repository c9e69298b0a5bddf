# The toolchain file of every cross-compiled Linux target of
# packaging/targets, keyed by its triple: Debian's cross toolchain for
# NUMECHO_TRIPLE, its compilers, and the libraries and headers under
# /usr/TRIPLE rather than this machine's own.  The presets that
# tools/targets.sh writes from the table give the triple, and the row's
# name as NUMECHO_TARGET; the RPM recipe gives the triple alone:
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake -DNUMECHO_TRIPLE=aarch64-linux-gnu ...
#
# A triple whose cross compiler is not installed stops here, naming the
# row and the package that brings it, rather than in CMake's search for a
# compiler; CMakeLists.txt reads this once before project() for that.
set(CMAKE_SYSTEM_NAME Linux)
# CMake reads this file again for each check that it compiles, with only
# the variables named here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NUMECHO_TRIPLE NUMECHO_TARGET)
if(NOT NUMECHO_TRIPLE)
  message(FATAL_ERROR "numecho: cmake/linux-cross.cmake builds for the triple of a row of packaging/targets, and no NUMECHO_TRIPLE was given")
endif()
if(NOT NUMECHO_TARGET)
  set(NUMECHO_TARGET ${NUMECHO_TRIPLE})
endif()
set(numecho_triple ${NUMECHO_TRIPLE})
# The CPU, as GNU triples name it first.
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${numecho_triple})
find_program(numecho_cross_cxx ${numecho_triple}-g++ NO_CACHE)
find_program(numecho_cross_cc ${numecho_triple}-gcc NO_CACHE)
if(NOT numecho_cross_cxx OR NOT numecho_cross_cc OR NOT IS_DIRECTORY /usr/${numecho_triple})
  message(FATAL_ERROR "numecho: the row ${NUMECHO_TARGET} of packaging/targets builds with ${numecho_triple}-gcc and -g++, "
    "which are not installed here: apt-get install g++-${numecho_triple} (tools/packages.sh test lists it)")
endif()
set(CMAKE_C_COMPILER ${numecho_cross_cc})
set(CMAKE_CXX_COMPILER ${numecho_cross_cxx})
set(CMAKE_FIND_ROOT_PATH /usr/${numecho_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
