// One-bit booleans to 32-bit booleans: true becomes all ones, false zero, and the opcodes that
// make or combine booleans become their 32-bit-boolean twins.
#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/analysis/nir_metadata.h"

namespace {

// Rewrites a shader in place so that one-bit values become 32-bit ones. nir_pass_bools_to_int32
// first widens function parameters, then walks the blocks of each function body and hands every
// instruction to lower_instr, which swaps the opcode through the kBoolOps table and the result
// width through widen. Operand widths are not looked at: an operand gets its new width when the
// instruction producing it is visited, so the visiting order does not matter. While the walk is
// under way the IR mixes both widths, and it agrees again only at the end.
struct bool_op_pair {
   uint32_t from;
   uint32_t to;
};

// Opcodes whose one-bit result becomes 32 bits, with their replacement (the same opcode for
// those that only change width).
constexpr bool_op_pair kBoolOps[] = {
   {nir_op_b2b1, nir_op_mov},
   {nir_op_b2b32, nir_op_mov},
   {nir_op_ball_fequal2, nir_op_b32all_fequal2},
   {nir_op_ball_fequal3, nir_op_b32all_fequal3},
   {nir_op_ball_fequal4, nir_op_b32all_fequal4},
   {nir_op_ball_iequal2, nir_op_b32all_iequal2},
   {nir_op_ball_iequal3, nir_op_b32all_iequal3},
   {nir_op_ball_iequal4, nir_op_b32all_iequal4},
   {nir_op_bany_fnequal2, nir_op_b32any_fnequal2},
   {nir_op_bany_fnequal3, nir_op_b32any_fnequal3},
   {nir_op_bany_fnequal4, nir_op_b32any_fnequal4},
   {nir_op_bany_inequal2, nir_op_b32any_inequal2},
   {nir_op_bany_inequal3, nir_op_b32any_inequal3},
   {nir_op_bany_inequal4, nir_op_b32any_inequal4},
   {nir_op_bcsel, nir_op_b32csel},
   {nir_op_feq, nir_op_feq32},
   {nir_op_fge, nir_op_fge32},
   {nir_op_flt, nir_op_flt32},
   {nir_op_fneu, nir_op_fneu32},
   {nir_op_fisfinite, nir_op_fisfinite32},
   {nir_op_ieq, nir_op_ieq32},
   {nir_op_ige, nir_op_ige32},
   {nir_op_ilt, nir_op_ilt32},
   {nir_op_ine, nir_op_ine32},
   {nir_op_uge, nir_op_uge32},
   {nir_op_ult, nir_op_ult32},
   {nir_op_iand, nir_op_iand},
   {nir_op_ior, nir_op_ior},
   {nir_op_ixor, nir_op_ixor},
   {nir_op_inot, nir_op_inot},
   {nir_op_mov, nir_op_mov},
   {nir_op_vec2, nir_op_vec2},
   {nir_op_vec3, nir_op_vec3},
   {nir_op_vec4, nir_op_vec4},
   {nir_op_vec5, nir_op_vec5},
   {nir_op_vec8, nir_op_vec8},
   {nir_op_vec16, nir_op_vec16},
};

// Each opcode's entry of the list: the lowering asks of every ALU instruction.
constexpr nir_alu_op_rows<bool_op_pair, &bool_op_pair::from> kBoolOpOf(kBoolOps);

const bool_op_pair *bool_op(uint32_t op)
{
   // Null when the opcode has no row in the list; lower_instr then leaves the instruction alone.
   return kBoolOpOf.of[op];
}

bool widen(nir_value *v)
{
   // Rows such as iand also match wider integers: a 32-bit iand stops here and counts as no
   // progress.
   if (v->bit_size != 1)
      return false;
   v->bit_size = 32;
   return true;
}

bool lower_instr(nir_insn *insn)
{
   switch (insn->kind) {
   case nir_insn_alu: {
      nir_alu_insn *alu = nir_insn_as_alu(insn);
      const bool_op_pair *p = bool_op(alu->op);
      if (!p)
         return false;
      // A bcsel between 32-bit values keeps its width but still becomes b32csel, so a rename alone
      // has to count as progress.
      const bool renamed = p->to != alu->op;
      alu->op = p->to;
      return widen(&alu->def) || renamed;
   }
   case nir_insn_tex: {
      nir_tex_insn *tex = nir_insn_as_tex(insn);
      bool changed = widen(&tex->def);
      // The texture's dest_type is stored apart from the width of its def, so both have to change
      // together.
      if (tex->dest_type == nir_type_bool1) {
         tex->dest_type = nir_type_bool32;
         changed = true;
      }
      return changed;
   }
   case nir_insn_intrinsic: {
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
      return nir_intrinsic_table[in->intrinsic].has_dest && widen(&in->def);
   }
   case nir_insn_undef: return widen(&nir_insn_as_undef(insn)->def);
   case nir_insn_phi: return widen(&nir_insn_as_phi(insn)->def);
   case nir_insn_load_const: {
      nir_load_const_insn *c = nir_insn_as_load_const(insn);
      if (c->def.bit_size != 1)
         return false;
      // Only bit 0 of a one-bit constant counts. True is stored as 0xffffffff, with the upper half
      // of the 64-bit slot zero.
      for (unsigned i = 0; i < c->def.num_components; i++)
         c->value[i].u64 = c->value[i].u64 & 1 ? 0xffffffffu : 0;
      c->def.bit_size = 32;
      return true;
   }
   default: return false;
   }
}

} // namespace

bool nir_pass_bools_to_int32(nir_shader_ir *shader)
{
   bool any = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_record *func = nir_link_owner<nir_func_record>(l);
      // This loop also reaches functions without a body, which the second loop skips.
      for (uint32_t i = 0; i < func->num_params; i++) {
         if (func->params[i].bit_size == 1) {
            func->params[i].bit_size = 32;
            any = true;
         }
      }
   }
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      bool progress = false;
      for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block))
         for (nir_insn *insn = nir_block_first_insn(block); insn; insn = nir_insn_next(insn))
            progress |= lower_instr(insn);
      // Instructions are edited in place and no block is added or removed, so the control-flow
      // metadata still holds.
      any |= nir_impl_settle_metadata(progress, impl, nir_md_cfg_kept);
   }
   return any;
}
