# The SDK as a Windows developer receives it (cmake --install):
#   include/tormeli.h      the published header
#   lib/libtormeli.dll.a   import library for MinGW
#   lib/tormeli.lib        import library for Microsoft's linker
#   bin/tormeli.dll        the library
#   bin/tormeli_example.exe (with the example, examples/)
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

install(FILES ${CMAKE_SOURCE_DIR}/SDK/include/tormeli.h DESTINATION include)
install(FILES ${TORMELI_IMPLIB} ${TORMELI_MSVC_IMPLIB} DESTINATION lib)
install(FILES $<TARGET_FILE:tormeli> DESTINATION bin)
