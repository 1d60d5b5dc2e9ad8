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

# Stops the configure step if <hex>, a message's bytes in hexadecimal, is too long for the buffer
# the message is revealed into or is not UTF-8; <what> names the message in what it says.
function(hidden_message_check_hex hex what)
  string(LENGTH "${hex}" digits)
  math(EXPR bytes "${digits} / 2")
  if(bytes GREATER HIDDEN_MESSAGE_MAX_BYTES)
    message(FATAL_ERROR "${what} is ${bytes} bytes long, too long for the program's "
                        "${HIDDEN_MESSAGE_BUFFER_SIZE}-byte buffer, which must hold the text and "
                        "its terminating zero: it may be at most ${HIDDEN_MESSAGE_MAX_BYTES} bytes.")
  endif()
  # Well-formed UTF-8, byte pair by byte pair: the answer the build writes down is UTF-8 text.
  set(tail "[89ab][0-9a-f]")
  string(JOIN "|" utf8
    "[0-7][0-9a-f]"
    "(c[2-9a-f]|d[0-9a-f])${tail}"
    # Three bytes, without the surrogates.
    "e0[ab][0-9a-f]${tail}" "e[1-9a-cef]${tail}${tail}" "ed[89][0-9a-f]${tail}"
    # Four bytes, up to U+10FFFF.
    "f0(9[0-9a-f]|[ab][0-9a-f])${tail}${tail}" "f[1-3]${tail}${tail}${tail}"
    "f48[0-9a-f]${tail}${tail}"
  )
  if(NOT hex MATCHES "^(${utf8})*$")
    message(FATAL_ERROR "${what} is not valid UTF-8 text; it must be, and may be at most "
                        "${HIDDEN_MESSAGE_MAX_BYTES} bytes long.")
  endif()
  # The program prints up to the first zero byte: a text past one could never be printed whole.
  if(hex MATCHES "^(..)*00")
    message(FATAL_ERROR "${what} holds a zero byte, where the printed text would end: the "
                        "program could never print the rest of it.")
  endif()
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
# <toolchain> at <level> (debug for the debug build), as hidden_message_members describes them.
# Stops the configure step if the toolchain has no such level.
macro(hidden_message_describe member toolchain level message hex key placement decoys)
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
endmacro()

# The corpus of <toolchain>: each message of the table at each of the toolchain's levels, the
# placed members of the table, each a level and message whose record lies among other data, and
# the decoyed message at each level, placed with the table's decoys among that data, built in its
# release tree; then the debug build of the default message, with its debug information.
# Sets <out_var> to the members' names, <toolchain>-<level>-<message> (gcc-O2-default, say),
# <toolchain>-<level>-<message>-placed, <toolchain>-<level>-<message>-decoys and
# <toolchain>-debug-<message>, and for each member, with m standing for HIDDEN_MESSAGE_<name>:
# <m>_TEXT_HEX, <m>_KEY (the checked key byte), <m>_FLAGS, <m>_CONFIG (RELEASE or DEBUG, the tree
# it is built in), <m>_LEVEL, <m>_MESSAGE, <m>_ISA (the instruction set its level's code may
# use), <m>_PLACEMENT (the seed its other data is drawn from, in hex, or empty where the record
# lies alone) and <m>_DECOYS (its decoys, each <key>:<text in hex>, or empty).
function(hidden_message_members toolchain out_var)
  set(entries)
  foreach(level IN LISTS HIDDEN_MESSAGE_${toolchain}_LEVELS)
    foreach(message IN LISTS HIDDEN_MESSAGE_NAMES)
      list(APPEND entries ${level}:${message}:)
    endforeach()
  endforeach()
  foreach(placed IN LISTS HIDDEN_MESSAGE_PLACED)
    list(APPEND entries ${placed}:placed)
  endforeach()
  foreach(level IN LISTS HIDDEN_MESSAGE_${toolchain}_LEVELS)
    list(APPEND entries ${level}:${HIDDEN_MESSAGE_DECOYED}:decoys)
  endforeach()
  list(APPEND entries debug:${HIDDEN_MESSAGE_DEFAULT_NAME}:)
  # Each message read and checked once, whatever the levels it is built at.
  foreach(message IN LISTS HIDDEN_MESSAGE_NAMES)
    hidden_message_row_hex(${message} hex_of_${message})
    hidden_key_byte("${HIDDEN_MESSAGE_${message}_KEY}" key_of_${message})
  endforeach()
  set(members)
  foreach(entry IN LISTS entries)
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 level)
    list(GET entry 1 message)
    list(GET entry 2 placed)
    hidden_message_member_name(member ${toolchain} ${level} ${message} ${placed})
    set(placement)
    set(decoys)
    if(placed)
      # A public seed: what is drawn from it is there to be seen, as the rest of the corpus is.
      string(SHA256 placement "placement of ${member}")
    endif()
    if(placed STREQUAL "decoys")
      set(decoys ${HIDDEN_MESSAGE_DECOYS})
    endif()
    list(APPEND members ${member})
    hidden_message_describe(${member} ${toolchain} ${level} ${message} "${hex_of_${message}}"
                            ${key_of_${message}} "${placement}" "${decoys}")
  endforeach()
  set(${out_var} ${members} PARENT_SCOPE)
