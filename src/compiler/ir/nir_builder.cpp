// The IR builder: completion of ALU instructions, vectors and swizzles, intrinsics, constants,
// structured control flow, conversions, the one-function shader and the per-instruction pass
// driver.
#include "compiler/ir/nir_builder.h"

#include <cstdio>
#include <cstring>

#include "compiler/ir/nir_info.h"
#include "compiler/ir/opt/nir_fold.h"
#include "util/mem/memctx.h"

namespace {

// Builds IR at a cursor that moves past each emitted instruction, so successive calls come out in
// program order. ALU helpers fill in operands, then derive flags, swizzles and result shape, and
// either fold the instruction to a constant or place it. Control-flow helpers insert a node and
// move the cursor into its lists, and must be closed in nesting order because a node that is not
// passed in is found from the cursor's block. The pass driver at the end runs a callback on each
// instruction that passes its filter, redirects the old uses to the value it returns and keeps
// walking while blocks are split or instructions removed.
nir_bblock *cursor_block(const nir_build_ctx *b)
{
   if (b->cursor.kind == nir_insert_before_block || b->cursor.kind == nir_insert_after_block)
      return (nir_bblock *)b->cursor.target;
   return ((nir_insn *)b->cursor.target)->block;
}

// Treats the first node of a control-flow list as a block, so the list must be non-empty and start
// with one.
nir_bblock *first_block(nir_seq_list *list)
{
   return nir_cf_as_block(nir_cf_from_link(nir_seq_list_first(list)));
}

nir_bblock *last_block(nir_seq_list *list)
{
   return nir_cf_as_block(nir_cf_from_link(nir_seq_list_last(list)));
}

// The debug fields the new instruction takes over from the instruction at the cursor.
void copy_cursor_debug(const nir_build_ctx *b, nir_insn *insn)
{
   if (!b->shader->has_debug_info || !insn->has_debug_info)
      return;
   // A cursor at a block edge names no instruction, so there is nothing to inherit from.
   if (b->cursor.kind != nir_insert_before_instr && b->cursor.kind != nir_insert_after_instr)
      return;
   const nir_debug_prefix *from = nir_insn_debug((nir_insn *)b->cursor.target);
   nir_debug_prefix *to = nir_insn_debug(insn);
   if (!from)
      return;
   // Fields that the instruction already carries win; null or zero counts as unset, and each field
   // is taken separately.
   if (!to->filename)
      to->filename = from->filename;
   if (!to->line)
      to->line = from->line;
   if (!to->column)
      to->column = from->column;
   if (!to->spirv_offset)
      to->spirv_offset = from->spirv_offset;
}

// Emits a constant at the cursor. Null slots give all zeros, and a null swizzle takes the slots in
// order. Slots (5, 6, 7) with swizzle {2, 0} and n = 2 give (7, 5).
nir_value *emit_const_slots(nir_build_ctx *b, unsigned n, unsigned bit_size,
                            const nir_const_slot *slots, const uint8_t *swizzle)
{
   nir_load_const_insn *c = nir_load_const_alloc(b->shader, n, bit_size);
   for (unsigned k = 0; k < n; k++)
      c->value[k] = slots ? slots[swizzle ? swizzle[k] : k] : nir_const_slot{};
   nir_builder_emit_instr(b, &c->insn);
   return &c->def;
}

// A mov of an operand copy, n components of the operand value's bit size, emitted directly.
nir_value *emit_mov(nir_build_ctx *b, const nir_alu_operand *src, unsigned n)
{
   nir_alu_insn *mov = nir_alu_alloc(b->shader, nir_op_mov);
   nir_alu_src_copy_unlinked(&mov->src[0], src);
   // The shape is set by hand because a mov made here does not go through complete_alu.
   nir_value_setup(&mov->insn, &mov->def, n, src->src.value->bit_size);
   nir_builder_emit_instr(b, &mov->insn);
   return &mov->def;
}

// Completes an ALU instruction that is not placed: its float-control bits, its result's width
// and bit size from the opcode table and the operands, and the swizzle entries past each
// operand's components (the operand's last component).
typedef uint8_t swizzle_lanes __attribute__((vector_size(16)));

// Sets the swizzle entries from the operand's component count c on to its last component,
// all sixteen lanes at once.
void fill_swizzle_tail(uint8_t swizzle[16], unsigned c)
{
   // Comparing the lane numbers with c gives a mask of all ones in the lanes to keep and zero in
   // the rest. With c = 2, an identity swizzle becomes {0, 1, 1, 1, ...}; with c = 1, the tail is
   // all 0, so a scalar operand is repeated across a wider result.
   static constexpr swizzle_lanes lane = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
   swizzle_lanes s, count, last;
   // Copying through memcpy avoids requiring 16-byte alignment of the swizzle array.
   memcpy(&s, swizzle, sizeof(s));
   memset(&count, (int)c, sizeof(count));
   memset(&last, (int)(uint8_t)(c - 1), sizeof(last));
   const swizzle_lanes keep = (swizzle_lanes)(lane < count);
   s = (s & keep) | (last & ~keep);
   memcpy(swizzle, &s, sizeof(s));
}

// The result's shape works out as nir_alu_result_shape_of does, read from the operands in place.
void complete_alu(const nir_build_ctx *b, nir_alu_insn *alu)
{
   const nir_alu_op_info *info = &nir_alu_op_table[alu->op];
   // Only the two wrap bits of the old flags survive. The float-control bits are replaced by the
   // builder's current setting, limited to those that the opcode's mask admits.
   alu->flags = (uint8_t)((alu->flags & (NIR_ALU_NO_SIGNED_WRAP | NIR_ALU_NO_UNSIGNED_WRAP)) |
                          ((b->fp_math_ctrl & info->fp_math_ctrl_mask) << NIR_ALU_FP_MATH_SHIFT));

   // A size of 0 in the table means "as wide as the operands". The loop then takes the widest
   // operand whose own input size is also 0, so operands of 1 and 3 components give 3.
   unsigned components = info->output_size;
   unsigned bit_size = nir_alu_type_bit_size(info->output_type);
   unsigned first_unsized_bits = 0;
   for (unsigned i = 0; i < info->num_inputs; i++) {
      const nir_value *v = alu->src[i].src.value;
      // The first operand with an unsized type decides the bit size; later ones do not change it.
      if (!first_unsized_bits && !nir_alu_type_bit_size(info->input_types[i]))
         first_unsized_bits = v->bit_size;
      if (!info->output_size && !info->input_sizes[i] && v->num_components > components)
         components = v->num_components;
      fill_swizzle_tail(alu->src[i].swizzle, v->num_components);
   }
   // A fixed output size wins, then the first unsized operand's size, then 32 when the table and
   // operands leave it open.
   if (!bit_size)
      bit_size = first_unsized_bits ? first_unsized_bits : 32;
   nir_value_setup(&alu->insn, &alu->def, components, bit_size);
}

} // namespace

