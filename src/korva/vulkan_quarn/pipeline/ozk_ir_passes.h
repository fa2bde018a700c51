// The driver's own shader-IR passes, run by the stage lowering of pipeline creation.
#pragma once

#include "compiler/ir/nir.h"
#include "korva/vulkan_quarn/pipeline/ozk_bind_map.h"

struct ozk_physdev;
struct ozk_pipe_layout;
struct pav_program_info;

// Uniform-buffer reads through 64-bit addresses (load_global_constant_offset and, with robust
// access, load_global_constant_bounded) become what the back end executes: a read at a constant
// offset two aligned 64-byte block loads with the value extracted from them, any other read a
// plain global constant load, behind a bounds test in the bounded form. Returns progress.
bool ozk_ir_lower_ubo_loads(nir_shader_ir *shader);

// Multiview: with a view mask, a pre-rasterisation stage derives its view from the hardware
// instance id (the draw runs every instance once per view), passes it on and writes it as the
// layer, and reads the application's instance as instance / views; the fragment stage reads its
// view as the layer. With view mask 0 the view index is 0. With view_per_draw (generation 7,
// whose draws are made once per view) the vertex stage keeps its view-index read, which the draw
// answers from vertex data, and its instance id. Returns progress.
bool ozk_ir_lower_multiview(nir_shader_ir *shader, uint32_t view_mask, bool view_per_draw = false);

// The pipeline layout applied to one stage: every descriptor access (by set and binding)
// becomes a binding-table or sampler-table index, a read of the set's descriptor buffer, a
// push-constant read or a buffer address, and the bind map receives the stage's table entries
// (after those the caller placed) and their digests. robust: bit 0 robust uniform buffers, bit
// 1 robust storage buffers. Returns false (the stage cannot be built) when a binding needs more
// table entries than the table holds and cannot be reached through descriptor data, or when the
// shader accesses a descriptor that the layout (or a null one) does not have.
bool ozk_ir_apply_pipeline_layout(nir_shader_ir *shader, const ozk_physdev *pdev, uint32_t robust,
                                  const ozk_pipe_layout *layout, ozk_bind_map *map);

// The push-constant layout of one stage: the part of the push-constant block it pushes (its
// push-constant loads become load_uniform of that part), on generations 7.5 and 8 the
// uniform-buffer ranges pushed after it, the stage's program-data push fields and the bind
// map's push ranges and push digest. Returns whether the shader loads push constants.
bool ozk_ir_compute_push_layout(nir_shader_ir *shader, const ozk_physdev *pdev, uint32_t robust,
                                pav_program_info *prog_data, ozk_bind_map *map, void *mem_ctx);

// YCbCr sampling through immutable samplers with a conversion: each such texture instruction
// becomes one sample per plane, its channels gathered, mapped and converted to RGB. Queries of
// size, level of detail and level count, and arrays indexed by a non-constant value, stay as
// they are. Returns progress.
bool ozk_ir_lower_ycbcr_textures(nir_shader_ir *shader, const ozk_pipe_layout *layout);
