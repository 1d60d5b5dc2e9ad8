# This tree's row of the build matrix: the preset names it (HIDDEN_MESSAGE_TOOLCHAIN, which the
# toolchain file has checked), and the build type picks its release or debug level.
# HIDDEN_MESSAGE_TREE_FLAGS holds that level's options, which the runtime is built with, as a C
# runtime comes prebuilt, and which the program takes unless HIDDEN_MESSAGE_FLAGS says otherwise.
include(${CMAKE_CURRENT_LIST_DIR}/Matrix.cmake)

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

# The row is the compiler it names: a toolchain file that found another version stops here.
string(REGEX MATCH "^[0-9]+" major "${CMAKE_CXX_COMPILER_VERSION}")
if(NOT major STREQUAL "${${row}_VERSION}")
  message(FATAL_ERROR "the toolchain ${HIDDEN_MESSAGE_TOOLCHAIN} is version ${${row}_VERSION} in "
                      "matrix/matrix.json, but its compiler, ${CMAKE_CXX_COMPILER}, is version "
                      "${CMAKE_CXX_COMPILER_VERSION}")
endif()

# What the manifest calls the compiler: the first line of what it says of its version.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} --version OUTPUT_VARIABLE HIDDEN_MESSAGE_COMPILER)
string(REGEX REPLACE "\n.*" "" HIDDEN_MESSAGE_COMPILER "${HIDDEN_MESSAGE_COMPILER}")
