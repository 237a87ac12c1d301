# What each folder of src/ may include, as the README's Code map says: run by the build (cmake -P, before the core
# compiles), so that an include against the map fails the build rather than waiting for a review.
#
#   cmake -DSOURCE_DIR=<src> -DSTAMP=<file> -P IncludeRules.cmake
#
# Each rule: a folder under src/ (the first that a file's path starts with applies), then what its quoted includes
# may start with, as regular expressions separated by spaces. Angle-bracket includes (Qt, the standard library, Asio, OpenSSL) are not
# checked here: which libraries a folder links is CMake's own business.
set(rules
  "core/base/|base/"
  "core/catalog/|base/ catalog/"
  "core/settings/|base/ settings/ BuildConfig\\.h$"
  "core/ftp/errors/|base/ ftp/FtpError\\.h$ ftp/errors/ ftp/ServerCertificate\\.h$"
  "core/ftp/protocol/|base/ ftp/errors/ ftp/protocol/"
  "core/ftp/transport/|base/ ftp/errors/ ftp/transport/ ftp/FtpClientOptions\\.h$"
  "core/ftp/tls/|base/ ftp/errors/ ftp/transport/ ftp/tls/ ftp/ServerCertificate\\.h$"
  "core/ftp/|base/ ftp/"
  # The FTP library's public face only: the headers at the top of ftp/, none of its sub-folders.
  "core/upload/|base/ catalog/ settings/ upload/ ftp/[^/]+$ BuildConfig\\.h$"
  "ui/|base/ catalog/ settings/ upload/ ui/ BuildConfig\\.h$"
  "cli/|base/ catalog/ settings/ upload/ cli/ BuildConfig\\.h$"
  "tools/|base/ catalog/ settings/ upload/ ftp/[^/]+$ BuildConfig\\.h$"
  "entry.cpp|ui/ cli/"
)

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.h")
set(broken "")
foreach(source IN LISTS sources)
  set(allowed "")
  set(matched FALSE)
  foreach(rule IN LISTS rules)
    string(FIND "${rule}" "|" bar)
    string(SUBSTRING "${rule}" 0 ${bar} folder)
    string(LENGTH "${folder}" length)
    string(SUBSTRING "${source}" 0 ${length} start)
    if(start STREQUAL folder)
      math(EXPR from "${bar} + 1")
      string(SUBSTRING "${rule}" ${from} -1 allowed)
      string(REPLACE " " ";" allowed "${allowed}")
      set(matched TRUE)
      break()
    endif()
  endforeach()
  if(NOT matched)
    string(APPEND broken "\n  ${source}: a file in a folder the rules do not name")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
    set(ok FALSE)
    foreach(pattern IN LISTS allowed)
      if(included MATCHES "^${pattern}")
        set(ok TRUE)
        break()
      endif()
    endforeach()
    if(NOT ok)
      string(APPEND broken "\n  ${source}: #include \"${included}\"")
    endif()
  endforeach()
endforeach()
if(broken)
  message(FATAL_ERROR "Includes against the Code map (README.md):${broken}")
endif()
file(WRITE "${STAMP}" "")
