# Tests of the per-generation command code, compiled once for each of generations 7, 7.5 and 8, and what picks the device's copy.

# The per-generation command code on korva-sim: the MI command emitter, indirect draw parameters
# and the draw-count predicate, conditional rendering, timestamps and GPU copies, fast-clear
# resolve predicates, for generations 7, 7.5 and 8.
zorn_add_tests(SUBSYSTEM driver AREA genx
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mi_emitter_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mi_predicate_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipe_flush_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/state_base_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/compute_pipeline_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/query_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/query_perf_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/events_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/compute_dispatch_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/device_state_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dynamic_state_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cmd_begin_end_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/layout_transition_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rendering_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/draw_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/draw_state_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/draw_indirect_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gpu_memcpy_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/graphics_pipeline_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stage_packets_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipeline_setup_test.cpp
  LIBS ozk_driver korva_metrics korva_sim_link PkgConfig::LIBDRM)
# The emitter's recording of indirect-draw loads against a copy of the same dwords.
zorn_add_benchmark(NAME driver_mi_emitter_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mi_emitter_bench.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
# Recording of query commands and host readback against copies and reads of the same data.
zorn_add_benchmark(NAME driver_query_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/query_bench.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
# A dispatch whose state is in force against a copy of the dwords it writes.
zorn_add_benchmark(NAME driver_compute_dispatch_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/compute_dispatch_bench.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
# The dynamic-state flush of a draw, with nothing and with everything dirty, against a copy of
# the dwords it writes.
zorn_add_benchmark(NAME driver_dynamic_state_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dynamic_state_bench.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
# A draw that changes no state and a multi-draw of 64 records against copies of the
# 3DPRIMITIVE dwords they write.
zorn_add_benchmark(NAME driver_draw_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/draw_bench.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
