# The SPIR-V front end core: the module driver, messages and dumps, the preamble, the value
# table, decorations, types, storage classes and constants, with the name and opcode tables
# generated from the SPIR-V core grammar.
set(_spirv_gen_dir ${CMAKE_BINARY_DIR}/src/compiler/spirv)
set(_spirv_grammar ${ZORN_REGISTRY_DIR}/spirv/spirv.core.grammar.json)
add_custom_command(
  OUTPUT ${_spirv_gen_dir}/spirv_grammar.h ${_spirv_gen_dir}/spirv_grammar.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_spirv_gen_dir}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/spirv_grammar_gen.py
          --grammar ${_spirv_grammar} --out-dir ${_spirv_gen_dir}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/spirv_grammar_gen.py ${_spirv_grammar}
  COMMENT "Generating the SPIR-V name and opcode tables"
  VERBATIM)
add_custom_target(spirv_grammar_generated DEPENDS ${_spirv_gen_dir}/spirv_grammar.h
                                                  ${_spirv_gen_dir}/spirv_grammar.cpp)

zorn_add_area(LIB compiler_spirv NAME spirv_front_end
  SOURCES
    ${_spirv_gen_dir}/spirv_grammar.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_to_nir.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_messages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_disasm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_preamble.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_values.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_decorations.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_types.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_storage_classes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_constants.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_alu_opcodes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_execution_modes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_variables.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_var_decorations.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_pointers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_load_store.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_variable_insn.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_barriers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_atomics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_subgroup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_texture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_image.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_kernel_wrapper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_glsl450.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_amd.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_opencl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_opencl_library.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_opencl_vload.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_opencl_printf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_functions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_phis.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_cfg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_structured_cfg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_structured_emit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_body_dispatch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_alu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_alu_float_controls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_alu_conversions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_alu_matrix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_alu_dot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_composite.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vtn_cmat.cpp
  LIBS zorn_util compiler_ir)
add_dependencies(spirv_front_end spirv_grammar_generated ir_ops_generated util_format)
add_dependencies(compiler_spirv spirv_grammar_generated)

# The assembly dump links SPIRV-Tools where Debian ships it for the target (x86-64 only).
set(_spirv_tools_lib "")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  find_library(ZORN_SPIRV_TOOLS_LIB NAMES SPIRV-Tools
               PATHS /usr/lib/x86_64-linux-gnu NO_DEFAULT_PATH)
  find_path(ZORN_SPIRV_TOOLS_INCLUDE spirv-tools/libspirv.h)
  if(ZORN_SPIRV_TOOLS_LIB AND ZORN_SPIRV_TOOLS_INCLUDE)
    set(_spirv_tools_lib ${ZORN_SPIRV_TOOLS_LIB})
  endif()
endif()
if(_spirv_tools_lib)
  target_compile_definitions(spirv_front_end PRIVATE ZORN_HAVE_SPIRV_TOOLS=1)
  target_link_libraries(compiler_spirv PUBLIC ${_spirv_tools_lib})
else()
  target_compile_definitions(spirv_front_end PRIVATE ZORN_HAVE_SPIRV_TOOLS=0)
endif()

# spirv2ir: translates a module file and prints the shader or the messages.
add_executable(spirv2ir ${CMAKE_CURRENT_LIST_DIR}/spirv2ir.cpp)
target_link_libraries(spirv2ir PRIVATE compiler_spirv)
