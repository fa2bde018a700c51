# The display back-end on korva-sim's mode-setting device, in the test's process.
zorn_add_tests(SUBSYSTEM wsi AREA display
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/wsi_display_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_display_present_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_display_control_test.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
# Fuzz entry point over the reader of a plane's format-modifier blob.
zorn_add_fuzzer(NAME wsi_fuzz_display_in_formats LABEL wsi
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_in_formats_fuzz.cpp
  LIBS vk_wsi zorn_util PkgConfig::LIBDRM
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/wsi_fuzz_display_in_formats)
