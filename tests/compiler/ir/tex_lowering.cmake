# Texture lowering: each lowering against the interpreter's texture unit running the unlowered
# shader, and the YUV conversion against an independent reference.
zorn_add_tests(SUBSYSTEM ir AREA tex_lowering
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tex_lowering_test_util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_tex_lowering_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)
