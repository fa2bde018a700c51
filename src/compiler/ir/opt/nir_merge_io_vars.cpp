// IO variable merging: input or output variables that share a location become one vector
// variable over their components, and runs of neighbouring locations one vec4 (array) variable;
// every load, store and interpolation access is moved onto the merged variables and the
// replaced variables are retired to shader temporaries.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/opt/nir_late_cleanups.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_registers.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "compiler/ir/shader_enums.h"

namespace {

bool is_compact(const nir_variable *v)
{
   return v->data.layout_flags & NIR_VAR_COMPACT;
}

unsigned first_component(const nir_variable *v)
{
   return v->data.location_frac();
}

void set_first_component(nir_variable *v, unsigned c)
{
   v->data.set_location_frac(c);
}

// The slot of a variable (location plus index), or -1 when it has none in the tables.
int slot_of(const nir_variable *v)
{
   // The index shifts the slot, so outputs at location 0 with index 0 and 1 take slots 0 and 1.
   // Callers must check for -1 before using the result as a table index.
   const int slot = v->data.location + (v->data.index > 0 ? v->data.index : 0);
   return v->data.location >= 0 && slot < (int)NIR_MERGE_IO_SLOTS ? slot : -1;
}

// Width in 32-bit components, so a dvec2 counts 4. Structs and other types that are not vectors or
// scalars count as 4, so a variable of that kind starting at component 0 leaves no room for a
// neighbour in its slot.
unsigned components_of(const nir_variable *v)
{
   const glsl_type *t = glsl_type_strip_arrays(v->type);
   const unsigned per = glsl_base_kind_bit_size(t->base_kind) == 64 ? 2 : 1;
   return glsl_type_is_vector_or_scalar(t) ? t->vector_elements * per : 4;
}

// Compares lengths level by level and then requires both types to run out of array levels
// together: float[3] matches vec2[3], but neither float[2] nor float[3][2].
bool same_array_shape(const glsl_type *a, const glsl_type *b)
{
   while (glsl_type_is_array(a) && glsl_type_is_array(b)) {
      if (glsl_type_length(a) != glsl_type_length(b))
         return false;
      a = glsl_type_element_of(a);
      b = glsl_type_element_of(b);
   }
   return !glsl_type_is_array(a) && !glsl_type_is_array(b);
}

bool io_kind_ok(unsigned kind)
{
   return kind == GLSL_TYPE_UINT || kind == GLSL_TYPE_INT || kind == GLSL_TYPE_FLOAT;
}

constexpr uint8_t XFB_FLAGS = NIR_VAR_IO_HAS_XFB_BUFFER | NIR_VAR_IO_HAS_XFB_OFFSET;

} // namespace

// Decides whether two variables may share one merged variable. compare_arrays is set when
// components of a slot are joined, since the result keeps the array shape of the first variable;
// runs of slots pass false, because they are flattened to an array of vec4.
bool nir_merge_io_vars_compatible(const nir_shader_ir *shader, const nir_variable *a,
                                  const nir_variable *b, bool compare_arrays)
{
   const unsigned stage = shader->info.stage;
   if (is_compact(a) || is_compact(b) || (a->data.view_flags & NIR_VAR_PER_VIEW) ||
       (b->data.view_flags & NIR_VAR_PER_VIEW))
      return false;
   // Variables that must stay apart, and patch with per-vertex data, never merge.
   if ((a->data.io_flags | b->data.io_flags) & NIR_VAR_IO_UNMERGEABLE)
      return false;
   if ((a->data.mode_word ^ b->data.mode_word) & NIR_VAR_PATCH)
      return false;
   // Per-vertex variables have an extra outer array level that is a vertex index and not a slot,
   // so they cannot be combined with variables that lack it.
   if (nir_io_var_is_per_vertex_array(a, stage) != nir_io_var_is_per_vertex_array(b, stage))
      return false;
   if (compare_arrays && !same_array_shape(a->type, b->type))
      return false;
   const glsl_type *ta = glsl_type_strip_arrays(a->type), *tb = glsl_type_strip_arrays(b->type);
   if (!glsl_type_is_vector_or_scalar(ta) || !glsl_type_is_vector_or_scalar(tb) ||
       ta->base_kind != tb->base_kind || !io_kind_ok(ta->base_kind))
      return false;
   const uint32_t mode = nir_var_mode(&a->data);
   // A merged input has a single set of interpolation qualifiers, so the interpolation mode,
   // centroid and sample must agree.
   if (stage == ZORN_SHADER_FRAGMENT && mode == nir_var_shader_in)
      return ((a->data.qualifiers ^ b->data.qualifiers) & NIR_VAR_INTERP_MASK) == 0 &&
             ((a->data.mode_word ^ b->data.mode_word) & (NIR_VAR_CENTROID | NIR_VAR_SAMPLE)) == 0;
   if (stage == ZORN_SHADER_FRAGMENT && mode == nir_var_shader_out)
      return a->data.index == b->data.index;
   // Outputs with an explicit transform feedback buffer or offset stay as they are in the stages
   // that can feed it, since one merged variable could not carry separate settings for its parts.
   if (mode == nir_var_shader_out && (stage == ZORN_SHADER_VERTEX || stage == ZORN_SHADER_TESS_EVAL ||
                                      stage == ZORN_SHADER_GEOMETRY))
      return !(a->data.io_flags & XFB_FLAGS) && !(b->data.io_flags & XFB_FLAGS);
   return true;
}

