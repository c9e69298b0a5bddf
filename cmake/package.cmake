# `cpack -G DEB` or `cpack -G RPM` in the build folder.  The Windows zip
# is not CPack's: release/run.sh zips the installed folder itself.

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
# so a package for another one states its dependencies, as dpkg-shlibdeps
# would from Debian's symbols files: the binary needs libc.so.6 and the
# dynamic loader, from libc6, with no symbol version newer than GLIBC_2.34,
# and libgcc_s.so.1, from libgcc-s1, at the least version that the symbols
# file of libgcc-s1 for that architecture gives the unwinder's symbols the
# binary imports; CI checks both against the binary.
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
  # The Debian architecture of the toolchain's triple, from the table of
  # targets.
  file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/targets" numecho_target REGEX "^[^#]* ${numecho_triple} ")
  string(REGEX REPLACE " +" ";" numecho_target "${numecho_target}")
  list(LENGTH numecho_target numecho_target_columns)
  if(numecho_target_columns LESS 4)
    message(FATAL_ERROR "numecho: packaging/targets has no row for ${numecho_triple}")
  endif()
  # A target with no package still gets CPack's configuration, unused.
  list(GET numecho_target 3 CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(numecho_libgcc_version_aarch64 4.2)
  set(numecho_libgcc_version_arm 3.5)
  set(numecho_libgcc_version_i686 4.2)
  set(numecho_libgcc_version_riscv64 4.2)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.34), libgcc-s1 (>= ${numecho_libgcc_version_${CMAKE_SYSTEM_PROCESSOR}})")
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
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1 /usr/share/licenses)
set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/numecho/LICENSE")
set(CPACK_NUMECHO_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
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
  list(GET numecho_target 4 CPACK_RPM_PACKAGE_ARCHITECTURE)
endif()
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/package-docs.cmake")
include(CPack)
