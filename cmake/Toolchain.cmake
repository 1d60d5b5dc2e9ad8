# This tree's row of the build matrix: the toolchain file names it (HIDDEN_MESSAGE_TOOLCHAIN), and
# the build type picks its release or debug level. HIDDEN_MESSAGE_TREE_FLAGS holds that level's
# options, which the runtime is built with, as a C runtime comes prebuilt, and which the program
# takes unless HIDDEN_MESSAGE_FLAGS says otherwise.
include(${CMAKE_CURRENT_LIST_DIR}/Matrix.cmake)

if(NOT HIDDEN_MESSAGE_TOOLCHAIN IN_LIST HIDDEN_MESSAGE_TOOLCHAINS)
  message(FATAL_ERROR "the toolchain file names HIDDEN_MESSAGE_TOOLCHAIN "
                      "\"${HIDDEN_MESSAGE_TOOLCHAIN}\", which is none of corpus/matrix.json's: "
                      "${HIDDEN_MESSAGE_TOOLCHAINS}")
endif()
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(HIDDEN_MESSAGE_CONFIG DEBUG)
else()
  set(HIDDEN_MESSAGE_CONFIG RELEASE)
endif()
set(row HIDDEN_MESSAGE_${HIDDEN_MESSAGE_TOOLCHAIN})
set(HIDDEN_MESSAGE_TREE_LEVEL ${${row}_${HIDDEN_MESSAGE_CONFIG}_LEVEL})
set(HIDDEN_MESSAGE_TREE_FLAGS ${${row}_${HIDDEN_MESSAGE_TREE_LEVEL}_FLAGS})
set(HIDDEN_MESSAGE_FLAGS "${HIDDEN_MESSAGE_TREE_FLAGS}" CACHE STRING
    "Code-shaping options the program is compiled with (by default the build type's level)")

# What the manifest calls the compiler: the first line of what it says of its version.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} --version OUTPUT_VARIABLE HIDDEN_MESSAGE_COMPILER)
string(REGEX REPLACE "\n.*" "" HIDDEN_MESSAGE_COMPILER "${HIDDEN_MESSAGE_COMPILER}")
