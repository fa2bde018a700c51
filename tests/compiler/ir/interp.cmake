# The IR interpreter of the test kit (never linked into the driver) and its tests.
add_library(ir_interp STATIC
  ${CMAKE_CURRENT_LIST_DIR}/interp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interp_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interp_intrinsics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interp_texture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interp_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interp_image_deref.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interp_cmat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interp_patch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interp_geometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interp_diff.cpp)
target_include_directories(ir_interp PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ir_interp PUBLIC compiler_ir)

zorn_add_tests(SUBSYSTEM ir AREA interp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/interp_test.cpp
  LIBS ir_test_support ir_interp)
