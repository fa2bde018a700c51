# The SPIR-V front end: the module driver, names, preamble, values, decorations and types.
zorn_add_tests(SUBSYSTEM spirv AREA front_end
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/spirv_test_util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_module_driver_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_names_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_preamble_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_types_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_execution_modes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_constants_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_cfg_harness.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_cfg_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_alu_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_functions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_variables_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_glsl450_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_alu_ops_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_composite_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_memory_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_subgroup_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_texture_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_image_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_vendor_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_opencl_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_opencl_printf_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_cmat_test.cpp
  LIBS compiler_spirv ir_interp)

# Modules from applications are outside input: the corpus replays under the sanitizers.
zorn_add_fuzzer(NAME spirv_fuzz_module LABEL spirv
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spirv_fuzz_module.cpp
  LIBS compiler_spirv
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/spirv_fuzz_module)

# spirv2ir over the .spvasm cases: each is assembled with spirv-as, checked with spirv-val
# against what the case says of its validity, and translated or refused as it expects.
zorn_add_script_test(NAME spirv_spvasm_cases LABEL spirv
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/run_spvasm_cases.py
          --spirv2ir $<TARGET_FILE:spirv2ir> --cases ${CMAKE_CURRENT_LIST_DIR}/cases)
target_compile_definitions(spirv_front_end_testobj PRIVATE
  ZORN_SPIRV_GRAMMAR="${ZORN_REGISTRY_DIR}/spirv/spirv.core.grammar.json")
target_compile_definitions(spirv_front_end_testobj PRIVATE
  ZORN_SPIRV_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}")

# The same cases through the unstructured emission.
zorn_add_script_test(NAME spirv_spvasm_cases_unstructured LABEL spirv
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/run_spvasm_cases.py
          --spirv2ir $<TARGET_FILE:spirv2ir> --cases ${CMAKE_CURRENT_LIST_DIR}/cases)
set_tests_properties(spirv_spvasm_cases_unstructured PROPERTIES
  ENVIRONMENT ZORN_SPIRV_FORCE_UNSTRUCTURED=1)
