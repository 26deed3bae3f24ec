# Cross build for 32-bit Windows (i686) with the MinGW-w64 compilers.
#
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw32-toolchain.cmake
#
# The posix-threads flavour of the compilers is used so that the whole C++
# library (threads included) is there for the tests; the project links its
# runtime statically, so nothing of it is needed next to the binaries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QVSDM_MINGW_TRIPLET i686-w64-mingw32)

find_program(QVSDM_MINGW_CC NAMES ${QVSDM_MINGW_TRIPLET}-gcc-posix ${QVSDM_MINGW_TRIPLET}-gcc)
find_program(QVSDM_MINGW_CXX NAMES ${QVSDM_MINGW_TRIPLET}-g++-posix ${QVSDM_MINGW_TRIPLET}-g++)
if(NOT QVSDM_MINGW_CC OR NOT QVSDM_MINGW_CXX)
  message(FATAL_ERROR "the ${QVSDM_MINGW_TRIPLET} cross compilers are not installed "
                      "(scripts/windows-build.sh installs them)")
endif()
set(CMAKE_C_COMPILER ${QVSDM_MINGW_CC})
set(CMAKE_CXX_COMPILER ${QVSDM_MINGW_CXX})
find_program(CMAKE_RC_COMPILER NAMES ${QVSDM_MINGW_TRIPLET}-windres)
find_program(CMAKE_OBJDUMP NAMES ${QVSDM_MINGW_TRIPLET}-objdump)
find_program(CMAKE_NM NAMES ${QVSDM_MINGW_TRIPLET}-nm)

set(CMAKE_FIND_ROOT_PATH /usr/${QVSDM_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
