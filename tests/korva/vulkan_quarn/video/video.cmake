# Tests of video: sessions and parameters, the H.264 slice reader and writer, decode and encode.

# Video sessions and queries, the H.264 slice-header reader against x264 reference streams whose
# headers ffmpeg's trace_headers read (h264_streams, made by its script), the reference lists,
# the slice-start scan and the chroma prefill; the readers' fuzz entry point.
zorn_add_tests(SUBSYSTEM driver AREA video
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_session_test.cpp ${CMAKE_CURRENT_LIST_DIR}/h264_slice_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/h264_ref_lists_test.cpp ${CMAKE_CURRENT_LIST_DIR}/video_scan_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/video_decode_test.cpp ${CMAKE_CURRENT_LIST_DIR}/h264_enc_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/h264_enc_record_test.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
# The encode's slice headers are read back by ffmpeg's header trace where ffmpeg is installed.
find_program(ZORN_FFMPEG ffmpeg)
if(ZORN_FFMPEG)
  target_compile_definitions(driver_video_testobj PRIVATE ZORN_FFMPEG="${ZORN_FFMPEG}")
endif()
target_compile_definitions(driver_video_testobj PRIVATE
  OZK_H264_STREAMS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/h264_streams")
zorn_add_fuzzer(NAME h264_slice_fuzz LABEL driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_slice_fuzz.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/h264_slice_fuzz)
# Recording a 1080p encode picture, generation 7 against generation 8 and a plain copy.
zorn_add_benchmark(NAME driver_h264_enc_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_enc_bench.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
