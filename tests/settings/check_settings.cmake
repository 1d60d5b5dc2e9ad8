# The configure step's checks of HIDDEN_KEY, HIDDEN_MESSAGE and HIDDEN_MESSAGE_FILE, and of the
# texts of a members document's gcc members (a held-out plan, say) where MEMBERS_DOCUMENT
# names one, run as a tree's configure runs them, but in script mode, with no compiler and no
# tree: each case of a table of settings costs a CMake start, not a cross toolchain's configure.
#   cmake [-DHIDDEN_KEY=...] [-DHIDDEN_MESSAGE=...] [-DHIDDEN_MESSAGE_FILE=...]
#         [-DMEMBERS_DOCUMENT=...] -P check_settings.cmake
# in a directory of the case's own, where a refused setting is noted as a tree notes it. Prints
# the key byte and the message's bytes it would build with.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/HiddenMessage.cmake)
hidden_message_options()
if(DEFINED MEMBERS_DOCUMENT)
  hidden_message_read_members(${MEMBERS_DOCUMENT} gcc members)
endif()
message("key ${HIDDEN_KEY_BYTE}, message ${HIDDEN_MESSAGE_HEX}")
