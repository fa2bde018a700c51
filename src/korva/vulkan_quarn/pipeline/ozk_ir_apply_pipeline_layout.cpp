// The pipeline-layout pass: maps a stage's descriptor accesses (by set and binding) onto the
// hardware's binding table, sampler table, the sets' descriptor buffers and, with 64-bit buffer
// addresses, buffer addresses read from those descriptor buffers.
//
// 1. Count the bindings the shader uses.
// 2. Give every used descriptor buffer, and the constant data in relocation mode, a table slot.
// 3. Order the used bindings (those only a table can reach first, then by uses per element).
// 4. Give them binding-table and sampler-table slots and append their entries.
// 5. Mark storage images the shader reads through a format as lowered.
// 6. Rewrite block accesses whose binding has a table slot to index-and-offset accesses.
// 7. Rewrite the remaining descriptor intrinsics, images, textures, constant data and the base
//    workgroup id.
//
// Table slots are bounded: a binding whose entries would not fit below the first slot the
// table never reaches (OZK_BIND_TABLE_LIMIT) goes bindless when its descriptors can be reached
// through descriptor-buffer data, and otherwise the pass fails.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/ir/lower/nir_addr_format.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/opt/nir_opt.h"
#include "korva/vulkan_quarn/descriptors/ozk_descriptor_set_layout.h"
#include "korva/vulkan_quarn/pipeline/ozk_ir_passes.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline_ir.h"
#include "korva/vulkan_quarn/descriptors/ozk_sampler.h"
#include "util/os/blake3_digest.h"

namespace {

// No table slot: the binding is reached through descriptor-buffer data.
constexpr uint8_t kNoSlot = 255;

// Per-set working state. Each vector is indexed by binding number and sized to the set layout's
// binding count. A use_count of 0 means the shader doesn't touch the binding, and a slot of
// kNoSlot means the binding has no table entries.
struct set_state {
   std::vector<uint8_t> use_count;
   std::vector<uint8_t> surface_slot;
   std::vector<uint8_t> sampler_slot;
   bool desc_buffer_used = false;
   uint8_t desc_buffer_slot = kNoSlot;
};

// State of one run of the pass. The steps communicate only through it: step 1 fills the use
// counts, steps 2 to 4 turn them into slots and map entries, and the later steps read the slots
// while they rewrite the shader.
struct layout_state {
   nir_shader_ir *shader;
   const ozk_physdev *pdev;
   const ozk_pipe_layout *layout;
   ozk_bind_map *map;
   std::vector<set_state> sets;
   bool uses_constants = false;
   // Set when some used binding has dynamic offsets. A four-component index reaches buffer_address
   // without its binding, so this one flag decides for the whole stage whether addresses include
   // the code that looks up a dynamic offset.
   bool has_dynamic = false;
   uint8_t constants_slot = kNoSlot;
   nir_addr_format ssbo_format;
   nir_addr_format ubo_format;
   bool robust_ubo = false, robust_ssbo = false; // offsets saturate (robust buffer access)
   // Sticky: a step that fails sets it and carries on. The entry function tests it once, after
   // slot assignment and before the first change to the shader.
   bool failed = false;
   // Storage the walks reuse: a body's instructions, and an access's deref chain.
   std::vector<nir_insn *> insns;
   std::vector<nir_deref_insn *> chain;
};

// Null for a set past the layout, a set without a layout, a binding past the set's count and a
// hole in the binding numbers. Callers must test the result unless an earlier step has already
// accepted the binding, as assign_slots does before it queues one.
const ozk_dset_layout_binding *binding_of(const layout_state &st, uint32_t set, uint32_t binding)
{
   if (set >= st.layout->num_sets || !st.layout->sets[set].layout)
      return nullptr;
   const ozk_dset_layout *l = st.layout->sets[set].layout;
   if (binding >= l->binding_count || l->bindings[binding].type == OZK_DSET_BINDING_ABSENT)
      return nullptr;
   return &l->bindings[binding];
}

// A builder at a point of the body that folds what it builds from constants (slots, strides and
// offsets the layout fixes) instead of leaving that to the folding pass after it.
nir_build_ctx builder_at(nir_func_body *impl, nir_insert_kind kind, void *target)
{
   nir_build_ctx b = nir_builder_at(impl, kind, target);
   b.fold_constants = true;
   return b;
}

nir_value *imm32(nir_build_ctx *b, uint64_t v)
{
   return nir_builder_imm_int(b, v, 32);
}

nir_value *alu1(nir_build_ctx *b, uint32_t op, nir_value *a)
{
   return nir_builder_alu_1src(b, op, a);
}

nir_value *alu2(nir_build_ctx *b, uint32_t op, nir_value *a, nir_value *c)
{
   return nir_builder_alu_2src(b, op, a, c);
}

nir_value *comp(nir_build_ctx *b, nir_value *v, unsigned c)
{
   return nir_builder_channel_of(b, v, c);
}

// Takes component 0 of each value, so callers pass scalars. A single value comes back as it is,
// without a vector instruction and without being cut down to its first component.
nir_value *vec(nir_build_ctx *b, std::initializer_list<nir_value *> values)
{
   nir_scalar_pick picks[4]; // an address has at most four components
   assert(values.size() <= 4);
   unsigned n = 0;
   for (nir_value *v : values)
      picks[n++] = {v, 0};
   if (n == 1)
      return picks[0].value;
   return nir_builder_vec_from_scalars(b, picks, n);
}


// The variable at the root of a deref chain; a chain that ends elsewhere breaks the front
// end's invariants.
nir_deref_insn *deref_of(nir_value *v)
{
   nir_insn *p = nir_value_producer(v);
   return p && p->kind == nir_insn_deref ? nir_insn_as_deref(p) : nullptr;
}

// Walks from the access towards the root. A cast ends the walk with null: such a chain starts at a
// computed pointer, as buffer block accesses do, and has no variable to take a set and binding
// from.
nir_variable *deref_variable(nir_value *v)
{
   for (nir_deref_insn *d = deref_of(v); d; d = deref_of(d->parent.value)) {
      if (d->deref_type == nir_deref_type_var)
         return d->var;
      if (d->deref_type == nir_deref_type_cast)
         return nullptr;
   }
   return nullptr;
}

nir_intrinsic_insn *intrinsic_of(nir_value *v, uint32_t id)
{
   nir_insn *p = nir_value_producer(v);
   if (!p || p->kind != nir_insn_intrinsic)
      return nullptr;
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(p);
   return in->intrinsic == id ? in : nullptr;
}

// Counts one use of a binding and records whether its set needs its descriptor buffer in the
// table. A binding with a descriptor stride has data there, which later steps may load, so the set
// is marked even if the binding then gets a table slot of its own.
void note_use(layout_state &st, uint32_t set, uint32_t binding)
{
   const ozk_dset_layout_binding *l = binding_of(st, set, binding);
   if (!l) {
      // A descriptor the pipeline layout lacks has no slot to go to: the stage cannot be laid out.
      st.failed = true;
      return;
   }
   uint8_t &count = st.sets[set].use_count[binding];
   // Saturates at 255. In 8 bits a 256th use would wrap the count to 0, which means unused, and
   // the binding would get no slot.
   if (count < 255)
      count++;
   if (l->descriptor_stride)
      st.sets[set].desc_buffer_used = true;
}

void note_deref_use(layout_state &st, nir_value *deref)
{
   if (nir_variable *var = deref_variable(deref))
      note_use(st, (uint32_t)var->data.descriptor_set, var->data.binding);
}

// Both gather_uses and rewrite_rest rely on this list, and both take source 0 as the image deref.
// An image intrinsic absent from it would neither count as a use of its binding nor be rewritten
// to a table index.
bool is_image_intrinsic(uint32_t id)
{
   switch (id) {
   case nir_intrinsic_image_deref_load:
   case nir_intrinsic_image_deref_store:
   case nir_intrinsic_image_deref_atomic:
   case nir_intrinsic_image_deref_atomic_swap:
   case nir_intrinsic_image_deref_size:
   case nir_intrinsic_image_deref_samples:
   case nir_intrinsic_image_deref_load_param_korva:
   case nir_intrinsic_image_deref_load_raw_korva:
   case nir_intrinsic_image_deref_store_raw_korva:
      return true;
   default:
      return false;
   }
}

// F runs on every instruction the body held before the walk (F may change the body).
template <typename F>
void for_each_insn(layout_state &st, F f)
{
   // The body is copied to a list first, so instructions that f inserts are not visited. f may
   // detach the instruction it was given, but must not free one still ahead in the list. The list
   // is shared through st, so walks cannot be nested.
   std::vector<nir_insn *> &insns = st.insns;
   for (nir_seq_link *l = nir_seq_list_first(&st.shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      insns.clear();
      for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block))
         for (nir_insn *insn = nir_block_first_insn(block); insn; insn = nir_insn_next(insn))
            insns.push_back(insn);
      bool progress = false;
      for (nir_insn *insn : insns)
         progress |= f(impl, insn);
      nir_impl_settle_metadata(progress, impl, progress ? nir_md_cfg_kept : nir_md_none);
   }
}

