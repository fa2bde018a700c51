# The DRM sync-object provider, over korva-sim.
zorn_add_tests(SUBSYSTEM util AREA syncobj
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/syncobj_provider_test.cpp
  LIBS zorn_util korva_sim_link)
