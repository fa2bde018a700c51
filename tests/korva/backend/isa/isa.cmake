# Tests of the native instruction set: encoding, emitters, flow, compaction, disassembly, validation.

# Native instruction format, opcode table, compiler object, emission context and emitters.
zorn_add_tests(SUBSYSTEM backend AREA isa
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/insn_format_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/opcode_table_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/compiler_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/eu_codegen_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/eu_emit_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/eu_binary_files_test.cpp
  LIBS korva_backend)

# Compaction and flow control, checked through the native interpreter.
zorn_add_tests(SUBSYSTEM backend AREA flow
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/eu_flow_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/compact_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/eu_send_test.cpp
  LIBS korva_backend)

# The generation 4-5 setup program.
zorn_add_tests(SUBSYSTEM backend AREA sf
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/compile_sf_test.cpp
  LIBS korva_backend)
target_compile_definitions(backend_sf_testobj PRIVATE BACKEND_TEST_DATA_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")

# Disassembler, annotated disassembly and the validator; the native-code fuzz target.
zorn_add_tests(SUBSYSTEM backend AREA disasm
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/disasm_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/disasm_info_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/validate_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/validate_rules_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/isa_fuzz_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/isa_fuzz_targets.cpp
  LIBS korva_backend)

# libFuzzer program over the same target, when the compiler can build it.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(backend_isa_fuzz EXCLUDE_FROM_ALL
    ${CMAKE_CURRENT_LIST_DIR}/isa_fuzz_insn.cpp
    ${CMAKE_CURRENT_LIST_DIR}/isa_fuzz_targets.cpp)
  target_compile_options(backend_isa_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(backend_isa_fuzz PRIVATE -fsanitize=fuzzer)
  # libFuzzer needs the static sanitizer runtime, as zorn_add_fuzzer's programs have it.
  set_target_properties(backend_isa_fuzz PROPERTIES ZORN_LIBFUZZER ON)
  target_link_libraries(backend_isa_fuzz PRIVATE korva_backend)
endif()
