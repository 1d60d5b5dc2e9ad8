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

# Stops the configure step unless that Python can import each of the modules (python3-<module>).
function(hidden_message_python_modules)
  string(JOIN ", " modules ${ARGN})
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import ${modules}"
                  RESULT_VARIABLE missing OUTPUT_QUIET ERROR_VARIABLE error)
  if(missing)
    list(TRANSFORM ARGN PREPEND python3- OUTPUT_VARIABLE packages)
    string(JOIN ", " packages ${packages})
    message(FATAL_ERROR "${Python3_EXECUTABLE} cannot import ${modules} (Debian: ${packages}):\n"
                        "${error}")
  endif()
endfunction()
