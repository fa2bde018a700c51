# The batch decoder over synthetic and recorded batches, and its fuzz target.
zorn_add_tests(SUBSYSTEM decode AREA decoder
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/korva_decode_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decode_fuzz_target.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decode_fuzz_test.cpp
  LIBS korva_decode korva_genxml)
target_include_directories(decode_decoder_testobj PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(decode_decoder_testobj PRIVATE KORVA_DECODE_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")

# Its corpus: batches the driver recorded on each generation (a leading dword picks the
# generation and every decode flag), written by the draw and dispatch tests with DECODE_SEED_DIR.
korva_decode_fuzzer(decode_fuzz ${CMAKE_CURRENT_LIST_DIR}/decode_fuzz_main.cpp ${CMAKE_CURRENT_LIST_DIR}/decode_fuzz_target.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/decode_fuzz)
