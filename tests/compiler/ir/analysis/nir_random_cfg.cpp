/*
 * Grows a random structured control flow graph inside one compute entry point, for tests that
 * compare analyses over many shapes. The recursive builder spends a shared budget on ifs and
 * loops, then the finished blocks are listed in walk order, and values are added on request. The
 * values have to come last, because they are placed from that block list and from the final
 * predecessor edges. All choices come from the caller's generator, so its state and the arguments
 * decide the result.
 */
#include "nir_random_cfg.h"

#include "compiler/ir/nir_info.h"

namespace {

struct builder {
   nir_shader_ir *shader;
   nir_func_body *impl;
   std::mt19937 &rng;
   // Ifs and loops still allowed, counted down across the whole recursion, so the first arm filled
   // can use up what later ones would get.
   unsigned budget;
   nir_value *cond;

   // Draws from 0 to n - 1; n must be at least 1, since 0 would wrap around.
   unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); }

   nir_bblock *first(nir_seq_list *l) { return nir_cf_as_block(nir_cf_from_link(nir_seq_list_first(l))); }

   void jump(nir_bblock *b, uint32_t type)
   {
      nir_jump_insn *j = nir_jump_alloc(shader, type);
      nir_instr_place_at_cursor(nir_insert_after_block, b, &j->insn);
   }

   // Fills a list that holds one block; may end it with a jump.
   void fill(nir_bblock *current, unsigned depth, bool in_loop)
   {
      // Nodes are added at depths 0 to 4, so nesting stops at five levels even with budget left.
      while (budget > 0 && depth < 5) {
         const unsigned choice = pick(4);
         if (choice == 0)
            break;
         budget--;
         if (choice <= 2) {
            nir_if_node *nif = nir_if_node_create(shader);
            nif->condition.value = cond;
            nir_cf_node_insert_at(nir_insert_after_block, current, &nif->cf);
            fill(first(&nif->then_list), depth + 1, in_loop);
            fill(first(&nif->else_list), depth + 1, in_loop);
            // Go on in the block behind the if, so that the jump below lands in the list's last
            // block and no node follows it.
            current = nir_cf_as_block(nir_cf_from_link(nir_seq_link_next(&nif->cf.link)));
         } else {
            nir_loop_node *loop = nir_loop_node_create(shader);
            nir_cf_node_insert_at(nir_insert_after_block, current, &loop->cf);
            if (pick(4) == 0)
               nir_loop_add_continue_block(loop);
            fill(first(&loop->body), depth + 1, true);
            current = nir_cf_as_block(nir_cf_from_link(nir_seq_link_next(&loop->cf.link)));
         }
      }
      // Inside a loop, draws 0 to 2 of 8 break, 3 continues and 4 returns. Outside, just 4 of 10
      // returns, and not at depth 0, so the entry list runs to its end.
      const unsigned j = pick(in_loop ? 8 : 10);
      if (in_loop && j < 3)
         jump(current, nir_jump_break);
      else if (in_loop && j < 4)
         jump(current, nir_jump_continue);
      else if (j == 4 && depth > 0)
         jump(current, nir_jump_return);
   }
};

// Keeps a jump as the block's last instruction; an empty block takes the plain append.
void place_before_jump(nir_bblock *b, nir_insn *insn)
{
   nir_insn *last = nir_block_last_insn(b);
   if (last && last->kind == nir_insn_jump)
      nir_instr_place_at_cursor(nir_insert_before_instr, last, insn);
   else
      nir_instr_place_at_cursor(nir_insert_after_block, b, insn);
}

