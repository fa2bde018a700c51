// Shader info gathering. The walk starts at the entry point and descends into every called
// body once; each instruction ORs what it reads, writes or uses into the shader's info record.
// Fields the walk only ever sets and that are not reset here (the barrier, gather, subgroup
// and abort flags) keep what earlier runs found.
#include "compiler/ir/lower/nir_collect_info.h"

#include <cstring>

#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/nir_op_info.h"
#include "util/mem/memctx.h"

namespace {

// The two barycentric-coordinate system values, which have no name-table entry.
constexpr unsigned SYSTEM_VALUE_BARYCENTRIC_PERSP_COORD = 67;
constexpr unsigned SYSTEM_VALUE_BARYCENTRIC_LINEAR_COORD = 68;

// Bits of the first io_semantics word.
constexpr uint32_t IO_SEM_DUAL_SOURCE = 1u << 13;
constexpr uint32_t IO_SEM_FBFETCH = 1u << 14;
constexpr uint32_t IO_SEM_PER_VIEW = 1u << 25;
constexpr uint32_t IO_SEM_HIGH_16BITS = 1u << 26;
constexpr uint32_t IO_SEM_HIGH_DVEC2 = 1u << 27;
constexpr uint32_t IO_SEM_NO_VARYING = 1u << 28;

// Builds a mask of count bits starting at bit first and drops whatever falls past bit 63. With
// first 62 and count 4 the result has just bits 62 and 63 set, and a first of 64 or more gives 0.
// Callers can therefore pass locations and slot counts without checking them against the mask
// width.
uint64_t bit_range64(uint32_t first, uint32_t count)
{
   if (first >= 64 || count == 0)
      return 0;
   // The case has to be split off because shifting a 64-bit value by 64 is undefined in C++. Once
   // past it, count is at most 63 and the last shift is well defined.
   if (count >= 64 - first)
      return ~UINT64_C(0) << first;
   return ((UINT64_C(1) << count) - 1) << first;
}

// Values of SYSTEM_VALUE_COUNT or more are dropped, so callers may pass SYSTEM_VALUE_COUNT itself
// to mean that there is nothing to record. System value 67 sets bit 3 of word 2.
void set_system_value(nir_shader_info *info, unsigned sv)
{
   if (sv < SYSTEM_VALUE_COUNT)
      info->system_values_read[sv / 32] |= 1u << (sv % 32);
}

bool is_fragment(const nir_shader_ir *s)
{
   return s->info.stage == ZORN_SHADER_FRAGMENT;
}

// ---- Slot masks of lowered IO ------------------------------------------------------------

struct io_masks {
   uint64_t slots;   // the 64-bit masks
   uint32_t patch;   // per-patch slots, numbered from 0
   uint16_t slots16; // 16-bit varyings, numbered from 0
};

// Decodes the first io_semantics word, with the location in its low 7 bits and the slot count in
// the next 6, and fills exactly one of the three masks. The two others stay zero, so callers can
// OR all three into the info record without asking which kind of location it was.
io_masks io_semantics_masks(const nir_shader_ir *shader, const nir_intrinsic_insn *in)
{
   const uint32_t sem = (uint32_t)nir_intrinsic_io_semantics(in);
   const uint32_t location = sem & 0x7f, slots = (sem >> 7) & 0x3f;
   io_masks m = {};
   if (location >= VARYING_SLOT_PATCH0 && location < VARYING_SLOT_VAR0_16BIT) {
      // Patch slots are renumbered from 0. Bits past 31 are lost in the narrowing to the 32-bit
      // mask.
      m.patch = (uint32_t)bit_range64(location - VARYING_SLOT_PATCH0, slots);
   } else if (location >= VARYING_SLOT_VAR0_16BIT) {
      // Two 16-bit slots share one bit of the mask, so the count is halved and rounded up. An
      // access that begins in the high half reaches one half further: 2 slots from the low half
      // give (2 + 0 + 1) / 2 = 1 bit, while 2 slots from the high half give (2 + 1 + 1) / 2 = 2
      // bits.
      const uint32_t n = (slots + (sem & IO_SEM_HIGH_16BITS ? 1 : 0) + 1) / 2;
      m.slots16 = (uint16_t)bit_range64(location - VARYING_SLOT_VAR0_16BIT, n);
   } else {
      const bool compact_slot = (location >= VARYING_SLOT_CLIP_DIST0 && location <= VARYING_SLOT_CULL_DIST1) ||
                                location == VARYING_SLOT_TESS_LEVEL_OUTER ||
                                location == VARYING_SLOT_TESS_LEVEL_INNER;
      // A vertex shader's load_input keeps its slot count as it stands, even when its location
      // number lies in the range of the distances or tessellation levels.
      const bool vs_input = shader->info.stage == ZORN_SHADER_VERTEX &&
                            in->intrinsic == nir_intrinsic_load_input;
      uint32_t n = slots;
      // With the option set, 6 distances give (6 + 3) / 4 = 2 slots. Without the conversion they
      // would mark 6 slots and so spill into the bits of unrelated varyings.
      if (shader->options && shader->options->compact_io_distances && compact_slot && !vs_input)
         n = (slots + 3) / 4; // the slot count counts components
      m.slots = bit_range64(location, n);
   }
   return m;
}

// An intrinsic without an offset operand counts as direct. Otherwise any offset that does not
// resolve to a constant makes the access indirect.
bool offset_is_indirect(nir_intrinsic_insn *in)
{
   nir_operand *offset = nir_mem_offset_operand(in);
   uint64_t k;
   return offset && !nir_value_const_u64(offset->value, &k);
}

// The intrinsic a value's component comes from through copies, when it is one.
nir_intrinsic_insn *source_intrinsic(nir_value *v, uint32_t *component)
{
   // Only component 0 of the value is followed, which is enough for the scalar indices passed in
   // here. The component returned is the one read at the source, so it can differ from 0 when a
   // copy picks another channel.
   const nir_scalar_ref s = nir_scalar_follow_copies(v, 0);
   *component = s.component;
   nir_insn *p = nir_value_producer(s.value);
   return p->kind == nir_insn_intrinsic ? nir_insn_as_intrinsic(p) : nullptr;
}

// Recognises just a plain load of the invocation id, seen through copies. A missing index, or one
// computed by arithmetic, gives false and the access is then treated as reaching another
// invocation's vertex, which is the cautious answer.
bool is_tcs_own_vertex(nir_value *index)
{
   uint32_t c;
   const nir_intrinsic_insn *src = index ? source_intrinsic(index, &c) : nullptr;
   return src && src->intrinsic == nir_intrinsic_load_invocation_id;
}

// Mesh shaders: the index is the invocation's own when it is its local index, or the one
// component of its local id along which the workgroup extends.
bool is_mesh_own_index(const nir_shader_ir *shader, nir_value *index)
{
   uint32_t c;
   const nir_intrinsic_insn *src = index ? source_intrinsic(index, &c) : nullptr;
   if (!src)
      return false;
   // The local index matches without looking at the workgroup size, while the local id needs the
   // check of its dimensions below.
   if (src->intrinsic == nir_intrinsic_load_local_invocation_index)
      return true;
   if (src->intrinsic != nir_intrinsic_load_local_invocation_id)
      return false;
   // Along a dimension of size 1 the local id is 0, so with one wide dimension the local index
   // equals the id's component along it. For a size of 1 x 32 x 1, wide is 1 and wide_dim is 1,
   // and only component 1 is accepted. With 8 x 4 x 1, wide is 2 and no single component
   // identifies the invocation.
   const uint16_t *size = shader->info.workgroup_size;
   unsigned wide = 0, wide_dim = 0;
   for (unsigned d = 0; d < 3; d++)
      if (size[d] > 1) {
         wide++;
         wide_dim = d;
      }
   // With a single invocation in the workgroup, every component of the id is 0 and so is the local
   // index.
   if (wide == 0)
      return true;
   return wide == 1 && c == wide_dim;
}

// Sorts an interpolated input by the interpolation mode of the barycentrics in its first source.
// Modes other than INTERP_MODE_NOPERSPECTIVE all go to the perspective mask.
void gather_fragment_interpolation(nir_shader_info *info, nir_intrinsic_insn *in, uint64_t mask)
{
   nir_insn *p = nir_value_producer(in->src[0].value);
   nir_intrinsic_insn *bary = p->kind == nir_insn_intrinsic ? nir_insn_as_intrinsic(p) : nullptr;
   // When the barycentrics do not come directly from an intrinsic that carries an interpolation
   // mode, the slot goes into neither mask. One such load clears the flag for the whole shader,
   // and nothing in the walk sets it again, so the two masks count as complete only while it is
   // still 1.
   if (!bary || !nir_intrinsic_has_interp_mode(bary)) {
      info->known_interpolation_qualifiers = 0;
      return;
   }
   if (nir_intrinsic_interp_mode(bary) == INTERP_MODE_NOPERSPECTIVE)
      info->linear_varyings |= mask;
   else
      info->perspective_varyings |= mask;
}

// Lowered IO: the io_semantics slots go into the masks the intrinsic's kind names.
void gather_io_intrinsic(nir_shader_ir *shader, nir_intrinsic_insn *in)
{
   nir_shader_info *info = &shader->info;
   const unsigned stage = info->stage;
   const uint32_t sem = (uint32_t)nir_intrinsic_io_semantics(in);
   const io_masks m = io_semantics_masks(shader, in);
   const uint32_t id = in->intrinsic;
   const bool indirect = offset_is_indirect(in);
   // Intrinsics without a vertex or primitive index leave vertex_index null. Both ownership tests
   // below accept null and answer false for it.
   nir_operand *vertex = nir_io_arrayed_index_operand(in);
   nir_value *vertex_index = vertex ? vertex->value : nullptr;
   // Per-patch slots only come from the patch accesses (load_input of an evaluation shader,
   // load_output and store_output of a control shader); they land in the patch masks, every
   // other slot in the 64-bit or 16-bit masks.
   switch (id) {
   case nir_intrinsic_load_input:
   case nir_intrinsic_load_input_vertex:
   case nir_intrinsic_load_interpolated_input:
   case nir_intrinsic_load_per_vertex_input:
   case nir_intrinsic_load_per_primitive_input:
      info->inputs_read |= m.slots;
      info->patch_inputs_read |= m.patch;
      info->inputs_read_16bit |= m.slots16;
      // The indirect masks are subsets of the plain ones: a slot reached through a run-time offset
      // is recorded in both.
      if (indirect) {
         info->inputs_read_indirectly |= m.slots;
         info->patch_inputs_read_indirectly |= m.patch;
         info->inputs_read_indirectly_16bit |= m.slots16;
      }
      if (sem & IO_SEM_HIGH_DVEC2)
         info->dual_slot_inputs |= m.slots;
      if (id == nir_intrinsic_load_per_primitive_input)
         info->per_primitive_inputs |= m.slots;
      // Each per-vertex input slot of a control shader lands in at least one of these masks. A
      // slot read with both the own index and another one ends up in both, so the same-invocation
      // bit alone does not prove that no other vertex is read.
      if (stage == ZORN_SHADER_TESS_CTRL && id == nir_intrinsic_load_per_vertex_input) {
         if (is_tcs_own_vertex(vertex_index))
            info->tess.tcs_same_invocation_inputs_read |= m.slots;
         else
            info->tess.tcs_cross_invocation_inputs_read |= m.slots;
      }
      if (stage == ZORN_SHADER_FRAGMENT && id == nir_intrinsic_load_interpolated_input)
         gather_fragment_interpolation(info, in, m.slots);
      break;
   case nir_intrinsic_load_output:
   case nir_intrinsic_load_per_vertex_output:
   case nir_intrinsic_load_per_primitive_output:
   case nir_intrinsic_load_per_view_output:
      info->outputs_read |= m.slots;
      info->patch_outputs_read |= m.patch;
      info->outputs_read_16bit |= m.slots16;
      if (indirect) {
         info->outputs_read_indirectly |= m.slots;
         info->patch_outputs_read_indirectly |= m.patch;
         info->outputs_read_indirectly_16bit |= m.slots16;
      }
      // Only reads of other vertices are kept apart. A control shader reading back its own vertex
      // is visible just in outputs_read.
      if (stage == ZORN_SHADER_TESS_CTRL && id == nir_intrinsic_load_per_vertex_output &&
          !is_tcs_own_vertex(vertex_index))
         info->tess.tcs_cross_invocation_outputs_read |= m.slots;
      break;
   case nir_intrinsic_store_output:
   case nir_intrinsic_store_per_vertex_output:
   case nir_intrinsic_store_per_primitive_output:
   case nir_intrinsic_store_per_view_output:
      info->outputs_written |= m.slots;
      info->patch_outputs_written |= m.patch;
      info->outputs_written_16bit |= m.slots16;
      if (indirect) {
         info->outputs_written_indirectly |= m.slots;
         info->patch_outputs_written_indirectly |= m.patch;
         info->outputs_written_indirectly_16bit |= m.slots16;
      }
      if (id == nir_intrinsic_store_per_primitive_output)
         info->per_primitive_outputs |= m.slots;
      if (sem & IO_SEM_PER_VIEW)
         info->per_view_outputs |= m.slots;
      if (stage == ZORN_SHADER_TESS_CTRL) {
         if (id == nir_intrinsic_store_per_vertex_output && !is_tcs_own_vertex(vertex_index))
            info->tess.tcs_cross_invocation_outputs_written |= m.slots;
         // Stores that carry the no-varying flag still count in outputs_written above. These masks
         // leave them out, and so tell the outputs stored as varyings from those that are not.
         if (!(sem & IO_SEM_NO_VARYING)) {
            info->tess.tcs_outputs_written_as_varyings |= m.slots;
            info->tess.tcs_patch_outputs_written_as_varyings |= m.patch;
            info->tess.tcs_outputs_written_as_varyings_16bit |= m.slots16;
         }
      }
      if (stage == ZORN_SHADER_FRAGMENT && (sem & IO_SEM_DUAL_SOURCE))
         info->fs.color_is_dual_source = 1;
      break;
   default: break;
   }
   // Loads and stores share one mask here, unlike in the control shader, where they are kept
   // apart. An index that cannot be shown to be the invocation's own counts as cross-invocation.
   if (stage == ZORN_SHADER_MESH &&
       (id == nir_intrinsic_load_per_vertex_output || id == nir_intrinsic_load_per_primitive_output ||
        id == nir_intrinsic_store_per_vertex_output || id == nir_intrinsic_store_per_primitive_output) &&
       !is_mesh_own_index(shader, vertex_index))
      info->mesh.ms_cross_invocation_output_access |= m.slots;
   // This test stands outside the switch, so it covers every intrinsic that reaches this function
   // with the flag set, whichever case it took.
   if (stage == ZORN_SHADER_FRAGMENT && (sem & IO_SEM_FBFETCH))
      info->fs.uses_fbfetch_output = 1;
}

// ---- Deref-based IO ----------------------------------------------------------------------

struct var_access {
   // A null var means that the access is not rooted in a variable, and the caller then marks
   // nothing. first is relative to the variable's location, not an absolute slot.
   nir_variable *var = nullptr;
   uint32_t first = 0;
   uint32_t count = 0;
};

uint32_t slot_count(const glsl_type *t)
{
   return glsl_type_slot_count(t, false, false);
}

// Compact arrays pack four scalars to a slot and may start in the middle of one. Five scalars from
// component 2 cover (2 + 5 + 3) / 4 = 2 slots.
uint32_t compact_slots(uint32_t component_offset, uint32_t length)
{
   return (component_offset + length + 3) / 4;
}

// The variable an access reaches and the slots it touches (the per-vertex level stripped).
var_access deref_access(const nir_shader_ir *shader, const nir_deref_chain *chain)
{
   var_access a;
   // The path runs from the variable down to the accessed element and ends with a null entry.
   // Chains that begin with something else, such as a cast, return the empty record.
   nir_deref_insn *const *path = chain->path;
   if (!path[0] || path[0]->deref_type != nir_deref_type_var)
      return a;
   a.var = path[0]->var;
   const nir_variable *var = a.var;
   const bool compact = var->data.layout_flags & NIR_VAR_COMPACT;
   const unsigned frac = var->data.location_frac();
   unsigned i = 1;
   const glsl_type *whole = var->type;
   // Vertices share the same slots, so the per-vertex level must not add to the offset. Both the
   // type and the path index step past it together to stay in line.
   if (nir_io_var_is_per_vertex_array(var, shader->info.stage) && path[1]) {
      whole = glsl_type_element_of(whole);
      i = 2;
   }
   const glsl_type *t = whole;
   uint32_t first = 0;
   uint32_t component = frac;
   for (; path[i]; i++) {
      const nir_deref_insn *d = path[i];
      // A member begins after the slots of all members before it. In a struct of a vec4 a and a
      // vec4 b[3], the access b[2] adds 1 for a and then 2 for the index, which gives first 3 and
      // count 1.
      if (d->deref_type == nir_deref_type_struct) {
         for (uint32_t m = 0; m < d->strct_index; m++)
            first += slot_count(glsl_type_member_type(t, m));
         t = glsl_type_member_type(t, d->strct_index);
         continue;
      }
      // Any other kind of step ends the walk with t at the type reached so far, so the count
      // covers everything below that level.
      if (d->deref_type != nir_deref_type_array && d->deref_type != nir_deref_type_ptr_as_array)
         break;
      uint64_t k;
      // The offsets gathered so far are given up as well: one unknown index anywhere in the chain
      // makes the result the full variable from slot 0. This may mark slots that are not touched
      // but does not miss any that are.
      if (!nir_value_const_u64(d->arr.index.value, &k)) {
         // A run-time index: the whole variable.
         a.first = 0;
         a.count = compact ? compact_slots(frac, glsl_type_length(whole)) : slot_count(whole);
         return a;
      }
      const glsl_type *element = glsl_type_element_of(t);
      if (compact)
         component += (uint32_t)k;
      else
         first += (uint32_t)k * slot_count(element);
      t = element;
   }
   // Compact offsets are counted in scalars until here and then split. With a starting component
   // of 2 and index 5, component is 7, so first is 1 and the access takes component 3 of that
   // slot, count 1.
   if (compact) {
      const uint32_t length = glsl_type_is_array(t) ? glsl_type_length(t) : 1;
      a.first = component / 4;
      a.count = compact_slots(component % 4, length);
   } else {
      a.first = first;
      a.count = slot_count(t);
   }
   return a;
}

// The per-vertex index of the chain, when the variable has that level.
nir_value *chain_vertex_index(const nir_shader_ir *shader, const nir_deref_chain *chain)
{
   // Gives null when the variable has no per-vertex level, when the chain stops at the whole
   // variable, or when the second step is not a plain array index. Callers use null to mean that
   // no particular vertex is named.
   nir_deref_insn *const *path = chain->path;
   if (!path[0] || !path[1] || path[0]->deref_type != nir_deref_type_var ||
       !nir_io_var_is_per_vertex_array(path[0]->var, shader->info.stage) ||
       path[1]->deref_type != nir_deref_type_array)
      return nullptr;
   return path[1]->arr.index.value;
}

// Tells whether an index that selects slots is known only at run time. The per-vertex level is
// skipped, since a run-time vertex number does not change which slots are accessed.
bool chain_has_indirect(const nir_shader_ir *shader, const nir_deref_chain *chain)
{
   nir_deref_insn *const *path = chain->path;
   if (!path[0] || path[0]->deref_type != nir_deref_type_var)
      return false;
   unsigned i = 1;
   if (nir_io_var_is_per_vertex_array(path[0]->var, shader->info.stage) && path[1])
      i = 2;
   for (; path[i]; i++) {
      uint64_t k;
      if ((path[i]->deref_type == nir_deref_type_array ||
           path[i]->deref_type == nir_deref_type_ptr_as_array) &&
          !nir_value_const_u64(path[i]->arr.index.value, &k))
         return true;
   }
   return false;
}

// Handles one side of a deref access: it resolves the chain to a slot range and hands that to
// nir_info_mark_var_slots. Derefs that are neither shader inputs nor outputs leave at once, before
// a chain is built for them.
void gather_deref_access(nir_shader_ir *shader, nir_value *deref_value, bool is_load)
{
   nir_deref_insn *deref = nir_value_deref(deref_value);
   if (!deref || !(deref->modes & (nir_var_shader_in | nir_var_shader_out)))
      return;
   void *ctx = memctx_create(nullptr);
   nir_deref_chain chain;
   nir_deref_chain_build(&chain, deref, ctx);
   const var_access a = deref_access(shader, &chain);
   if (a.var) {
      const uint32_t mode = nir_var_mode(&a.var->data);
      // The last argument is true just for loads from outputs. Loads from inputs need no flag
      // because the variable's mode already tells them apart.
      nir_info_mark_var_slots(shader, a.var, a.first, a.count, &chain,
                              is_load && mode == nir_var_shader_out);
      // Marks all slots of the variable even if just one element is read, unlike the slot masks
      // above. The type is stripped of its arrays for the test but counted with them, so each
      // array element contributes its slots. Variables without an assigned location are left out,
      // since a negative location would turn into a huge unsigned one.
      if (shader->info.stage == ZORN_SHADER_VERTEX && mode == nir_var_shader_in &&
          glsl_type_needs_two_slots(glsl_type_strip_arrays(a.var->type)) && a.var->data.location >= 0)
         shader->info.vs.double_inputs |=
            bit_range64((uint32_t)a.var->data.location, slot_count(a.var->type));
   }
   nir_deref_chain_free(&chain);
   memctx_free(ctx);
}

// ---- Intrinsics --------------------------------------------------------------------------

bool name_starts(uint32_t id, const char *prefix)
{
   // id must be below NIR_INTRINSIC_COUNT, since it indexes the name table directly.
   return !strncmp(nir_intrinsic_table[id].name, prefix, strlen(prefix));
}

// The intrinsic families told by their names, worked out once per intrinsic: the gathering asks
// of every intrinsic instruction.
struct named_families {
   bool atomic_counter[NIR_INTRINSIC_COUNT];
   bool bindless_image[NIR_INTRINSIC_COUNT];
   named_families()
   {
      for (uint32_t id = 0; id < NIR_INTRINSIC_COUNT; id++) {
         atomic_counter[id] = name_starts(id, "atomic_counter_");
         bindless_image[id] = name_starts(id, "bindless_image_");
      }
   }
};

// The table is built on the first call and shared by all later ones. C++ runs the initialisation
// of a function-local static once, also when several threads compile shaders at the same time.
const named_families &families()
{
   static const named_families table;
   return table;
}

// Source 0 is the destination deref of a store and the target of an atomic. Only storage buffers
// and global memory count; a store to a local variable or a shader output gives false, as does a
// source that is not a deref.
bool deref_writes_memory(const nir_intrinsic_insn *in)
{
   const nir_deref_insn *d = nir_value_deref(in->src[0].value);
   return d && (d->modes & (nir_var_mem_ssbo | nir_var_mem_global));
}

// Maps a barycentric load to its system value from two choices: the interpolation mode picks
// perspective or linear, and the intrinsic picks the sampling position. The coordinate loads share
// the default case, so pixel, centroid, sample and explicit positions all report the same value.
uint32_t barycentric_system_value(const nir_shader_ir *shader, const nir_intrinsic_insn *in)
{
   const uint32_t mode = nir_intrinsic_interp_mode(in);
   // INTERP_MODE_NONE counts as perspective unless the shader's options say otherwise. In that
   // case, as for the remaining modes, the result is SYSTEM_VALUE_COUNT, which set_system_value
   // ignores.
   const bool none_is_persp = !(shader->options && shader->options->none_interp_not_perspective);
   const bool persp = mode == INTERP_MODE_SMOOTH || (mode == INTERP_MODE_NONE && none_is_persp);
   const bool linear = mode == INTERP_MODE_NOPERSPECTIVE;
   if (!persp && !linear)
      return SYSTEM_VALUE_COUNT;
   switch (in->intrinsic) {
   case nir_intrinsic_load_barycentric_pixel:
      return persp ? SYSTEM_VALUE_BARYCENTRIC_PERSP_PIXEL : SYSTEM_VALUE_BARYCENTRIC_LINEAR_PIXEL;
   case nir_intrinsic_load_barycentric_centroid:
      return persp ? SYSTEM_VALUE_BARYCENTRIC_PERSP_CENTROID : SYSTEM_VALUE_BARYCENTRIC_LINEAR_CENTROID;
   case nir_intrinsic_load_barycentric_sample:
      return persp ? SYSTEM_VALUE_BARYCENTRIC_PERSP_SAMPLE : SYSTEM_VALUE_BARYCENTRIC_LINEAR_SAMPLE;
   default:
      return persp ? SYSTEM_VALUE_BARYCENTRIC_PERSP_COORD : SYSTEM_VALUE_BARYCENTRIC_LINEAR_COORD;
   }
}

void gather_system_values(nir_shader_ir *shader, const nir_intrinsic_insn *in)
{
   nir_shader_info *info = &shader->info;
   switch (in->intrinsic) {
   case nir_intrinsic_load_barycentric_pixel:
   case nir_intrinsic_load_barycentric_centroid:
   case nir_intrinsic_load_barycentric_sample:
   case nir_intrinsic_load_barycentric_coord_pixel:
   case nir_intrinsic_load_barycentric_coord_centroid:
   case nir_intrinsic_load_barycentric_coord_sample:
   case nir_intrinsic_load_barycentric_coord_at_offset:
   case nir_intrinsic_load_barycentric_coord_at_sample:
      set_system_value(info, barycentric_system_value(shader, in));
      if (is_fragment(shader) && in->intrinsic == nir_intrinsic_load_barycentric_sample)
         info->fs.uses_sample_qualifier = 1;
      return;
   case nir_intrinsic_load_barycentric_model:
      set_system_value(info, SYSTEM_VALUE_BARYCENTRIC_PULL_MODEL);
      return;
   // These two cases keep the intrinsics away from the default branch, so they record no system
   // value.
   case nir_intrinsic_load_barycentric_at_offset:
   case nir_intrinsic_load_barycentric_at_sample: return;
   // Every other intrinsic comes through here, whether or not it reads a system value. The range
   // test in set_system_value is what keeps results outside the table from being recorded.
   default: set_system_value(info, nir_intrinsic_system_value_slot(in->intrinsic)); return;
   }
}

// Quad operations are not in this list. A shader using just those does not set
// uses_wide_subgroup_intrinsics; gather_fragment_intrinsic handles them as a need for helper
// invocations.
bool is_wide_subgroup_op(uint32_t id)
{
   switch (id) {
   case nir_intrinsic_ballot:
   case nir_intrinsic_ballot_relaxed:
   case nir_intrinsic_elect:
   case nir_intrinsic_exclusive_scan:
   case nir_intrinsic_first_invocation:
   case nir_intrinsic_inclusive_scan:
   case nir_intrinsic_last_invocation:
   case nir_intrinsic_read_first_invocation:
   case nir_intrinsic_read_invocation:
   case nir_intrinsic_reduce:
   case nir_intrinsic_rotate:
   case nir_intrinsic_shuffle:
   case nir_intrinsic_shuffle_down:
   case nir_intrinsic_shuffle_down_korva:
   case nir_intrinsic_shuffle_korva:
   case nir_intrinsic_shuffle_up:
   case nir_intrinsic_shuffle_up_korva:
   case nir_intrinsic_shuffle_xor:
   case nir_intrinsic_vote_all:
   case nir_intrinsic_vote_any:
   case nir_intrinsic_vote_feq:
   case nir_intrinsic_vote_ieq: return true;
   default: return false;
   }
}

bool is_resource_info_query(uint32_t id)
{
   switch (id) {
   case nir_intrinsic_get_ssbo_size:
   case nir_intrinsic_get_ubo_size:
   case nir_intrinsic_image_size:
   case nir_intrinsic_image_levels:
   case nir_intrinsic_image_samples:
   case nir_intrinsic_image_deref_size:
   case nir_intrinsic_image_deref_levels:
   case nir_intrinsic_image_deref_samples:
   case nir_intrinsic_image_heap_size:
   case nir_intrinsic_image_heap_levels:
   case nir_intrinsic_image_heap_samples:
   case nir_intrinsic_bindless_image_size:
   case nir_intrinsic_bindless_image_levels:
   case nir_intrinsic_bindless_image_samples: return true;
   default: return false;
   }
}

bool is_subpass_dim(uint32_t dim)
{
   return dim == GLSL_SAMPLER_DIM_SUBPASS || dim == GLSL_SAMPLER_DIM_SUBPASS_MS;
}

// A framebuffer read through an image load of a subpass dimension.
bool is_subpass_image_load(nir_intrinsic_insn *in)
{
   switch (in->intrinsic) {
   case nir_intrinsic_image_deref_load:
   case nir_intrinsic_image_deref_sparse_load: {
      // A deref carries its dimension in its type, possibly under arrays of images. The heap and
      // bindless forms have no such type and keep the dimension on the intrinsic itself.
      const nir_deref_insn *d = nir_value_deref(in->src[0].value);
      return d && is_subpass_dim(glsl_type_sampler_dim(glsl_type_strip_arrays(d->type)));
   }
   case nir_intrinsic_image_heap_load:
   case nir_intrinsic_image_heap_sparse_load:
   case nir_intrinsic_bindless_image_load:
   case nir_intrinsic_bindless_image_sparse_load: return is_subpass_dim(nir_intrinsic_image_dim(in));
   default: return false;
   }
}

void gather_fragment_intrinsic(nir_shader_info *info, nir_intrinsic_insn *in)
{
   switch (in->intrinsic) {
   case nir_intrinsic_ddx:
   case nir_intrinsic_ddy:
   case nir_intrinsic_ddx_coarse:
   // Coarse derivatives set one flag. Fine derivatives and quad operations below set both, so the
   // full-quad flag implies the coarse one within this function.
   case nir_intrinsic_ddy_coarse: info->fs.needs_coarse_quad_helper_invocations = 1; break;
   case nir_intrinsic_ddx_fine:
   case nir_intrinsic_ddy_fine:
   case nir_intrinsic_quad_broadcast:
   case nir_intrinsic_quad_swap_horizontal:
   case nir_intrinsic_quad_swap_vertical:
   case nir_intrinsic_quad_swap_diagonal:
   case nir_intrinsic_quad_vote_all:
   case nir_intrinsic_quad_vote_any:
      info->fs.needs_coarse_quad_helper_invocations = 1;
      info->fs.needs_full_quad_helper_invocations = 1;
      break;
   case nir_intrinsic_demote:
   case nir_intrinsic_demote_if:
   case nir_intrinsic_terminate:
   case nir_intrinsic_terminate_if: info->fs.uses_discard = 1; break;
   case nir_intrinsic_load_pixel_local:
   case nir_intrinsic_store_pixel_local: info->fs.uses_pixel_local_storage = 1; break;
   default:
      if (is_subpass_image_load(in))
         info->fs.uses_fbfetch_output = 1;
      break;
   }
}

// Each component is judged by itself, so a size of (n, 4, 1) with n unknown still records 4 and 1.
// A component that is not constant keeps what is there, which is the 0 from reset_gathered unless
// another launch has supplied a value.
void gather_task_dispatch(nir_shader_info *info, nir_intrinsic_insn *in)
{
   nir_value *size = in->src[0].value;
   for (unsigned c = 0; c < 3 && c < size->num_components; c++) {
      const nir_scalar_ref s = nir_scalar_follow_copies(size, c);
      const nir_const_slot *k = nir_value_constant_slots(s.value);
      if (!k)
         continue;
      const uint64_t v = nir_const_slot_zext(k[s.component], s.value->bit_size);
      info->task_dispatch_size[c] = (uint32_t)v;
   }
}

bool is_deref_io(uint32_t id)
{
   switch (id) {
   case nir_intrinsic_load_deref:
   case nir_intrinsic_store_deref:
   case nir_intrinsic_copy_deref:
   case nir_intrinsic_interp_deref_at_centroid:
   case nir_intrinsic_interp_deref_at_offset:
   case nir_intrinsic_interp_deref_at_sample:
   case nir_intrinsic_interp_deref_at_vertex: return true;
   default: return false;
   }
}

void gather_intrinsic(nir_shader_ir *shader, nir_intrinsic_insn *in)
{
   nir_shader_info *info = &shader->info;
   const uint32_t id = in->intrinsic;
   const unsigned stage = info->stage;
   // A raised flag stays raised: the instructions that follow can add to the record but do not
   // take this back.
   if (nir_intrinsic_writes_memory(in))
      info->writes_memory = 1;
   gather_system_values(shader, in);
   if (id == nir_intrinsic_abort)
      info->has_abort = 1;
   if (id == nir_intrinsic_barrier) {
      // One barrier can set both flags, one of them, or neither: they depend on separate
      // properties of the instruction.
      if (nir_intrinsic_execution_scope(in) != SCOPE_NONE)
         info->has_control_barrier = 1;
      if (nir_intrinsic_memory_modes(in))
         info->has_memory_barrier = 1;
   }
   if (is_wide_subgroup_op(id))
      info->uses_wide_subgroup_intrinsics = 1;
   if (is_resource_info_query(id))
      info->uses_resource_info_query = 1;
   if (families().bindless_image[id])
      info->has_bindless_resources = 1;
   if (stage == ZORN_SHADER_FRAGMENT)
      gather_fragment_intrinsic(info, in);
   if (id == nir_intrinsic_demote_samples)
      info->fs.uses_discard = 1;
   if (stage == ZORN_SHADER_GEOMETRY &&
       (id == nir_intrinsic_emit_vertex || id == nir_intrinsic_emit_vertex_with_counter ||
        id == nir_intrinsic_end_primitive || id == nir_intrinsic_end_primitive_with_counter)) {
      // Each stream has one bit, and the mask with 3 limits the number to the range 0 to 3. Stream
      // 2 sets the value 4.
      info->gs.active_stream_mask |= (uint8_t)(1u << (nir_intrinsic_stream_id(in) & 3));
      if (id == nir_intrinsic_end_primitive || id == nir_intrinsic_end_primitive_with_counter)
         info->gs.uses_end_primitive = 1;
   }
   if (stage == ZORN_SHADER_TASK && (id == nir_intrinsic_launch_mesh_workgroups ||
                                     id == nir_intrinsic_launch_mesh_workgroups_with_payload_deref))
      gather_task_dispatch(info, in);
   // Lowered IO and deref-based IO are told apart per instruction, so a shader in which some
   // variables are lowered and others are not is still gathered in full.
   if (nir_intrinsic_has_io_semantics(in))
      gather_io_intrinsic(shader, in);
   if (is_deref_io(id)) {
      // Source 0 of a copy is its destination and source 1 is where it reads from, hence the write
      // and then the read. The interpolation intrinsics take the other branch and count as reads,
      // because only store_deref is excluded there.
      if (id == nir_intrinsic_copy_deref) {
         gather_deref_access(shader, in->src[0].value, false);
         gather_deref_access(shader, in->src[1].value, true);
      } else {
         gather_deref_access(shader, in->src[0].value, id != nir_intrinsic_store_deref);
      }
      if (stage == ZORN_SHADER_FRAGMENT)
         for (unsigned s = 0; s < (id == nir_intrinsic_copy_deref ? 2u : 1u); s++)
            if (const nir_deref_insn *d = nir_value_deref(in->src[s].value);
                d && (d->modes & (nir_var_pixel_local_in | nir_var_pixel_local_out | nir_var_pixel_local)))
               info->fs.uses_pixel_local_storage = 1;
   }
}

// ---- ALU and texture ----------------------------------------------------------------------

void or_bit_size(nir_shader_info *info, nir_alu_type_code type, unsigned bits)
{
   // The bit sizes are powers of two, so ORing the sizes themselves gives a set: use of 32-bit and
   // 64-bit floats leaves 32 | 64 = 96. Types whose base is not float, including 1-bit booleans,
   // are collected in the integer set.
   if (nir_alu_type_base(type) == nir_type_float)
      info->bit_sizes_float |= (uint8_t)bits;
   else
      info->bit_sizes_int |= (uint8_t)bits;
}

void gather_alu(nir_shader_info *info, const nir_alu_insn *alu)
{
   const nir_alu_op_info &op = nir_alu_op_table[alu->op];
   // The type comes from the opcode's table entry and the size from the actual operand, so a
   // conversion records both its source and its destination size.
   for (unsigned s = 0; s < op.num_inputs; s++)
      or_bit_size(info, op.input_types[s], alu->src[s].src.value->bit_size);
   or_bit_size(info, op.output_type, alu->def.bit_size);
}

void gather_tex(nir_shader_ir *shader, const nir_tex_insn *tex)
{
   nir_shader_info *info = &shader->info;
   if (is_fragment(shader) && nir_tex_uses_implicit_derivatives(tex))
      info->fs.needs_coarse_quad_helper_invocations = 1;
   // One handle source is enough, whether it stands for the texture or the sampler.
   for (unsigned s = 0; s < tex->num_srcs; s++)
      if (tex->src[s].src_type == nir_tex_src_texture_handle ||
          tex->src[s].src_type == nir_tex_src_sampler_handle)
         info->has_bindless_resources = 1;
   if (tex->flag_b)
      info->uses_tex_aux_flag = 1;
   // A query for properties such as the size does not read the framebuffer's contents, so it must
   // not raise the fetch flag.
   if (!nir_tex_op_is_info_query(tex) && is_subpass_dim(tex->sampler_dim))
      info->fs.uses_fbfetch_output = 1;
   // Sets the same flag that is_resource_info_query decides for intrinsics. The two places
   // together cover texture instructions and buffer or image queries.
   if (tex->op == nir_texop_txs || tex->op == nir_texop_query_levels ||
       tex->op == nir_texop_texture_samples)
      info->uses_resource_info_query = 1;
   if (tex->op == nir_texop_tg4)
      info->uses_texture_gather = 1;
}

// ---- Variables -----------------------------------------------------------------------------

bool type_is_sampler_or_image(const glsl_type *t)
{
   const unsigned k = glsl_type_strip_arrays(t)->base_kind;
   return k == GLSL_TYPE_SAMPLER || k == GLSL_TYPE_IMAGE;
}

template <typename F>
void for_each_var(nir_seq_list *list, F f)
{
   // The next link is read after f returns, so f must not unlink or free the variable it is given.
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l))
      f(nir_link_owner<nir_variable>(l));
}

