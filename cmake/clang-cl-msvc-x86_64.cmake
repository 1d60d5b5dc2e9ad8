# Cross-compiles for 64-bit Windows in the MSVC ABI with LLVM's clang-cl and lld-link, and
# nothing of any SDK: the headers and the import library are the project's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

# On Windows LLVM's own clang-cl, lld-link, llvm-lib and llvm-dlltool, found on PATH; here
# Debian's Clang 16 through the project's clang-cl, and LLVM 16's tools.
if(CMAKE_HOST_WIN32)
  find_program(HIDDEN_MESSAGE_CLANG_CL clang-cl REQUIRED)
else()
  set(HIDDEN_MESSAGE_CLANG_CL ${CMAKE_CURRENT_LIST_DIR}/clang-cl)
endif()
find_program(CMAKE_LINKER NAMES lld-link-16 lld-link HINTS /usr/lib/llvm-16/bin)
find_program(CMAKE_AR NAMES llvm-lib-16 llvm-lib HINTS /usr/lib/llvm-16/bin)
find_program(HIDDEN_MESSAGE_DLLTOOL NAMES llvm-dlltool-16 llvm-dlltool HINTS /usr/lib/llvm-16/bin)
set(CMAKE_C_COMPILER ${HIDDEN_MESSAGE_CLANG_CL})
set(CMAKE_CXX_COMPILER ${HIDDEN_MESSAGE_CLANG_CL})
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
# Nothing here links a library of the toolchain's, so the compiler checks build a static library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# No C runtime library is named (the project's own is the runtime), no default link libraries,
# and the build type adds no options of its own: the matrix's levels are the code-shaping
# options, and the debug build's information is CodeView in the objects (/Z7), for the PDB.
set(CMAKE_MSVC_RUNTIME_LIBRARY "")
set(CMAKE_MSVC_DEBUG_INFORMATION_FORMAT $<$<CONFIG:Debug>:Embedded>)
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_DEBUG "" CACHE STRING "")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_DEBUG "" CACHE STRING "")

set(HIDDEN_MESSAGE_TOOLCHAIN clang-cl)

# Its executables run on this machine under Wine.
include(${CMAKE_CURRENT_LIST_DIR}/Wine.cmake)