// ---- 1. Used bindings ---------------------------------------------------------------------------

void gather_uses(layout_state &st)
{
   // This walk only reads the shader, so it returns false for each instruction. A texture
   // instruction with both a texture and a sampler deref counts twice, even when the two name one
   // combined binding.
   for_each_insn(st, [&](nir_func_body *, nir_insn *insn) {
      if (insn->kind == nir_insn_tex) {
         nir_tex_insn *tex = nir_insn_as_tex(insn);
         for (unsigned i = 0; i < tex->num_srcs; i++)
            if (tex->src[i].src_type == nir_tex_src_texture_deref ||
                tex->src[i].src_type == nir_tex_src_sampler_deref)
               note_deref_use(st, tex->src[i].src.value);
      } else if (insn->kind == nir_insn_intrinsic) {
         nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
         if (is_image_intrinsic(in->intrinsic))
            note_deref_use(st, in->src[0].value);
         else if (in->intrinsic == nir_intrinsic_vulkan_resource_index)
            note_use(st, nir_intrinsic_desc_set(in), nir_intrinsic_binding(in));
         else if (in->intrinsic == nir_intrinsic_load_constant)
            st.uses_constants = true;
      }
      return false;
   });
}

// ---- 2 to 4. Slots ------------------------------------------------------------------------------

bool append_surface(layout_state &st, ozk_bind_map_surface_entry e)
{
   // Guards the fixed-size entry array. Callers record surface_count as the slot before they
   // append, so after a failure here the recorded slot has no entry. That does no harm, because
   // the failed flag ends the pass before a slot is used.
   if (st.map->surface_count >= OZK_MAX_BINDING_TABLE_SIZE) {
      st.failed = true;
      return false;
   }
   st.map->surface_entries[st.map->surface_count++] = e;
   return true;
}

// Must run after gather_uses, which finds the sets that need a slot, and before assign_slots, so
// that these buffers come first in the table. Bindings that go bindless are reached through them,
// so they cannot compete with bindings for space.
void place_descriptor_buffers(layout_state &st)
{
   for (uint32_t s = 0; s < st.sets.size(); s++) {
      if (!st.sets[s].desc_buffer_used)
         continue;
      st.sets[s].desc_buffer_slot = (uint8_t)st.map->surface_count;
      // For this kind of entry the first field holds the set number, and the second holds a marker
      // in place of a set index.
      append_surface(st, {s, OZK_BIND_SET_DESCRIPTOR_BUFFER, 0, 0, 0});
   }
   if (st.uses_constants && st.pdev->use_relocations) {
      st.constants_slot = (uint8_t)st.map->surface_count;
      append_surface(st, {0, OZK_BIND_SET_SHADER_CONSTANTS, 0, 0, 0});
   }
}

struct bind_info {
   uint32_t binding;
   uint8_t set;
   uint16_t score;
};

// Higher score first, then lower set, then lower binding. A set and binding pair is queued once,
// so no two elements compare equal. This matters because qsort promises no order for equal
// elements, and the slot order feeds the map's digests.
int bind_info_compare(const void *a, const void *b)
{
   const bind_info *x = (const bind_info *)a, *y = (const bind_info *)b;
   if (x->score != y->score)
      return x->score > y->score ? -1 : 1;
   if (x->set != y->set)
      return x->set < y->set ? -1 : 1;
   return x->binding < y->binding ? -1 : x->binding > y->binding ? 1 : 0;
}

// At least 1, also for an element without an immutable sampler or with one that reports 0 planes,
// so each array element takes a table entry.
uint32_t plane_count(const ozk_dset_layout_binding *l, uint32_t element)
{
   return l->immutable_samplers && l->immutable_samplers[element]
             ? std::max<uint32_t>(1, l->immutable_samplers[element]->plane_count)
             : 1;
}

// Entries a binding takes in a table: one per element, or one per element and plane with
// immutable samplers.
uint32_t entry_count(const ozk_dset_layout_binding *l, bool planes)
{
   // With immutable samplers of 1, 3 and 1 planes, an array of three takes 5 entries when planes
   // count and 3 when they don't. The result must match what the append loops below add, since the
   // space check relies on it.
   if (!planes || !l->immutable_samplers)
      return l->array_size;
   uint32_t n = 0;
   for (uint32_t j = 0; j < l->array_size; j++)
      n += plane_count(l, j);
   return n;
}

void assign_surface_slot(layout_state &st, uint32_t s, uint32_t b, const ozk_dset_layout_binding *l)
{
   const bool dynamic = l->dynamic_offset_index >= 0;
   // Dynamic buffers have no planes. Their entries use the plane field for the dynamic offset's
   // index instead, so they are counted as one per element.
   const uint32_t needed = entry_count(l, !dynamic);
   if (st.map->surface_count + needed > OZK_BIND_TABLE_LIMIT) {
      // Past what the table can reach: only descriptor-buffer data can stand in for it.
      const bool buffer = l->data & OZK_DESC_ADDRESS_RANGE;
      const bool reachable = buffer ? st.pdev->has_64bit_buffer_access
                                    : (l->data & OZK_DESC_SAMPLED_IMAGE_HANDLES) &&
                                         ozk_dset_binding_bindless_capable(st.pdev, l, false);
      // A failure here still falls through to kNoSlot. When the descriptors are reachable, kNoSlot
      // is what later sends an access to the descriptor-buffer path.
      if (!reachable)
         st.failed = true;
      st.sets[s].surface_slot[b] = kNoSlot;
      return;
   }
   st.sets[s].surface_slot[b] = (uint8_t)st.map->surface_count;
   // A set's dynamic offsets start at dyn_start among those of the whole pipeline layout. With a
   // start of 3 and a binding index of 1, element 2 gets offset 6.
   const uint32_t dyn_start = st.layout->sets[s].dynamic_offset_start;
   for (uint32_t j = 0; j < l->array_size; j++) {
      const uint32_t index = l->descriptor_index + j;
      if (dynamic) {
         append_surface(st, {index, (uint8_t)s,
                             (uint8_t)(l->dynamic_offset_index + dyn_start + j), 0, 0});
         continue;
      }
      // Elements are the outer loop and planes the inner one. lower_tex_deref repeats this order
      // when it sums plane counts to find an element's first entry, so the two must change
      // together.
      for (uint32_t p = 0; p < (l->immutable_samplers ? plane_count(l, j) : 1); p++)
         append_surface(st, {index, (uint8_t)s, (uint8_t)p, 0, 0});
   }
}

