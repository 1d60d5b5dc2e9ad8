# The message the program hides and the key byte it is enciphered with, both chosen when the
# build is configured and checked then, since nothing checks them when the program runs.

include(${CMAKE_CURRENT_LIST_DIR}/Matrix.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Python.cmake)
set(HIDDEN_MESSAGE_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/../src/hidden_message_config.h.in)

# Sets <out_var> to the key as a byte, in 0x hexadecimal; stops the configure step if <key>
# is not a number from 1 to 255.
function(hidden_key_byte key out_var)
  set(limit "HIDDEN_KEY must be a number from 1 to 255, in decimal or 0x hexadecimal")
  if(key MATCHES "^0[xX]([0-9a-fA-F]+)$")
    set(sign "")
    set(digits "${CMAKE_MATCH_1}")
    set(radix 16)
  elseif(key MATCHES "^([-+]?)([0-9]+)$")
    set(sign "${CMAKE_MATCH_1}")
    set(digits "${CMAKE_MATCH_2}")
    set(radix 10)
  else()
    message(FATAL_ERROR "HIDDEN_KEY \"${key}\" is not a number. ${limit}.")
  endif()
  string(REGEX REPLACE "^0+" "" digits "${digits}")
  # With leading zeros gone, more than three digits or a minus sign puts it out of range.
  string(LENGTH "${digits}" count)
  if(count GREATER 3 OR (sign STREQUAL "-" AND count GREATER 0))
    set(value 256)
  elseif(radix EQUAL 16)
    math(EXPR value "0x0${digits}")
  else()
    math(EXPR value "0${digits}")
  endif()
  if(value EQUAL 0)
    message(FATAL_ERROR "HIDDEN_KEY \"${key}\" is 0, which would leave the message plain in the "
                        "executable. ${limit}.")
  elseif(value GREATER 255)
    message(FATAL_ERROR "HIDDEN_KEY \"${key}\" is outside 1 to 255: the key is one byte. ${limit}.")
  endif()
  math(EXPR value "${value}" OUTPUT_FORMAT HEXADECIMAL)
  set(${out_var} "${value}" PARENT_SCOPE)
endfunction()

# Stops the configure step, saying why, where cmake/scripts/check_texts.py <how> <first> <second>
# (--text WHAT HEX, or --members PATH TOOLCHAIN) finds a text that the program cannot carry: the
# program's one rule for its texts.
function(hidden_message_check_texts how first second)
  execute_process(COMMAND ${HIDDEN_MESSAGE_PYTHON} ${HIDDEN_MESSAGE_SCRIPTS}/check_texts.py
                          ${how} "${first}" "${second}"
                  RESULT_VARIABLE refused ERROR_VARIABLE why ERROR_STRIP_TRAILING_WHITESPACE)
  if(refused)
    message(FATAL_ERROR "${why}")
  endif()
endfunction()

# Stops the configure step if <hex>, a text's bytes in hexadecimal, is one the program cannot
# carry; <what> names it in what it says.
function(hidden_message_check_hex hex what)
  hidden_message_check_texts(--text "${what}" "${hex}")
endfunction()

# Sets <out_var> to the bytes of <message> in lower-case hexadecimal; stops the configure step if
# the message is not UTF-8, too long for the buffer it is revealed into, or one that a cache entry
# cannot keep as it is.
function(hidden_message_hex message out_var)
  set(instead "Write it to a file, exactly, and give that file's path as HIDDEN_MESSAGE_FILE.")
  if(message MATCHES "[\r\n]")
    message(FATAL_ERROR "HIDDEN_MESSAGE holds a line break, which a CMake cache entry cannot "
                        "keep: the build would go on with part of it. ${instead}")
  elseif(message MATCHES "[ \t]$")
    message(FATAL_ERROR "HIDDEN_MESSAGE ends in a space or a tab, which a CMake cache entry "
                        "drops. ${instead}")
  endif()
  string(HEX "${message}" hex)
  hidden_message_check_hex("${hex}" HIDDEN_MESSAGE)
  set(${out_var} "${hex}" PARENT_SCOPE)
endfunction()

