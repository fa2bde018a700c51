# The per-generation command code, compiled once for each of generations 7, 7.5 and 8, and what picks the device's copy.

# The per-generation command code: one set of genX_ sources compiled for each of generations 7,
# 7.5 and 8 (KORVA_VERX10 70, 75, 80; names prefixed gfx7_, gfx75_, gfx8_), packing with the
# packers generated from the hardware descriptions, and each generation's entry table generated
# from the entry points genX_entrypoints.h declares.
set(_ozk_genx_sources
  ${CMAKE_CURRENT_LIST_DIR}/genX_batch_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_pipe_flush.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_state_base.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_mi_emitter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_indirect_draw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_conditional_render.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_cmd_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_cmd_index_perf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_trace_hooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_fast_clear_predicate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_sampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_compute_pipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_graphics_pipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_stage_packets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_urb_setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_vertex_elements.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_sbe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_streamout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_query_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_query_slots.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_query_cmds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_query_copy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_query_perf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_l3_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_binding_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_compute_dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_blit_exec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_blit_compute.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_blit_surface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_multisample.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_device_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_raster_mode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_dynamic_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_cmd_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_cmd_xfb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_vf_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_barrier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_color_transition.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_rendering.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_draw_params.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_vertex_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_stream_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_gfx_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_push_constants.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_viewport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_gfx_flush.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_cmd_draw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_cmd_draw_indirect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_cmd_draw_byte_count.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_gpu_memcpy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_video_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_video_scope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_video_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_video_decode_slices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_video_encode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_video_encode_picture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genX_video_encode_slices.cpp)
set(_ozk_genx_header ${CMAKE_CURRENT_LIST_DIR}/genX_entrypoints.h
    ${CMAKE_CURRENT_LIST_DIR}/genX_query.h ${CMAKE_CURRENT_LIST_DIR}/genX_video.h
    ${CMAKE_CURRENT_LIST_DIR}/genX_video_encode.h)
foreach(_row gfx7:70 gfx75:75 gfx8:80)
  string(REPLACE ":" ";" _row "${_row}")
  list(GET _row 0 _gen)
  list(GET _row 1 _verx10)
  set(_entries ${CMAKE_BINARY_DIR}/src/korva/vulkan_quarn/${_gen}_entries.cpp)
  add_custom_command(
    OUTPUT ${_entries}
    COMMAND ${Python3_EXECUTABLE} ${ZORN_VKREG_DIR}/gen_vk_driver_entries.py
            --registry ${ZORN_REGISTRY_DIR} --out ${_entries}
            --source-root ${CMAKE_SOURCE_DIR}/src --prefix ${_gen}_ --table ${_gen}
            --declarations korva/vulkan_quarn/genX/genX_entrypoints.h --headers ${_ozk_genx_header}
    DEPENDS ${ZORN_VKREG_DIR}/gen_vk_driver_entries.py ${ZORN_VKREG_DIR}/gen_vk_entrypoints.py
            ${ZORN_VKREG_SCRIPTS} ${ZORN_VKREG_XML} ${_ozk_genx_header}
    COMMENT "Generating the ${_gen} entry tables"
    VERBATIM)
  zorn_add_area(LIB ozk_driver NAME ozk_genx_${_gen}
    SOURCES ${_ozk_genx_sources} ${_entries}
    LIBS vk_runtime_generated korva_genxml korva_devinfo korva_qsf korva_backend zorn_util)
  target_compile_definitions(ozk_genx_${_gen} PRIVATE KORVA_VERX10=${_verx10})
endforeach()
# What picks the copy of the device's generation.
zorn_add_area(LIB ozk_driver NAME ozk_genx_dispatch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ozk_render_condition.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ozk_genx_perf_warn.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ozk_rendering_resolve.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ozk_genx_compute.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ozk_genx_pipeline.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ozk_genx_state.cpp
  LIBS vk_runtime_generated korva_devinfo korva_qsf zorn_util)
