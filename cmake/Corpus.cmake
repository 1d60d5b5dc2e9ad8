# The Windows builds, driven from a build for this machine: each toolchain's release and debug
# presets configured and built in trees of their own, each with its members of the corpus, and
# the corpus assembled from them.

include(ProcessorCount)
ProcessorCount(HIDDEN_MESSAGE_JOBS)

include(${CMAKE_CURRENT_LIST_DIR}/Matrix.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Python.cmake)
hidden_message_python_modules(jsonschema pefile)

# hidden_message_windows_builds(<dir>): for each preset of the matrix, the target <preset>, which
# configures and builds it in ${CMAKE_CURRENT_BINARY_DIR}/<preset>; and the target corpus, which
# writes <dir>, with <dir>/index.json, and <dir>.zip from the trees' members.
function(hidden_message_windows_builds dir)
  set(listings)
  set(trees)
  foreach(toolchain IN LISTS HIDDEN_MESSAGE_TOOLCHAINS)
    foreach(config IN ITEMS RELEASE DEBUG)
      set(preset ${HIDDEN_MESSAGE_${toolchain}_${config}_PRESET})
      set(tree ${CMAKE_CURRENT_BINARY_DIR}/${preset})
      list(APPEND listings ${tree}/corpus-members.tsv)
      list(APPEND trees ${preset})
      add_custom_target(${preset} ALL
        COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} --preset ${preset} -B ${tree}
                -DHIDDEN_MESSAGE_CORPUS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
        # A build of its own, not a part of this one's make job server.
        COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS
                ${CMAKE_COMMAND} --build ${tree} --parallel ${HIDDEN_MESSAGE_JOBS}
        VERBATIM
      )
    endforeach()
  endforeach()
  add_custom_target(corpus ALL
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/write_corpus.py
            --output ${dir} --zip ${dir}.zip --schemas ${PROJECT_SOURCE_DIR}/schemas ${listings}
    VERBATIM
  )
  add_dependencies(corpus ${trees})
endfunction()
