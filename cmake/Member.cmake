# One member of the family of executables: the program with its message and key, compiled with
# code-shaping options of its own on the tree's runtime, its executable, map and manifest in a
# directory of its own.

include(${CMAKE_CURRENT_LIST_DIR}/HiddenMessage.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Python.cmake)
hidden_message_python_modules(jsonschema pefile)

if(MSVC)
  # clang-cl only warns of an option it does not know, and compiles on without it: a member's
  # code-shaping option that the compiler cannot take must stop the build instead.
  set(HIDDEN_MESSAGE_WARNINGS /W4 -Werror=unknown-argument)
else()
  set(HIDDEN_MESSAGE_WARNINGS -Wall -Wextra)
endif()

# hidden_message_add_member(<target> DIRECTORY <dir> TEXT_HEX <hex> KEY <byte>
#                           [PLACEMENT <seed-hex> [DECOYS <decoy>... RUNG <rung>]]
#                           [FLAGS <option>...])
# Builds the program's executable in <dir>, with its linker's map and its known answer, the
# manifest, beside it (hidden_message_tree_files names them). With PLACEMENT, the record lies
# among tables of numbers drawn from that seed (tools/known_answer/placement.py), which .data holds
# before and after it, with DECOYS (each a JSON object of its key and text in hex), records of
# other texts and keys among them: at the RUNG unreferenced, nothing reads them; at referenced,
# code of their own reads each, which its main (the program's, with one call more) calls only
# behind a flag that nothing sets; at computed, its main calls a dispatcher with a table of every
# record and its reader, which calls the one that a fold of a placed table picks. Without
# PLACEMENT, the record lies alone in .data, as the program's own build keeps it.
function(hidden_message_add_member target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIRECTORY;TEXT_HEX;KEY;PLACEMENT;RUNG"
                        "DECOYS;FLAGS")
  list(TRANSFORM arg_DECOYS PREPEND --decoy= OUTPUT_VARIABLE decoy_options)
  if(arg_DECOYS)
    list(APPEND decoy_options --rung=${arg_RUNG})
  endif()
  hidden_message_tree_files(built ${arg_DIRECTORY})
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}.generated)
  hidden_message_config_header(${arg_KEY} "${arg_TEXT_HEX}" ${generated}/hidden_message_config.h)

  # The linker lays out .data in the order of the objects, which is the order of the sources.
  set(sources ${PROJECT_SOURCE_DIR}/src/main.cpp ${PROJECT_SOURCE_DIR}/src/hidden_string.cpp)
  if(arg_PLACEMENT)
    set(placed ${generated}/placed_before.cpp ${generated}/placed_after.cpp)
    set(reading)
    if(arg_DECOYS AND NOT arg_RUNG STREQUAL "unreferenced")
      # Its own main, the program's with the call of the decoys' readers, or of the dispatcher.
      set(reading --program ${PROJECT_SOURCE_DIR}/src --main ${generated}/main.cpp)
      list(APPEND placed ${generated}/main.cpp)
      list(REMOVE_AT sources 0)
      list(INSERT sources 0 ${generated}/main.cpp)
    endif()
    add_custom_command(OUTPUT ${placed}
      COMMAND ${HIDDEN_MESSAGE_PYTHON} ${HIDDEN_MESSAGE_SCRIPTS}/write_placement.py
              --seed-hex ${arg_PLACEMENT} --key ${arg_KEY} ${decoy_options} ${reading}
              ${generated}/placed_before.cpp ${generated}/placed_after.cpp
      DEPENDS ${HIDDEN_MESSAGE_SCRIPTS}/write_placement.py ${HIDDEN_MESSAGE_PACKAGE}/placement.py
              ${HIDDEN_MESSAGE_PACKAGE}/draw.py ${HIDDEN_MESSAGE_PACKAGE}/program.py
              ${PROJECT_SOURCE_DIR}/src/main.cpp ${PROJECT_SOURCE_DIR}/src/hidden_string.cpp
      VERBATIM
    )
    list(INSERT sources 1 ${generated}/placed_before.cpp)
    list(APPEND sources ${generated}/placed_after.cpp)
  endif()
  add_executable(${target} ${sources})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${HIDDEN_MESSAGE_PROGRAM}
    RUNTIME_OUTPUT_DIRECTORY ${arg_DIRECTORY}
    CXX_EXTENSIONS OFF
  )
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${generated})
  target_compile_features(${target} PRIVATE cxx_std_20)
  target_compile_options(${target} PRIVATE ${HIDDEN_MESSAGE_WARNINGS} ${arg_FLAGS})
  target_link_libraries(${target} PRIVATE runtime fixed_image reproducible)
  # The map names main, reveal_string and g_message with their addresses, even in a stripped file.
  if(MSVC)
    # Beside the executable, by its name: the PDB keeps the link's command line, which so holds
    # no path of the map's, wherever the generator runs the link.
    target_link_options(${target} PRIVATE /lldmap)
  else()
    target_link_options(${target} PRIVATE -Wl,-Map,${built_MAP})
  endif()

  # The known answer beside the executable, read from what the linker made of it. It is written
  # by the link itself, so that no build of the executable (its run target's too) leaves the
  # answer of the one before beside it; a change to a tool that writes it links again. A link
  # whose answer cannot be written leaves neither, or the next build would take them for done.
  list(TRANSFORM arg_FLAGS PREPEND --flag= OUTPUT_VARIABLE flag_options)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${HIDDEN_MESSAGE_PYTHON} ${HIDDEN_MESSAGE_SCRIPTS}/write_manifest.py
            --remove-on-failure --key ${arg_KEY} --text-hex=${arg_TEXT_HEX} ${decoy_options}
            --toolchain ${HIDDEN_MESSAGE_TOOLCHAIN} --compiler ${HIDDEN_MESSAGE_COMPILER}
            ${flag_options}
            ${built_EXE} ${built_MAP} ${built_MANIFEST}
    VERBATIM
  )
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${HIDDEN_MESSAGE_MANIFEST_TOOLS})
endfunction()

# What the manifest is written with: a change to any of them writes every manifest again.
set(HIDDEN_MESSAGE_MANIFEST_TOOLS
  ${HIDDEN_MESSAGE_SCRIPTS}/write_manifest.py
  ${HIDDEN_MESSAGE_PACKAGE}/placement.py
  ${HIDDEN_MESSAGE_PACKAGE}/linker_map.py
  ${HIDDEN_MESSAGE_PACKAGE}/matrix.py
  ${HIDDEN_MESSAGE_PACKAGE}/schema.py
  ${HIDDEN_MESSAGE_PACKAGE}/program.py
  ${HIDDEN_MESSAGE_PACKAGE}/corpus_layout.py
  ${PROJECT_SOURCE_DIR}/schemas/manifest.schema.json
)
