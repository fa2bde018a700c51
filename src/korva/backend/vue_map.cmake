# The vec4 back end's pieces that the preparation of every stage already uses: the slot sizes of
# types and the VUE map.
zorn_add_area(LIB korva_backend NAME korva_backend_vec4_slots
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_type_slots.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vue_map.cpp
  LIBS compiler_ir korva_devinfo zorn_util)
