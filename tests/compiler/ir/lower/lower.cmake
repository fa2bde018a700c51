# Lowerings: IO, memory access, ALU, 64-bit, subgroups and system values, texture operations.

# Address formats against a plain model of each format.
zorn_add_tests(SUBSYSTEM ir AREA io_memory
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_addr_format_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)

# Explicit layouts, built-in values as inputs, access inference, clip and cull distances and
# value types.
zorn_add_tests(SUBSYSTEM ir AREA io_memory_passes
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_explicit_types_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_sysvals_to_inputs_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_infer_access_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_clip_cull_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_io_to_intrinsics_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_explicit_io_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_xfb_info_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)

# The patch-vertex count, run-time array indices and non-uniform accesses, against the
# interpreter where the result runs.
zorn_add_tests(SUBSYSTEM ir AREA io_passes
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_io_passes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_nonuniform_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_io_temporaries_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_link_varyings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_collect_info_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)

# IO arrays and vectors split on producer and consumer pairs, run one stage after the other in
# the interpreter before and after.
zorn_add_tests(SUBSYSTEM ir AREA io_split
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_io_split_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)

# Memory access splitting, its bit-range helpers and the vectoriser, checked in the interpreter
# over random sequences of loads and stores.
zorn_add_tests(SUBSYSTEM ir AREA mem_access
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_mem_access_split_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_mem_vectorize_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)

# The late ALU and conversion lowerings, scalarisation, the texture query builders and the
# geometry shader's emit counts: each lowering against the interpreter on random inputs and
# special values, the conversions against the host.
zorn_add_tests(SUBSYSTEM ir AREA alu_lowering
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_alu_lowering_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_scalarize_flrp_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_fp16_casts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_conversions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_math_builders_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)

# Every binary32 input of the half conversions, in its own binary under the "long" label.
add_executable(ir_fp16_exhaustive_tests
  ${CMAKE_CURRENT_LIST_DIR}/nir_lower_fp16_exhaustive_test.cpp)
target_link_libraries(ir_fp16_exhaustive_tests PRIVATE ir_test_support ir_interp compiler_ir
  GTest::gtest_main)
zorn_add_script_test(NAME ir_fp16_exhaustive LABEL long COMMAND ir_fp16_exhaustive_tests)

# The 64-bit lowerings against the host's int64 and double arithmetic, the interpreter (the
# lowered shader against the unlowered one), MPFR for the correctly rounded references of the
# Newton-Raphson expansions and Z3 for the identities on 32-bit words.
find_package(PkgConfig REQUIRED)
pkg_check_modules(Z3 REQUIRED IMPORTED_TARGET z3)
pkg_check_modules(MPFR REQUIRED IMPORTED_TARGET mpfr)
zorn_add_tests(SUBSYSTEM ir AREA lower_64bit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/lower_64bit_test_util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_int64_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_int64_z3_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_doubles_test.cpp
  LIBS ir_test_support ir_interp compiler_ir PkgConfig::Z3 PkgConfig::MPFR)

# Late lowerings: pack splitting, phi scalarisation, sample-rate inputs, cube coordinates,
# compute built-ins, system values, bit-size widening and subgroup expansion, each against
# the interpreter running the unlowered shader.
zorn_add_tests(SUBSYSTEM ir AREA subgroup_sysval
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_split_pack_ops_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_scalarize_phis_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_sample_inputs_to_pixel_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_normalize_cube_coords_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_expand_compute_ids_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_sysvals_to_intrinsics_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_widen_bit_sizes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_subgroup_ops_expand_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_subgroup_blocks_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)

# Texture lowering: each lowering against the interpreter's texture unit running the unlowered
# shader, and the YUV conversion against an independent reference.
zorn_add_tests(SUBSYSTEM ir AREA tex_lowering
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tex_lowering_test_util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_tex_lowering_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_tex_lower_lod_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_tex_lower_results_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)

# The YUV conversion of every layout, depth, range and matrix against the reference script.
add_executable(ir_tex_yuv_dump ${CMAKE_CURRENT_LIST_DIR}/tex_yuv_dump.cpp)
target_link_libraries(ir_tex_yuv_dump PRIVATE ir_interp compiler_ir)
zorn_add_script_test(NAME ir_tex_yuv_reference LABEL ir
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tex_yuv_reference.py
          $<TARGET_FILE:ir_tex_yuv_dump>)

# Goto structurisation against the interpreter on hand-built unstructured bodies, vector
# constants split, the geometry shader's counters read back through the interpreter, and image
# rewrites run on the interpreter's image unit.
zorn_add_tests(SUBSYSTEM ir AREA prep_passes
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_structurize_gotos_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_split_vector_constants_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_gs_emit_counters_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_image_ops_lower_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)
