# Install forms: `cmake --install` and, from the native tree, a Debian
# package (`cpack -G DEB`). Installed layout, relative to the prefix:
#   bin/wym                      the builder (bin/wym.exe on Windows)
#   lib/wym/wymupd.exe           the Windows updater, the builder's default stub
#   lib/wym/wymupd-x.exe         the Windows updater that also reads the extended
#                                difference layout, the default stub of packages that hold it
#   lib/wym/wymupd, wymupd-x     the native updaters (Linux)
#   share/wym/texts.tsv          the message texts in Japanese and English, by id and name
#   share/man/man1/wym.1         the manual, made from the help texts
#   share/bash-completion/completions/wym
#   share/doc/wym/               README and the examples (descriptions, release folders, a CI recipe),
#                                copyright (wym's license), THIRD-PARTY-NOTICES.md and the mingw-w64
#                                runtime's notices
#   share/wym/                   the same license and notices beside the message texts
# The Windows updaters come from the win64 tree: WYM_WINDOWS_STUB and
# WYM_WINDOWS_STUB_X name them (default build/win64/wymupd.exe and
# wymupd-x.exe beside the sources, when they have been built).

include(GNUInstallDirs)

# wym's license and the notices of what its programs contain, shipped with them.
set(WYM_LICENSE_FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.md
    ${PROJECT_SOURCE_DIR}/packaging/mingw-w64-runtime.copyright)

if(WIN32)
  if(TARGET wym)
    install(TARGETS wym RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  foreach(stub wymupd wymupd-x)
    if(TARGET ${stub})
      # Beside the builder, where it looks for its default stub.
      install(TARGETS ${stub} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()
  install(FILES ${WYM_LICENSE_FILES} DESTINATION ${CMAKE_INSTALL_BINDIR})
  return()
endif()

set(WYM_WINDOWS_STUB "${PROJECT_SOURCE_DIR}/build/win64/wymupd.exe" CACHE FILEPATH
    "The Windows updater (wymupd.exe) to install beside the native tools")
set(WYM_WINDOWS_STUB_X "${PROJECT_SOURCE_DIR}/build/win64/wymupd-x.exe" CACHE FILEPATH
    "The Windows updater that reads the extended difference layout (wymupd-x.exe) to install beside the native tools")

if(TARGET wym)
  install(TARGETS wym RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
foreach(stub wymupd wymupd-x)
  if(TARGET ${stub})
    install(TARGETS ${stub} RUNTIME DESTINATION lib/wym)
  endif()
endforeach()
# Looked for when installing, not when configuring: the win64 tree is often
# built after this one is configured. A missing one is left out.
foreach(stub "${WYM_WINDOWS_STUB}" "${WYM_WINDOWS_STUB_X}")
  install(FILES "${stub}" DESTINATION lib/wym OPTIONAL)
endforeach()
install(FILES src/model/texts.tsv ${WYM_LICENSE_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/wym)
install(FILES ${WYM_LICENSE_FILES} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples USE_SOURCE_PERMISSIONS)

# The manual page and the bash completion, from the help texts (the option
# tables) of the tool just built. The page names where the examples are,
# which only the installation knows: it is made again for the prefix that
# `cmake --install` or cpack installs into.
find_package(Python3 COMPONENTS Interpreter)
if(TARGET wym AND Python3_FOUND AND NOT CMAKE_CROSSCOMPILING)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/wym.1 ${CMAKE_BINARY_DIR}/wym.bash-completion
                     COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/gen_man.py $<TARGET_FILE:wym>
                             ${CMAKE_BINARY_DIR}/wym.1 --completion ${CMAKE_BINARY_DIR}/wym.bash-completion
                             --doc-dir ${CMAKE_INSTALL_FULL_DOCDIR}
                     DEPENDS wym ${PROJECT_SOURCE_DIR}/scripts/gen_man.py VERBATIM)
  add_custom_target(wym_man ALL DEPENDS ${CMAKE_BINARY_DIR}/wym.1 ${CMAKE_BINARY_DIR}/wym.bash-completion)
  install(CODE "execute_process(COMMAND \"${Python3_EXECUTABLE}\" \"${PROJECT_SOURCE_DIR}/scripts/gen_man.py\"
                                        \"$<TARGET_FILE:wym>\" \"${CMAKE_BINARY_DIR}/installed/wym.1\"
                                        --doc-dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\"
                                COMMAND_ERROR_IS_FATAL ANY)")
  install(FILES ${CMAKE_BINARY_DIR}/installed/wym.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_BINARY_DIR}/wym.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME wym)
endif()

set(CPACK_PACKAGE_NAME wym)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "wym")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "builds self-extracting binary-difference updates for Windows applications")
set(CPACK_PACKAGE_DESCRIPTION
    "wym turns the folders of an old and a new release of a Windows application into one Update.exe that finds the installation, checks it, patches it and rolls back on any failure. It ships the Windows updater programs that every update starts with.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "wym developers <wym@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wine")
include(CPack)