endfunction()

# The members of <toolchain> in the held-out corpus that the plan at <plan> describes, one a line:
# name, toolchain, level, the kind of text, key, placement seed, the text's bytes in hex and the
# decoys (each <key>:<text in hex>, comma-separated), tab-separated, as tools/held_out.py writes
# them. Sets <out_var> and each member's variables as
# hidden_message_members does, and <m>_POSITION, its line's place in the plan, from 0; the text
# and key are held to the program's rules here too.
function(hidden_message_held_out_members plan toolchain out_var)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${plan})
  file(STRINGS ${plan} lines)
  set(members)
  set(position -1)
  foreach(line IN LISTS lines)
    math(EXPR position "${position} + 1")
    string(REPLACE "\t" ";" fields "${line}")
    list(GET fields 0 member)
    list(GET fields 1 row)
    list(GET fields 2 level)
    list(GET fields 3 kind)
    list(GET fields 4 key)
    list(GET fields 5 placement)
    # An empty text, or no decoys, leaves a field empty, which the list does not keep.
    string(REPEAT "[^\t]*\t" 6 fields_before)
    string(REGEX MATCH "^${fields_before}([0-9a-f]*)\t?([^\t]*)$" matched "${line}")
    if(NOT matched)
      message(FATAL_ERROR "${plan}: the line of ${member} is not as tools/held_out.py writes it")
    endif()
    set(hex "${CMAKE_MATCH_1}")
    string(REPLACE "," ";" decoys "${CMAKE_MATCH_2}")
    foreach(decoy IN LISTS decoys)
      string(REGEX MATCH "^(0x[0-9a-f][0-9a-f]):([0-9a-f]+)$" matched "${decoy}")
      if(NOT matched)
        message(FATAL_ERROR "${plan}: a decoy of ${member} is not <key>:<text in hex>: ${decoy}")
      endif()
    endforeach()
    if(NOT row STREQUAL toolchain)
      continue()
    endif()
    hidden_key_byte("${key}" byte)
    hidden_message_check_hex("${hex}" "${plan}: the text of ${member}")
    list(APPEND members ${member})
    hidden_message_describe(${member} ${toolchain} ${level} ${kind} "${hex}" ${byte}
                            "${placement}" "${decoys}")
    set(HIDDEN_MESSAGE_${member}_POSITION ${position} PARENT_SCOPE)
  endforeach()
  set(${out_var} ${members} PARENT_SCOPE)
endfunction()

# Sets <out_var> to the name of <toolchain>'s member at <level> of <message>, placed where the
# last argument is given (PLACED, or placed as the members' entries say it), with decoys where it
# is DECOYS (or decoys).
function(hidden_message_member_name out_var toolchain level message)
  string(CONFIGURE "${HIDDEN_MESSAGE_MEMBER_NAME}" name @ONLY)
  string(TOUPPER "${ARGN}" kind)
  if(kind STREQUAL "DECOYS")
    string(APPEND name ${HIDDEN_MESSAGE_MEMBER_DECOYS})
  elseif(ARGN)
    string(APPEND name ${HIDDEN_MESSAGE_MEMBER_PLACED})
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
