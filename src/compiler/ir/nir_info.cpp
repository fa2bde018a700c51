/*
 * Answers questions about IR values, instructions and shaders, and makes a few small edits to
 * them. Most functions are independent lookups that keep no state and dispatch on an opcode, an op
 * or a table row. The tracing ones walk from a value to its producer through alu_producer and
 * deref_producer until something other than a copy or deref turns up. The reorder and speculation
 * tests share load_deref_reorder, and the result of nir_trace_resource_binding is what
 * nir_shader_var_for_binding takes. Numbering variables, zeroing pass flags, dropping functions
 * and rewriting image derefs change the IR in place.
 */
#include "compiler/ir/nir_info.h"

#include <cstring>

namespace {

// Null when the value does not come from an ALU instruction, or when a filter is given and the
// opcode differs.
nir_alu_insn *alu_producer(nir_value *v, uint32_t op_filter = NIR_OP_NONE)
{
   nir_insn *p = nir_value_producer(v);
   if (p->kind != nir_insn_alu)
      return nullptr;
   nir_alu_insn *alu = nir_insn_as_alu(p);
   return op_filter == NIR_OP_NONE || alu->op == op_filter ? alu : nullptr;
}

nir_deref_insn *deref_producer(nir_value *v)
{
   nir_insn *p = nir_value_producer(v);
   return p->kind == nir_insn_deref ? nir_insn_as_deref(p) : nullptr;
}

// The variable at the root of a deref chain, through casts; null when the chain leaves derefs.
nir_variable *deref_root_variable(nir_deref_insn *d)
{
   // Each step needs the parent to be a deref as well. A cast whose parent is a plain pointer
   // value ends the walk without a variable.
   while (d->deref_type != nir_deref_type_var) {
      nir_deref_insn *parent = deref_producer(d->parent.value);
      if (!parent)
         return nullptr;
      d = parent;
   }
   return d->var;
}

bool both_eliminable_and_reorderable(uint32_t flags)
{
   // Both bits are required: testing flags & er for non-zero would accept an instruction that has
   // just one of them.
   const uint32_t er = NIR_INTRINSIC_CAN_ELIMINATE | NIR_INTRINSIC_CAN_REORDER;
   return (flags & er) == er;
}

// For load_deref: 1 yes, 0 no, -1 decided by the flags of the returned row.
int load_deref_reorder(const nir_intrinsic_insn *in, const nir_intrinsic_info **row)
{
   nir_deref_insn *d = deref_producer(in->src[0].value);
   if (!d)
      return 0;
   // Outside system values the mode decides alone: inputs, uniforms, UBOs and constant memory
   // count as read-only here, while other modes give 0. The row is left untouched.
   if (!(d->modes & nir_var_system_value))
      return (d->modes & (nir_var_uniform | nir_var_shader_in | nir_var_mem_ubo |
                          nir_var_mem_constant))
                ? 1
                : 0;
   nir_variable *var = deref_root_variable(d);
   if (!var)
      return 0;
   // The cast turns a negative location into a huge number, so the range test below catches it
   // too.
   const uint32_t loc = (uint32_t)var->data.location;
   if (loc >= SYSTEM_VALUE_COUNT || nir_system_value_load_op(loc) == NIR_INTRINSIC_NONE)
      return 1;
   *row = &nir_intrinsic_table[nir_system_value_load_op(loc)];
   // The caller's row now describes the dedicated load of this system value, so its flags replace
   // those of load_deref in the test that follows.
   return -1;
}

// The opcodes that count as comparisons.
constexpr uint32_t compare_ops[] = {
   nir_op_flt,    nir_op_flt8,    nir_op_flt16,    nir_op_flt32,    nir_op_fge,
   nir_op_fge8,   nir_op_fge16,   nir_op_fge32,    nir_op_fltu,     nir_op_fltu8,
   nir_op_fltu16, nir_op_fltu32,  nir_op_fgeu,     nir_op_fgeu8,    nir_op_fgeu16,
   nir_op_fgeu32, nir_op_feq,     nir_op_feq8,     nir_op_feq16,    nir_op_feq32,
   nir_op_fneu,   nir_op_fneu8,   nir_op_fneu16,   nir_op_fneu32,   nir_op_fequ,
   nir_op_fequ8,  nir_op_fequ16,  nir_op_fequ32,   nir_op_fneo,     nir_op_fneo8,
   nir_op_fneo16, nir_op_fneo32,  nir_op_ford,     nir_op_ford8,    nir_op_ford16,
   nir_op_ford32, nir_op_funord,  nir_op_funord8,  nir_op_funord16, nir_op_funord32,
   nir_op_ilt,    nir_op_ilt8,    nir_op_ilt16,    nir_op_ilt32,    nir_op_ige,
   nir_op_ige8,   nir_op_ige16,   nir_op_ige32,    nir_op_ult,      nir_op_ult8,
   nir_op_ult16,  nir_op_ult32,   nir_op_uge,      nir_op_uge8,     nir_op_uge16,
   nir_op_uge32,  nir_op_ieq,     nir_op_ieq8,     nir_op_ieq16,    nir_op_ieq32,
   nir_op_ine,    nir_op_ine8,    nir_op_ine16,    nir_op_ine32,    nir_op_bitz,
   nir_op_bitz8,  nir_op_bitz16,  nir_op_bitz32,   nir_op_bitnz,    nir_op_bitnz8,
   nir_op_bitnz16, nir_op_bitnz32, nir_op_inot,
};
// The count has to change together with the list. An entry lost or added by accident stops the
// build here.
static_assert(sizeof(compare_ops) / sizeof(compare_ops[0]) == 73);

// One bit per ALU opcode, from the list above.
struct compare_op_bits {
   uint64_t words[(NIR_ALU_OP_COUNT + 63) / 64] = {};
   constexpr compare_op_bits()
   {
      for (uint32_t op : compare_ops)
         words[op / 64] |= UINT64_C(1) << (op % 64);
   }
};
constexpr compare_op_bits compare_bits;

bool is_compare_op(uint32_t op)
{
   // The range test has to come first: a number past the table, as a no-opcode marker may be,
   // would otherwise index outside the words.
   return op < NIR_ALU_OP_COUNT && (compare_bits.words[op / 64] >> (op % 64) & 1);
}

// Picks the opcode for a destination bit size. Callers pass NIR_OP_NONE for sizes a conversion
// lacks, and a size outside the five cases, such as 0, gives the same answer.
uint32_t by_size(unsigned size, uint32_t op1, uint32_t op8, uint32_t op16, uint32_t op32,
                 uint32_t op64)
{
   switch (size) {
   case 1: return op1;
   case 8: return op8;
   case 16: return op16;
   case 32: return op32;
   case 64: return op64;
   default: return NIR_OP_NONE;
   }
}

} // namespace

