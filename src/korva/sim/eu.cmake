# korva-sim's execution units (eu/): decoding, registers, ALU, control flow, the walker's
# dispatch and the shared functions its messages reach (data port, sampler, gateway), with
# the texels of typed surfaces laid out and packed as qsf does.
add_library(korva_sim_eu STATIC
  ${CMAKE_CURRENT_LIST_DIR}/eu/eu_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eu/eu_regs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eu/eu_alu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eu/eu_alu_fast.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eu/eu_decode_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eu/eu_flow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eu/eu_exec_mode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eu/eu_compare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eu/eu_dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eu/eu_host_threads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eu/eu_dataport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eu/eu_memory_map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eu/eu_typed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eu/eu_sampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eu/eu_sampler_lod.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eu/eu_sampler_texels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eu/eu_surface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eu/eu_texel_blocks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eu/eu_texel_etc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eu/eu_texel_bptc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eu/eu_texel_yuv.cpp)
target_include_directories(korva_sim_eu PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/src)
target_link_libraries(korva_sim_eu PUBLIC korva_backend korva_devinfo korva_qsf zorn_util Threads::Threads)
# The simulator's objects end in executables and in the preloaded libkorva_sim.so (loaded with the
# program, never opened later), so their thread-local records take the static model: an access is
# an offset from the thread pointer instead of a call to __tls_get_addr, which the host threads'
# per-thread runners, kept layouts and memory-map guesses would otherwise pay on every message.
target_compile_options(korva_sim_eu PRIVATE -ftls-model=initial-exec)
