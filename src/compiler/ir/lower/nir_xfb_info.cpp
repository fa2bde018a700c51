// Transform-feedback info: from the output variables with transform-feedback decorations, the
// buffers and streams written, each buffer's stride and one entry per captured output slot.
#include <algorithm>
#include <cstdlib>

#include "compiler/ir/lower/nir_io_memory.h"
#include "util/mem/memctx.h"

namespace {

// Collects the transform-feedback layout of a shader in two walks over its variable list: the
// first sizes the tables, the second fills them. Each captured variable goes through add_variable
// into the recursive nir_xfb_add_var_outputs, which descends to vectors, scalars and compact
// arrays and writes one entry per location. The running location and byte offset are passed by
// pointer, so sibling leaves continue where the last one ended. Finally the entries are sorted and
// the result replaces the shader's xfb_info.
struct xfb_builder {
   nir_xfb_info *info;
   nir_xfb_varyings_info *varyings;
   uint32_t buffers_seen;
};

// Rounds up to a multiple of 8: 12 becomes 16, while 16 stays 16.
uint32_t align8(uint32_t v)
{
   return (v + 7) & ~7u;
}

bool has_xfb_buffer(const nir_variable *v)
{
   return nir_var_mode(&v->data) == nir_var_shader_out &&
          (v->data.io_flags & NIR_VAR_IO_HAS_XFB_BUFFER);
}

unsigned stream_of(const nir_variable *v)
{
   // With per-component streams, only the lowest two bits count, so the first component's stream
   // stands for the whole variable.
   const uint16_t w = v->data.stream;
   return (w & NIR_VAR_STREAM_PACKED) ? (w & 3) : (w & 0x1ff);
}

void record_varying(xfb_builder *x, const glsl_type *type, unsigned buffer, uint32_t offset)
{
   // Without a varyings list nothing is counted either, so the buffer's varying_count stays 0.
   if (!x->varyings || x->varyings->varying_count >= x->varyings->capacity)
      return;
   nir_xfb_varying_info &v = x->varyings->varyings[x->varyings->varying_count++];
   v.type = type;
   v.buffer = (uint8_t)buffer;
   v.offset = (uint16_t)offset;
   x->info->buffers[buffer].varying_count++;
}

bool is_compact(const nir_variable *v)
{
   return v->data.layout_flags & NIR_VAR_COMPACT;
}

} // namespace

// The caller's location and offset are advanced past everything captured. varying_added is passed
// by value and tells nested calls that an enclosing array or matrix is already recorded as one
// varying.
void nir_xfb_add_var_outputs(nir_xfb_info *info, nir_xfb_varyings_info *varyings,
                             const nir_variable *var, unsigned buffer, uint32_t *location,
                             uint32_t *offset, const glsl_type *type, bool varying_added)
{
   xfb_builder x = {info, varyings, 0};
   if (glsl_type_has_64bit_leaf(type))
      *offset = align8(*offset);
   const bool array_like = glsl_type_is_array(type) || glsl_type_is_matrix(type);
   if (array_like && !is_compact(var)) {
      const glsl_type *element = glsl_type_is_array(type) ? glsl_type_element_of(type)
                                                          : glsl_type_column_type(type);
      // An array of vectors, scalars or matrices is recorded once, as a whole. For arrays of
      // structs or of arrays the decision is left to the inner levels, so float[3][2] gives one
      // varying per inner array.
      if (!glsl_type_is_struct_or_interface(element) && !glsl_type_is_array(element) &&
          !varying_added) {
         record_varying(&x, type, buffer, *offset);
         varying_added = true;
      }
      const uint32_t n = glsl_type_is_array(type) ? glsl_type_length(type) : type->matrix_columns;
      // Each element starts a new location: float[3] at offset 0 yields offsets 0, 4 and 8 in
      // three consecutive locations.
      for (uint32_t i = 0; i < n; i++)
         nir_xfb_add_var_outputs(info, varyings, var, buffer, location, offset, element,
                                 varying_added);
      return;
   }
   if (glsl_type_is_struct_or_interface(type)) {
      for (uint32_t i = 0; i < glsl_type_length(type); i++)
         nir_xfb_add_var_outputs(info, varyings, var, buffer, location, offset,
                                 glsl_type_member_type(type, i), varying_added);
      return;
   }
   // The first leaf written to a buffer fixes its stride and stream; later variables in the same
   // buffer do not change them.
   if (!(info->buffers_written & (1u << buffer))) {
      info->buffers_written |= (uint8_t)(1u << buffer);
      info->buffers[buffer].stride = var->data.xfb_stride;
      info->buffer_to_stream[buffer] = (uint8_t)stream_of(var);
   }
   info->streams_written |= (uint8_t)(1u << (stream_of(var) & 7));
   if (!varying_added)
      record_varying(&x, type, buffer, *offset);
   const unsigned frac = var->data.location_frac();
   // Counted in 32-bit units, so a 64-bit component takes two mask bits; a compact array takes one
   // per element.
   const uint32_t n = is_compact(var) ? glsl_type_length(type) : glsl_type_dword_count(type, false);
   // Bit i stands for component i counted from the first location. A compact array of 6 starting
   // at component 2 gives 0xfc: the first entry has mask 0xc and component offset 2, the second
   // has mask 0xf, component offset 0 and a byte offset 8 higher.
   uint64_t mask = ((UINT64_C(1) << n) - 1) << frac;
   unsigned component_offset = frac;
   while (mask) {
      nir_xfb_output_info &o = info->outputs[info->output_count++];
      o.buffer = (uint8_t)buffer;
      o.offset = (uint16_t)*offset;
      o.location = (uint8_t)*location;
      o.component_mask = (uint8_t)(mask & 0xf);
      o.component_offset = (uint8_t)component_offset;
      *offset += 4 * (uint32_t)__builtin_popcountll(mask & 0xf);
      *location += 1;
      mask >>= 4;
      component_offset = 0;
   }
}