// Gives the shape before any instruction exists, from the operands alone. It follows the same rule
// as complete_alu, so a change to one needs the same change in the other. Every input that the
// opcode declares must be non-null here, since each may be dereferenced.
nir_alu_result_shape nir_alu_result_shape_of(uint32_t op, nir_value *const operands[])
{
   const nir_alu_op_info *info = &nir_alu_op_table[op];
   nir_alu_result_shape r = {info->output_size, nir_alu_type_bit_size(info->output_type), 0};
   for (unsigned i = 0; i < info->num_inputs; i++) {
      if (!r.first_unsized_bits && !nir_alu_type_bit_size(info->input_types[i]))
         r.first_unsized_bits = operands[i]->bit_size;
      if (!info->output_size && !info->input_sizes[i] && operands[i]->num_components > r.components)
         r.components = operands[i]->num_components;
   }
   if (!r.bit_size)
      r.bit_size = r.first_unsized_bits ? r.first_unsized_bits : 32;
   return r;
}

// Works through the memory hierarchy: the body's direct memory parent must be its shader for the
// cast to hold.
nir_shader_ir *nir_builder_body_memory_shader(nir_func_body *impl)
{
   return (nir_shader_ir *)memctx_parent_of(impl);
}

nir_build_ctx nir_builder_simple_shader(unsigned stage, const nir_compiler_options *options,
                                        const char *name_fmt, ...)
{
   // The shader has no parent memory context, so it is not released along with any other object
   // and its lifetime is up to the caller, who reaches it through the returned builder.
   nir_shader_ir *shader = nir_shader_ir_create(nullptr, stage, options);
   if (name_fmt) {
      va_list args;
      va_start(args, name_fmt);
      shader->info.name = memctx_vasprintf(shader, name_fmt, args);
      va_end(args);
   }
   nir_func_record *main = nir_shader_add_function(shader, "main");
   main->is_entrypoint = 1;
   nir_func_body *impl = nir_function_make_impl(main);
   shader->info.internal = 1;
   shader->info.workgroup_size[0] = shader->info.workgroup_size[1] =
      shader->info.workgroup_size[2] = 1;
   // Zero-initialised, so constant folding and the float-control bits start switched off; a caller
   // that wants them sets them on the returned builder.
   nir_build_ctx b = {};
   b.cursor = {nir_insert_after_block, last_block(&impl->body)};
   b.shader = shader;
   b.impl = impl;
   return b;
}

