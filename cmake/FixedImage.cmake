# A console executable loaded at one fixed address: no base relocations and no address-space
# randomisation. Whatever links this is linked so, at HIDDEN_MESSAGE_IMAGE_BASE, the address the
# checks hold every file to too.
include(${CMAKE_CURRENT_LIST_DIR}/Matrix.cmake)
add_library(fixed_image INTERFACE)
if(MSVC)
  target_link_options(fixed_image INTERFACE
    /SUBSYSTEM:CONSOLE /BASE:${HIDDEN_MESSAGE_IMAGE_BASE} /FIXED /DYNAMICBASE:NO /HIGHENTROPYVA:NO
    # The debug build keeps its debug information in a PDB beside the file.
    $<$<CONFIG:Debug>:/DEBUG>
  )
else()
  target_link_options(fixed_image INTERFACE
    -Wl,--subsystem,console
    -Wl,--image-base,${HIDDEN_MESSAGE_IMAGE_BASE}
    -Wl,--disable-reloc-section
    -Wl,--disable-dynamicbase
    -Wl,--disable-high-entropy-va
    # An optimised file carries no symbol table.
    $<$<CONFIG:Release>:-s>
  )
endif()
