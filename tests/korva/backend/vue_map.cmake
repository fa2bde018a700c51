# The VUE map and the patch URB map, with the printed maps as goldens.
zorn_add_tests(SUBSYSTEM backend AREA vue_map
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vue_map_test.cpp
  LIBS korva_backend)
target_compile_definitions(backend_vue_map_testobj PRIVATE VEC4_TEST_DATA_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")
