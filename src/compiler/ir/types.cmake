# The GLSL type system: built-in records, the type cache and constructors, queries, layout
# rules and the binary encoding; and the shader stage names and enumeration labels.
#
# The built-in records come from glsl_builtin_types.txt, with the OpenGL type enumerants taken
# from the Khronos OpenGL registry.
set(ZORN_GL_XML /usr/share/khronos-api/gl.xml CACHE FILEPATH "The Khronos OpenGL registry")
if(NOT EXISTS ${ZORN_GL_XML})
  message(FATAL_ERROR "gl.xml not found at ${ZORN_GL_XML} (scripts/install-deps.sh installs it)")
endif()

set(_ir_gen_dir ${CMAKE_BINARY_DIR}/src/compiler/ir)
set(_ir_builtin_outputs ${_ir_gen_dir}/glsl_builtin_types.h ${_ir_gen_dir}/glsl_builtin_types.cpp)
add_custom_command(
  OUTPUT ${_ir_builtin_outputs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_ir_gen_dir}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/glsl_builtin_types_gen.py
          --data ${CMAKE_CURRENT_LIST_DIR}/glsl_builtin_types.txt --gl-xml ${ZORN_GL_XML}
          --header ${_ir_gen_dir}/glsl_builtin_types.h
          --source ${_ir_gen_dir}/glsl_builtin_types.cpp
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/glsl_builtin_types_gen.py
          ${CMAKE_CURRENT_LIST_DIR}/glsl_builtin_types.txt ${ZORN_GL_XML}
  COMMENT "Generating the built-in GLSL type records"
  VERBATIM)

# The records alone, so that their object can be checked for relocations.
zorn_add_area(LIB compiler_ir NAME ir_glsl_builtins
  SOURCES ${_ir_gen_dir}/glsl_builtin_types.cpp ${_ir_gen_dir}/glsl_builtin_types.h)

zorn_add_area(LIB compiler_ir NAME ir_glsl_types
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/glsl_type_cache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/glsl_type_queries.cpp
    ${CMAKE_CURRENT_LIST_DIR}/glsl_type_layout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/glsl_type_encoding.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shader_enums.cpp
    ${_ir_gen_dir}/glsl_builtin_types.h
  LIBS zorn_util)
