// Vector constructors to registers: before leaving SSA form, a vecN becomes masked writes of a
// register, one per distinct source, and where the source's producer is a per-component ALU
// instruction read by nothing else, that instruction writes the register directly. The
// companion pass first lets later readers of a vector's sources read the vector itself, so that
// the sources have fewer uses.
#include <vector>

#include "compiler/ir/opt/nir_cse.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/analysis/nir_dominance.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_registers.h"

namespace {

// These write the same scalar to every component of their result, so the result can be made wider
// without touching the operands.
bool is_replicated_dot(uint32_t op)
{
   return op == nir_op_fdot2_replicated || op == nir_op_fdot3_replicated ||
          op == nir_op_fdot4_replicated || op == nir_op_fdph_replicated;
}

// Sizes of zero in the table mean that the width follows the result. Such an instruction, fadd for
// example, can be widened by changing its component count and swizzles; fdot3 cannot, as its
// inputs have a fixed size.
bool is_per_component(uint32_t op)
{
   const nir_alu_op_info &info = nir_alu_op_table[op];
   if (info.output_size != 0)
      return false;
   for (unsigned i = 0; i < info.num_inputs; i++)
      if (info.input_sizes[i] != 0)
         return false;
   return true;
}

// True also when the user reads x through several operands, or when x has no uses at all. A use as
// an if condition has no parent instruction to compare and makes it false.
bool all_uses_by(nir_value *x, const nir_insn *user)
{
   // The uses form a ring with the value itself as its head, so the walk ends on returning there.
   for (nir_use_ring *u = x->uses.next; u != &x->uses; u = u->next) {
      const nir_operand *op = nir_operand_from_use(u);
      if (nir_operand_is_if_condition(op) || nir_operand_parent_insn(op) != user)
         return false;
   }
   return true;
}

// Operands j >= first of the vector that read x, as a mask.
uint32_t operands_reading(const nir_alu_insn *vec, unsigned n, unsigned first, const nir_value *x)
{
   // For vec4(a, b, a, c) with first = 0 and x = a the mask is 0b0101.
   uint32_t mask = 0;
   for (unsigned j = first; j < n; j++)
      if (vec->src[j].src.value == x)
         mask |= 1u << j;
   return mask;
}

void remove_vector(nir_alu_insn *vec)
{
   nir_instr_remove_and_free(&vec->insn);
}

// The producer of x writes the register itself for the components of the mask: its operands'
// swizzles are widened to the vector's width, the vector stops reading x, and a store follows
// the producer.
void write_directly(nir_build_ctx *b, nir_alu_insn *vec, unsigned n, nir_alu_insn *producer,
                    uint32_t mask, nir_value *reg)
{
   if (!is_replicated_dot(producer->op)) {
      const unsigned inputs = nir_alu_op_table[producer->op].num_inputs;
      for (unsigned t = 0; t < inputs; t++) {
         // Copied out first, because the loop below overwrites the swizzle it reads from.
         uint8_t old[16];
         for (unsigned e = 0; e < 16; e++)
            old[e] = producer->src[t].swizzle[e];
         // Component k of the wider result must compute what the vector took for k. Take vec3(x.y,
         // b, x.x) where x reads p.zw: old is (z, w), so component 0 gets w and component 2 gets
         // z. Component 1 is not in the mask and gets old[0], a valid component whose result is
         // never stored.
         for (unsigned k = 0; k < n; k++)
            producer->src[t].swizzle[k] =
               (mask >> k & 1) ? old[vec->src[k].swizzle[0]] : old[0];
      }
   }
   // Done after the swizzles are widened and before the result changes: the vector was the only
   // reader of x, so from here only the new store reads it.
   for (unsigned k = 0; k < n; k++)
      if (mask >> k & 1)
         nir_operand_clear(&vec->insn, &vec->src[k].src);
   producer->def.num_components = (uint8_t)n;
   producer->def.bit_size = vec->def.bit_size;
   nir_builder_set_cursor(b, nir_insert_after_instr, &producer->insn);
   nir_build_store_reg_masked(b, &producer->def, reg, mask);
}

// Stores the components of x that the vector takes for the mask, right before the vector.
void store_before(nir_build_ctx *b, nir_alu_insn *vec, unsigned n, nir_value *x, uint32_t mask,
                  nir_value *reg)
{
   // Components outside the mask use swizzle 0 as a filler, since the masked store ignores them.
   nir_alu_operand src = {};
   src.src.value = x;
   // x can be stored as it is only if it has the vector's width and each component sits in its own
   // place. For a vec3 x and mask 0b110 with swizzles y and z, the swizzle is (0, 1, 2) and no
   // extra value is needed.
   bool identity = x->num_components == n;
   for (unsigned k = 0; k < n; k++) {
      src.swizzle[k] = (mask >> k & 1) ? vec->src[k].swizzle[0] : 0;
      identity &= src.swizzle[k] == k;
   }
   nir_builder_set_cursor(b, nir_insert_before_instr, &vec->insn);
   nir_value *value = identity ? x : nir_builder_operand_value(b, &src, n);
   nir_build_store_reg_masked(b, value, reg, mask);
}

// Compares every operand with the first, looking at the value read and not at the swizzle.
bool single_source(const nir_alu_insn *vec, unsigned n)
{
   for (unsigned k = 1; k < n; k++)
      if (!nir_srcs_refer_same_def(&vec->src[k].src, &vec->src[0].src))
         return false;
   return true;
}

} // namespace

