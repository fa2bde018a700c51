// Constant folding of ALU instructions and the pass that runs every folding rule over a
// shader.
#include <cstring>

#include "compiler/ir/opt/nir_fold.h"
#include "compiler/ir/nir_info.h"
#include "util/mem/memctx.h"

namespace {

// Opcodes that never fold through a bcsel: folding would only move the select.
bool op_keeps_select(uint32_t op)
{
   switch (op) {
   case nir_op_mov:
   case nir_op_fneg:
   case nir_op_i2i8:
   case nir_op_i2i16:
   case nir_op_i2i32:
   case nir_op_u2u8:
   case nir_op_u2u16:
   case nir_op_u2u32: return true;
   default: return nir_op_is_vector_ctor(op);
   }
}

// The one-component bcsel of two constants that an operand reads, or null.
nir_alu_insn *foldable_select(nir_value *v)
{
   nir_insn *p = nir_value_producer(v);
   if (p->kind != nir_insn_alu)
      return nullptr;
   nir_alu_insn *sel = nir_insn_as_alu(p);
   if (sel->op != nir_op_bcsel || sel->def.num_components != 1 ||
       sel->src[0].src.value->num_components != 1 || sel->src[0].swizzle[0] != 0)
      return nullptr;
   if (!nir_value_constant_slots(sel->src[1].src.value) ||
       !nir_value_constant_slots(sel->src[2].src.value))
      return nullptr;
   return sel;
}

// Copies an arm of a bcsel into an operand's slots, through both swizzles.
void copy_select_arm(nir_const_slot *dst, const nir_alu_insn *alu, unsigned i,
                     const nir_alu_insn *sel, unsigned arm)
{
   const nir_const_slot *arm_slots = nir_value_constant_slots(sel->src[arm].src.value);
   const unsigned n = nir_alu_src_component_count(alu, i);
   for (unsigned k = 0; k < n; k++)
      dst[k] = arm_slots[sel->src[arm].swizzle[alu->src[i].swizzle[k]]];
}

unsigned eval_bit_size(const nir_alu_insn *alu)
{
   const nir_alu_op_info *info = &nir_alu_op_table[alu->op];
   unsigned bits = nir_alu_type_bit_size(info->output_type) ? 0 : alu->def.bit_size;
   for (unsigned i = 0; !bits && i < info->num_inputs; i++)
      if (!nir_alu_type_bit_size(info->input_types[i]))
         bits = alu->src[i].src.value->bit_size;
   return bits ? bits : 32;
}

} // namespace

namespace {

// The constant an opcode computes from operand rows, n components of def_bits bits, evaluated at
// eval_bits, emitted at the cursor.
nir_value *eval_to_constant(nir_build_ctx *b, uint32_t op, unsigned n, unsigned def_bits,
                            unsigned eval_bits, const nir_const_slot (*slots)[16])
{
   const nir_const_slot *srcs[NIR_MAX_ALU_INPUTS];
   for (unsigned i = 0; i < NIR_MAX_ALU_INPUTS; i++)
      srcs[i] = slots[i];
   nir_const_slot result[16] = {};
   nir_const_eval_alu_opcode(op, result, nullptr, n, eval_bits, srcs,
                             b->shader->info.float_controls_execution_mode);
   nir_load_const_insn *c = nir_load_const_alloc(b->shader, n, def_bits);
   if (!c)
      return nullptr;
   memcpy(c->value, result, n * sizeof(nir_const_slot));
   nir_builder_emit_instr(b, &c->insn);
   return &c->def;
}

} // namespace

nir_value *nir_fold_eval_alu(nir_build_ctx *b, nir_alu_insn *alu, unsigned bit_size,
                             const nir_const_slot (*slots)[16])
{
   return eval_to_constant(b, alu->op, alu->def.num_components, alu->def.bit_size, bit_size,
                           slots);
}

nir_value *nir_fold_alu_of_constants(nir_build_ctx *b, uint32_t op, nir_value *const given[4])
{
   const nir_alu_op_info *info = &nir_alu_op_table[op];
   const unsigned inputs = info->num_inputs;
   if (inputs > 4 || !nir_const_eval_lookup(op))
      return nullptr;
   const nir_const_slot *consts[4];
   for (unsigned i = 0; i < inputs; i++) {
      if (!given[i] || !(consts[i] = nir_value_constant_slots(given[i])))
         return nullptr;
   }
   // The result's width and bit size as completing the instruction would set them, and the bit
   // size it is evaluated at (the first unsized operand's when the output type is sized).
   const nir_alu_result_shape shape = nir_alu_result_shape_of(op, given);
   const unsigned components = shape.components, def_bits = shape.bit_size;
   const unsigned eval_bits = !nir_alu_type_bit_size(info->output_type) ? def_bits
                              : shape.first_unsized_bits            ? shape.first_unsized_bits
                                                                    : 32;
   // Each operand read through the identity swizzle that repeats its last component.
   nir_const_slot slots[NIR_MAX_ALU_INPUTS][16];
   for (unsigned i = 0; i < inputs; i++) {
      const unsigned n = info->input_sizes[i] ? info->input_sizes[i] : components;
      const unsigned last = given[i]->num_components - 1u;
      memset(slots[i], 0, sizeof(slots[i]));
      for (unsigned k = 0; k < n; k++)
         slots[i][k] = consts[i][k < last ? k : last];
   }
   return eval_to_constant(b, op, components, def_bits, eval_bits, slots);
}