void assign_sampler_slot(layout_state &st, uint32_t s, uint32_t b, const ozk_dset_layout_binding *l)
{
   const uint32_t needed = entry_count(l, true);
   // Unlike a surface that doesn't fit, a sampler that doesn't fit never fails the pass: it is
   // left without a slot and lower_tex_deref loads its handle from the descriptor buffer. Both
   // counts are tested because the second includes planes. A binding that prefers bindless is also
   // left out, whatever space remains.
   if (l->array_size + st.map->sampler_count > 128 || needed + st.map->sampler_count > 128 ||
       ozk_dset_binding_wants_bindless(st.pdev, l, true)) {
      st.sets[s].sampler_slot[b] = kNoSlot;
      return;
   }
   st.sets[s].sampler_slot[b] = (uint8_t)st.map->sampler_count;
   for (uint32_t j = 0; j < l->array_size; j++)
      for (uint32_t p = 0; p < (l->immutable_samplers ? plane_count(l, j) : 1); p++)
         st.map->sampler_entries[st.map->sampler_count++] = {l->descriptor_index + j, (uint8_t)s,
                                                             (uint8_t)p, {0, 0}};
}

void assign_slots(layout_state &st)
{
   std::vector<bind_info> infos;
   for (uint32_t s = 0; s < st.sets.size(); s++) {
      for (uint32_t b = 0; b < st.sets[s].use_count.size(); b++) {
         const uint32_t u = st.sets[s].use_count[b];
         const ozk_dset_layout_binding *l = binding_of(st, s, b);
         if (!u || !l)
            continue;
         // Uses per element in units of 1/128, so small arrays that are read often come first: 2
         // uses of a single descriptor score 256, while 4 uses of an array of 8 score 64. The
         // largest value is 255 * 128 = 32640, which leaves bit 15 free.
         uint16_t score = (uint16_t)((u * 128) / std::max<uint32_t>(1, l->array_size));
         // Bit 15 puts a binding that cannot go bindless, as a surface or as a sampler, ahead of
         // those that can. The table then fills with what depends on it, and the bindings that run
         // out of space are more likely to have another way.
         if (!ozk_dset_binding_bindless_capable(st.pdev, l, false) ||
             !ozk_dset_binding_bindless_capable(st.pdev, l, true))
            score |= 0x8000;
         infos.push_back({b, (uint8_t)s, score});
      }
   }
   if (!infos.empty())
      qsort(infos.data(), infos.size(), sizeof(bind_info), bind_info_compare);
   for (const bind_info &info : infos) {
      const ozk_dset_layout_binding *l = binding_of(st, info.set, info.binding);
      if (l->dynamic_offset_index >= 0)
         st.has_dynamic = true;
      // A combined image and sampler binding has both bits and gets a slot in each table. The two
      // are decided separately, so one may be in a table while the other is bindless.
      if (l->data & OZK_DESC_SURFACE_STATE)
         assign_surface_slot(st, info.set, info.binding, l);
      if (l->data & OZK_DESC_SAMPLER_STATE)
         assign_sampler_slot(st, info.set, info.binding, l);
   }
}

// ---- 5. Lowered storage images ----------------------------------------------------------------

void mark_lowered_storage(layout_state &st)
{
   // Needs the slots from step 4 and must finish before the digests are taken, because the flag it
   // sets is part of the hashed entries.
   for (nir_seq_link *k = nir_seq_list_first(&st.shader->variables); k; k = nir_seq_link_next(k)) {
      nir_variable *var = nir_link_owner<nir_variable>(k);
      if (nir_var_mode(&var->data) != nir_var_image)
         continue;
      const uint32_t s = (uint32_t)var->data.descriptor_set, b = var->data.binding;
      const ozk_dset_layout_binding *l = binding_of(st, s, b);
      if (!l || !st.sets[s].use_count[b] || st.sets[s].surface_slot[b] >= OZK_BIND_TABLE_LIMIT)
         continue;
      // The flag is 1 only for an image that the shader may read and that is declared with a
      // format. Write-only images and images without a format get 0.
      const uint8_t lowered =
         !(var->data.access & ACCESS_NON_WRITEABLE_ONLY) && var->data.format_or_sampler ? 1 : 0;
      const uint32_t slot = st.sets[s].surface_slot[b];
      for (uint32_t j = 0; j < l->array_size && slot + j < st.map->surface_count; j++)
         st.map->surface_entries[slot + j].lowered_storage = lowered;
   }
}

// ---- Resource indices ----------------------------------------------------------------------------

VkDescriptorType type_of_kind(uint32_t kind)
{
   return kind == 0   ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
          : kind == 1 ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER
                      : VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
}

// The index, its reindexes and the descriptor load must all use the format of the same kind. The
// two index layouts give their components different meanings, so a mixture would read an array
// index as a slot.
nir_addr_format format_of_kind(const layout_state &st, uint32_t kind)
{
   return kind == 0 ? st.ubo_format : st.ssbo_format;
}

bool is_index_offset(nir_addr_format f)
{
   return f == nir_addr_format_index_offset32;
}

nir_value *build_res_index(nir_build_ctx *b, const layout_state &st, uint32_t set,
                           uint32_t binding, nir_value *array_index, nir_addr_format format)
{
   const ozk_dset_layout_binding *l = binding_of(st, set, binding);
   const set_state &ss = st.sets[set];
   // The index-and-offset form is the array element, then a word with the table slot in the low
   // half and the array size less one in the high half. Slot 5 with 4 elements gives 0x30005. An
   // inline uniform block is data in the descriptor buffer, so its pair is that buffer's slot and
   // the block's byte offset.
   if (is_index_offset(format)) {
      if (l->type == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK)
         return vec(b, {imm32(b, ss.desc_buffer_slot), imm32(b, l->descriptor_offset)});
      return vec(b, {array_index,
                     imm32(b, ss.surface_slot[binding] | (l->array_size - 1) << 16)});
   }
   // The other form has four components: a packed word, the binding's byte offset in the
   // descriptor buffer, the array size less one, and the element. The word holds the dynamic
   // offset index in byte 0 (0xff for none), the buffer's slot in byte 1 and the stride above.
   // Dynamic index 2, slot 1 and stride 32 give 0x00200102.
   const uint32_t dyn = l->dynamic_offset_index >= 0
                           ? (uint32_t)(l->dynamic_offset_index +
                                        st.layout->sets[set].dynamic_offset_start) & 0xff
                           : 0xff;
   const uint32_t packed = dyn | (uint32_t)ss.desc_buffer_slot << 8 | l->descriptor_stride << 16;
   return vec(b, {imm32(b, packed), imm32(b, l->descriptor_offset), imm32(b, l->array_size - 1),
                  array_index});
}

// Scalars taken apart from the four-component index. array_index is already clamped to the array's
// last element, so users can multiply it by the stride without a further check.
struct unpacked_index {
   nir_value *desc_buffer_slot, *dyn_index, *stride, *desc_offset, *array_index;
};