// Rebuilds the type with the same array levels around a wider vector: float[3][2] with 3
// components gives vec3[3][2].
const glsl_type *glsl_vector_with_array_shape(const glsl_type *type, unsigned components)
{
   if (glsl_type_is_array(type))
      return glsl_array_of(glsl_vector_with_array_shape(glsl_type_element_of(type), components),
                           glsl_type_length(type), 0);
   return glsl_numeric_type_with_layout(type->base_kind, components, 1, 0, false, 0);
}

namespace {

// Slots a variable covers (of the element for per-vertex arrays).
uint32_t slots_of(const nir_shader_ir *shader, const nir_variable *v)
{
   // The outer level of a per-vertex array counts vertices, so it is stripped first: a per-vertex
   // vec4[3][2] covers 2 slots, not 6.
   const unsigned stage = shader->info.stage;
   const glsl_type *t = nir_io_var_is_per_vertex_array(v, stage) ? glsl_type_element_of(v->type) : v->type;
   const bool vs_input = stage == ZORN_SHADER_VERTEX && nir_var_mode(&v->data) == nir_var_shader_in;
   return glsl_type_slot_count(t, vs_input, false);
}

// Adds a variable once only; an array can be met in several steps of the merge, and the list later
// drives the retirement.
void replace(util_growarray *replaced, nir_variable *v)
{
   for (nir_variable **p = (nir_variable **)replaced->data;
        p < (nir_variable **)((uint8_t *)replaced->data + replaced->size); p++)
      if (*p == v)
         return;
   util_growarray_append(replaced, v);
}

// The clone keeps the location and qualifiers of the lead, so a merged variable sits at the slot
// of its lead.
nir_variable *append_clone(nir_shader_ir *shader, nir_variable *lead, unsigned first, const glsl_type *type)
{
   nir_variable *nv = nir_var_clone(lead, shader);
   set_first_component(nv, first);
   nv->type = type;
   nir_shader_append_var(shader, nv);
   return nv;
}

} // namespace

