# The instance, the physical-device probe and the capability tables, with the driver and
# korva-sim in the test's process.
zorn_add_tests(SUBSYSTEM driver AREA probe
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/probe_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/instance_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/caps_test.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
# The device's address space, buffer objects, recycler, scratch and device memory.
zorn_add_tests(SUBSYSTEM driver AREA memory
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/memory_test.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
# The recycler's take and give-back against malloc and free.
zorn_add_benchmark(NAME driver_recycler_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recycler_bench.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
