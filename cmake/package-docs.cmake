# Runs in CPack's staging folder before each package is made, and lays the
# documents out as that kind of distribution does.  Both ship manual pages
# compressed, without a name or time stamp in the gzip header, so that the
# package is the same from build to build.  A Debian package carries the
# machine-readable copyright file and a compressed changelog in its doc
# folder.  An RPM package has its changelog in its header and no copyright
# file; its licence is marked %license, in /usr/share/licenses/numecho,
# which an install without documents keeps.
file(GLOB_RECURSE docs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/*.1")
if(CPACK_GENERATOR STREQUAL "RPM")
  file(GLOB doc_folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/numecho")
  foreach(folder IN LISTS doc_folders)
    get_filename_component(share "${folder}" DIRECTORY)
    get_filename_component(share "${share}" DIRECTORY)
    file(REMOVE_RECURSE "${folder}")
    file(REMOVE "${share}/doc")
    file(COPY "${CPACK_NUMECHO_LICENSE}" DESTINATION "${share}/licenses/numecho")
  endforeach()
else()
  file(GLOB_RECURSE changelogs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/*/changelog")
  list(APPEND docs ${changelogs})
endif()
foreach(doc IN LISTS docs)
  execute_process(COMMAND gzip -9n "${doc}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not compress ${doc}")
  endif()
endforeach()