// Merges in two steps: components within a slot, then runs of slots that overlap through arrays.
// The table maps a slot and a component to the merged variable and stays null where nothing
// merged, which is how the rewriting knows to leave an access alone. Returns true only if a
// variable was created.
bool nir_merge_io_build_vars(nir_shader_ir *shader, uint32_t mode, nir_merge_io_table table,
                             uint8_t slot_flags[NIR_MERGE_IO_SLOTS], util_growarray *replaced)
{
   // Working view indexed by slot and first component. The first step writes its merged variables
   // back here, so the second step can merge them again.
   nir_variable *local[NIR_MERGE_IO_SLOTS][4] = {};
   bool any_var = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *v = nir_link_owner<nir_variable>(l);
      const int s = slot_of(v);
      if (nir_var_mode(&v->data) != mode || s < 0)
         continue;
      local[s][first_component(v)] = v;
      any_var = true;
   }
   if (!any_var)
      return false;
   bool created = false;

   // Components of one slot.
   for (unsigned s = 0; s < NIR_MERGE_IO_SLOTS; s++) {
      for (unsigned j = 0; j < 4;) {
         nir_variable *v = local[s][j];
         if (!v) {
            j++;
            continue;
         }
         // Extends from v as long as the next variable starts exactly where the last one ended. A
         // float at 0, a vec2 at 1 and a float at 3 become one vec4; a gap ends the group and is
         // left to the second step.
         unsigned end = j + components_of(v);
         std::vector<nir_variable *> joined;
         while (end < 4) {
            nir_variable *w = local[s][end];
            if (!w || end + components_of(w) > 4 || !nir_merge_io_vars_compatible(shader, v, w, true))
               break;
            joined.push_back(w);
            end += components_of(w);
         }
         if (joined.empty()) {
            j = std::min(end, 4u);
            continue;
         }
         nir_variable *nv = append_clone(shader, v, j, glsl_vector_with_array_shape(v->type, end - j));
         replace(replaced, v);
         for (nir_variable *w : joined)
            replace(replaced, w);
         // Entries are written for the whole range, so that a lookup by the first component of any
         // replaced variable finds the merged one.
         for (unsigned c = j; c < end; c++) {
            local[s][c] = nv;
            table[s][c] = nv;
         }
         created = true;
         j = end;
      }
   }

   // Runs of neighbouring slots.
   for (unsigned s = 0; s < NIR_MERGE_IO_SLOTS;) {
      nir_variable *lead = nullptr;
      // The lead is the variable with the lowest component in the slot; it supplies the location,
      // base type and qualifiers of the run.
      for (unsigned c = 0; c < 4 && !lead; c++)
         lead = local[s][c];
      if (!lead || is_compact(lead) || !glsl_type_is_vector_or_scalar(glsl_type_strip_arrays(lead->type))) {
         s++;
         continue;
      }
      unsigned end = s + slots_of(shader, lead);
      std::vector<nir_variable *> members;
      bool abandoned = false;
      unsigned resume = s + 1;
      // The end moves while the run is scanned. A float[3] at slot 4 covers slots 4 to 6; a
      // vec2[4] at slot 5 reaches slot 8, so end becomes 9. Plain vectors in adjacent slots do not
      // join, since neither reaches into the other's slot.
      for (unsigned t = s; t < end && !abandoned; t++) {
         if (t >= NIR_MERGE_IO_SLOTS) {
            // The run would reach past the last slot the tables hold: leave it unmerged.
            abandoned = true;
            break;
         }
         for (unsigned c = 0; c < 4; c++) {
            nir_variable *w = local[t][c];
            // A variable merged in the first step fills several components of the same slot, so it
            // has to be filtered out after the first hit.
            if (!w || std::find(members.begin(), members.end(), w) != members.end())
               continue;
            if (w != lead && !nir_merge_io_vars_compatible(shader, lead, w, false)) {
               abandoned = true;
               // One mismatch gives up the whole run, and scanning resumes after the slot where it
               // occurred. Merges from the first step stay in place.
               resume = t + 1;
               break;
            }
            members.push_back(w);
            end = std::max(end, t + slots_of(shader, w));
         }
      }
      // A lone variable gains nothing from being widened, so at least two distinct members are
      // required.
      if (abandoned || members.size() < 2) {
         s = resume;
         continue;
      }
      const unsigned count = end - s;
      const glsl_type *kind = glsl_type_strip_arrays(lead->type);
      // The result spans full vec4 slots even when its members leave components unused. With count
      // 1, as for two floats at components 0 and 2, it is a plain vec4 without an array level.
      const glsl_type *vec4 = glsl_numeric_type_with_layout(kind->base_kind, 4, 1, 0, false, 0);
      const glsl_type *type = count == 1 ? vec4 : glsl_array_of(vec4, count, 0);
      // Puts back the vertex level that slots_of left out of the count.
      if (nir_io_var_is_per_vertex_array(lead, shader->info.stage))
         type = glsl_array_of(type, glsl_type_length(lead->type), 0);
      nir_variable *nv = append_clone(shader, lead, 0, type); // the lead is first at slot s
      // Members may include variables created by the first step; those are retired along with the
      // originals, and the table entries below replace the ones pointing to them.
      for (nir_variable *w : members)
         replace(replaced, w);
      for (unsigned t = s; t < end; t++) {
         for (unsigned c = 0; c < 4; c++)
            table[t][c] = nv;
         // Set when the merged variable is an array of vec4, where an access needs a computed slot
         // index instead of the old chain of array steps.
         slot_flags[t] = count > 1;
      }
      created = true;
      s = end;
   }
   return created;
}

