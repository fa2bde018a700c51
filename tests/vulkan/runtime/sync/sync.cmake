# Tests of synchronisation: sync objects and kinds, fences, semaphores, emulated timelines.

# Sync objects and kinds, the DRM sync-object kind on korva-sim, emulated timelines, fences and
# semaphores.
zorn_add_tests(SUBSYSTEM runtime AREA sync
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sync_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/drm_syncobj_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sync_timeline_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fence_semaphore_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/queue_test.cpp
  LIBS vk_runtime korva_sim_link PkgConfig::LIBDRM)
# The older commands over their newer forms.
zorn_add_tests(SUBSYSTEM runtime AREA legacy_cmds
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/legacy_cmds_test.cpp
  LIBS vk_runtime)
# Command pools, command buffers and recorded command lists.
zorn_add_tests(SUBSYSTEM runtime AREA command_pool
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_pool_test.cpp
  LIBS vk_runtime)
add_dependencies(runtime_command_pool_testobj vk_runtime_recorded_cmd_files)
# Every recordable command, recorded and replayed (the test is generated with the record code).
zorn_add_tests(SUBSYSTEM runtime AREA recorded_cmds
  SOURCES ${ZORN_VK_RECORDED_CMDS_TEST}
  LIBS vk_runtime)
add_dependencies(runtime_recorded_cmds_testobj vk_runtime_recorded_cmd_files)
zorn_add_benchmark(NAME runtime_recorded_cmds_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recorded_cmds_bench.cpp
  LIBS vk_runtime)
# Runtime buffers, framebuffers and the standard sample locations.
zorn_add_tests(SUBSYSTEM runtime AREA resources
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/resources_test.cpp ${CMAKE_CURRENT_LIST_DIR}/image_test.cpp
  LIBS vk_runtime)
