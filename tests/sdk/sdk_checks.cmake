# Helpers of the SDK tests' scripts.

# Stops unless every named variable was given (-D...).
function(require_vars)
  foreach(var ${ARGN})
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "${var} is not set")
    endif()
  endforeach()
endfunction()

# Runs a command; stops with its output when it fails.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

# What an installed SDK holds: every file, and binaries without the DWARF debug information that
# MinGW writes and Windows debuggers cannot read.
function(check_sdk_contents prefix objdump)
  foreach(f include/tormeli.h lib/libtormeli.dll.a lib/tormeli.lib bin/tormeli.dll
            bin/tormeli_example.exe examples/tormeli_example.c examples/README.txt)
    if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "the installed SDK lacks ${f}")
    endif()
  endforeach()
  foreach(f bin/tormeli.dll bin/tormeli_example.exe)
    execute_process(COMMAND ${objdump} -h ${prefix}/${f}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE sections ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${objdump} -h ${f} failed (${rc}): ${err}")
    endif()
    if(sections MATCHES "\\.debug_[a-z_]+")
      file(SIZE ${prefix}/${f} size)
      message(FATAL_ERROR "the installed ${f} (${size} bytes) carries debug information "
                          "(${CMAKE_MATCH_0})")
    endif()
  endforeach()
endfunction()
