// The clear kernels and their keys, the dynamic component select and the bit extraction.
#include "korva/blit/blorp_clear.h"

#include <cstring>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir_builder_tex.h"
#include "compiler/ir/nir_deref_build.h"
#include "korva/blit/blorp_compiler_hooks.h"
#include "korva/blit/blorp_context.h"
#include "korva/blit/blorp_nir_coords.h"
#include "korva/blit/blorp_params.h"
#include "korva/qsf/qsf_device.h"
#include "util/mem/memctx.h"

namespace {

// Byte offsets of the clear's inputs in the operation's inputs record.
constexpr uint32_t clear_color_offset = 0, bounds_rect_offset = 16;

nir_value *chan(nir_build_ctx *b, nir_value *v, unsigned c)
{
   return nir_builder_channel_of(b, v, c);
}

// Takes channel 0 of each argument, so all four must be defined values, though only their first
// component is used.
nir_value *vec4_of(nir_build_ctx *b, nir_value *x, nir_value *y, nir_value *z, nir_value *w)
{
   const nir_scalar_pick picks[4] = {{x, 0}, {y, 0}, {z, 0}, {w, 0}};
   return nir_builder_vec_from_scalars(b, picks, 4);
}

// Creates a fresh deref of the whole variable and loads it with no access flags.
nir_value *load_var(nir_build_ctx *b, nir_variable *var)
{
   return nir_build_load_deref(b, nir_build_deref_var(b, var), 0);
}

// Column x of a one-channel view of a three-channel destination takes component x mod 3,
// padded back to four components with an undefined value.
nir_value *rgb_component(nir_build_ctx *b, nir_value *color, nir_value *x)
{
   // Column 7 gives 7 mod 3 = 1, the second component. The modulo is unsigned, so x must not be
   // negative.
   nir_value *i = nir_builder_alu_2src(b, nir_op_umod, x, nir_builder_imm_int(b, 3, 32));
   nir_value *c = blorp_nir_extract_component_dynamic(b, color, i);
   // The padding matches the colour's bit size because all components of one vector must have the
   // same width.
   nir_value *u = nir_builder_undef_at_top(b, 1, color->bit_size);
   return vec4_of(b, c, u, u, u);
}

// Only the mode differs between the two kernels: a shader input for the fragment form, a uniform
// for the compute form. The location is left to the caller, since a varying slot and a byte offset
// are different things.
nir_variable *clear_color_var(nir_shader_ir *shader, uint32_t mode)
{
   return nir_shader_make_variable(shader, mode, glsl_float_vector_of_size(4),
                                   "clear.clear_color");
}

// The kernel compiled and stored under the key; false when either fails.
bool compile_and_upload(blorp_batch *batch, const blorp_program &prog, uint32_t stage, const blorp_clear_key &key, uint32_t *kernel_out,
                        const void **prog_data_out)
{
   // A kernel the back end could not compile is not uploaded: the operation is dropped.
   return prog.kernel &&
          batch->context->upload_kernel(batch, stage, &key, sizeof(key), prog.kernel,
                                        prog.kernel_size, prog.prog_data, prog.prog_data_size,
                                        kernel_out, prog_data_out);
}

// Flat shading matters here: the colour must reach every pixel bit for bit, without interpolation.
nir_value *fragment_clear_color(nir_build_ctx *b, bool dst_rgb)
{
   nir_variable *var = clear_color_var(b->shader, nir_var_shader_in);
   var->data.location = VARYING_SLOT_VAR0;
   blorp_nir_make_flat(var);
   nir_value *color = load_var(b, var);
   if (dst_rgb) {
      // The fragment coordinate is a float at the pixel centre, so column 7 arrives as 7.5 and the
      // conversion truncates it to 7 before the modulo.
      nir_value *x = nir_builder_alu_1src(b, nir_op_f2i32, chan(b, nir_builder_load_frag_coord(b, 1), 0));
      color = rgb_component(b, color, x);
   }
   return color;
}

// Stores one texel at the invocation's own global x, y and z. Sample counts of 0 and 1 both select
// the plain 2D image.
void store_clear_image(nir_build_ctx *b, const blorp_params *params, nir_value *gid,
                       nir_value *color)
{
   nir_value *zero = nir_builder_imm_int(b, 0, 32);
   nir_value *coord = vec4_of(b, chan(b, gid, 0), chan(b, gid, 1), chan(b, gid, 2), zero);
   blorp_nir_store_image0(b, coord, zero, color,
                          params->num_samples < 2 ? GLSL_SAMPLER_DIM_2D : GLSL_SAMPLER_DIM_MS);
}

// Carries the arguments of the compute clear through the untyped data pointer of the body
// callback.
struct compute_clear_inputs {
   const blorp_params *params;
   bool dst_rgb;
};

// The compute clear: the colour stored at every invocation inside the bounds rectangle.
void build_compute_clear(nir_build_ctx *b, const void *data)
{
   const auto *in = static_cast<const compute_clear_inputs *>(data);
   nir_value *gid = nir_builder_intrinsic_with_index(b, nir_intrinsic_load_global_invocation_id,
                                                     0, 3, 32);
   nir_variable *color_var = clear_color_var(b->shader, nir_var_uniform);
   // For a uniform, both locations hold the byte offset in the inputs record. The colour fills
   // bytes 0 to 15, so the rectangle starts at 16.
   color_var->data.location = clear_color_offset;
   color_var->data.driver_location = clear_color_offset;
   nir_value *color = load_var(b, color_var);
   nir_variable *bounds_var = nir_shader_make_variable(
      b->shader, nir_var_uniform, glsl_float_vector_of_size(4), "clear.bounds_rect");
   bounds_var->data.location = bounds_rect_offset;
   bounds_var->data.driver_location = bounds_rect_offset;
   // The rectangle is declared as floats, but IR values carry no type: its bits are compared as
   // unsigned integers, without a conversion.
   nir_value *bounds = load_var(b, bounds_var);

   const nir_scalar_pick xy[2] = {{gid, 0}, {gid, 1}};
   // A dispatch runs whole workgroups, so some invocations can fall outside the rectangle when its
   // edges do not line up with them. The test uses the raw column, which for a three-channel
   // destination already counts single channels.
   nir_value *in_bounds = blorp_nir_inside_bounds(b, bounds, nir_builder_vec_from_scalars(b, xy, 2));
   if (in->dst_rgb)
      color = rgb_component(b, color, chan(b, gid, 0));
   nir_if_node *nif = nir_builder_open_if(b, in_bounds);
   // The store sits inside the branch, so an invocation outside the rectangle writes nothing.
   store_clear_image(b, in->params, gid, color);
   nir_builder_close_if(b, nif);
}

} // namespace

