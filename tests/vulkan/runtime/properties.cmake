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
