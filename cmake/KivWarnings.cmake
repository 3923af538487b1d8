# Warnings on the project's own targets only. They become errors where the configuration asks
# for it (the dev and ci presets); a packager's plain build must not stop on a new compiler's
# new warning.
option(KIV_WERROR "Treat warnings of the project's own targets as errors" OFF)

function(kiv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(KIV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
