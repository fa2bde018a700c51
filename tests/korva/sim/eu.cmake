# korva-sim's execution units: single instructions per generation, kernels assembled with the
# back end's encoder, and dispatches through the walker.
zorn_add_tests(SUBSYSTEM korva_sim AREA eu
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eu_alu_test.cpp ${CMAKE_CURRENT_LIST_DIR}/eu_flow_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/eu_dispatch_test.cpp
  LIBS korva_sim_eu)
