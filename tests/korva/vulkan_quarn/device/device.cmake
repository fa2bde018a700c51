# Tests of the device and its memory: queues, the kernel GEM interface, the address space, BOs and state heaps, trace and decoders.

# The kernel GEM interface, through korva-sim linked into the test.
zorn_add_tests(SUBSYSTEM driver AREA gem
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gem_test.cpp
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

# The GPU trace glue (flushes at submission, timestamps and copies on korva-sim) and the batch
# decoders of KORVA_DEBUG.
zorn_add_tests(SUBSYSTEM driver AREA trace
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trace_test.cpp ${CMAKE_CURRENT_LIST_DIR}/decoder_test.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
