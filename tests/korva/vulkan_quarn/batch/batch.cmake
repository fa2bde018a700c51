# Tests of batches and submission: relocations, batch chains, execbuffers, queue submission, the command buffer, pipe flushes.

# Relocation tables, batch cursors and blocks, batch chains and secondary execution, execbuffer
# building and queue submission (recording and submitting threads together among them), and the
# pending pipe-flush bits.
zorn_add_tests(SUBSYSTEM driver AREA batch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/batch_test.cpp ${CMAKE_CURRENT_LIST_DIR}/batch_chain_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/execbuf_test.cpp ${CMAKE_CURRENT_LIST_DIR}/submit_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/cmd_buffer_test.cpp ${CMAKE_CURRENT_LIST_DIR}/cmd_bind_sets_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/device_test.cpp ${CMAKE_CURRENT_LIST_DIR}/submit_threads_test.cpp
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
