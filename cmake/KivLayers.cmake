# The layers, from the bottom. A target of one layer compiles against the include trees of its
# own layer and the layers below it, never against the project root, so an include of a higher
# layer's header fails to compile. Folders mix layers, hence one tree per layer under
# <build>/include/<layer>/, holding symbolic links named like the includes ("folder/file.hpp").
set(KIV_LAYERS lab json documents session screens host)
set(KIV_LAYER_ROOT ${CMAKE_BINARY_DIR}/include)

# Trees are made anew at every configure, so a header that changed layers leaves no stale link.
file(REMOVE_RECURSE ${KIV_LAYER_ROOT})
foreach(_kiv_layer IN LISTS KIV_LAYERS)
  file(MAKE_DIRECTORY ${KIV_LAYER_ROOT}/${_kiv_layer})
endforeach()

function(_kiv_layer_index layer out)
  list(FIND KIV_LAYERS "${layer}" index)
  if(index LESS 0)
    message(FATAL_ERROR "Unknown layer '${layer}': one of ${KIV_LAYERS}")
  endif()
  set(${out} ${index} PARENT_SCOPE)
endfunction()

# kiv_layer_headers([DEFAULT <layer>] <layer> <header>... [<layer> <header>...]...)
# Puts each header of the calling folder into its layer's tree; a header that is not named goes
# to the DEFAULT layer, and without one the configure fails, so no header is left outside.
function(kiv_layer_headers)
  set(args ${ARGN})
  set(ARG_DEFAULT)
  list(LENGTH args count)
  if(count GREATER 1)
    list(GET args 0 first)
    if(first STREQUAL "DEFAULT")
      list(GET args 1 ARG_DEFAULT)
      _kiv_layer_index(${ARG_DEFAULT} unused)
      list(REMOVE_AT args 0 1)
    endif()
  endif()
  # The layer names are the keywords; DEFAULT's value is one of them, hence taken off first.
  cmake_parse_arguments(ARG "" "" "${KIV_LAYERS}" ${args})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kiv_layer_headers: '${ARG_UNPARSED_ARGUMENTS}' has no layer")
  endif()
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(placed)
  foreach(layer IN LISTS KIV_LAYERS)
    foreach(header IN LISTS ARG_${layer})
      if(NOT header IN_LIST headers)
        message(FATAL_ERROR "kiv_layer_headers: ${folder}/${header} does not exist")
      endif()
      set(_kiv_layer_of_${header} ${layer})
      list(APPEND placed ${header})
    endforeach()
  endforeach()
  foreach(header IN LISTS headers)
    if(header IN_LIST placed)
      set(layer ${_kiv_layer_of_${header}})
    elseif(ARG_DEFAULT)
      set(layer ${ARG_DEFAULT})
    else()
      message(FATAL_ERROR "kiv_layer_headers: ${folder}/${header} has no layer")
    endif()
    file(MAKE_DIRECTORY ${KIV_LAYER_ROOT}/${layer}/${folder})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header}
         ${KIV_LAYER_ROOT}/${layer}/${folder}/${header} SYMBOLIC)
  endforeach()
endfunction()

# kiv_layer(<target> <layer>): the target sees its layer's tree and those below it. Libraries
# pass the trees on to what links them; a target of a lower layer never links one of a higher
# layer (kiv_check_layers).
function(kiv_layer target layer)
  _kiv_layer_index(${layer} top)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(scope PRIVATE)
  else()
    set(scope PUBLIC)
  endif()
  foreach(index RANGE ${top})
    list(GET KIV_LAYERS ${index} below)
    target_include_directories(${target} ${scope} ${KIV_LAYER_ROOT}/${below})
  endforeach()
  set_target_properties(${target} PROPERTIES KIV_LAYER ${layer})
  set_property(GLOBAL APPEND PROPERTY KIV_LAYERED_TARGETS ${target})
endfunction()

# Run once every folder is read: no layered target links a target of a higher layer, and each one
# gets a line in <build>/layers/targets.txt (its layer, then its include folders) for the check
# that compiles a probe at each layer (tests/layers/check.cmake).
function(kiv_check_layers)
  get_property(targets GLOBAL PROPERTY KIV_LAYERED_TARGETS)
  set(lines)
  foreach(target IN LISTS targets)
    get_target_property(layer ${target} KIV_LAYER)
    _kiv_layer_index(${layer} own)
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface)
      if(TARGET ${link})
        get_target_property(linked ${link} KIV_LAYER)
        if(linked)
          _kiv_layer_index(${linked} other)
          if(other GREATER own)
            message(FATAL_ERROR
              "${target} (layer ${layer}) links ${link} of the higher layer ${linked}")
          endif()
        endif()
      endif()
    endforeach()
    string(APPEND lines
      "${target} ${layer} $<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,|>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/layers/targets.txt CONTENT "${lines}")
endfunction()

# kiv_app_object_library(<target> <layer>): objects of the application, compiled once with hidden
# visibility; App exports only what KIV_APP_EXPORT marks, and kiv_app holds the same objects for
# the tests and tools that drive the screens.
function(kiv_app_object_library target layer)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  kiv_layer(${target} ${layer})
  kiv_warnings(${target})
endfunction()
