# The SDK as a Windows developer receives it (cmake --install):
#   include/tormeli.h      the published header
#   lib/libtormeli.dll.a   import library for MinGW
#   lib/tormeli.lib        import library for Microsoft's linker
#   bin/tormeli.dll        the library (linked stripped)
#   bin/tormeli_example.exe and examples/ (with the example, examples/CMakeLists.txt)
# The target tormeli_sdk builds every file the install takes; the default build and
# tools/run-example.sh build it. The build folder keeps its own binaries with their debug
# information for development; the SDK gets copies without it.
# Both import libraries map each decorated standard-call symbol (_TORMELI_Prepare@8) to the DLL's
# export name (TORMELI_Prepare, or _noexp_TORMELI_WriteI2C@12 as it stands).

# tormeli.lib is written in the short import format of Microsoft's own tools by llvm-dlltool. The
# archive that GNU dlltool writes holds ordinary objects without the safe-exception-handler mark,
# which Microsoft's linker refuses in /SAFESEH images (its default for x86 in Visual Studio).
find_program(TORMELI_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15
                                        llvm-dlltool-14)
find_program(TORMELI_LLD_LINK NAMES lld-link lld-link-16 lld-link-15 lld-link-14)
set(TORMELI_MSVC_IMPLIB ${CMAKE_BINARY_DIR}/lib/tormeli.lib)
if(TORMELI_LLVM_DLLTOOL AND Python3_FOUND)
  add_custom_command(OUTPUT ${TORMELI_MSVC_IMPLIB}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/make_msvc_implib.py
            --dlltool ${TORMELI_LLVM_DLLTOOL} --def ${TORMELI_DEF} --out ${TORMELI_MSVC_IMPLIB}
    DEPENDS ${TORMELI_DEF} ${CMAKE_SOURCE_DIR}/tools/make_msvc_implib.py
    COMMENT "Import library for Microsoft's linker")
else()
  message(WARNING "llvm-dlltool not found (Debian package llvm): lib/tormeli.lib is a copy of "
                  "the MinGW import library, which Microsoft's linker takes only with /SAFESEH:NO")
  add_custom_command(OUTPUT ${TORMELI_MSVC_IMPLIB}
    COMMAND ${CMAKE_COMMAND} -E copy ${TORMELI_IMPLIB} ${TORMELI_MSVC_IMPLIB}
    DEPENDS ${TORMELI_IMPLIB}
    COMMENT "Import library for Microsoft's linker (copy of the MinGW one)")
endif()
add_custom_target(tormeli_msvc_implib ALL DEPENDS ${TORMELI_MSVC_IMPLIB})

add_custom_target(tormeli_sdk ALL)
add_dependencies(tormeli_sdk tormeli tormeli_implib tormeli_msvc_implib)

# tormeli_sdk_files(FILES|PROGRAMS <destination> <built file>...): built files that the SDK
# holds (PROGRAMS: executable ones). Whatever builds them must be a dependency of tormeli_sdk.
function(tormeli_sdk_files kind destination)
  set_property(TARGET tormeli_sdk APPEND PROPERTY TORMELI_SDK_BUILT_FILES ${ARGN})
  install(${kind} ${ARGN} DESTINATION ${destination})
endfunction()

# Before anything is installed: when a built file is missing (a build of only some targets, or
# none), the install says what to build and installs nothing.
set(built "$<TARGET_GENEX_EVAL:tormeli_sdk,$<TARGET_PROPERTY:tormeli_sdk,TORMELI_SDK_BUILT_FILES>>")
install(CODE "
  set(missing)
  foreach(file IN ITEMS \"$<JOIN:${built},\" \">\")
    if(NOT EXISTS \"\${file}\")
      list(APPEND missing \"\${file}\")
    endif()
  endforeach()
  if(missing)
    list(JOIN missing \"\n  \" missing)
    message(FATAL_ERROR \"The SDK is not built in ${CMAKE_BINARY_DIR}: build it with\n\"
                        \"  cmake --build ${CMAKE_BINARY_DIR} --target tormeli_sdk\n\"
                        \"(tools/test.sh and tools/run-example.sh do), then install again. \"
                        \"Missing:\n  \${missing}\")
  endif()
")

install(FILES ${CMAKE_SOURCE_DIR}/SDK/include/tormeli.h DESTINATION include)
tormeli_sdk_files(FILES lib ${TORMELI_IMPLIB} ${TORMELI_MSVC_IMPLIB})
tormeli_sdk_files(PROGRAMS bin $<TARGET_FILE:tormeli>)
