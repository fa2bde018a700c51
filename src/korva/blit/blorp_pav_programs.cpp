// The programs the engine asks the compiler binding for directly: the generation 4/5
// strips-and-fans program, the layer-offset vertex shader, the find-or-build of compute kernels,
// and the bounds test the blit and compute-clear shaders share.
#include <cstring>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_deref_build.h"
#include "korva/blit/blorp_compiler_hooks.h"
#include "korva/blit/blorp_params.h"
#include "korva/qsf/qsf_device.h"
#include "util/mem/memctx.h"

namespace {

// Writes the name's five characters and two fields and clears nothing, so a caller zeroes the
// whole key first, as both callers here do. Keys go to the lookup as raw bytes with a size, so a
// stray uninitialised byte would make equal requests look different.
void set_head(blorp_key_head *head, uint32_t shader_type)
{
   memcpy(head->name, "blorp", 5);
   head->shader_type = shader_type;
   head->shader_pipeline = BLORP_SHADER_PIPELINE_RENDER;
}

// The cast is unchecked: wm_prog_data must point at a pav_fragment_program_info. Null comes back
// as null, and the caller has to deal with it.
const pav_fragment_program_info *fs_prog_of(const blorp_params *params)
{
   return static_cast<const pav_fragment_program_info *>(params->wm_prog_data);
}

void sf_key_init(blorp_sf_key *key, const pav_fragment_program_info *fs)
{
   memset(key, 0, sizeof(*key));
   set_head(&key->head, BLORP_SHADER_TYPE_GFX4_SF);
   const uint32_t n = fs->num_varying_inputs;
   // Builds a mask with one low bit per varying, which the next line moves to bits 32 and up
   // beside the position bit. Three inputs give binary 111, so attrs holds bits 32 to 34. From 32
   // inputs on, the mask stays at its full 32 bits, so a larger count cannot shift out of range.
   const uint64_t upper = n >= 32 ? 0xffffffffull : (1ull << n) - 1;
   key->key.attrs = (1ull << VARYING_SLOT_POS) | upper << 32;
   key->key.contains_flat_varying = fs->has_flat_inputs;
   // The length is that of the key's array, so the fragment program's array must be at least as
   // long. With the modes in the key, two shaders that differ just in interpolation get separate
   // programs.
   memcpy(key->key.interp_mode, fs->slot_interp_modes, sizeof(key->key.interp_mode));
   key->key.flags = PAV_SF_PRIM_TRIANGLES;
}

// The location ties a variable to its slot, so the varying loop below can reuse the names "input"
// and "output" for each pair.
nir_variable *io_var(nir_shader_ir *shader, uint32_t mode, const glsl_type *type,
                     const char *name, int32_t location)
{
   nir_variable *var = nir_shader_make_variable(shader, mode, type, name);
   var->data.location = location;
   return var;
}

// Copies the whole variable through derefs, so both sides must have the same type.
void copy_var(nir_build_ctx *b, nir_variable *dst, nir_variable *src)
{
   nir_build_copy_deref(b, nir_build_deref_var(b, dst), nir_build_deref_var(b, src), 0, 0);
}

// The shader body: layer = header.y + header.x, the position and every varying passed on.
void build_layer_offset_body(nir_build_ctx *b, uint32_t num_varyings)
{
   nir_shader_ir *shader = b->shader;
   const glsl_type *uvec4 = glsl_uint_vector_of_size(4);
   const glsl_type *vec4 = glsl_float_vector_of_size(4);
   // Vertex inputs take consecutive generic attributes: the header at 0, the position at 1 and
   // varying i at 2 + i. The vertex data bound for the draw has to follow this order.
   nir_variable *header = io_var(shader, nir_var_shader_in, uvec4, "header", VERT_ATTRIB_GENERIC0);
   nir_variable *layer = io_var(shader, nir_var_shader_out, glsl_int_type(), "layer_id",
                                VARYING_SLOT_LAYER);
   nir_variable *vertex = io_var(shader, nir_var_shader_in, vec4, "a_vertex",
                                 VERT_ATTRIB_GENERIC0 + 1);
   nir_variable *pos = io_var(shader, nir_var_shader_out, vec4, "v_pos", VARYING_SLOT_POS);

   // Only the first two header channels are used. A header of (2, 5, ...) selects layer 7.
   nir_value *h = nir_build_load_deref(b, nir_build_deref_var(b, header), 0);
   nir_value *sum = nir_builder_alu_2src(b, nir_op_iadd, nir_builder_channel_of(b, h, 1),
                                         nir_builder_channel_of(b, h, 0));
   nir_build_store_deref(b, nir_build_deref_var(b, layer), sum, 1, 0);
   copy_var(b, pos, vertex);
   // The varyings are typed as uvec4 on both sides, so their bits pass through without conversion.
   // A count of zero leaves just the layer and the position.
   for (uint32_t i = 0; i < num_varyings; i++) {
      nir_variable *in = io_var(shader, nir_var_shader_in, uvec4, "input",
                                VERT_ATTRIB_GENERIC0 + 2 + i);
      nir_variable *out = io_var(shader, nir_var_shader_out, uvec4, "output",
                                 VARYING_SLOT_VAR0 + i);
      copy_var(b, out, in);
   }
}

} // namespace

