# Holds matrix/matrix.json to its schema and rules through tools/matrix.py, whose one line says
# where a broken table breaks one, and matrix/matrix.cmake, which the build reads, to the table as
# it stands. The project includes this before project(), whose toolchain file is the first to
# read that file; so the table is checked before anything reads it, and the compiler checks' own
# projects, which read it again, find it checked.
# CMake reads a ';' in a path as a list's separator, and so would every path of the build here:
# such a checkout is refused at once, in one line, rather than in a page of errors later.
if(CMAKE_CURRENT_LIST_DIR MATCHES ";")
  get_filename_component(checkout "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
  message(FATAL_ERROR "the checkout's path (${checkout}) holds a ';', which CMake takes for a "
                      "list's separator: move the checkout to a path without one")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/Python.cmake)

# A tree checks the table once, and again only when the table, its schema or the rules change:
# a user who changes a setting configures again, and finds it as checked as before.
set(digests)
foreach(input IN ITEMS matrix/matrix.json matrix/matrix.cmake matrix/members.json
                       schemas/matrix.schema.json
                       tools/matrix.py tools/known_answer/matrix.py
                       tools/known_answer/schema.py tools/known_answer/program.py
                       tools/known_answer/corpus_layout.py)
  file(SHA256 ${CMAKE_CURRENT_LIST_DIR}/../${input} digest)
  list(APPEND digests ${digest})
endforeach()
string(SHA256 digest "${digests}")
if(NOT HIDDEN_MESSAGE_MATRIX_CHECKED STREQUAL digest)
  execute_process(COMMAND ${HIDDEN_MESSAGE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/../tools/matrix.py
                          valid
                  RESULT_VARIABLE invalid ERROR_VARIABLE why ERROR_STRIP_TRAILING_WHITESPACE)
  if(invalid)
    message(FATAL_ERROR "${why}")
  endif()
  set(HIDDEN_MESSAGE_MATRIX_CHECKED ${digest} CACHE INTERNAL
      "the digest of the matrix, its schema and its rules, as last checked in this tree")
endif()
