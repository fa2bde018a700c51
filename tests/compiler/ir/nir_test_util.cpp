#include "nir_test_util.h"

#include <map>
#include <set>
#include <vector>

#include "compiler/ir/nir_validate.h"
#include "interp.h"
#include "util/mem/memctx.h"

void NirTest::SetUp()
{
   mem_ctx = memctx_create(nullptr);
   shader = nir_shader_ir_create(mem_ctx, ZORN_SHADER_COMPUTE, &options);
   func = nir_shader_add_function(shader, "main");
   func->is_entrypoint = 1;
   impl = nir_function_make_impl(func);
}

void NirTest::TearDown()
{
   const std::string findings = validate();
   EXPECT_EQ(findings, "");
   // Every test's shader also runs in the interpreter, on two lanes: it either runs to the end
   // or stops with the cause named, and leaves the shader as it was.
   if (findings.empty()) {
      interp_config config;
      config.workgroup_size[0] = 2;
      config.max_steps = 10000;
      const interp_result r = interp_run(shader, config);
      EXPECT_TRUE(r.status == interp_ok || !r.message.empty());
      EXPECT_EQ(validate(), "");
   }
   memctx_free(mem_ctx);
}

std::string nir_test_validate(nir_shader_ir *shader)
{
   char *messages = nullptr;
   nir_validate_shader(shader, &messages);
   std::string out = messages ? messages : "";
   if (messages)
      memctx_free(messages);
   return out;
}

std::string NirTest::validate()
{
   return nir_test_validate(shader);
}

nir_value *NirTest::imm(nir_bblock *where, uint64_t value, unsigned bit_size,
                        unsigned components)
{
   nir_load_const_insn *c = nir_load_const_alloc(shader, components, bit_size);
   for (unsigned i = 0; i < components; i++)
      c->value[i].u64 = value;
   nir_instr_place_at_cursor(nir_insert_after_block, where, &c->insn);
   return &c->def;
}

nir_alu_insn *NirTest::alu_detached(uint32_t op, std::initializer_list<nir_value *> srcs)
{
   nir_alu_insn *a = nir_alu_alloc(shader, op);
   unsigned i = 0, comps = 1, bits = 32;
   for (nir_value *v : srcs) {
      a->src[i++].src.value = v;
      comps = v->num_components;
      bits = v->bit_size;
   }
   const nir_alu_op_info &info = nir_alu_op_table[op];
   if (info.output_size)
      comps = info.output_size;
   if (nir_alu_type_bit_size(info.output_type))
      bits = nir_alu_type_bit_size(info.output_type);
   nir_value_setup(&a->insn, &a->def, comps, bits);
   return a;
}

nir_alu_insn *NirTest::alu(nir_bblock *where, uint32_t op, std::initializer_list<nir_value *> srcs)
{
   nir_alu_insn *a = alu_detached(op, srcs);
   nir_instr_place_at_cursor(nir_insert_after_block, where, &a->insn);
   return a;
}

nir_jump_insn *NirTest::jump(nir_bblock *where, uint32_t type)
{
   nir_jump_insn *j = nir_jump_alloc(shader, type);
   nir_instr_place_at_cursor(nir_insert_after_block, where, &j->insn);
   return j;
}

nir_if_node *NirTest::add_if(nir_bblock *after, nir_value *condition)
{
   nir_if_node *nif = nir_if_node_create(shader);
   nif->condition.value = condition;
   nir_cf_node_insert_at(nir_insert_after_block, after, &nif->cf);
   return nif;
}

nir_loop_node *NirTest::add_loop(nir_bblock *after)
{
   nir_loop_node *loop = nir_loop_node_create(shader);
   nir_cf_node_insert_at(nir_insert_after_block, after, &loop->cf);
   return loop;
}

nir_bblock *nir_first_block_of(nir_seq_list *list)
{
   return nir_cf_as_block(nir_cf_from_link(nir_seq_list_first(list)));
}

nir_bblock *nir_last_block_of(nir_seq_list *list)
{
   return nir_cf_as_block(nir_cf_from_link(nir_seq_list_last(list)));
}

nir_bblock *nir_block_after_node(nir_cf_item *node)
{
   return nir_cf_as_block(nir_cf_from_link(nir_seq_link_next(&node->link)));
}

void nir_test_compute_dominance(nir_func_body *impl)
{
   impl->valid_md &= ~(uint32_t)nir_metadata_block_index;
   nir_impl_index_blocks(impl);
   std::vector<nir_bblock *> blocks;
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
      blocks.push_back(b);
   blocks.push_back(impl->end_block);
   const size_t n = blocks.size();
   // Dominator sets by iteration to a fixed point.
   std::vector<std::set<size_t>> dom(n);
   std::set<size_t> all;
   for (size_t i = 0; i < n; i++)
      all.insert(i);
   dom[0] = {0};
   for (size_t i = 1; i < n; i++)
      dom[i] = all;
   for (bool changed = true; changed;) {
      changed = false;
      for (size_t i = 1; i < n; i++) {
         std::set<size_t> d = all;
         bool any = false;
         for (uint32_t k = 0; k < nir_block_pred_count(blocks[i]); k++) {
            const size_t p = nir_block_pred(blocks[i], k)->block_num;
            std::set<size_t> x;
            for (size_t e : d)
               if (dom[p].count(e))
                  x.insert(e);
            d = x;
            any = true;
         }
         if (!any)
            d.clear();
         d.insert(i);
         if (d != dom[i]) {
            dom[i] = d;
            changed = true;
         }
      }
   }
   for (size_t i = 0; i < n; i++) {
      blocks[i]->idom = nullptr;
      util_hashset_clear(&blocks[i]->frontier_set, nullptr);
      // The immediate dominator is the strict dominator that every other one dominates.
      for (size_t c : dom[i]) {
         if (c == i)
            continue;
         bool immediate = true;
         for (size_t o : dom[i])
            if (o != i && o != c && !dom[c].count(o))
               immediate = false;
         if (immediate)
            blocks[i]->idom = blocks[c];
      }
   }
   for (size_t i = 0; i < n; i++) {
      nir_bblock *b = blocks[i];
      if (nir_block_pred_count(b) < 2)
         continue;
      for (uint32_t k = 0; k < nir_block_pred_count(b); k++) {
         for (nir_bblock *r = nir_block_pred(b, k); r && r != b->idom; r = r->idom)
            util_hashset_add(&r->frontier_set, b);
      }
   }
   impl->valid_md |= nir_metadata_block_index | nir_metadata_dominance;
}

nir_intrinsic_insn *nir_test_intrinsic(nir_shader_ir *shader, uint32_t id,
                                       std::initializer_list<nir_value *> srcs,
                                       unsigned components, unsigned bit_size)
{
   nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, id);
   unsigned i = 0;
   for (nir_value *v : srcs)
      in->src[i++].value = v;
   in->num_components = (uint8_t)components;
   if (nir_intrinsic_table[id].has_dest)
      nir_value_setup(&in->insn, &in->def, components, bit_size);
   return in;
}
