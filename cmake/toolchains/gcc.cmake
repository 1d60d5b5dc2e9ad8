# Cross-compiles for 64-bit Windows with Debian's mingw-w64 GCC, for the row of matrix/matrix.json
# that the preset names in HIDDEN_MESSAGE_TOOLCHAIN. Debian installs that GCC under one name
# whatever its version, so the version is not chosen here: the tree checks the compiler's own.
include(${CMAKE_CURRENT_LIST_DIR}/../Matrix.cmake)
hidden_message_toolchain_row(gcc)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)
