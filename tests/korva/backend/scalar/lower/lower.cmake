# Tests of the scalar lowerings: payloads, logical sends, regioning, SIMD width, packing, arithmetic.

# The scalar lowering passes, each checked by the interpreter's differential mode against the
# original program, with the expected instructions as text; region lowering also on a random
# corpus run before and after, then generated and validated on every device.
zorn_add_tests(SUBSYSTEM backend AREA scalar_lower
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scalar_load_payload_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_simd_width_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lower_regioning_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lower_pack_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/combine_constants_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_message_passes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_split_grfs_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_arith_lower_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_channel_passes_test.cpp
  LIBS backend_scalar_interp)

# The lowering of logical messages, run before and after in the interpreter (whose decoder of
# lowered messages reads the message tables alone), each lowered send emitted by the code
# generator and named by the disassembler.
zorn_add_tests(SUBSYSTEM backend AREA scalar_sends
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/lower_sends_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lower_fb_write_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lower_surface_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lower_sampler_test.cpp
  LIBS backend_scalar_interp)
