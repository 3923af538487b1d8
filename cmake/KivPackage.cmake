# The Debian package of this edition: `cpack -G DEB` in the build folder packs what
# `cmake --install` lays out, under /usr. Each edition is its own package, so both can be
# installed side by side.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KIV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KIV Market")
set(CPACK_PACKAGE_CONTACT ${KIV_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KIV Market escrow signer, ${KIV_ROLE} edition")
set(CPACK_PACKAGE_DESCRIPTION
    "Approves KIV Market escrow documents (contracts, funding consents, escrow\n"
    "payouts and withdrawals) with the ${KIV_ROLE}'s identity key, which stays on\n"
    "this computer. The signer never talks to the network and signs only what the\n"
    "user has compared and confirmed.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# xz carries no time stamp (gzip would), and one thread gives the same stream on every machine.
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_THREADS 1)
# cpack runs in a process of its own: hand it the source's time for the archive entries.
configure_file(${CMAKE_CURRENT_LIST_DIR}/KivPackageTime.cmake.in
               ${CMAKE_BINARY_DIR}/KivPackageTime.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/KivPackageTime.cmake)
include(CPack)
