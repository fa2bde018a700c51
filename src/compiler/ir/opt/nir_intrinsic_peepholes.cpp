// Intrinsic peepholes: local rewrites around intrinsics. Atomics whose effect is a plain load or
// store become such accesses (flagged atomic), an atomic add of a negation a subtract, an
// exclusive scan finished by every use an inclusive scan, sample-mask tests the helper flag, a
// front-face sign select a multiplication, a select of two shuffles one shuffle, a negated
// inverse ballot of a constant the ballot of the negated constant, and iand/ior trees over a
// quad a quad vote.
#include <cstring>

#include "compiler/ir/opt/nir_cse.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/analysis/nir_divergence.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/opt/nir_io_operands.h"
#include "compiler/ir/opt/nir_late_opt.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_registers.h"
#include "util/format/format_desc.h"

namespace {

// The numbers matter: nir_atomic_identity_to_load accepts operations up to op_ixor by comparing
// values, so an operation without an identity constant must stay above it.
enum atomic_op : uint32_t {
   op_iadd = 0, op_isub = 1, op_imin = 2, op_umin = 3, op_imax = 4, op_umax = 5,
   op_iand = 6, op_ior = 7, op_ixor = 8, op_xchg = 9,
};

// Selects the atomics handed to atomic_rules. Compare-and-swap forms fall to the default, since
// the rules here work with a single data operand.
bool is_peephole_atomic(uint32_t id)
{
   switch (id) {
   case nir_intrinsic_bindless_image_atomic:
   case nir_intrinsic_deref_atomic:
   case nir_intrinsic_global_atomic:
   case nir_intrinsic_image_atomic:
   case nir_intrinsic_image_deref_atomic:
   case nir_intrinsic_image_heap_atomic:
   case nir_intrinsic_shared_atomic:
   case nir_intrinsic_ssbo_atomic: return true;
   default: return false;
   }
}

// Moves the value's top bit into bit 63 and shifts back arithmetically: 0xff at 8 bits gives -1,
// 0x7f stays 127.
int64_t sign_extend(uint64_t v, unsigned bits)
{
   if (bits >= 64)
      return (int64_t)v;
   const unsigned shift = 64 - bits;
   return (int64_t)(v << shift) >> shift;
}

// The constant behind an operand's first component, sign-extended.
bool scalar_constant(nir_value *v, int64_t *out)
{
   const nir_scalar_ref s = nir_scalar_follow_copies(v, 0);
   const nir_const_slot *k = nir_value_constant_slots(s.value);
   if (!k)
      return false;
   *out = sign_extend(nir_const_slot_zext(k[s.component], s.value->bit_size), s.value->bit_size);
   return true;
}

// 64 bits is handled apart because 1 << 63 does not fit the signed type. At 8 bits this pair of
// helpers gives -128 and 127.
int64_t smallest_signed(unsigned bits)
{
   return bits >= 64 ? INT64_MIN : -(INT64_C(1) << (bits - 1));
}
int64_t largest_signed(unsigned bits)
{
   return bits >= 64 ? INT64_MAX : (INT64_C(1) << (bits - 1)) - 1;
}

// An image atomic with format 0 is refused, because the load or store that replaces it takes its
// data type from the format. Intrinsics with no format index pass.
bool format_allows_plain_access(const nir_intrinsic_insn *in)
{
   return !nir_intrinsic_has_format(in) || nir_intrinsic_format(in) != 0;
}

nir_value *zero32(nir_build_ctx *b)
{
   return nir_builder_imm_int(b, 0, 32);
}

// A format that is neither pure signed nor pure unsigned counts as float. The base type and the
// bit size are combined into one type code, so a pure unsigned format at 32 bits gives uint32.
nir_alu_type_code image_type(const nir_intrinsic_insn *in, unsigned bits)
{
   const pipe_format f = (pipe_format)nir_intrinsic_format(in);
   const nir_alu_type_code base = util_format_desc_is_pure_sint(f)   ? nir_type_int
                                  : util_format_desc_is_pure_uint(f) ? nir_type_uint
                                                                     : nir_type_float;
   return (nir_alu_type_code)(base | bits);
}

// Keeps the access flags the atomic had and adds the atomic flag, so that the replacement is still
// treated as an atomic access. Coherence is the caller's choice.
uint32_t plain_access(const nir_intrinsic_insn *atomic, bool coherent)
{
   const uint32_t own = nir_intrinsic_has_access(atomic) ? nir_intrinsic_access(atomic) : 0;
   return own | (coherent ? ACCESS_COHERENT : 0) | NIR_ACCESS_ATOMIC;
}

// The modes must equal shared exactly. A deref that may also point to other memory, or an operand
// that is no deref, gives false, and the callers then mark the access coherent.
bool deref_is_shared_only(nir_intrinsic_insn *atomic)
{
   const nir_deref_insn *d = nir_value_deref(atomic->src[0].value);
   return d && d->modes == nir_var_mem_shared;
}

// Builds an intrinsic at the builder's cursor with its sources in the order given, which must be
// the order that intrinsic expects. Stores pass 0 bits because they have no result to set up.
// Other indices, such as access and write mask, are left to the caller.
nir_intrinsic_insn *emit(nir_build_ctx *b, uint32_t id, std::initializer_list<nir_value *> srcs,
                         unsigned components, unsigned bits)
{
   nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, id);
   unsigned i = 0;
   for (nir_value *v : srcs)
      in->src[i++].value = v;
   in->num_components = (uint8_t)components;
   if (nir_intrinsic_table[id].has_dest)
      nir_value_setup(&in->insn, &in->def, components, bits);
   nir_builder_emit_instr(b, &in->insn);
   return in;
}

