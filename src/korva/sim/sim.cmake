# korva-sim, the simulated kernel GPU driver: one set of objects, built as the preloadable
# libkorva_sim.so and as the static korva_sim_static that tests link directly (linking it
# interposes the same calls in the test's own process).
if(NOT TARGET PkgConfig::LIBDRM)
  pkg_check_modules(LIBDRM REQUIRED IMPORTED_TARGET GLOBAL libdrm)
endif()

set(_ksim_gen_dir ${CMAKE_BINARY_DIR}/src/korva/sim)
add_custom_command(
  OUTPUT ${_ksim_gen_dir}/sim_descriptions.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_ksim_gen_dir}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/kernel/gen_sim_descriptions.py
          ${CMAKE_SOURCE_DIR}/src/korva/devinfo/korva_pci_ids.json ${_ksim_gen_dir}/sim_descriptions.h
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/kernel/gen_sim_descriptions.py
          ${CMAKE_SOURCE_DIR}/src/korva/devinfo/korva_pci_ids.json
  COMMENT "Generating the simulator's GPU table")

# The command table of the command streamer, from the hardware descriptions.
add_custom_command(
  OUTPUT ${_ksim_gen_dir}/sim_commands.h
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/genxml/gen_sim_commands.py ${KORVA_GENXML_DOC_ARGS}
          --output ${_ksim_gen_dir}/sim_commands.h
  DEPENDS ${KORVA_GENXML_DOCS} ${CMAKE_SOURCE_DIR}/tools/genxml/gen_sim_commands.py
          ${CMAKE_SOURCE_DIR}/tools/genxml/genxml_model.py
  COMMENT "Generating the simulator's command table")

add_library(korva_sim_objs OBJECT
  # The kernel interfaces: preload, buffer objects, sync objects, execbuffer, the two kernel
  # drivers, perf streams, scenarios and the stub device.
  ${CMAKE_CURRENT_LIST_DIR}/kernel/sim_core.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/sim_exec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/sim_gem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/sim_perf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/sim_preload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/sim_scenario.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/sim_stub.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/sim_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/sim_vexa.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel/sim_zq.cpp
  # Mode setting.
  ${CMAKE_CURRENT_LIST_DIR}/kms/sim_kms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kms/sim_kms_vblank.cpp
  # The command streamer.
  ${CMAKE_CURRENT_LIST_DIR}/cs/cs_batch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cs/cs_draw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cs/cs_fields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cs/cs_gfx_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cs/cs_mi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cs/cs_statistics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cs/cs_surface_states.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cs/cs_walker.cpp
  # The 3D pipeline, one file per fixed-function stage.
  ${CMAKE_CURRENT_LIST_DIR}/gfx/draw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/geometry_stage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/geometry_batches.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/hull_batches.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/hull_stage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/domain_stage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/vertex_fetch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/vertex_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/vertex_batches.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/triangle_batches.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/vertex_stage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/urb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/stream_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/tessellator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/clip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/rasterisation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/pixel_dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/pixel_tiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/pixel_interpolator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/triangle_coverage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/triangle_clip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/triangle_setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/primitive_assembly.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/adjacency.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/line_coverage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/line_setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/point_setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/output_merger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/mapped_texels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/texel_places.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/depth_stencil_sample.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/blend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/blend_lanes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/logic_op.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/output_merger_coverage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/per_pixel_way.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/render_target_texels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/depth_stencil.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx/surface_fill.cpp
  ${_ksim_gen_dir}/sim_descriptions.h
  ${_ksim_gen_dir}/sim_commands.h)
if(ZORN_TSAN)
  # The interposers run before ThreadSanitizer's runtime is ready (its start-up maps memory), so
  # their file is left uninstrumented; they reach the instrumented simulator only once it is up.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/kernel/sim_preload.cpp PROPERTIES
                              COMPILE_OPTIONS -fno-sanitize=thread)
endif()
target_include_directories(korva_sim_objs PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src)
# Thread-local records in the static model, as korva_sim_eu's (eu.cmake says why).
target_compile_options(korva_sim_objs PRIVATE -ftls-model=initial-exec)
target_link_libraries(korva_sim_objs PUBLIC korva_sim_eu)
target_include_directories(korva_sim_objs PRIVATE $<TARGET_PROPERTY:PkgConfig::LIBDRM,INTERFACE_INCLUDE_DIRECTORIES>)
if(DEFINED KORVA_PCI_VENDOR_ID)
  target_compile_definitions(korva_sim_objs PRIVATE KORVA_SIM_VENDOR_ID=${KORVA_PCI_VENDOR_ID})
endif()

add_library(korva_sim_static STATIC $<TARGET_OBJECTS:korva_sim_objs>)
target_include_directories(korva_sim_static PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src)
target_include_directories(korva_sim_static PUBLIC $<TARGET_PROPERTY:PkgConfig::LIBDRM,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(korva_sim_static PUBLIC korva_sim_eu Threads::Threads ${CMAKE_DL_LIBS})

add_library(korva_sim SHARED $<TARGET_OBJECTS:korva_sim_objs>)
target_link_libraries(korva_sim PRIVATE korva_sim_eu Threads::Threads ${CMAKE_DL_LIBS})

# What tests link: the whole archive, so that every interposed call is there even when the test
# itself names none of them.
add_library(korva_sim_link INTERFACE)
target_link_libraries(korva_sim_link INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,korva_sim_static>")
