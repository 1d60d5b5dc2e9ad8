# Cross-compiles for 64-bit Windows with Debian's mingw-w64 GCC.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-target.cmake)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)

set(HIDDEN_MESSAGE_TOOLCHAIN gcc)
