# docs/changelog, which is in Debian's format, in the format of rpm's
# %changelog: a line "* Fri Dec 18 2026 Name <mail> - VERSION-1" for each
# release, newest first, and a line "- ..." for each change.  Sets
# numecho_rpm_changelog to the file written.
file(STRINGS "${PROJECT_SOURCE_DIR}/docs/changelog" numecho_lines)
set(numecho_entries "")
foreach(line IN LISTS numecho_lines)
  if(line MATCHES "^numecho \\(([^)]+)\\)")
    set(numecho_version "${CMAKE_MATCH_1}")
    set(numecho_changes "")
  elseif(line MATCHES "^  \\* (.*)$")
    string(APPEND numecho_changes "\n- ${CMAKE_MATCH_1}")
  elseif(line MATCHES "^    (.*)$")
    string(APPEND numecho_changes " ${CMAKE_MATCH_1}")
  elseif(line MATCHES "^ -- (.+>)  ([A-Za-z]+), ([0-9]+) ([A-Za-z]+) ([0-9]+) ")
    set(numecho_day "${CMAKE_MATCH_3}")
    if(numecho_day LESS 10)
      set(numecho_day "0${numecho_day}")
    endif()
    string(APPEND numecho_entries "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${numecho_day} ${CMAKE_MATCH_5} "
      "${CMAKE_MATCH_1} - ${numecho_version}-1${numecho_changes}\n\n")
  endif()
endforeach()
set(numecho_rpm_changelog "${PROJECT_BINARY_DIR}/rpm-changelog")
file(WRITE "${numecho_rpm_changelog}" "${numecho_entries}")
