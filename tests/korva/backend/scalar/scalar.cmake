# Tests of the scalar IR, the back-end shader base and the control-flow graph, with their oracles:
# a byte walker of register regions, a checker of graphs and a set-based dominator computation.

zorn_add_tests(SUBSYSTEM backend AREA scalar_ir
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scalar_reg_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_insn_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/backend_shader_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/backend_cfg_test.cpp
  LIBS korva_backend)

# Deferred renumbering of a large program against std::list removals.
zorn_add_benchmark(NAME backend_cfg_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/cfg_bench.cpp
  LIBS korva_backend)
target_include_directories(backend_cfg_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)

# The scalar visitor: thread payloads and attribute registers, construction, cached analyses and
# small services, and the instruction dumps with their pass files.
zorn_add_tests(SUBSYSTEM backend AREA scalar_visitor
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scalar_payload_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_visitor_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_dump_test.cpp
  LIBS korva_backend)

# The scalar-IR interpreter of the test kit (never linked into the driver), with its assembler of
# dump text and its differential mode: the oracle of the scalar passes and of the translation.
add_library(backend_scalar_interp STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../interp_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../fake_texture_unit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_alu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_diff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_urb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_mrf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_sends.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_surface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_typed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_quads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_scratch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_fragment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_float_controls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_mach.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scalar_asm.cpp)
target_include_directories(backend_scalar_interp PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/..)
# The messages read and write the IR interpreter's memory and fake textures.
target_link_libraries(backend_scalar_interp PUBLIC korva_backend ir_interp)

zorn_add_tests(SUBSYSTEM backend AREA scalar_interp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_interp_messages_test.cpp
  LIBS backend_scalar_interp)

# Translation support and the builder's emitters, checked by running what they emit.
zorn_add_tests(SUBSYSTEM backend AREA scalar_translate
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/translate_support_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_emit_test.cpp
  LIBS backend_scalar_interp)

# The ALU translation against the constant evaluator, run in the interpreter.
zorn_add_tests(SUBSYSTEM backend AREA scalar_alu
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/alu_translate_test.cpp
  LIBS backend_scalar_interp)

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
target_include_directories(backend_scalar_gen_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)

# The memory translations' surface indices and resource-index rebuild, as emitted instructions.
zorn_add_tests(SUBSYSTEM backend AREA scalar_mem
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mem_translate_test.cpp
  LIBS backend_scalar_interp)

# Pushed-constant registers and the compute built-ins, with the range checks run in the
# interpreter.
zorn_add_tests(SUBSYSTEM backend AREA scalar_push
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/push_registers_test.cpp
  LIBS backend_scalar_interp)

# The texture translation: the logical sampler instruction's sources, header and result, with
# what follows the sampler run in the interpreter.
zorn_add_tests(SUBSYSTEM backend AREA scalar_tex
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tex_translate_test.cpp
  LIBS backend_scalar_interp)

# The live variables against a naive analysis, and the scalar passes built on them (dead-code and
# common-subexpression elimination) with the control-flow cleanups, each checked by the
# interpreter's differential mode, the graph checker and a second run.
zorn_add_tests(SUBSYSTEM backend AREA scalar_opt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scalar_liveness_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_dce_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_cse_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cf_cleanup_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_cmod_prop_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_sat_sel_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_copy_prop_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_coalesce_test.cpp
  LIBS backend_scalar_interp)

# The live variables, dead-code and common-subexpression elimination over a large program
# against a std::vector<bool> dataflow, immediate renumbering and one walk.
zorn_add_benchmark(NAME backend_scalar_passes_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scalar_passes_bench.cpp
  LIBS korva_backend)
target_include_directories(backend_scalar_passes_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)

# URB writes and thread ends, the geometry control data with emit-vertex and the varying pull
# load, run in the interpreter against a VUE layout model and a control-header packer.
zorn_add_tests(SUBSYSTEM backend AREA scalar_urb
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/urb_translate_test.cpp
  LIBS backend_scalar_interp)

# The scalar lowering passes, each checked by the interpreter's differential mode against the
# original program, with the expected instructions as text; region lowering also on a random
# corpus run before and after, then generated and validated on every device.
zorn_add_tests(SUBSYSTEM backend AREA scalar_lower
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scalar_load_payload_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_algebraic_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_simd_width_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lower_regioning_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lower_pack_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/combine_constants_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_message_passes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_split_grfs_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_arith_lower_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_channel_passes_test.cpp
  LIBS backend_scalar_interp)

# The lowering of logical messages, run before and after in the interpreter (whose decoder of
# lowered messages reads the message tables alone), each lowered send emitted by the code
# generator and named by the disassembler.
zorn_add_tests(SUBSYSTEM backend AREA scalar_sends
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/lower_sends_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lower_fb_write_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lower_surface_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lower_sampler_test.cpp
  LIBS backend_scalar_interp)

# The intrinsic translation every stage shares, with the compute and tessellation-control
# intrinsics: subgroup operations, memory accesses and barriers run in the IR interpreter and the
# scalar-IR interpreter (a workgroup of threads in lockstep for barriers) on the same inputs.
zorn_add_tests(SUBSYSTEM backend AREA scalar_intrinsics
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/intrinsic_translate_test.cpp
  LIBS backend_scalar_interp)

