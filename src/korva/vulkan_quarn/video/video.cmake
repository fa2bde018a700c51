# Video: sessions and parameters, the H.264 slice reader and writer, decode and encode.

# Video: sessions with their scratch memory and parameter objects, the physical device's video
# queries, and the H.264 slice-header reader with the decode's reference lists (the same on every
# generation; the slice-start scan and chroma prefill are per generation, in genX/), and the
# encode's slice-header writer, rate control, macroblock decisions and picture addresses.
zorn_add_area(LIB ozk_driver NAME ozk_video
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ozk_video.cpp ${CMAKE_CURRENT_LIST_DIR}/ozk_h264_slice_parse.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ozk_h264_ref_lists.cpp ${CMAKE_CURRENT_LIST_DIR}/ozk_video_decode.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ozk_h264_slice_write.cpp ${CMAKE_CURRENT_LIST_DIR}/ozk_h264_enc_rate.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ozk_h264_enc_mb.cpp ${CMAKE_CURRENT_LIST_DIR}/ozk_h264_enc_refs.cpp
  LIBS vk_runtime_generated korva_devinfo korva_qsf zorn_util)