// Replaces one vector constructor and frees it, so the caller must not use vec afterwards. The
// filter may be null, in which case every suitable producer writes the register directly.
bool nir_vector_ctor_to_registers(nir_build_ctx *b, nir_alu_insn *vec,
                                  nir_vec_coalesce_filter filter, void *data)
{
   const unsigned n = vec->def.num_components;
   // With one source there is nothing to gather, so a swizzle of that source does and no register
   // is declared.
   if (n == 1 || single_source(vec, n)) {
      nir_alu_operand src = {};
      src.src.value = vec->src[0].src.value;
      for (unsigned k = 0; k < n; k++)
         src.swizzle[k] = vec->src[k].swizzle[0];
      // vec2(a.x, a.y) is a itself when a has two components. When a is a vec4 the swizzle matches
      // but the width does not, and a narrower value has to be built.
      if (nir_alu_operand_is_identity_of_width(&src, n) && src.src.value->num_components == n) {
         nir_value_move_all_uses(&vec->def, src.src.value);
      } else {
         nir_builder_set_cursor(b, nir_insert_before_instr, &vec->insn);
         nir_value_move_all_uses(&vec->def, nir_builder_operand_value(b, &src, n));
      }
      remove_vector(vec);
      return true;
   }

   nir_value *reg = nir_build_decl_reg(b, n, vec->def.bit_size, 0, true);
   uint32_t handled = 0;
   // Each distinct source is handled at its first operand, for all operands that read it. vec4(a,
   // b, a, c) gives the masks 0b0001 | 0b0100 at i = 0, 0b0010 at i = 1 and 0b1000 at i = 3; i = 2
   // is already handled.
   for (unsigned i = 0; i < n; i++) {
      if (handled >> i & 1)
         continue;
      nir_value *x = vec->src[i].src.value;
      const uint32_t mask = operands_reading(vec, n, i, x);
      handled |= mask;
      nir_insn *p = nir_value_producer(x);
      // Writing directly changes the producer's width and swizzles, so any other reader of x would
      // see the wrong components.
      if (p->kind == nir_insn_alu && all_uses_by(x, &vec->insn)) {
         nir_alu_insn *producer = nir_insn_as_alu(p);
         // The filter is asked last, only about producers that qualify, and gets the mask they
         // would write.
         if ((is_replicated_dot(producer->op) || is_per_component(producer->op)) &&
             (!filter || filter(p, mask, data))) {
            write_directly(b, vec, n, producer, mask, reg);
            continue;
         }
      }
      // An undefined source needs no store: its components of the register may hold anything.
      if (p->kind == nir_insn_undef)
         continue;
      store_before(b, vec, n, x, mask, reg);
   }
   // The readers have to be moved to the register before the vector can be freed.
   nir_value_uses_to_register_loads(b, &vec->def, reg);
   remove_vector(vec);
   return true;
}

// Runs the rewrite on every vector constructor of every function body and settles the metadata for
// each body on its own result.
bool nir_pass_vectors_to_registers(nir_shader_ir *shader, nir_vec_coalesce_filter filter,
                                   void *data)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
      bool impl_progress = false;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         // The visited instruction is freed inside the callback, so nothing may touch i after this
         // call.
         if (i->kind == nir_insn_alu && nir_op_is_vector_ctor(nir_insn_as_alu(i)->op))
            impl_progress |= nir_vector_ctor_to_registers(&b, nir_insn_as_alu(i), filter, data);
      });
      progress |= nir_impl_settle_metadata(impl_progress, impl, nir_md_cfg_kept);
   }
   return progress;
}

// ---- Readers of a vector's sources read the vector ---------------------------------------------

