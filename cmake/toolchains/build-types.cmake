# The build types' own compiler and linker options, read by CMake in place of its defaults (each
# toolchain file names this file as CMAKE_USER_MAKE_RULES_OVERRIDE). The matrix's levels are the
# code-shaping options, so a release build adds NDEBUG alone, and a debug build its debug
# information alone: -g in the GNU ABI; in the MSVC ABI CMAKE_MSVC_DEBUG_INFORMATION_FORMAT.
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_RELEASE_INIT "-DNDEBUG")
  if(MSVC)
    set(CMAKE_${lang}_FLAGS_DEBUG_INIT "")
  else()
    set(CMAKE_${lang}_FLAGS_DEBUG_INIT "-g")
  endif()
endforeach()
if(MSVC)
  set(CMAKE_EXE_LINKER_FLAGS_DEBUG_INIT "")
endif()
