# L3 partitionings, URB size and layout, shared-local-memory encoding.
zorn_add_area(LIB korva_devinfo NAME korva_devinfo_l3urb
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/korva_l3_config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/korva_urb_layout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/korva_slm_size.cpp
  LIBS zorn_util)