// The four-component form. The stride is the word's bits 16 and up (an 8-bit read would drop
// strides of 256 bytes or more).
unpacked_index unpack_res_index(nir_build_ctx *b, nir_value *r)
{
   nir_value *x = comp(b, r, 0);
   return {alu2(b, nir_op_extract_u8, x, imm32(b, 1)), alu2(b, nir_op_extract_u8, x, imm32(b, 0)),
           alu2(b, nir_op_ushr, x, imm32(b, 16)), comp(b, r, 1),
           alu2(b, nir_op_umin, comp(b, r, 3), comp(b, r, 2))};
}

// Only the element changes, and it isn't clamped here. Clamping waits until the index is unpacked
// or turned into an address, so that a chain of reindexes is checked on its sum and not on each
// step.
nir_value *res_reindex(nir_build_ctx *b, nir_value *r, nir_value *delta, nir_addr_format format)
{
   if (is_index_offset(format))
      return vec(b, {alu2(b, nir_op_iadd, comp(b, r, 0), delta), comp(b, r, 1)});
   return vec(b, {comp(b, r, 0), comp(b, r, 1), comp(b, r, 2),
                  alu2(b, nir_op_iadd, comp(b, r, 3), delta)});
}

// Loads n components of s bits from a descriptor buffer bound at table slot index, c bytes past
// offset. The load declares 8-byte alignment, so offset plus c must be a multiple of 8. The range
// is left unlimited because the offset may be known only at run time.
nir_value *load_descriptor_data(nir_build_ctx *b, nir_value *index, nir_value *offset, uint32_t c,
                                unsigned n, unsigned s)
{
   nir_intrinsic_insn *load = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_ubo);
   load->num_components = (uint8_t)n;
   if (c)
      offset = alu2(b, nir_op_iadd, offset, imm32(b, c));
   load->src[0].value = index;
   load->src[1].value = offset;
   nir_intrinsic_set_access(load, 0);
   nir_intrinsic_set_align_mul(load, 8);
   nir_intrinsic_set_align_offset(load, 0);
   nir_intrinsic_set_range_base(load, 0);
   nir_intrinsic_set_range(load, 0xffffffffu);
   nir_value_setup(&load->insn, &load->def, n, s);
   nir_builder_emit_instr(b, &load->insn);
   return &load->def;
}

nir_value *load_push(nir_build_ctx *b, nir_value *offset, unsigned n, uint32_t base, uint32_t range)
{
   nir_intrinsic_insn *load = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_push_constant);
   load->num_components = (uint8_t)n;
   load->src[0].value = offset;
   nir_intrinsic_set_base(load, base);
   nir_intrinsic_set_range(load, range);
   nir_intrinsic_set_align_mul(load, 4);
   nir_intrinsic_set_align_offset(load, 0);
   nir_value_setup(&load->insn, &load->def, n, 32);
   nir_builder_emit_instr(b, &load->insn);
   return &load->def;
}

// The address of a buffer descriptor in a format.
nir_value *buffer_address(nir_build_ctx *b, const layout_state &st, VkDescriptorType type,
                          nir_value *r, nir_addr_format format)
{
   if (type == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK) {
      if (is_index_offset(format))
         return r;
      const unpacked_index u = unpack_res_index(b, r);
      return vec(b, {u.desc_buffer_slot, u.desc_offset});
   }
   if (is_index_offset(format)) {
      // A binding whose table slot and array element are known: the index the two operations
      // below fold to.
      uint64_t element, packed;
      // With a packed word of 0x30005 and element 9, the element is limited to 3 and the table
      // index is 5 + 3 = 8. A constant index lets later passes see a fixed table entry.
      if (nir_addr_constant_component(r, 0, &element) && nir_addr_constant_component(r, 1, &packed))
         return vec(b, {imm32(b, (uint32_t)((packed & 0xffff) + std::min(element, packed >> 16))),
                        imm32(b, 0)});
      // The element is kept within the array (size - 1 in the high half), so that an index past
      // it reads the binding's last table entry, not the entries after the table.
      nir_value *element_in =
         alu2(b, nir_op_umin, comp(b, r, 0), alu2(b, nir_op_ushr, comp(b, r, 1), imm32(b, 16)));
      return vec(b, {alu2(b, nir_op_iadd, alu2(b, nir_op_extract_u16, comp(b, r, 1), imm32(b, 0)),
                          element_in),
                     imm32(b, 0)});
   }
   const unpacked_index u = unpack_res_index(b, r);
   nir_value *offset =
      alu2(b, nir_op_iadd, u.desc_offset, alu2(b, nir_op_imul, u.array_index, u.stride));
   // The descriptor's four words begin with the low and high halves of the address, followed by
   // the buffer's size. The result keeps the size as component 2, which lower_ssbo_size depends
   // on, and starts with an offset of 0 in component 3.
   nir_value *desc = load_descriptor_data(b, u.desc_buffer_slot, offset, 0, 4, 32);
   nir_value *lo = comp(b, desc, 0), *hi = comp(b, desc, 1);
   if (st.has_dynamic) {
      // Dynamic offsets are 32-bit values from push byte 128 on: dynamic index 3 with element 1
      // reads 4 * 4 bytes further, at byte 144. The load is emitted for non-dynamic bindings too,
      // as the index is only a value here, and the select then replaces its result with 0 when the
      // index is 255.
      nir_value *k = alu2(b, nir_op_iadd, u.dyn_index, u.array_index);
      nir_value *v = load_push(b, alu2(b, nir_op_ishl, k, imm32(b, 2)), 1, 128, 64);
      nir_value *dyn = nir_builder_alu_3src(b, nir_op_bcsel,
                                            alu2(b, nir_op_ieq, u.dyn_index, imm32(b, 255)),
                                            imm32(b, 0), v);
      // Added in 64 bits so that a carry reaches the high half: a low word of 0xffffff00 plus an
      // offset of 0x200 gives 0x100 and raises the high word by one.
      nir_value *a = alu2(b, nir_op_iadd, alu1(b, nir_op_pack_64_2x32, vec(b, {lo, hi})),
                          alu1(b, nir_op_u2u64, dyn));
      lo = alu1(b, nir_op_unpack_64_2x32_split_x, a);
      hi = alu1(b, nir_op_unpack_64_2x32_split_y, a);
   }
   return vec(b, {lo, hi, comp(b, desc, 2), imm32(b, 0)});
}

struct chain_index {
   nir_intrinsic_insn *root = nullptr; // the vulkan_resource_index
   std::vector<nir_intrinsic_insn *> reindexes; // outermost first
};

// Follows reindexes back to the vulkan_resource_index. False if another instruction produces the
// value; out may then already hold some reindexes, so callers must drop it.
bool index_chain(nir_value *v, chain_index *out)
{
   for (;;) {
      if (nir_intrinsic_insn *in = intrinsic_of(v, nir_intrinsic_vulkan_resource_index)) {
         out->root = in;
         return true;
      }
      nir_intrinsic_insn *re = intrinsic_of(v, nir_intrinsic_vulkan_resource_reindex);
      if (!re)
         return false;
      out->reindexes.push_back(re);
      v = re->src[0].value;
   }
}

// The resource index of a chain rebuilt in a format: the innermost index, then each reindex
// outwards.
nir_value *res_index_from_chain(nir_build_ctx *b, const layout_state &st, const chain_index &c,
                                nir_addr_format format)
{
   nir_value *r = build_res_index(b, st, nir_intrinsic_desc_set(c.root), nir_intrinsic_binding(c.root),
                                  c.root->src[0].value, format);
   // The list runs from the access inwards, so it is read backwards. A root index of 2 with
   // reindexes of 3 and 1 ends up as element 6.
   for (size_t i = c.reindexes.size(); i-- > 0;)
      r = res_reindex(b, r, c.reindexes[i]->src[1].value, format);
   return r;
}

