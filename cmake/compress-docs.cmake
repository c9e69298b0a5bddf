# Runs in CPack's staging folder before the package is made: Debian ships
# manual pages and changelogs compressed, without a name or time stamp in
# the gzip header, so that the package is the same from build to build.
file(GLOB_RECURSE docs
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/*.1"
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/*/changelog")
foreach(doc IN LISTS docs)
  execute_process(COMMAND gzip -9n "${doc}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not compress ${doc}")
  endif()
endforeach()
