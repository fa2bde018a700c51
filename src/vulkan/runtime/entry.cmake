# Loader interface, name maps, dispatch tables and trampolines.
#
# The name maps, slot maps, providers, entry and slot numbers, trampolines and the runtime's
# generic entry tables are generated from the registry. The generic tables hold one entry per
# vk_generic_<Command> function the runtime headers declare, so the headers are inputs too.
set(_vk_rt_gen_dir ${CMAKE_BINARY_DIR}/src/vulkan/runtime)
file(GLOB _vk_rt_headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.h)
set(_vk_entry_outputs
  ${_vk_rt_gen_dir}/vk_entrypoints.h
  ${_vk_rt_gen_dir}/vk_entrypoints.cpp
  ${_vk_rt_gen_dir}/vk_trampolines.cpp
  ${_vk_rt_gen_dir}/vk_generic_entries.cpp)
add_custom_command(
  OUTPUT ${_vk_entry_outputs}
  COMMAND ${Python3_EXECUTABLE} ${ZORN_VKREG_DIR}/gen_vk_entrypoints.py
          --registry ${ZORN_REGISTRY_DIR} --out ${_vk_rt_gen_dir}
          --source-root ${CMAKE_SOURCE_DIR}/src --generic-headers ${_vk_rt_headers}
  DEPENDS ${ZORN_VKREG_DIR}/gen_vk_entrypoints.py ${ZORN_VKREG_SCRIPTS} ${ZORN_VKREG_XML}
          ${_vk_rt_headers}
  COMMENT "Generating the Vulkan entry-point tables from the registry"
  VERBATIM)
add_custom_target(vk_runtime_entry_files DEPENDS ${_vk_entry_outputs})

# Every area of the runtime includes the generated header through the records; linking this
# orders the generation before their compilation.
add_library(vk_runtime_generated INTERFACE)
target_include_directories(vk_runtime_generated INTERFACE ${CMAKE_BINARY_DIR}/src)
target_link_libraries(vk_runtime_generated INTERFACE vk_api_header)
add_dependencies(vk_runtime_generated vk_runtime_entry_files)

zorn_add_area(LIB vk_runtime NAME vk_runtime_entry
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/entry.cpp
    ${_vk_rt_gen_dir}/vk_entrypoints.cpp
    ${_vk_rt_gen_dir}/vk_trampolines.cpp
    ${_vk_rt_gen_dir}/vk_generic_entries.cpp
  LIBS zorn_util vk_runtime_generated)
