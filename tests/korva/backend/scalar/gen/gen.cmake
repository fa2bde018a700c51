# Tests of scalar code generation: the generator and its helpers, the pass pipeline, compile entries.

# The scalar code generator and its opcode helpers: golden listings per opcode family on every
# generation, the emission rules, headers, statistics, dumps and overrides.
zorn_add_tests(SUBSYSTEM backend AREA scalar_gen
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scalar_gen_golden_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_gen_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_gen_helpers_test.cpp
  LIBS korva_backend)
target_compile_definitions(backend_scalar_gen_testobj PRIVATE
  SCALAR_GEN_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")

# Emitting a long program through the generator against a plain emission loop.
zorn_add_benchmark(NAME backend_scalar_gen_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/scalar_gen_bench.cpp
  LIBS korva_backend)
target_include_directories(backend_scalar_gen_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)

# The compute entry's preparations shared between widths against one preparation per width.
zorn_add_benchmark(NAME backend_cs_prepare_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/cs_prepare_bench.cpp
  LIBS korva_backend compiler_spirv vk_runtime ozk_driver)
target_include_directories(backend_cs_prepare_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)
zorn_add_glsl(TARGET backend_cs_prepare_bench TARGET_ENV vulkan1.1
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/corpus/widthless.comp)

# The scalar pipeline of one compile: the pass order through its dump files, the allocation step
# with its scheduling tries, spilling and scratch sizes, the bounded core loop and the fix-ups
# around them, allocated programs run in the interpreter against the program before the step.
zorn_add_tests(SUBSYSTEM backend AREA scalar_compile
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scalar_compile_test.cpp
  LIBS backend_scalar_interp)

# The compile entries over the preparation corpus: widths, program data and every generated
# program through the validator and the disassembler.
zorn_add_tests(SUBSYSTEM backend AREA scalar_entries
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/compile_entries_test.cpp
  LIBS backend_scalar_interp ir_test_support ir_interp compiler_spirv vk_runtime ozk_driver)
set(_entries_corpus "")
foreach(_shader arith.comp basic.frag quads.tese)
  list(APPEND _entries_corpus ${CMAKE_CURRENT_LIST_DIR}/../../prep/corpus/${_shader})
endforeach()
list(APPEND _entries_corpus ${CMAKE_CURRENT_LIST_DIR}/corpus/pressure.frag ${CMAKE_CURRENT_LIST_DIR}/corpus/pressure.comp
  ${CMAKE_CURRENT_LIST_DIR}/corpus/dual.frag ${CMAKE_CURRENT_LIST_DIR}/corpus/chain.frag
  ${CMAKE_CURRENT_LIST_DIR}/corpus/long_loop.comp ${CMAKE_CURRENT_LIST_DIR}/corpus/long_loop_f64.comp
  ${CMAKE_CURRENT_LIST_DIR}/corpus/long_loop.frag ${CMAKE_CURRENT_LIST_DIR}/corpus/long_loop_f64.frag
  ${CMAKE_CURRENT_LIST_DIR}/corpus/convert_16_64.comp
  ${CMAKE_CURRENT_LIST_DIR}/corpus/group_barrier.comp)
zorn_add_glsl(TARGET backend_scalar_entries_testobj SOURCES ${_entries_corpus})
# The kernels with subgroup operations need the SPIR-V of Vulkan 1.1.
zorn_add_glsl(TARGET backend_scalar_entries_testobj TARGET_ENV vulkan1.1
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/corpus/widthless.comp ${CMAKE_CURRENT_LIST_DIR}/corpus/subgroup_id.comp)
