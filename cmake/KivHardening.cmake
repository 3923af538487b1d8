# Debian's hardening on the project's binaries: stack protector, FORTIFY (optimised builds
# only; glibc refuses it at -O0), stack clash protection, control-flow protection, PIE, full
# RELRO with immediate binding and a non-executable stack. Sanitizer and fuzz builds bring their
# own instrumentation and are left alone.
option(KIV_HARDENING "Build with the platform's hardening flags" ON)

include(CheckCXXCompilerFlag)
include(CheckPIESupported)

set(KIV_HARDENED OFF)
if(NOT KIV_HARDENING)
  set(KIV_HARDENING_OFF_REASON "KIV_HARDENING is OFF")
elseif(KIV_SANITIZE OR KIV_FUZZ)
  set(KIV_HARDENING_OFF_REASON "sanitizer and fuzz builds carry their own instrumentation")
elseif(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(KIV_HARDENING_OFF_REASON "the flags are Linux toolchain flags")
else()
  set(KIV_HARDENED ON)
endif()

# CMAKE_POSITION_INDEPENDENT_CODE gives -fPIE; this makes the executables link with -pie too.
check_pie_supported(LANGUAGES CXX)

if(KIV_HARDENED)
  add_compile_options(-fstack-protector-strong)
  foreach(_kiv_flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "CXX_SUPPORTS${_kiv_flag}" _kiv_flag_variable)
    check_cxx_compiler_flag(${_kiv_flag} ${_kiv_flag_variable})
    if(${_kiv_flag_variable})
      add_compile_options(${_kiv_flag})
    endif()
  endforeach()
  # Some toolchains predefine a level; undefine it first so ours is not a redefinition.
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>"
                      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>")
  add_link_options(LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
endif()
