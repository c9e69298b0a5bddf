# The test harness's facts of each CPU, from packaging/targets, their one
# place: for every row, its ELF machine and the numbers of read(2) and
# write(2) there, and the row of the triple that this build compiles for,
# whose numbers the harness asserts against its own <sys/syscall.h>.
# Written as numecho_targets.hpp in targets/ of the build folder, where
# the cross stage's syntax check of tests/process.cpp finds it too.
#
# The build's triple is the toolchain file's, or this machine's multiarch
# one for a native build; where the system has no multiarch, as RPM
# distributions have none, the row is the one whose triple names the CPU
# that CMake found.  A build with no row leaves the harness without its
# own machine, which it refuses to compile without.
if(DEFINED numecho_triple)
  set(numecho_own_triple ${numecho_triple})
else()
  set(numecho_own_triple "${CMAKE_LIBRARY_ARCHITECTURE}")
endif()
set(numecho_targets_file ${PROJECT_SOURCE_DIR}/packaging/targets)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${numecho_targets_file})
file(STRINGS ${numecho_targets_file} numecho_target_lines)
set(numecho_columns "")
set(numecho_calls "")
set(numecho_own_machine "")
set(numecho_cpu_machine "")
foreach(line IN LISTS numecho_target_lines)
  if(line MATCHES "^[ \t]*(#|$)")
    # The comment line just above the first row names the columns.
    if(NOT numecho_calls)
      string(REGEX REPLACE "^[ \t]*#" "" header "${line}")
      string(REGEX MATCHALL "[^ \t]+" numecho_columns "${header}")
    endif()
    continue()
  endif()
  string(REGEX MATCHALL "[^ \t]+" fields "${line}")
  foreach(column triple elf calls)
    list(FIND numecho_columns ${column} at)
    if(at LESS 0)
      message(FATAL_ERROR "numecho: packaging/targets has no column ${column}")
    endif()
    list(GET fields ${at} ${column})
  endforeach()
  if(NOT calls MATCHES "^[0-9]+,[0-9]+$" OR NOT elf MATCHES "^EM_[A-Z0-9_]+$")
    message(FATAL_ERROR "numecho: packaging/targets: ${triple}: elf ${elf} and calls ${calls} are not EM_NAME and READ,WRITE")
  endif()
  string(APPEND numecho_calls " {${elf}, ${calls}},")
  if(triple STREQUAL numecho_own_triple)
    set(numecho_own_machine ${elf})
  endif()
  if(triple MATCHES "^${CMAKE_SYSTEM_PROCESSOR}-")
    set(numecho_cpu_machine ${elf})
  endif()
endforeach()
if(NOT numecho_calls)
  message(FATAL_ERROR "numecho: packaging/targets has no rows")
endif()
if(NOT numecho_own_machine AND NOT numecho_own_triple)
  set(numecho_own_machine ${numecho_cpu_machine})
  set(numecho_own_triple ${CMAKE_SYSTEM_PROCESSOR})
endif()
if(numecho_own_machine)
  set(numecho_own "#define NUMECHO_OWN_MACHINE ${numecho_own_machine}\n")
else()
  set(numecho_own "// packaging/targets has no row for ${numecho_own_triple}.\n")
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/targets/numecho_targets.hpp CONTENT
  "// Made by CMake from packaging/targets, for ${numecho_own_triple}.\n#define NUMECHO_CALL_NUMBERS${numecho_calls}\n${numecho_own}" @ONLY)
