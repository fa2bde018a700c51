// Uniform-address atomics: when every invocation of a subgroup performs the same atomic on the
// same address, one elected invocation performs a single atomic of the subgroup-wide reduction
// of the operands, and each invocation rebuilds the value it would have received from the old
// value and an exclusive scan.
#include <vector>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/analysis/nir_divergence.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/opt/nir_io_operands.h"
#include "compiler/ir/opt/nir_late_cleanups.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_registers.h"
#include "compiler/ir/shader_enums.h"

namespace {

// Positions in the table of atomic_op_alu: entry 1 is isub, and entry 9 is the -1, since an
// exchange combines nothing.
constexpr uint32_t ATOMIC_ISUB = 1, ATOMIC_XCHG = 9;

// The ALU opcode of an atomic operation, or -1 when it has none.
int atomic_op_alu(uint32_t op)
{
   static const int ops[] = {nir_op_iadd, nir_op_isub, nir_op_imin, nir_op_umin, nir_op_imax, nir_op_umax,
                             nir_op_iand, nir_op_ior,  nir_op_ixor, -1,          nir_op_fadd, nir_op_fmin,
                             nir_op_fmax};
   // An operation number past the end of the table also gives -1, which makes eligible() reject
   // the atomic.
   return op < sizeof(ops) / sizeof(ops[0]) ? ops[op] : -1;
}

// The address operands of the handled atomics (none for the others).
std::vector<unsigned> address_operands(uint32_t id)
{
   switch (id) {
   case nir_intrinsic_ssbo_atomic:
   case nir_intrinsic_image_atomic:
   case nir_intrinsic_image_deref_atomic:
   case nir_intrinsic_bindless_image_atomic:
   case nir_intrinsic_image_heap_atomic: return {1};
   case nir_intrinsic_deref_atomic:
   case nir_intrinsic_global_atomic:
   case nir_intrinsic_shared_atomic: return {0};
   default: return {};
   }
}

// Stages whose invocations are grouped into workgroups, so that the workgroup size limits how many
// can reach an atomic.
bool compute_like(unsigned stage)
{
   return stage == ZORN_SHADER_COMPUTE || stage == ZORN_SHADER_TASK || stage == ZORN_SHADER_MESH ||
          stage == ZORN_SHADER_KERNEL;
}

nir_intrinsic_insn *intrinsic_of(nir_value *v)
{
   nir_insn *p = nir_value_producer(v);
   return p->kind == nir_insn_intrinsic ? nir_insn_as_intrinsic(p) : nullptr;
}

nir_alu_insn *alu_of(nir_value *v)
{
   nir_insn *p = nir_value_producer(v);
   return p->kind == nir_insn_alu ? nir_insn_as_alu(p) : nullptr;
}

} // namespace

// Which invocation-id dimensions the value follows: x, y, z (bits 0-2), the subgroup
// invocation (bit 8); 0 when it is uniform or its dependence is not known.
uint32_t nir_invocation_id_dependence(nir_value *v, unsigned comp)
{
   // Reads the divergent flag, so divergence must have been computed beforehand.
   if (!v->divergent)
      return 0;
   if (nir_intrinsic_insn *in = intrinsic_of(v)) {
      switch (in->intrinsic) {
      case nir_intrinsic_load_local_invocation_id:
      // The component picks the dimension: .y gives 1 << 1 = 2.
      case nir_intrinsic_load_global_invocation_id: return 1u << comp;
      case nir_intrinsic_load_local_invocation_index:
      // A flattened index depends on all three dimensions: 1 | 2 | 4 = 7.
      case nir_intrinsic_load_global_invocation_index: return 7;
      case nir_intrinsic_load_subgroup_invocation: return 8;
      default: return 0;
      }
   }
   nir_alu_insn *alu = alu_of(v);
   if (!alu)
      return 0;
   if (alu->op == nir_op_iadd || alu->op == nir_op_imul) {
      uint32_t bits = 0;
      for (unsigned i = 0; i < 2; i++) {
         nir_value *s = alu->src[i].src.value;
         const uint32_t d = nir_invocation_id_dependence(s, alu->src[i].swizzle[comp]);
         // A divergent operand of unknown origin spoils the whole result, while a uniform one just
         // adds no bits. For id.x * 4 + base the answer is 1 when base is uniform, and 0 when base
         // is some divergent value that is not recognised.
         if (s->divergent && !d)
            return 0;
         bits |= d;
      }
      return bits;
   }
   // A shift by a uniform amount is treated like a multiplication by a uniform factor; with a
   // divergent amount the dependence counts as unknown.
   if (alu->op == nir_op_ishl && !alu->src[1].src.value->divergent)
      return nir_invocation_id_dependence(alu->src[0].src.value, alu->src[0].swizzle[comp]);
   return 0;
}

