# The seam between the deliverables and the simulated platform. engine/ and
# prefs/ are written as they would be on the device, so they may see only the
# iOS-shaped headers (platform/*/include) and shared/:
#
# - seam_check compiles every source of theirs once more with nothing else on
#   the include path and no library linked, so a simulator header, a Linux core
#   or a Linux library's header cannot even be found: the build fails;
# - the CTest "seams" (cmake/SeamScan.cmake) refuses plat:: names and the
#   Linux-only system headers that the compiler's own include path would still
#   find, there and in the iOS-shaped headers themselves;
# - configuring fails when one of their targets links what only the simulator's
#   hosts, tests and tools may: a framework's simulator face (<name>Sim), a
#   private face (*_private), a Linux core or tool (mv_*).
file(GLOB_RECURSE _seam_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/*.cpp ${CMAKE_SOURCE_DIR}/prefs/*.cpp)
file(GLOB_RECURSE _seam_own_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/*.h ${CMAKE_SOURCE_DIR}/prefs/*.h)
file(GLOB _seam_ios_includes LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/platform/*/include)
# platform/base is the Linux cores' vocabulary, not a framework of the device.
list(FILTER _seam_ios_includes EXCLUDE REGEX "/platform/base/include$")

# Their own headers, included as <morvane/engine/...> and <morvane/prefs/...>.
set(_seam_includes ${_seam_ios_includes} ${CMAKE_SOURCE_DIR}/shared/include ${CMAKE_SOURCE_DIR}/engine/include
                   ${CMAKE_SOURCE_DIR}/prefs/include)
foreach(h ${_seam_own_headers})
  get_filename_component(d ${h} DIRECTORY)
  list(APPEND _seam_includes ${d})
endforeach()
list(REMOVE_DUPLICATES _seam_includes)

# A compile of every source of theirs: one tree of a build that has several needs it (MV_SEAM_CHECK).
option(MV_SEAM_CHECK "Compile engine/ and prefs/ once more against the iOS-shaped headers alone" ON)
if(_seam_sources AND MV_SEAM_CHECK)
  add_library(seam_check OBJECT ${_seam_sources})
  target_include_directories(seam_check PRIVATE ${_seam_includes})
endif()

if(MV_TESTS)
  add_test(NAME seams COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/SeamScan.cmake)
endif()

foreach(dir engine prefs)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    get_property(_seam_targets DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t ${_seam_targets})
      get_target_property(_libs ${_t} LINK_LIBRARIES)
      if(NOT _libs)
        continue()
      endif()
      foreach(_l ${_libs})
        if(_l MATCHES "^(mv_.*|.*_private|.*Sim)$")
          message(FATAL_ERROR "${_t} links ${_l}, which only the simulator's hosts, tests and tools may")
        endif()
      endforeach()
    endforeach()
  endif()
endforeach()
