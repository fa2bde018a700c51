# Video: sessions, session parameters and the H.264 parameter sets.

# Video sessions and session parameters, the H.264 parameter-set writers, parameter-set choice
# and scaling lists.
zorn_add_area(LIB vk_runtime NAME vk_runtime_video
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/video_session.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_bitwriter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_h264_write.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_h264_select.cpp
  LIBS zorn_util vk_runtime_generated)
