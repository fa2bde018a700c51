/*
 * Walks the control-flow tree of a function body and counts every broken structural rule it meets,
 * adding a line of text for each when the caller wants messages. One recursive pass goes from
 * lists to nodes to blocks to instructions, and along the way it collects the operands and values
 * it finds. The use rings are compared with that collection only after the walk, because a use may
 * be met before or after the value it reads. A failed check seldom stops the walk, so one defect
 * can be reported several times. For a whole shader, one running count covers the variables, the
 * function list and the bodies.
 */
#include "compiler/ir/nir_validate.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_set>
#include <vector>

#include "util/mem/memctx.h"

namespace {

// The two sets and the vector describe one body and are cleared by run, while errors and messages
// carry on across bodies. placed_operands holds the operands reached through the tree, and values
// the results whose rings uses will walk.
struct checker {
   char **messages;
   uint32_t errors = 0;
   nir_func_body *impl = nullptr;
   std::unordered_set<const nir_operand *> placed_operands;
   std::set<uint32_t> value_indices;
   std::vector<nir_value *> values;

   // The count rises even when messages is null, so the returned total does not depend on whether
   // text was asked for. The format attribute numbers the implicit this as argument 1, which makes
   // fmt argument 2.
   __attribute__((format(printf, 2, 3))) void fail(const char *fmt, ...)
   {
      errors++;
      if (!messages)
         return;
      va_list args;
      va_start(args, fmt);
      memctx_vasprintf_append(messages, fmt, args);
      va_end(args);
      memctx_asprintf_append(messages, "\n");
   }

   // Checks a list that has a sentinel at each end: nothing may precede the head or follow the
   // tail, and each node must point back at the one just visited. An empty list passes, since the
   // head's next is then the tail and the tail's previous link is the head.
   void list(const nir_seq_list *l, const char *what)
   {
      if (l->head.prev || l->tail.next) {
         fail("%s: broken sentinels", what);
         return;
      }
      const nir_seq_link *prev = &l->head;
      for (const nir_seq_link *n = l->head.next; n; n = n->next) {
         if (n->prev != prev) {
            fail("%s: a node's previous link is wrong", what);
            return;
         }
         if (n == &l->tail)
            return;
         prev = n;
      }
      fail("%s: the list does not end at its tail", what);
   }

   // Checks the links first, then the shape: a list is never empty, has a block at both ends, and
   // has a block before each if or loop. That shape is what lets expected_successors take the
   // neighbour of an if or loop as a block.
   void cf_list(const nir_seq_list *l, nir_cf_item *parent)
   {
      list(l, "control-flow list");
      if (nir_seq_list_is_empty(l)) {
         fail("an empty control-flow list");
         return;
      }
      if (nir_cf_from_link(nir_seq_list_first(l))->kind != nir_cf_block ||
          nir_cf_from_link(nir_seq_list_last(l))->kind != nir_cf_block)
         fail("a control-flow list that does not start and end with a block");
      // Starting from false means a list that opens with an if or loop is reported here as well as
      // by the check above.
      bool prev_is_block = false;
      for (nir_seq_link *n = nir_seq_list_first(l); n; n = nir_seq_link_next(n)) {
         nir_cf_item *node = nir_cf_from_link(n);
         if (node->parent != parent)
            fail("a control-flow node with the wrong parent");
         if (node->kind != nir_cf_block && !prev_is_block)
            fail("two non-block nodes are adjacent");
         prev_is_block = node->kind == nir_cf_block;
         cf_node(node);
      }
   }

   void cf_node(nir_cf_item *node)
   {
      switch (node->kind) {
      case nir_cf_block: block(nir_cf_as_block(node)); break;
      case nir_cf_if: {
         nir_if_node *nif = nir_cf_as_if(node);
         if (!nif->condition.value)
            fail("an if without a condition");
         else if (nif->condition.parent != ((uintptr_t)nif | 1))
            fail("an if condition with the wrong parent");
         else
            placed_operands.insert(&nif->condition);
         cf_list(&nif->then_list, node);
         cf_list(&nif->else_list, node);
         break;
      }
      case nir_cf_loop: {
         nir_loop_node *loop = nir_cf_as_loop(node);
         cf_list(&loop->body, node);
         // An absent continue list is legal, but cf_list rejects empty lists, so it is called only
         // when there is something in it.
         if (!nir_seq_list_is_empty(&loop->continue_list))
            cf_list(&loop->continue_list, node);
         break;
      }
      default: fail("a function body inside control flow"); break;
      }
   }

