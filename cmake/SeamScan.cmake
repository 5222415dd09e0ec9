# Scans engine/ and prefs/ for what only the simulated platform may use: plat::
# names, the simulator's and the Linux cores' headers, and Linux-only system
# headers; and the iOS-shaped headers themselves (platform/*/include), which
# device code includes, for the same. cmake -DROOT=<source folder> -P
# SeamScan.cmake; fails with one line per finding.
cmake_minimum_required(VERSION 3.20)
file(GLOB_RECURSE files ${ROOT}/engine/*.cpp ${ROOT}/engine/*.h ${ROOT}/prefs/*.cpp ${ROOT}/prefs/*.h
     ${ROOT}/platform/*/include/*.h)
# platform/base is the Linux cores' vocabulary, not a framework of the device.
list(FILTER files EXCLUDE REGEX "/platform/base/include/")

# Every header below a framework's linux/ or sim/ folder is the simulator's.
file(GLOB_RECURSE simulator_headers RELATIVE ${ROOT} ${ROOT}/platform/*/linux/*.h ${ROOT}/platform/*/sim/*.h)
set(simulator_names "")
foreach(h ${simulator_headers})
  get_filename_component(name ${h} NAME)
  list(APPEND simulator_names ${name})
endforeach()

# System headers a device does not have; the compiler would find them all the same.
set(linux_only "^(linux|asm|cairo|pango|glib|gio|gobject|unicode|plist|nlohmann|CLI|gtest|gmock|benchmark)/"
               "^(cairo|pango|glib|ffi|gif_lib|plist)[^/]*\\.h$"
               "^sys/(epoll|inotify|eventfd|signalfd|timerfd|syscall|prctl|sysinfo|vfs|fanotify)\\.h$"
               "^(plat|platform)/")

set(findings "")
foreach(f ${files})
  file(RELATIVE_PATH rel ${ROOT} ${f})
  file(STRINGS ${f} lines)
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    if(line MATCHES "plat::")
      list(APPEND findings "${rel}:${n}: uses the simulator's plat:: names")
    endif()
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
      set(inc ${CMAKE_MATCH_1})
      get_filename_component(inc_name ${inc} NAME)
      foreach(re ${linux_only})
        if(inc MATCHES "${re}")
          list(APPEND findings "${rel}:${n}: includes <${inc}>, a Linux or simulator header")
          break()
        endif()
      endforeach()
      get_filename_component(here ${f} DIRECTORY)
      if(inc_name IN_LIST simulator_names AND NOT EXISTS ${here}/${inc} AND NOT EXISTS ${ROOT}/engine/include/${inc}
         AND NOT EXISTS ${ROOT}/prefs/include/${inc} AND NOT EXISTS ${ROOT}/shared/include/${inc})
        list(APPEND findings "${rel}:${n}: includes <${inc}>, a header of the simulated platform's own")
      endif()
    endif()
  endforeach()
endforeach()

list(REMOVE_DUPLICATES findings)
if(findings)
  list(JOIN findings "\n" text)
  message(FATAL_ERROR "engine/, prefs/ and the iOS-shaped headers must see the iOS-shaped platform only:\n${text}")
endif()
message(STATUS "seams: engine/, prefs/ and the iOS-shaped headers see the iOS-shaped platform only")