// ---- ALU -----------------------------------------------------------------------------------

nir_value *nir_builder_alu_finish(nir_build_ctx *b, nir_alu_insn *alu)
{
   // Completion comes first so that the folder sees the final shape, flags and swizzles.
   complete_alu(b, alu);
   if (b->fold_constants) {
      if (nir_value *folded = nir_fold_alu_constant(b, alu)) {
         nir_instr_free_storage(&alu->insn);
         return folded;
      }
   }
   nir_builder_emit_instr(b, &alu->insn);
   return &alu->def;
}

// Takes any number of inputs; srcs must hold as many entries as the opcode declares. Returns null
// if no instruction can be allocated.
nir_value *nir_builder_alu_src_array(nir_build_ctx *b, uint32_t op, nir_value *const *srcs)
{
   nir_alu_insn *alu = nir_alu_alloc(b->shader, op);
   if (!alu)
      return nullptr;
   for (unsigned i = 0; i < nir_alu_op_table[op].num_inputs; i++)
      alu->src[i].src.value = srcs[i];
   return nir_builder_alu_finish(b, alu);
}

nir_value *nir_builder_alu_upto4(nir_build_ctx *b, uint32_t op, nir_value *s0, nir_value *s1,
                                 nir_value *s2, nir_value *s3)
{
   nir_value *const given[4] = {s0, s1, s2, s3};
   // Folding is tried before allocation, so operands that fold here cost no instruction that
   // nir_builder_alu_finish would have to free again.
   if (b->fold_constants) {
      if (nir_value *folded = nir_fold_alu_of_constants(b, op, given))
         return folded;
   }
   nir_alu_insn *alu = nir_alu_alloc(b->shader, op);
   if (!alu)
      return nullptr;
   alu->src[0].src.value = s0;
   // The opcode's input count bounds the loop, so surplus arguments are ignored and no operand
   // slot past its inputs is written. Opcodes with more than four inputs need
   // nir_builder_alu_src_array.
   for (unsigned i = 1; i < 4 && i < nir_alu_op_table[op].num_inputs; i++)
      if (given[i])
         alu->src[i].src.value = given[i];
   return nir_builder_alu_finish(b, alu);
}

nir_value *nir_builder_alu_1src(nir_build_ctx *b, uint32_t op, nir_value *s0)
{
   return nir_builder_alu_upto4(b, op, s0, nullptr, nullptr, nullptr);
}
nir_value *nir_builder_alu_2src(nir_build_ctx *b, uint32_t op, nir_value *s0, nir_value *s1)
{
   return nir_builder_alu_upto4(b, op, s0, s1, nullptr, nullptr);
}
nir_value *nir_builder_alu_3src(nir_build_ctx *b, uint32_t op, nir_value *s0, nir_value *s1,
                                nir_value *s2)
{
   return nir_builder_alu_upto4(b, op, s0, s1, s2, nullptr);
}
nir_value *nir_builder_alu_4src(nir_build_ctx *b, uint32_t op, nir_value *s0, nir_value *s1,
                                nir_value *s2, nir_value *s3)
{
   return nir_builder_alu_upto4(b, op, s0, s1, s2, s3);
}

// Each operand of the vector opcode supplies one component, so only swizzle entry 0 is set. At
// least one pick is needed and all must share the bit size of the first, which becomes the
// result's.
nir_value *nir_builder_vec_from_scalars(nir_build_ctx *b, const nir_scalar_pick *comps,
                                        unsigned n)
{
   nir_alu_insn *vec = nir_alu_alloc(b->shader, nir_vec_op_for_width(n));
   for (unsigned i = 0; i < n; i++) {
      vec->src[i].src.value = comps[i].value;
      vec->src[i].swizzle[0] = (uint8_t)comps[i].component;
   }
   nir_value_setup(&vec->insn, &vec->def, n, comps[0].value->bit_size);
   nir_builder_emit_instr(b, &vec->insn);
   return &vec->def;
}

