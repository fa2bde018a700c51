# The IR builder with its texture, fragment-coordinate, resizing and repacking helpers,
# dereference chains, their optimisation and clean-up, shader cloning, the printer and the binary form.
zorn_add_area(LIB compiler_ir NAME ir_builder
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_builder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_builder_fold.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_builder_tex.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_builder_repack.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_deref.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_deref_opt.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_deref_cleanup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_deref_build.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_clone.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_gather_types.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_print_shader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_print_instr.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_serialize.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_deserialize.cpp
  LIBS zorn_util)
add_dependencies(ir_builder ir_ops_generated)
