# The IR builder with its texture, fragment-coordinate, resizing and repacking helpers,
# dereference chains, their optimisation and clean-up, and shader cloning.
zorn_add_tests(SUBSYSTEM ir AREA builder
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_builder_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_deref_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_clone_test.cpp
  LIBS compiler_ir ir_test_support)
