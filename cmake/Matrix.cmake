# The build matrix, corpus/matrix.json: the toolchains, each with its toolchain file, its release
# and debug presets and its optimisation levels, and the messages with their keys. Whatever
# builds, checks or measures an executable reads it from here.
include_guard(GLOBAL)

set(HIDDEN_MESSAGE_MATRIX ${CMAKE_CURRENT_LIST_DIR}/../corpus/matrix.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HIDDEN_MESSAGE_MATRIX})
file(READ ${HIDDEN_MESSAGE_MATRIX} HIDDEN_MESSAGE_MATRIX_JSON)

# HIDDEN_MESSAGE_TOOLCHAINS, the toolchains' names in the table's order, and for each toolchain
# <t> and configuration <c> (RELEASE or DEBUG): HIDDEN_MESSAGE_<t>_<c>_PRESET and
# HIDDEN_MESSAGE_<t>_<c>_LEVEL; HIDDEN_MESSAGE_<t>_LEVELS, the levels' names, and for each level
# <l> HIDDEN_MESSAGE_<t>_<l>_FLAGS, its compiler options, and HIDDEN_MESSAGE_<t>_<l>_ISA, the
# instruction set its code may use (x86-64 unless the level says otherwise). (The presets name
# the toolchain file.)
set(HIDDEN_MESSAGE_TOOLCHAINS)
string(JSON count LENGTH "${HIDDEN_MESSAGE_MATRIX_JSON}" toolchains)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON row GET "${HIDDEN_MESSAGE_MATRIX_JSON}" toolchains ${i})
  string(JSON t GET "${row}" name)
  list(APPEND HIDDEN_MESSAGE_TOOLCHAINS ${t})
  foreach(config IN ITEMS release debug)
    string(TOUPPER ${config} c)
    string(JSON HIDDEN_MESSAGE_${t}_${c}_PRESET GET "${row}" ${config} preset)
    string(JSON HIDDEN_MESSAGE_${t}_${c}_LEVEL GET "${row}" ${config} level)
  endforeach()
  set(HIDDEN_MESSAGE_${t}_LEVELS)
  string(JSON levels LENGTH "${row}" levels)
  math(EXPR last_level "${levels} - 1")
  foreach(j RANGE ${last_level})
    string(JSON level GET "${row}" levels ${j} name)
    list(APPEND HIDDEN_MESSAGE_${t}_LEVELS ${level})
    string(JSON isa ERROR_VARIABLE no_isa GET "${row}" levels ${j} isa)
    if(no_isa)
      set(isa x86-64)
    endif()
    set(HIDDEN_MESSAGE_${t}_${level}_ISA ${isa})
    string(JSON flag_count LENGTH "${row}" levels ${j} flags)
    math(EXPR last_flag "${flag_count} - 1")
    set(HIDDEN_MESSAGE_${t}_${level}_FLAGS)
    foreach(k RANGE ${last_flag})
      string(JSON flag GET "${row}" levels ${j} flags ${k})
      list(APPEND HIDDEN_MESSAGE_${t}_${level}_FLAGS "${flag}")
    endforeach()
  endforeach()
endforeach()

# The messages' names in the table's order, and the first, the default, with its key.
set(HIDDEN_MESSAGE_NAMES)
string(JSON count LENGTH "${HIDDEN_MESSAGE_MATRIX_JSON}" messages)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${HIDDEN_MESSAGE_MATRIX_JSON}" messages ${i} name)
  list(APPEND HIDDEN_MESSAGE_NAMES ${name})
  string(JSON HIDDEN_MESSAGE_${name}_TEXT GET "${HIDDEN_MESSAGE_MATRIX_JSON}" messages ${i} text)
  string(JSON HIDDEN_MESSAGE_${name}_KEY GET "${HIDDEN_MESSAGE_MATRIX_JSON}" messages ${i} key)
endforeach()
list(GET HIDDEN_MESSAGE_NAMES 0 HIDDEN_MESSAGE_DEFAULT_NAME)
set(HIDDEN_MESSAGE_DEFAULT "${HIDDEN_MESSAGE_${HIDDEN_MESSAGE_DEFAULT_NAME}_TEXT}")
set(HIDDEN_KEY_DEFAULT "${HIDDEN_MESSAGE_${HIDDEN_MESSAGE_DEFAULT_NAME}_KEY}")
