"""The program's own facts, as the tools and the checks take them: each written once for them
here. The build gives them to the compiler and the linker (src/hidden_string.h,
cmake/FixedImage.cmake), and the checks hold every built file to these."""

# The one address the executable is linked for: it carries no relocations.
IMAGE_BASE = 0x140000000
# main's buffer, which reveal_string writes: no record counts more, its terminating zero included.
BUFFER_SIZE = 256
LONGEST_TEXT = BUFFER_SIZE - 1
# The instruction set of the levels whose code may use AVX2.
AVX2_ISA = "x86-64-v3"
# No file of the program, nor what a string tool prints of it, holds this many bytes of its text
# in a row as they stand.
PLAIN_RUN = 8
