# Timing measurement, over a stand-in for the driver's measurement hooks (measure_test_recorder.h).
# measure_probe covers what KORVA_MEASURE sets up once per process: the CSV goldens of each
# granularity, the control FIFO, rejected options and set-id processes.
add_executable(measure_probe ${CMAKE_CURRENT_LIST_DIR}/measure_probe.cpp)
target_link_libraries(measure_probe PRIVATE korva_devinfo)

zorn_add_tests(SUBSYSTEM devinfo AREA measure
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/measure_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/measure_env_test.cpp
  LIBS korva_devinfo)
add_dependencies(devinfo_measure_testobj measure_probe)
target_compile_definitions(devinfo_measure_testobj PRIVATE
  MEASURE_PROBE="$<TARGET_FILE:measure_probe>"
  MEASURE_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}")
