# Lays the build out in a fresh root, with `cmake --install` or as the Debian package unpacked
# by dpkg, and checks what a user gets: exactly the expected files with their modes, a valid
# desktop entry and metainfo, and a program that finds this edition's App through its run path.
#   cmake -DBUILD=<build folder> -DROOT=<empty folder> [-DPACKAGE=ON] -DROLE=<role>
#         -DPROGRAM=<name> -DVERSION=<version> -DBINDIR=.. -DAPPDIR=.. -DDATADIR=.. -DMANDIR=..
#         -P install.cmake
file(REMOVE_RECURSE ${ROOT})
file(MAKE_DIRECTORY ${ROOT})
set(desktop kivmarket-signer-${ROLE})
set(package kiv-signer-${ROLE})
set(component market.kiv.signer.${ROLE})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed:\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

function(expect_line text line what)
  string(FIND "\n${text}\n" "\n${line}\n" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${what} lacks the line '${line}':\n${text}")
  endif()
endfunction()

if(PACKAGE)
  run(cpack -G DEB -B ${ROOT}/out --config ${BUILD}/CPackConfig.cmake)
  set(deb ${ROOT}/out/${package}_${VERSION}_amd64.deb)
  if(NOT EXISTS ${deb})
    message(FATAL_ERROR "cpack made no ${deb}:\n${output}")
  endif()
  run(dpkg-deb --field ${deb} Package Version Depends)
  expect_line("${output}" "Package: ${package}" "the package's control")
  expect_line("${output}" "Version: ${VERSION}" "the package's control")
  # The libraries the program and App load come from their Debian packages.
  foreach(dependency libqt6widgets6 libsecp256k1-1 libsodium23 libssl3 libboost-json1.81.0)
    string(FIND "${output}" "${dependency} " found)
    if(found EQUAL -1)
      message(FATAL_ERROR "the package does not depend on ${dependency}:\n${output}")
    endif()
  endforeach()
  # Every member belongs to root, whoever built the package.
  run(dpkg-deb --contents ${deb})
  string(REGEX MATCHALL "[^\n]+" members "${output}")
  foreach(member IN LISTS members)
    if(NOT member MATCHES "^[-d][-rwx]+ root/root ")
      message(FATAL_ERROR "package member not owned by root: ${member}")
    endif()
  endforeach()
  # Lintian's errors fail the package.
  run(lintian --fail-on error ${deb})
  run(dpkg-deb --extract ${deb} ${ROOT}/tree)
  set(prefix ${ROOT}/tree/usr)
else()
  run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${ROOT}/tree)
  set(prefix ${ROOT}/tree)
endif()

# Exactly these files: programs 0755, everything else 0644, folders 0755, nothing
# world-writable, nothing from the tests or the static libraries.
set(expected
  "0755 ${BINDIR}/${PROGRAM}"
  "0644 ${APPDIR}/libApp.so"
  "0644 ${DATADIR}/applications/${desktop}.desktop"
  "0644 ${DATADIR}/icons/hicolor/scalable/apps/${desktop}.svg"
  "0644 ${DATADIR}/metainfo/${component}.metainfo.xml"
  "0644 ${DATADIR}/doc/${package}/copyright"
  "0644 ${DATADIR}/doc/${package}/changelog.gz"
  "0644 ${MANDIR}/man1/${PROGRAM}.1.gz")
list(SORT expected)
run(find ${prefix} -type f -printf "%04m %P\n")
string(REGEX MATCHALL "[^\n]+" files "${output}")
list(SORT files)
if(NOT files STREQUAL expected)
  list(JOIN files "\n  " got)
  list(JOIN expected "\n  " want)
  message(FATAL_ERROR "installed files differ.\nGot:\n  ${got}\nExpected:\n  ${want}")
endif()
run(find ${prefix} -mindepth 1 "(" -perm -o+w -o "(" -type d -not -perm 0755 ")" ")"
    -printf "%m %P\n")
if(NOT output STREQUAL "")
  message(FATAL_ERROR "folders not 0755 or world-writable entries:\n${output}")
endif()

set(entry_file ${prefix}/${DATADIR}/applications/${desktop}.desktop)
run(desktop-file-validate ${entry_file})
if(NOT output STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate ${entry_file}:\n${output}")
endif()
file(READ ${entry_file} entry)
foreach(line "Name=KIV Escrow Signer (${ROLE})" "Exec=${PROGRAM}" "Icon=${desktop}"
             "StartupWMClass=${PROGRAM}")
  expect_line("${entry}" "${line}" "the desktop entry")
endforeach()
set(metainfo_file ${prefix}/${DATADIR}/metainfo/${component}.metainfo.xml)
run(appstreamcli validate --no-net ${metainfo_file})
file(READ ${metainfo_file} metainfo)
foreach(line "  <id>${component}</id>" "  <launchable type=\"desktop-id\">${desktop}.desktop</launchable>")
  expect_line("${metainfo}" "${line}" "the metainfo")
endforeach()
string(FIND "${metainfo}" "<release version=\"${VERSION}\" date=\"" found)
if(found EQUAL -1)
  message(FATAL_ERROR "the metainfo names no release ${VERSION}:\n${metainfo}")
endif()

# The program loads this edition's App from the tree it lies in, through its run path alone.
run(ldd ${prefix}/${BINDIR}/${PROGRAM})
string(REGEX MATCH "libApp\\.so => ([^ ]+) " found "${output}")
set(loaded "${CMAKE_MATCH_1}")
if(loaded)
  file(REAL_PATH "${loaded}" loaded)
endif()
file(REAL_PATH ${prefix}/${APPDIR}/libApp.so installed)
if(NOT loaded STREQUAL installed)
  message(FATAL_ERROR "the program does not load ${APPDIR}/libApp.so of its tree:\n${output}")
endif()