# Sets <out_var> to the bytes of the file at <path>, exactly, in lower-case hexadecimal: nothing
# is stripped and no line end is added. Stops the configure step, saying why, if it is not a
# regular file that can be read or its bytes are not a message the program can carry; <what>
# names it in what it says.
function(hidden_message_file_hex path what out_var)
  # Only a regular file gives the same bytes at every configure: a pipe or a device (/dev/stdin)
  # would give what it holds once, and the next configure whatever it holds then.
  execute_process(
    COMMAND ${HIDDEN_MESSAGE_PYTHON} -c [[
import os, stat, sys
try:
    with open(sys.argv[1], "rb") as file:
        regular = stat.S_ISREG(os.fstat(file.fileno()).st_mode)
except OSError as error:
    sys.exit(f"cannot be read: {error.strerror}")
if not regular:
    sys.exit("is not a regular file: a pipe or a device gives other bytes each time it is read")
]] "${path}"
    RESULT_VARIABLE unreadable ERROR_VARIABLE why ERROR_STRIP_TRAILING_WHITESPACE)
  if(unreadable)
    message(FATAL_ERROR "${what} \"${path}\" ${why}")
  endif()
  file(READ "${path}" hex HEX)
  hidden_message_check_hex("${hex}" "${what} \"${path}\"")
  set(${out_var} "${hex}" PARENT_SCOPE)
endfunction()

# Sets <out_var> to the bytes of the matrix's message <name> in lower-case hexadecimal, read back
# from a file of its own the way HIDDEN_MESSAGE_FILE is read: the way in for a message exactly as
# given, which a user's takes too.
function(hidden_message_row_hex name out_var)
  set(text_file ${CMAKE_BINARY_DIR}/messages/${name}.txt)
  file(WRITE ${text_file} "${HIDDEN_MESSAGE_${name}_TEXT}")
  hidden_message_file_hex(${text_file} "the matrix's message ${name}" hex)
  set(${out_var} "${hex}" PARENT_SCOPE)
endfunction()

# Where a tree notes the settings it refused, for as long as none of them has been given anew.
set(HIDDEN_MESSAGE_REFUSED ${CMAKE_BINARY_DIR}/hidden_message_refused.txt)

# Counts <settings> refused until they pass their checks: takes them out of the cache and notes
# them, so that if a check stops the configure step, no later configure, build, install or package
# of the tree goes on with an older value, a default or a part of the refused one in their place.
function(hidden_message_until_checked)
  foreach(setting IN LISTS ARGN)
    unset(${setting} CACHE)
  endforeach()
  file(WRITE ${HIDDEN_MESSAGE_REFUSED} "${ARGN}\n")
endfunction()

# The HIDDEN_MESSAGE_FILE, HIDDEN_MESSAGE and HIDDEN_KEY cache entries, checked. Sets
# HIDDEN_KEY_BYTE and HIDDEN_MESSAGE_HEX for the build.
function(hidden_message_options)
  if(EXISTS ${HIDDEN_MESSAGE_REFUSED})
    file(READ ${HIDDEN_MESSAGE_REFUSED} refused)
    string(STRIP "${refused}" refused)
    set(given FALSE)
    foreach(setting IN LISTS refused)
      # An empty HIDDEN_MESSAGE_FILE names no file: it gives nothing in place of a refused one.
      if(DEFINED CACHE{${setting}} AND
         NOT (setting STREQUAL "HIDDEN_MESSAGE_FILE" AND "$CACHE{${setting}}" STREQUAL ""))
        set(given TRUE)
      endif()
    endforeach()
    if(NOT given)
      list(TRANSFORM refused PREPEND -D)
      list(JOIN refused " or " refused)
      message(FATAL_ERROR "this tree refused its last ${refused} and builds nothing until one "
                          "is given again, with a good value")
    endif()
  endif()
  set(key_doc "The key byte the message is enciphered with: 1 to 255, decimal or 0x hexadecimal")
  string(CONCAT message_doc "The message the program hides and prints: UTF-8, at most "
                "${HIDDEN_MESSAGE_MAX_BYTES} bytes, on one line")
  set(message_file_doc "A file whose bytes, exactly, are the message, in place of HIDDEN_MESSAGE")
  set(HIDDEN_KEY "${HIDDEN_KEY_DEFAULT}" CACHE STRING "${key_doc}")
  set(HIDDEN_MESSAGE "${HIDDEN_MESSAGE_DEFAULT}" CACHE STRING "${message_doc}")
  set(HIDDEN_MESSAGE_FILE "" CACHE FILEPATH "${message_file_doc}")
  set(key "${HIDDEN_KEY}")
  set(message "${HIDDEN_MESSAGE}")
  set(message_file "${HIDDEN_MESSAGE_FILE}")

  hidden_message_until_checked(HIDDEN_KEY)
  hidden_key_byte("${key}" HIDDEN_KEY_BYTE)
  set(HIDDEN_KEY "${key}" CACHE STRING "${key_doc}" FORCE)

  hidden_message_until_checked(HIDDEN_MESSAGE HIDDEN_MESSAGE_FILE)
  if(message_file)
    hidden_message_file_hex("${message_file}" HIDDEN_MESSAGE_FILE HIDDEN_MESSAGE_HEX)
    # A change to the file configures the tree again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${message_file}")
  else()
    hidden_message_hex("${message}" HIDDEN_MESSAGE_HEX)
  endif()
  set(HIDDEN_MESSAGE "${message}" CACHE STRING "${message_doc}" FORCE)
  set(HIDDEN_MESSAGE_FILE "${message_file}" CACHE FILEPATH "${message_file_doc}" FORCE)
  file(REMOVE ${HIDDEN_MESSAGE_REFUSED})
  set(HIDDEN_KEY_BYTE "${HIDDEN_KEY_BYTE}" PARENT_SCOPE)
  set(HIDDEN_MESSAGE_HEX "${HIDDEN_MESSAGE_HEX}" PARENT_SCOPE)
