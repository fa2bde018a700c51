# Tests of the preparation of the shader IR: the mapping helpers, the boolean-resolve analysis,
# small-integer promotion and the small lowering passes, each pass checked in the IR
# interpreter before and after it and by the validator.
zorn_add_tests(SUBSYSTEM backend AREA prep
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mapping_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/promote_small_ints_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/prep_passes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/prep_pipeline_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/prep_corpus_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stage_io_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tcs_lowering_test.cpp
  LIBS korva_backend ir_test_support ir_interp compiler_spirv vk_runtime)

# The passes the driver calls while it lowers a stage: the uniform-buffer push ranges, the
# compute built-ins and the storage-image lowering.
zorn_add_tests(SUBSYSTEM backend AREA prep_driver
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ubo_push_ranges_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/compute_builtins_test.cpp
  LIBS korva_backend ir_test_support ir_interp)

# The storage-image tests quantise values as the registry describes each format.
set(_prep_gen ${CMAKE_CURRENT_BINARY_DIR}/prep_gen)
add_custom_command(
  OUTPUT ${_prep_gen}/vk_image_formats.h
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/vk_image_formats_gen.py
          --registry ${ZORN_REGISTRY_DIR}/vk.xml --out ${_prep_gen}/vk_image_formats.h
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/vk_image_formats_gen.py ${ZORN_REGISTRY_DIR}/vk.xml
  COMMENT "Generating the registry's image formats")
add_custom_target(backend_prep_vk_image_formats DEPENDS ${_prep_gen}/vk_image_formats.h)
zorn_add_tests(SUBSYSTEM backend AREA prep_images
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/storage_images_test.cpp
  LIBS korva_backend korva_qsf compiler_spirv ir_test_support ir_interp)
add_dependencies(backend_prep_images_testobj backend_prep_vk_image_formats)
target_include_directories(backend_prep_images_testobj PRIVATE ${_prep_gen})

# The corpus the preparation pipeline is run over: shaders of every stage, made by glslang and
# checked by spirv-val.
set(_prep_corpus "")
foreach(_shader arith.comp vectors.comp basic.vert basic.frag quads.tesc quads.tese tri.geom)
  list(APPEND _prep_corpus ${CMAKE_CURRENT_LIST_DIR}/corpus/${_shader})
endforeach()
zorn_add_glsl(TARGET backend_prep_testobj SOURCES ${_prep_corpus})
