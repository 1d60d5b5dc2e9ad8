# The build matrix, corpus/matrix.json: the toolchains, each with its family, compiler version,
# release and debug presets and optimisation levels, and the messages with their keys. Whatever
# builds, checks or measures an executable reads it from here. Read once, by the toolchain file or
# by the first module that needs it, into variables that all begin HIDDEN_MESSAGE_.
include_guard(GLOBAL)

set(HIDDEN_MESSAGE_MATRIX ${CMAKE_CURRENT_LIST_DIR}/../corpus/matrix.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HIDDEN_MESSAGE_MATRIX})
file(READ ${HIDDEN_MESSAGE_MATRIX} HIDDEN_MESSAGE_MATRIX_JSON)

# HIDDEN_MESSAGE_TOOLCHAINS, the toolchains' names, and HIDDEN_MESSAGE_REFERENCE, the one whose
# release preset is the program's own build. For each toolchain <t>: HIDDEN_MESSAGE_<t>_FAMILY
# and HIDDEN_MESSAGE_<t>_VERSION, and for each configuration <c> (RELEASE or DEBUG)
# HIDDEN_MESSAGE_<t>_<c>_PRESET and HIDDEN_MESSAGE_<t>_<c>_LEVEL; HIDDEN_MESSAGE_<t>_LEVELS, the
# levels' names, and for each level <l> HIDDEN_MESSAGE_<t>_<l>_FLAGS, its compiler options, and
# HIDDEN_MESSAGE_<t>_<l>_ISA, the instruction set its code may use (x86-64 unless the level says
# otherwise).
set(HIDDEN_MESSAGE_TOOLCHAINS)
set(HIDDEN_MESSAGE_REFERENCE)
string(JSON count LENGTH "${HIDDEN_MESSAGE_MATRIX_JSON}" toolchains)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON row GET "${HIDDEN_MESSAGE_MATRIX_JSON}" toolchains ${i})
  string(JSON t GET "${row}" name)
  list(APPEND HIDDEN_MESSAGE_TOOLCHAINS ${t})
  string(JSON reference ERROR_VARIABLE no_reference GET "${row}" reference)
  if(NOT no_reference AND reference)
    list(APPEND HIDDEN_MESSAGE_REFERENCE ${t})
  endif()
  string(JSON HIDDEN_MESSAGE_${t}_FAMILY GET "${row}" family)
  string(JSON HIDDEN_MESSAGE_${t}_VERSION GET "${row}" version)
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
list(LENGTH HIDDEN_MESSAGE_REFERENCE references)
if(NOT references EQUAL 1)
  message(FATAL_ERROR "corpus/matrix.json must mark one toolchain \"reference\": true, not "
                      "${references}")
endif()

# The messages' names, and HIDDEN_MESSAGE_DEFAULT_NAME, the one marked default, with its text
# HIDDEN_MESSAGE_DEFAULT and key HIDDEN_KEY_DEFAULT; for each message <m> HIDDEN_MESSAGE_<m>_TEXT
# and HIDDEN_MESSAGE_<m>_KEY.
set(HIDDEN_MESSAGE_NAMES)
set(HIDDEN_MESSAGE_DEFAULT_NAME)
string(JSON count LENGTH "${HIDDEN_MESSAGE_MATRIX_JSON}" messages)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${HIDDEN_MESSAGE_MATRIX_JSON}" messages ${i} name)
  list(APPEND HIDDEN_MESSAGE_NAMES ${name})
  string(JSON HIDDEN_MESSAGE_${name}_TEXT GET "${HIDDEN_MESSAGE_MATRIX_JSON}" messages ${i} text)
  string(JSON HIDDEN_MESSAGE_${name}_KEY GET "${HIDDEN_MESSAGE_MATRIX_JSON}" messages ${i} key)
  string(JSON default ERROR_VARIABLE no_default GET "${HIDDEN_MESSAGE_MATRIX_JSON}" messages ${i}
         default)
  if(NOT no_default AND default)
    list(APPEND HIDDEN_MESSAGE_DEFAULT_NAME ${name})
  endif()
endforeach()
list(LENGTH HIDDEN_MESSAGE_DEFAULT_NAME defaults)
if(NOT defaults EQUAL 1)
  message(FATAL_ERROR "corpus/matrix.json must mark one message \"default\": true, not "
                      "${defaults}")
endif()
set(HIDDEN_MESSAGE_DEFAULT "${HIDDEN_MESSAGE_${HIDDEN_MESSAGE_DEFAULT_NAME}_TEXT}")

# The placed members of each toolchain, whose record lies among other data: HIDDEN_MESSAGE_PLACED,
# each a level and a message, joined by a colon.
set(HIDDEN_MESSAGE_PLACED)
string(JSON count LENGTH "${HIDDEN_MESSAGE_MATRIX_JSON}" placed)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON level GET "${HIDDEN_MESSAGE_MATRIX_JSON}" placed ${i} level)
  string(JSON message GET "${HIDDEN_MESSAGE_MATRIX_JSON}" placed ${i} message)
  list(APPEND HIDDEN_MESSAGE_PLACED ${level}:${message})
endforeach()
set(HIDDEN_KEY_DEFAULT "${HIDDEN_MESSAGE_${HIDDEN_MESSAGE_DEFAULT_NAME}_KEY}")

# For a toolchain file of <family>: checks that the preset's HIDDEN_MESSAGE_TOOLCHAIN names a row
# of that family, sets HIDDEN_MESSAGE_VERSION to the row's compiler version, and hands the row's
# name on to the compiler checks' own projects, which read the toolchain file again.
macro(hidden_message_toolchain_row family)
  if(NOT HIDDEN_MESSAGE_TOOLCHAIN IN_LIST HIDDEN_MESSAGE_TOOLCHAINS)
    message(FATAL_ERROR "HIDDEN_MESSAGE_TOOLCHAIN \"${HIDDEN_MESSAGE_TOOLCHAIN}\" names none of "
                        "corpus/matrix.json's toolchains: ${HIDDEN_MESSAGE_TOOLCHAINS}")
  endif()
  if(NOT HIDDEN_MESSAGE_${HIDDEN_MESSAGE_TOOLCHAIN}_FAMILY STREQUAL "${family}")
    message(FATAL_ERROR "the toolchain ${HIDDEN_MESSAGE_TOOLCHAIN} is of the family "
                        "${HIDDEN_MESSAGE_${HIDDEN_MESSAGE_TOOLCHAIN}_FAMILY}, and this toolchain "
                        "file drives ${family}")
  endif()
  set(HIDDEN_MESSAGE_VERSION ${HIDDEN_MESSAGE_${HIDDEN_MESSAGE_TOOLCHAIN}_VERSION})
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HIDDEN_MESSAGE_TOOLCHAIN)
endmacro()