endfunction()

# Writes <header> from src/hidden_message_config.h.in: the key, and the message as a string literal
# of hex escapes alone, so that no message can change what the generated source says.
function(hidden_message_config_header key_byte message_hex header)
  string(REGEX REPLACE "(..)" "\\\\x\\1" HIDDEN_MESSAGE_LITERAL "${message_hex}")
  set(HIDDEN_KEY_BYTE "${key_byte}")
  configure_file(${HIDDEN_MESSAGE_TEMPLATE} ${header} @ONLY)
endfunction()

# For a function that describes members to its caller: sets there the variables of <member>, of
# <toolchain> at <level> (debug for the debug build), as hidden_message_read_members describes
# them.
# Stops the configure step if the toolchain has no such level.
macro(hidden_message_describe member toolchain level message hex key placement decoys rung)
  if("${level}" STREQUAL "debug")
    set(described_config DEBUG)
    set(described_flags ${HIDDEN_MESSAGE_${toolchain}_DEBUG_LEVEL})
  elseif("${level}" IN_LIST HIDDEN_MESSAGE_${toolchain}_LEVELS)
    set(described_config RELEASE)
    set(described_flags ${level})
  else()
    message(FATAL_ERROR "${member} is at the level ${level}, which the toolchain ${toolchain} has "
                        "not: ${HIDDEN_MESSAGE_${toolchain}_LEVELS}")
  endif()
  set(HIDDEN_MESSAGE_${member}_TEXT_HEX "${hex}" PARENT_SCOPE)
  set(HIDDEN_MESSAGE_${member}_KEY ${key} PARENT_SCOPE)
  set(HIDDEN_MESSAGE_${member}_FLAGS ${HIDDEN_MESSAGE_${toolchain}_${described_flags}_FLAGS}
      PARENT_SCOPE)
  set(HIDDEN_MESSAGE_${member}_CONFIG ${described_config} PARENT_SCOPE)
  set(HIDDEN_MESSAGE_${member}_LEVEL ${level} PARENT_SCOPE)
  set(HIDDEN_MESSAGE_${member}_MESSAGE ${message} PARENT_SCOPE)
  set(HIDDEN_MESSAGE_${member}_ISA ${HIDDEN_MESSAGE_${toolchain}_${described_flags}_ISA}
      PARENT_SCOPE)
  set(HIDDEN_MESSAGE_${member}_PLACEMENT "${placement}" PARENT_SCOPE)
  set(HIDDEN_MESSAGE_${member}_DECOYS "${decoys}" PARENT_SCOPE)
  set(HIDDEN_MESSAGE_${member}_RUNG "${rung}" PARENT_SCOPE)
endmacro()

# Sets <out_var> to <value> as a JSON string, quoted, with each character that JSON escapes
# escaped: a path may hold a backslash or a quote.
function(hidden_message_json_string value out_var)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  string(REPLACE "\r" "\\r" value "${value}")
  set(${out_var} "\"${value}\"" PARENT_SCOPE)
endfunction()