# The translation entry: the start of every program, the control-flow rules, constants, output
# registers and uniform slots, and the vertex, tessellation-evaluation and geometry intrinsics,
# checked as emitted instructions and run in the scalar-IR interpreter.
zorn_add_tests(SUBSYSTEM backend AREA scalar_entry
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/translate_entry_test.cpp
  LIBS backend_scalar_interp)

# The decisions of the conditional-modifier rules, printed for Z3 to prove each one that folds
# (IEEE floating point and bit vectors, with NaN, infinities and signed zeros), together with
# saturate propagation's negation moves; a rule that fails its proof must be a refusing row.
add_executable(backend_cmod_rule_table ${CMAKE_CURRENT_LIST_DIR}/cmod_rule_table.cpp)
target_link_libraries(backend_cmod_rule_table PRIVATE korva_backend)
find_program(ZORN_Z3_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
zorn_add_script_test(NAME backend_cmod_rules_proved LABEL backend
  COMMAND ${ZORN_Z3_PYTHON} ${CMAKE_SOURCE_DIR}/tools/backend/prove_cmod_rules.py
          $<TARGET_FILE:backend_cmod_rule_table>)
set_tests_properties(backend_cmod_rules_proved PROPERTIES TIMEOUT 900)

# Copy propagation's block walks with their ordered indexes against scans of every copy, and
# coalescing with patched live ranges against the analysis rebuilt after each coalescing.
zorn_add_benchmark(NAME backend_scalar_copy_coalesce_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scalar_copy_coalesce_bench.cpp
  LIBS korva_backend)
target_include_directories(backend_scalar_copy_coalesce_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)

# Register allocation and the passes on allocated programs: allocated programs checked by the
# overlap checker and run by the interpreter against the program before allocation, the
# bank-conflict pass against an independent conflict count and its saturating lane sums against
# a plain scalar loop, and the scheduler's orders checked by the hazard checker and the
# interpreter.
zorn_add_tests(SUBSYSTEM backend AREA scalar_ra
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scalar_ra_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bank_conflicts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scheduler_test.cpp
  LIBS backend_scalar_interp)

# The bank-conflict pass's saturating lane sums against the plain scalar loop.
zorn_add_benchmark(NAME backend_bank_conflicts_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bank_conflicts_bench.cpp
  LIBS korva_backend)

# The fragment stage: program data, the interpolation prologue and pass, the sample mask and the
# replicated clear, the fragment intrinsics and the framebuffer writes, run in the IR interpreter
# and the scalar-IR interpreter on one fragment thread model.
zorn_add_tests(SUBSYSTEM backend AREA scalar_fragment
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fs_translate_test.cpp
  LIBS backend_scalar_interp)

# The scalar pipeline of one compile: the pass order through its dump files, the allocation step
# with its scheduling tries, spilling and scratch sizes, the bounded core loop and the fix-ups
# around them, allocated programs run in the interpreter against the program before the step.
zorn_add_tests(SUBSYSTEM backend AREA scalar_compile
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scalar_compile_test.cpp
  LIBS backend_scalar_interp)

# The performance model: hand-worked estimates of both issue models, the cost and send tables as
# goldens, the stops on what the table lacks, and its allocations.
zorn_add_tests(SUBSYSTEM backend AREA perf
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/perf_model_test.cpp
  LIBS korva_backend)
target_compile_definitions(backend_perf_testobj PRIVATE
  SCALAR_PERF_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")

# An estimate of a program of tens of thousands of instructions against one walk over them,
# with the estimate's allocations counted.
zorn_add_benchmark(NAME backend_perf_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/perf_bench.cpp
  LIBS korva_backend vk_api_header)
target_include_directories(backend_perf_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)

# Every shader of the preparation corpus the scalar path compiles, prepared, translated and run
# in both interpreters on the same inputs, at every dispatch width its stage allows.
zorn_add_tests(SUBSYSTEM backend AREA scalar_e2e
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/translate_e2e_test.cpp
  LIBS backend_scalar_interp ir_test_support ir_interp compiler_spirv vk_runtime ozk_driver)
set(_e2e_corpus "")
foreach(_shader arith.comp vectors.comp basic.vert basic.frag quads.tesc quads.tese tri.geom)
  list(APPEND _e2e_corpus ${CMAKE_CURRENT_LIST_DIR}/../prep/corpus/${_shader})
endforeach()
zorn_add_glsl(TARGET backend_scalar_e2e_testobj SOURCES ${_e2e_corpus})

# The compile entries over the preparation corpus: widths, program data and every generated
# program through the validator and the disassembler.
zorn_add_tests(SUBSYSTEM backend AREA scalar_entries
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/compile_entries_test.cpp
  LIBS backend_scalar_interp ir_test_support ir_interp compiler_spirv vk_runtime ozk_driver)
set(_entries_corpus "")
foreach(_shader arith.comp basic.frag quads.tese)
  list(APPEND _entries_corpus ${CMAKE_CURRENT_LIST_DIR}/../prep/corpus/${_shader})
endforeach()
list(APPEND _entries_corpus ${CMAKE_CURRENT_LIST_DIR}/corpus/pressure.frag
  ${CMAKE_CURRENT_LIST_DIR}/corpus/dual.frag ${CMAKE_CURRENT_LIST_DIR}/corpus/chain.frag)
zorn_add_glsl(TARGET backend_scalar_entries_testobj SOURCES ${_entries_corpus})