void copy_image_indices(nir_intrinsic_insn *to, const nir_intrinsic_insn *from)
{
   nir_intrinsic_set_image_dim(to, nir_intrinsic_image_dim(from));
   nir_intrinsic_set_image_array(to, nir_intrinsic_image_array(from));
   nir_intrinsic_set_format(to, nir_intrinsic_format(from));
}

// Sets natural alignment: a 32-bit access gets a multiple of 4 and offset 0. Sizes below 8 bits
// would divide to 0, so they use 1. Intrinsics lacking an access or alignment index skip that
// part.
void set_plain_memory_indices(nir_intrinsic_insn *to, unsigned bits, uint32_t access)
{
   if (nir_intrinsic_has_access(to))
      nir_intrinsic_set_access(to, access);
   if (nir_intrinsic_has_align_mul(to)) {
      nir_intrinsic_set_align_mul(to, bits / 8 ? bits / 8 : 1);
      nir_intrinsic_set_align_offset(to, 0);
   }
}

// ---- Rules on atomics ----------------------------------------------------------------------

bool add_of_negation(nir_build_ctx *b, nir_intrinsic_insn *atomic)
{
   if (nir_intrinsic_atomic_op(atomic) != op_iadd)
      return false;
   nir_operand *data = nir_mem_write_data_operand(atomic);
   const nir_scalar_ref s = nir_scalar_follow_copies(data->value, 0);
   nir_insn *p = nir_value_producer(s.value);
   if (p->kind != nir_insn_alu || nir_insn_as_alu(p)->op != nir_op_ineg)
      return false;
   nir_alu_insn *neg = nir_insn_as_alu(p);
   nir_value *src = neg->src[0].src.value;
   // The data may be one channel of a wider negation, so the channel is mapped through the
   // negation's own swizzle to find which component of its source was negated.
   const unsigned c = neg->src[0].swizzle[s.component];
   nir_value *v = src;
   // A scalar source can be used directly. Otherwise the channel is extracted just ahead of the
   // atomic, so that it is defined before the atomic reads it.
   if (src->num_components != 1 || c != 0) {
      *b = nir_builder_at(b->impl, nir_insert_before_instr, &atomic->insn);
      v = nir_builder_channel_of(b, src, c);
   }
   nir_operand_set_value(data, v);
   nir_intrinsic_set_atomic_op(atomic, op_isub);
   return true;
}

// Finds operations whose outcome does not depend on the old memory value, such as iand with 0 or
// umin with 0, and makes them exchanges in place. The returned old value is the same either way.
// nir_atomic_xchg_to_store can then pick up the exchange if its result is unused.
bool absorbing_constant(nir_intrinsic_insn *atomic)
{
   int64_t k;
   if (!scalar_constant(nir_mem_write_data_operand(atomic)->value, &k))
      return false;
   const unsigned bits = atomic->def.bit_size;
   bool absorbs;
   // The constant was sign-extended, so -1 means all ones at whatever width, which is the largest
   // unsigned value for umax and the absorbing mask for ior.
   switch (nir_intrinsic_atomic_op(atomic)) {
   case op_imin: absorbs = k == smallest_signed(bits); break;
   case op_umin: absorbs = k == 0; break;
   case op_imax: absorbs = k == largest_signed(bits); break;
   case op_umax: absorbs = k == -1; break;
   case op_iand: absorbs = k == 0; break;
   case op_ior: absorbs = k == -1; break;
   default: absorbs = false; break;
   }
   if (absorbs)
      nir_intrinsic_set_atomic_op(atomic, op_xchg);
   return absorbs;
}

} // namespace