// ---- 6. Direct buffer accesses -------------------------------------------------------------------

bool is_block_access(uint32_t id)
{
   return id == nir_intrinsic_load_deref || id == nir_intrinsic_store_deref ||
          id == nir_intrinsic_deref_atomic || id == nir_intrinsic_deref_atomic_swap;
}

// Rewrites a block access whose path can be followed back to its binding: derefs up to a cast, a
// descriptor load, then an index chain. False leaves the access alone, and step 7 then gives its
// descriptor load an address in the stage's own format. Nothing is emitted before the last test
// passes.
bool lower_direct_access(layout_state &st, nir_func_body *impl, nir_intrinsic_insn *in)
{
   nir_deref_insn *leaf = deref_of(in->src[0].value);
   if (!leaf || !(leaf->modes & (nir_var_mem_ubo | nir_var_mem_ssbo)))
      return false;
   std::vector<nir_deref_insn *> &chain = st.chain;
   chain.clear();
   nir_deref_insn *d = leaf;
   // Collects the derefs from the access up to the cast, without the cast itself. The address is
   // later built in the opposite direction, from the descriptor outwards.
   for (; d && d->deref_type != nir_deref_type_cast; d = deref_of(d->parent.value)) {
      if (d->deref_type == nir_deref_type_var)
         return false;
      chain.push_back(d);
   }
   if (!d)
      return false;
   nir_intrinsic_insn *desc = intrinsic_of(d->parent.value, nir_intrinsic_load_vulkan_descriptor);
   chain_index ci;
   if (!desc || !index_chain(desc->src[0].value, &ci))
      return false;
   const uint32_t set = nir_intrinsic_desc_set(ci.root), binding = nir_intrinsic_binding(ci.root);
   const ozk_dset_layout_binding *l = binding_of(st, set, binding);
   if (!l)
      return false;
   const uint32_t kind = nir_intrinsic_desc_type(desc);
   const uint32_t slot = (l->data & OZK_DESC_INLINE_UNIFORM) ? st.sets[set].desc_buffer_slot
                                                              : st.sets[set].surface_slot[binding];
   nir_addr_format format;
   if (leaf->modes & nir_var_mem_ssbo) {
      // A storage buffer without a table slot, or one whose index may differ between invocations,
      // keeps the stage's storage format. Uniform blocks carry on either way and only choose their
      // format by whether a slot exists.
      if ((nir_intrinsic_access(in) & ACCESS_NON_UNIFORM) || slot >= OZK_BIND_TABLE_LIMIT)
         return false;
      format = nir_addr_format_index_offset32;
   } else {
      format = slot < OZK_BIND_TABLE_LIMIT ? nir_addr_format_index_offset32 : format_of_kind(st, kind);
   }
   nir_build_ctx b = builder_at(impl, nir_insert_before_instr, &in->insn);
   // Everything is emitted just before the access, and the index is rebuilt here from the chain's
   // root. The original index instructions stay as they are, since other accesses may still use
   // them in another format.
   nir_value *addr = buffer_address(&b, st, (VkDescriptorType)l->type,
                                    res_index_from_chain(&b, st, ci, format), format);
   // Under robust access the offset saturates instead of wrapping at 32 bits.
   const bool saturate = (leaf->modes & nir_var_mem_ssbo) ? st.robust_ssbo : st.robust_ubo;
   for (size_t i = chain.size(); i-- > 0;)
      addr = saturate ? nir_explicit_io_deref_address_saturating(&b, chain[i], addr, format)
                      : nir_explicit_io_deref_address(&b, chain[i], addr, format);
   nir_explicit_io_lower_access(&b, in, addr, format);
   return true;
}

void lower_descriptor_load_as(nir_build_ctx *b, nir_intrinsic_insn *in)
{
   // An acceleration structure: its 64-bit value in the descriptor buffer.
   nir_value *r = in->src[0].value;
   // Expects the four-component index, since the slot, stride and byte offset all come from it.
   const unpacked_index u = unpack_res_index(b, r);
   nir_value *offset =
      alu2(b, nir_op_iadd, u.desc_offset, alu2(b, nir_op_imul, u.array_index, u.stride));
   nir_value *v = load_descriptor_data(b, u.desc_buffer_slot, offset, 0, 1, 64);
   nir_value_move_all_uses(&in->def, v);
   nir_instr_detach(&in->insn);
}

void lower_direct_accesses(layout_state &st)
{
   for_each_insn(st, [&](nir_func_body *impl, nir_insn *insn) {
      if (insn->kind != nir_insn_intrinsic)
         return false;
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
      if (is_block_access(in->intrinsic))
         return lower_direct_access(st, impl, in);
      return false;
   });
   // The rewritten accesses no longer use their old derefs, descriptor loads and index chains.
   // Removing the ones left without uses keeps step 7 from rewriting indices that nothing reads.
   nir_pass_remove_dead_code(st.shader);
}

// ---- 7. The rest ------------------------------------------------------------------------------

void replace(nir_intrinsic_insn *in, nir_value *v)
{
   nir_value_move_all_uses(&in->def, v);
   nir_instr_detach(&in->insn);
}

// Loads from the shader's constant data, either through the table slot that
// place_descriptor_buffers reserved or from a 64-bit address. The two paths differ only in the
// load they create and its address; size, alignment and replacement are set once for both at the
// end.
void lower_load_constant(nir_build_ctx *b, layout_state &st, nir_intrinsic_insn *in)
{
   const uint32_t base = nir_intrinsic_base(in), range = nir_intrinsic_range(in);
   const unsigned n = in->def.num_components, s = in->def.bit_size;
   nir_value *offset = in->src[0].value;
   if (base)
      offset = alu2(b, nir_op_iadd, offset, imm32(b, base));
   nir_intrinsic_insn *load;
   if (st.pdev->use_relocations) {
      load = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_ubo);
      load->src[0].value = imm32(b, st.constants_slot);
      load->src[1].value = offset;
      nir_intrinsic_set_range_base(load, base);
      nir_intrinsic_set_range(load, range);
   } else {
      nir_value *halves[2];
      // The address isn't known while compiling, so it is built from two 32-bit constants to be
      // patched in: parameter 0 is the low half and parameter 1 the high half, in the order the
      // pack takes them.
      for (uint32_t i = 0; i < 2; i++) {
         nir_intrinsic_insn *rel = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_reloc_const_korva);
         nir_intrinsic_set_param_idx(rel, i);
         nir_value_setup(&rel->insn, &rel->def, 1, 32);
         nir_builder_emit_instr(b, &rel->insn);
         halves[i] = &rel->def;
      }
      nir_value *addr = alu2(b, nir_op_pack_64_2x32_split, halves[0], halves[1]);
      // The last byte read stays inside the constant data.
      const uint32_t size = b->shader->constant_data_size, bytes = n * s / 8;
      // With 64 bytes of data, a load of four 32-bit values may start no later than byte 48. A
      // larger offset is pulled back to that point.
      nir_value *clamped = alu2(b, nir_op_umin, offset, imm32(b, size > bytes ? size - bytes : 0));
      addr = alu2(b, nir_op_iadd, addr, alu1(b, nir_op_u2u64, clamped));
      load = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_global_constant);
      load->src[0].value = addr;
   }
   load->num_components = (uint8_t)n;
   nir_intrinsic_set_access(load, 0);
   nir_intrinsic_set_align_mul(load, s / 8);
   nir_intrinsic_set_align_offset(load, 0);
   nir_value_setup(&load->insn, &load->def, n, s);
   nir_builder_emit_instr(b, &load->insn);
   replace(in, &load->def);
}

