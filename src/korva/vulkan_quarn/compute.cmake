# Pipeline binding and the compute push constants of a dispatch.
zorn_add_area(LIB ozk_driver NAME ozk_compute
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ozk_cmd_bind_pipeline.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_cmd_bind_sets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_cmd_compute_push.cpp
  LIBS vk_runtime_generated korva_devinfo korva_qsf korva_backend zorn_util)
