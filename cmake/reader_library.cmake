# The reader library's file name on the target platform, without folder, "lib" prefix or
# suffix, read from the one table of library paths (reader/library_paths.h).
function(vyk_reader_library_name out)
  if(WIN32)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(key kLibraryWindowsX86)
    else()
      set(key kLibraryWindowsX8664)
    endif()
  elseif(APPLE)
    set(key kLibraryMacos)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^[Aa][Rr][Mm]")
    set(key kLibraryLinuxArmHf)
  elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(key kLibraryLinuxX86)
  else()
    set(key kLibraryLinuxX8664)
  endif()
  file(STRINGS ${PROJECT_SOURCE_DIR}/reader/library_paths.h line REGEX "${key} = ")
  string(REGEX REPLACE ".*/([^/]+)\".*" "\\1" file "${line}")
  get_filename_component(name ${file} NAME_WE)
  string(REGEX REPLACE "^lib" "" name ${name})
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# Makes the shared library `target` a reader library as the service loads it: the platform's
# file name, and the C entry points (tolvane/c_exports.cpp) exported under their plain names (the .def and version
# script generated from tolvane/exports.txt) with nothing else visible.
function(vyk_reader_library target)
  vyk_reader_library_name(name)
  get_target_property(def_file tolvane VYK_DEF_FILE)
  get_target_property(version_script tolvane VYK_VERSION_SCRIPT)
  target_link_libraries(${target} PRIVATE tolvane)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tolvane/c_exports.cpp)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    target_sources(${target} PRIVATE ${def_file})
    set_target_properties(${target} PROPERTIES PREFIX "")
    if(MINGW)
      # Undecorated stdcall names, and no MinGW runtime DLLs to ship beside it.
      target_link_options(${target} PRIVATE -Wl,--kill-at -Wl,--enable-stdcall-fixup -static)
    endif()
  else()
    set_target_properties(${target} PROPERTIES PREFIX "lib")
    if(NOT APPLE)
      target_link_options(${target} PRIVATE
        -Wl,--version-script=${version_script})
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${version_script})
    endif()
  endif()
endfunction()
