# The instance, the physical-device probe and the capability tables, with the driver and
# korva-sim in the test's process.
zorn_add_tests(SUBSYSTEM driver AREA probe
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/probe_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/instance_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/caps_test.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
# The device's address space, buffer objects, recycler, scratch, device memory, state heaps,
# buffers and events.
zorn_add_tests(SUBSYSTEM driver AREA memory
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/memory_test.cpp ${CMAKE_CURRENT_LIST_DIR}/state_heap_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/buffer_event_test.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
# The recycler's take and give-back against malloc and free.
zorn_add_benchmark(NAME driver_recycler_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recycler_bench.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
# State-heap take and release against malloc and free, and the latency of growth.
zorn_add_benchmark(NAME driver_state_heap_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/state_heap_bench.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
# The format table, format features and image-format properties, images and views, descriptor-set
# and pipeline layouts, descriptor pools and sets, the border-colour table.
zorn_add_tests(SUBSYSTEM driver AREA resources
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/resources_test.cpp ${CMAKE_CURRENT_LIST_DIR}/image_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/descriptor_set_layout_test.cpp ${CMAKE_CURRENT_LIST_DIR}/descriptor_set_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sampler_test.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
# Relocation tables, batch cursors and blocks, batch chains and secondary execution, execbuffer
# building and queue submission, and the pending pipe-flush bits.
zorn_add_tests(SUBSYSTEM driver AREA batch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/batch_test.cpp ${CMAKE_CURRENT_LIST_DIR}/batch_chain_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/execbuf_test.cpp ${CMAKE_CURRENT_LIST_DIR}/submit_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/cmd_buffer_test.cpp ${CMAKE_CURRENT_LIST_DIR}/cmd_bind_sets_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/device_test.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
# Batch reservations and address recording, softpin against relocation mode.
zorn_add_benchmark(NAME driver_batch_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/batch_bench.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
# One submission of N command buffers with M buffer objects through korva-sim, softpin and
# relocation mode with and without userspace relocation, against a hand-built execbuffer.
zorn_add_benchmark(NAME driver_submit_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/submit_bench.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
