// Shader inputs and outputs as IO intrinsics: loads, stores and interpolations through deref
// chains of IO variables become intrinsics that name a slot base, a slot offset, a first
// component and the IO semantics of the variable.
#include <algorithm>

#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "util/containers/hash_table.h"
#include "util/mem/memctx.h"

// Accesses through IO variables are rewritten as slot-addressed intrinsics, one instruction at a
// time. The deref chain is first reduced to an io_access with the outer index, slot offset and
// first component; the load, store or interpolation path then emits the replacement before the old
// instruction, which is removed once its uses have moved. The helpers share one builder that is
// repositioned for each access. Sizes come from the caller's type_size callback, so offsets,
// ranges and slot counts are all in that callback's unit.
bool nir_io_var_is_per_vertex_array(const nir_variable *var, unsigned stage)
{
   // A patch variable belongs to the whole patch, so the outer dimension of a patch array is
   // ordinary slots and not a vertex index.
   if ((var->data.mode_word & NIR_VAR_PATCH) || !glsl_type_is_array(var->type))
      return false;
   if (var->data.view_flags & NIR_VAR_PER_VIEW)
      return true;
   // The mesh primitive indices have a separate outer index only when marked per primitive.
   // nir_io_var_slot_count gives the other form a single slot.
   if (stage == ZORN_SHADER_MESH && var->data.location == VARYING_SLOT_PRIMITIVE_INDICES)
      return var->data.vertex_flags & NIR_VAR_PER_PRIMITIVE;
   const uint32_t mode = nir_var_mode(&var->data);
   if (mode == nir_var_shader_in)
      return (var->data.vertex_flags & NIR_VAR_PER_VERTEX) || stage == ZORN_SHADER_TESS_CTRL ||
             stage == ZORN_SHADER_TESS_EVAL || stage == ZORN_SHADER_GEOMETRY;
   if (mode == nir_var_shader_out)
      return stage == ZORN_SHADER_TESS_CTRL || stage == ZORN_SHADER_MESH;
   return false;
}

// Lives for one run of the pass. The builder is set anew for each lowered access, and the name set
// is replaced for each function body.
struct nir_io_lower_state {
   nir_shader_ir *shader;
   uint32_t modes;
   nir_io_type_size_fn type_size;
   uint32_t options;
   nir_build_ctx b;
   util_hashset *names;
};

