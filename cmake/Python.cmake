# The project's Python, scripts/python: the one place that says which interpreter runs the
# project's scripts and which directories their modules come from. The build, the tests and the
# bench all run their scripts through it.
cmake_path(SET HIDDEN_MESSAGE_PYTHON NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/../scripts/python)
# The build's own scripts, and the package of the tools' modules they import, on which what they
# write depends.
cmake_path(SET HIDDEN_MESSAGE_SCRIPTS NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/scripts)
cmake_path(SET HIDDEN_MESSAGE_PACKAGE NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/../tools/known_answer)

# Stops the configure step unless that Python has each of the modules (python3-<module>): found
# where it looks for them, not imported, which would take a configure a fifth of a second.
function(hidden_message_python_modules)
  set(find [[import importlib.util, sys
print(*(m for m in sys.argv[1:] if importlib.util.find_spec(m) is None), end="")]])
  execute_process(COMMAND ${HIDDEN_MESSAGE_PYTHON} -c ${find} ${ARGN}
                  OUTPUT_VARIABLE missing RESULT_VARIABLE failed ERROR_VARIABLE error)
  if(failed)
    message(FATAL_ERROR "${HIDDEN_MESSAGE_PYTHON} cannot look for its modules: ${error}")
  elseif(missing)
    string(REPLACE " " ";" missing "${missing}")
    list(TRANSFORM missing PREPEND python3- OUTPUT_VARIABLE packages)
    string(JOIN ", " modules ${missing})
    string(JOIN ", " packages ${packages})
    message(FATAL_ERROR "${HIDDEN_MESSAGE_PYTHON} has no ${modules} (Debian: ${packages})")
  endif()
endfunction()