// Bits saying that a condition holds for at most one invocation: per workgroup dimension it
// pins (bits 0-2), or in the whole subgroup (bit 8).
uint32_t nir_cond_single_invocation_bits(nir_value *v, unsigned comp)
{
   if (nir_intrinsic_insn *in = intrinsic_of(v)) {
      if (in->intrinsic == nir_intrinsic_elect)
         return 8;
      if (in->intrinsic != nir_intrinsic_inverse_ballot)
         return 0;
      nir_value *mask = in->src[0].value;
      unsigned set = 0;
      // The ballot is a bit mask over the subgroup spread across components, so set bits are
      // summed over all of them. A constant (0x10, 0, 0, 0) has one bit and gives 8; 0x3 in one
      // component has two and gives 0. One component that is not constant leaves the count
      // unknown.
      for (unsigned c = 0; c < mask->num_components; c++) {
         const nir_scalar_ref s = nir_scalar_follow_copies(mask, c);
         const nir_const_slot *slots = s.value ? nir_value_constant_slots(s.value) : nullptr;
         if (!slots)
            return 0;
         set += (unsigned)__builtin_popcountll(nir_const_slot_zext(slots[s.component], s.value->bit_size));
      }
      return set <= 1 ? 8 : 0;
   }
   nir_alu_insn *alu = alu_of(v);
   if (!alu)
      return 0;
   // Both sides must hold, so their restrictions add up: id.x == 0 && id.y == 0 gives 1 | 2 = 3.
   if (alu->op == nir_op_iand)
      return nir_cond_single_invocation_bits(alu->src[0].src.value, alu->src[0].swizzle[comp]) |
             nir_cond_single_invocation_bits(alu->src[1].src.value, alu->src[1].swizzle[comp]);
   if (alu->op == nir_op_ieq) {
      // The id has to be compared with a uniform value. If neither side is divergent, k is 1 and
      // the dependence comes back as 0.
      const bool d0 = alu->src[0].src.value->divergent, d1 = alu->src[1].src.value->divergent;
      if (d0 && d1)
         return 0;
      const unsigned k = d0 ? 0 : 1;
      return nir_invocation_id_dependence(alu->src[k].src.value, alu->src[k].swizzle[comp]);
   }
   return 0;
}

namespace {

// What the ifs around the block say about how many invocations reach it.
uint32_t enclosing_single_invocation_bits(nir_bblock *block)
{
   // Climbs to the function body and joins what the enclosing ifs contribute; loops on the way are
   // passed over. An atomic under id.x == 0 nested in id.y == 0 ends up with 3.
   uint32_t mask = 0;
   nir_cf_item *child = &block->cf;
   for (nir_cf_item *p = child->parent; p; child = p, p = p->parent) {
      if (p->kind != nir_cf_if)
         continue;
      nir_if_node *nif = nir_cf_as_if(p);
      // Only the then side counts: in the else side the condition is false, which does not narrow
      // the invocations down.
      for (nir_seq_link *l = nir_seq_list_first(&nif->then_list); l; l = nir_seq_link_next(l))
         if (nir_cf_from_link(l) == child) {
            mask |= nir_cond_single_invocation_bits(nif->condition.value, 0);
            break;
         }
   }
   return mask;
}

bool eligible(nir_shader_ir *shader, nir_intrinsic_insn *in)
{
   const std::vector<unsigned> addresses = address_operands(in->intrinsic);
   if (addresses.empty())
      return false;
   nir_bblock *block = in->insn.block;
   const uint32_t op = nir_intrinsic_atomic_op(in);
   nir_operand *data = nir_mem_write_data_operand(in);
   if (!data)
      return false;
   // An exchange needs a uniform operand, since then it makes no difference whose value is stored
   // last. The other operations need an ALU opcode to reduce with.
   if (!(op == ATOMIC_XCHG ? !nir_def_divergent_at_block(data->value, block) : atomic_op_alu(op) >= 0))
      return false;
   // Asked at the atomic's block, because a value that is uniform inside a loop may differ outside
   // it between invocations that left in different iterations.
   for (unsigned a : addresses)
      if (nir_def_divergent_at_block(in->src[a].value, block))
         return false;
   const uint32_t mask = enclosing_single_invocation_bits(block);
   // At most one invocation of the subgroup gets here, so a reduction would add work and save
   // nothing.
   if (mask & 8)
      return false;
   if (compute_like(shader->info.stage)) {
      // Only dimensions longer than 1 have to be pinned. With a workgroup of 8x1x1, needed is 1
      // and a surrounding id.x == 3 suffices; a variable size requires all three bits.
      uint32_t needed = 0;
      for (unsigned d = 0; d < 3; d++)
         if (shader->info.workgroup_size_variable || shader->info.workgroup_size[d] > 1)
            needed |= 1u << d;
      if ((mask & needed) == needed)
         return false; // at most one invocation per workgroup gets here
   }
   return true;
}

// Emits one subgroup intrinsic at the cursor. reduction_op matters only for reduce and
// exclusive_scan; other callers pass 0.
nir_value *subgroup_op(nir_build_ctx *b, uint32_t id, nir_value *src, uint32_t reduction_op, unsigned n, unsigned bits,
                       nir_value *src1 = nullptr)
{
   nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, id);
   in->num_components = (uint8_t)n;
   if (src)
      in->src[0].value = src;
   if (src1)
      in->src[1].value = src1;
   if (id == nir_intrinsic_reduce || id == nir_intrinsic_exclusive_scan)
      nir_intrinsic_set_reduction_op(in, reduction_op);
   // A cluster size of 0 makes the reduction span the whole subgroup.
   if (id == nir_intrinsic_reduce)
      nir_intrinsic_set_cluster_size(in, 0);
   nir_value_setup(&in->insn, &in->def, n, bits);
   nir_builder_emit_instr(b, &in->insn);
   return &in->def;
}

