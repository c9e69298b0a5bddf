# `cpack -G DEB` in the build folder, or `cpack -G ZIP` in a Windows one.
set(NUMECHO_MAINTAINER "numecho maintainers <numecho@example.invalid>"
  CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME numecho)
set(CPACK_PACKAGE_VENDOR "numecho")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "interactive console program that echoes numbers with their position")
set(CPACK_PACKAGE_DESCRIPTION "numecho greets the person at the terminal, reads whole numbers one at a
time from standard input, answers each with its running position and its
value, and stops after echoing a zero. It reports bad input and failed
output on standard error and with its exit status.")
set(CPACK_PACKAGE_CONTACT "${NUMECHO_MAINTAINER}")
if(NOT WIN32)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NUMECHO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps knows only the libraries of this machine's own architecture,
# so a package for another one states its dependency: the binary needs only
# libc.so.6 and the dynamic loader, both from libc6, and no symbol version
# newer than GLIBC_2.35, which CI checks against the binary.
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
  set(numecho_debian_arch_aarch64 arm64)
  set(numecho_debian_arch_arm armhf)
  set(numecho_debian_arch_i686 i386)
  set(numecho_debian_arch_riscv64 riscv64)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${numecho_debian_arch_${CMAKE_SYSTEM_PROCESSOR}}")
  if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    message(FATAL_ERROR "numecho: no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.35)")
endif()
# Packed relative relocations need a loader that knows them, which the
# binary asks for by a symbol version of its own, GLIBC_ABI_DT_RELR, from
# glibc 2.36; the dependencies found from its symbols miss it.
if(CMAKE_EXE_LINKER_FLAGS MATCHES "pack-relative-relocs")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36)")
endif()
# Debian ships manual pages and changelogs compressed.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/compress-docs.cmake")
include(CPack)