// With folding on, a constant is copied with the swizzle already applied instead of being read
// through a mov. Either way a new instruction is emitted at the cursor.
nir_value *nir_builder_operand_value(nir_build_ctx *b, const nir_alu_operand *src, unsigned n)
{
   nir_value *v = src->src.value;
   if (b->fold_constants) {
      if (const nir_const_slot *slots = nir_value_constant_slots(v))
         return emit_const_slots(b, n, v->bit_size, slots, src->swizzle);
   }
   return emit_mov(b, src, n);
}

nir_value *nir_builder_swizzle_to(nir_build_ctx *b, nir_alu_insn *alu, unsigned src)
{
   // An identity swizzle needs no instruction, so the result may be the operand's own value rather
   // than a new one.
   if (nir_alu_src_swizzle_is_identity(alu, src))
      return alu->src[src].src.value;
   return nir_builder_operand_value(b, &alu->src[src], nir_alu_src_component_count(alu, src));
}

void nir_builder_rewrite_uses_with_alu_src(nir_build_ctx *b, nir_value *old_value,
                                           nir_alu_operand src, unsigned n)
{
   // When nothing is reordered or dropped, the uses can move over wholesale and no instruction is
   // needed.
   if (nir_alu_operand_is_identity_of_width(&src, n)) {
      nir_value_move_all_uses(old_value, src.src.value);
      return;
   }
   // Made on the first use that cannot carry a swizzle and then shared by the others. It lands at
   // the cursor, so the cursor must stand where it dominates those uses.
   nir_value *replacement = nullptr;
   nir_use_ring *next;
   for (nir_use_ring *u = old_value->uses.next; u != &old_value->uses; u = next) {
      // Relinking moves the node to another value's ring, so its successor is read beforehand.
      next = u->next;
      nir_operand *op = nir_operand_from_use(u);
      if (!nir_operand_is_if_condition(op) &&
          nir_operand_parent_insn(op)->kind == nir_insn_alu) {
         // The cast relies on the plain operand sitting at the start of nir_alu_operand.
         auto *alu_src = reinterpret_cast<nir_alu_operand *>(op);
         // The two swizzles are composed, so the ALU user reads the source directly. If src picks
         // {2, 0} and the user reads {1, 1}, the user's entries become {0, 0}.
         for (unsigned e = 0; e < 16; e++)
            alu_src->swizzle[e] = src.swizzle[alu_src->swizzle[e]];
         // The use is unlinked while the operand still names the old value and linked again once
         // it names the new one, so each ring holds only uses of its own value.
         nir_operand_unlink_use(op);
         op->value = src.src.value;
         nir_operand_link_use(op);
         continue;
      }
      if (!replacement)
         replacement = nir_builder_operand_value(b, &src, n);
      nir_operand_unlink_use(op);
      op->value = replacement;
      nir_operand_link_use(op);
   }
}

// ---- Intrinsics, constants and emission ----------------------------------------------------

nir_value *nir_builder_intrinsic_with_index(nir_build_ctx *b, uint32_t intrinsic, int32_t index0,
                                            unsigned num_components, unsigned bit_size)
{
   nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, intrinsic);
   // A table width of 0 marks an intrinsic whose width varies, and only then is the width recorded
   // on the instruction.
   if (nir_intrinsic_table[intrinsic].dest_components == 0)
      in->num_components = (uint8_t)num_components;
   in->const_index[0] = index0;
   nir_value_setup(&in->insn, &in->def, num_components, bit_size);
   nir_builder_emit_instr(b, &in->insn);
   return &in->def;
}

void nir_builder_emit_instr(nir_build_ctx *b, nir_insn *insn)
{
   // Placing touches neither the debug fields nor the builder, so the debug fields are taken
   // and the cursor moved first, and placing ends the call.
   copy_cursor_debug(b, insn);
   // The position is copied because the next statement overwrites the cursor that placing still
   // needs.
   const nir_insert_point at = b->cursor;
   b->cursor = {nir_insert_after_instr, insn};
   nir_instr_place_at_cursor(at.kind, at.target, insn);
}

