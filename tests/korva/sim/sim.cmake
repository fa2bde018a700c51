# The simulator's own tests: its sync-object rules, buffer objects, descriptors, faults and
# execbuffer.
zorn_add_tests(SUBSYSTEM korva_sim AREA sim
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_sync_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sim_gem_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sim_exec_test.cpp
  LIBS korva_sim_link PkgConfig::LIBDRM)