// Follows one component back through movs and vector constructors to the value that really
// produces it. The component must exist in the value passed in, because it indexes a swizzle or an
// operand list. Phis are not followed, so the walk ends.
nir_scalar_ref nir_scalar_follow_copies(nir_value *value, uint32_t component)
{
   for (;;) {
      nir_alu_insn *alu = alu_producer(value);
      if (alu && alu->op == nir_op_mov) {
         // The component is read through the swizzle before the value is replaced, since the
         // swizzle belongs to the mov being left. With a swizzle of zyx, component 0 becomes
         // component 2 of the source.
         component = alu->src[0].swizzle[component];
         value = alu->src[0].src.value;
      } else if (alu && nir_op_is_vector_ctor(alu->op)) {
         // Each operand of a constructor supplies one component, so the component selects the
         // operand and that operand's first swizzle entry selects within it. For vec2(a.x, b.z),
         // component 1 leads to component 2 of b.
         const nir_alu_operand &src = alu->src[component];
         component = src.swizzle[0];
         value = src.src.value;
      } else {
         return {value, component};
      }
   }
}

// Recurses through ALU operands and succeeds only if every leaf qualifies. Phis and undefined
// values fail, which also keeps the recursion from circling a loop. Shared operands are visited
// once per use, as no results are remembered.
bool nir_value_derives_from_constants(nir_value *value)
{
   nir_insn *p = nir_value_producer(value);
   switch (p->kind) {
   case nir_insn_load_const: return true;
   case nir_insn_alu: {
      nir_alu_insn *alu = nir_insn_as_alu(p);
      for (unsigned i = 0; i < nir_alu_op_table[alu->op].num_inputs; i++)
         if (!nir_value_derives_from_constants(alu->src[i].src.value))
            return false;
      return true;
   }
   case nir_insn_intrinsic: {
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(p);
      // A uniform load is as constant as its offset, so the question passes on to source 0. Push
      // constant loads qualify whatever their offset is.
      if (in->intrinsic == nir_intrinsic_load_uniform)
         return nir_value_derives_from_constants(in->src[0].value);
      if (in->intrinsic == nir_intrinsic_load_push_constant)
         return true;
      if (in->intrinsic == nir_intrinsic_load_deref) {
         nir_deref_insn *d = deref_producer(in->src[0].value);
         // An exact comparison, not a mask test: a deref that might also point to another kind of
         // memory is turned down.
         return d && d->modes == nir_var_mem_push_const;
      }
      return false;
   }
   default: return false;
   }
}

// Steps over a whole if or loop without entering it. This relies on the control flow list keeping
// a block right after every if and loop, so the next sibling can be converted without a check. A
// function has no sibling and gives null.
nir_bblock *nir_cf_node_walk_next(nir_cf_item *node)
{
   switch (node->kind) {
   case nir_cf_block: return nir_block_walk_next(nir_cf_as_block(node));
   case nir_cf_function: return nullptr;
   default: return nir_cf_as_block(nir_cf_from_link(nir_seq_link_next(&node->link)));
   }
}

// The mirror of nir_cf_node_walk_next, relying in the same way on a block standing right before
// every if and loop.
nir_bblock *nir_cf_node_walk_prev(nir_cf_item *node)
{
   switch (node->kind) {
   case nir_cf_block: return nir_block_walk_prev(nir_cf_as_block(node));
   case nir_cf_function: return nullptr;
   default: return nir_cf_as_block(nir_cf_from_link(nir_seq_link_prev(&node->link)));
   }
}

// False only for the last block of its list when it holds nothing but phis, movs and vector
// constructors. An empty last block is therefore false as well.
bool nir_block_not_trivial_list_end(nir_bblock *block)
{
   if (nir_seq_link_next(&block->cf.link))
      return true;
   for (nir_insn *i = nir_block_first_insn(block); i; i = nir_insn_next(i)) {
      if (i->kind == nir_insn_phi)
         continue;
      if (i->kind == nir_insn_alu) {
         const uint32_t op = nir_insn_as_alu(i)->op;
         if (op == nir_op_mov || nir_op_is_vector_ctor(op))
            continue;
      }
      return true;
   }
   return false;
}

// Compares the header's predecessor count with the number of edges entering from the block before
// the loop, which is 0 or 1. With two predecessors and one entry edge a back edge exists. If the
// block before ends in a jump elsewhere, the entry count is 0 and a single predecessor is already
// a back edge.
bool nir_loop_header_has_back_edge(nir_loop_node *loop)
{
   nir_bblock *head = nir_cf_as_block(nir_cf_from_link(nir_seq_list_first(&loop->body)));
   nir_bblock *before = nir_cf_as_block(nir_cf_from_link(nir_seq_link_prev(&loop->cf.link)));
   const uint32_t entry_edges = before->successors[0] == head || before->successors[1] == head;
   return nir_block_pred_count(head) != entry_edges;
}

// Gives the variables in the masked modes dense indices from 0 in list order and returns how many
// there are. Other variables keep the index they had, so an index is meaningful only together with
// the mask used here.
uint32_t nir_shader_number_vars(nir_shader_ir *shader, uint32_t mode_mask)
{
   uint32_t n = 0;
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *v = nir_link_owner<nir_variable>(l);
      if (nir_var_mode(&v->data) & mode_mask)
         v->index = n++;
   }
   return n;
}