// Replaces an exchange whose old value nobody reads with a store. It returns false, leaving the
// atomic in place, if the result has uses, the format is unknown or the intrinsic is not handled.
// On success the atomic is detached, so the caller must stop working on it.
bool nir_atomic_xchg_to_store(nir_build_ctx *b, nir_intrinsic_insn *atomic)
{
   if (nir_intrinsic_atomic_op(atomic) != op_xchg || nir_value_has_uses(&atomic->def) ||
       !format_allows_plain_access(atomic))
      return false;
   *b = nir_builder_at(b->impl, nir_insert_before_instr, &atomic->insn);
   nir_value *data = nir_mem_write_data_operand(atomic)->value;
   const unsigned n = data->num_components, bits = atomic->def.bit_size;
   // One bit for each written component: a scalar gives 1.
   const uint32_t mask = (1u << n) - 1;
   nir_intrinsic_insn *store;
   switch (atomic->intrinsic) {
   case nir_intrinsic_image_atomic:
   case nir_intrinsic_image_deref_atomic:
   case nir_intrinsic_image_heap_atomic:
   case nir_intrinsic_bindless_image_atomic: {
      const uint32_t id = atomic->intrinsic == nir_intrinsic_image_atomic         ? nir_intrinsic_image_store
                          : atomic->intrinsic == nir_intrinsic_image_deref_atomic ? nir_intrinsic_image_deref_store
                          : atomic->intrinsic == nir_intrinsic_image_heap_atomic  ? nir_intrinsic_image_heap_store
                                                                                  : nir_intrinsic_bindless_image_store;
      // Image stores take the image, coordinate and sample sources unchanged, then the data, then
      // a level of detail, which is zero here.
      store = emit(b, id, {atomic->src[0].value, atomic->src[1].value, atomic->src[2].value, data, zero32(b)}, n, 0);
      copy_image_indices(store, atomic);
      nir_intrinsic_set_access(store, plain_access(atomic, true));
      nir_intrinsic_set_src_type(store, image_type(atomic, bits));
      break;
   }
   case nir_intrinsic_global_atomic:
      store = emit(b, nir_intrinsic_store_global, {data, atomic->src[0].value}, n, 0);
      set_plain_memory_indices(store, bits, ACCESS_COHERENT | NIR_ACCESS_ATOMIC);
      nir_intrinsic_set_write_mask(store, mask);
      break;
   case nir_intrinsic_shared_atomic:
      // The memory stores take the data first and the address after it, while store_deref below
      // takes the deref first. Shared memory keeps the atomic's base offset and is not marked
      // coherent.
      store = emit(b, nir_intrinsic_store_shared, {data, atomic->src[0].value}, n, 0);
      nir_intrinsic_set_base(store, nir_intrinsic_base(atomic));
      set_plain_memory_indices(store, bits, NIR_ACCESS_ATOMIC);
      nir_intrinsic_set_write_mask(store, mask);
      break;
   case nir_intrinsic_ssbo_atomic:
      store = emit(b, nir_intrinsic_store_ssbo, {data, atomic->src[0].value, atomic->src[1].value}, n, 0);
      set_plain_memory_indices(store, bits, plain_access(atomic, true));
      nir_intrinsic_set_offset_shift(store, nir_intrinsic_offset_shift(atomic));
      nir_intrinsic_set_write_mask(store, mask);
      break;
   case nir_intrinsic_deref_atomic:
      store = emit(b, nir_intrinsic_store_deref, {atomic->src[0].value, data}, n, 0);
      nir_intrinsic_set_write_mask(store, mask);
      nir_intrinsic_set_access(store, plain_access(atomic, !deref_is_shared_only(atomic)));
      break;
   default: return false;
   }
   nir_instr_detach(&atomic->insn);
   return true;
}

// Replaces an atomic that writes back what it read with a load, for example an add of 0 or an iand
// with all ones. Unlike the store rewrite it accepts a result that is in use, and those uses move
// to the load.
bool nir_atomic_identity_to_load(nir_build_ctx *b, nir_intrinsic_insn *atomic)
{
   int64_t k;
   const uint32_t op = nir_intrinsic_atomic_op(atomic);
   if (op > op_ixor || !format_allows_plain_access(atomic) ||
       !scalar_constant(nir_mem_write_data_operand(atomic)->value, &k))
      return false;
   const unsigned bits = atomic->def.bit_size;
   // The constant that leaves memory unchanged: at 8 bits 127 for imin and -128 for imax, all ones
   // for umin and iand, and 0 for iadd, isub, umax, ior and ixor.
   const int64_t identity = op == op_imin                     ? largest_signed(bits)
                            : op == op_umin || op == op_iand ? -1
                            : op == op_imax                  ? smallest_signed(bits)
                                                             : 0;
   if (k != identity)
      return false;
   *b = nir_builder_at(b->impl, nir_insert_before_instr, &atomic->insn);
   nir_intrinsic_insn *load;
   switch (atomic->intrinsic) {
   case nir_intrinsic_image_atomic:
   case nir_intrinsic_image_deref_atomic:
   case nir_intrinsic_image_heap_atomic:
   case nir_intrinsic_bindless_image_atomic: {
      const uint32_t id = atomic->intrinsic == nir_intrinsic_image_atomic         ? nir_intrinsic_image_load
                          : atomic->intrinsic == nir_intrinsic_image_deref_atomic ? nir_intrinsic_image_deref_load
                          : atomic->intrinsic == nir_intrinsic_image_heap_atomic  ? nir_intrinsic_image_heap_load
                                                                                  : nir_intrinsic_bindless_image_load;
      load = emit(b, id, {atomic->src[0].value, atomic->src[1].value, atomic->src[2].value, zero32(b)}, 1, bits);
      copy_image_indices(load, atomic);
      nir_intrinsic_set_access(load, plain_access(atomic, true));
      nir_intrinsic_set_dest_type(load, image_type(atomic, bits));
      break;
   }
   case nir_intrinsic_global_atomic:
      load = emit(b, nir_intrinsic_load_global, {atomic->src[0].value}, 1, bits);
      set_plain_memory_indices(load, bits, ACCESS_COHERENT | NIR_ACCESS_ATOMIC);
      break;
   case nir_intrinsic_shared_atomic:
      load = emit(b, nir_intrinsic_load_shared, {atomic->src[0].value}, 1, bits);
      nir_intrinsic_set_base(load, nir_intrinsic_base(atomic));
      set_plain_memory_indices(load, bits, NIR_ACCESS_ATOMIC);
      break;
   case nir_intrinsic_ssbo_atomic:
      load = emit(b, nir_intrinsic_load_ssbo, {atomic->src[0].value, atomic->src[1].value}, 1, bits);
      set_plain_memory_indices(load, bits, plain_access(atomic, true));
      nir_intrinsic_set_offset_shift(load, nir_intrinsic_offset_shift(atomic));
      break;
   case nir_intrinsic_deref_atomic:
      load = emit(b, nir_intrinsic_load_deref, {atomic->src[0].value}, 1, bits);
      nir_intrinsic_set_access(load, plain_access(atomic, !deref_is_shared_only(atomic)));
      break;
   default: return false;
   }
   // The uses must move before the atomic is detached. The load stands where the atomic stood, so
   // it is defined ahead of all of them.
   nir_value_move_all_uses(&atomic->def, &load->def);
   nir_instr_detach(&atomic->insn);
   return true;
}