// The tests run in order, so size wins over alignment: rows 1 to 40 span 39 and give 4. Of the
// shorter ranges, 4 to 12 gives 4, 1 to 3 gives 1, and 2 to 6 gives 2.
uint8_t blorp_clear_local_y(uint32_t y0, uint32_t y1)
{
   if (y1 - y0 > 32)
      return 4;
   if (y0 % 4 == 0 && y1 % 4 == 0)
      return 4;
   if ((y0 | y1) & 1)
      return 1;
   return 2;
}

bool blorp_find_or_build_clear_kernel(blorp_batch *batch, blorp_params *params, bool fast_clear,
                                      bool want_replicated_data, bool dst_rgb)
{
   // The compute form takes neither the fast-clear nor the replicated-data request, so both end
   // here.
   if (batch->flags & BLORP_BATCH_USE_COMPUTE)
      return blorp_find_or_build_compute_clear_kernel(batch, params, dst_rgb);
   const blorp_context *ctx = batch->context;
   const int ver = ctx->qsf_device->info->ver;
   // The key below records this effective value rather than the request, so on generation 12 a
   // caller that asks for replicated data shares the kernel of one that does not.
   const bool replicated = want_replicated_data && ver >= 6 && ver <= 11;

   blorp_clear_key key;
   // The driver finds kernels by raw key bytes, so every byte must be defined, including the head
   // fields not set here.
   memset(&key, 0, sizeof(key));
   key.fast_clear = fast_clear;
   key.replicated_data = replicated;
   key.dst_rgb = dst_rgb;
   params->shader_pipeline = BLORP_SHADER_PIPELINE_RENDER;
   // A hit has already filled the operation's kernel offset and program data, and returns before
   // anything is allocated.
   if (ctx->lookup_kernel(batch, &key, sizeof(key), &params->wm_prog_kernel,
                          &params->wm_prog_data))
      return true;

   void *mem_ctx = memctx_create(nullptr);
   const char *name = blorp_shader_type_name(key.head.shader_type);
   nir_build_ctx b = nir_builder_simple_shader(4, ctx->compiler->get_nir_options(ctx, 4), "%s",
                                               name ? name : "");
   // Puts the shader under the temporary context, so the single free below releases it together
   // with the compiled program.
   memctx_reparent(mem_ctx, b.shader);
   b.shader->info.fs.origin_upper_left = 1;
   nir_value *color = fragment_clear_color(&b, dst_rgb);
   nir_variable *out = nir_shader_make_variable(b.shader, nir_var_shader_out,
                                                glsl_float_vector_of_size(4), "gl_FragColor");
   out->data.location = FRAG_RESULT_COLOR;
   // The mask 0xf writes all four channels, including the undefined padding of a three-channel
   // destination.
   nir_build_store_deref(&b, nir_build_deref_var(&b, out), color, 0xf, 0);

   const blorp_program prog = ctx->compiler->compile_fs(ctx, mem_ctx, b.shader, false, fast_clear,
                                                        replicated, &key, sizeof(key));
   const bool ok = compile_and_upload(batch, prog, 4, key, &params->wm_prog_kernel,
                                      &params->wm_prog_data);
   // This must follow the upload: the kernel and program data live in this context, and the driver
   // copies them during that call.
   memctx_free(mem_ctx);
   return ok;
}

