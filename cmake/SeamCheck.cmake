# The seam between the deliverables and the simulated platform. engine/ and
# prefs/ are written as they would be on the device, so they may see only the
# iOS-shaped headers (platform/*/include) and shared/:
#
# - seam_check compiles every source of theirs once more with nothing else on
#   the include path and no library linked, so a simulator header, a Linux core
#   or a Linux library's header cannot even be found: the build fails;
# - the CTest "seams" (cmake/SeamScan.cmake) refuses plat:: names and the
#   Linux-only system headers that the compiler's own include path would still
#   find, there and in the iOS-shaped headers themselves.
file(GLOB_RECURSE _seam_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/*.cpp ${CMAKE_SOURCE_DIR}/prefs/*.cpp)
file(GLOB_RECURSE _seam_own_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/*.h ${CMAKE_SOURCE_DIR}/prefs/*.h)
file(GLOB _seam_ios_includes LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/platform/*/include)
# platform/base is the Linux cores' vocabulary, not a framework of the device.
list(FILTER _seam_ios_includes EXCLUDE REGEX "/platform/base/include$")

set(_seam_includes ${_seam_ios_includes} ${CMAKE_SOURCE_DIR}/shared/include)
foreach(h ${_seam_own_headers})
  get_filename_component(d ${h} DIRECTORY)
  list(APPEND _seam_includes ${d})
endforeach()
list(REMOVE_DUPLICATES _seam_includes)

if(_seam_sources)
  add_library(seam_check OBJECT ${_seam_sources})
  target_include_directories(seam_check PRIVATE ${_seam_includes})
endif()

if(MV_TESTS)
  add_test(NAME seams COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/SeamScan.cmake)
endif()