void nir_builder_emit_at_impl_top(nir_build_ctx *b, nir_insn *insn)
{
   nir_bblock *top = nir_impl_entry_block(b->impl);
   // Checked before the insertion changes the block. A cursor before the top block would otherwise
   // stay ahead of the new instruction, and code emitted later would precede the value it may want
   // to use. Any other cursor is left where it is.
   const bool at_top = b->cursor.target &&
                       nir_insert_point_equal(b->cursor.kind, b->cursor.target,
                                              nir_insert_before_block, top);
   nir_instr_place_at_cursor(nir_insert_before_block, top, insn);
   if (at_top)
      b->cursor = {nir_insert_after_instr, insn};
}

nir_value *nir_builder_const(nir_build_ctx *b, unsigned n, unsigned bit_size,
                             const nir_const_slot *slots)
{
   return emit_const_slots(b, n, bit_size, slots, nullptr);
}

// The value is cut to the requested size: 0x1ff at 8 bits becomes 0xff, and at 1 bit only the
// lowest bit counts, so 2 becomes 0.
nir_value *nir_builder_imm_int(nir_build_ctx *b, uint64_t value, unsigned bit_size)
{
   // Starts as zero so that the bytes outside the chosen member have a defined value.
   nir_const_slot s = {};
   switch (bit_size) {
   case 1: s.u8 = value & 1; break;
   case 8: s.u8 = (uint8_t)value; break;
   case 16: s.u16 = (uint16_t)value; break;
   case 32: s.u32 = (uint32_t)value; break;
   default: s.u64 = value; break;
   }
   return emit_const_slots(b, 1, bit_size, &s, nullptr);
}

nir_value *nir_builder_imm_float(nir_build_ctx *b, double value, unsigned bit_size)
{
   const nir_const_slot s = nir_const_value_make_float(value, bit_size);
   return emit_const_slots(b, 1, bit_size, &s, nullptr);
}

nir_value *nir_builder_undef(nir_build_ctx *b, unsigned n, unsigned bit_size)
{
   nir_undef_insn *u = nir_undef_alloc(b->shader, n, bit_size);
   nir_builder_emit_instr(b, &u->insn);
   return &u->def;
}

// Defined at the start of the body, so the value is available to uses anywhere in it, wherever the
// cursor stands.
nir_value *nir_builder_undef_at_top(nir_build_ctx *b, unsigned n, unsigned bit_size)
{
   nir_undef_insn *u = nir_undef_alloc(b->shader, n, bit_size);
   nir_builder_emit_at_impl_top(b, &u->insn);
   return &u->def;
}

nir_value *nir_builder_channel_of(nir_build_ctx *b, nir_value *v, unsigned c)
{
   if (v->num_components == 1 && c == 0)
      return v;
   // A component of a vector built from one-component values is that value: no mov of it.
   if (nir_insn *p = nir_value_producer(v); p && p->kind == nir_insn_alu) {
      const nir_alu_insn *vec = nir_insn_as_alu(p);
      // Wider sources are excluded because returning one would lose the swizzle that selects the
      // component; those go through the general path below.
      if (nir_op_is_vector_ctor(vec->op) && c < v->num_components &&
          vec->src[c].src.value->num_components == 1)
         return vec->src[c].src.value;
   }
   nir_alu_operand src = {};
   src.src.value = v;
   // All sixteen entries name the component, so the operand stays right whichever entry is read.
   for (unsigned k = 0; k < 16; k++)
      src.swizzle[k] = (uint8_t)c;
   return nir_builder_operand_value(b, &src, 1);
}

// ---- Structured control flow ---------------------------------------------------------------

nir_if_node *nir_builder_open_if(nir_build_ctx *b, nir_value *condition)
{
   nir_if_node *nif = nir_if_node_create(b->shader);
   nif->condition.value = condition;
   nir_cf_node_insert_at(b->cursor.kind, b->cursor.target, &nif->cf);
   b->cursor = {nir_insert_before_block, first_block(&nif->then_list)};
   return nif;
}

nir_if_node *nir_builder_open_else(nir_build_ctx *b, nir_if_node *nif)
{
   // Without a node, the if is the parent of the cursor's block, so anything nested in the then
   // branch must be closed first.
   if (!nif)
      nif = nir_cf_as_if(cursor_block(b)->cf.parent);
   b->cursor = {nir_insert_before_block, first_block(&nif->else_list)};
   return nif;
}

