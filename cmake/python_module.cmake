# fdlink_python_with(MODULE VAR): VAR is the first python3 that has MODULE, empty when none.
# Debian's python3-* modules belong to the system python3, which another python3 earlier on
# PATH (pyenv, a virtual environment) hides: the one on PATH is tried first, then the system's.
function(fdlink_python_with module var)
    find_program(FDLINK_PYTHON3 NAMES python3)
    foreach(candidate IN ITEMS ${FDLINK_PYTHON3} /usr/bin/python3)
        execute_process(
            COMMAND ${candidate} -c
                    "import importlib.util, sys; sys.exit(importlib.util.find_spec('${module}') is None)"
            RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
        if(missing EQUAL 0)
            set(${var} ${candidate} PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${var} "" PARENT_SCOPE)
endfunction()