// Overwrites the index of every local with its position in the list and returns the count, which
// is 0 for an empty list.
uint32_t nir_impl_index_locals(nir_func_body *impl)
{
   uint32_t n = 0;
   for (nir_seq_link *l = nir_seq_list_first(&impl->locals); l; l = nir_seq_link_next(l))
      nir_link_owner<nir_variable>(l)->index = n++;
   return n;
}

void nir_shader_zero_pass_flags(nir_shader_ir *shader)
{
   for (nir_seq_link *f = nir_seq_list_first(&shader->functions); f; f = nir_seq_link_next(f)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(f)->impl;
      // A function that is only declared has no body to walk.
      if (!impl)
         continue;
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            i->pass_flags = 0;
   }
}

void nir_shader_remove_non_entry_functions(nir_shader_ir *shader)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l;) {
      // The successor is fetched before the removal, because an unlinked element can no longer be
      // relied on to lead to the next one.
      nir_seq_link *next = nir_seq_link_next(l);
      nir_func_record *f = nir_link_owner<nir_func_record>(l);
      // Preambles stay along with entry points. The others are only unlinked from the list;
      // nothing is freed here.
      if (!f->is_entrypoint && !f->is_preamble)
         nir_seq_link_remove(l);
      l = next;
   }
}

uint32_t nir_shader_workgroup_invocations(const nir_shader_ir *shader)
{
   // The cast comes before the first multiplication, so the product is formed in unsigned 32-bit
   // arithmetic. A size of 8 by 8 by 4 gives 256, and a zero in one dimension makes the result 0.
   return (uint32_t)shader->info.workgroup_size[0] * shader->info.workgroup_size[1] *
          shader->info.workgroup_size[2];
}

bool nir_shader_supports_derivatives(const nir_shader_ir *shader)
{
   switch (shader->info.stage) {
   case ZORN_SHADER_FRAGMENT: return true;
   case ZORN_SHADER_COMPUTE:
   case ZORN_SHADER_TASK:
   case ZORN_SHADER_MESH:
   // Outside fragment shaders there are no pixel quads by default, so these stages have
   // derivatives only if the shader declares how invocations are grouped for them.
   case ZORN_SHADER_KERNEL: return nir_shader_info_derivative_group(&shader->info) != 0;
   default: return false;
   }
}

uint32_t nir_system_value_load_op(uint32_t system_value)
{
   return system_value < SYSTEM_VALUE_COUNT ? nir_system_value_load_ops[system_value]
                                            : NIR_INTRINSIC_NONE;
}

// The inverse lookup of nir_system_value_load_op. The table starts at the first system value load,
// hence the subtraction, and SYSTEM_VALUE_COUNT is the answer for intrinsics outside that range.
uint32_t nir_intrinsic_system_value_slot(uint32_t intrinsic)
{
   if (intrinsic < NIR_INTRINSIC_FIRST_SYSTEM_VALUE_LOAD ||
       intrinsic > NIR_INTRINSIC_LAST_SYSTEM_VALUE_LOAD)
      return SYSTEM_VALUE_COUNT;
   return nir_intrinsic_system_values[intrinsic - NIR_INTRINSIC_FIRST_SYSTEM_VALUE_LOAD];
}

unsigned nir_intrinsic_result_components(const nir_intrinsic_insn *in)
{
   const nir_intrinsic_info &row = nir_intrinsic_table[in->intrinsic];
   if (!row.has_dest)
      return 0;
   // A zero in the table means the width varies, and the instruction's own num_components holds
   // it.
   return row.dest_components ? row.dest_components : in->num_components;
}

unsigned nir_intrinsic_src_component_count(const nir_intrinsic_insn *in, unsigned src)
{
   // The table entry has three meanings: positive is a fixed width, zero means the instruction's
   // num_components, and negative means the width of whatever value is attached, or 0 if there is
   // none.
   const int n = nir_intrinsic_table[in->intrinsic].src_components[src];
   if (n > 0)
      return (unsigned)n;
   if (n == 0)
      return in->num_components;
   return in->src[src].value ? in->src[src].value->num_components : 0;
}

// The order of the tests is the rule: subgroup and quad operations are refused first, then
// volatile access, and only then can an access flag grant reordering. The table flags decide what
// is left.
bool nir_intrinsic_may_reorder(const nir_intrinsic_insn *in)
{
   const nir_intrinsic_info *row = &nir_intrinsic_table[in->intrinsic];
   if (row->flags & (NIR_INTRINSIC_SUBGROUP | NIR_INTRINSIC_QUAD))
      return false;
   if (nir_intrinsic_has_access(in)) {
      const uint32_t access = nir_intrinsic_access(in);
      if (access & ACCESS_VOLATILE)
         return false;
      if (access & ACCESS_CAN_REORDER)
         return true;
   }
   if (in->intrinsic == nir_intrinsic_load_deref) {
      const int r = load_deref_reorder(in, &row);
      // A result of -1 falls through on purpose, with row already switched to the system value's
      // own load.
      if (r >= 0)
         return r == 1;
   }
   return both_eliminable_and_reorderable(row->flags);
}

// Tells whether the instruction may run where the original program would not have reached it.
// Calls, jumps and phis are bound to their place, texture instructions carry their own flag, and
// other non-intrinsic kinds are accepted.
bool nir_instr_speculation_safe(const nir_insn *insn)
{
   switch (insn->kind) {
   case nir_insn_call:
   case nir_insn_jump:
   case nir_insn_phi:
   case nir_insn_cmat_call: return false;
   case nir_insn_tex: return nir_insn_as_tex(insn)->can_speculate;
   case nir_insn_intrinsic: break;
   default: return true;
   }
   const nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
   const nir_intrinsic_info *row = &nir_intrinsic_table[in->intrinsic];
   if (row->flags & (NIR_INTRINSIC_SUBGROUP | NIR_INTRINSIC_QUAD))
      return false;
   const bool has_access = nir_intrinsic_has_access(in);
   // Without an access index the mask is 0, so the two access tests below have no effect.
   const uint32_t access = has_access ? nir_intrinsic_access(in) : 0;
   if (access & ACCESS_VOLATILE)
      return false;
   if (access & ACCESS_CAN_REORDER)
      return access & ACCESS_CAN_SPECULATE;
   if (in->intrinsic == nir_intrinsic_load_deref) {
      const int r = load_deref_reorder(in, &row);
      if (r == 0)
         return false;
   }
   if (!both_eliminable_and_reorderable(row->flags))
      return false;
   // Being eliminable and reorderable is not enough for an intrinsic that has an access index; it
   // also needs the explicit permission to speculate.
   return has_access ? (access & ACCESS_CAN_SPECULATE) != 0 : true;
}

