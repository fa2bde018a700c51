# Translation from the shader IR into the vec4 IR: the visitors of every stage and translators.

# The vec4 visitor with its builders, register makers and cached analyses; the URB output writes
# and the visitors of every stage; the translation of the shader IR (values, control flow, ALU,
# math and packing, surface messages, intrinsics, textures).
zorn_add_area(LIB korva_backend NAME korva_backend_vec4_translate
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_visitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_visitor_slots.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_urb_writes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_vs_visitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_gs_visitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_gfx6_gs_visitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_tes_visitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_tcs_visitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_translate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_alu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_math.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_surface_builder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_intrinsics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_texture.cpp
  LIBS compiler_ir korva_devinfo zorn_util)
