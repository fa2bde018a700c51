# The blit-engine glue: transfers, clears, resolves, auxiliary surfaces and host image copies.

# The blit-engine glue (the device's engine context, blit surfaces, batch rules), the
# transfer, clear, resolve and auxiliary-surface commands on it, host image copies, and the
# kernel that copies query results where the command streamer cannot compute them.
zorn_add_area(LIB ozk_driver NAME ozk_blit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ozk_blit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_blit_transfer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_blit_clear.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_blit_aux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_blit_state.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_host_image_copy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_query_copy_kernel.cpp
  LIBS vk_runtime_generated korva_blit korva_qsf korva_devinfo korva_backend zorn_util)