// Returns a pointer into the instruction, so writing through it changes the call itself. Anything
// that is not a callable gets source 10, so pass only intrinsics that have that many sources.
nir_operand *nir_call_payload_operand(nir_intrinsic_insn *in)
{
   switch (in->intrinsic) {
   case nir_intrinsic_execute_callable:
   case nir_intrinsic_rt_execute_callable: return &in->src[1];
   default: return &in->src[10];
   }
}

unsigned nir_image_coord_component_count(const nir_intrinsic_insn *in)
{
   const unsigned dim = nir_intrinsic_image_dim(in);
   const unsigned n = glsl_dim_coord_components(dim);
   // An array adds one component for the layer, so a 2D array has 2 + 1 = 3. Cube arrays add none,
   // because layer and face share the third component.
   return nir_intrinsic_image_array(in) && dim != GLSL_SAMPLER_DIM_CUBE ? n + 1 : n;
}

bool nir_alu_is_compare_op(const nir_alu_insn *alu)
{
   return is_compare_op(alu->op);
}

// Picks the opcode that converts between two sized types. NIR_OP_NONE means no opcode exists for
// the pair, for example bool to an 8-bit float.
uint32_t nir_conversion_opcode(nir_alu_type_code src, nir_alu_type_code dst,
                               unsigned rounding_mode)
{
   const unsigned sb = nir_alu_type_base(src), db = nir_alu_type_base(dst);
   const unsigned ss = nir_alu_type_bit_size(src), ds = nir_alu_type_bit_size(dst);
   if ((sb == nir_type_float || sb == nir_type_bool) && src == dst)
      return nir_op_mov;
   const bool s_int = sb == nir_type_int || sb == nir_type_uint;
   const bool d_int = db == nir_type_int || db == nir_type_uint;
   // Integers of equal size differ only in how their bits are read, so int32 to uint32 is a plain
   // mov.
   if (s_int && d_int && ss == ds)
      return nir_op_mov;
   switch (sb) {
   case nir_type_bool:
      if (db == nir_type_bool)
         return by_size(ds, nir_op_b2b1, nir_op_b2b8, nir_op_b2b16, nir_op_b2b32, nir_op_b2b32);
      if (d_int)
         return by_size(ds, nir_op_b2i1, nir_op_b2i8, nir_op_b2i16, nir_op_b2i32, nir_op_b2i64);
      return by_size(ds, NIR_OP_NONE, NIR_OP_NONE, nir_op_b2f16, nir_op_b2f32, nir_op_b2f64);
   case nir_type_float:
      if (db == nir_type_float) {
         // The rounding mode matters only for float to 16-bit float. Values other than 1 and 4
         // select the opcode without a fixed rounding.
         if (ds == 16)
            return rounding_mode == 1   ? nir_op_f2f16_rtne
                   : rounding_mode == 4 ? nir_op_f2f16_rtz
                                        : nir_op_f2f16;
         return by_size(ds, NIR_OP_NONE, NIR_OP_NONE, NIR_OP_NONE, nir_op_f2f32, nir_op_f2f64);
      }
      if (db == nir_type_uint)
         return by_size(ds, nir_op_f2u1, nir_op_f2u8, nir_op_f2u16, nir_op_f2u32, nir_op_f2u64);
      return by_size(ds, nir_op_f2i1, nir_op_f2i8, nir_op_f2i16, nir_op_f2i32, nir_op_f2i64);
   case nir_type_int:
      if (db == nir_type_float)
         return by_size(ds, NIR_OP_NONE, NIR_OP_NONE, nir_op_i2f16, nir_op_i2f32, nir_op_i2f64);
      // The signedness of the source, not of the destination, selects the widening. An int8 of -1
      // converted to uint32 uses i2i32 and becomes 0xffffffff, where u2u32 would give 255.
      return by_size(ds, nir_op_i2i1, nir_op_i2i8, nir_op_i2i16, nir_op_i2i32, nir_op_i2i64);
   case nir_type_uint:
      if (db == nir_type_float)
         return by_size(ds, NIR_OP_NONE, NIR_OP_NONE, nir_op_u2f16, nir_op_u2f32, nir_op_u2f64);
      return by_size(ds, nir_op_u2u1, nir_op_u2u8, nir_op_u2u16, nir_op_u2u32, nir_op_u2u64);
   default: return NIR_OP_NONE;
   }
}

uint32_t nir_atomic_op_alu_opcode(unsigned atomic_op)
{
   // Indexed by the atomic op number, so the order must follow that numbering. Entry 9 holds a
   // place for an op with no ALU counterpart; removing it would shift the float entries.
   static const uint32_t ops[] = {nir_op_iadd, nir_op_isub, nir_op_imin, nir_op_umin,
                                  nir_op_imax, nir_op_umax, nir_op_iand, nir_op_ior,
                                  nir_op_ixor, NIR_OP_NONE, nir_op_fadd, nir_op_fmin,
                                  nir_op_fmax};
   return atomic_op < sizeof(ops) / sizeof(ops[0]) ? ops[atomic_op] : NIR_OP_NONE;
}

nir_alu_type_code nir_base_kind_type_code(unsigned base_kind)
{
   // Indexed by the base kind number. Entries past the fifteenth are zero, meaning no scalar type.
   // Several kinds share uint8 or uint16, so nir_type_code_base_kind cannot always lead back to
   // the kind it started from.
   static const nir_alu_type_code codes[32] = {
      nir_type_uint32, nir_type_int32,  nir_type_float32, nir_type_float16,
      nir_type_uint16, nir_type_uint8,  nir_type_uint8,   nir_type_float64,
      nir_type_uint8,  nir_type_int8,   nir_type_uint16,  nir_type_int16,
      nir_type_uint64, nir_type_int64,  nir_type_bool1,
   };
   return base_kind < 32 ? codes[base_kind] : 0;
}