// Walks up to the variable, then adds index times slots per element on the way back down. For vec4
// v[3][2], v[i][j] gives base + i * 2 + j. Steps that are not array steps add nothing of their
// own.
nir_value *nir_io_deref_slot_offset(nir_build_ctx *b, nir_deref_insn *deref, nir_value *base,
                                    bool vs_input, bool per_vertex)
{
   nir_deref_insn *parent = nir_deref_parent(deref);
   if (deref->deref_type == nir_deref_type_var || !parent)
      return base;
   nir_value *offset = nir_io_deref_slot_offset(b, parent, base, vs_input, per_vertex);
   if (deref->deref_type != nir_deref_type_array)
      return offset;
   if (per_vertex && parent->deref_type == nir_deref_type_var)
      return offset; // the vertex index
   // deref->type is the element type after this step, so its slot count is the stride of the
   // index.
   const uint32_t slots = glsl_type_slot_count(deref->type, vs_input, false);
   nir_value *index = nir_builder_type_conversion(b, deref->arr.index.value, nir_type_int,
                                                  (nir_alu_type_code)(nir_type_int | 32), 0);
   // Picks the cheapest form the options allow: a stride of 1 needs no multiply, and where shifts
   // are permitted a stride of 4 becomes a left shift by 2, while a stride of 3 remains a
   // multiply.
   nir_value *scaled;
   const nir_compiler_options *o = b->shader->options;
   if (slots == 0)
      scaled = nir_builder_imm_int(b, 0, 32);
   else if (slots == 1)
      scaled = index;
   else if (!o || o->prefer_amul)
      scaled = nir_builder_alu_2src(b, nir_op_amul, index, nir_builder_imm_int(b, slots, 32));
   else if (o->no_shift_multiply || !std::has_single_bit(slots))
      scaled = nir_builder_alu_2src(b, nir_op_imul, index, nir_builder_imm_int(b, slots, 32));
   else
      scaled = nir_builder_alu_2src(b, nir_op_ishl, index,
                                    nir_builder_imm_int(b, (uint64_t)std::countr_zero(slots), 32));
   return nir_builder_alu_2src(b, nir_op_iadd, offset, scaled);
}

// Builds the access to a merged vec4 array from the old chain. slot_diff is the distance from the
// merged variable's slot to the old one's: an old variable at slot 6 inside a run starting at 4
// gets a base index of 2.
nir_deref_insn *nir_merge_io_new_deref(unsigned stage, nir_build_ctx *b, nir_variable *var,
                                       nir_deref_insn *old, int slot_diff)
{
   nir_deref_insn *d = nir_build_deref_var(b, var);
   const bool per_vertex = nir_io_var_is_per_vertex_array(var, stage);
   nir_deref_chain chain;
   nir_deref_chain_build(&chain, old, nullptr);
   // path[0] is the variable itself and path[1] its first step, which is the vertex index here. It
   // is carried over unchanged, and nir_io_deref_slot_offset skips it so that it is not counted as
   // a slot.
   if (per_vertex && chain.path[1] && chain.path[1]->deref_type == nir_deref_type_array)
      d = nir_build_deref_array(b, d, chain.path[1]->arr.index.value);
   nir_deref_chain_free(&chain);
   if (glsl_type_is_array(d->type)) {
      const bool vs_input = stage == ZORN_SHADER_VERTEX && nir_var_mode(&var->data) == nir_var_shader_in;
      nir_value *base = nir_builder_imm_int(b, (uint64_t)(int64_t)slot_diff, 32);
      d = nir_build_deref_array(b, d, nir_io_deref_slot_offset(b, old, base, vs_input, per_vertex));
   }
   return d;
}

