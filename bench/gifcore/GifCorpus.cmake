# The GIF corpus generator and the giflib canvas, shared by the GIF benchmark and
# the GIF core's tests.
if(NOT TARGET mv_gifcorpus)
  add_library(mv_gifcorpus STATIC ${CMAKE_CURRENT_LIST_DIR}/GifCorpus.cpp)
  target_include_directories(mv_gifcorpus PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  # The core's interface only: the program brings the core's code, by itself or
  # inside AnimatedGIF, never both.
  target_link_libraries(mv_gifcorpus PUBLIC mv_gifcore_headers ${GIF_LIBRARY})
endif()
