# A console executable loaded at one fixed address: no base relocations and no address-space
# randomisation. Whatever links this is linked so.
add_library(fixed_image INTERFACE)
if(MSVC)
  target_link_options(fixed_image INTERFACE
    /SUBSYSTEM:CONSOLE /BASE:0x140000000 /FIXED /DYNAMICBASE:NO /HIGHENTROPYVA:NO
    # The debug build keeps its debug information in a PDB beside the file.
    $<$<CONFIG:Debug>:/DEBUG>
  )
else()
  target_link_options(fixed_image INTERFACE
    -Wl,--subsystem,console
    -Wl,--image-base,0x140000000
    -Wl,--disable-reloc-section
    -Wl,--disable-dynamicbase
    -Wl,--disable-high-entropy-va
    # An optimised file carries no symbol table.
    $<$<CONFIG:Release>:-s>
  )
endif()
