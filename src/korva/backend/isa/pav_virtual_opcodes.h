// The back end's virtual instructions: numbers 77 to 234 of the one opcode numbering whose first
// 77 numbers are the native instructions of the opcode table (pav_opcodes.h), each with the name
// that instruction dumps print.
//
// An enumerator is PAV_OPCODE_ followed by the printed name in capitals, each run of other
// characters an underscore; a printed name that a native instruction also has ("send") takes
// PAV_OPCODE_VIRTUAL_ instead, so that no two opcodes share a spelling.
//
// The third column says whether dead-code elimination may drop the destination write of an
// instruction whose result nobody reads while the instruction itself stays for its other effects
// (pav_opcode_dst_write): OMIT always (the atomics, whose memory update is the effect),
// OMIT_WITHOUT_MESSAGE when the instruction carries no message length, KEEP never (the messages
// whose destination the lowering and the generator rely on). Every native instruction is
// OMIT_WITHOUT_MESSAGE.
#pragma once

// X(enumerator suffix, printed name, destination write), in opcode order from 77.
#define PAV_VIRTUAL_OPCODES(X) \
  X(FB_WRITE, "fb_write", OMIT_WITHOUT_MESSAGE) \
  X(FB_WRITE_LOGICAL, "fb_write_logical", OMIT_WITHOUT_MESSAGE) \
  X(REP_FB_WRITE, "rep_fb_write", OMIT_WITHOUT_MESSAGE) \
  X(RCP, "rcp", OMIT_WITHOUT_MESSAGE) \
  X(RSQ, "rsq", OMIT_WITHOUT_MESSAGE) \
  X(SQRT, "sqrt", OMIT_WITHOUT_MESSAGE) \
  X(EXP2, "exp2", OMIT_WITHOUT_MESSAGE) \
  X(LOG2, "log2", OMIT_WITHOUT_MESSAGE) \
  X(POW, "pow", OMIT_WITHOUT_MESSAGE) \
  X(INT_QUOT, "int_quot", OMIT_WITHOUT_MESSAGE) \
  X(INT_REM, "int_rem", OMIT_WITHOUT_MESSAGE) \
  X(SIN, "sin", OMIT_WITHOUT_MESSAGE) \
  X(COS, "cos", OMIT_WITHOUT_MESSAGE) \
  X(VIRTUAL_SEND, "send", OMIT_WITHOUT_MESSAGE) \
  X(UNDEF, "undef", OMIT_WITHOUT_MESSAGE) \
  X(TEX, "tex", OMIT_WITHOUT_MESSAGE) \
  X(TEX_LOGICAL, "tex_logical", OMIT_WITHOUT_MESSAGE) \
  X(TXD, "txd", OMIT_WITHOUT_MESSAGE) \
  X(TXD_LOGICAL, "txd_logical", OMIT_WITHOUT_MESSAGE) \
  X(TXF, "txf", OMIT_WITHOUT_MESSAGE) \
  X(TXF_LOGICAL, "txf_logical", OMIT_WITHOUT_MESSAGE) \
  X(TXL, "txl", OMIT_WITHOUT_MESSAGE) \
  X(TXL_LOGICAL, "txl_logical", OMIT_WITHOUT_MESSAGE) \
  X(TXS, "txs", OMIT_WITHOUT_MESSAGE) \
  X(TXS_LOGICAL, "txs_logical", OMIT_WITHOUT_MESSAGE) \
  X(TXB, "txb", OMIT_WITHOUT_MESSAGE) \
  X(TXB_LOGICAL, "txb_logical", OMIT_WITHOUT_MESSAGE) \
  X(TXF_CMS, "txf_cms", OMIT_WITHOUT_MESSAGE) \
  X(TXF_CMS_LOGICAL, "txf_cms_logical", OMIT_WITHOUT_MESSAGE) \
  X(TXF_CMS_W, "txf_cms_w", OMIT_WITHOUT_MESSAGE) \
  X(TXF_CMS_W_LOGICAL, "txf_cms_w_logical", OMIT_WITHOUT_MESSAGE) \
  X(TXF_CMS_W_GFX12_LOGICAL, "txf_cms_w_gfx12_logical", OMIT_WITHOUT_MESSAGE) \
  X(TXF_UMS, "txf_ums", OMIT_WITHOUT_MESSAGE) \
  X(TXF_UMS_LOGICAL, "txf_ums_logical", OMIT_WITHOUT_MESSAGE) \
  X(TXF_MCS, "txf_mcs", OMIT_WITHOUT_MESSAGE) \
  X(TXF_MCS_LOGICAL, "txf_mcs_logical", OMIT_WITHOUT_MESSAGE) \
  X(LOD, "lod", OMIT_WITHOUT_MESSAGE) \
  X(LOD_LOGICAL, "lod_logical", OMIT_WITHOUT_MESSAGE) \
  X(TG4, "tg4", OMIT_WITHOUT_MESSAGE) \
  X(TG4_LOGICAL, "tg4_logical", OMIT_WITHOUT_MESSAGE) \
  X(TG4_OFFSET, "tg4_offset", OMIT_WITHOUT_MESSAGE) \
  X(TG4_OFFSET_LOGICAL, "tg4_offset_logical", OMIT_WITHOUT_MESSAGE) \
  X(SAMPLEINFO, "sampleinfo", OMIT_WITHOUT_MESSAGE) \
  X(SAMPLEINFO_LOGICAL, "sampleinfo_logical", OMIT_WITHOUT_MESSAGE) \
  X(IMAGE_SIZE_LOGICAL, "image_size_logical", OMIT_WITHOUT_MESSAGE) \
  X(LOAD_PAYLOAD, "load_payload", OMIT_WITHOUT_MESSAGE) \
  X(PACK, "pack", OMIT_WITHOUT_MESSAGE) \
  X(UNTYPED_ATOMIC, "untyped_atomic", OMIT_WITHOUT_MESSAGE) \
  X(UNTYPED_ATOMIC_LOGICAL, "untyped_atomic_logical", OMIT) \
  X(UNTYPED_SURFACE_READ, "untyped_surface_read", OMIT_WITHOUT_MESSAGE) \
  X(UNTYPED_SURFACE_READ_LOGICAL, "untyped_surface_read_logical", OMIT_WITHOUT_MESSAGE) \
  X(UNTYPED_SURFACE_WRITE, "untyped_surface_write", KEEP) \
  X(UNTYPED_SURFACE_WRITE_LOGICAL, "untyped_surface_write_logical", KEEP) \
  X(UNALIGNED_OWORD_BLOCK_READ_LOGICAL, "unaligned_oword_block_read_logical", KEEP) \
  X(OWORD_BLOCK_WRITE_LOGICAL, "oword_block_write_logical", KEEP) \
  X(A64_UNTYPED_READ_LOGICAL, "a64_untyped_read_logical", KEEP) \
  X(A64_UNTYPED_WRITE_LOGICAL, "a64_untyped_write_logical", KEEP) \
  X(A64_BYTE_SCATTERED_READ_LOGICAL, "a64_byte_scattered_read_logical", KEEP) \
  X(A64_BYTE_SCATTERED_WRITE_LOGICAL, "a64_byte_scattered_write_logical", KEEP) \
  X(A64_OWORD_BLOCK_READ_LOGICAL, "a64_oword_block_read_logical", KEEP) \
  X(A64_UNALIGNED_OWORD_BLOCK_READ_LOGICAL, "a64_unaligned_oword_block_read_logical", KEEP) \
  X(A64_OWORD_BLOCK_WRITE_LOGICAL, "a64_oword_block_write_logical", KEEP) \
  X(A64_UNTYPED_ATOMIC_LOGICAL, "a64_untyped_atomic_logical", OMIT) \
  X(TYPED_ATOMIC_LOGICAL, "typed_atomic_logical", OMIT) \
  X(TYPED_SURFACE_READ_LOGICAL, "typed_surface_read_logical", KEEP) \
  X(TYPED_SURFACE_WRITE_LOGICAL, "typed_surface_write_logical", KEEP) \
  X(RND_MODE, "rnd_mode", KEEP) \
  X(FLOAT_CONTROL_MODE, "float_control_mode", KEEP) \
  X(BYTE_SCATTERED_READ_LOGICAL, "byte_scattered_read_logical", KEEP) \
  X(BYTE_SCATTERED_WRITE_LOGICAL, "byte_scattered_write_logical", KEEP) \
  X(DWORD_SCATTERED_READ_LOGICAL, "dword_scattered_read_logical", KEEP) \
  X(DWORD_SCATTERED_WRITE_LOGICAL, "dword_scattered_write_logical", KEEP) \
  X(MEMORY_FENCE, "memory_fence", KEEP) \
  X(SCHEDULING_FENCE, "scheduling_fence", KEEP) \
  X(GFX4_SCRATCH_READ, "gfx4_scratch_read", KEEP) \
  X(GFX4_SCRATCH_WRITE, "gfx4_scratch_write", KEEP) \
  X(GFX7_SCRATCH_READ, "gfx7_scratch_read", KEEP) \
  X(SCRATCH_HEADER, "scratch_header", KEEP) \
  X(URB_READ_LOGICAL, "urb_read_logical", KEEP) \
  X(URB_WRITE_LOGICAL, "urb_write_logical", KEEP) \
  X(FIND_LIVE_CHANNEL, "find_live_channel", KEEP) \
  X(FIND_LAST_LIVE_CHANNEL, "find_last_live_channel", KEEP) \
  X(LOAD_LIVE_CHANNELS, "load_live_channels", KEEP) \
  X(BROADCAST, "broadcast", KEEP) \
  X(SHUFFLE, "shuffle", KEEP) \
  X(SEL_EXEC, "sel_exec", KEEP) \
  X(QUAD_SWIZZLE, "quad_swizzle", KEEP) \
  X(CLUSTER_BROADCAST, "cluster_broadcast", KEEP) \
  X(GET_BUFFER_SIZE, "get_buffer_size", KEEP) \
  X(INTERLOCK, "interlock", KEEP) \
  X(HALT_TARGET, "halt_target", KEEP) \
  X(MOV_BYTES, "mov_bytes", KEEP) \
  X(PACK_BYTES, "pack_bytes", KEEP) \
  X(UNPACK_UNIFORM, "unpack_uniform", KEEP) \
  X(DOUBLE_TO_F32, "double_to_f32", KEEP) \
  X(DOUBLE_TO_D32, "double_to_d32", KEEP) \
  X(DOUBLE_TO_U32, "double_to_u32", KEEP) \
  X(SINGLE_TO_DOUBLE, "single_to_double", KEEP) \
  X(PICK_LOW_32BIT, "pick_low_32bit", KEEP) \
  X(PICK_HIGH_32BIT, "pick_high_32bit", KEEP) \
  X(SET_LOW_32BIT, "set_low_32bit", KEEP) \
  X(SET_HIGH_32BIT, "set_high_32bit", KEEP) \
  X(MOV_FOR_SCRATCH, "mov_for_scratch", KEEP) \
  X(ZERO_OOB_PUSH_REGS, "zero_oob_push_regs", KEEP) \
  X(DDX_COARSE, "ddx_coarse", KEEP) \
  X(DDX_FINE, "ddx_fine", KEEP) \
  X(DDY_COARSE, "ddy_coarse", KEEP) \
  X(DDY_FINE, "ddy_fine", KEEP) \
  X(LINTERP, "linterp", KEEP) \
  X(PIXEL_X, "pixel_x", KEEP) \
  X(PIXEL_Y, "pixel_y", KEEP) \
  X(UNIFORM_PULL_CONST, "uniform_pull_const", KEEP) \
  X(VARYING_PULL_CONST_GFX4, "varying_pull_const_gfx4", KEEP) \
  X(VARYING_PULL_CONST_LOGICAL, "varying_pull_const_logical", KEEP) \
  X(SET_SAMPLE_ID, "set_sample_id", KEEP) \
  X(PACK_HALF_2X16_SPLIT, "pack_half_2x16_split", KEEP) \
  X(INTERP_SAMPLE, "interp_sample", KEEP) \
  X(INTERP_SHARED_OFFSET, "interp_shared_offset", KEEP) \
  X(INTERP_PER_SLOT_OFFSET, "interp_per_slot_offset", KEEP) \
  X(VS_URB_WRITE, "vs_urb_write", KEEP) \
  X(PULL_CONSTANT_LOAD, "pull_constant_load", KEEP) \
  X(PULL_CONSTANT_LOAD_GFX7, "pull_constant_load_gfx7", KEEP) \
  X(UNPACK_FLAGS_SIMD4X2, "unpack_flags_simd4x2", KEEP) \
  X(GS_URB_WRITE, "gs_urb_write", KEEP) \
  X(GS_URB_WRITE_ALLOCATE, "gs_urb_write_allocate", KEEP) \
  X(GS_THREAD_END, "gs_thread_end", KEEP) \
  X(SET_WRITE_OFFSET, "set_write_offset", KEEP) \
  X(SET_VERTEX_COUNT, "set_vertex_count", KEEP) \
  X(SET_DWORD_2, "set_dword_2", KEEP) \
  X(PREPARE_CHANNEL_MASKS, "prepare_channel_masks", KEEP) \
  X(SET_CHANNEL_MASKS, "set_channel_masks", KEEP) \
  X(GET_INSTANCE_ID, "get_instance_id", KEEP) \
  X(FF_SYNC, "ff_sync", KEEP) \
  X(SET_PRIMITIVE_ID, "set_primitive_id", KEEP) \
  X(GS_SVB_WRITE, "gs_svb_write", KEEP) \
  X(GS_SVB_SET_DST_INDEX, "gs_svb_set_dst_index", KEEP) \
  X(GS_FF_SYNC_SET_PRIMITIVES, "gs_ff_sync_set_primitives", KEEP) \
  X(CS_TERMINATE, "cs_terminate", KEEP) \
  X(BARRIER, "barrier", KEEP) \
  X(MULH, "mulh", KEEP) \
  X(ISUB_SAT, "isub_sat", KEEP) \
  X(USUB_SAT, "usub_sat", KEEP) \
  X(MOV_INDIRECT, "mov_indirect", KEEP) \
  X(MOV_RELOC_IMM, "mov_reloc_imm", KEEP) \
  X(URB_READ, "urb_read", KEEP) \
  X(TCS_GET_INSTANCE_ID, "tcs_get_instance_id", KEEP) \
  X(TCS_URB_WRITE, "tcs_urb_write", KEEP) \
  X(TCS_SET_INPUT_URB_OFFSETS, "tcs_set_input_urb_offsets", KEEP) \
  X(TCS_SET_OUTPUT_URB_OFFSETS, "tcs_set_output_urb_offsets", KEEP) \
  X(TCS_GET_PRIMITIVE_ID, "tcs_get_primitive_id", KEEP) \
  X(TCS_CREATE_BARRIER_HEADER, "tcs_create_barrier_header", KEEP) \
  X(TCS_SRC0_0_1_0_IS_ZERO, "tcs_src0<0,1,0>_is_zero", KEEP) \
  X(TCS_RELEASE_INPUT, "tcs_release_input", KEEP) \
  X(TCS_THREAD_END, "tcs_thread_end", KEEP) \
  X(TES_GET_PRIMITIVE_ID, "tes_get_primitive_id", KEEP) \
  X(TES_CREATE_INPUT_READ_HEADER, "tes_create_input_read_header", KEEP) \
  X(TES_ADD_INDIRECT_URB_OFFSET, "tes_add_indirect_urb_offset", KEEP) \
  X(READ_SR_REG, "read_sr_reg", KEEP)