unsigned nir_type_code_base_kind(nir_alu_type_code code)
{
   switch (code) {
   case nir_type_bool1: return GLSL_TYPE_BOOL;
   case nir_type_int8: return GLSL_TYPE_INT8;
   case nir_type_uint8: return GLSL_TYPE_UINT8;
   case nir_type_int16: return GLSL_TYPE_INT16;
   case nir_type_uint16: return GLSL_TYPE_UINT16;
   case nir_type_int32: return GLSL_TYPE_INT;
   case nir_type_uint32: return GLSL_TYPE_UINT;
   case nir_type_int64: return GLSL_TYPE_INT64;
   case nir_type_uint64: return GLSL_TYPE_UINT64;
   case nir_type_float32: return GLSL_TYPE_FLOAT;
   case nir_type_float64: return GLSL_TYPE_DOUBLE;
   default:
      // Float codes not listed above, float16 among them, end up here as GLSL_TYPE_FLOAT16. Codes
      // such as a 32-bit bool give GLSL_TYPE_ERROR.
      return nir_alu_type_base(code) == nir_type_float ? GLSL_TYPE_FLOAT16 : GLSL_TYPE_ERROR;
   }
}

namespace {

// Calls f(start, length) for every run of consecutive set bits.
template <typename F>
void foreach_run(uint32_t mask, F f)
{
   // Each round removes the lowest run. The mask 0b1101110 gives the calls f(1, 3) and f(5, 2).
   while (mask) {
      const unsigned start = (unsigned)__builtin_ctz(mask);
      const unsigned len = (unsigned)__builtin_ctz(~(mask >> start));
      f(start, len);
      mask &= ~(((len >= 32 ? 0 : 1u << len) - 1) << start);
   }
}

} // namespace

// Tells whether a component mask at bit size b can be expressed exactly at bit size c. Ask this
// before nir_comp_mask_reinterpret, which divides without checking for remainders.
bool nir_comp_mask_can_reinterpret(uint32_t mask, unsigned b, unsigned c)
{
   if (b == c)
      return true;
   // One-bit values have no defined layout within wider ones, so they match only themselves.
   if (b == 1 || c == 1)
      return false;
   // Going to smaller components always divides evenly; the limit is the highest one, which must
   // fit in 16. From 64 to 32 bits, a mask of 0xff gives 2 * 8 = 16 and passes, while 0x100 gives
   // 18 and fails. The empty mask is tested first because clz of 0 is undefined.
   if (c < b)
      return mask == 0 || (b / c) * (32 - (unsigned)__builtin_clz(mask)) <= 16;
   bool ok = true;
   foreach_run(mask, [&](unsigned start, unsigned len) {
      // Going to larger components, each run must begin and end on a boundary of the new size.
      // From 16 to 32 bits, 0b1100 passes with start 32 and length 32, but 0b0110 starts at bit 16
      // and fails.
      if ((start * b) % c != 0 || (len * b) % c != 0)
         ok = false;
   });
   return ok;
}

uint32_t nir_comp_mask_reinterpret(uint32_t mask, unsigned b, unsigned c)
{
   if (b == c)
      return mask;
   uint32_t out = 0;
   foreach_run(mask, [&](unsigned start, unsigned len) {
      // Positions are converted through bits: component 1 at 64 bits starts at bit 64, so at 32
      // bits it becomes components 2 and 3, turning 0b10 into 0b1100.
      const unsigned first = b * start / c, count = b * len / c;
      for (unsigned k = 0; k < count && first + k < 32; k++)
         out |= 1u << (first + k);
   });
   return out;
}

unsigned nir_tex_instr_result_size(const nir_tex_insn *tex)
{
   switch (tex->op) {
   case nir_texop_txs: {
      // A size query returns one number per dimension plus the layer count for arrays, so a 2D
      // array gives 3. Cubes fall under the default of 2, as their faces are square.
      unsigned n;
      switch (tex->sampler_dim) {
      case GLSL_SAMPLER_DIM_1D:
      case GLSL_SAMPLER_DIM_BUF: n = 1; break;
      case GLSL_SAMPLER_DIM_3D: n = 3; break;
      default: n = 2; break;
      }
      return n + (tex->is_array ? 1 : 0);
   }
   case nir_texop_lod: return 2;
   case nir_texop_query_levels:
   case nir_texop_texture_samples:
   case nir_texop_samples_identical:
   case nir_texop_lod_bias:
   case nir_texop_fragment_mask_fetch_amd:
   case nir_texop_sparse_residency_korva:
   case nir_texop_sparse_residency_txf_korva: return 1;
   case nir_texop_resinfo_korva: return 4;
   // A shadow comparison gives a single component only if the instruction also asks for the scalar
   // form; otherwise it fills four like an ordinary sample.
   default: return tex->shadow_compare && tex->shadow_scalar_result ? 1 : 4;
   }
}

// Ops not listed count as needing a sampler, so a new op that reads without one has to be added
// here.
bool nir_tex_op_wants_sampler(const nir_tex_insn *tex)
{
   switch (tex->op) {
   case nir_texop_txf:
   case nir_texop_txf_ms:
   case nir_texop_txs:
   case nir_texop_query_levels:
   case nir_texop_texture_samples:
   case nir_texop_samples_identical:
   case nir_texop_resinfo_korva:
   case nir_texop_sparse_residency_txf_korva:
   case 16:
   case 17:
   case 18:
   case 20: return false;
   default: return true;
   }
}

bool nir_tex_op_is_info_query(const nir_tex_insn *tex)
{
   switch (tex->op) {
   case nir_texop_txs:
   case nir_texop_lod:
   case nir_texop_query_levels:
   case nir_texop_texture_samples:
   case nir_texop_lod_bias:
   case nir_texop_resinfo_korva:
   case nir_texop_sparse_residency_korva:
   case nir_texop_sparse_residency_txf_korva: return true;
   // This range works on raw op numbers and so depends on the order of the op enumeration.
   default: return tex->op >= 18 && tex->op <= 25;
   }
}