   // The successors a block must have by the structure and its final jump.
   void expected_successors(nir_bblock *b, nir_bblock *out[2])
   {
      out[0] = out[1] = nullptr;
      nir_insn *last = nir_block_last_insn(b);
      if (last && last->kind == nir_insn_jump) {
         nir_jump_insn *j = nir_insn_as_jump(last);
         nir_loop_node *loop = nullptr;
         // Stops at the nearest enclosing loop, because break and continue bind to the innermost
         // one.
         for (nir_cf_item *p = b->cf.parent; p && !loop; p = p->parent)
            if (p->kind == nir_cf_loop)
               loop = nir_cf_as_loop(p);
         switch (j->type) {
         case nir_jump_return:
         case nir_jump_halt: out[0] = impl->end_block; break;
         case nir_jump_break:
            if (loop)
               out[0] = nir_cf_as_block(nir_cf_from_link(loop->cf.link.next));
            break;
         case nir_jump_continue:
            if (loop)
               out[0] = nir_seq_list_is_empty(&loop->continue_list)
                           ? nir_cf_as_block(nir_cf_from_link(nir_seq_list_first(&loop->body)))
                           : nir_cf_as_block(
                                nir_cf_from_link(nir_seq_list_first(&loop->continue_list)));
            break;
         case nir_jump_goto: out[0] = j->target; break;
         // The slots are compared in order, so the else target must be in slot 0 and the taken
         // target in slot 1.
         case nir_jump_goto_if:
            out[0] = j->else_target;
            out[1] = j->target;
            break;
         }
         if ((j->type == nir_jump_break || j->type == nir_jump_continue) && !loop)
            fail("a break or continue outside a loop");
         return;
      }
      // Before an if there are two successors, one in each branch; before a block or a loop there
      // is one, and slot 1 stays null.
      if (nir_seq_link *n = nir_seq_link_next(&b->cf.link)) {
         nir_cf_item *next = nir_cf_from_link(n);
         out[0] = nir_cf_node_leading_block(next);
         if (next->kind == nir_cf_if)
            out[1] = nir_cf_as_block(
               nir_cf_from_link(nir_seq_list_first(&nir_cf_as_if(next)->else_list)));
         return;
      }
      nir_cf_item *p = b->cf.parent;
      if (p->kind == nir_cf_if) {
         out[0] = nir_cf_as_block(nir_cf_from_link(p->link.next));
      } else if (p->kind == nir_cf_loop) {
         nir_loop_node *loop = nir_cf_as_loop(p);
         // The last block of the body goes on to the continue list if there is one. The last block
         // of the continue list, or of a body without one, goes back to the start of the body.
         const bool ends_body = &b->cf.link == nir_seq_list_last(&loop->body);
         if (ends_body && !nir_seq_list_is_empty(&loop->continue_list))
            out[0] = nir_cf_as_block(nir_cf_from_link(nir_seq_list_first(&loop->continue_list)));
         else
            out[0] = nir_cf_as_block(nir_cf_from_link(nir_seq_list_first(&loop->body)));
      } else {
         out[0] = impl->end_block;
      }
   }