bool blorp_find_or_build_compute_clear_kernel(blorp_batch *batch, blorp_params *params,
                                              bool dst_rgb)
{
   const uint8_t local_y = blorp_clear_local_y(params->y0, params->y1);
   blorp_clear_key key;
   memset(&key, 0, sizeof(key));
   key.head.shader_pipeline = BLORP_SHADER_PIPELINE_COMPUTE;
   key.dst_rgb = dst_rgb;
   // The workgroup size is built into the shader, so the height has to be part of the key.
   key.local_y = local_y;
   // Each workgroup has 16 invocations whatever the height: 4 x 4, 8 x 2 or 16 x 1.
   const uint16_t local_size[3] = {static_cast<uint16_t>(16 / local_y), local_y, 1};
   const compute_clear_inputs in = {params, dst_rgb};
   return blorp_find_or_build_compute_kernel(batch, params, &key, sizeof(key), "BLORP-gpgpu-clear",
                                             local_size, build_compute_clear, &in);
}

nir_value *blorp_nir_extract_component_dynamic(nir_build_ctx *b, nir_value *vec, nir_value *index)
{
   nir_insn *producer = nir_value_producer(index);
   if (producer && producer->kind == nir_insn_load_const) {
      // Only the slot member of the index's own width is read; the other members need not hold the
      // same number.
      const nir_const_slot &slot = nir_insn_as_load_const(producer)->value[0];
      uint64_t i;
      switch (index->bit_size) {
      case 1: i = slot.u8 & 1; break;
      case 8: i = slot.u8; break;
      case 16: i = slot.u16; break;
      case 32: i = slot.u32; break;
      default: i = slot.u64; break; // a 64-bit index with its upper word set is past the end
      }
      // This comes before the one-component shortcut, so a constant index of 1 into a scalar is
      // undefined, while a run-time index into a scalar yields the scalar.
      if (i >= vec->num_components)
         return nir_builder_undef_at_top(b, 1, vec->bit_size);
      return vec->num_components == 1 ? vec : chan(b, vec, static_cast<unsigned>(i));
   }
   if (vec->num_components == 1)
      return vec;
   nir_value *scalars[16]; // the widest vector
   for (unsigned c = 0; c < vec->num_components; c++)
      scalars[c] = chan(b, vec, c);
   // A run-time index is not range-checked: for a 32-bit index, a negative value ends at the first
   // component and one past the end at the last.
   return blorp_nir_select_component_range(b, scalars, index, 0, vec->num_components);
}

// With four components and index 2, 2 < 2 fails and picks the upper half, then 2 < 3 picks
// scalars[2]. The range must not be empty: with lo equal to hi the recursion would not end.
nir_value *blorp_nir_select_component_range(nir_build_ctx *b, nir_value *const *scalars,
                                            nir_value *index, unsigned lo, unsigned hi)
{
   if (lo == hi - 1)
      return scalars[lo];
   const unsigned mid = lo + (hi - lo) / 2;
   const unsigned bits = index->bit_size;
   // Keeps the immediate within the index's width. The 64-bit case is separate because shifting a
   // 64-bit value by 64 is undefined in C++.
   const uint64_t mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
   nir_value *below = nir_builder_alu_2src(b, nir_op_ilt, index,
                                           nir_builder_imm_int(b, mid & mask, bits));
   nir_value *low = blorp_nir_select_component_range(b, scalars, index, lo, mid);
   nir_value *high = blorp_nir_select_component_range(b, scalars, index, mid, hi);
   // Both halves are always computed and the select picks one, so n components cost n - 1 selects
   // and no branches.
   return nir_builder_alu_3src(b, nir_op_bcsel, below, low, high);
}

nir_value *blorp_nir_extract_bit(nir_build_ctx *b, nir_value *value, unsigned n)
{
   // The shift count is 32 bits wide whatever the value's width, as the IR's shifts require. For
   // value 10 and n = 3 the shift gives 1, and the mask keeps 1.
   nir_value *r = nir_builder_alu_2src(b, nir_op_ushr, value, nir_builder_imm_int(b, n, 32));
   // A 1-bit result has no higher bits to mask off.
   if (r->bit_size == 1)
      return r;
   return nir_builder_alu_2src(b, nir_op_iand, r, nir_builder_imm_int(b, 1, r->bit_size));
}