nir_value *undef_at_top(nir_build_ctx *b, unsigned bits)
{
   nir_build_ctx top = nir_builder_at(b->impl, nir_insert_before_block, nir_impl_entry_block(b->impl));
   return nir_builder_undef(&top, 1, bits);
}

// Example for an add with operands 5, 2 and 7 and an old value of 100: the scan gives 0, 5 and 7,
// the elected invocation adds 14, and the three results are 100, 105 and 107, as if the atomics
// had run one after another.
void rewrite(nir_build_ctx *b, nir_intrinsic_insn *in, bool skip_helper_guard)
{
   const uint32_t op = nir_intrinsic_atomic_op(in);
   const bool xchg = op == ATOMIC_XCHG;
   const uint32_t alu = xchg ? 0 : (uint32_t)atomic_op_alu(op);
   // Subtractions are summed and the sum is subtracted once. With operands 5, 2 and 7 and old
   // value 100, memory ends at 86 and the results are 100 - 0, 100 - 5 and 100 - 7.
   const uint32_t scan_op = op == ATOMIC_ISUB ? (uint32_t)nir_op_iadd : alu;
   nir_operand *data_op = nir_mem_write_data_operand(in);
   nir_value *d = data_op->value, *r = &in->def;
   nir_builder_set_cursor(b, nir_insert_before_instr, &in->insn);

   nir_if_node *guard = nullptr;
   // Helper invocations must have no side effects, so they are kept out of both the reduction and
   // the election; otherwise their operands would be counted or one of them could be elected.
   if (b->shader->info.stage == ZORN_SHADER_FRAGMENT && !skip_helper_guard) {
      nir_value *helper = subgroup_op(b, nir_intrinsic_is_helper_invocation, nullptr, 0, 1, 1);
      guard = nir_builder_open_if(b, nir_builder_alu_1src(b, nir_op_inot, helper));
   }
   // The result's uses wait on a stand-in until the new result exists.
   const bool used = nir_value_has_uses(r);
   // The new code reads r itself in a phi. Parking the old uses first lets them be redirected at
   // the end without redirecting that phi as well.
   const uint8_t divergent = r->divergent;
   nir_value *stand_in = used ? undef_at_top(b, r->bit_size) : nullptr;
   if (used)
      nir_value_move_all_uses(r, stand_in);

   nir_value *t, *prefix = nullptr;
   // A divergent operand whose result is used needs the scan anyway, so the total comes from it:
   // the last invocation's prefix combined with its own operand, 7 + 7 = 14 in the example. In the
   // other cases a reduce is enough, and an exchange stores its uniform operand unchanged.
   if (xchg || !used || !d->divergent) {
      t = xchg ? d : subgroup_op(b, nir_intrinsic_reduce, d, scan_op, 1, d->bit_size);
   } else {
      prefix = subgroup_op(b, nir_intrinsic_exclusive_scan, d, scan_op, 1, d->bit_size);
      nir_value *last = subgroup_op(b, nir_intrinsic_last_invocation, nullptr, 0, 1, 32);
      nir_value *inclusive = nir_builder_alu_2src(b, scan_op, prefix, d);
      t = subgroup_op(b, nir_intrinsic_read_invocation, inclusive, 0, 1, d->bit_size, last);
   }
   nir_operand_set_value(data_op, t);

   nir_if_node *elected = nir_builder_open_if(b, subgroup_op(b, nir_intrinsic_elect, nullptr, 0, 1, 1));
   // The original atomic is moved into the branch, not copied, so its remaining indices and
   // operands stay as they are. The cursor then goes behind it, to continue inside the branch.
   nir_instr_move_to_cursor(b->cursor.kind, b->cursor.target, &in->insn);
   nir_builder_set_cursor(b, nir_insert_after_instr, &in->insn);
   nir_value *result = nullptr;
   if (!used) {
      nir_builder_close_if(b, elected);
   } else if (xchg) {
      nir_builder_close_if(b, elected);
      // The elected invocation receives the old memory value; the others see d, as if they had
      // exchanged after it.
      result = nir_builder_if_merge_phi(b, r, d);
   } else {
      nir_builder_open_else(b, elected);
      nir_value *u = undef_at_top(b, r->bit_size);
      nir_builder_close_if(b, elected);
      // Elect and read_first_invocation both pick the lowest active invocation, so the value read
      // is the real old one and not the undefined value the others bring to the phi.
      nir_value *old = subgroup_op(b, nir_intrinsic_read_first_invocation, nir_builder_if_merge_phi(b, r, u), 0, 1,
                                   r->bit_size);
      if (!prefix)
         prefix = subgroup_op(b, nir_intrinsic_exclusive_scan, d, scan_op, 1, d->bit_size);
      // Uses the atomic's own opcode, not scan_op, so that a subtraction subtracts the prefix. The
      // first invocation's prefix is the identity, which leaves it the old value.
      result = nir_builder_alu_2src(b, alu, old, prefix);
   }
   // Helpers skipped the whole sequence, so the merge after the guard gives them an undefined
   // result.
   if (guard) {
      nir_builder_open_else(b, guard);
      nir_value *u = result ? undef_at_top(b, r->bit_size) : nullptr;
      nir_builder_close_if(b, guard);
      if (result)
         result = nir_builder_if_merge_phi(b, result, u);
   }
   if (used) {
      // Divergence is not recomputed between rewrites, and a later atomic may take this result as
      // its operand and test the flag.
      result->divergent = divergent;
      nir_value_move_all_uses(stand_in, result);
      nir_instr_remove_and_free(nir_value_producer(stand_in));
   }
}

} // namespace

