# Debian's own Python, which python3-pefile, python3-unicorn and python3-jsonschema install into;
# another python3 may come first on PATH. Elsewhere, whatever Python CMake finds.
if(EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python with the project's modules")
endif()
# FindPython asks the interpreter through distutils, which setuptools would stand in for at a third
# of a second a question; Python's own answers at once, and FindPython goes on without it where
# it is missing.
set(ENV{SETUPTOOLS_USE_DISTUTILS} stdlib)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The build's own scripts, and how it runs one: Python with the tools' modules they share (the
# matrix, the schemas' checks, the map's reader, the keyed draws) on its path.
cmake_path(SET HIDDEN_MESSAGE_SCRIPTS NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/scripts)
cmake_path(SET HIDDEN_MESSAGE_TOOLS NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/../tools)
set(HIDDEN_MESSAGE_SCRIPT_PYTHON ${CMAKE_COMMAND} -E env PYTHONPATH=${HIDDEN_MESSAGE_TOOLS}
                                 ${Python3_EXECUTABLE})

# Stops the configure step unless that Python has each of the modules (python3-<module>): found
# where it looks for them, not imported, which would take a configure a fifth of a second.
function(hidden_message_python_modules)
  set(find [[import importlib.util, sys
print(*(m for m in sys.argv[1:] if importlib.util.find_spec(m) is None), end="")]])
  execute_process(COMMAND ${Python3_EXECUTABLE} -c ${find} ${ARGN}
                  OUTPUT_VARIABLE missing RESULT_VARIABLE failed ERROR_VARIABLE error)
  if(failed)
    message(FATAL_ERROR "${Python3_EXECUTABLE} cannot look for its modules: ${error}")
  elseif(missing)
    string(REPLACE " " ";" missing "${missing}")
    list(TRANSFORM missing PREPEND python3- OUTPUT_VARIABLE packages)
    string(JOIN ", " modules ${missing})
    string(JOIN ", " packages ${packages})
    message(FATAL_ERROR "${Python3_EXECUTABLE} has no ${modules} (Debian: ${packages})")
  endif()
endfunction()
