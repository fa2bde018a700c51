# The IR builder with its texture, fragment-coordinate, resizing and repacking helpers,
# dereference chains, their optimisation and clean-up, and shader cloning.
zorn_add_area(LIB compiler_ir NAME ir_builder
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_builder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_builder_fold.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_builder_tex.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_builder_repack.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_deref.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_deref_opt.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_deref_cleanup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_clone.cpp
  LIBS zorn_util)
add_dependencies(ir_builder ir_ops_generated)
