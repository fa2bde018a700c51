# Kernel records and request codes, and the kernel helpers against korva-sim.
zorn_add_tests(SUBSYSTEM devinfo AREA kernel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernel_uapi_test.cpp ${CMAKE_CURRENT_LIST_DIR}/kernel_gem_test.cpp
  LIBS korva_devinfo zorn_util korva_sim_link)
