# Whatever links this makes the same bytes from the same sources and options, whatever the machine,
# the checkout path, the build tree or the hour.
add_library(reproducible INTERFACE)
# Paths in debug information start from the checkout and the build tree, not from the machine's
# root. The build tree may lie inside the checkout, so its own mapping comes last and wins.
set(prefix_maps
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=source
  -ffile-prefix-map=${PROJECT_BINARY_DIR}=build
)
if(MSVC)
  list(TRANSFORM prefix_maps PREPEND /clang:)
  # The objects name "." as the directory they were compiled in, and the debug build's keep no
  # command line.
  target_compile_options(reproducible INTERFACE ${prefix_maps} /clang:-fdebug-compilation-dir=.
                         $<$<CONFIG:Debug>:/clang:-gno-codeview-command-line>)
  # /Brepro writes a hash of the file where the link time would go. A zero time would do for an
  # optimised file, but the debug build needs its debug directory, which names the PDB: by its
  # file name alone (/PDBALTPATH), and the PDB's sources from "." (/PDBSOURCEPATH).
  target_link_options(reproducible INTERFACE /Brepro
                      $<$<CONFIG:Debug>:/PDBALTPATH:%_PDB% /PDBSOURCEPATH:.>)
else()
  # No compiler identification string in the file.
  target_compile_options(reproducible INTERFACE -fno-ident ${prefix_maps})
  # No link time in the PE header.
  target_link_options(reproducible INTERFACE -Wl,--no-insert-timestamp)
endif()

# The PDB keeps the link's command line, and CMake's own link rule for the MSVC ABI names the PDB
# by its absolute path (/pdb:), which no target property or option can take back. A directory
# that links executables calls this, and its links run without it; link rules are a directory's,
# not a target's.
macro(hidden_message_link_without_paths)
  if(MSVC)
    foreach(lang C CXX)
      set(CMAKE_${lang}_LINK_EXECUTABLE
          "<CMAKE_LINKER> /nologo <OBJECTS> /out:<TARGET> <LINK_FLAGS> <LINK_LIBRARIES>")
    endforeach()
  endif()
endmacro()
