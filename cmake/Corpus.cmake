# The Windows builds, driven from a build for this machine: each toolchain's release and debug
# presets configured and built in trees of their own, each with its members of the corpus, and
# the corpus assembled from them.

include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/Matrix.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Python.cmake)
hidden_message_python_modules(jsonschema pefile)

# hidden_message_windows_builds([CORPUS <dir>] [HELD_OUT <held-out-dir> PLAN <plan>]): for each
# preset of the matrix, the target <preset>, which configures and builds it in
# ${CMAKE_CURRENT_BINARY_DIR}/<preset>; with CORPUS, the target corpus, which writes <dir>, with
# <dir>/index.json, and <dir>.zip from the trees' members; with HELD_OUT, the target held-out,
# which writes <held-out-dir> with its two zips from the trees' members of the held-out corpus
# that <plan> (written by tools/held_out.py) describes. A tree is configured when it is new or its
# presets, the matrix or the plan change, and otherwise its own build sees to itself.
# Under make the trees take their jobs from this build's job server (the $(MAKE) of their build
# step), so that all of them together run no more jobs than this build is given. Ninja has no job
# server: there the trees are built one at a time (in its console pool), each with the jobs that
# CMAKE_BUILD_PARALLEL_LEVEL says or Ninja's default, while the others are configured beside it.
#
# Each tree is configured from an empty cache (--fresh): one that a stopped or broken run left,
# even one configured for this machine, is made again rather than kept. Where flock is found, a
# tree's configure and build hold a lock of the tree's own, so that two builds of the corpus at
# once take turns at each tree rather than configure it over each other.
find_program(HIDDEN_MESSAGE_FLOCK flock)
function(hidden_message_windows_builds)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "CORPUS;HELD_OUT;PLAN" "")
  set(listings)
  set(held_out_listings)
  set(trees)
  set(corpus OFF)
  if(arg_CORPUS)
    set(corpus ON)
  endif()
  if(CMAKE_GENERATOR MATCHES "Makefiles")
    set(build_command $(MAKE))
  else()
    set(build_command ${CMAKE_COMMAND} --build <BINARY_DIR>)
  endif()
  foreach(toolchain IN LISTS HIDDEN_MESSAGE_TOOLCHAINS)
    foreach(config IN ITEMS RELEASE DEBUG)
      set(preset ${HIDDEN_MESSAGE_${toolchain}_${config}_PRESET})
      set(tree ${CMAKE_CURRENT_BINARY_DIR}/${preset})
      set(locked)
      if(HIDDEN_MESSAGE_FLOCK)
        set(locked ${HIDDEN_MESSAGE_FLOCK} ${tree}.lock)
      endif()
      list(APPEND listings ${tree}/corpus-members.json)
      list(APPEND held_out_listings ${tree}/held-out-members.json)
      list(APPEND trees ${preset})
      ExternalProject_Add(${preset}
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${tree}
        PREFIX ${CMAKE_CURRENT_BINARY_DIR}/trees/${preset}
        CONFIGURE_COMMAND ${locked} ${CMAKE_COMMAND} -S <SOURCE_DIR> --fresh --preset ${preset}
                          -B <BINARY_DIR> -G ${CMAKE_GENERATOR} -DHIDDEN_MESSAGE_CORPUS=${corpus}
                          -DHIDDEN_MESSAGE_HELD_OUT_PLAN=${arg_PLAN}
                          -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
        BUILD_COMMAND ${locked} ${build_command}
        BUILD_ALWAYS ON
        USES_TERMINAL_BUILD ON
        INSTALL_COMMAND ""
      )
      ExternalProject_Add_StepDependencies(${preset} configure
                                           ${PROJECT_SOURCE_DIR}/CMakePresets.json
                                           ${HIDDEN_MESSAGE_MATRIX} ${HIDDEN_MESSAGE_MEMBERS}
                                           ${arg_PLAN})
      # <preset>-configure: the tree configured where it needs to be, and not built.
      ExternalProject_Add_StepTargets(${preset} configure)
    endforeach()
  endforeach()
  set(write_corpus ${HIDDEN_MESSAGE_PYTHON} ${HIDDEN_MESSAGE_SCRIPTS}/write_corpus.py
                   --schemas ${PROJECT_SOURCE_DIR}/schemas)
  if(arg_CORPUS)
    add_custom_target(corpus ALL
      COMMAND ${write_corpus} --output ${arg_CORPUS} --zip ${arg_CORPUS}.zip ${listings}
      VERBATIM
    )
    add_dependencies(corpus ${trees})
  endif()
  if(arg_HELD_OUT)
    add_custom_target(held-out ALL
      COMMAND ${write_corpus} --output ${arg_HELD_OUT} --held-out ${held_out_listings}
      VERBATIM
    )
    add_dependencies(held-out ${trees})
  endif()
endfunction()
