# The native instruction set: encoding, emitters, compaction, disassembly, validation and the opcode tables.

# Native instructions: format and register types, opcode table, compiler object, emission
# context, operand encoding and emitters.
zorn_add_area(LIB korva_backend NAME korva_backend_isa
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_native_insn.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_opcodes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_device_caps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_compiler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_internal_error.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_eu_codegen.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_eu_binary_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_eu_operands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_eu_alu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_eu_flow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_eu_send.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_compile_sf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_compact.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_disasm_info.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_disasm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_validate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_validate_region.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_validate_types.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_validate_insn.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_validate_jumps.cpp
  LIBS korva_devinfo compiler_ir zorn_util)
