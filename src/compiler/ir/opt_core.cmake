# The core optimisation passes: operand roles of memory and IO intrinsics, constant folding,
# copy propagation, dead-code elimination, the common-subexpression set and pass, phi clean-up,
# non-uniform flag pruning, undefined-value resolution and invariance propagation.
set(_ir_passes_gen_dir ${CMAKE_BINARY_DIR}/src/compiler/ir)
add_custom_command(
  OUTPUT ${_ir_passes_gen_dir}/nir_undef_as_zero_digests.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_ir_passes_gen_dir}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/nir_undef_as_zero_digests_gen.py
          --digests ${CMAKE_CURRENT_LIST_DIR}/nir_undef_as_zero_digests.txt
          --out ${_ir_passes_gen_dir}/nir_undef_as_zero_digests.cpp
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/nir_undef_as_zero_digests_gen.py
          ${CMAKE_CURRENT_LIST_DIR}/nir_undef_as_zero_digests.txt
  COMMENT "Generating the table of shaders whose undefined values become zero"
  VERBATIM)

zorn_add_area(LIB compiler_ir NAME ir_passes
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_io_operands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_fold_constants.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_fold_intrinsics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_copy_prop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_dce.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_cse_hash.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_cse_set.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_cse.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_phi_cleanup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_nonuniform_prune.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_undef_resolve.cpp
    ${_ir_passes_gen_dir}/nir_undef_as_zero_digests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_invariance.cpp
  LIBS zorn_util)
add_dependencies(ir_passes ir_ops_generated)