void add_values(nir_random_cfg &cfg, std::mt19937 &rng)
{
   auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
   nir_shader_ir *shader = cfg.shader;
   // Holds one-component 32-bit values; the 1-bit conditions stay out. Sources are drawn without
   // regard to which block defines them, so no dominance is implied.
   std::vector<nir_value *> pool;
   nir_bblock *entry = cfg.blocks[0];
   for (unsigned i = 0; i < 3; i++) {
      nir_load_const_insn *c = nir_load_const_alloc(shader, 1, 32);
      c->value[0].u32 = i;
      place_before_jump(entry, &c->insn);
      pool.push_back(&c->def);
   }
   nir_undef_insn *u = nir_undef_alloc(shader, 1, 32);
   place_before_jump(entry, &u->insn);
   pool.push_back(&u->def);
   for (nir_bblock *b : cfg.blocks) {
      const unsigned n = (unsigned)pick(4);
      for (unsigned k = 0; k < n; k++) {
         nir_alu_insn *a = nir_alu_alloc(shader, nir_op_iadd);
         a->src[0].src.value = pool[pick(pool.size())];
         a->src[1].src.value = pool[pick(pool.size())];
         nir_value_setup(&a->insn, &a->def, 1, 32);
         place_before_jump(b, &a->insn);
         pool.push_back(&a->def);
      }
      if (nir_if_node *nif = nir_block_next_if(b)) {
         // A condition computed here, or now and then one from an earlier block.
         nir_value *c;
         if (pick(3) == 0 || nir_block_ends_in_jump(b)) {
            c = nif->condition.value;
         } else {
            nir_alu_insn *cmp = nir_alu_alloc(shader, nir_op_ieq);
            cmp->src[0].src.value = pool[pick(pool.size())];
            cmp->src[1].src.value = pool[pick(pool.size())];
            nir_value_setup(&cmp->insn, &cmp->def, 1, 1);
            place_before_jump(b, &cmp->insn);
            c = &cmp->def;
         }
         // The use is unlinked while the operand still names the old value, then linked again
         // under the new one.
         nir_operand_unlink_use(&nif->condition);
         nif->condition.value = c;
         nir_operand_link_use(&nif->condition);
      }
   }
   // Phis where edges meet, with a source per predecessor edge.
   for (nir_bblock *b : cfg.blocks) {
      const uint32_t preds = nir_block_pred_count(b);
      // A block behind an if whose arms both jump has no predecessors and gets no phi.
      if (preds < 2)
         continue;
      const unsigned n = 1 + (unsigned)pick(2);
      for (unsigned k = 0; k < n; k++) {
         nir_phi_insn *phi = nir_phi_alloc(shader);
         nir_value_setup(&phi->insn, &phi->def, 1, 32);
         // The phi joins the pool after its sources are drawn, so it never reads itself.
         for (uint32_t p = 0; p < preds; p++)
            nir_phi_push_src(phi, nir_block_pred(b, p), pool[pick(pool.size())]);
         nir_instr_place_at_cursor(nir_insert_before_block, b, &phi->insn);
         pool.push_back(&phi->def);
      }
   }
   // A few more reads, of phis among others, at the ends of random blocks.
   for (unsigned k = 0; k < cfg.blocks.size(); k++) {
      nir_bblock *b = cfg.blocks[pick(cfg.blocks.size())];
      nir_alu_insn *a = nir_alu_alloc(shader, nir_op_iadd);
      a->src[0].src.value = pool[pick(pool.size())];
      a->src[1].src.value = pool[pick(pool.size())];
      nir_value_setup(&a->insn, &a->def, 1, 32);
      place_before_jump(b, &a->insn);
   }
}

} // namespace

nir_random_cfg nir_random_cfg_build(void *mem_ctx, const nir_compiler_options *options,
                                    std::mt19937 &rng, unsigned size, bool with_values)
{
   nir_random_cfg cfg;
   cfg.shader = nir_shader_ir_create(mem_ctx, ZORN_SHADER_COMPUTE, options);
   nir_func_record *fn = nir_shader_add_function(cfg.shader, "main");
   fn->is_entrypoint = 1;
   cfg.impl = nir_function_make_impl(fn);
   nir_load_const_insn *c = nir_load_const_alloc(cfg.shader, 1, 1);
   c->value[0].u8 = 1;
   nir_instr_place_at_cursor(nir_insert_after_block, nir_impl_entry_block(cfg.impl), &c->insn);
   builder b{cfg.shader, cfg.impl, rng, size, &c->def};
   b.fill(nir_impl_entry_block(cfg.impl), 0, false);
   // Collected after filling, as inserting nodes makes new blocks. With size 0 the list is just
   // the entry block.
   for (nir_bblock *blk = nir_impl_entry_block(cfg.impl); blk; blk = nir_block_walk_next(blk))
      cfg.blocks.push_back(blk);
   if (with_values)
      add_values(cfg, rng);
   return cfg;
}

// Leaves out empty slots and the end block, so a returning block yields an empty list.
std::vector<nir_bblock *> nir_random_cfg_successors(const nir_random_cfg &cfg, nir_bblock *b)
{
   std::vector<nir_bblock *> out;
   for (nir_bblock *s : b->successors)
      if (s && s != cfg.impl->end_block)
         out.push_back(s);
   return out;
}
