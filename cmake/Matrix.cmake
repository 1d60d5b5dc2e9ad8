# The build matrix, matrix/matrix.json: the toolchains, each with its family, compiler version,
# release and debug presets and optimisation levels, and the messages with their keys; and the
# program's facts. Whatever builds, checks or measures an executable reads them from here. The
# build reads them as tools/matrix.py has read and checked them, from the matrix/matrix.cmake it
# writes (cmake/CheckMatrix.cmake holds that file to the table), into variables that all begin
# HIDDEN_MESSAGE_ or HIDDEN_KEY_:
#
# - HIDDEN_MESSAGE_IMAGE_BASE, the one address the executable is linked for;
#   HIDDEN_MESSAGE_BUFFER_SIZE, main's buffer, and HIDDEN_MESSAGE_MAX_BYTES, the longest text it
#   takes; HIDDEN_MESSAGE_AVX2_ISA, the instruction set of the levels whose code may use AVX2.
# - HIDDEN_MESSAGE_TOOLCHAINS, the toolchains' names, and HIDDEN_MESSAGE_REFERENCE, the one whose
#   release preset is the program's own build. For each toolchain <t>: HIDDEN_MESSAGE_<t>_FAMILY
#   and HIDDEN_MESSAGE_<t>_VERSION, and for each configuration <c> (RELEASE or DEBUG)
#   HIDDEN_MESSAGE_<t>_<c>_PRESET and HIDDEN_MESSAGE_<t>_<c>_LEVEL; HIDDEN_MESSAGE_<t>_LEVELS, the
#   levels' names, and for each level <l> HIDDEN_MESSAGE_<t>_<l>_FLAGS, its compiler options, and
#   HIDDEN_MESSAGE_<t>_<l>_ISA, the instruction set its code may use.
# - HIDDEN_MESSAGE_NAMES, the messages' names, and HIDDEN_MESSAGE_DEFAULT_NAME, the one marked
#   default, with its text HIDDEN_MESSAGE_DEFAULT and key HIDDEN_KEY_DEFAULT; for each message
#   <m> HIDDEN_MESSAGE_<m>_TEXT and HIDDEN_MESSAGE_<m>_KEY.
# - HIDDEN_MESSAGE_PLACED, the placed members of each toolchain, whose record lies among other
#   data: each a level and a message, joined by a colon; HIDDEN_MESSAGE_DECOYED, the message of
#   the members with decoys. The tests pick the members they hold up as examples by them; the
#   members themselves are matrix/members.json's.
# - The corpus's names and layout (tools/known_answer/corpus_layout.py), which
#   cmake/HiddenMessage.cmake applies: HIDDEN_MESSAGE_MEMBER_NAME, a member's name of
#   @toolchain@, @level@ and @message@, and HIDDEN_MESSAGE_MEMBER_PLACED or
#   HIDDEN_MESSAGE_MEMBER_DECOYS after it for a placed one or one with decoys;
#   HIDDEN_MESSAGE_CORPUS_INDEX, and HIDDEN_MESSAGE_CORPUS_<kind> (EXE, MANIFEST, MAP, PDB), where
#   @member@'s files lie; HIDDEN_MESSAGE_PROGRAM, the program's file name without its suffix, and
#   HIDDEN_MESSAGE_BUILT_<kind>, the files a tree builds of it.
include_guard(GLOBAL)

set(HIDDEN_MESSAGE_MATRIX ${CMAKE_CURRENT_LIST_DIR}/../matrix/matrix.json)
# The public corpus's members, as tools/matrix.py sync writes them of the table, which a tree
# reads with hidden_message_read_members.
set(HIDDEN_MESSAGE_MEMBERS ${CMAKE_CURRENT_LIST_DIR}/../matrix/members.json)
# An edited table configures the tree again, whose check then finds matrix/matrix.cmake stale.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HIDDEN_MESSAGE_MATRIX})
include(${CMAKE_CURRENT_LIST_DIR}/../matrix/matrix.cmake)

# For a toolchain file of <family>: checks that the preset's HIDDEN_MESSAGE_TOOLCHAIN names a row
# of that family, sets HIDDEN_MESSAGE_VERSION to the row's compiler version, and hands the row's
# name on to the compiler checks' own projects, which read the toolchain file again.
macro(hidden_message_toolchain_row family)
  if(NOT HIDDEN_MESSAGE_TOOLCHAIN IN_LIST HIDDEN_MESSAGE_TOOLCHAINS)
    message(FATAL_ERROR "HIDDEN_MESSAGE_TOOLCHAIN \"${HIDDEN_MESSAGE_TOOLCHAIN}\" names none of "
                        "matrix/matrix.json's toolchains: ${HIDDEN_MESSAGE_TOOLCHAINS}")
  endif()
  if(NOT HIDDEN_MESSAGE_${HIDDEN_MESSAGE_TOOLCHAIN}_FAMILY STREQUAL "${family}")
    message(FATAL_ERROR "the toolchain ${HIDDEN_MESSAGE_TOOLCHAIN} is of the family "
                        "${HIDDEN_MESSAGE_${HIDDEN_MESSAGE_TOOLCHAIN}_FAMILY}, and this toolchain "
                        "file drives ${family}")
  endif()
  set(HIDDEN_MESSAGE_VERSION ${HIDDEN_MESSAGE_${HIDDEN_MESSAGE_TOOLCHAIN}_VERSION})
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HIDDEN_MESSAGE_TOOLCHAIN)
endmacro()
