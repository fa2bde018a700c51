# The command streamer's walk over batches packed with the generated packers.
zorn_add_tests(SUBSYSTEM korva_sim AREA cs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cs_batch_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/cs_statistics_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/cs_command_ids_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/cs_surface_states_test.cpp
  LIBS korva_sim_link korva_genxml)
# Packets per second of a batch of many small draws against a copy of its dwords.
zorn_add_benchmark(NAME korva_sim_cs_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/cs_bench.cpp
  LIBS korva_sim_link korva_genxml)