void lower_ssbo_size(nir_build_ctx *b, layout_state &st, nir_intrinsic_insn *in)
{
   nir_value *a = buffer_address(b, st, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, in->src[0].value,
                                 st.ssbo_format);
   // With table indices the size isn't in the descriptor data, so the query stays in the shader
   // and only its operand becomes a table index. Otherwise the size is component 2 of the address
   // and replaces the query.
   if (is_index_offset(st.ssbo_format)) {
      nir_operand_clear(&in->insn, &in->src[0]);
      nir_operand_init_linked(&in->insn, &in->src[0], comp(b, a, 0));
      return;
   }
   replace(in, comp(b, a, 2));
}

// A deref's array index (or null for a plain variable) and its variable's binding.
struct deref_binding {
   nir_variable *var = nullptr;
   nir_value *index = nullptr;
   const ozk_dset_layout_binding *layout = nullptr;
};

// layout is null when the chain has no variable at its root or the layout lacks the binding;
// callers test it before they use var. Only the outermost deref is examined for an array index.
deref_binding find_binding(const layout_state &st, nir_value *deref)
{
   deref_binding r;
   nir_deref_insn *d = deref_of(deref);
   if (d && d->deref_type == nir_deref_type_array)
      r.index = d->arr.index.value;
   r.var = deref_variable(deref);
   if (r.var)
      r.layout = binding_of(st, (uint32_t)r.var->data.descriptor_set, r.var->data.binding);
   return r;
}

nir_value *load_deref_descriptor(nir_build_ctx *b, const layout_state &st, const deref_binding &db,
                                 uint32_t c, unsigned n, unsigned s)
{
   const uint32_t set = (uint32_t)db.var->data.descriptor_set;
   nir_value *index = db.index ? db.index : imm32(b, 0);
   if (index->bit_size != 32)
      index = alu1(b, nir_op_u2u32, index);
   // Always asks for the four-component form, whatever format the stage's buffers use. Its purpose
   // is to find the descriptor's own bytes, and the index-and-offset form has neither the stride
   // nor the byte offset.
   nir_value *r = build_res_index(b, st, set, db.var->data.binding, index,
                                  nir_addr_format_global64_offset32);
   const unpacked_index u = unpack_res_index(b, r);
   nir_value *offset = u.desc_offset;
   if (db.layout->type != VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK)
      offset = alu2(b, nir_op_iadd, offset, alu2(b, nir_op_imul, u.array_index, u.stride));
   return load_descriptor_data(b, u.desc_buffer_slot, offset, c, n, s);
}

// A run-time array index kept within the binding's array: an index past it (undefined in
// Vulkan) reads the last element rather than the table entries behind the binding's, which may
// be past the table or hold no surface; in-range indices are unchanged.
nir_value *array_element(nir_build_ctx *b, nir_value *index, const ozk_dset_layout_binding *l)
{
   return alu2(b, nir_op_umin, index, nir_builder_imm_int(b, l->array_size - 1, index->bit_size));
}

bool lower_image(nir_build_ctx *b, layout_state &st, nir_intrinsic_insn *in)
{
   const deref_binding db = find_binding(st, in->src[0].value);
   if (!db.layout)
      return false;
   // The image's parameters are data in its descriptor, 16 bytes for each step of the intrinsic's
   // base, so they are loaded from the descriptor buffer and no table index is needed.
   if (in->intrinsic == nir_intrinsic_image_deref_load_param_korva) {
      replace(in, load_deref_descriptor(b, st, db, 16 * nir_intrinsic_base(in),
                                        in->def.num_components, in->def.bit_size));
      return true;
   }
   const uint32_t t = st.sets[(uint32_t)db.var->data.descriptor_set].surface_slot[db.var->data.binding];
   nir_value *index = imm32(b, t);
   if (db.index) {
      nir_value *i = db.index->bit_size == 32 ? db.index : alu1(b, nir_op_u2u32, db.index);
      index = alu2(b, nir_op_iadd, array_element(b, i, db.layout), index);
   }
   return nir_intrinsic_rewrite_image_deref(in, index, NIR_IMAGE_FAMILY_PLAIN);
}

void lower_base_workgroup_id(nir_build_ctx *b, nir_intrinsic_insn *in)
{
   // Three 32-bit values from push bytes 240 to 251. Whatever fills the push block must keep the
   // base workgroup id there.
   replace(in, load_push(b, imm32(b, 0), 3, 240, 12));
}

// Moves the uses of a value from its first up to `last` (one of them), in their order, to
// another value.
void move_uses_through(nir_value *from, nir_use_ring *last, nir_value *to)
{
   // The next link is read before the use is moved, because linking it to the new value overwrites
   // its position in the ring. Both ends of the range must be present: the caller makes sure the
   // list isn't empty.
   for (nir_use_ring *u = from->uses.next, *next;; u = next) {
      next = u->next;
      nir_operand *op = nir_operand_from_use(u);
      nir_operand_unlink_use(op);
      op->value = to;
      nir_operand_link_use(op);
      if (u == last)
         return;
   }
}

// The builder of one texture's selects, making each constant, channel and comparison once:
// the four components (and a gather's copies) ask for the same ones, and the copies of each
// would stand only until common-subexpression elimination kept the first of them. Asked
// again, it returns the first.
class swizzle_builder {
 public:
   explicit swizzle_builder(nir_build_ctx *b) : b_(b) {}

   nir_build_ctx *ctx() const { return b_; }

   nir_value *imm_int(uint64_t v, unsigned bits)
   {
      nir_const_slot s = {};
      switch (bits) {
      case 8: s.u8 = (uint8_t)v; break;
      case 16: s.u16 = (uint16_t)v; break;
      case 32: s.u32 = (uint32_t)v; break;
      default: s.u64 = v; break;
      }
      // Constants are matched by width and raw bits, so an integer and a float with the same bits
      // share one value. Reusing an earlier value is valid because the builder only moves forward
      // in one place, so what it made first comes before later users.
      return constant(nir_const_slot_zext(s, bits), bits,
                      [&] { return nir_builder_imm_int(b_, v, bits); });
   }

   nir_value *imm_float(double v, unsigned bits)
   {
      return constant(nir_const_slot_zext(nir_const_value_make_float(v, bits), bits), bits,
                      [&] { return nir_builder_imm_float(b_, v, bits); });
   }

   nir_value *alu2(uint32_t op, nir_value *x, nir_value *y)
   {
      return alu(op, x, (uintptr_t)y, [&] { return nir_builder_alu_2src(b_, op, x, y); });
   }

   nir_value *channel(nir_value *v, unsigned c)
   {
      return alu(kChannel, v, c, [&] { return nir_builder_channel_of(b_, v, c); });
   }

 private:
   struct made_constant {
      unsigned bits;
      uint64_t value;
      nir_value *def;
   };
   // An operation on x and y (a value, or the channel's number).
   struct made_alu {
      uint32_t op;
      const nir_value *x;
      uintptr_t y;
      nir_value *def;
   };
   // Past these the values are made afresh, as they were before.
   static constexpr unsigned kMaxConstants = 24, kMaxAlus = 64;
   static constexpr uint32_t kChannel = ~0u;

