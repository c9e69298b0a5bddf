# The licence and the changelog, where a distribution looks for them:
# share/doc/numecho/copyright in the machine-readable format, and the
# changelog, which the package compresses.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" numecho_license)
# The licence's text below its title and copyright line, each line indented
# by one space and each empty one written as " .".
string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" numecho_license "${numecho_license}")
string(REGEX REPLACE "\n+$" "" numecho_license "${numecho_license}")
string(REPLACE "\n\n" "\n.\n" numecho_license "${numecho_license}")
string(REPLACE "\n" "\n " numecho_license "${numecho_license}")
file(WRITE "${PROJECT_BINARY_DIR}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: numecho

Files: *
Copyright: 2026 The numecho authors
License: Expat
 ${numecho_license}
")

install(FILES "${PROJECT_BINARY_DIR}/copyright" docs/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
