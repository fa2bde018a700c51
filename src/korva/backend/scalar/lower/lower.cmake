# The scalar lowerings: payloads, logical sends, regioning, SIMD width, packing, arithmetic.

# The scalar lowering and clean-up passes, one file each: load_payload expanded into moves,
# SIMD-width lowering, region lowering, which makes every instruction
# encodable (regions, modifiers, execution types), pack lowering and constant combining, the
# message-register passes (pull loads of constants beyond the pushed ranges, computations into
# message registers, repeated message writes), virtual-register splitting and compaction, the
# arithmetic lowerings (integer multiplication, saturating subtraction, minimum and maximum
# before generation 6), and the channel, interpolation and clean-up passes (rounding modes,
# live-channel queries, the barycentric layout, trailing zero sampler parameters, redundant
# halts).
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_lower
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_load_payload.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_regioning.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_combine_constants.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_pack.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_simd_width.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_constant_loads.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_compute_to_mrf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_remove_duplicate_mrf_writes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_split_virtual_grfs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_integer_multiplication.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_sub_sat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_minmax.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_remove_extra_rounding_modes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_eliminate_find_live_channel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_barycentrics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_opt_zero_samples.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_opt_redundant_halt.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_find_live_channel.cpp
  LIBS korva_devinfo compiler_ir zorn_util)

# The lowering of logical messages into the hardware's sends and message-register messages: the
# pass driver with the URB, buffer-size, varying pull-constant, interpolator and math messages,
# the framebuffer write with the live sample mask it reads, the uniform pull constants, the
# surface and 64-bit-address messages with the predication on the sample mask, and the sampler
# messages of every generation.
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_sends
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_logical_sends.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_fb_write.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_pull_constants.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_sample_mask.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_surface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_sampler.cpp
  LIBS korva_devinfo compiler_ir zorn_util)