namespace {

constexpr uint32_t pixel_local_modes =
   nir_var_pixel_local_in | nir_var_pixel_local_out | nir_var_pixel_local;

bool is_interp(uint32_t id)
{
   return id == nir_intrinsic_interp_deref_at_centroid ||
          id == nir_intrinsic_interp_deref_at_offset ||
          id == nir_intrinsic_interp_deref_at_sample || id == nir_intrinsic_interp_deref_at_vertex;
}

unsigned interp_mode_of(const nir_variable *v)
{
   return (v->data.qualifiers & NIR_VAR_INTERP_MASK) >> NIR_VAR_INTERP_SHIFT;
}

unsigned first_component(const nir_variable *v)
{
   return v->data.location_frac();
}

bool size_bindless(const nir_variable *v)
{
   // Inputs and outputs are measured as bindless whatever their own flag says, since an opaque
   // handle passed between stages is data that takes up room.
   const uint32_t mode = nir_var_mode(&v->data);
   return (mode & (nir_var_shader_in | nir_var_shader_out)) ||
          (v->data.layout_flags & NIR_VAR_BINDLESS);
}

uint32_t type_size(nir_io_lower_state *st, const nir_variable *v, const glsl_type *t)
{
   return st->type_size(t, size_bindless(v));
}

bool mediump(nir_io_lower_state *st, const nir_variable *v)
{
   // The precision sits in bits 1 and 2 of the qualifiers, and the values 2 and 3 count as
   // reduced. The 32-bit option switches the hint off for loads, stores and interpolations alike.
   const unsigned precision = (v->data.qualifiers >> 1) & 3;
   const nir_compiler_options *o = st->shader->options;
   if (o && (o->io_option_bits & NIR_IO_MEDIUMP_AS_32BIT))
      return false;
   return precision == 2 || precision == 3;
}

// The interpolation a barycentric load asks for: none becomes smooth except for the colours.
unsigned barycentric_mode(const nir_variable *v)
{
   const unsigned mode = interp_mode_of(v);
   if (mode != INTERP_MODE_NONE)
      return mode;
   const int32_t loc = v->data.location;
   if (loc == VARYING_SLOT_COL0 || loc == VARYING_SLOT_COL1 || loc == VARYING_SLOT_BFC0 ||
       loc == VARYING_SLOT_BFC1)
      return INTERP_MODE_NONE;
   return INTERP_MODE_SMOOTH;
}

// Describes a single access and is changed along the way: remap_per_view may replace the index,
// and the 64-bit paths reset the component after their first chunk. It cannot be reused for a
// second access.
struct io_access {
   nir_intrinsic_insn *in;
   nir_variable *var;
   nir_value *array_index; // the per-vertex (per-primitive, per-view) index, or none
   nir_value *offset;
   unsigned component;
   bool out_of_range; // a per-view index past the views: reads zero, writes nothing
};

nir_value *imm32(nir_io_lower_state *st, uint64_t v)
{
   return nir_builder_imm_int(&st->b, v, 32);
}

nir_value *as_u32(nir_io_lower_state *st, nir_value *v)
{
   return nir_builder_type_conversion(&st->b, v, nir_type_int, nir_type_int32, 0);
}

// The slot offset of the chain after the variable (and after the per-vertex step).
void compute_offset(nir_io_lower_state *st, nir_deref_chain *chain, bool arrayed,
                    io_access *acc)
{
   nir_deref_insn **p = chain->path + 1;
   const nir_variable *var = acc->var;
   acc->component = first_component(var);
   // The outer index becomes a source of its own, so it is skipped here and does not add to the
   // slot offset as well.
   if (arrayed && *p) {
      acc->array_index = (*p)->arr.index.value;
      p++;
   }
   // Compact arrays pack four scalars into a slot. Index 5 with first component 2 gives c = 7,
   // which is component 3 of the second slot. The component is a constant of the intrinsic, so a
   // run-time index cannot select it and takes the general path below.
   if ((var->data.layout_flags & NIR_VAR_COMPACT) && *p &&
       (*p)->deref_type == nir_deref_type_array) {
      uint64_t i;
      if (nir_value_const_u64((*p)->arr.index.value, &i)) {
         const uint64_t c = i + acc->component;
         acc->component = (unsigned)(c % 4);
         acc->offset =
            imm32(st, type_size(st, var, glsl_float_vector_of_size(4)) * (uint32_t)(c / 4));
         return;
      }
   }
   nir_value *offset = imm32(st, 0);
   for (; *p; p++) {
      nir_deref_insn *d = *p;
      if (d->deref_type == nir_deref_type_array) {
         // Each array link adds its index times the size of the element type. If a vec4 counts as
         // 1, [2][3] into an array of mat4 adds 2 * 4 and 3 * 1, giving offset 11.
         nir_value *step = nir_build_mul_imm(&st->b, as_u32(st, d->arr.index.value),
                                             type_size(st, var, d->type));
         offset = nir_builder_alu_2src(&st->b, nir_op_iadd, offset, step);
      } else if (d->deref_type == nir_deref_type_struct) {
         const glsl_type *parent = nir_deref_parent(d)->type;
         // A member starts after the members declared before it: behind a vec4 and a mat4, member
         // 2 starts at 1 + 4 = 5 if a vec4 counts as 1.
         uint32_t sum = 0;
         for (uint32_t m = 0; m < d->strct_index; m++)
            sum += type_size(st, var, glsl_type_member_type(parent, m));
         offset = nir_builder_alu_2src(&st->b, nir_op_iadd, offset, imm32(st, sum));
      }
   }
   acc->offset = offset;
}

// Per-view arrays are indexed by view number: index i names the view of the (i+1)-th set bit
// of the view mask. Indices past the views name no view; a run-time index is clamped to the
// last view.
void remap_per_view(nir_io_lower_state *st, io_access *acc)
{
   const uint32_t mask = st->shader->view_mask;
   const unsigned views = (unsigned)__builtin_popcount(mask);
   uint32_t view_of[32];
   // Clearing the lowest set bit on each step lists the views in rising order. Mask 1010 gives
   // view_of = {1, 3}, so constant index 1 becomes view 3 and constant index 2 is out of range.
   for (unsigned i = 0, m = mask; m; m &= m - 1)
      view_of[i++] = (uint32_t)__builtin_ctz(m);
   uint64_t i;
   if (nir_value_const_u64(acc->array_index, &i)) {
      if (i >= views)
         acc->out_of_range = true;
      else
         acc->array_index = imm32(st, view_of[i]);
      return;
   }
   // With no views, views - 1 below would wrap around and the select tree would have no value to
   // choose from.
   if (views == 0) {
      acc->out_of_range = true;
      return;
   }
   // The unsigned minimum also covers a negative index, which reads as a huge number and ends at
   // the last view. The select tree thus has an entry for whatever index arrives.
   nir_value *index = nir_builder_alu_2src(&st->b, nir_op_umin, as_u32(st, acc->array_index),
                                           imm32(st, views - 1));
   nir_value *values[32];
   for (unsigned v = 0; v < views; v++)
      values[v] = imm32(st, view_of[v]);
   acc->array_index = nir_build_select_tree(&st->b, values, index, 0, views);
}

uint64_t io_semantics(nir_io_lower_state *st, const nir_variable *var, uint32_t slots)
{
   // The location takes bits 0 to 6 and the slot count bits 7 to 12, so location 33 with 2 slots
   // gives 33 + 256 = 289. The flags sit above these fields.
   uint64_t s = ((uint32_t)var->data.location & 0x7f) | (slots & 0x3f) << 7;
   const bool fbfetch = var->data.layout_flags & NIR_VAR_FB_FETCH;
   if (fbfetch)
      s |= 1u << 14;
   if (fbfetch && (var->data.access & ACCESS_COHERENT))
      s |= 1u << 15;
   if (mediump(st, var))
      s |= 1u << 24;
   if (var->data.vertex_flags & NIR_VAR_PER_VERTEX)
      s |= 1u << 30;
   return s;
}

nir_alu_type_code value_type(const nir_variable *var, unsigned bit_size)
{
   const unsigned kind = glsl_get_base_kind(glsl_type_strip_arrays(var->type));
   nir_alu_type_code t = nir_base_kind_type_code(kind);
   // Kinds that do not count as numeric travel as plain unsigned bits. The size is then taken from
   // the value being moved and not from the declared type.
   if (!glsl_base_kind_is_numeric(kind))
      t = nir_type_uint;
   return (nir_alu_type_code)(nir_alu_type_base(t) | bit_size);
}

const char *shared_name(nir_io_lower_state *st, const nir_variable *var)
{
   if (!var->name || !var->name[0])
      return nullptr;
   bool found;
   util_hashset_entry *e = util_hashset_search_or_add(st->names, var->name, &found);
   // A new entry is first keyed by the variable's own string, then by a copy that the shader owns.
   // The copy compares equal, so lookups still find it, and it outlives the set, which is freed at
   // the end of the function while the intrinsics keep the pointer.
   if (!found)
      e->key = memctx_strdup(st->shader, var->name);
   return (const char *)e->key;
}

// Sets the indices an IO intrinsic has from the variable.
void set_common_indices(nir_io_lower_state *st, nir_intrinsic_insn *io, const io_access *acc)
{
   const nir_variable *var = acc->var;
   // The intrinsics differ in which indices they have, so each one is tested before it is set.
   if (nir_intrinsic_has_base(io))
      nir_intrinsic_set_base(io, var->data.driver_location);
   if (nir_intrinsic_has_component(io))
      nir_intrinsic_set_component(io, acc->component);
   if (nir_intrinsic_has_access(io))
      nir_intrinsic_set_access(io, var->data.access);
   if (nir_intrinsic_has_format(io))
      nir_intrinsic_set_format(io, var->data.format_or_sampler);
   io->name = shared_name(st, var);
}

uint32_t range_of(nir_io_lower_state *st, const nir_variable *var, bool replace_zero)
{
   const glsl_type *t = var->type;
   // The outer dimension is addressed by its own source, so the range covers just the element that
   // one vertex, primitive or view has.
   if (nir_io_var_is_per_vertex_array(var, st->shader->info.stage))
      t = glsl_type_element_of(t);
   const uint32_t r = type_size(st, var, t);
   // Loads ask for a zero size to become the largest value, while stores pass false and keep the
   // zero.
   return r == 0 && replace_zero ? 0xffffffffu : r;
}

// The offset an intrinsic gets: with one slot there is nothing to index.
nir_value *slot_offset(nir_io_lower_state *st, nir_value *offset, uint32_t slots)
{
   uint64_t k;
   // The only valid index into a single slot is 0, so a run-time offset is replaced by a constant.
   // An offset that is already constant passes unchanged.
   if (slots == 1 && !nir_value_const_u64(offset, &k))
      return imm32(st, 0);
   return offset;
}

nir_value *emit(nir_io_lower_state *st, nir_intrinsic_insn *io, unsigned n, unsigned bits,
                std::initializer_list<nir_value *> srcs)
{
   unsigned i = 0;
   for (nir_value *v : srcs)
      io->src[i++].value = v;
   // A zero width in the table marks an intrinsic of variable width, and num_components is
   // recorded for those alone.
   if (nir_intrinsic_table[io->intrinsic].dest_components == 0 ||
       nir_intrinsic_table[io->intrinsic].src_components[0] == 0)
      io->num_components = (uint8_t)n;
   if (nir_intrinsic_table[io->intrinsic].has_dest)
      nir_value_setup(&io->insn, &io->def, n, bits);
   nir_builder_emit_instr(&st->b, &io->insn);
   return nir_intrinsic_table[io->intrinsic].has_dest ? &io->def : nullptr;
}

nir_value *barycentric(nir_io_lower_state *st, uint32_t id, const nir_variable *var,
                       nir_value *arg)
{
   nir_intrinsic_insn *bary = nir_intrinsic_alloc(st->shader, id);
   nir_intrinsic_set_interp_mode(bary, barycentric_mode(var));
   if (arg)
      return emit(st, bary, 2, 32, {arg});
   return emit(st, bary, 2, 32, {});
}

// One read of n components at a bit size.
nir_value *emit_read(nir_io_lower_state *st, const io_access *acc, unsigned n, unsigned bits,
                     nir_alu_type_code type, nir_value *offset, bool high_dvec2)
{
   const nir_variable *var = acc->var;
   const uint32_t mode = nir_var_mode(&var->data);
   const unsigned stage = st->shader->info.stage;
   const nir_compiler_options *o = st->shader->options;
   const uint32_t slots = nir_io_var_slot_count(st, var);
   const bool arrayed = acc->array_index != nullptr;
   uint32_t id;
   nir_value *bary = nullptr;
   if (mode == nir_var_shader_out) {
      id = !arrayed ? nir_intrinsic_load_output
           : (var->data.vertex_flags & NIR_VAR_PER_PRIMITIVE) ? nir_intrinsic_load_per_primitive_output
           : (var->data.view_flags & NIR_VAR_PER_VIEW) ? nir_intrinsic_load_per_view_output
                                                       : nir_intrinsic_load_per_vertex_output;
   } else if (mode == nir_var_uniform) {
      id = nir_intrinsic_load_uniform;
   } else if (mode & pixel_local_modes) {
      // With interpolation lowering on, a fragment input that is not flat needs either
      // barycentrics or a vertex number, unless it is per primitive. Flat inputs and the inputs of
      // other stages take the last branch.
      id = nir_intrinsic_load_pixel_local;
   } else if (stage == ZORN_SHADER_FRAGMENT && (st->options & nir_io_lower_fs_interp) &&
              interp_mode_of(var) != INTERP_MODE_FLAT) {
      if (var->data.vertex_flags & NIR_VAR_PER_PRIMITIVE)
         id = nir_intrinsic_load_per_primitive_input;
      else if (interp_mode_of(var) == INTERP_MODE_EXPLICIT ||
               (var->data.vertex_flags & NIR_VAR_PER_VERTEX))
         id = nir_intrinsic_load_input_vertex;
      else {
         id = nir_intrinsic_load_interpolated_input;
         // Sample is tested first, so it wins when a variable has both the sample and the centroid
         // bit.
         const uint32_t bid = (var->data.mode_word & NIR_VAR_SAMPLE)     ? nir_intrinsic_load_barycentric_sample
                              : (var->data.mode_word & NIR_VAR_CENTROID) ? nir_intrinsic_load_barycentric_centroid
                                                                        : nir_intrinsic_load_barycentric_pixel;
         bary = barycentric(st, bid, var, nullptr);
      }
   } else {
      id = (var->data.vertex_flags & NIR_VAR_PER_PRIMITIVE) ? nir_intrinsic_load_per_primitive_input
           : arrayed ? nir_intrinsic_load_per_vertex_input
                     : nir_intrinsic_load_input;
   }
   (void)o;
   nir_intrinsic_insn *io = nir_intrinsic_alloc(st->shader, id);
   set_common_indices(st, io, acc);
   if (nir_intrinsic_has_range(io))
      nir_intrinsic_set_range(io, range_of(st, var, true));
   if (nir_intrinsic_has_dest_type(io))
      nir_intrinsic_set_dest_type(io, type);
   if (id != nir_intrinsic_load_uniform && nir_intrinsic_has_io_semantics(io))
      nir_intrinsic_set_io_semantics(io, io_semantics(st, var, slots) |
                                            (high_dvec2 ? 1u << 27 : 0));
   if (id == nir_intrinsic_load_pixel_local)
      return emit(st, io, n, bits, {});
   offset = slot_offset(st, offset, slots);
   if (bary)
      return emit(st, io, n, bits, {bary, offset});
   // Without an index of its own, the access reads vertex 0.
   if (id == nir_intrinsic_load_input_vertex)
      return emit(st, io, n, bits, {acc->array_index ? acc->array_index : imm32(st, 0), offset});
   // The source count is checked so that the index goes only to intrinsics with a place for it.
   if (arrayed && id != nir_intrinsic_load_uniform && nir_intrinsic_table[id].num_srcs == 2)
      return emit(st, io, n, bits, {acc->array_index, offset});
   return emit(st, io, n, bits, {offset});
}

nir_value *lower_load(nir_io_lower_state *st, io_access *acc, unsigned n, unsigned bits)
{
   const nir_variable *var = acc->var;
   if (bits == 64 && (st->options & (nir_io_split_64bit | nir_io_split_64bit_dual_slot))) {
      // A 64-bit component fills two 32-bit ones, so a slot holds two of them. s is the size of
      // such a slot and the step from one read to the next.
      const uint32_t s = type_size(st, var, glsl_double_vector_of_size(2));
      const bool vertex_input = (st->options & nir_io_split_64bit_dual_slot) &&
                                st->shader->info.stage == ZORN_SHADER_VERTEX &&
                                nir_var_mode(&var->data) == nir_var_shader_in &&
                                glsl_type_needs_two_slots(glsl_type_strip_arrays(var->type));
      nir_value *offset = acc->offset;
      // The size callback counts a dvec3 or dvec4 attribute as two slots, but here the attribute
      // is addressed as one. The offset is therefore halved, to match the halved count in
      // nir_io_var_slot_count, and a semantics bit tells the two halves apart.
      if (vertex_input)
         offset = nir_builder_alu_2src(&st->b, nir_op_ushr, offset, imm32(st, 1));
      nir_scalar_pick comps[16];
      unsigned done = 0, reads = 0;
      while (done < n) {
         // Takes as many doubles as the rest of the slot holds. A dvec3 at component 0 is read as
         // 2 and then 1, and at component 2 as 1 and then 2. The loop relies on a first component
         // below 3, since k would otherwise be 0.
         const unsigned k = std::min(n - done, (4 - acc->component) / 2);
         nir_value *raw = emit_read(st, acc, 2 * k, 32, nir_type_uint32, offset,
                                    vertex_input && (reads % 2));
         for (unsigned c = 0; c < k; c++) {
            const nir_scalar_pick pair[2] = {{raw, 2 * c}, {raw, 2 * c + 1}};
            nir_value *v2 = nir_builder_vec_from_scalars(&st->b, pair, 2);
            comps[done + c] = {nir_builder_alu_1src(&st->b, nir_op_pack_64_2x32, v2), 0};
         }
         done += k;
         reads++;
         acc->component = 0;
         // A dual-slot attribute is read twice at the same offset, low half then high half, before
         // the offset moves. Elsewhere each read moves one slot, so a dvec4 is read at the offset
         // and at the offset plus s.
         if (!vertex_input || reads % 2 == 0)
            offset = nir_builder_alu_2src(&st->b, nir_op_iadd, offset, imm32(st, s));
      }
      return nir_builder_vec_from_scalars(&st->b, comps, n);
   }
   // Booleans cross the interface as 32-bit values and are narrowed after the read; lower_store
   // widens them in the same way.
   if (bits == 1) {
      nir_value *v = emit_read(st, acc, n, 32, nir_type_bool32, acc->offset, false);
      return nir_builder_alu_1src(&st->b, nir_op_b2b1, v);
   }
   return emit_read(st, acc, n, bits, value_type(var, bits), acc->offset, false);
}

uint32_t gs_streams(const nir_variable *var, unsigned first, unsigned n)
{
   // The result has two bits per component. An unpacked stream 2, written from component 1 with
   // two components, gives 2 << 2 | 2 << 4 = 40. A packed word already has this layout and is
   // returned as it is.
   const uint16_t w = var->data.stream;
   if (w & NIR_VAR_STREAM_PACKED)
      return w & 0xff;
   uint32_t s = 0;
   for (unsigned c = first; c < first + n && c < 4; c++)
      s |= (uint32_t)(w & 3) << (2 * c);
   return s;
}

void emit_write(nir_io_lower_state *st, const io_access *acc, nir_value *value, uint32_t mask,
                nir_alu_type_code type, nir_value *offset)
{
   const nir_variable *var = acc->var;
   const uint32_t mode = nir_var_mode(&var->data);
   const bool arrayed = acc->array_index != nullptr;
   const uint32_t slots = nir_io_var_slot_count(st, var);
   uint32_t id;
   if (mode & pixel_local_modes)
      id = nir_intrinsic_store_pixel_local;
   else if (!arrayed)
      id = nir_intrinsic_store_output;
   else if (var->data.view_flags & NIR_VAR_PER_VIEW)
      id = nir_intrinsic_store_per_view_output;
   else if (var->data.vertex_flags & NIR_VAR_PER_PRIMITIVE)
      id = nir_intrinsic_store_per_primitive_output;
   else
      id = nir_intrinsic_store_per_vertex_output;
   nir_intrinsic_insn *io = nir_intrinsic_alloc(st->shader, id);
   set_common_indices(st, io, acc);
   nir_intrinsic_set_write_mask(io, mask);
   if (nir_intrinsic_has_range(io))
      nir_intrinsic_set_range(io, range_of(st, var, false));
   if (nir_intrinsic_has_src_type(io))
      nir_intrinsic_set_src_type(io, type);
   if (nir_intrinsic_has_io_semantics(io)) {
      uint64_t s = ((uint32_t)var->data.location & 0x7f) | (slots & 0x3f) << 7;
      const nir_compiler_options *o = st->shader->options;
      // The second blend source shares its location with the first and differs only in its index.
      // Depending on the options, it moves to a location of its own, which then also has to be
      // marked as written, or it keeps the location and sets bit 13.
      const bool dual = var->data.index != 0 && mode == nir_var_shader_out &&
                        st->shader->info.stage == ZORN_SHADER_FRAGMENT;
      if (dual && o && (o->io_option_bits & NIR_IO_DUAL_SRC_BLEND_AS_SLOT)) {
         s = (s & ~0x7fu) | FRAG_RESULT_DUAL_SRC_BLEND;
         st->shader->info.outputs_written |= UINT64_C(1) << FRAG_RESULT_DUAL_SRC_BLEND;
      } else if (dual) {
         s |= 1u << 13;
      }
      if (mediump(st, var))
         s |= 1u << 24;
      if (var->data.view_flags & NIR_VAR_PER_VIEW)
         s |= 1u << 25;
      // The stream pairs of the four components fill bits 16 to 23. They start at the access's
      // first component, so a write to component 2 sets the pair at bit 20.
      if (st->shader->info.stage == ZORN_SHADER_GEOMETRY)
         s |= (uint64_t)gs_streams(var, acc->component, value->num_components) << 16;
      nir_intrinsic_set_io_semantics(io, s);
   }
   // This store takes the value as its single source, so the slot offset and the outer index are
   // not passed on.
   if (id == nir_intrinsic_store_pixel_local) {
      emit(st, io, value->num_components, 0, {value});
      return;
   }
   offset = slot_offset(st, offset, slots);
   if (arrayed)
      emit(st, io, value->num_components, 0, {value, acc->array_index, offset});
   else
      emit(st, io, value->num_components, 0, {value, offset});
}

void lower_store(nir_io_lower_state *st, io_access *acc, nir_value *value, uint32_t mask)
{
   const nir_variable *var = acc->var;
   if (value->bit_size == 64 && (st->options & (nir_io_split_64bit | nir_io_split_64bit_dual_slot))) {
      const uint32_t s = type_size(st, var, glsl_double_vector_of_size(2));
      nir_value *offset = acc->offset;
      const unsigned n = value->num_components;
      unsigned done = 0;
      while (done < n) {
         const unsigned k = std::min(n - done, (4 - acc->component) / 2);
         // Picks out the mask bits of this chunk. A chunk with no bit set emits no store, but done
         // and offset still advance below so that later chunks reach their own slots.
         const uint32_t chunk_mask = (mask >> done) & ((1u << k) - 1);
         if (chunk_mask) {
            nir_scalar_pick words[8];
            for (unsigned c = 0; c < k; c++) {
               nir_value *w = nir_builder_alu_1src(&st->b, nir_op_unpack_64_2x32,
                                                   nir_builder_channel_of(&st->b, value, done + c));
               words[2 * c] = {w, 0};
               words[2 * c + 1] = {w, 1};
            }
            // Each 64-bit component's mask bit becomes two bits. Mask 1010 on a dvec4 splits into
            // the chunks 10 and 10, and each of them is written with the 32-bit mask 1100.
            uint32_t wide = 0;
            for (unsigned c = 0; c < k; c++)
               if (chunk_mask >> c & 1)
                  wide |= 3u << (2 * c);
            emit_write(st, acc, nir_builder_vec_from_scalars(&st->b, words, 2 * k), wide,
                       nir_type_uint32, offset);
         }
         done += k;
         acc->component = 0;
         offset = nir_builder_alu_2src(&st->b, nir_op_iadd, offset, imm32(st, s));
      }
      return;
   }
   if (value->bit_size == 1) {
      emit_write(st, acc, nir_builder_alu_1src(&st->b, nir_op_b2b32, value), mask,
                 nir_type_bool32, acc->offset);
      return;
   }
   emit_write(st, acc, value, mask, value_type(var, value->bit_size), acc->offset);
}

nir_value *lower_interp(nir_io_lower_state *st, io_access *acc, nir_intrinsic_insn *in)
{
   const nir_variable *var = acc->var;
   const unsigned mode = interp_mode_of(var);
   const unsigned n = in->def.num_components, bits = in->def.bit_size;
   // These cases have nothing to interpolate and become plain reads. In explicit mode, the vertex
   // named by at_vertex becomes the index that emit_read passes to load_input_vertex.
   if (mode == INTERP_MODE_FLAT || mode == INTERP_MODE_EXPLICIT ||
       in->intrinsic == nir_intrinsic_interp_deref_at_vertex) {
      if (mode == INTERP_MODE_EXPLICIT && in->intrinsic == nir_intrinsic_interp_deref_at_vertex)
         acc->array_index = in->src[1].value;
      return lower_load(st, acc, n, bits);
   }
   uint32_t bid;
   nir_value *arg = nullptr;
   switch (in->intrinsic) {
   case nir_intrinsic_interp_deref_at_offset:
      bid = nir_intrinsic_load_barycentric_at_offset;
      arg = in->src[1].value;
      break;
   case nir_intrinsic_interp_deref_at_sample:
      bid = nir_intrinsic_load_barycentric_at_sample;
      arg = in->src[1].value;
      break;
   // Centroid has no argument, so arg stays null and the barycentric load is emitted without a
   // source.
   default: bid = nir_intrinsic_load_barycentric_centroid; break;
   }
   nir_value *bary = barycentric(st, bid, var, arg);
   nir_intrinsic_insn *io = nir_intrinsic_alloc(st->shader, nir_intrinsic_load_interpolated_input);
   set_common_indices(st, io, acc);
   nir_intrinsic_set_dest_type(io, (nir_alu_type_code)(nir_type_float | bits));
   uint32_t slots = nir_io_var_slot_count(st, var);
   // A variable of size zero is still recorded as covering one slot here.
   uint64_t s = ((uint32_t)var->data.location & 0x7f) | ((slots ? slots : 1) & 0x3f) << 7;
   if (mediump(st, var))
      s |= 1u << 24;
   nir_intrinsic_set_io_semantics(io, s);
   return emit(st, io, n, bits, {bary, slot_offset(st, acc->offset, slots)});
}

// Lowers one access; false when it is not one of the pass's.
bool lower_access(nir_io_lower_state *st, nir_func_body *impl, nir_intrinsic_insn *in)
{
   const uint32_t id = in->intrinsic;
   const nir_compiler_options *o = st->shader->options;
   // Loads and stores are candidates in any configuration, but interpolations only when the pass
   // option or the compiler options ask for them. Otherwise they stay as deref intrinsics.
   if (id != nir_intrinsic_load_deref && id != nir_intrinsic_store_deref &&
       !(is_interp(id) && ((st->options & nir_io_lower_fs_interp) ||
                           (o && o->interp_lowering_forced))))
      return false;
   nir_deref_insn *deref = nir_value_deref(in->src[0].value);
   if (!deref || !(deref->modes & st->modes))
      return false;
   nir_deref_chain chain;
   nir_deref_chain_build(&chain, deref, nullptr);
   // A chain rooted in something other than a variable, such as a cast, offers no location or
   // qualifiers to build from, so the access is left as it is.
   if (!chain.path[0] || chain.path[0]->deref_type != nir_deref_type_var) {
      nir_deref_chain_free(&chain);
      return false;
   }
   io_access acc = {};
   acc.in = in;
   acc.var = chain.path[0]->var;
   st->b = nir_builder_at(impl, nir_insert_before_instr, &in->insn);
   // With folding on, the multiplies and adds of a constant chain collapse into a constant offset,
   // which slot_offset can then recognise.
   st->b.fold_constants = true;
   const bool loads = id != nir_intrinsic_store_deref;
   bool drop = nir_deref_index_out_of_bounds(deref);
   if (!drop) {
      const bool arrayed = nir_io_var_is_per_vertex_array(acc.var, st->shader->info.stage);
      compute_offset(st, &chain, arrayed, &acc);
      // The compiler options can ask for the per-view index to stay as written, in which case no
      // range check against the view mask happens either.
      if (acc.array_index && (acc.var->data.view_flags & NIR_VAR_PER_VIEW) &&
          !(o && o->per_view_index_kept))
         remap_per_view(st, &acc);
      drop = acc.out_of_range;
   }
   nir_deref_chain_free(&chain);
   // A dropped load gives its uses a zero constant, and a dropped store simply disappears. Either
   // way the shader has changed, so the result is true.
   if (drop) {
      if (loads)
         nir_value_move_all_uses(&in->def, nir_builder_const(&st->b, in->def.num_components,
                                                             in->def.bit_size, nullptr));
      nir_instr_remove_and_free(&in->insn);
      return true;
   }
   nir_value *result = nullptr;
   if (id == nir_intrinsic_load_deref)
      result = lower_load(st, &acc, in->def.num_components, in->def.bit_size);
   else if (id == nir_intrinsic_store_deref)
      lower_store(st, &acc, in->src[1].value, nir_intrinsic_write_mask(in));
   else
      result = lower_interp(st, &acc, in);
   // A store leaves result null. For the other accesses the uses must move first, because the
   // removal below frees the definition they refer to.
   if (result)
      nir_value_move_all_uses(&in->def, result);
   nir_instr_remove_and_free(&in->insn);
   return true;
}

} // namespace