namespace {

// State shared by the rules during one run of the pass. The pass sets impl for each function and
// clears demoted for each block, while options and entry stay fixed. Both of those pointers may be
// null, so the rules reach options through opt.
struct peephole_state {
   nir_shader_ir *shader;
   nir_func_body *impl;
   const nir_compiler_options *o;
   nir_func_body *entry;
   bool demoted; // a demote or terminate was passed in this block
};

// Reads one option flag through a member pointer. With no options at all the flag counts as off,
// so the rules behind it do not run.
bool opt(const peephole_state *st, uint8_t nir_compiler_options::*flag)
{
   return st->o && st->o->*flag;
}

// The order lets one rule feed the next: an unused umax with all ones becomes an exchange and then
// a store, and an add of a negated zero becomes a subtract of zero and then a load.
bool atomic_rules(peephole_state *st, nir_intrinsic_insn *in)
{
   nir_build_ctx b = nir_builder_at(st->impl, nir_insert_after_instr, &in->insn);
   b.fold_constants = false;
   bool progress = false;
   if (opt(st, &nir_compiler_options::opt_atomic_isub))
      progress |= add_of_negation(&b, in);
   progress |= absorbing_constant(in);
   // Once the exchange has become a store the atomic is detached, so the function returns at once
   // instead of offering it to the load rule.
   if (opt(st, &nir_compiler_options::opt_atomic_to_load_store)) {
      if (nir_atomic_xchg_to_store(&b, in))
         return true;
      progress |= nir_atomic_identity_to_load(&b, in);
   }
   return progress;
}

// ---- Scans ----------------------------------------------------------------------------------

nir_use_ring *nir_value_first_use(nir_value *v)
{
   return v->uses.next != &v->uses ? v->uses.next : nullptr;
}
nir_use_ring *nir_value_next_use(nir_value *v, nir_use_ring *u)
{
   return u->next != &v->uses ? u->next : nullptr;
}

// Stops at the first use the callback rejects, and a value without uses gives true. The ring is
// walked live, so the callback must not remove or move uses.
template <typename F>
bool for_each_use(nir_value *v, F f)
{
   for (nir_use_ring *u = nir_value_first_use(v); u; u = nir_value_next_use(v, u))
      if (!f(nir_operand_from_use(u)))
         return false;
   return true;
}

// The scan's source scalar read by the other operand of a one-component ALU user.
bool finishes_scan(nir_intrinsic_insn *scan, const nir_operand *use, uint32_t op)
{
   if (nir_operand_is_if_condition(use))
      return false;
   nir_insn *user = nir_operand_parent_insn(use);
   if (user->kind != nir_insn_alu)
      return false;
   nir_alu_insn *alu = nir_insn_as_alu(user);
   if (alu->op != op || alu->def.num_components != 1)
      return false;
   if (nir_alu_type_base(nir_alu_op_table[op].output_type) == nir_type_float &&
       nir_alu_fp_math_ctrl(alu) >= 8)
      return false;
   // Either operand may hold the scan; the other must resolve to the scan's source. A user that
   // combines the scan with itself fails, because its other operand resolves to the scan and not
   // to that source.
   const unsigned self = &alu->src[0].src == use ? 0 : 1;
   const nir_alu_operand &other = alu->src[1 - self];
   const nir_scalar_ref mine = nir_scalar_follow_copies(scan->src[0].value, 0);
   const nir_scalar_ref theirs = nir_scalar_follow_copies(other.src.value, other.swizzle[0]);
   return mine.value == theirs.value && mine.component == theirs.component;
}

// Combining an exclusive scan with the invocation's own value is what an inclusive scan returns:
// for iadd over 3, 4, 5 the exclusive results 0, 3, 7 become 3, 7, 12. One use of a different kind
// would still need the exclusive result, so all of them must qualify before anything changes.
bool exclusive_to_inclusive(peephole_state *st, nir_intrinsic_insn *scan)
{
   if (scan->def.num_components != 1)
      return false;
   const uint32_t op = nir_intrinsic_reduction_op(scan);
   if (op == nir_op_fmin || op == nir_op_fmax)
      return false;
   if (!for_each_use(&scan->def, [&](nir_operand *u) { return finishes_scan(scan, u, op); }))
      return false;
   // The new scan goes where the old one is, so it is defined before all the users it replaces,
   // wherever they are.
   nir_build_ctx b = nir_builder_at(st->impl, nir_insert_before_instr, &scan->insn);
   nir_value *x = scan->src[0].value;
   nir_intrinsic_insn *inc = emit(&b, nir_intrinsic_inclusive_scan, {x}, x->num_components, x->bit_size);
   nir_intrinsic_set_reduction_op(inc, op);
   // Takes the first use anew each time, because detaching the user drops its use from the ring.
   // The loop depends on that to end.
   while (nir_use_ring *u = nir_value_first_use(&scan->def)) {
      nir_alu_insn *alu = nir_insn_as_alu(nir_operand_parent_insn(nir_operand_from_use(u)));
      nir_value_move_all_uses(&alu->def, &inc->def);
      nir_instr_detach(&alu->insn);
   }
   nir_instr_detach(&scan->insn);
   return true;
}

// ---- Sample mask ------------------------------------------------------------------------------

bool is_zero_constant(nir_value *v)
{
   int64_t k;
   return v->num_components == 1 && scalar_constant(v, &k) && k == 0 &&
          nir_value_producer(nir_scalar_follow_copies(v, 0).value)->kind == nir_insn_load_const;
}

// A comparison of the input sample mask with zero asks whether this is a helper invocation: ieq
// becomes the helper flag, ine its negation. Each rewritten comparison gets its own flag load, and
// the mask load stays in place for other uses.
bool sample_mask_to_helper(peephole_state *st, nir_intrinsic_insn *load)
{
   bool progress = false;
   for (nir_use_ring *u = nir_value_first_use(&load->def), *next; u; u = next) {
      next = nir_value_next_use(&load->def, u);
      nir_operand *use = nir_operand_from_use(u);
      if (nir_operand_is_if_condition(use))
         continue;
      nir_insn *user = nir_operand_parent_insn(use);
      if (user->kind != nir_insn_alu)
         continue;
      nir_alu_insn *cmp = nir_insn_as_alu(user);
      if ((cmp->op != nir_op_ieq && cmp->op != nir_op_ine) || cmp->def.num_components != 1)
         continue;
      const unsigned other = &cmp->src[0].src == use ? 1 : 0;
      if (!is_zero_constant(cmp->src[other].src.value))
         continue;
      // A value's uses all lie in one function, so the first comparison found outside the
      // entrypoint ends the search. A shader without an entrypoint stops here as well.
      if (nir_cf_node_owner_impl(&user->block->cf) != st->entry)
         break;
      // At the top of the entry block the flag is defined ahead of any comparison in the function,
      // whichever block holds it.
      nir_build_ctx b = nir_builder_at(st->entry, nir_insert_before_block, nir_impl_entry_block(st->entry));
      nir_intrinsic_insn *helper = emit(&b, nir_intrinsic_load_helper_invocation, {}, 1, 1);
      nir_value *v = &helper->def;
      if (cmp->op == nir_op_ine) {
         b = nir_builder_at(st->entry, nir_insert_after_instr, &helper->insn);
         b.fold_constants = false;
         v = nir_builder_alu_1src(&b, nir_op_inot, v);
      }
      // Moves next past any further use held by this same comparison, since detaching the
      // comparison would leave next pointing at a use no longer in the ring.
      while (next && nir_operand_parent_insn(nir_operand_from_use(next)) == user)
         next = nir_value_next_use(&load->def, next);
      nir_value_move_all_uses(&cmp->def, v);
      nir_instr_detach(&cmp->insn);
      progress = true;
   }
   return progress;
}

// ---- ALU rules --------------------------------------------------------------------------------

nir_intrinsic_insn *producer_intrinsic(nir_value *v, uint32_t id)
{
   nir_insn *p = nir_value_producer(v);
   return p->kind == nir_insn_intrinsic ? nir_insn_as_intrinsic_of(p, id) : nullptr;
}

// True for exactly one use; a value with none gives false. An if condition as that single use
// counts only when allow_if is set.
bool only_use(nir_value *v, bool allow_if)
{
   nir_use_ring *u = nir_value_first_use(v);
   if (!u || nir_value_next_use(v, u))
      return false;
   return allow_if || !nir_operand_is_if_condition(nir_operand_from_use(u));
}

// An inverse ballot reads the invocation's own bit of a mask, so negating the result equals
// negating the mask: with mask 0101, invocation 1 reads 0 and the inot gives 1, which is bit 1 of
// 1010. The ballot is edited in place, so this inot must be its single user, or others would see
// the flipped value.
bool negated_inverse_ballot(peephole_state *st, nir_alu_insn *alu)
{
   if (alu->op != nir_op_inot || alu->def.bit_size != 1)
      return false;
   nir_intrinsic_insn *ib = producer_intrinsic(alu->src[0].src.value, nir_intrinsic_inverse_ballot);
   if (!ib || !only_use(&ib->def, true) ||
       nir_value_producer(ib->src[0].value)->kind != nir_insn_load_const)
      return false;
   // The negated mask is built ahead of the ballot, which reads it.
   nir_build_ctx b = nir_builder_at(st->impl, nir_insert_before_instr, &ib->insn);
   b.fold_constants = false;
   nir_value *negated = nir_builder_alu_1src(&b, nir_op_inot, ib->src[0].value);
   nir_operand_set_value(&ib->src[0], negated);
   // The inot becomes a mov of the ballot, so its own users need no change.
   alu->op = nir_op_mov;
   return true;
}

bool identity_swizzles(const nir_alu_insn *alu)
{
   for (unsigned s = 0; s < nir_alu_op_table[alu->op].num_inputs; s++)
      if (!nir_alu_src_swizzle_is_identity(alu, s))
         return false;
   return true;
}

// Turns a select between two shuffles of the same value into one shuffle whose index is selected.
// Both shuffles must have no other use, otherwise they would remain and the new shuffle would be
// an addition.
bool select_of_shuffles(peephole_state *st, nir_alu_insn *sel)
{
   // The new shuffle sits at the select, later than the old ones. A demote or terminate in between
   // could change which invocations supply data, so a block that has passed one is left alone, and
   // the shuffles must be in the select's block for that flag to cover them.
   if (sel->op != nir_op_bcsel || st->demoted || !identity_swizzles(sel))
      return false;
   nir_intrinsic_insn *a = producer_intrinsic(sel->src[1].src.value, nir_intrinsic_shuffle);
   nir_intrinsic_insn *c = producer_intrinsic(sel->src[2].src.value, nir_intrinsic_shuffle);
   if (!a || !c || a == c || a->insn.block != sel->insn.block || c->insn.block != sel->insn.block ||
       !only_use(&a->def, false) || !only_use(&c->def, false) || a->src[0].value != c->src[0].value)
      return false;
   nir_build_ctx b = nir_builder_at(st->impl, nir_insert_before_instr, &sel->insn);
   b.fold_constants = false;
   nir_value *index = nir_builder_alu_3src(&b, nir_op_bcsel, sel->src[0].src.value, a->src[1].value, c->src[1].value);
   nir_value *x = a->src[0].value;
   nir_intrinsic_insn *sh = emit(&b, nir_intrinsic_shuffle, {x, index}, x->num_components, x->bit_size);
   nir_value_move_all_uses(&sel->def, &sh->def);
   nir_instr_detach(&sel->insn);
   return true;
}

// ---- Front-face sign ----------------------------------------------------------------------------

bool used_only_as_float(nir_value *v, unsigned depth);

// Decides whether one use reads the value as a float. Movs, vector builders and the data operands
// of a select merely pass bits along, so the answer comes from their own uses. Kinds not handled
// here, phis among them, give false.
bool operand_used_as_float(const nir_operand *use, unsigned depth)
{
   if (nir_operand_is_if_condition(use))
      return false;
   nir_insn *user = nir_operand_parent_insn(use);
   if (user->kind == nir_insn_alu) {
      nir_alu_insn *alu = nir_insn_as_alu(user);
      unsigned s = 0;
      // The search has no bound of its own: it relies on the use belonging to one of this
      // instruction's operands.
      while (&alu->src[s].src != use)
         s++;
      const bool passes_through = alu->op == nir_op_mov || alu->op == nir_op_vec2 || alu->op == nir_op_vec3 ||
                                  alu->op == nir_op_vec4 || alu->op == nir_op_vec8 || alu->op == nir_op_vec16 ||
                                  (alu->op == nir_op_bcsel && s != 0);
      // The depth limit bounds the recursion. A longer chain counts as not float, which merely
      // forgoes the rewrite.
      if (passes_through)
         return depth < 8 && used_only_as_float(&alu->def, depth + 1);
      return nir_alu_type_base(nir_alu_op_table[alu->op].input_types[s]) == nir_type_float;
   }
   if (user->kind == nir_insn_intrinsic) {
      const uint32_t id = nir_insn_as_intrinsic(user)->intrinsic;
      // A range test on intrinsic numbers, so it holds only while the six derivatives stay next to
      // each other in the enumeration.
      return id >= nir_intrinsic_ddx && id <= nir_intrinsic_ddy_fine; // the six derivatives
   }
   if (user->kind == nir_insn_tex) {
      const nir_tex_insn *tex = nir_insn_as_tex(user);
      for (unsigned s = 0; s < tex->num_srcs; s++)
         if (&tex->src[s].src == use)
            return tex->src[s].src_type != nir_tex_src_backend1 && tex->src[s].src_type != nir_tex_src_backend2 &&
                   nir_alu_type_base(nir_tex_src_value_type(tex, s)) == nir_type_float;
   }
   return false;
}

bool used_only_as_float(nir_value *v, unsigned depth)
{
   return for_each_use(v, [&](nir_operand *u) { return operand_used_as_float(u, depth); });
}

// Rewrites a select of a or -a on the front-face flag as a times a sign of 1.0 or -1.0: with a =
// 2.5 a back face gives -2.5 both ways. A select copies bits exactly but a float multiplication
// need not, hence the demand that all uses read the result as a float.
bool front_face_sign(peephole_state *st, nir_alu_insn *sel)
{
   if (sel->op != nir_op_bcsel || sel->def.bit_size != 32 ||
       !producer_intrinsic(sel->src[0].src.value, nir_intrinsic_load_front_face) ||
       !nir_alu_srcs_negated_typed(sel, sel, 1, 2, nir_type_float) || !used_only_as_float(&sel->def, 0))
      return false;
   nir_build_ctx b = nir_builder_at(st->impl, nir_insert_before_instr, &sel->insn);
   b.fold_constants = false;
   nir_intrinsic_insn *sign = emit(&b, nir_intrinsic_load_front_face_fsign, {}, 1, 32);
   // The factor is the value chosen for a front face, read with the select's own swizzle; the
   // negated operand is no longer needed.
   nir_value *a = nir_builder_swizzle_to(&b, sel, 1);
   nir_value *r = nir_builder_alu_2src(&b, nir_op_fmul, &sign->def, a);
   nir_value_move_all_uses(&sel->def, r);
   nir_instr_detach(&sel->insn);
   return true;
}

// ---- Quad vote ------------------------------------------------------------------------------------

// The lanes a quad operation makes lane l read, as a mask over l's four entries (bits 4l..4l+3).
bool leaf_lanes(nir_intrinsic_insn *in, uint16_t *lanes)
{
   *lanes = 0;
   // A horizontal swap makes lanes 0 to 3 read 1, 0, 3, 2, which sets bits 1, 4, 11 and 14, or
   // 0x4812. A broadcast of lane 0 sets 0x1111.
   for (unsigned l = 0; l < 4; l++) {
      unsigned from;
      switch (in->intrinsic) {
      case nir_intrinsic_quad_swap_horizontal: from = l ^ 1; break;
      case nir_intrinsic_quad_swap_vertical: from = l ^ 2; break;
      case nir_intrinsic_quad_swap_diagonal: from = l ^ 3; break;
      case nir_intrinsic_quad_broadcast: {
         uint64_t k;
         // A broadcast counts only with a constant lane, since the lanes read must be known here.
         // On this path the output is left partly filled, and the caller drops it.
         if (!nir_value_const_u64(in->src[1].value, &k))
            return false;
         from = (unsigned)k & 3;
         break;
      }
      default: return false;
      }
      *lanes |= (uint16_t)(1u << (4 * l + from));
   }
   return true;
}

// Walks a tree of one opcode and gathers the intrinsics at its ends, adding to counters the caller
// must have zeroed. Both shapes of a four-way tree are accepted: a chain and two pairs joined,
// each with three nodes and four leaves.
bool collect_quad_leaves(nir_alu_insn *node, uint32_t op, nir_bblock *block, unsigned *nodes,
                         nir_intrinsic_insn **leaves, unsigned *nleaves)
{
   if (node->op != op || !identity_swizzles(node))
      return false;
   (*nodes)++;
   for (unsigned s = 0; s < 2; s++) {
      nir_insn *p = nir_value_producer(node->src[s].src.value);
      if (p->kind == nir_insn_alu && nir_insn_as_alu(p)->op == op) {
         // An operand with the same opcode is another inner node. Anything else must be an
         // intrinsic in the root's block, and the count is tested before storing because the
         // caller's array holds four.
         if (!collect_quad_leaves(nir_insn_as_alu(p), op, block, nodes, leaves, nleaves))
            return false;
      } else if (p->kind == nir_insn_intrinsic && p->block == block && *nleaves < 4) {
         leaves[(*nleaves)++] = nir_insn_as_intrinsic(p);
      } else {
         return false;
      }
   }
   return *nodes <= 3;
}

// Replaces an and or an or over one boolean from all four lanes of a quad with a single vote. The
// walk meets the inner nodes first, but they have fewer than three nodes below and including them,
// so the rewrite happens at the root.
bool quad_vote(peephole_state *st, nir_alu_insn *root)
{
   if ((root->op != nir_op_iand && root->op != nir_op_ior) || root->def.bit_size != 1 || st->demoted)
      return false;
   unsigned nodes = 0, nleaves = 0;
   nir_intrinsic_insn *leaves[4];
   if (!collect_quad_leaves(root, root->op, root->insn.block, &nodes, leaves, &nleaves) || nodes != 3 ||
       nleaves != 4)
      return false;
   uint16_t covered = 0;
   // The leaves must all read the same source, and their lane masks are merged. Broadcasts of
   // lanes 0, 1, 2 and 3 give 0x1111, 0x2222, 0x4444 and 0x8888, together 0xffff.
   for (unsigned i = 0; i < 4; i++) {
      uint16_t lanes;
      if (!leaf_lanes(leaves[i], &lanes) || !nir_srcs_refer_same_def(&leaves[i]->src[0], &leaves[0]->src[0]))
         return false;
      covered |= lanes;
   }
   // A full mask means that each of the four lanes sees the values of all four. With a missing bit
   // some lane would ignore another's value, and the vote would give a different answer.
   if (covered != 0xffff)
      return false;
   nir_build_ctx b = nir_builder_at(st->impl, nir_insert_before_instr, &root->insn);
   nir_value *v = leaves[0]->src[0].value;
   nir_intrinsic_insn *vote = emit(&b, root->op == nir_op_iand ? nir_intrinsic_quad_vote_all : nir_intrinsic_quad_vote_any,
                                   {v}, 1, 1);
   nir_value_move_all_uses(&root->def, &vote->def);
   nir_instr_detach(&root->insn);
   return true;
}

// Sends one instruction to the rules for its kind and returns whether the IR changed. A true
// result may mean the instruction is gone, so the caller must not step from it.
bool peephole_instr(peephole_state *st, nir_insn *insn)
{
   if (insn->kind == nir_insn_intrinsic) {
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
      switch (in->intrinsic) {
      case nir_intrinsic_demote:
      case nir_intrinsic_demote_if:
      case nir_intrinsic_terminate:
      // Records the demote for the rest of the block without counting as a change;
      // select_of_shuffles and quad_vote read the flag.
      case nir_intrinsic_terminate_if: st->demoted = true; return false;
      case nir_intrinsic_exclusive_scan: return exclusive_to_inclusive(st, in);
      case nir_intrinsic_load_sample_mask_in:
         return opt(st, &nir_compiler_options::opt_sample_mask_helper) && sample_mask_to_helper(st, in);
      default: return is_peephole_atomic(in->intrinsic) && atomic_rules(st, in);
      }
   }
   if (insn->kind != nir_insn_alu)
      return false;
   nir_alu_insn *alu = nir_insn_as_alu(insn);
   switch (alu->op) {
   case nir_op_inot: return negated_inverse_ballot(st, alu);
   case nir_op_bcsel:
      if (select_of_shuffles(st, alu))
         return true;
      return opt(st, &nir_compiler_options::opt_front_face_fsign) && front_face_sign(st, alu);
   case nir_op_iand:
   case nir_op_ior: return opt(st, &nir_compiler_options::opt_quad_vote) && quad_vote(st, alu);
   default: return false;
   }
}

// If several entrypoints have a body the last one in the list is taken, and with none the result
// is null.
nir_func_body *entry_body(nir_shader_ir *shader)
{
   nir_func_body *entry = nullptr;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_record *f = nir_link_owner<nir_func_record>(l); f->is_entrypoint && f->impl)
         entry = f->impl;
   return entry;
}

} // namespace