bool nir_tex_uses_implicit_derivatives(const nir_tex_insn *tex)
{
   switch (tex->op) {
   case nir_texop_tex:
   case nir_texop_txb:
   case nir_texop_lod: return true;
   // A gather uses implicit derivatives only when the instruction carries this flag.
   case nir_texop_tg4: return tex->tex_flags & NIR_TEX_GATHER_IMPLICIT_LOD;
   default: return false;
   }
}

bool nir_tex_has_explicit_gather_offsets(const nir_tex_insn *tex)
{
   // These are the offsets of the four texels of an ordinary gather, so an instruction holding
   // exactly these has nothing special to honour. The comparison is bytewise, which requires
   // tg4_offsets to have the same 4 by 2 layout of int8_t.
   static const int8_t defaults[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
   return tex->op == nir_texop_tg4 && memcmp(tex->tg4_offsets, defaults, sizeof(defaults)) != 0;
}

// Gives unsized types: callers learn the kind of the source, not its width. Source kinds without a
// case, such as handles, count as unsigned.
nir_alu_type_code nir_tex_src_value_type(const nir_tex_insn *tex, unsigned src)
{
   // These ops address texels by whole numbers, so their coordinates are integers where sampling
   // ops take floats.
   const bool fetch = tex->op == nir_texop_txf || tex->op == nir_texop_txf_ms ||
                      tex->op == nir_texop_txf_ms_fb || tex->op == nir_texop_txf_ms_mcs_korva ||
                      tex->op == nir_texop_samples_identical;
   switch (tex->src[src].src_type) {
   case nir_tex_src_coord:
   case nir_tex_src_ref_coord: return fetch ? nir_type_int : nir_type_float;
   case nir_tex_src_projector:
   case nir_tex_src_comparator:
   case nir_tex_src_bias:
   case nir_tex_src_backend1:
   case nir_tex_src_backend2:
   case nir_tex_src_box_size:
   case nir_tex_src_min_lod:
   case nir_tex_src_ddx:
   case nir_tex_src_ddy: return nir_type_float;
   case nir_tex_src_offset:
   case nir_tex_src_ms_index:
   case nir_tex_src_plane: return nir_type_int;
   case nir_tex_src_lod:
      // The level is an integer for fetches and size queries, which name an exact mip level, and a
      // float for sampling, which can blend two.
      return tex->op == nir_texop_txf || tex->op == nir_texop_txf_ms || tex->op == nir_texop_txs
                ? nir_type_int
                : nir_type_float;
   default: return nir_type_uint;
   }
}

unsigned nir_tex_src_component_count(const nir_tex_insn *tex, unsigned src)
{
   switch (tex->src[src].src_type) {
   case nir_tex_src_coord: return tex->coord_components;
   // The layer of an array cannot be offset, so it is left out: a 2D array with 3 coordinate
   // components takes a 2-component offset.
   case nir_tex_src_offset: return tex->coord_components - (tex->is_array ? 1 : 0);
   case nir_tex_src_ms_mcs_korva: return 4;
   case nir_tex_src_ddx:
   case nir_tex_src_ddy:
      // Derivatives leave out the layer as well, unless the flag says the array is a lowered cube;
      // then the full coordinate count is kept.
      return tex->coord_components -
             (tex->is_array && !(tex->tex_flags & NIR_TEX_ARRAY_IS_LOWERED_CUBE) ? 1 : 0);
   case nir_tex_src_texture_handle:
   case nir_tex_src_sampler_handle:
   case nir_tex_src_ref_coord:
   case nir_tex_src_block_size: return 0;
   case nir_tex_src_backend1:
   case nir_tex_src_backend2:
      return tex->src[src].src.value ? tex->src[src].src.value->num_components : 0;
   case nir_tex_src_box_size: return 2;
   default: return 1;
   }
}

// Finds which source holds the offset, or -1 for intrinsics not listed. Stores sit one position
// later than the matching loads because source 0 is the stored value, and a vertex, primitive,
// view or buffer index in front of the offset moves it by one more: load_ssbo has it at 1,
// store_ssbo at 2.
int nir_io_offset_src_index(const nir_intrinsic_insn *in)
{
   switch (in->intrinsic) {
   case nir_intrinsic_load_input:
   case nir_intrinsic_load_per_primitive_input:
   case nir_intrinsic_load_output:
   case nir_intrinsic_load_uniform:
   case nir_intrinsic_load_push_constant:
   case nir_intrinsic_load_kernel_input:
   case nir_intrinsic_load_constant:
   case nir_intrinsic_load_shared:
   case nir_intrinsic_load_task_payload:
   case nir_intrinsic_load_global:
   case nir_intrinsic_load_scratch: return 0;
   case nir_intrinsic_load_per_vertex_input:
   case nir_intrinsic_load_per_vertex_output:
   case nir_intrinsic_load_per_primitive_output:
   case nir_intrinsic_load_per_view_output:
   case nir_intrinsic_load_interpolated_input:
   case nir_intrinsic_load_ubo:
   case nir_intrinsic_load_ssbo:
   case nir_intrinsic_store_output:
   case nir_intrinsic_store_shared:
   case nir_intrinsic_store_task_payload:
   case nir_intrinsic_store_global:
   case nir_intrinsic_store_scratch: return 1;
   case nir_intrinsic_store_per_vertex_output:
   case nir_intrinsic_store_per_primitive_output:
   case nir_intrinsic_store_per_view_output:
   case nir_intrinsic_store_ssbo: return 2;
   default: return -1;
   }
}

namespace {

// The type code of the scalar kind of a deref's type (0 when the source is not a deref).
nir_alu_type_code deref_type_code(nir_value *v)
{
   nir_deref_insn *d = v ? deref_producer(v) : nullptr;
   return d && d->type ? nir_base_kind_type_code(glsl_get_base_kind(d->type)) : 0;
}

} // namespace

// The stored value of store_deref is typed by what the destination deref in source 0 points to,
// and that of store_output by its type index. Offsets are integers. For other sources the answer
// is nir_type_invalid, which nir_type_mark_value ignores.
nir_alu_type_code nir_intrinsic_src_type_code(const nir_intrinsic_insn *in, unsigned src)
{
   if (in->intrinsic == nir_intrinsic_store_deref && src == 1)
      return deref_type_code(in->src[0].value);
   if (in->intrinsic == nir_intrinsic_store_output && src == 0)
      return (nir_alu_type_code)nir_intrinsic_src_type(in);
   if (nir_io_offset_src_index(in) == (int)src)
      return nir_type_int;
   return nir_type_invalid;
}

// Only loads whose type is recorded, in the deref or in an index, give an answer; other results
// stay unclassified.
nir_alu_type_code nir_intrinsic_result_type_code(const nir_intrinsic_insn *in)
{
   switch (in->intrinsic) {
   case nir_intrinsic_load_deref: return deref_type_code(in->src[0].value);
   case nir_intrinsic_load_input:
   case nir_intrinsic_load_output:
   case nir_intrinsic_load_uniform: return (nir_alu_type_code)nir_intrinsic_dest_type(in);
   default: return nir_type_invalid;
   }
}

namespace {

// The image operations that exist in every family: deref, bindless, heap and plain forms.
struct image_family_row {
   uint32_t deref, bindless, heap, plain;
};
// The macro pastes the operation name into all four forms, so a row cannot mix operations. An
// image deref intrinsic without a row here is refused by nir_intrinsic_rewrite_image_deref.
constexpr image_family_row image_families[] = {
#define ROW(op)                                                                                \
   {nir_intrinsic_image_deref_##op, nir_intrinsic_bindless_image_##op,                        \
    nir_intrinsic_image_heap_##op, nir_intrinsic_image_##op}
   ROW(atomic),         ROW(atomic_swap), ROW(load),           ROW(load_raw_korva),
   ROW(samples),        ROW(size),        ROW(sparse_load),    ROW(store),
   ROW(store_raw_korva),
#undef ROW
};

// Not every image operation has every index; a store has no atomic op, for instance. This and
// set_index_if_present let one code path serve them all.
int32_t index_or_zero(const nir_intrinsic_insn *in, unsigned kind)
{
   return nir_intrinsic_has_index(in, kind) ? nir_intrinsic_index_get(in, kind) : 0;
}

void set_index_if_present(nir_intrinsic_insn *in, unsigned kind, int32_t v)
{
   if (nir_intrinsic_has_index(in, kind))
      nir_intrinsic_index_set(in, kind, v);
}

} // namespace

// Turns an image deref intrinsic into the chosen family in place, with handle as its new source 0.
// Returns false and changes nothing if the intrinsic is not an image deref in the table.
bool nir_intrinsic_rewrite_image_deref(nir_intrinsic_insn *in, nir_value *handle,
                                       unsigned family)
{
   const image_family_row *row = nullptr;
   for (const image_family_row &r : image_families)
      if (r.deref == in->intrinsic)
         row = &r;
   if (!row)
      return false;

   // These indices may sit at different slots in the new form; the image dimension, array,
   // format and access indices share their slots across the families.
   const int32_t src_type = index_or_zero(in, NIR_INTRINSIC_SRC_TYPE);
   const int32_t dest_type = index_or_zero(in, NIR_INTRINSIC_DEST_TYPE);
   const int32_t atomic_op = index_or_zero(in, NIR_INTRINSIC_ATOMIC_OP);

   // The three indices had to be read before this assignment, since the opcode determines which
   // slot an index is found in. A family that is neither bindless nor heap gives the plain form.
   in->intrinsic = family == NIR_IMAGE_FAMILY_BINDLESS ? row->bindless
                   : family == NIR_IMAGE_FAMILY_HEAP   ? row->heap
                                                       : row->plain;

   // Source 0 still holds the deref at this point. Once the handle replaces it, the variable's
   // access and format can no longer be reached from here.
   if (nir_deref_insn *d = in->src[0].value ? deref_producer(in->src[0].value) : nullptr) {
      if (nir_variable *var = deref_root_variable(d)) {
         nir_intrinsic_set_access(in, nir_intrinsic_access(in) | var->data.access);
         // The variable's format only fills a gap; one already set on the instruction wins. Access
         // flags, in contrast, are combined from both.
         if (nir_intrinsic_format(in) == 0)
            nir_intrinsic_set_format(in, var->data.format_or_sampler);
      }
   }
   set_index_if_present(in, NIR_INTRINSIC_SRC_TYPE, src_type);
   set_index_if_present(in, NIR_INTRINSIC_DEST_TYPE, dest_type);
   set_index_if_present(in, NIR_INTRINSIC_ATOMIC_OP, atomic_op);

   // Source 0 stands on a use ring only while the instruction is placed.
   if (in->insn.block) {
      // The old use is unlinked before the new one is linked, so the deref's use list does not
      // keep an operand that now reads the handle.
      nir_operand_clear(&in->insn, &in->src[0]);
      nir_operand_init_linked(&in->insn, &in->src[0], handle);
   } else {
      in->src[0].value = handle;
   }
   return true;
}

namespace {

// Copies just the parent and the value and leaves the remaining fields empty, so the copy is a
// plain record and does not join the value's use list.
void copy_operand(nir_operand *dst, const nir_operand *src)
{
   *dst = {};
   dst->parent = src->parent;
   dst->value = src->value;
}

// The value a copy reads when v is a mov with the identity swizzle or a vector constructor
// gathering components 0, 1, ... of one value; null otherwise.
nir_value *copied_value(nir_value *v)
{
   nir_alu_insn *alu = alu_producer(v);
   if (!alu)
      return nullptr;
   if (alu->op == nir_op_mov)
      return nir_alu_src_swizzle_is_identity(alu, 0) ? alu->src[0].src.value : nullptr;
   if (!nir_op_is_vector_ctor(alu->op))
      return nullptr;
   nir_value *from = alu->src[0].src.value;
   // Each operand must read the same value, at its own position. vec2(a.x, a.y) leads to a even
   // when a has four components, while vec2(a.y, a.x) is not a copy.
   for (unsigned i = 0; i < nir_alu_op_table[alu->op].num_inputs; i++)
      if (alu->src[i].src.value != from || alu->src[i].swizzle[0] != i)
         return nullptr;
   return from;
}

} // namespace

// Walks from a resource handle or deref back to the variable, descriptor intrinsic or constant
// that names the binding. Array indices and the first-invocation flag gathered on the way survive
// the steps of the loop. In a result that is found, word4 tells how many operands are filled. An
// unrecognised producer, a phi included, gives an empty result.
nir_resource_trace nir_trace_resource_binding(nir_value *value)
{
   nir_resource_trace t = {};
   uint32_t levels = 0;
   bool first_invocation = false;
   for (nir_value *v = value; v;) {
      nir_insn *p = nir_value_producer(v);
      if (nir_deref_insn *d = deref_producer(v)) {
         // Array levels count only for samplers and images.
         const glsl_type *bare = d->type ? glsl_type_strip_arrays(d->type) : nullptr;
         const bool record = bare && (glsl_get_base_kind(bare) == GLSL_TYPE_SAMPLER ||
                                      glsl_get_base_kind(bare) == GLSL_TYPE_IMAGE);
         nir_resource_trace r = {};
         for (;;) {
            if (d->deref_type == nir_deref_type_var) {
               nir_variable *var = d->var;
               r.found = 1;
               r.variable = var;
               r.descriptor_set = (uint32_t)var->data.descriptor_set;
               r.binding = var->data.binding;
               std::memcpy(&r.word3,
                           reinterpret_cast<const char *>(&var->data.descriptor_set) - 4, 4);
               r.word4 = levels;
               for (unsigned i = 0; i < levels; i++)
                  r.operands[i] = t.operands[i];
               r.through_first_invocation = first_invocation;
               return r;
            }
            if (record && d->deref_type == nir_deref_type_array) {
               // There is room for four indices, so a fifth array level makes the whole trace fail
               // instead of returning a partial one.
               if (levels == 4)
                  return {};
               // The walk runs from the leaf towards the variable, so operand 0 is the innermost
               // index: for tex[i][j], j comes first and i second.
               copy_operand(&t.operands[levels++], &d->arr.index);
            }
            nir_deref_insn *parent = deref_producer(d->parent.value);
            if (!parent)
               break;
            d = parent;
         }
         // The deref chain ended at a value that is not a deref, for instance below a cast. The
         // outer loop goes on from that value with the levels found so far.
         v = d->parent.value;
         continue;
      }
      if (nir_value *from = copied_value(v)) {
         v = from;
         continue;
      }
      if (p->kind == nir_insn_intrinsic) {
         nir_intrinsic_insn *in = nir_insn_as_intrinsic(p);
         if (in->intrinsic == nir_intrinsic_read_first_invocation) {
            // Reading the first invocation's value keeps the resource the same but makes the
            // choice uniform, so the walk passes through and reports the fact in the result.
            first_invocation = true;
            v = in->src[0].value;
            continue;
         }
         // A descriptor load is understood only if a vulkan_resource_index feeds it directly. The
         // trace then goes on with that instruction, which holds the set and binding.
         if (in->intrinsic == nir_intrinsic_load_vulkan_descriptor) {
            nir_insn *q = in->src[0].value ? nir_value_producer(in->src[0].value) : nullptr;
            if (!q || q->kind != nir_insn_intrinsic ||
                nir_insn_as_intrinsic(q)->intrinsic != nir_intrinsic_vulkan_resource_index)
               return {};
            in = nir_insn_as_intrinsic(q);
         }
         nir_resource_trace r = {};
         if (in->intrinsic == nir_intrinsic_vulkan_resource_index) {
            r.found = 1;
            r.descriptor_set = (uint32_t)nir_intrinsic_desc_set(in);
            r.binding = (uint32_t)nir_intrinsic_binding(in);
            r.word3 = (uint32_t)nir_intrinsic_resource_type(in);
            // The one operand is the array index taken by the intrinsic. Levels collected from
            // derefs before this point are not carried into the result.
            r.word4 = 1;
            copy_operand(&r.operands[0], &in->src[0]);
            r.through_first_invocation = first_invocation;
            return r;
         }
         if (in->intrinsic == nir_intrinsic_resource_korva) {
            r.found = 1;
            r.descriptor_set = (uint32_t)nir_intrinsic_desc_set(in);
            r.binding = (uint32_t)nir_intrinsic_binding(in);
            r.word4 = 2;
            copy_operand(&r.operands[0], &in->src[0]);
            copy_operand(&r.operands[1], &in->src[1]);
            r.through_first_invocation = first_invocation;
            return r;
         }
         return {};
      }
      if (p->kind == nir_insn_load_const) {
         const nir_const_slot c = nir_insn_as_load_const(p)->value[0];
         nir_resource_trace r = {};
         r.found = 1;
         // Only the member matching the constant's bit size is read, and a 1-bit constant is
         // masked down to 0 or 1. The descriptor set stays 0, as a bare constant names none.
         r.binding = v->bit_size == 1    ? (uint32_t)(c.u8 & 1)
                     : v->bit_size == 8  ? (uint32_t)c.u8
                     : v->bit_size == 16 ? (uint32_t)c.u16
                                         : c.u32;
         r.word4 = levels;
         for (unsigned i = 0; i < levels; i++)
            r.operands[i] = t.operands[i];
         r.through_first_invocation = first_invocation;
         return r;
      }
      return {};
   }
   return {};
}

// Takes the variable straight from the trace if the walk ended at one; otherwise searches the
// shader's UBO and SSBO variables for the same set and binding.
nir_variable *nir_shader_var_for_binding(nir_shader_ir *shader, nir_resource_trace trace)
{
   if (!trace.found)
      return nullptr;
   if (trace.variable)
      return trace.variable;
   nir_variable *match = nullptr;
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *var = nir_link_owner<nir_variable>(l);
      if (!(nir_var_mode(&var->data) & (nir_var_mem_ubo | nir_var_mem_ssbo)) ||
          (uint32_t)var->data.descriptor_set != trace.descriptor_set ||
          var->data.binding != trace.binding)
         continue;
      // Two variables may share one set and binding. The trace cannot tell them apart, so the
      // answer is null rather than the first match.
      if (match)
         return nullptr;
      match = var;
   }
   return match;
}
