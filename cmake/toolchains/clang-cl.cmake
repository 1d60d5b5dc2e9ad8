# Cross-compiles for 64-bit Windows in the MSVC ABI with LLVM's clang-cl and lld-link of the row's
# version (the row of matrix/matrix.json that the preset names in HIDDEN_MESSAGE_TOOLCHAIN), and
# nothing of any SDK: the headers and the import library are the project's own.
include(${CMAKE_CURRENT_LIST_DIR}/../Matrix.cmake)
hidden_message_toolchain_row(clang-cl)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

# On Windows LLVM's own clang-cl, found on PATH. Debian ships that Clang without the name, and
# Clang drives as cl when it is called by it, so the tree calls it through a link of that name.
set(llvm /usr/lib/llvm-${HIDDEN_MESSAGE_VERSION}/bin)
if(CMAKE_HOST_WIN32)
  find_program(HIDDEN_MESSAGE_CLANG_CL clang-cl REQUIRED)
else()
  set(HIDDEN_MESSAGE_CLANG_CL ${CMAKE_BINARY_DIR}/clang-${HIDDEN_MESSAGE_VERSION}/clang-cl)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/clang-${HIDDEN_MESSAGE_VERSION})
  file(CREATE_LINK ${llvm}/clang ${HIDDEN_MESSAGE_CLANG_CL} SYMBOLIC)
endif()
find_program(CMAKE_LINKER lld-link HINTS ${llvm} NO_DEFAULT_PATH)
find_program(CMAKE_AR llvm-lib HINTS ${llvm} NO_DEFAULT_PATH)
find_program(HIDDEN_MESSAGE_DLLTOOL llvm-dlltool HINTS ${llvm} NO_DEFAULT_PATH)
set(CMAKE_C_COMPILER ${HIDDEN_MESSAGE_CLANG_CL})
set(CMAKE_CXX_COMPILER ${HIDDEN_MESSAGE_CLANG_CL})
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
# Nothing here links a library of the toolchain's, so the compiler checks build a static library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# No C runtime library is named (the project's own is the runtime) and no default link
# libraries; the debug build's information is CodeView in the objects (/Z7), for the PDB.
set(CMAKE_MSVC_RUNTIME_LIBRARY "")
set(CMAKE_MSVC_DEBUG_INFORMATION_FORMAT $<$<CONFIG:Debug>:Embedded>)
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/build-types.cmake)

# Its executables run on this machine under Wine.
include(${CMAKE_CURRENT_LIST_DIR}/../Wine.cmake)
