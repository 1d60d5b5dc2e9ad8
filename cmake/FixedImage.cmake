# A console executable loaded at one fixed address: no base relocations and no address-space
# randomisation. Whatever links this is linked so.
add_library(fixed_image INTERFACE)
target_link_options(fixed_image INTERFACE
  -Wl,--subsystem,console
  -Wl,--image-base,0x140000000
  -Wl,--disable-reloc-section
  -Wl,--disable-dynamicbase
  -Wl,--disable-high-entropy-va
  # An optimised file carries no symbol table.
  $<$<CONFIG:Release>:-s>
)
