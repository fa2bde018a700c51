# Vec4 code generation: the pass driver and the generator with its message and URB sequences.

# The vec4 pass driver: from a stage visitor to an allocated, scheduled program.
zorn_add_area(LIB korva_backend NAME korva_backend_vec4_driver
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_pass_driver.cpp
  LIBS compiler_ir korva_devinfo zorn_util)

# The vec4 code generator: an allocated vec4 program's native align16 code, with its message,
# URB and thread-control sequences.
zorn_add_area(LIB korva_backend NAME korva_backend_vec4_gen
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_gen.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_gen_messages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_vec4_gen_urb.cpp
  LIBS compiler_ir korva_devinfo zorn_util)
