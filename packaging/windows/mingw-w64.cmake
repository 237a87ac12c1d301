# Cross-build for 64-bit Windows with Debian's MinGW-w64 (POSIX threads, so std::thread works).
# The libraries built for Windows (Qt, OpenSSL, libjpeg-turbo, GoogleTest, the Asio headers) live in one folder
# outside the checkout, shared by every clone: $VETROLIST_WINDEPS, /opt/vetrolist-windows unless set.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VETROLIST_WINDEPS "$ENV{VETROLIST_WINDEPS}")
if(NOT VETROLIST_WINDEPS)
  set(VETROLIST_WINDEPS /opt/vetrolist-windows)
endif()

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Headers and libraries come only from the MinGW root and the dependency folder, never from the host's /usr;
# programs (moc, rcc, nasm, perl) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${VETROLIST_WINDEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests built here run under wine: CTest and gtest_discover_tests start them through it.
find_program(VETROLIST_WINE NAMES wine)
if(VETROLIST_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VETROLIST_WINE})
endif()

# Test programs cannot run while they are built here: GoogleTest lists their tests when CTest runs them.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
