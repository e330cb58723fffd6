# Installs the SDK into a prefix of its own, builds tests/sdk/sdk_client.c against the installed
# header and one of its import libraries, and runs the program under Wine beside the installed DLL.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DLINKER=mingw|msvc -DCC=... \
#         -DOBJDUMP=... [-DLLD_LINK=... -DLLVM_DLLTOOL=...] -DEMULATOR=... -P check_sdk_client.cmake
#
# LINKER mingw links libtormeli.dll.a with the MinGW compiler driver; LINKER msvc links tormeli.lib
# with lld-link, the linker that takes what Microsoft's link.exe takes (with /SAFESEH, its default
# for x86), and a kernel32 import library in Microsoft's format.
include(${CMAKE_CURRENT_LIST_DIR}/sdk_checks.cmake)
require_vars(BUILD_DIR SOURCE_DIR WORK_DIR LINKER CC OBJDUMP EMULATOR)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(prefix ${WORK_DIR}/sdk)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
check_sdk_contents(${prefix} ${OBJDUMP})

# No C runtime: the program's entry point is sdk_client_main and it imports only kernel32.
set(obj ${WORK_DIR}/sdk_client.obj)
run(${CC} -std=c99 -Wall -Wextra -Werror -O2 -ffreestanding -fno-builtin -fno-stack-protector
    -maccumulate-outgoing-args -I${prefix}/include -c ${SOURCE_DIR}/tests/sdk/sdk_client.c -o ${obj})

set(exe ${WORK_DIR}/sdk_client.exe)
if(LINKER STREQUAL "mingw")
  run(${CC} -nostdlib -Wl,-e,_sdk_client_main -Wl,--subsystem,console -o ${exe} ${obj}
      ${prefix}/lib/libtormeli.dll.a -lkernel32)
elseif(LINKER STREQUAL "msvc")
  file(WRITE ${WORK_DIR}/kernel32.def
       "LIBRARY kernel32.dll\nEXPORTS\n  ExitProcess@4\n  GetModuleHandleA@4\n  GetProcAddress@8\n"
       "  GetStdHandle@4\n  WriteFile@20\n  lstrlenA@4\n")
  run(${LLVM_DLLTOOL} -m i386 -k -d ${WORK_DIR}/kernel32.def -l ${WORK_DIR}/kernel32.lib)
  run(${LLD_LINK} /nologo /safeseh /entry:sdk_client_main /subsystem:console /nodefaultlib
      /out:${exe} ${obj} ${prefix}/lib/tormeli.lib ${WORK_DIR}/kernel32.lib)
else()
  message(FATAL_ERROR "LINKER must be mingw or msvc")
endif()

file(COPY ${prefix}/bin/tormeli.dll DESTINATION ${WORK_DIR})
# The tests' Wine prefix, which the emulator wrapper names after the tests' build folder.
execute_process(COMMAND ${CMAKE_COMMAND} -E env TORMELI_WINE_BUILD_DIR=${BUILD_DIR}/tests
                        ${EMULATOR} ${exe}
                WORKING_DIRECTORY ${WORK_DIR}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "sdk_client.exe (${LINKER} link) ended with ${rc}\n${err}")
endif()
