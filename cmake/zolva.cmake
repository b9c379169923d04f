# Collections of sources. A folder's CMakeLists.txt calls one of these with its
# files; adding a folder means adding it here and one add_subdirectory line.
function(zolva_runtime_sources)
  foreach(f ${ARGN})
    get_filename_component(abs ${f} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY ZOLVA_RUNTIME_SOURCES ${abs})
  endforeach()
endfunction()

function(zolva_server_sources)
  foreach(f ${ARGN})
    get_filename_component(abs ${f} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY ZOLVA_SERVER_SOURCES ${abs})
  endforeach()
endfunction()

function(zolva_tool_sources)
  foreach(f ${ARGN})
    get_filename_component(abs ${f} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY ZOLVA_TOOL_SOURCES ${abs})
  endforeach()
endfunction()

# Every .cpp of the calling folder, except the ones named.
function(zolva_glob_sources out)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex ${ARGN})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()
