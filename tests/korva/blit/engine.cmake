# The engine's context, batches and tables, operation records and surface preparation, kernel
# keys and shader inputs, and texel-copy element widening, against a fake driver.
zorn_add_tests(SUBSYSTEM blit AREA engine
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/blorp_context_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_copy_widening_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_key_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_params_test.cpp
  LIBS korva_blit)
