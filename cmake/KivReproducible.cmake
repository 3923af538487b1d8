# Reproducible output: one commit gives byte-identical program, library and package, whatever
# folder it is built in and whenever.

# The one time that dates and archive entries carry: SOURCE_DATE_EPOCH when the caller gives
# it, else the time of the checked-out commit, else (an exported tree, whose files `git archive`
# stamped with the commit time) the time of this file.
set(KIV_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(KIV_SOURCE_DATE_EPOCH STREQUAL "")
  find_package(Git QUIET)
  if(GIT_EXECUTABLE)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE _kiv_git_top OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _kiv_git_result ERROR_QUIET)
    # Only this project's own history: an exported tree may sit inside another checkout.
    if(_kiv_git_result EQUAL 0 AND _kiv_git_top STREQUAL PROJECT_SOURCE_DIR)
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      OUTPUT_VARIABLE KIV_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                      ERROR_QUIET)
    endif()
  endif()
endif()
if(KIV_SOURCE_DATE_EPOCH STREQUAL "")
  file(TIMESTAMP ${CMAKE_CURRENT_LIST_FILE} KIV_SOURCE_DATE_EPOCH "%s" UTC)
endif()
if(NOT KIV_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds, got '${KIV_SOURCE_DATE_EPOCH}'")
endif()
# string(TIMESTAMP) reads it from the environment.
set(ENV{SOURCE_DATE_EPOCH} ${KIV_SOURCE_DATE_EPOCH})

# No folder names in the objects: source and build folder become "." in file names, debug
# information and __FILE__. The build folder comes last, so it wins when it lies inside the
# source folder.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
