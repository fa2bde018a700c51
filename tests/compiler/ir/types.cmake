# The GLSL type system and the shader enumeration labels.
zorn_add_tests(SUBSYSTEM ir AREA types
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/glsl_type_test_util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/glsl_types_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/glsl_type_layout_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/glsl_type_encoding_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/glsl_type_cache_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/glsl_type_fuzz_target.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shader_enums_test.cpp
  LIBS compiler_ir)

# Fuzz entry point over the type decoder, with a corpus of encoded types that ctest replays.
zorn_add_fuzzer(NAME glsl_type_fuzz LABEL ir
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/glsl_type_fuzz_main.cpp
          ${CMAKE_CURRENT_LIST_DIR}/glsl_type_fuzz_target.cpp
  LIBS compiler_ir
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/glsl_type_fuzz)

# The built-in records are constant data without relocations.
zorn_add_script_test(NAME ir_glsl_builtins_without_relocations LABEL ir
  COMMAND ${CMAKE_COMMAND} -DOBJECTS=$<TARGET_OBJECTS:ir_glsl_builtins>
          -P ${CMAKE_CURRENT_LIST_DIR}/check_no_relocations.cmake)
