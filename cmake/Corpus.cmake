# The Windows builds, driven from a build for this machine: each preset configured and built in a
# tree of its own, and the corpus assembled from the trees' members.

include(ProcessorCount)
ProcessorCount(HIDDEN_MESSAGE_JOBS)

include(${CMAKE_CURRENT_LIST_DIR}/Python.cmake)
hidden_message_python_modules(jsonschema)

# hidden_message_windows_tree(<target> <preset> <tree> [<cmake option>...]): the preset, with
# the options given, configured and built in <tree> whenever <target> is.
function(hidden_message_windows_tree target preset tree)
  add_custom_target(${target} ALL
    COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} --preset ${preset} -B ${tree} ${ARGN}
    # A build of its own, not a part of this one's make job server.
    COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS
            ${CMAKE_COMMAND} --build ${tree} --parallel ${HIDDEN_MESSAGE_JOBS}
    VERBATIM
  )
endfunction()

# hidden_message_corpus(<dir> TREES <tree>... DEPENDS <target>...): the target corpus, which
# writes <dir>, with <dir>/index.json, and <dir>.zip from the members of the trees, each built
# with HIDDEN_MESSAGE_CORPUS.
function(hidden_message_corpus dir)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "TREES;DEPENDS")
  list(TRANSFORM arg_TREES APPEND /corpus-members.tsv OUTPUT_VARIABLE listings)
  add_custom_target(corpus ALL
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/write_corpus.py
            --output ${dir} --zip ${dir}.zip --schemas ${PROJECT_SOURCE_DIR}/schemas ${listings}
    VERBATIM
  )
  add_dependencies(corpus ${arg_DEPENDS})
endfunction()
