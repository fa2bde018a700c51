# The driver instance and the physical devices: probe, queue families, capabilities, measurement, counters, window systems.

# The driver instance and its options.
zorn_add_area(LIB ozk_driver NAME ozk_instance
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ozk_instance.cpp
  LIBS vk_runtime_generated korva_devinfo zorn_util)

# The physical-device probe, queue families, memory, capability tables and the probe's glue
# (measurement, performance counters, window systems).
zorn_add_area(LIB ozk_driver NAME ozk_physdev
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ozk_physdev_probe.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_physdev_queues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_physdev_memory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_physdev_caps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_measure.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_perf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_wsi.cpp
  LIBS vk_runtime_generated korva_devinfo korva_qsf korva_metrics zorn_util PkgConfig::LIBDRM)
target_compile_definitions(ozk_physdev PRIVATE
  KORVA_PCI_VENDOR_ID=${KORVA_PCI_VENDOR_ID} ZORN_PRODUCT_VERSION="${ZORN_PRODUCT_VERSION}")
