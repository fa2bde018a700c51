# Tests of translation from the shader IR: the visitor, ALU, memory, texture, intrinsics, URB, fragment.

# The scalar visitor: thread payloads and attribute registers, construction, cached analyses and
# small services, and the instruction dumps with their pass files.
zorn_add_tests(SUBSYSTEM backend AREA scalar_visitor
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scalar_payload_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_visitor_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_dump_test.cpp
  LIBS korva_backend)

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

# URB writes and thread ends, the geometry control data with emit-vertex and the varying pull
# load, run in the interpreter against a VUE layout model and a control-header packer.
zorn_add_tests(SUBSYSTEM backend AREA scalar_urb
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/urb_translate_test.cpp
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

# The fragment stage: program data, the interpolation prologue and pass, the sample mask and the
# replicated clear, the fragment intrinsics and the framebuffer writes, run in the IR interpreter
# and the scalar-IR interpreter on one fragment thread model.
zorn_add_tests(SUBSYSTEM backend AREA scalar_fragment
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fs_translate_test.cpp
  LIBS backend_scalar_interp)

# Every shader of the preparation corpus the scalar path compiles, prepared, translated and run
# in both interpreters on the same inputs, at every dispatch width its stage allows.
zorn_add_tests(SUBSYSTEM backend AREA scalar_e2e
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/translate_e2e_test.cpp
  LIBS backend_scalar_interp ir_test_support ir_interp compiler_spirv vk_runtime ozk_driver)
set(_e2e_corpus "")
foreach(_shader arith.comp vectors.comp basic.vert basic.frag quads.tesc quads.tese tri.geom)
  list(APPEND _e2e_corpus ${CMAKE_CURRENT_LIST_DIR}/../../prep/corpus/${_shader})
endforeach()
zorn_add_glsl(TARGET backend_scalar_e2e_testobj SOURCES ${_e2e_corpus})
