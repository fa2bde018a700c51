# Scalar code generation: the generator and its helpers, the pass pipeline, compile entries.

# The scalar code generator: an allocated program's native code, its opcode helpers, and the
# render-target write subtype they share with the framebuffer-write lowering.
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_gen
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_gen.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_gen_helpers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fb_write_msg_control.cpp
  LIBS korva_devinfo compiler_ir zorn_util)

# The scalar pipeline of one compile at one width: the optimisation pass order with its bounded
# core loop, the register-allocation step with its scheduling tries and the scratch size, and the
# whole-program fix-ups around them (the first compile's push layout, three-source destinations,
# flag reads before the end of thread, generation-4 send dependencies, the compute SIMD
# intrinsics).
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_pipeline
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_optimize.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_fixups.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_runners.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_compile_entries.cpp
  LIBS korva_devinfo compiler_ir zorn_util)