// Adds to the counters and does not clear them, so they must be zero on entry. It looks at
// declarations, which means that a texture counts even if no instruction uses it.
void count_resource_vars(nir_shader_ir *shader)
{
   nir_shader_info *info = &shader->info;
   for_each_var(&shader->variables, [&](nir_variable *v) {
      const uint32_t mode = nir_var_mode(&v->data);
      if (mode == nir_var_uniform || mode == nir_var_image) {
         // Bindless variables raise the flag and leave before the counting, so num_textures and
         // num_images cover just the bound ones. Variables with an interface type are left out as
         // well.
         if (v->data.layout_flags & NIR_VAR_BINDLESS) {
            info->has_bindless_resources = 1;
            return;
         }
         if (v->interface_type)
            return;
         info->num_textures = (uint8_t)(info->num_textures + glsl_type_count_samplers(v->type) +
                                        glsl_type_count_textures(v->type));
         info->num_images = (uint8_t)(info->num_images + glsl_type_count_images(v->type));
      } else if ((mode == nir_var_shader_in || mode == nir_var_shader_out) &&
                 type_is_sampler_or_image(v->type)) {
         info->has_bindless_resources = 1;
      }
   });
}

void reset_gathered(nir_shader_info *info)
{
   info->inputs_read = info->dual_slot_inputs = info->outputs_written = info->outputs_read = 0;
   memset(info->system_values_read, 0, sizeof(info->system_values_read));
   info->inputs_read_16bit = info->outputs_written_16bit = info->outputs_read_16bit = 0;
   info->inputs_read_indirectly_16bit = info->outputs_read_indirectly_16bit = 0;
   info->outputs_written_indirectly_16bit = 0;
   info->patch_inputs_read = info->patch_outputs_written = info->patch_outputs_read = 0;
   info->patch_inputs_read_indirectly = info->patch_outputs_read_indirectly = 0;
   info->patch_outputs_written_indirectly = 0;
   info->inputs_read_indirectly = info->outputs_read_indirectly = 0;
   info->outputs_written_indirectly = 0;
   info->per_primitive_inputs = info->per_primitive_outputs = info->per_view_outputs = 0;
   info->uses_resource_info_query = 0;
   // Only the fields that belong to the shader's own stage are cleared.
   switch (info->stage) {
   case ZORN_SHADER_VERTEX: info->vs.double_inputs = 0; break;
   case ZORN_SHADER_TESS_CTRL: {
      nir_shader_info_tess &t = info->tess;
      t.tcs_same_invocation_inputs_read = t.tcs_cross_invocation_inputs_read = 0;
      t.tcs_cross_invocation_outputs_read = t.tcs_cross_invocation_outputs_written = 0;
      t.tcs_outputs_written_as_varyings = 0;
      t.tcs_patch_outputs_written_as_varyings = 0;
      t.tcs_outputs_written_as_varyings_16bit = 0;
      break;
   }
   case ZORN_SHADER_TASK: memset(info->task_dispatch_size, 0, sizeof(info->task_dispatch_size)); break;
   case ZORN_SHADER_MESH: info->mesh.ms_cross_invocation_output_access = 0; break;
   case ZORN_SHADER_FRAGMENT: {
      nir_shader_info_fs &f = info->fs;
      f.uses_discard = f.uses_fbfetch_output = f.color_is_dual_source = 0;
      f.needs_coarse_quad_helper_invocations = f.needs_full_quad_helper_invocations = 0;
      f.uses_sample_qualifier = f.uses_pixel_local_storage = 0;
      info->perspective_varyings = info->linear_varyings = 0;
      // Starts at 1 because the walk can only take it away, in gather_fragment_interpolation. A
      // shader without interpolated inputs therefore ends with the flag set.
      info->known_interpolation_qualifiers = 1;
      break;
   }
   default: break;
   }
   // A shader with transform feedback varyings starts out as writing memory, even if none of its
   // instructions does.
   if (info->stage != ZORN_SHADER_FRAGMENT)
      info->writes_memory = info->has_transform_feedback_varyings;
}