// Run this after the fragment program is chosen: up to generation 5 the key is read from
// wm_prog_data with no null test. A cache hit and a fresh upload both fill the sf fields of
// params; false means that the compile or the upload failed.
bool blorp_pav_ensure_sf_program(blorp_batch *batch, blorp_params *params)
{
   const blorp_context *ctx = batch->context;
   const korva_device_info *devinfo = ctx->qsf_device->info;
   if (devinfo->ver >= 6)
      return true;

   blorp_sf_key key;
   sf_key_init(&key, fs_prog_of(params));
   if (ctx->lookup_kernel(batch, &key, sizeof(key), &params->sf_prog_kernel,
                          &params->sf_prog_data))
      return true;

   void *mem_ctx = memctx_create(nullptr);
   pav_vue_map vue_map;
   memset(&vue_map, 0, sizeof(vue_map));
   // The map is built from the same attribute mask that is in the key, so a cached program and its
   // key agree on the varying layout.
   ctx->backend->pav_vue_map_build(devinfo, &vue_map, key.key.attrs, false, 1);
   pav_sf_program_info prog_data;
   memset(&prog_data, 0, sizeof(prog_data));
   uint32_t size = 0;
   const uint32_t *program = pav_compile_sf(ctx->compiler->compiler, mem_ctx, &key.key,
                                            &prog_data, &vue_map, &size);
   // The && keeps a failed compile away from the upload. UINT32_MAX goes where the other uploads
   // pass a stage index, 0 or 5.
   const bool ok = program &&
                   ctx->upload_kernel(batch, UINT32_MAX, &key, sizeof(key), program, size,
                                      &prog_data, sizeof(prog_data), &params->sf_prog_kernel,
                                      &params->sf_prog_data);
   memctx_free(mem_ctx);
   return ok;
}

// Looks for a cached shader first and builds one on a miss, filling the vs fields of params either
// way.
bool blorp_build_layer_offset_vs(blorp_batch *batch, blorp_params *params)
{
   const blorp_context *ctx = batch->context;
   blorp_layer_offset_vs_key key;
   memset(&key, 0, sizeof(key));
   set_head(&key.head, BLORP_SHADER_TYPE_LAYER_OFFSET_VS);
   // The varying count is the one thing that tells these shaders apart. Without a fragment program
   // there is nothing to feed, so it is 0; otherwise this must run after wm_prog_data is set.
   key.num_varyings = params->wm_prog_data ? fs_prog_of(params)->num_varying_inputs : 0;
   if (ctx->lookup_kernel(batch, &key, sizeof(key), &params->vs_prog_kernel,
                          &params->vs_prog_data))
      return true;

   void *mem_ctx = memctx_create(nullptr);
   const char *name = blorp_shader_type_name(BLORP_SHADER_TYPE_LAYER_OFFSET_VS);
   // Stage 0 is used for the builder, the options and the upload alike, and the three must agree.
   nir_build_ctx b = nir_builder_simple_shader(0, ctx->compiler->get_nir_options(ctx, 0), "%s",
                                               name ? name : "");
   // Hands the shader to mem_ctx, so the single free at the end releases it together with the
   // program data that compile_vs allocates there.
   memctx_reparent(mem_ctx, b.shader);
   build_layer_offset_body(&b, key.num_varyings);

   const blorp_program prog = ctx->compiler->compile_vs(ctx, mem_ctx, b.shader, &key, sizeof(key));
   // A shader the back end could not compile is not uploaded: the operation is dropped.
   const bool ok = prog.kernel &&
                   ctx->upload_kernel(batch, 0, &key, sizeof(key), prog.kernel, prog.kernel_size,
                                      prog.prog_data, prog.prog_data_size,
                                      &params->vs_prog_kernel, &params->vs_prog_data);
   // Must stay after the upload, which still reads program data that lives in this context.
   memctx_free(mem_ctx);
   return ok;
}