// Accepts a cursor in either branch, so an if without an else can be closed straight from the then
// branch. The node following the if is taken as the block where building continues.
void nir_builder_close_if(nir_build_ctx *b, nir_if_node *nif)
{
   if (!nif)
      nif = nir_cf_as_if(cursor_block(b)->cf.parent);
   b->cursor = {nir_insert_before_block,
                nir_cf_as_block(nir_cf_from_link(nir_seq_link_next(&nif->cf.link)))};
}

// Call it right after closing the if: the if is found as the node just before the cursor's block.
// Both values need the same shape, since the phi takes its shape from then_value alone.
nir_value *nir_builder_if_merge_phi(nir_build_ctx *b, nir_value *then_value,
                                    nir_value *else_value)
{
   nir_bblock *block = cursor_block(b);
   nir_if_node *nif = nir_cf_as_if(nir_cf_from_link(nir_seq_link_prev(&block->cf.link)));
   nir_phi_insn *phi = nir_phi_alloc(b->shader);
   // The incoming edges come from the last block of each branch, which differs from the first once
   // a branch contains nested control flow.
   nir_phi_push_src(phi, last_block(&nif->then_list), then_value);
   nir_phi_push_src(phi, last_block(&nif->else_list), else_value);
   nir_value_setup(&phi->insn, &phi->def, then_value->num_components, then_value->bit_size);
   nir_builder_emit_instr(b, &phi->insn);
   return &phi->def;
}

nir_loop_node *nir_builder_open_loop(nir_build_ctx *b)
{
   nir_loop_node *loop = nir_loop_node_create(b->shader);
   nir_cf_node_insert_at(b->cursor.kind, b->cursor.target, &loop->cf);
   b->cursor = {nir_insert_before_block, first_block(&loop->body)};
   return loop;
}

nir_loop_node *nir_builder_open_loop_continue(nir_build_ctx *b, nir_loop_node *loop)
{
   // The loop is found as the parent of the cursor's block, so nodes nested in the body must be
   // closed before this call.
   if (!loop)
      loop = nir_cf_as_loop(cursor_block(b)->cf.parent);
   b->cursor = {nir_insert_before_block, first_block(&loop->continue_list)};
   return loop;
}

// Works from the body or the continue list, since both have the loop as parent, and moves the
// cursor to the block that follows it.
void nir_builder_close_loop(nir_build_ctx *b, nir_loop_node *loop)
{
   if (!loop)
      loop = nir_cf_as_loop(cursor_block(b)->cf.parent);
   b->cursor = {nir_insert_before_block,
                nir_cf_as_block(nir_cf_from_link(nir_seq_link_next(&loop->cf.link)))};
}

// ---- Conversions ---------------------------------------------------------------------------

nir_value *nir_builder_type_conversion(nir_build_ctx *b, nir_value *v, nir_alu_type_code src,
                                       nir_alu_type_code dst, unsigned rounding_mode)
{
   // A number becomes a boolean by testing it against zero rather than by a conversion opcode. For
   // floats the test is unordered, so NaN gives true, and -0.0 gives false because it equals zero.
   if (nir_alu_type_base(dst) == nir_type_bool && nir_alu_type_base(src) != nir_type_bool) {
      nir_value *zero = emit_const_slots(b, v->num_components, v->bit_size, nullptr, nullptr);
      const unsigned d = nir_alu_type_bit_size(dst);
      const bool is_float = nir_alu_type_base(src) == nir_type_float;
      uint32_t op;
      // The destination size picks the form of the boolean: 1 bit, 16 bits, 32 bits for anything
      // larger, and 8 bits for the rest.
      if (d == 1)
         op = is_float ? nir_op_fneu : nir_op_ine;
      else if (d == 16)
         op = is_float ? nir_op_fneu16 : nir_op_ine16;
      else if (d > 16)
         op = is_float ? nir_op_fneu32 : nir_op_ine32;
      else
         op = is_float ? nir_op_fneu8 : nir_op_ine8;
      return nir_builder_alu_2src(b, op, v, zero);
   }
   const uint32_t op =
      nir_conversion_opcode((nir_alu_type_code)(src | v->bit_size), dst, rounding_mode);
   // A mov means that the bits already are the result, so no instruction is emitted.
   if (op == nir_op_mov)
      return v;
   return nir_builder_alu_1src(b, op, v);
}