// A negative location stands for one not yet assigned and gives no bits. A variable at location 33
// that takes 2 slots gives bits 33 and 34.
uint64_t var_slot_bits(const nir_variable *v, const glsl_type *t)
{
   if (v->data.location < 0)
      return 0;
   return bit_range64((uint32_t)v->data.location, slot_count(t));
}

// Works from declarations, so it marks these variables even when the shader does not access them.
// It ORs into masks that the walk may already have filled, and must run after reset_gathered,
// which clears them.
void gather_per_primitive_and_view(nir_shader_ir *shader)
{
   nir_shader_info *info = &shader->info;
   for_each_var(&shader->variables, [&](nir_variable *v) {
      const uint32_t mode = nir_var_mode(&v->data);
      if (mode == nir_var_shader_out) {
         // The outer array level runs over primitives or views and takes no slots of its own. A
         // vec4 array of 64 elements must mark one slot and not 64.
         const glsl_type *t = glsl_type_is_array(v->type) ? glsl_type_element_of(v->type) : v->type;
         if (v->data.vertex_flags & NIR_VAR_PER_PRIMITIVE)
            info->per_primitive_outputs |= var_slot_bits(v, t);
         if (v->data.view_flags & NIR_VAR_PER_VIEW)
            info->per_view_outputs |= var_slot_bits(v, t);
      } else if (mode == nir_var_shader_in && is_fragment(shader) &&
                 (v->data.vertex_flags & NIR_VAR_PER_PRIMITIVE)) {
         // On the fragment side there is no such outer level, so the variable's whole type is
         // counted.
         info->per_primitive_inputs |= var_slot_bits(v, v->type);
      }
   });
}

