# Wine, which runs the Windows executables on this machine, and the command that runs one in a
# prefix of its own (harness/wine.py): HIDDEN_MESSAGE_WINE, to which a prefix and a subcommand are
# added. A cross build runs its executables through it, in a prefix inside the build tree.
include(${CMAKE_CURRENT_LIST_DIR}/Python.cmake)
find_program(WINE64 wine64 HINTS /usr/lib/wine)
find_program(WINESERVER wineserver HINTS /usr/lib/wine)
set(HIDDEN_MESSAGE_WINE ${HIDDEN_MESSAGE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/../harness/wine.py
    --wine ${WINE64} --wineserver ${WINESERVER})
if(WINE64 AND WINESERVER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HIDDEN_MESSAGE_WINE} --prefix ${CMAKE_BINARY_DIR}/wine-prefix
      exec)
endif()