   // Checks instruction order, then the stored edges against the expected ones, then the
   // predecessor entries in both directions. Phis come first in a block and a jump can only be
   // last.
   void block(nir_bblock *b)
   {
      list(&b->instrs, "instruction list");
      bool phis_done = false;
      for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i)) {
         if (i->block != b)
            fail("an instruction whose block field names another block");
         if (i->kind == nir_insn_phi && phis_done)
            fail("a phi after a non-phi instruction");
         if (i->kind != nir_insn_phi)
            phis_done = true;
         if (i->kind == nir_insn_jump && nir_insn_next(i))
            fail("a jump that is not the last instruction of its block");
         insn(i);
      }
      nir_bblock *want[2];
      expected_successors(b, want);
      if (b->successors[0] != want[0] || b->successors[1] != want[1])
         fail("block %u has the wrong successors", b->block_num);
      // Every edge appears in the successor's predecessors once per edge.
      for (unsigned s = 0; s < 2; s++) {
         nir_bblock *succ = b->successors[s];
         if (!succ)
            continue;
         // Both slots may name the same block, as when the two targets of a goto_if are equal.
         // That makes edges 2, and the successor must then list this block twice.
         const unsigned edges = (b->successors[0] == succ) + (b->successors[1] == succ);
         unsigned entries = 0;
         for (uint32_t k = 0; k < nir_block_pred_count(succ); k++)
            entries += nir_block_pred(succ, k) == b;
         if (entries != edges)
            fail("an edge without its predecessor entry");
      }
      // The reverse direction: a stale entry left behind by a removed edge is found here, since
      // the loop above starts from existing edges only.
      for (uint32_t k = 0; k < nir_block_pred_count(b); k++) {
         nir_bblock *p = nir_block_pred(b, k);
         if (p->successors[0] != b && p->successors[1] != b)
            fail("a predecessor entry without its edge");
      }
      phis(b);
   }

   void phis(nir_bblock *b)
   {
      // Control enters the body at its first block from nowhere: a phi there has no source to
      // take a value from, and inlining the body (which merges that block into the caller's)
      // would leave its uses without a definition.
      nir_insn *first = nir_block_first_insn(b);
      if (b == nir_impl_entry_block(impl) && first && first->kind == nir_insn_phi)
         fail("a phi in the entry block");
      // Counts rather than plain membership are compared, so order is free but duplicates matter.
      // With a predecessor entered twice, preds holds 2 for it and a phi with a single source from
      // it fails.
      std::map<nir_bblock *, int> preds;
      for (uint32_t k = 0; k < nir_block_pred_count(b); k++)
         preds[nir_block_pred(b, k)]++;
      for (nir_insn *i = nir_block_first_insn(b); i && i->kind == nir_insn_phi;
           i = nir_insn_next(i)) {
         std::map<nir_bblock *, int> srcs;
         nir_phi_insn *phi = nir_insn_as_phi(i);
         list(&phi->srcs, "phi source list");
         for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l))
            srcs[nir_link_owner<nir_phi_source>(l)->pred]++;
         if (srcs != preds)
            fail("a phi without exactly one source per predecessor");
      }
   }

   void insn(nir_insn *i)
   {
      // The return inside the lambda skips just that operand; the remaining ones are still
      // checked.
      nir_foreach_operand(i, [this, i](nir_operand *op) {
         if (!op->value) {
            fail("an operand without a value");
            return;
         }
         if (op->parent != (uintptr_t)i)
            fail("an operand whose parent is not its instruction");
         placed_operands.insert(op);
      });
      if (i->kind == nir_insn_alu) {
         nir_alu_insn *alu = nir_insn_as_alu(i);
         // The opcode indexes nir_alu_op_table below, so it has to be in range first. Leaving here
         // also keeps the result out of values, so its ring is not walked and operands reading it
         // can be reported as missing.
         if (alu->op >= NIR_ALU_OP_COUNT) {
            fail("an ALU instruction with an opcode out of range");
            return;
         }
         for (unsigned s = 0; s < nir_alu_op_table[alu->op].num_inputs; s++) {
            if (!alu->src[s].src.value)
               continue;
            for (unsigned k = 0; k < nir_alu_src_component_count(alu, s); k++)
               if (alu->src[s].swizzle[k] >= alu->src[s].src.value->num_components)
                  fail("a swizzle reads past its value (%s operand %u)",
                       nir_alu_op_table[alu->op].name, s);
         }
      }
      if (nir_value *v = nir_instr_result(i)) {
         // Indices must lie below ssa_alloc and be unique within the body; insert returns false
         // for an index already seen.
         if (v->index == NIR_VALUE_INDEX_NONE || v->index >= impl->ssa_alloc)
            fail("a placed value without a valid index");
         else if (!value_indices.insert(v->index).second)
            fail("two values share index %u", v->index);
         if (v->num_components < 1 || v->num_components > 16)
            fail("a value with %u components", v->num_components);
         values.push_back(v);
      }
   }

   // Proves that rings and placed operands agree both ways: each use on a ring reads that value
   // and belongs to placed code, and each placed operand is on a ring that was walked. It needs
   // the complete sets, so it must run after the whole tree has been visited.
   void uses()
   {
      std::unordered_set<const nir_operand *> on_rings;
      for (nir_value *v : values) {
         unsigned guard = 0;
         for (nir_use_ring *u = v->uses.next; u != &v->uses; u = u->next) {
            if (u->next->prev != u) {
               fail("a broken use ring");
               break;
            }
            const nir_operand *op = nir_operand_from_use(u);
            if (op->value != v)
               fail("a use on the ring of a value it does not read");
            if (!placed_operands.count(op))
               fail("a use on a ring whose instruction is not in a block");
            on_rings.insert(op);
            // The link check above does not test the first use's link back to the head. If the
            // head leads to u1, and u1 and u2 link only to each other, each step looks right and
            // the head is never reached; this limit ends the loop.
            if (++guard > 1u << 24) {
               fail("a use ring that does not close");
               break;
            }
         }
      }
      // This also catches an operand whose value has no placed definition, because that value's
      // ring is never walked.
      for (const nir_operand *op : placed_operands)
         if (op->value && !on_rings.count(op))
            fail("an operand of a placed instruction missing from its value's ring");
   }

   void run(nir_func_body *body)
   {
      // Set before the walk, as the block and instruction checks read the end block, entry block
      // and ssa_alloc through it. The clearing below lets two functions use the same value index.
      impl = body;
      placed_operands.clear();
      value_indices.clear();
      values.clear();
      if (body->cf.kind != nir_cf_function)
         fail("a function body with the wrong kind");
      cf_list(&body->body, &body->cf);
      // The end block is kept off the body list, so cf_list does not reach it and its rules are
      // checked here.
      nir_bblock *end = body->end_block;
      if (!nir_seq_list_is_empty(&end->instrs))
         fail("the end block has instructions");
      if (end->successors[0] || end->successors[1])
         fail("the end block has successors");
      if (end->cf.link.next)
         fail("the end block is on the body list");
      list(&body->locals, "local variables");
      for (nir_seq_link *l = nir_seq_list_first(&body->locals); l; l = nir_seq_link_next(l))
         if (nir_var_mode(&nir_link_owner<nir_variable>(l)->data) != nir_var_function_temp)
            fail("a local variable that is not function_temp");
      uses();
   }
};

} // namespace