uint32_t ray_queries_of(nir_seq_list *vars)
{
   uint32_t n = 0;
   for_each_var(vars, [&](nir_variable *v) {
      // Bit 0 of the qualifiers marks the variables counted here. An array adds its flattened
      // length, and a length of 0 still counts as one.
      if (v->data.qualifiers & 1) {
         const uint32_t len = glsl_type_is_array(v->type) ? glsl_type_flat_array_length(v->type) : 1;
         n += len ? len : 1;
      }
   });
   return n;
}

// Adds up the shader's variables and the locals of every function that has a body, whether or not
// the entry point calls it.
uint32_t count_ray_queries(nir_shader_ir *shader)
{
   uint32_t n = ray_queries_of(&shader->variables);
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
         n += ray_queries_of(&impl->locals);
   return n;
}

} // namespace

// Decides by opcode where that is enough and by the deref's mode for generic deref operations:
// store_deref writes memory when it targets a storage buffer, but not when it targets a shader
// output.
bool nir_intrinsic_writes_memory(const nir_intrinsic_insn *in)
{
   const uint32_t id = in->intrinsic;
   switch (id) {
   // The two reads have to be ruled out by name, since they share the prefix by which the default
   // case recognises atomic counter operations as writes.
   case nir_intrinsic_atomic_counter_read:
   case nir_intrinsic_atomic_counter_read_deref: return false;
   case nir_intrinsic_image_atomic:
   case nir_intrinsic_image_atomic_swap:
   case nir_intrinsic_image_store:
   case nir_intrinsic_image_store_raw_korva:
   case nir_intrinsic_image_deref_atomic:
   case nir_intrinsic_image_deref_atomic_swap:
   case nir_intrinsic_image_deref_store:
   case nir_intrinsic_image_deref_store_raw_korva:
   case nir_intrinsic_image_heap_atomic:
   case nir_intrinsic_image_heap_atomic_swap:
   case nir_intrinsic_image_heap_store:
   case nir_intrinsic_image_heap_store_raw_korva:
   case nir_intrinsic_bindless_image_atomic:
   case nir_intrinsic_bindless_image_atomic_swap:
   case nir_intrinsic_bindless_image_store:
   case nir_intrinsic_bindless_image_store_raw_korva:
   case nir_intrinsic_global_atomic:
   case nir_intrinsic_global_atomic_swap:
   case nir_intrinsic_ssbo_atomic:
   case nir_intrinsic_ssbo_atomic_swap:
   case nir_intrinsic_store_global:
   case nir_intrinsic_store_ssbo: return true;
   case nir_intrinsic_deref_atomic:
   case nir_intrinsic_deref_atomic_swap:
   case nir_intrinsic_store_deref: return deref_writes_memory(in);
   default: return families().atomic_counter[id];
   }
}