nir_value *nir_fold_alu_constant(nir_build_ctx *b, nir_alu_insn *alu)
{
   if (!nir_const_eval_lookup(alu->op))
      return nullptr;
   const nir_alu_op_info *info = &nir_alu_op_table[alu->op];
   // Only the rows of the opcode's inputs are read; each is zero-filled once its source is
   // known to fold (most instructions have a source that does not, and leave at once).
   nir_const_slot slots[NIR_MAX_ALU_INPUTS][16];
   nir_alu_insn *selects[NIR_MAX_ALU_INPUTS] = {};
   nir_value *condition = nullptr;

   for (unsigned i = 0; i < info->num_inputs; i++) {
      nir_value *v = alu->src[i].src.value;
      if (const nir_const_slot *c = nir_value_constant_slots(v)) {
         memset(slots[i], 0, sizeof(slots[i]));
         const unsigned n = nir_alu_src_component_count(alu, i);
         for (unsigned k = 0; k < n; k++)
            slots[i][k] = c[alu->src[i].swizzle[k]];
         continue;
      }
      if (alu->def.bit_size > 32 || op_keeps_select(alu->op))
         return nullptr;
      nir_alu_insn *sel = foldable_select(v);
      if (!sel || (condition && sel->src[0].src.value != condition))
         return nullptr;
      condition = sel->src[0].src.value;
      selects[i] = sel;
      memset(slots[i], 0, sizeof(slots[i]));
      copy_select_arm(slots[i], alu, i, sel, 1);
   }

   const unsigned bits = eval_bit_size(alu);
   nir_value *then_value = nir_fold_eval_alu(b, alu, bits, slots);
   if (!condition || !then_value)
      return then_value;
   for (unsigned i = 0; i < info->num_inputs; i++)
      if (selects[i])
         copy_select_arm(slots[i], alu, i, selects[i], 2);
   nir_value *else_value = nir_fold_eval_alu(b, alu, bits, slots);
   if (!else_value)
      return nullptr;
   return nir_builder_alu_3src(b, nir_op_bcsel, condition, then_value, else_value);
}

nir_value *nir_fold_constant_instr(nir_build_ctx *b, nir_insn *insn, void *state)
{
   switch (insn->kind) {
   case nir_insn_alu: {
      nir_value *v = nir_fold_alu_constant(b, nir_insn_as_alu(insn));
      return v ? v : NIR_INSTR_UNCHANGED;
   }
   case nir_insn_intrinsic:
      return nir_fold_intrinsic_constant(b, nir_insn_as_intrinsic(insn),
                                         (nir_fold_state *)state);
   case nir_insn_tex: return nir_fold_tex_constant(b, nir_insn_as_tex(insn));
   default: return NIR_INSTR_UNCHANGED;
   }
}

namespace {

// The instructions a folding rule may change: texture instructions, the intrinsics that
// intrinsic folding may change, and ALU instructions whose first source is a constant or a
// select (every source of an instruction that folds is one or the other). The others are left
// before the driver takes their uses aside for a callback that would change nothing.
bool may_fold(const nir_insn *insn, const void *)
{
   switch (insn->kind) {
   case nir_insn_alu: {
      const nir_alu_insn *alu = nir_insn_as_alu(insn);
      if (!nir_alu_op_table[alu->op].num_inputs)
         return true;
      const nir_insn *p = nir_value_producer(alu->src[0].src.value);
      return p->kind == nir_insn_load_const ||
             (p->kind == nir_insn_alu && nir_insn_as_alu(p)->op == nir_op_bcsel);
   }
   case nir_insn_intrinsic: return nir_fold_intrinsic_may_change(nir_insn_as_intrinsic(insn));
   case nir_insn_tex: return true;
   default: return false;
   }
}

} // namespace

bool nir_pass_fold_constants(nir_shader_ir *shader)
{
   nir_fold_state state = {};
   const bool progress =
      nir_shader_run_instr_callback(shader, may_fold, nir_fold_constant_instr, &state);
   if (state.saw_load_constant && !state.load_constant_left && shader->constant_data_size) {
      memctx_free(shader->constant_data);
      shader->constant_data = nullptr;
      shader->constant_data_size = 0;
   }
   return progress;
}
