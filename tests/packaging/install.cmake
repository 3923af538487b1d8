# Installs the build into a fresh prefix and checks the layout: the program, App beside it in
# lib/ (found through the program's run path), the desktop entry and the icon.
#   cmake -DBUILD=<build folder> -DPREFIX=<empty folder> -DPROGRAM=<name> -DDESKTOP=<id>
#         -DBINDIR=.. -DLIBDIR=.. -DDATADIR=.. -P install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(path
    ${BINDIR}/${PROGRAM}
    ${LIBDIR}/libApp.so
    ${DATADIR}/applications/${DESKTOP}.desktop
    ${DATADIR}/icons/hicolor/scalable/apps/kivmarket-signer.svg)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(READ ${PREFIX}/${DATADIR}/applications/${DESKTOP}.desktop entry)
foreach(line "Exec=${PROGRAM}" "Icon=kivmarket-signer" "Type=Application" "StartupWMClass=${PROGRAM}")
  string(FIND "${entry}" "\n${line}\n" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "desktop entry lacks ${line}")
  endif()
endforeach()
execute_process(COMMAND ldd ${PREFIX}/${BINDIR}/${PROGRAM} OUTPUT_VARIABLE linked)
string(FIND "${linked}" "libApp.so => ${PREFIX}/" found)
if(found EQUAL -1)
  message(FATAL_ERROR "the installed program does not load the installed App:\n${linked}")
endif()