// Marks count slots starting at the variable's location plus offset. The variable's mode and
// is_output_read choose among three groups of masks: inputs, output reads and output writes. The
// chain must belong to var, as it supplies the vertex index and tells whether any slot index is
// known only at run time.
void nir_info_mark_var_slots(nir_shader_ir *shader, const nir_variable *var, uint32_t offset,
                             uint32_t count, const nir_deref_chain *chain, bool is_output_read)
{
   nir_shader_info *info = &shader->info;
   const unsigned stage = info->stage;
   const uint32_t mode = nir_var_mode(&var->data);
   const bool patch = var->data.mode_word & NIR_VAR_PATCH;
   const bool compact = var->data.layout_flags & NIR_VAR_COMPACT;
   // Compact variables are not recorded as indirectly accessed, even with a run-time index.
   const bool indirect = !compact && chain_has_indirect(shader, chain);
   nir_value *vertex = chain_vertex_index(shader, chain);
   // Stages other than control and mesh have no notion of a foreign vertex here and count as own.
   // foreign also needs a vertex index to exist, so an access without one is not reported as
   // reaching another invocation's output.
   const bool own_vertex = stage == ZORN_SHADER_TESS_CTRL ? is_tcs_own_vertex(vertex)
                           : stage == ZORN_SHADER_MESH    ? is_mesh_own_index(shader, vertex)
                                                          : true;
   const bool foreign = vertex && !own_vertex;
   for (uint32_t i = 0; i < count; i++) {
      // The sum is signed and 64 bits wide, so a variable at location -1 accessed at offset 0
      // gives slot -1 and ends the loop, where unsigned arithmetic would wrap to a huge slot
      // number.
      const int64_t slot = (int64_t)var->data.location + offset + i;
      uint64_t bit = 0;   // in the 64-bit masks
      uint32_t pbit = 0;  // in the patch masks
      if (slot < 0)
         break;
      if (patch) {
         // Tessellation levels and bounding boxes are per-patch but have slots below 64, so they
         // go into the ordinary masks. Generic patch slots are renumbered from
         // VARYING_SLOT_PATCH0, so the third one sets pbit 4. Exactly one of bit and pbit is
         // nonzero after this step, which lets the code below OR both without asking again.
         if (slot >= VARYING_SLOT_TESS_LEVEL_OUTER && slot <= VARYING_SLOT_BOUNDING_BOX1)
            bit = UINT64_C(1) << slot;
         else if (slot >= VARYING_SLOT_PATCH0 && slot < VARYING_SLOT_PATCH0 + 32)
            pbit = 1u << (slot - VARYING_SLOT_PATCH0);
         else
            break;
      } else {
         // Slots only grow from here, so the first one outside the mask ends the loop. Shifting by
         // 64 or more would be undefined.
         if (slot >= 64)
            break;
         bit = UINT64_C(1) << slot;
      }
      if (mode == nir_var_shader_in) {
         info->inputs_read |= bit;
         info->patch_inputs_read |= pbit;
         if (indirect) {
            info->inputs_read_indirectly |= bit;
            info->patch_inputs_read_indirectly |= pbit;
         }
         if (stage == ZORN_SHADER_TESS_CTRL) {
            // An input access without a vertex index falls to the cross-invocation side, in
            // contrast to outputs, where foreign requires an index.
            if (vertex && own_vertex)
               info->tess.tcs_same_invocation_inputs_read |= bit;
            else
               info->tess.tcs_cross_invocation_inputs_read |= bit;
         }
         if (stage == ZORN_SHADER_FRAGMENT && (var->data.mode_word & NIR_VAR_SAMPLE))
            info->fs.uses_sample_qualifier = 1;
      } else if (is_output_read) {
         info->outputs_read |= bit;
         info->patch_outputs_read |= pbit;
         if (indirect) {
            info->outputs_read_indirectly |= bit;
            info->patch_outputs_read_indirectly |= pbit;
         }
         if (foreign && stage == ZORN_SHADER_TESS_CTRL)
            info->tess.tcs_cross_invocation_outputs_read |= bit;
         if (foreign && stage == ZORN_SHADER_MESH)
            info->mesh.ms_cross_invocation_output_access |= bit;
      } else {
         if (patch) {
            info->patch_outputs_written |= pbit;
            info->outputs_written |= bit;
            if (indirect) {
               info->patch_outputs_written_indirectly |= pbit;
               info->outputs_written_indirectly |= bit;
            }
         } else if (!(var->data.mode_word & NIR_VAR_READ_ONLY)) {
            info->outputs_written |= bit;
            if (indirect)
               info->outputs_written_indirectly |= bit;
            if (foreign && stage == ZORN_SHADER_TESS_CTRL)
               info->tess.tcs_cross_invocation_outputs_written |= bit;
            if (foreign && stage == ZORN_SHADER_MESH)
               info->mesh.ms_cross_invocation_output_access |= bit;
         }
         // An output with framebuffer fetch counts as read as soon as it is accessed here, because
         // its previous contents are an input to the shader.
         if (var->data.layout_flags & NIR_VAR_FB_FETCH) {
            info->outputs_read |= bit;
            if (stage == ZORN_SHADER_FRAGMENT) {
               info->fs.uses_fbfetch_output = 1;
               info->fs.fbfetch_is_coherent = (var->data.access & ACCESS_COHERENT) ? 1 : 0;
            }
         }
         if (stage == ZORN_SHADER_FRAGMENT && var->data.index == 1)
            info->fs.color_is_dual_source = 1;
      }
      if (var->data.view_flags & NIR_VAR_PER_VIEW)
         info->per_view_outputs |= bit;
   }
}

