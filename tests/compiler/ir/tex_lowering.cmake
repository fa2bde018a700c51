# Texture lowering: each lowering against the interpreter's texture unit running the unlowered
# shader, and the YUV conversion against an independent reference.
zorn_add_tests(SUBSYSTEM ir AREA tex_lowering
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tex_lowering_test_util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_tex_lowering_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_tex_lower_lod_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_tex_lower_results_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)

# The YUV conversion of every layout, depth, range and matrix against the reference script.
add_executable(ir_tex_yuv_dump ${CMAKE_CURRENT_LIST_DIR}/tex_yuv_dump.cpp)
target_link_libraries(ir_tex_yuv_dump PRIVATE ir_interp compiler_ir)
zorn_add_script_test(NAME ir_tex_yuv_reference LABEL ir
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tex_yuv_reference.py
          $<TARGET_FILE:ir_tex_yuv_dump>)
