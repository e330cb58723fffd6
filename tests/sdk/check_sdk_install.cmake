# The SDK from a build folder of its own, built the way tools/run-example.sh builds it: configured,
# then the target tormeli_sdk alone.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DMAKE_PROGRAM=... -DCC=... -DOBJDUMP=...
#         -DEMULATOR=... -DWINE_BUILD_DIR=... -P check_sdk_install.cmake
#
# Before the build, the install refuses with a word on what to build and installs nothing. After
# it, the SDK holds every file, stripped binaries and the example's source; the installed example
# runs (against the simulated card linked into it), and its source builds as the SDK's
# examples/README.txt says, against the installed header and MinGW import library, into a
# program that runs beside the installed DLL and, with no card here, says it found none.
include(${CMAKE_CURRENT_LIST_DIR}/sdk_checks.cmake)
require_vars(SOURCE_DIR WORK_DIR GENERATOR CC OBJDUMP EMULATOR WINE_BUILD_DIR)

# Runs a Windows program under Wine in dir, in the tests' Wine prefix; sets <prefix>_rc and
# <prefix>_out.
function(run_windows prefix dir)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TORMELI_WINE_BUILD_DIR=${WINE_BUILD_DIR}
                          ${EMULATOR} ${ARGN}
                  WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  message("${ARGN} (exit code ${rc}):\n${out}${err}")
  set(${prefix}_rc ${rc} PARENT_SCOPE)
  set(${prefix}_out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(build ${WORK_DIR}/build)
set(prefix ${WORK_DIR}/sdk)
set(make_program)
if(MAKE_PROGRAM)
  set(make_program -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR} ${make_program}
    -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/toolchain-i686-mingw.cmake)

# Nothing built yet: the install must say what to build, and leave nothing behind.
execute_process(COMMAND ${CMAKE_COMMAND} --install ${build} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the install of an unbuilt folder succeeded:\n${out}")
endif()
if(NOT err MATCHES "--target tormeli_sdk")
  message(FATAL_ERROR "the install of an unbuilt folder does not say what to build:\n${err}")
endif()
file(GLOB_RECURSE left ${prefix}/*)
if(left)
  message(FATAL_ERROR "the refused install left files behind: ${left}")
endif()

run(${CMAKE_COMMAND} --build ${build} --target tormeli_sdk)
run(${CMAKE_COMMAND} --install ${build} --prefix ${prefix})
check_sdk_contents(${prefix} ${OBJDUMP})

# The installed example, stripped, still runs its whole road against the simulated card.
file(MAKE_DIRECTORY ${WORK_DIR}/example)
run_windows(installed ${WORK_DIR}/example ${prefix}/bin/tormeli_example.exe picture.bmp)
if(NOT installed_rc EQUAL 0 OR NOT installed_out MATCHES "running against the simulated card")
  message(FATAL_ERROR "the installed example did not run against the simulated card")
endif()

# The installed source, built against the DLL as examples/README.txt says.
file(MAKE_DIRECTORY ${WORK_DIR}/from_source)
set(exe ${WORK_DIR}/from_source/tormeli_example.exe)
run(${CC} -O2 -Wall -Werror -I${prefix}/include ${prefix}/examples/tormeli_example.c
    ${prefix}/lib/libtormeli.dll.a -o ${exe})
file(COPY ${prefix}/bin/tormeli.dll DESTINATION ${WORK_DIR}/from_source)
run_windows(source ${WORK_DIR}/from_source ${exe})
if(NOT source_rc EQUAL 1 OR NOT source_out MATCHES "TORMELI_EnumInit failed: TORMELI_Err_NoDevice")
  message(FATAL_ERROR "the example built against tormeli.dll did not report that it found no card")
endif()