// The key must identify everything that `body` and `data` put into the shader: on a hit neither is
// looked at and the cached kernel is used. `name` must not be null, as it is formatted without a
// fallback.
bool blorp_find_or_build_compute_kernel(blorp_batch *batch, blorp_params *params, const void *key,
                                        uint32_t key_size, const char *name,
                                        const uint16_t local_size[3], blorp_cs_body_fn body,
                                        const void *data)
{
   const blorp_context *ctx = batch->context;
   // Set before the lookup, so that a cache hit also leaves the operation marked as compute.
   params->shader_pipeline = BLORP_SHADER_PIPELINE_COMPUTE;
   if (ctx->lookup_kernel(batch, key, key_size, &params->cs_prog_kernel, &params->cs_prog_data))
      return true;

   void *mem_ctx = memctx_create(nullptr);
   nir_build_ctx b = nir_builder_simple_shader(5, ctx->compiler->get_nir_options(ctx, 5), "%s",
                                               name);
   memctx_reparent(mem_ctx, b.shader);
   // The size goes into the shader's info before the body is built and the shader compiled; as it
   // is not added to the key here, the caller's key has to determine it.
   for (int i = 0; i < 3; i++)
      b.shader->info.workgroup_size[i] = local_size[i];
   body(&b, data);

   const blorp_program prog = ctx->compiler->compile_cs(ctx, mem_ctx, b.shader, key, key_size);
   // A kernel the back end could not compile is not uploaded: the operation is dropped.
   const bool ok = prog.kernel &&
                   ctx->upload_kernel(batch, 5, key, key_size, prog.kernel, prog.kernel_size,
                                      prog.prog_data, prog.prog_data_size,
                                      &params->cs_prog_kernel, &params->cs_prog_data);
   memctx_free(mem_ctx);
   return ok;
}

// `rect` is ordered x0, x1, y0, y1, not as two corner points. The tests are unsigned and
// half-open: with x0 = 8 and x1 = 16, column 8 is inside and column 16 outside, and a rectangle
// with x0 equal to x1 contains nothing.
nir_value *blorp_nir_inside_bounds(nir_build_ctx *b, nir_value *rect, nir_value *pos)
{
   nir_value *x = nir_builder_channel_of(b, pos, 0);
   nir_value *y = nir_builder_channel_of(b, pos, 1);
   nir_value *x_in = nir_builder_alu_2src(
      b, nir_op_iand, nir_builder_alu_2src(b, nir_op_uge, x, nir_builder_channel_of(b, rect, 0)),
      nir_builder_alu_2src(b, nir_op_ult, x, nir_builder_channel_of(b, rect, 1)));
   nir_value *y_in = nir_builder_alu_2src(
      b, nir_op_iand, nir_builder_alu_2src(b, nir_op_uge, y, nir_builder_channel_of(b, rect, 2)),
      nir_builder_alu_2src(b, nir_op_ult, y, nir_builder_channel_of(b, rect, 3)));
   return nir_builder_alu_2src(b, nir_op_iand, x_in, y_in);
}