bool nir_pass_uniform_atomics(nir_shader_ir *shader, bool fs_atomics_predicated)
{
   const nir_shader_info &info = shader->info;
   // With a fixed workgroup of 1x1x1 there are no other invocations to combine with.
   if (compute_like(info.stage) && !info.workgroup_size_variable && info.workgroup_size[0] == 1 &&
       info.workgroup_size[1] == 1 && info.workgroup_size[2] == 1)
      return false;
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      // Divergence is computed only for a body with an atomic this pass handles.
      bool any_atomic = false;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         any_atomic |= i->kind == nir_insn_intrinsic &&
                       !address_operands(nir_insn_as_intrinsic(i)->intrinsic).empty();
      });
      if (!any_atomic) {
         nir_impl_settle_metadata(false, impl, nir_md_none);
         continue;
      }
      // eligible() and rewrite() read the divergence flags, so they have to be up to date before
      // the atomics are collected.
      nir_impl_ensure_metadata(impl, nir_md_block_numbers | nir_md_divergence);
      // Collected before the first rewrite, because rewriting moves atomics and splits blocks
      // under the walk. Eligibility is thus decided on the unchanged body.
      std::vector<nir_intrinsic_insn *> atomics;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         if (i->kind == nir_insn_intrinsic && eligible(shader, nir_insn_as_intrinsic(i)))
            atomics.push_back(nir_insn_as_intrinsic(i));
      });
      // The position is only a start; rewrite() sets the cursor to its atomic.
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
      b.fold_constants = false;
      for (nir_intrinsic_insn *in : atomics)
         rewrite(&b, in, fs_atomics_predicated);
      // The new ifs change the control flow, so no metadata is kept once an atomic has been
      // rewritten.
      progress |= nir_impl_settle_metadata(!atomics.empty(), impl, nir_md_none);
   }
   return progress;
}
