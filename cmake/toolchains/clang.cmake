# Cross-compiles for 64-bit Windows with Debian's Clang and LLD of the row's version (the row of
# matrix/matrix.json that the preset names in HIDDEN_MESSAGE_TOOLCHAIN), on mingw-w64's headers
# and import libraries.
include(${CMAKE_CURRENT_LIST_DIR}/../Matrix.cmake)
hidden_message_toolchain_row(clang)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

set(llvm /usr/lib/llvm-${HIDDEN_MESSAGE_VERSION}/bin)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${llvm}/clang)
set(CMAKE_CXX_COMPILER ${llvm}/clang++)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
# The LLD beside this Clang, whatever other ld.lld comes first on PATH.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld --ld-path=${llvm}/ld.lld")

# Clang does not find Debian's mingw-w64 GCC (its version is "12-win32"), so it is shown where the
# C++ headers of that GCC lie; the program takes only freestanding ones from them.
execute_process(COMMAND ${triple}-g++ -print-file-name=include
                OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${gcc_include}/c++ ${gcc_include}/c++/${triple})
# Nor does it find that GCC's libgcc, which nothing here links: every executable is linked
# without the toolchain's libraries, so the compiler checks build a static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