namespace {

bool is_block_array(const nir_variable *v)
{
   // A single block that is not an array does not match; add_variable then captures it as one
   // struct from the variable's own offset.
   return glsl_type_is_array(v->type) && v->interface_type &&
          glsl_type_strip_arrays(v->type) == v->interface_type;
}

void add_variable(nir_xfb_info *info, nir_xfb_varyings_info *varyings, const nir_variable *var)
{
   uint32_t location = (uint32_t)var->data.location;
   if (is_block_array(var)) {
      const glsl_type *block = var->interface_type;
      const uint32_t elements = glsl_type_flat_array_length(var->type);
      // Each block of the array goes to its own buffer, counted up from the variable's, and reuses
      // the same member offsets, while locations run on across the blocks.
      for (uint32_t e = 0; e < elements; e++) {
         for (uint32_t m = 0; m < glsl_type_length(block); m++) {
            const glsl_member_desc *desc = glsl_type_member_desc(block, m);
            // A negative offset marks a member that is not captured. Its slots must still be
            // skipped, or the members after it would get wrong locations.
            if (desc->offset < 0) {
               location += glsl_type_slot_count(desc->type, false, false);
               continue;
            }
            uint32_t offset = (uint32_t)desc->offset;
            if (glsl_type_has_64bit_leaf(desc->type))
               offset = align8(offset);
            nir_xfb_add_var_outputs(info, varyings, var, var->data.xfb_buffer + e, &location,
                                    &offset, desc->type, false);
         }
      }
      return;
   }
   // A buffer without an offset captures nothing, although the sizing walk has counted the
   // variable's slots.
   if (!(var->data.io_flags & NIR_VAR_IO_HAS_XFB_OFFSET))
      return;
   uint32_t offset = var->data.xfb_offset;
   nir_xfb_add_var_outputs(info, varyings, var, var->data.xfb_buffer, &location, &offset,
                           var->type, false);
}

int compare_outputs(const void *a, const void *b)
{
   const nir_xfb_output_info *x = (const nir_xfb_output_info *)a;
   const nir_xfb_output_info *y = (const nir_xfb_output_info *)b;
   // Orders by offset alone, so entries of different buffers may interleave. The 16-bit offsets
   // are widened to int, so the difference cannot overflow.
   return (int)x->offset - (int)y->offset;
}

int compare_varyings(const void *a, const void *b)
{
   const nir_xfb_varying_info *x = (const nir_xfb_varying_info *)a;
   const nir_xfb_varying_info *y = (const nir_xfb_varying_info *)b;
   // Groups the varyings by buffer first, then by offset within it.
   if (x->buffer != y->buffer)
      return (int)x->buffer - (int)y->buffer;
   return (int)x->offset - (int)y->offset;
}

} // namespace

void nir_gather_xfb_info_with_varyings(nir_shader_ir *shader, void *mem_ctx,
                                       nir_xfb_varyings_info **varyings_out)
{
   uint32_t slots = 0, varyings = 0;
   // Must select the same variables as the filling walk below, since the tables are sized from
   // these counts.
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      const nir_variable *v = nir_link_owner<nir_variable>(l);
      if (!has_xfb_buffer(v))
         continue;
      slots += glsl_type_slot_count(v->type, false, false);
      varyings += glsl_type_varying_leaf_count(v->type);
   }
   // With nothing to capture, shader->xfb_info and *varyings_out keep their previous values.
   if (!slots || !varyings)
      return;
   // Every captured leaf takes at least one slot and at most one entry more than its slots.
   nir_xfb_info *info = (nir_xfb_info *)memctx_zalloc(shader, nir_xfb_info_size(2 * slots));
   nir_xfb_varyings_info *vinfo = nullptr;
   // This list belongs to mem_ctx, whereas the info block belongs to the shader.
   if (varyings_out)
      vinfo = (nir_xfb_varyings_info *)memctx_zalloc(
         mem_ctx, (uint32_t)(sizeof(nir_xfb_varyings_info) + varyings * sizeof(nir_xfb_varying_info)));
   if (vinfo)
      vinfo->capacity = (uint16_t)std::min<uint32_t>(varyings, 0xffff);
   if (!info || (varyings_out && !vinfo)) {
      memctx_free(info);
      shader->out_of_memory = 1;
      return;
   }
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      const nir_variable *v = nir_link_owner<nir_variable>(l);
      if (has_xfb_buffer(v))
         add_variable(info, vinfo, v);
   }
   qsort(info->outputs, info->output_count, sizeof(nir_xfb_output_info), compare_outputs);
   if (vinfo) {
      qsort(vinfo->varyings, vinfo->varying_count, sizeof(nir_xfb_varying_info), compare_varyings);
      *varyings_out = vinfo;
   }
   // The old info is released only once the new one is complete, so a failed allocation above
   // leaves it in place.
   memctx_free(shader->xfb_info);
   shader->xfb_info = info;
}

void nir_gather_xfb_info(nir_shader_ir *shader)
{
   nir_gather_xfb_info_with_varyings(shader, nullptr, nullptr);
}
