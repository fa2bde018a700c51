# Loader interface, name maps, dispatch layering and trampolines.
zorn_add_tests(SUBSYSTEM runtime AREA entry
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/entry_test.cpp
  LIBS vk_runtime)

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
