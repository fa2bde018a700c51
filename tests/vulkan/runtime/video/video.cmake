# Tests of video: sessions, session parameters and the H.264 parameter sets.

# Video sessions and parameters, the H.264 parameter-set writers (read back by ffmpeg's header
# trace where ffmpeg is installed), parameter-set choice and scaling lists.
zorn_add_tests(SUBSYSTEM runtime AREA video
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/video_session_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_h264_write_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_h264_select_test.cpp
  LIBS vk_runtime)
find_program(ZORN_FFMPEG ffmpeg)
if(ZORN_FFMPEG)
  target_compile_definitions(runtime_video_testobj PRIVATE ZORN_FFMPEG="${ZORN_FFMPEG}")
endif()
