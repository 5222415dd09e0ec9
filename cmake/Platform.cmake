# How the tree's areas and the simulated platform's frameworks are declared.

# Adds every subfolder of the current folder that has a CMakeLists.txt, in name
# order, but those named after EXCEPT.
function(mv_add_subfolders)
  cmake_parse_arguments(arg "" "" "EXCEPT" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(NOT child IN_LIST arg_EXCEPT AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A framework of the simulated platform: one shared library, as system frameworks
# are, with two faces. Its include/ folder is what device code sees; the INTERFACE
# target <name>Sim adds its sim/include folder, what only the simulator's hosts,
# tests, benchmarks and fuzz targets see.
#
#   mv_add_framework(<name> SOURCES ... [PUBLIC ...] [PRIVATE ...] [SIM ...])
#
# PUBLIC: the frameworks device code sees through this one. PRIVATE: what its own
# code uses (the Linux cores, Linux libraries, other frameworks' Sim targets); a
# core linked here is linked nowhere else. SIM: what the simulator side gets with
# it (the interfaces of the cores it holds).
function(mv_add_framework name)
  cmake_parse_arguments(arg "" "" "SOURCES;PUBLIC;PRIVATE;SIM" ${ARGN})
  add_library(${name} SHARED ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  add_library(${name}Sim INTERFACE)
  target_link_libraries(${name}Sim INTERFACE ${name} ${arg_SIM})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/sim/include)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/sim/include)
    target_include_directories(${name}Sim INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/sim/include)
  endif()
endfunction()
