# The integer constant evaluators against an independent model, and the frame's rules.
zorn_add_tests(SUBSYSTEM ir AREA const_eval
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_oracle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_int_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_frame_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_const_eval_dispatch_test.cpp
  LIBS compiler_ir)
if(ZORN_SANITIZE)
  target_compile_options(ir_const_eval_testobj PRIVATE -fsanitize=float-cast-overflow)
endif()
