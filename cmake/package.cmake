# `cpack -G DEB` or `cpack -G RPM` in the build folder, or `cpack -G ZIP`
# in a Windows one.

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
# The folders a package makes are 0755 whatever the umask of whoever
# builds it, so that two builds give the same bytes.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NUMECHO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${NUMECHO_HOMEPAGE}")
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
# The RPM package: named as rpm names it, installed where it says, owning
# only its own files, and the same bytes from any folder and on any day:
# its build time and file times come from SOURCE_DATE_EPOCH, and the build
# host is not recorded.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/Text")
set(CPACK_RPM_PACKAGE_URL "${NUMECHO_HOMEPAGE}")
set(CPACK_RPM_PACKAGE_SUMMARY "Interactive console program that echoes numbers with their position")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1)
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${NUMECHO_MAINTAINER}
%define _buildhost reproducible
%define _build_id_links none
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1")
if(NOT WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/rpm-changelog.cmake)
  set(CPACK_RPM_CHANGELOG_FILE "${numecho_rpm_changelog}")
endif()
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
endif()
# Debian ships manual pages and changelogs compressed.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/compress-docs.cmake")
include(CPack)
