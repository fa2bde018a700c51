# Tests of instances and devices: the loader interface, dispatch tables, extensions, features, properties.

# The runtime device and its generic commands.
zorn_add_tests(SUBSYSTEM runtime AREA device
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_test.cpp
  LIBS vk_runtime)

# The test ICD and its runs through the Vulkan loader.
include(${CMAKE_CURRENT_LIST_DIR}/test_icd/test_icd.cmake)

# Loader interface, name maps, dispatch layering and trampolines.
zorn_add_tests(SUBSYSTEM runtime AREA entry
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/entry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/loader_test.cpp
  LIBS vk_runtime ${CMAKE_DL_LIBS})

# A test driver on the runtime's loader interface, which the loader test has the real Vulkan
# loader open through a manifest it writes.
add_library(runtime_test_icd SHARED ${CMAKE_CURRENT_LIST_DIR}/loader_icd.cpp)
target_link_libraries(runtime_test_icd PRIVATE vk_runtime)
target_link_options(runtime_test_icd PRIVATE -Wl,--no-undefined)
target_compile_definitions(runtime_entry_testobj PRIVATE
  ZORN_TEST_ICD_PATH="$<TARGET_FILE:runtime_test_icd>")
add_dependencies(runtime_entry_testobj runtime_test_icd)

# The registry checker reads vk.xml with its own code and compares the maps the runtime was
# built with, as printed by entry_dump.
add_executable(vk_entry_dump ${CMAKE_CURRENT_LIST_DIR}/entry_dump.cpp)
target_link_libraries(vk_entry_dump PRIVATE vk_runtime)
zorn_add_script_test(NAME runtime_entry_registry_check LABEL runtime
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/entry_registry_check.py
          --registry ${ZORN_REGISTRY_DIR} --dump $<TARGET_FILE:vk_entry_dump>)

# Trampolines are loads and an indirect jump, in both builds.
find_program(ZORN_OBJDUMP NAMES objdump REQUIRED)
zorn_add_script_test(NAME runtime_trampoline_disasm LABEL runtime
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/trampoline_disasm_check.py
          --objdump ${ZORN_OBJDUMP} --library $<TARGET_FILE:vk_runtime>
          --table ${CMAKE_BINARY_DIR}/src/vulkan/runtime/device/vk_trampolines.cpp)

zorn_add_benchmark(NAME runtime_entry_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/entry_bench.cpp
  LIBS vk_runtime)

# Device features: the generated table, the fill, the gates, the check and the set.
zorn_add_tests(SUBSYSTEM runtime AREA features
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/features_test.cpp
  LIBS vk_runtime)

# The runtime instance and the extension tables; enumeration runs over korva-sim's DRM devices.
zorn_add_tests(SUBSYSTEM runtime AREA instance
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/instance_test.cpp
  LIBS vk_runtime korva_sim_link PkgConfig::LIBDRM)

# The runtime physical device and its generic commands.
zorn_add_tests(SUBSYSTEM runtime AREA physdev
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/physical_device_test.cpp
  LIBS vk_runtime)

# Physical-device properties and the SPIR-V capability set.
zorn_add_tests(SUBSYSTEM runtime AREA properties
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/properties_test.cpp
  LIBS vk_runtime)

# The independent checker reads vk.xml and the SPIR-V grammar with its own code and compares the
# structure types the generated code handles, the feature-table sharing and the capability set
# with what core_tables_dump prints.
add_executable(vk_core_tables_dump ${CMAKE_CURRENT_LIST_DIR}/core_tables_dump.cpp)
target_link_libraries(vk_core_tables_dump PRIVATE vk_runtime)
zorn_add_script_test(NAME runtime_core_tables_check LABEL runtime
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/core_tables_check.py
          --registry ${ZORN_REGISTRY_DIR}
          --grammar ${ZORN_REGISTRY_DIR}/spirv/spirv.core.grammar.json
          --dump $<TARGET_FILE:vk_core_tables_dump>)
