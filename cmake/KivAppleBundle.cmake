# The macOS application bundle: checks that the libraries found carry the architectures of the
# build, and makes the bundle self-contained and signed after every link (KivBundleDeploy.cmake).

# A library of another architecture (an arm64 Homebrew with the default x86_64 build) would fail
# only at the link, with a message that names neither the cause nor the setting.
function(kiv_check_architectures)
  find_program(KIV_LIPO lipo REQUIRED)
  foreach(library IN LISTS ARGN)
    if(NOT EXISTS "${library}")
      continue()
    endif()
    execute_process(COMMAND ${KIV_LIPO} -archs ${library} OUTPUT_VARIABLE archs
                    RESULT_VARIABLE result ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
      continue()
    endif()
    separate_arguments(archs UNIX_COMMAND "${archs}")
    foreach(arch IN LISTS CMAKE_OSX_ARCHITECTURES)
      if(NOT arch IN_LIST archs)
        message(FATAL_ERROR
          "${library} is built for ${archs}, not for ${arch}, which this build targets "
          "(KIV_OSX_ARCHITECTURES=${KIV_OSX_ARCHITECTURES}). Build for the architecture of the "
          "libraries (KIV_OSX_ARCHITECTURES=arm64 with Homebrew on Apple silicon in /opt/homebrew), "
          "or give libraries built for ${arch} (an x86-64 Homebrew in /usr/local, run under "
          "Rosetta; zxcvbn from scripts/build-zxcvbn.sh with the same KIV_OSX_ARCHITECTURES)")
      endif()
    endforeach()
  endforeach()
endfunction()

# The files behind the imported and found libraries the program and App link.
function(kiv_check_linked_architectures)
  set(libraries ${OPENSSL_CRYPTO_LIBRARY} ${SODIUM_LINK_LIBRARIES} ${SECP256K1_LINK_LIBRARIES}
                ${ZXCVBN_LIBRARY})
  foreach(target Boost::json Qt6::Core)
    if(TARGET ${target})
      get_target_property(location ${target} LOCATION)
      list(APPEND libraries ${location})
    endif()
  endforeach()
  kiv_check_architectures(${libraries})
endfunction()

# kiv_apple_bundle(<program> <entitlements>): the target kiv-bundle (built by default) that puts
# App, Qt and the other libraries into the program's bundle and signs it with KIV_CODESIGN_IDENTITY.
function(kiv_apple_bundle program entitlements)
  find_program(KIV_MACDEPLOYQT macdeployqt
               HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" "${QT6_INSTALL_PREFIX}/bin"
               REQUIRED)
  set(stamp ${CMAKE_BINARY_DIR}/bundle-deployed.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DBUNDLE=$<TARGET_BUNDLE_DIR:${program}>
            -DAPP_LIBRARY=$<TARGET_FILE:App> -DMACDEPLOYQT=${KIV_MACDEPLOYQT}
            -DIDENTITY=${KIV_CODESIGN_IDENTITY} -DENTITLEMENTS=${entitlements} -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/KivBundleDeploy.cmake
    DEPENDS ${program} App ${entitlements} ${PROJECT_SOURCE_DIR}/cmake/KivBundleDeploy.cmake
    COMMENT "Bundling and signing ${program}.app"
    VERBATIM)
  add_custom_target(kiv-bundle ALL DEPENDS ${stamp})
endfunction()
