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
          --table ${CMAKE_BINARY_DIR}/src/vulkan/runtime/vk_trampolines.cpp)

zorn_add_benchmark(NAME runtime_entry_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/entry_bench.cpp
  LIBS vk_runtime)
