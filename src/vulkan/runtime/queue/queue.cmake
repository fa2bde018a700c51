# Queues and command buffers: submission, command pools, recorded commands, older commands.

# The runtime queue and submission, command buffers, command pools, recorded command lists and
# the older commands over their newer forms.
#
# The record and replay code of the recorded command lists is generated from the registry, for
# the structures the API header declares; the same run writes the test that replays every
# command.
set(_vk_rc_gen_dir ${CMAKE_BINARY_DIR}/src/vulkan/runtime/queue)
set(_vk_rc_outputs ${_vk_rc_gen_dir}/vk_recorded_cmds.h ${_vk_rc_gen_dir}/vk_recorded_cmds.cpp)
set(ZORN_VK_RECORDED_CMDS_TEST ${CMAKE_BINARY_DIR}/tests/vulkan/runtime/vk_recorded_cmds_test.cpp
    CACHE INTERNAL "The generated replay test of the recorded command lists")
set(_vk_rc_headers "")
foreach(_h IN LISTS ZORN_VK_HEADER_FILES)
  if(_h MATCHES "vulkan_core\\.h$" OR _h MATCHES "/vk_video/")
    list(APPEND _vk_rc_headers ${_h})
  endif()
endforeach()
add_custom_command(
  OUTPUT ${_vk_rc_outputs} ${ZORN_VK_RECORDED_CMDS_TEST}
  COMMAND ${Python3_EXECUTABLE} ${ZORN_VKREG_DIR}/gen_vk_recorded_cmds.py
          --registry ${ZORN_REGISTRY_DIR} --out ${_vk_rc_gen_dir}
          --headers ${_vk_rc_headers} --test-out ${ZORN_VK_RECORDED_CMDS_TEST}
  DEPENDS ${ZORN_VKREG_DIR}/gen_vk_recorded_cmds.py ${ZORN_VKREG_DIR}/gen_vk_recorded_cmds_test.py
          ${ZORN_VKREG_SCRIPTS} ${ZORN_VKREG_XML} ${_vk_rc_headers}
  COMMENT "Generating the recorded-command lists from the registry"
  VERBATIM)
add_custom_target(vk_runtime_recorded_cmd_files DEPENDS ${_vk_rc_outputs} ${ZORN_VK_RECORDED_CMDS_TEST})
add_dependencies(vk_runtime_recorded_cmd_files vk_api_header_files)
add_dependencies(vk_runtime_generated vk_runtime_recorded_cmd_files)

zorn_add_area(LIB vk_runtime NAME vk_runtime_queue
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/queue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/command_buffer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/command_pool.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recorded_cmds.cpp
    ${CMAKE_CURRENT_LIST_DIR}/legacy_cmds.cpp
    ${_vk_rc_gen_dir}/vk_recorded_cmds.cpp
  LIBS zorn_util vk_runtime_generated)
