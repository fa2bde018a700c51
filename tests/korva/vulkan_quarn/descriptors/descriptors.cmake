# Tests of descriptors and samplers: set layouts, pipeline layouts, pools, sets and updates; samplers.

# Descriptor-set and pipeline layouts, descriptor pools and sets, the border-colour table.
zorn_add_tests(SUBSYSTEM driver AREA descriptors
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/descriptor_set_layout_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/descriptor_set_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sampler_test.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