# The members of <toolchain> in the members document at <path>: matrix/members.json, which
# tools/matrix.py sync writes of the public corpus, or a held-out plan, which tools/held_out.py
# writes, both as tools/known_answer/matrix.py's built_member gives them; this function decides
# nothing of who they are. Sets <out_var> to their names and, for each, with m standing for
# HIDDEN_MESSAGE_<name>: <m>_TEXT_HEX, <m>_KEY (the checked key byte), <m>_FLAGS, <m>_CONFIG
# (RELEASE or DEBUG, the tree it is built in), <m>_LEVEL, <m>_MESSAGE, <m>_ISA (the instruction
# set its level's code may use), <m>_PLACEMENT (the seed its other data is drawn from, in hex, or
# empty where the record lies alone), <m>_DECOYS (its decoys, each a JSON object of its key and
# text in hex, as the scripts take them), <m>_RUNG (theirs: unreferenced or referenced, empty
# where it has none) and <m>_POSITION, its place in the document from 0. The
# text and key are held to the program's rules here too.
function(hidden_message_read_members path toolchain out_var)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  file(READ ${path} document)
  string(JSON count ERROR_VARIABLE error LENGTH "${document}" members)
  if(error)
    message(FATAL_ERROR "${path}: not a members document: ${error}")
  endif()
  hidden_message_check_texts(--members "${path}" "${toolchain}")
  set(members)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON row GET "${document}" members ${i} toolchain)
      if(NOT row STREQUAL toolchain)
        continue()
      endif()
      foreach(field IN ITEMS name level message text_hex key placement rung)
        string(JSON ${field} ERROR_VARIABLE error GET "${document}" members ${i} ${field})
        if(error)
          message(FATAL_ERROR "${path}: members[${i}]: ${error}")
        endif()
      endforeach()
      hidden_key_byte("${key}" byte)
      string(JSON decoy_count LENGTH "${document}" members ${i} decoys)
      set(decoys)
      if(decoy_count GREATER 0)
        math(EXPR last_decoy "${decoy_count} - 1")
        foreach(j RANGE ${last_decoy})
          string(JSON decoy_key GET "${document}" members ${i} decoys ${j} key)
          string(JSON decoy_hex GET "${document}" members ${i} decoys ${j} text_hex)
          hidden_key_byte("${decoy_key}" decoy_byte)
          list(APPEND decoys "{\"key\":\"${decoy_key}\",\"text_hex\":\"${decoy_hex}\"}")
        endforeach()
      endif()
      list(APPEND members ${name})
      hidden_message_describe(${name} ${toolchain} ${level} ${message} "${text_hex}" ${byte}
                              "${placement}" "${decoys}" "${rung}")
      set(HIDDEN_MESSAGE_${name}_POSITION ${i} PARENT_SCOPE)
    endforeach()
  endif()
  set(${out_var} ${members} PARENT_SCOPE)
endfunction()

# Sets <out_var> to the name of <toolchain>'s member at <level> of <message>, with the suffix of
# the last argument where it is given: PLACED, or the suffix of a rung of decoys (DECOYS,
# REFERENCED or COMPUTED, as matrix/matrix.cmake names them).
function(hidden_message_member_name out_var toolchain level message)
  string(CONFIGURE "${HIDDEN_MESSAGE_MEMBER_NAME}" name @ONLY)
  if(ARGN)
    string(TOUPPER "${ARGN}" kind)
    if(NOT DEFINED HIDDEN_MESSAGE_MEMBER_${kind})
      message(FATAL_ERROR "hidden_message_member_name: no member's suffix is named ${ARGN}")
    endif()
    string(APPEND name ${HIDDEN_MESSAGE_MEMBER_${kind}})
  endif()
  set(${out_var} ${name} PARENT_SCOPE)
endfunction()

# Sets <prefix>_<kind> for each kind of <member>'s files (EXE, MANIFEST, MAP, PDB) to where it lies
# in the corpus at <corpus>.
# hidden_message_tree_files(<prefix> <dir>): sets <prefix>_EXE, <prefix>_MANIFEST, <prefix>_MAP and
# <prefix>_PDB to the files that a tree builds of the program or a member in <dir>.
function(hidden_message_tree_files prefix dir)
  foreach(kind IN ITEMS EXE MANIFEST MAP PDB)
    set(${prefix}_${kind} ${dir}/${HIDDEN_MESSAGE_BUILT_${kind}} PARENT_SCOPE)
  endforeach()
endfunction()

function(hidden_message_corpus_files prefix corpus member)
  foreach(kind IN ITEMS EXE MANIFEST MAP PDB)
    string(CONFIGURE "${HIDDEN_MESSAGE_CORPUS_${kind}}" path @ONLY)
    set(${prefix}_${kind} ${corpus}/${path} PARENT_SCOPE)
  endforeach()
endfunction()