   template <typename F> nir_value *constant(uint64_t value, unsigned bits, F make)
   {
      for (unsigned i = 0; i < constant_count_; i++)
         if (constants_[i].bits == bits && constants_[i].value == value)
            return constants_[i].def;
      nir_value *def = make();
      if (constant_count_ < kMaxConstants)
         constants_[constant_count_++] = {bits, value, def};
      return def;
   }

   template <typename F> nir_value *alu(uint32_t op, const nir_value *x, uintptr_t y, F make)
   {
      for (unsigned i = 0; i < alu_count_; i++)
         if (alus_[i].op == op && alus_[i].x == x && alus_[i].y == y)
            return alus_[i].def;
      nir_value *def = make();
      if (alu_count_ < kMaxAlus)
         alus_[alu_count_++] = {op, x, y, def};
      return def;
   }

   nir_build_ctx *b_;
   made_constant constants_[kMaxConstants];
   made_alu alus_[kMaxAlus];
   unsigned constant_count_ = 0, alu_count_ = 0;
};

// values[lo..hi) picked by index with a tree of selects.
nir_value *select_by_index(swizzle_builder &sb, nir_value *const *values, unsigned lo, unsigned hi,
                           nir_value *index)
{
   // Halves the range until one value is left. For index 5 in 0 to 8: not below 4, so take 4 to 8;
   // below 6, so take 4 to 6; not below 5, so values[5]. An index past the end takes the upper
   // half each time and gives the last value. The range must not be empty.
   if (hi - lo == 1)
      return values[lo];
   const unsigned mid = lo + (hi - lo) / 2;
   nir_value *below = sb.alu2(nir_op_ilt, index, sb.imm_int(mid, index->bit_size));
   return nir_builder_alu_3src(sb.ctx(), nir_op_bcsel, below,
                               select_by_index(sb, values, lo, mid, index),
                               select_by_index(sb, values, mid, hi, index));
}

int tex_source(const nir_tex_insn *tex, uint32_t kind)
{
   for (unsigned i = 0; i < tex->num_srcs; i++)
      if (tex->src[i].src_type == kind)
         return (int)i;
   return -1;
}

// The binding of a texture or uniform texel buffer whose result generation 7 swizzles in the
// shader (its descriptor holds the view's selects; the hardware has no channel selects): a null
// layout when the instruction's result takes no swizzle.
deref_binding swizzled_binding(const layout_state &st, const nir_tex_insn *tex)
{
   // Has to run while the instruction still has its texture deref, since the binding is found
   // through it.
   const int t = tex_source(tex, nir_tex_src_texture_deref);
   if (t < 0 || nir_tex_op_is_info_query(tex) ||
       (tex->op == nir_texop_tg4 && tex->shadow_compare) ||
       (tex->shadow_compare && tex->shadow_scalar_result))
      return {};
   const deref_binding db = find_binding(st, tex->src[t].src.value);
   if (!db.layout || !(db.layout->data & OZK_DESC_TEXTURE_SWIZZLE))
      return {};
   return db;
}

// The view's selects applied to the result, after the instruction: each result component, or
// for a gather the gathered component, picks 0, 1 or a channel by its select in the
// descriptor's word. A gather of another channel is another instruction, so a gather becomes
// one per channel, of which the select picks.
void texture_swizzle(nir_func_body *impl, const layout_state &st, const deref_binding &db,
                     nir_tex_insn *tex, uint32_t plane)
{
   // The uses the result has now go to the selected value. A use links at the end of its
   // value's list, so those the selects add come after the last of them.
   nir_use_ring *const last_use = tex->def.uses.prev;
   // The selects read the result, so they follow the instruction.
   nir_build_ctx after = builder_at(impl, nir_insert_after_instr, &tex->insn);
   nir_build_ctx *a = &after;
   nir_value *w = load_deref_descriptor(a, st, db, 8 * plane, 1, 32);
   const bool is_float = (tex->dest_type & nir_type_float) != 0;
   const unsigned bits = tex->def.bit_size;
   const bool gather = tex->op == nir_texop_tg4;
   const unsigned gathered = tex->tex_flags & NIR_TEX_GATHER_COMPONENT_MASK;
   nir_value *channels[4] = {&tex->def, &tex->def, &tex->def, &tex->def};
   // Which channel a gather needs is known only at run time, from the descriptor, while the
   // instruction fixes its channel. So the other three channels are gathered as well: with channel
   // 0 requested, clones are made for 1, 2 and 3, and the selects choose among the four results.
   for (unsigned c = 0; gather && c < 4; c++) {
      if (c == gathered)
         continue;
      nir_tex_insn *g = nir_insn_as_tex(nir_clone_instr_into(a->shader, &tex->insn));
      g->tex_flags = (uint8_t)((g->tex_flags & ~NIR_TEX_GATHER_COMPONENT_MASK) | c);
      nir_builder_emit_instr(a, &g->insn);
      channels[c] = &g->def;
   }
   swizzle_builder sb(a);
   nir_value *out[4];
   for (unsigned k = 0; k < 4; k++) {
      // A gather's component k is texel k's of the gathered channel; a sample's its channel k.
      nir_value *table[8] = {
         sb.imm_int(0, bits),
         is_float ? sb.imm_float(1.0, bits) : sb.imm_int(1, bits),
         nir_builder_undef(a, 1, bits),
         nir_builder_undef(a, 1, bits),
         sb.channel(channels[0], gather ? k : 0),
         sb.channel(channels[1], gather ? k : 1),
         sb.channel(channels[2], gather ? k : 2),
         sb.channel(channels[3], gather ? k : 3),
      };
      // Select values 0 and 1 give the constants and 4 to 7 give channels 0 to 3; 2 and 3 are
      // undefined. For a sample, byte k of the word serves component k, so a byte 0 of 6 puts
      // channel 2 in the first component. For a gather, the byte of the requested channel serves
      // all four components.
      out[k] = select_by_index(sb, table, 0, 8,
                               sb.alu2(nir_op_extract_u8, w, sb.imm_int(gather ? gathered : k, 32)));
   }
   nir_value *result = vec(a, {out[0], out[1], out[2], out[3]});
   // The list's own head as last use means that nothing used the result before, so there is
   // nothing to move. The selects' uses must stay on the original result, or the selected value
   // would depend on itself.
   if (last_use != &tex->def.uses)
      move_uses_through(&tex->def, last_use, result);
}