uint32_t nir_io_var_slot_count(const nir_io_lower_state *st, const nir_variable *var)
{
   const unsigned stage = st->shader->info.stage;
   const bool arrayed = nir_io_var_is_per_vertex_array(var, stage);
   if (!arrayed && stage == ZORN_SHADER_MESH && var->data.location == VARYING_SLOT_PRIMITIVE_INDICES)
      return 1;
   // An arrayed variable counts the slots of one element: a tessellation control input of type
   // vec4[32] has the slot count of a single vec4.
   const glsl_type *t = arrayed ? glsl_type_element_of(var->type) : var->type;
   uint32_t size = st->type_size(t, size_bindless(var));
   // A dvec4[3] attribute that the callback counts as 6 slots becomes 3, in line with the halved
   // offset in lower_load.
   if ((st->options & nir_io_split_64bit_dual_slot) && stage == ZORN_SHADER_VERTEX &&
       nir_var_mode(&var->data) == nir_var_shader_in &&
       glsl_type_needs_two_slots(glsl_type_strip_arrays(var->type)))
      size /= 2;
   return size;
}

bool nir_pass_io_vars_to_intrinsics(nir_shader_ir *shader, uint32_t modes,
                                    nir_io_type_size_fn type_size, uint32_t options)
{
   nir_io_lower_state st = {};
   st.shader = shader;
   st.modes = modes;
   st.type_size = type_size;
   st.options = options;
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      void *mem_ctx = memctx_create(nullptr);
      st.names = util_hashset_create(mem_ctx, util_xxh32_string, util_string_key_equal);
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         // The compound assignment does not short-circuit, so lower_access still runs for later
         // intrinsics once progress is true.
         if (i->kind == nir_insn_intrinsic)
            progress |= lower_access(&st, impl, nir_insn_as_intrinsic(i));
      });
      memctx_free(mem_ctx);
      nir_impl_settle_metadata(true, impl, nir_md_none);
   }
   return progress;
}
