# Precompiled headers: most of a source's compile time here is parsing the same
# headers again. The suites share one (tests/CMakeLists.txt); the platform's and
# the simulator's own targets share two more, of the standard library, one for
# libraries (position-independent code) and one for programs. GCC reads the whole
# header in for every source: one that holds the JSON library as well costs more
# than it saves. The deliverables
# (engine/, prefs/) are compiled as they stand, so that what they include is
# what they say.
# On by default in debug builds, the trees the tests build; an optimised build
# compiles each source as it stands (GCC 12 raises false bounds warnings on
# std::string at -O2 where the headers come precompiled).
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(_mv_pch_default ON)
else()
  set(_mv_pch_default OFF)
endif()
option(MV_PCH "Precompiled headers for the platform, the simulator and the suites" ${_mv_pch_default})

set(MV_PCH_STD <algorithm> <array> <atomic> <chrono> <cstdint> <cstdlib> <cstring> <filesystem> <fstream>
    <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <unordered_map> <vector>)

# Every target below `dir`, its subfolders included.
function(mv_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    mv_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Gives each C++ target below the folders named the shared header of its kind.
function(mv_precompile_std)
  if(NOT MV_PCH)
    return()
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/pch/Pch.cpp "// Builds the precompiled standard headers (cmake/Pch.cmake).\n")
  add_library(mv_pch_library OBJECT ${CMAKE_BINARY_DIR}/pch/Pch.cpp)
  add_library(mv_pch_program OBJECT ${CMAKE_BINARY_DIR}/pch/Pch.cpp)
  set_target_properties(mv_pch_program PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(mv_pch_program PRIVATE -fPIE)
  foreach(host mv_pch_library mv_pch_program)
    target_precompile_headers(${host} PRIVATE ${MV_PCH_STD})
    target_compile_options(${host} PRIVATE -pthread)
  endforeach()
  mv_targets_below(${CMAKE_SOURCE_DIR} all)
  set(targets "")
  foreach(t ${all})
    get_target_property(dir ${t} SOURCE_DIR)
    foreach(prefix ${ARGN})
      if(dir MATCHES "^${prefix}(/|$)")
        list(APPEND targets ${t})
        break()
      endif()
    endforeach()
  endforeach()
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    get_target_property(reused ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(own OR reused OR type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(NOT sources)
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE")
      target_precompile_headers(${t} REUSE_FROM mv_pch_program)
    else()
      target_precompile_headers(${t} REUSE_FROM mv_pch_library)
    endif()
    target_compile_options(${t} PRIVATE -pthread)
  endforeach()
endfunction()