// Returns the number of failed checks, 0 when the body passes. When messages is given, it is reset
// first and stays null if nothing fails.
uint32_t nir_validate_impl(nir_func_body *impl, char **messages)
{
   if (messages)
      *messages = nullptr;
   checker c{messages};
   c.run(impl);
   return c.errors;
}

uint32_t nir_validate_shader(nir_shader_ir *shader, char **messages)
{
   if (messages)
      *messages = nullptr;
   checker c{messages};
   c.list(&shader->variables, "shader variables");
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      const uint32_t mode = nir_var_mode(&nir_link_owner<nir_variable>(l)->data);
      // The mode must be exactly one bit, and a shader-scope one. For 0x6, 0x6 & 0x5 leaves 0x4,
      // so two bits are rejected; for 0x4, 0x4 & 0x3 is 0 and the test goes on to the scope mask.
      if (!mode || (mode & (mode - 1)) || !(mode & nir_var_shader_scope_modes))
         c.fail("a shader variable whose mode is not a shader-scope mode");
   }
   c.list(&shader->functions, "functions");
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_record *f = nir_link_owner<nir_func_record>(l);
      if (f->shader != shader)
         c.fail("a function of another shader");
      // A function may have no body, and then only its shader link is checked.
      if (f->impl) {
         if (f->impl->function != f)
            c.fail("a function body that names another function");
         c.run(f->impl);
      }
   }
   return c.errors;
}