// ---- Per-instruction pass driver -----------------------------------------------------------

namespace {

// Moves every use on a ring onto another (empty) ring head.
void ring_take(nir_use_ring *to, nir_use_ring *from)
{
   // An empty ring points at its own head; copying those pointers would leave the new head
   // pointing into the old one.
   if (from->next == from) {
      to->next = to->prev = to;
      return;
   }
   // Only the two end nodes refer to the head, so patching them moves the whole ring in constant
   // time. The operands still name their old value.
   to->next = from->next;
   to->prev = from->prev;
   to->next->prev = to;
   to->prev->next = to;
   from->next = from->prev = from;
}

} // namespace

bool nir_impl_run_instr_callback(nir_func_body *impl, nir_instr_filter_fn filter,
                                 nir_instr_callback_fn callback, void *data)
{
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
   // These survive as long as replacements stay in the block of the instruction they replace.
   uint32_t keep = nir_metadata_block_index | nir_metadata_dominance | nir_metadata_block_order;
   bool progress = false;

   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
      nir_insn *next = nullptr;
      for (nir_insn *insn = nir_block_first_insn(block); insn; insn = next) {
         if (filter && !filter(insn, data)) {
            next = nir_insn_next(insn);
            continue;
         }
         nir_value *value = nir_instr_result(insn);
         // The old uses are set aside during the callback so they can be told from those it
         // creates. When x is replaced by x * 2, the new multiply must keep reading x and not be
         // redirected to its own result.
         nir_use_ring detached;
         detached.next = detached.prev = &detached;
         if (value)
            ring_take(&detached, &value->uses);
         // Placed after the instruction, so code that the callback builds can use its result.
         b.cursor = {nir_insert_after_instr, insn};
         nir_value *r = callback(&b, insn, data);

         bool remove = false;
         // The three markers are not real values, so they are sorted out before r is dereferenced.
         if (r == NIR_INSTR_UNCHANGED || r == NIR_INSTR_CHANGED || r == NIR_INSTR_REMOVE) {
            if (value)
               ring_take(&value->uses, &detached);
            progress |= r != NIR_INSTR_UNCHANGED;
            remove = r == NIR_INSTR_REMOVE;
         } else {
            // A result in another block means that control flow was built, which changes the block
            // structure, so no metadata is kept for the rest of the run.
            if (nir_value_producer(r)->block != insn->block)
               keep = 0;
            nir_use_ring *n;
            for (nir_use_ring *u = detached.next; u != &detached; u = n) {
               // Linking reuses the node in the new ring, so the next one is read first. The
               // detached head is a local that is then abandoned, so nothing is unlinked from it.
               n = u->next;
               nir_operand *op = nir_operand_from_use(u);
               op->value = r;
               nir_operand_link_use(op);
            }
            progress = true;
            // The instruction stays if the replacement reads it, as in the x * 2 case.
            remove = !nir_value_has_uses(value);
         }
         // A callback that built control flow split the block: the instruction and what it
         // built before the new nodes now stand in a new front block, and the walk goes on
         // from there (through the new nodes) rather than past the block it started in.
         if (remove) {
            // Removal can take dead producers along, so a neighbour remembered earlier might be
            // gone. The returned position says where the walk can resume. Instructions that the
            // callback built after this one are visited too, so it must not keep matching its own
            // output.
            const nir_insert_point at = nir_instr_remove_with_dead_producers(insn);
            if (at.kind == nir_insert_after_instr) {
               block = ((nir_insn *)at.target)->block;
               next = nir_insn_next((nir_insn *)at.target);
            } else {
               block = (nir_bblock *)at.target;
               next = nir_block_first_insn(block);
            }
         } else {
            block = insn->block;
            // Read only after the callback, so the instructions it inserted here are walked as
            // well.
            next = nir_insn_next(insn);
         }
      }
   }
   return nir_impl_settle_metadata(progress, impl, keep);
}

bool nir_shader_run_instr_callback(nir_shader_ir *shader, nir_instr_filter_fn filter,
                                   nir_instr_callback_fn callback, void *data)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_record *f = nir_link_owner<nir_func_record>(l);
      // Functions without a body have nothing to walk.
      if (f->impl)
         progress |= nir_impl_run_instr_callback(f->impl, filter, callback, data);
   }
   return progress;
}
