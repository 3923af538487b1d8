# Packaging of the host program. On Linux `cmake --install` lays out the program, App, a desktop
# entry, the icon, the AppStream metainfo and the package's documents, and `cpack -G DEB` packs
# the same files; on Apple platforms the build makes an application bundle with App inside,
# its property list, and signs it with the sandbox entitlements.
include(GNUInstallDirs)
set(_kiv_packaging ${CMAKE_CURRENT_LIST_DIR})
set(KIV_BUNDLE_IDENTIFIER "market.kiv.signer.${KIV_ROLE}" CACHE STRING
    "Bundle identifier of the Apple application bundle")
set(KIV_CODESIGN_IDENTITY "-" CACHE STRING
    "Code-signing identity for the Apple bundle (- signs ad hoc)")

target_compile_definitions(${KIV_SIGNER_PROGRAM} PRIVATE KIV_DESKTOP_ID="${KIV_DESKTOP_ID}")

# start.sh reads the program's path from here, whatever the role.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/signer-program
     CONTENT "$<TARGET_FILE:${KIV_SIGNER_PROGRAM}>\n")
add_custom_target(kiv-signer)
add_dependencies(kiv-signer ${KIV_SIGNER_PROGRAM} kiv-configuration-checked)

if(APPLE)
  # The run path is the bundle's own from the first link, so installing rewrites nothing (which
  # would break the signature) and no build folder is searched.
  set_target_properties(${KIV_SIGNER_PROGRAM} PROPERTIES
    MACOSX_BUNDLE TRUE
    MACOSX_BUNDLE_INFO_PLIST ${_kiv_packaging}/Info.plist.in
    MACOSX_BUNDLE_BUNDLE_NAME "KIV Escrow Signer"
    MACOSX_BUNDLE_GUI_IDENTIFIER ${KIV_BUNDLE_IDENTIFIER}
    MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
    MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
    INSTALL_RPATH "@executable_path/../Frameworks"
    BUILD_WITH_INSTALL_RPATH ON)
  # App, Qt and the other libraries travel inside the bundle; the bundle is signed last, with the
  # entitlements: the sandbox, read-write access to the files the user picks, and nothing else
  # (no network, no keychain access group).
  include(${PROJECT_SOURCE_DIR}/cmake/KivAppleBundle.cmake)
  kiv_check_linked_architectures()
  kiv_apple_bundle(${KIV_SIGNER_PROGRAM} ${_kiv_packaging}/KIV_Signer.entitlements)
  add_dependencies(kiv-signer kiv-bundle)
  install(TARGETS ${KIV_SIGNER_PROGRAM} BUNDLE DESTINATION .)
else()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    message(FATAL_ERROR "CMAKE_INSTALL_BINDIR and CMAKE_INSTALL_LIBDIR must be relative to the "
                        "prefix: the program finds App relative to itself")
  endif()
  # App lives in a folder of this edition's own, in the build tree as installed, so that two
  # editions in one prefix, or one build folder configured for another role, never load each
  # other's library. The program finds it through a run path relative to itself, the same in
  # the build tree and installed: installing rewrites nothing, and no build folder's path ends
  # up in the program.
  # Debian keeps a package's private libraries in the multiarch folder, out of ldconfig's way.
  if(CMAKE_LIBRARY_ARCHITECTURE)
    set(KIV_APP_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/${KIV_DESKTOP_ID})
  else()
    set(KIV_APP_LIBDIR ${CMAKE_INSTALL_LIBDIR}/${KIV_DESKTOP_ID})
  endif()
  set(KIV_APP_LIBDIR ${KIV_APP_LIBDIR} PARENT_SCOPE)  # for the packaging tests
  file(RELATIVE_PATH _kiv_app_from_program /${CMAKE_INSTALL_BINDIR} /${KIV_APP_LIBDIR})
  get_filename_component(_kiv_app_build_dir
                         ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${_kiv_app_from_program} ABSOLUTE)
  set_target_properties(App PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${_kiv_app_build_dir})
  set_target_properties(${KIV_SIGNER_PROGRAM} PROPERTIES
    INSTALL_RPATH "$ORIGIN/${_kiv_app_from_program}"
    BUILD_WITH_INSTALL_RPATH ON)

  set(KIV_PACKAGE_MAINTAINER "KIV Market signer developers <signer@kiv.example>" CACHE STRING
      "Maintainer named in the Debian package and its changelog")
  # Dates of this release, from the source's own time (cmake/KivReproducible.cmake).
  string(TIMESTAMP KIV_RELEASE_YEAR "%Y" UTC)
  string(TIMESTAMP KIV_RELEASE_DATE "%Y-%m-%d" UTC)
  string(TIMESTAMP KIV_RELEASE_TIME "%a, %d %b %Y %H:%M:%S +0000" UTC)

  install(TARGETS ${KIV_SIGNER_PROGRAM} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A shared library is data to the loader: not executable (Debian policy).
  install(TARGETS App LIBRARY DESTINATION ${KIV_APP_LIBDIR}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  configure_file(${_kiv_packaging}/kiv-signer.desktop.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${KIV_DESKTOP_ID}.desktop @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${KIV_DESKTOP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${_kiv_packaging}/kiv-signer.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME ${KIV_DESKTOP_ID}.svg)
  foreach(_kiv_document changelog copyright)
    configure_file(${_kiv_packaging}/${_kiv_document}.in ${CMAKE_CURRENT_BINARY_DIR}/${_kiv_document}
                   @ONLY)
  endforeach()
  configure_file(${_kiv_packaging}/kiv-signer.1.in ${CMAKE_CURRENT_BINARY_DIR}/${KIV_SIGNER_PROGRAM}.1
                 @ONLY)
  configure_file(${_kiv_packaging}/kiv-signer.metainfo.xml.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${KIV_APPSTREAM_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${KIV_APPSTREAM_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  # The manual page and the package's copyright and changelog; gzip -n leaves the time out.
  find_program(KIV_GZIP gzip REQUIRED)
  foreach(_kiv_document changelog ${KIV_SIGNER_PROGRAM}.1)
    execute_process(COMMAND ${KIV_GZIP} -9 -n -k -f ${CMAKE_CURRENT_BINARY_DIR}/${_kiv_document}
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${KIV_SIGNER_PROGRAM}.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${KIV_PACKAGE_NAME})
  include(${PROJECT_SOURCE_DIR}/cmake/KivPackage.cmake)
endif()