void nir_collect_info_from_body(nir_func_body *impl, nir_shader_ir *shader, util_hashset *visited)
{
   bool found = false;
   // The body is entered into the set before its instructions are walked, so even a cycle of calls
   // comes to an end. The set must be keyed by pointer and shared by the whole walk; a caller
   // passing a fresh one gets the bodies walked again, which costs time but changes no mask.
   util_hashset_search_or_add(visited, impl, &found);
   if (found)
      return;
   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
      for (nir_insn *insn = nir_block_first_insn(block); insn; insn = nir_insn_next(insn)) {
         switch (insn->kind) {
         case nir_insn_alu: gather_alu(&shader->info, nir_insn_as_alu(insn)); break;
         case nir_insn_call:
            // A callee that is declared without a body has nothing to walk and is passed over.
            if (nir_func_body *callee = nir_insn_as_call(insn)->callee->impl)
               nir_collect_info_from_body(callee, shader, visited);
            break;
         case nir_insn_tex: gather_tex(shader, nir_insn_as_tex(insn)); break;
         case nir_insn_intrinsic: gather_intrinsic(shader, nir_insn_as_intrinsic(insn)); break;
         default: break;
         }
      }
   }
}

// Rebuilds the record in a fixed order: counters cleared, declarations counted, masks reset,
// bodies walked from entry, then the facts that need the finished masks. Bodies that entry does
// not reach add nothing to the access masks.
void nir_shader_collect_info(nir_shader_ir *shader, nir_func_body *entry)
{
   nir_shader_info *info = &shader->info;
   info->num_textures = info->num_images = 0;
   info->bit_sizes_float = info->bit_sizes_int = 0;
   // These are cleared here and not in reset_gathered because count_resource_vars may raise
   // has_bindless_resources before that reset runs. Clearing it there would lose what the
   // declarations showed.
   info->has_bindless_resources = info->uses_tex_aux_flag = 0;
   count_resource_vars(shader);
   reset_gathered(info);
   void *ctx = memctx_create(nullptr);
   // The set is created in ctx and goes away with it, so it must not be used after the memctx_free
   // below.
   util_hashset *visited = util_hashset_create_pointer_keyed(ctx);
   nir_collect_info_from_body(entry, shader, visited);
   memctx_free(ctx);
   gather_per_primitive_and_view(shader);
   info->ray_queries = count_ray_queries(shader);
   // The four slots from VARYING_SLOT_CLIP_DIST0 hold both clip and cull distances.
   // nir_shader_gather_clip_cull_sizes takes the sizes from declarations alone, so a declared
   // array of 4 distances that is not accessed would keep its size of 4 without this step. Both
   // sizes are cleared together, and only if none of the four slots is used; otherwise they stay
   // as they were.
   const uint64_t distances = bit_range64(VARYING_SLOT_CLIP_DIST0, 4);
   // A fragment shader receives the distances as inputs, the other stages are judged by what they
   // write. This needs the masks to be complete, so it has to come after the walk.
   const uint64_t used = is_fragment(shader) ? info->inputs_read : info->outputs_written;
   if (!(used & distances))
      info->clip_distance_array_size = info->cull_distance_array_size = 0;
}
