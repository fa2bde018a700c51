// The decoders of the handler tables, shared by the files of the batch decoder.
#pragma once

#include "korva/decode/korva_decode.h"

// The handlers down to korva_decode_pipelined_pointers share one signature. Here p is the first
// dword of the command, so its pointers start at p[1], and ctx->cmd_end, when set, marks where the
// command's dwords stop.
void korva_decode_compute_walker(korva_decode_ctx *ctx, const uint32_t *p);
void korva_decode_media_curbe_load(korva_decode_ctx *ctx, const uint32_t *p);
void korva_decode_interface_descriptor_load(korva_decode_ctx *ctx, const uint32_t *p);
void korva_decode_vertex_buffers(korva_decode_ctx *ctx, const uint32_t *p);
void korva_decode_index_buffer(korva_decode_ctx *ctx, const uint32_t *p);
void korva_decode_constant_stage(korva_decode_ctx *ctx, const uint32_t *p);
void korva_decode_constant_all(korva_decode_ctx *ctx, const uint32_t *p);
void korva_decode_constant_buffer(korva_decode_ctx *ctx, const uint32_t *p);
void korva_decode_binding_table_pointers_all(korva_decode_ctx *ctx, const uint32_t *p);
void korva_decode_binding_table_pointers_stage(korva_decode_ctx *ctx, const uint32_t *p);
void korva_decode_sampler_pointers_stage(korva_decode_ctx *ctx, const uint32_t *p);
void korva_decode_sampler_pointers_all(korva_decode_ctx *ctx, const uint32_t *p);
void korva_decode_viewport_pointers_gfx6(korva_decode_ctx *ctx, const uint32_t *p);
void korva_decode_cc_viewport_pointers(korva_decode_ctx *ctx, const uint32_t *p);
void korva_decode_sf_clip_viewport_pointers(korva_decode_ctx *ctx, const uint32_t *p);
void korva_decode_blend_pointers(korva_decode_ctx *ctx, const uint32_t *p);
void korva_decode_cc_state_pointers(korva_decode_ctx *ctx, const uint32_t *p);
void korva_decode_depth_stencil_pointers(korva_decode_ctx *ctx, const uint32_t *p);
void korva_decode_scissor_pointers(korva_decode_ctx *ctx, const uint32_t *p);
void korva_decode_slice_table_pointers(korva_decode_ctx *ctx, const uint32_t *p);
void korva_decode_cps_pointers(korva_decode_ctx *ctx, const uint32_t *p);
void korva_decode_pipelined_pointers(korva_decode_ctx *ctx, const uint32_t *p);

// The offset is relative to the binding table pool base, or to the surface base when no pool is
// set. A negative count means the caller doesn't know the number of entries.
void korva_decode_dump_binding_table(korva_decode_ctx *ctx, uint32_t offset, int count);
// The offset is relative to ctx->dynamic_base and must be a multiple of 32.
void korva_decode_dump_samplers(korva_decode_ctx *ctx, uint32_t offset);
// The count is a fallback: a non-zero size from ctx->get_state_size replaces it.
void korva_decode_dump_dynamic_state(korva_decode_ctx *ctx, const char *struct_name, uint32_t offset,
                                     int count);
// Shared by the compute walker, which holds a descriptor inline, and the descriptor load, which
// finds an array in memory. Here p is the descriptor itself, not a command, and a null end leaves
// the field iterator without a limit.
void korva_decode_interface_descriptor(korva_decode_ctx *ctx, korva_group *desc, const uint32_t *p,
                                       const uint32_t *end);
// The kernel decoders of 3DSTATE_PS / WM_STATE and of the early unit states; `end` bounds the
// reads of the instance at p.
void korva_decode_ps_kernels(korva_decode_ctx *ctx, korva_group *g, const uint32_t *p, const uint32_t *end);
// Here p is the unit state found in memory, not the command that pointed to it.
void korva_decode_unit_state_kernel(korva_decode_ctx *ctx, korva_group *g, const uint32_t *p,
                                    const uint32_t *end, const char *short_name, const char *name);

