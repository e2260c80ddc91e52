# Layers whose dependencies run one way. Each layer's headers are reachable, as
# "<folder>/<file>.h", only by the targets that link the layer: its folder is linked into an
# include root of its own in the build tree, and no target sees the source tree's root. So an
# include of a layer that a target does not link fails to compile.
function(vyk_expose_headers target folder)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
