# Packaging of the host program. On Linux `cmake --install` lays out the program, App, a desktop
# entry and the icon; on Apple platforms the build makes an application bundle with App inside,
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
  set_target_properties(${KIV_SIGNER_PROGRAM} PROPERTIES
    MACOSX_BUNDLE TRUE
    MACOSX_BUNDLE_INFO_PLIST ${_kiv_packaging}/Info.plist.in
    MACOSX_BUNDLE_BUNDLE_NAME "KIV Escrow Signer"
    MACOSX_BUNDLE_GUI_IDENTIFIER ${KIV_BUNDLE_IDENTIFIER}
    MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
    MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
    BUILD_RPATH "@executable_path/../Frameworks"
    INSTALL_RPATH "@executable_path/../Frameworks")
  # App travels inside the bundle; the bundle is signed last, with the entitlements: the
  # sandbox, read-write access to the files the user picks, and nothing else (no network, no
  # keychain access group).
  set(_kiv_contents $<TARGET_BUNDLE_CONTENT_DIR:${KIV_SIGNER_PROGRAM}>)
  add_custom_command(TARGET ${KIV_SIGNER_PROGRAM} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_kiv_contents}/Frameworks
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:App> ${_kiv_contents}/Frameworks/
    COMMAND codesign --force --sign ${KIV_CODESIGN_IDENTITY}
            ${_kiv_contents}/Frameworks/$<TARGET_FILE_NAME:App>
    COMMAND codesign --force --sign ${KIV_CODESIGN_IDENTITY}
            --entitlements ${_kiv_packaging}/KIV_Signer.entitlements
            $<TARGET_BUNDLE_DIR:${KIV_SIGNER_PROGRAM}>
    VERBATIM)
  install(TARGETS ${KIV_SIGNER_PROGRAM} BUNDLE DESTINATION .)
else()
  set_target_properties(${KIV_SIGNER_PROGRAM} PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS ${KIV_SIGNER_PROGRAM} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS App LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  configure_file(${_kiv_packaging}/kiv-signer.desktop.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${KIV_DESKTOP_ID}.desktop @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${KIV_DESKTOP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${_kiv_packaging}/kiv-signer.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME kivmarket-signer.svg)
endif()