namespace {

// Requires exactly one use. A vector with a second reader is not covered, even if both are output
// stores.
bool only_use_is_output_store(nir_value *v)
{
   if (nir_value_use_count(v) != 1)
      return false;
   const nir_operand *op = nir_operand_from_use(v->uses.next);
   if (nir_operand_is_if_condition(op))
      return false;
   nir_insn *user = nir_operand_parent_insn(op);
   return nir_insn_as_intrinsic_of(user, nir_intrinsic_store_output) ||
          nir_insn_as_intrinsic_of(user, nir_intrinsic_store_per_view_output);
}

bool is_constant(const nir_value *v)
{
   return nir_value_producer(v)->kind == nir_insn_load_const;
}

// Moves the later ALU readers of x, dominated by the vector, to read the vector when every
// component they read is one the vector holds (map: x's component -> the vector's, or -1).
bool move_readers(nir_alu_insn *vec, nir_value *x, const int *map)
{
   // Collected first and rewritten afterwards, because relinking a use takes it out of the ring
   // this loop walks.
   std::vector<nir_alu_operand *> movable;
   for (nir_use_ring *u = x->uses.next; u != &x->uses; u = u->next) {
      nir_operand *op = nir_operand_from_use(u);
      if (nir_operand_is_if_condition(op))
         continue;
      nir_insn *user = nir_operand_parent_insn(op);
      // The numbers order the instructions, so they must be up to date; a reader before the vector
      // cannot use its result.
      if (user->kind != nir_insn_alu || user == &vec->insn || user->instr_num <= vec->insn.instr_num)
         continue;
      // A later number is enough within the block. In another block the vector must also dominate
      // the reader, or some path would reach the reader without computing it.
      if (user->block != vec->insn.block && !nir_dom_tree_contains(vec->insn.block, user->block))
         continue;
      nir_alu_insn *alu = nir_insn_as_alu(user);
      // The cast holds because the use belongs to an ALU instruction, whose operands start with
      // the plain operand. The distance from alu->src is then the operand's index.
      auto *src = reinterpret_cast<nir_alu_operand *>(op);
      const unsigned index = (unsigned)(src - alu->src);
      bool all_mapped = true;
      // Only the components this instruction really reads have to be in the vector; the other
      // swizzle entries are ignored.
      for (unsigned e = 0; e < nir_alu_src_component_count(alu, index); e++)
         all_mapped &= map[src->swizzle[e]] >= 0;
      if (all_mapped)
         movable.push_back(src);
   }
   for (nir_alu_operand *src : movable) {
      // With vec3(b.x, a.z, a.x) and x = a, the map sends 2 to 1 and 0 to 2, so a reader of a.zx
      // now reads the vector's yz. Unread entries without a mapping keep their value.
      for (unsigned e = 0; e < 16; e++)
         if (map[src->swizzle[e]] >= 0)
            src->swizzle[e] = (uint8_t)map[src->swizzle[e]];
      // The use sits in the ring of the value it reads, so it must leave the old ring before the
      // value changes and join the new one after.
      nir_operand_unlink_use(&src->src);
      src->src.value = &vec->def;
      nir_operand_link_use(&src->src);
   }
   return !movable.empty();
}

bool vector_sources_to_result(nir_alu_insn *vec, bool skip_constant_sources)
{
   // A vector that only feeds an output store gets no further readers.
   if (only_use_is_output_store(&vec->def))
      return false;
   const unsigned n = vec->def.num_components;
   bool progress = false;
   uint32_t handled = 0;
   // Each distinct source is tried once, at its first operand; the handled mask skips its later
   // ones.
   for (unsigned f = 0; f < n; f++) {
      nir_value *x = vec->src[f].src.value;
      if (handled >> f & 1 || (skip_constant_sources && is_constant(x)))
         continue;
      int map[16];
      for (int &m : map)
         m = -1;
      for (unsigned k = f; k < n; k++)
         if (vec->src[k].src.value == x) {
            // When the vector holds a component twice, the last place wins: vec3(a.x, a.x, b.x)
            // maps a's component 0 to 1.
            map[vec->src[k].swizzle[0]] = (int)k;
            handled |= 1u << k;
         }
      progress |= move_readers(vec, x, map);
   }
   return progress;
}

} // namespace

bool nir_pass_vector_sources_to_result(nir_shader_ir *shader, bool skip_constant_sources)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      nir_impl_ensure_metadata(impl, nir_md_block_numbers | nir_md_dominators);
      // move_readers compares instruction numbers. They stay valid during the walk, since it only
      // redirects operands and adds or moves no instruction.
      nir_impl_reindex_instrs(impl);
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         if (i->kind != nir_insn_alu)
            return;
         nir_alu_insn *alu = nir_insn_as_alu(i);
         // Only constructors of two to four components are considered here.
         if (alu->op == nir_op_vec2 || alu->op == nir_op_vec3 || alu->op == nir_op_vec4)
            progress |= vector_sources_to_result(alu, skip_constant_sources);
      });
      nir_impl_settle_metadata(true, impl, nir_md_cfg_kept);
   }
   return progress;
}