void lower_tex_deref(nir_build_ctx *b, const layout_state &st, nir_tex_insn *tex, bool sampler,
                     uint32_t plane)
{
   // The source is searched for on each call, since lowering the texture may have erased a source
   // and shifted the ones after it.
   const int src = tex_source(tex, sampler ? nir_tex_src_sampler_deref : nir_tex_src_texture_deref);
   if (src < 0)
      return;
   const deref_binding db = find_binding(st, tex->src[src].src.value);
   if (!db.layout)
      return;
   const set_state &ss = st.sets[(uint32_t)db.var->data.descriptor_set];
   const uint32_t slot = sampler ? ss.sampler_slot[db.var->data.binding]
                                 : ss.surface_slot[db.var->data.binding];
   if (slot > OZK_BIND_TABLE_LIMIT) {
      // The bindless case: each plane has an 8-byte pair in the descriptor, the texture handle
      // first and the sampler handle second. The deref source is replaced by the handle and no
      // table index is set.
      nir_value *v = load_deref_descriptor(b, st, db, 8 * plane, 2, 32);
      nir_operand_clear(&tex->insn, &tex->src[src].src);
      nir_operand_init_linked(&tex->insn, &tex->src[src].src, comp(b, v, sampler ? 1 : 0));
      tex->src[src].src_type = sampler ? nir_tex_src_sampler_handle : nir_tex_src_texture_handle;
      return;
   }
   uint32_t index = slot + plane;
   bool keep_source = false;
   if (db.index) {
      if (const nir_const_slot *k = nir_value_constant_slots(db.index)) {
         // A constant element is resolved now. Slot 10 with 4 elements and index 6 gives 10 + 3 =
         // 13. With immutable samplers of 1, 3 and 1 planes, element 2 starts 4 entries after the
         // slot, since the earlier elements' planes come first.
         const uint32_t i = (uint32_t)std::min<uint64_t>(nir_const_slot_zext(*k, db.index->bit_size),
                                                         db.layout->array_size - 1);
         if (db.layout->immutable_samplers) {
            for (uint32_t j = 0; j < i; j++)
               index += plane_count(db.layout, j);
         } else {
            index += i;
         }
      } else {
         // A run-time element stays a source, now as an offset from the table index set below. For
         // that reason the source must survive the erase that removes the deref in the other
         // cases.
         nir_operand_clear(&tex->insn, &tex->src[src].src);
         nir_operand_init_linked(&tex->insn, &tex->src[src].src, array_element(b, db.index, db.layout));
         tex->src[src].src_type = sampler ? nir_tex_src_sampler_offset : nir_tex_src_texture_offset;
         keep_source = true;
      }
   }
   if (!keep_source)
      nir_tex_erase_src(tex, (unsigned)src);
   if (sampler)
      tex->sampler_index = index;
   else
      tex->texture_index = index;
}

void lower_tex(nir_func_body *impl, layout_state &st, nir_tex_insn *tex)
{
   uint32_t plane = 0;
   const int p = tex_source(tex, nir_tex_src_plane);
   if (p >= 0) {
      nir_value *v = tex->src[p].src.value;
      if (const nir_const_slot *k = nir_value_constant_slots(v))
         plane = (uint32_t)nir_const_slot_zext(*k, v->bit_size);
      nir_tex_erase_src(tex, (unsigned)p);
   }
   nir_build_ctx b = builder_at(impl, nir_insert_before_instr, &tex->insn);
   // Found before the derefs are lowered, because that step replaces or erases the source it is
   // found through.
   const deref_binding swizzled =
      st.pdev->info.verx10 == 70 ? swizzled_binding(st, tex) : deref_binding{};
   lower_tex_deref(&b, st, tex, false, plane);
   lower_tex_deref(&b, st, tex, true, plane);
   // After the texture and sampler are lowered, so that a gather's copies take them as they are.
   if (swizzled.layout)
      texture_swizzle(impl, st, swizzled, tex, plane);
}

// True when the instruction was rewritten, which the walk uses to settle the body's metadata.
bool rewrite_rest(layout_state &st, nir_func_body *impl, nir_insn *insn)
{
   if (insn->kind == nir_insn_tex) {
      lower_tex(impl, st, nir_insn_as_tex(insn));
      return true;
   }
   if (insn->kind != nir_insn_intrinsic)
      return false;
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
   nir_build_ctx b = builder_at(impl, nir_insert_before_instr, insn);
   switch (in->intrinsic) {
   case nir_intrinsic_load_constant: lower_load_constant(&b, st, in); return true;
   case nir_intrinsic_get_ssbo_size: lower_ssbo_size(&b, st, in); return true;
   case nir_intrinsic_load_base_workgroup_id: lower_base_workgroup_id(&b, in); return true;
   // An index is defined before the instructions that use it, and replace() moves their operands
   // to the new value. When the walk reaches a reindex, descriptor load or size query, its source
   // is therefore already in the rewritten form.
   case nir_intrinsic_vulkan_resource_index: {
      const uint32_t kind = nir_intrinsic_desc_type(in);
      replace(in, build_res_index(&b, st, nir_intrinsic_desc_set(in), nir_intrinsic_binding(in),
                                  in->src[0].value, format_of_kind(st, kind)));
      return true;
   }
   case nir_intrinsic_vulkan_resource_reindex:
      replace(in, res_reindex(&b, in->src[0].value, in->src[1].value,
                              format_of_kind(st, nir_intrinsic_desc_type(in))));
      return true;
   case nir_intrinsic_load_vulkan_descriptor: {
      const uint32_t kind = nir_intrinsic_desc_type(in);
      if (kind == 2) {
         lower_descriptor_load_as(&b, in);
         return true;
      }
      replace(in, buffer_address(&b, st, type_of_kind(kind), in->src[0].value,
                                 format_of_kind(st, kind)));
      return true;
   }
   default:
      if (is_image_intrinsic(in->intrinsic))
         return lower_image(&b, st, in);
      return false;
   }
}

} // namespace

// Returns false if a used descriptor is missing from the layout or cannot be given a place. The
// shader is unchanged in that case, but map may already hold some entries and has no digests, so
// it must not be used. Entries are appended after whatever counts map comes in with.
bool ozk_ir_apply_pipeline_layout(nir_shader_ir *shader, const ozk_physdev *pdev, uint32_t robust,
                                  const ozk_pipe_layout *layout, ozk_bind_map *map)
{
   static const ozk_pipe_layout empty_layout = {};
   layout_state st;
   st.shader = shader;
   st.pdev = pdev;
   // A missing layout counts as one with no sets: a shader without descriptors still passes, with
   // its constant data and base workgroup id lowered, while one that uses a descriptor fails in
   // note_use.
   st.layout = layout ? layout : &empty_layout;
   st.map = map;
   st.sets.resize(st.layout->num_sets);
   for (uint32_t s = 0; s < st.layout->num_sets; s++) {
      const uint32_t n = st.layout->sets[s].layout ? st.layout->sets[s].layout->binding_count : 0;
      st.sets[s].use_count.assign(n, 0);
      st.sets[s].surface_slot.assign(n, kNoSlot);
      st.sets[s].sampler_slot.assign(n, kNoSlot);
   }
   const ozk_stage_buffer_formats formats = ozk_stage_buffer_formats_for(pdev, robust);
   st.ssbo_format = (nir_addr_format)formats.ssbo;
   st.ubo_format = (nir_addr_format)formats.ubo;
   // Bit 0 of robust covers uniform buffers and bit 1 storage buffers, so 3 turns on saturating
   // offsets for both.
   st.robust_ubo = (robust & 1) != 0;
   st.robust_ssbo = (robust & 2) != 0;

   gather_uses(st);
   place_descriptor_buffers(st);
   assign_slots(st);
   if (st.failed)
      return false;
   mark_lowered_storage(st);
   // Block accesses go first because they need the original index chains to find their binding.
   // The walk after it replaces those chains with plain values, from which the set and binding can
   // no longer be read.
   lower_direct_accesses(st);
   for_each_insn(st, [&](nir_func_body *impl, nir_insn *insn) { return rewrite_rest(st, impl, insn); });

   // Taken last, when the entries are final. Binding a pipeline compares these digests to decide
   // whether a stage's tables must be rebuilt, so a change to an entry after this point would go
   // unnoticed there.
   util_blake3_digest(map->surface_entries, map->surface_count * sizeof(ozk_bind_map_surface_entry),
                      map->surface_digest);
   util_blake3_digest(map->sampler_entries, map->sampler_count * sizeof(ozk_bind_map_sampler_entry),
                      map->sampler_digest);
   return true;
}
