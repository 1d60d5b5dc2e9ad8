# The message the program hides and the key byte it is enciphered with, both chosen when the
# build is configured and checked then, since nothing checks them when the program runs.

include(${CMAKE_CURRENT_LIST_DIR}/Matrix.cmake)
set(HIDDEN_MESSAGE_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/../src/hidden_message_config.h.in)
# The program reveals into 256 bytes: the text and its terminating zero.
set(HIDDEN_MESSAGE_MAX_BYTES 255)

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

# Sets <out_var> to the bytes of <message> in lower-case hexadecimal; stops the configure step if
# the message is not UTF-8 or too long for the buffer it is revealed into.
function(hidden_message_hex message out_var)
  string(HEX "${message}" hex)
  string(LENGTH "${hex}" digits)
  math(EXPR bytes "${digits} / 2")
  if(bytes GREATER HIDDEN_MESSAGE_MAX_BYTES)
    message(FATAL_ERROR "HIDDEN_MESSAGE is ${bytes} bytes long, too long for the program's "
                        "256-byte buffer, which must hold the text and its terminating zero: "
                        "it may be at most ${HIDDEN_MESSAGE_MAX_BYTES} bytes.")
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
    message(FATAL_ERROR "HIDDEN_MESSAGE is not valid UTF-8 text; it must be, and may be at most "
                        "${HIDDEN_MESSAGE_MAX_BYTES} bytes long.")
  endif()
  set(${out_var} "${hex}" PARENT_SCOPE)
endfunction()

# The HIDDEN_MESSAGE and HIDDEN_KEY cache entries, checked. Sets HIDDEN_KEY_BYTE and
# HIDDEN_MESSAGE_HEX for the build.
macro(hidden_message_options)
  set(HIDDEN_MESSAGE "${HIDDEN_MESSAGE_DEFAULT}" CACHE STRING
      "The message the program hides and prints: UTF-8, at most ${HIDDEN_MESSAGE_MAX_BYTES} bytes")
  set(HIDDEN_KEY "${HIDDEN_KEY_DEFAULT}" CACHE STRING
      "The key byte the message is enciphered with: 1 to 255, decimal or 0x hexadecimal")
  hidden_key_byte("${HIDDEN_KEY}" HIDDEN_KEY_BYTE)
  # A cache entry cannot keep a line break: CMake stores only what comes before the first one.
  # So a message with line breaks is also kept whole, as hex, and stands for as long as
  # HIDDEN_MESSAGE still holds the part that CMake kept of it.
  if(DEFINED CACHE{HIDDEN_MESSAGE_KEPT_PART}
     AND HIDDEN_MESSAGE STREQUAL "$CACHE{HIDDEN_MESSAGE_KEPT_PART}")
    set(HIDDEN_MESSAGE_HEX "$CACHE{HIDDEN_MESSAGE_WHOLE_HEX}")
  else()
    hidden_message_hex("${HIDDEN_MESSAGE}" HIDDEN_MESSAGE_HEX)
    if(HIDDEN_MESSAGE MATCHES "\n")
      string(REGEX REPLACE "\n.*" "" kept "${HIDDEN_MESSAGE}")
      set(HIDDEN_MESSAGE_KEPT_PART "${kept}" CACHE INTERNAL "")
      set(HIDDEN_MESSAGE_WHOLE_HEX "${HIDDEN_MESSAGE_HEX}" CACHE INTERNAL "")
      message(STATUS "HIDDEN_MESSAGE holds line breaks; the build keeps it whole")
    else()
      unset(HIDDEN_MESSAGE_KEPT_PART CACHE)
      unset(HIDDEN_MESSAGE_WHOLE_HEX CACHE)
    endif()
  endif()
endmacro()

# Writes <header> from src/hidden_message_config.h.in: the key, and the message as a string literal
# of hex escapes alone, so that no message can change what the generated source says.
function(hidden_message_config_header key_byte message_hex header)
  string(REGEX REPLACE "(..)" "\\\\x\\1" HIDDEN_MESSAGE_LITERAL "${message_hex}")
  set(HIDDEN_KEY_BYTE "${key_byte}")
  configure_file(${HIDDEN_MESSAGE_TEMPLATE} ${header} @ONLY)
endfunction()

# The corpus of <toolchain>: each message of the table at each of the toolchain's levels, built
# in its release tree, then the debug build of the default message, with its debug information.
# Sets <out_var> to the members' names, <toolchain>-<level>-<message> (gcc-O2-default, say) and
# <toolchain>-debug-<message>, and for each member <name>_TEXT_HEX, <name>_KEY (the checked key
# byte), <name>_FLAGS, <name>_CONFIG (RELEASE or DEBUG, the tree it is built in), <name>_LEVEL
# and <name>_MESSAGE.
function(hidden_message_members toolchain out_var)
  set(members)
  set(debug_level ${HIDDEN_MESSAGE_${toolchain}_DEBUG_LEVEL})
  foreach(level IN LISTS HIDDEN_MESSAGE_${toolchain}_LEVELS ITEMS debug)
    set(config RELEASE)
    set(messages ${HIDDEN_MESSAGE_NAMES})
    set(flags_level ${level})
    if(level STREQUAL "debug")
      set(config DEBUG)
      set(messages ${HIDDEN_MESSAGE_DEFAULT_NAME})
      set(flags_level ${debug_level})
    endif()
    foreach(message IN LISTS messages)
      set(member ${toolchain}-${level}-${message})
      list(APPEND members ${member})
      hidden_message_hex("${HIDDEN_MESSAGE_${message}_TEXT}" hex)
      hidden_key_byte("${HIDDEN_MESSAGE_${message}_KEY}" byte)
      set(${member}_TEXT_HEX "${hex}" PARENT_SCOPE)
      set(${member}_KEY ${byte} PARENT_SCOPE)
      set(${member}_FLAGS ${HIDDEN_MESSAGE_${toolchain}_${flags_level}_FLAGS} PARENT_SCOPE)
      set(${member}_CONFIG ${config} PARENT_SCOPE)
      set(${member}_LEVEL ${level} PARENT_SCOPE)
      set(${member}_MESSAGE ${message} PARENT_SCOPE)
    endforeach()
  endforeach()
  set(${out_var} ${members} PARENT_SCOPE)
endfunction()
