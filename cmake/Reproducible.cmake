# Whatever links this makes the same bytes from the same sources and options, whatever the machine,
# the checkout path, the build tree or the hour.
add_library(reproducible INTERFACE)
target_compile_options(reproducible INTERFACE
  # No compiler identification string in the file.
  -fno-ident
  # Paths in debug information start from the checkout and the build tree, not from the machine's
  # root. The build tree may lie inside the checkout, so its own mapping comes last and wins.
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=source
  -ffile-prefix-map=${PROJECT_BINARY_DIR}=build
)
# No link time in the PE header.
target_link_options(reproducible INTERFACE -Wl,--no-insert-timestamp)