namespace {

struct merge_state {
   nir_shader_ir *shader;
   nir_merge_io_table tables[2]; // inputs, outputs
   uint8_t flags[2][NIR_MERGE_IO_SLOTS];
   bool built[2];
};

// Returns null for a chain that does not start at a variable; such accesses are left alone.
nir_variable *old_var_of(nir_deref_insn *d)
{
   while (d && d->deref_type != nir_deref_type_var)
      d = nir_deref_parent(d);
   return d ? d->var : nullptr;
}

// The merged variable for an access and the deref that reaches it, or none.
nir_deref_insn *moved_deref(merge_state *st, nir_build_ctx *b, nir_deref_insn *old, nir_variable **old_var,
                            nir_variable **new_var)
{
   nir_variable *ov = old_var_of(old);
   if (!ov)
      return nullptr;
   // This reads the mode of the old variable, so the old variables must keep their input or output
   // mode until every body has been rewritten.
   const uint32_t mode = nir_var_mode(&ov->data);
   const unsigned which = mode == nir_var_shader_in ? 0 : mode == nir_var_shader_out ? 1 : 2;
   const int slot = slot_of(ov);
   if (which > 1 || !st->built[which] || slot < 0)
      return nullptr;
   nir_variable *nv = st->tables[which][slot][first_component(ov)];
   if (!nv || nv == ov)
      return nullptr;
   *old_var = ov;
   *new_var = nv;
   // Without the flag the array shape still fits, so the old chain can be replayed on the new
   // variable; with it, the chain collapses into a single slot index.
   if (st->flags[which][slot]) {
      const int new_slot = slot_of(nv);
      return nir_merge_io_new_deref(st->shader->info.stage, b, nv, old, slot - new_slot);
   }
   return nir_deref_rebuild_on_var(b, old, nv);
}

unsigned width_of(const nir_variable *v)
{
   return glsl_type_strip_arrays(v->type)->vector_elements;
}

// The old deref of an access and the one that replaces it, built just before the access.
struct moved_access {
   nir_deref_insn *old, *moved;
   nir_variable *old_var, *new_var;
};

moved_access move_access(merge_state *st, nir_build_ctx *b, nir_intrinsic_insn *access)
{
   moved_access m = {nir_value_deref(access->src[0].value), nullptr, nullptr, nullptr};
   nir_builder_set_cursor(b, nir_insert_before_instr, &access->insn);
   if (m.old)
      m.moved = moved_deref(st, b, m.old, &m.old_var, &m.new_var);
   return m;
}

bool rewrite_store(merge_state *st, nir_build_ctx *b, nir_intrinsic_insn *store)
{
   const moved_access m = move_access(st, b, store);
   if (!m.moved)
      return false;
   nir_deref_insn *old = m.old, *nd = m.moved;
   nir_variable *ov = m.old_var, *nv = m.new_var;
   // of and nf are the first components of the old and the merged variable within the slot. Their
   // difference is the shift between the two layouts.
   const unsigned n = width_of(nv), of = first_component(ov), nf = first_component(nv);
   const unsigned old_n = width_of(ov);
   const uint32_t mask = nir_intrinsic_write_mask(store);
   nir_value *value = store->src[1].value;
   nir_value *undef = nullptr;
   nir_scalar_pick picks[4];
   nir_builder_set_cursor(b, nir_insert_before_instr, &store->insn);
   for (unsigned p = 0; p < n; p++) {
      // Position p of the new vector is component nf + p of the slot, hence component nf + p - of
      // of the old value. With of = 2, nf = 1 and n = 3, positions 0, 1 and 2 give -1, 0 and 1:
      // undefined, x and y.
      const int c = (int)p - (int)of + (int)nf;
      if (c >= 0 && c < (int)old_n && (mask & (1u << c)) && c < value->num_components) {
         picks[p] = {value, (uint32_t)c};
      } else {
         // Created on first need and shared by the remaining gaps of this store. Its contents do
         // not matter, because the write mask leaves those positions out.
         if (!undef) {
            nir_undef_insn *u = nir_undef_alloc(st->shader, 1, value->bit_size);
            nir_builder_emit_at_impl_top(b, &u->insn);
            undef = &u->def;
         }
         picks[p] = {undef, 0};
      }
   }
   nir_value *wide = nir_builder_vec_from_scalars(b, picks, n);
   nir_operand_set_value(&store->src[0], &nd->def);
   nir_operand_set_value(&store->src[1], wide);
   store->num_components = (uint8_t)n;
   // The mask shifts with the data, so the neighbours merged into the same variable are not
   // overwritten: in the example above, 0b11 becomes 0b110.
   nir_intrinsic_set_write_mask(store, (mask << (of - nf)) & nir_full_write_mask(n));
   // Only now has the store let go of the old deref, so it can be dropped if no other access uses
   // it.
   nir_deref_drop_if_unused(old);
   return true;
}

bool rewrite_load(merge_state *st, nir_build_ctx *b, nir_intrinsic_insn *load)
{
   const moved_access m = move_access(st, b, load);
   if (!m.moved)
      return false;
   nir_deref_insn *old = m.old, *nd = m.moved;
   nir_variable *ov = m.old_var, *nv = m.new_var;
   const unsigned n = width_of(nv), of = first_component(ov), nf = first_component(nv);
   // Has to be read before the load is widened below, since it is the width the existing users
   // expect.
   const unsigned old_n = load->def.num_components;
   nir_operand_set_value(&load->src[0], &nd->def);
   load->num_components = (uint8_t)n;
   load->def.num_components = (uint8_t)n;
   nir_deref_drop_if_unused(old);
   if (of == nf && old_n == n)
      return true;
   nir_builder_set_cursor(b, nir_insert_after_instr, &load->insn);
   nir_alu_insn *mov = nir_alu_alloc(st->shader, nir_op_mov);
   mov->src[0].src.value = &load->def;
   // Selects the old components from the wider result: with of = 2, nf = 1 and a width of 2, the
   // swizzle is 1, 2.
   for (unsigned i = 0; i < old_n; i++)
      mov->src[0].swizzle[i] = (uint8_t)(of - nf + i);
   nir_value_setup(&mov->insn, &mov->def, old_n, load->def.bit_size);
   nir_builder_emit_instr(b, &mov->insn);
   // Only uses after the mov are redirected; the mov itself has to go on reading the load.
   nir_value_move_uses_following(&load->def, &mov->def, &mov->insn);
   return true;
}

bool is_interp_or_load(uint32_t id)
{
   return id == nir_intrinsic_load_deref || id == nir_intrinsic_interp_deref_at_centroid ||
          id == nir_intrinsic_interp_deref_at_offset || id == nir_intrinsic_interp_deref_at_sample ||
          id == nir_intrinsic_interp_deref_at_vertex;
}

// Moves every access of the body onto the merged variables.
bool rewrite_impl(nir_func_body *impl, uint32_t modes, merge_state *st)
{
   nir_impl_ensure_metadata(impl, nir_md_dominators);
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
   b.fold_constants = false;
   bool progress = false;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      if (i->kind != nir_insn_intrinsic)
         return;
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
      const bool store = in->intrinsic == nir_intrinsic_store_deref;
      if (!store && !is_interp_or_load(in->intrinsic))
         return;
      nir_deref_insn *d = nir_value_deref(in->src[0].value);
      if (!d)
         return;
      // Loads are matched in both directions, because a shader may read its outputs as well;
      // stores are rewritten for outputs only.
      if (store && d->modes == nir_var_shader_out && (modes & nir_var_shader_out))
         progress |= rewrite_store(st, &b, in);
      else if (!store && (d->modes & modes))
         progress |= rewrite_load(st, &b, in);
   });
   return nir_impl_settle_metadata(progress, impl, nir_md_cfg_kept);
}

} // namespace

