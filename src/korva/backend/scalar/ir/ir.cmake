# The scalar IR: registers, instructions, the shader base, the control-flow graph, printers.

# The scalar IR (registers, instructions, builder and their queries, the register views and
# region tests, the builder's emitters with uniformisation and scans), the back-end shader base
# with its opcode names and predicates, and the control-flow graph with dominators.
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_ir
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_reg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_reg_views.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_regions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_emitters.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_scan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_insn.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_insn_reads.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_insn_predicates.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_simd_width.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_backend_shader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_insn_properties.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_imm_ops.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_translation_maps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_cfg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_idom_tree.cpp
  LIBS korva_devinfo compiler_ir zorn_util)