bool nir_pass_intrinsic_peepholes(nir_shader_ir *shader)
{
   peephole_state st = {shader, nullptr, shader->options, entry_body(shader), false};
   bool any = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      st.impl = impl;
      bool progress = false;
      for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
         // The flag is cleared per block, which fits the rules that read it: they require the
         // shuffles or quad operations to be in the same block as the instruction they rewrite.
         st.demoted = false;
         for (nir_insn *insn = nir_block_first_insn(block), *next; insn; insn = next) {
            // A rule removes the instruction, or later ones (a scan's users): the walk goes on
            // after the instruction before it, which no rule removes, and so meets what the
            // rule inserted in between.
            nir_insn *prev = nir_insn_prev(insn);
            next = nir_insn_next(insn);
            if (peephole_instr(&st, insn)) {
               progress = true;
               next = prev ? nir_insn_next(prev) : nir_block_first_insn(block);
               // The instruction survived and nothing new precedes it, as when an atomic's
               // operation is edited in place, so the walk steps past it. If something was
               // inserted before it, the walk starts there and meets the instruction again, so a
               // rule must not match its own result.
               if (next == insn)
                  next = nir_insn_next(insn);
            }
         }
      }
      // The rules add, edit and detach instructions but leave the blocks as they are, so
      // control-flow metadata can be kept.
      any |= nir_impl_settle_metadata(progress, impl, nir_md_cfg_kept);
   }
   return any;
}