bool nir_pass_merge_io_vars(nir_shader_ir *shader, uint32_t modes)
{
   merge_state st = {};
   st.shader = shader;
   util_growarray replaced;
   util_growarray_init(&replaced, nullptr);
   // The merged variables are built once for the whole shader, so that every body moves onto
   // the same ones.
   if (modes & nir_var_shader_in)
      st.built[0] = nir_merge_io_build_vars(shader, nir_var_shader_in, st.tables[0], st.flags[0], &replaced);
   if (modes & nir_var_shader_out)
      st.built[1] = nir_merge_io_build_vars(shader, nir_var_shader_out, st.tables[1], st.flags[1], &replaced);
   // Only directions in which something was merged are rewritten; if there are none, the bodies
   // are not walked.
   const uint32_t active = (st.built[0] ? (uint32_t)nir_var_shader_in : 0u) |
                           (st.built[1] ? (uint32_t)nir_var_shader_out : 0u);
   bool any = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      if (active)
         any |= rewrite_impl(impl, active, &st);
   }
   if (active) {
      // Runs after all bodies are rewritten, because moved_deref finds the table through the old
      // variable's mode. The variables are turned into temporaries rather than removed, so a deref
      // that still names one keeps a valid variable.
      for (nir_variable **p = (nir_variable **)replaced.data;
           p < (nir_variable **)((uint8_t *)replaced.data + replaced.size); p++)
         (*p)->data.mode_word = ((*p)->data.mode_word & ~NIR_VAR_MODE_MASK) | nir_var_shader_temp;
      // Derefs hold a copy of their variable's mode, so any that still refer to a retired variable
      // have to be updated to match.
      nir_shader_fix_deref_modes(shader);
   }
   else
      nir_shader_settle_without_progress(shader);
   free(replaced.data);
   // New variables are progress even when no body reads or writes them.
   return any || active;
}
