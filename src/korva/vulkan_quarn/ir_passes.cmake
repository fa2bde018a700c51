# The driver's own shader-IR passes.
zorn_add_area(LIB ozk_driver NAME ozk_ir_passes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ozk_ir_lower_ubo_loads.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ozk_ir_lower_multiview.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ozk_ir_apply_pipeline_layout.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ozk_ir_push_layout.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ozk_ir_lower_ycbcr.cpp
  LIBS compiler_ir vk_runtime vk_runtime_generated korva_devinfo korva_qsf korva_backend zorn_util)
