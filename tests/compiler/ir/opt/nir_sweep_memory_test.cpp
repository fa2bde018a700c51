// The IR memory sweep: what passes left behind is freed, everything the shader reaches stays
// valid (the sanitizers see any access to freed storage), and a second sweep frees nothing.
#include <cstring>
#include <string>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/analysis/nir_dominance.h"
#include "compiler/ir/opt/nir_late_cleanups.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/nir_print.h"
#include "compiler/ir/nir_validate.h"
#include "nir_shader_corpus.h"
#include "util/mem/memctx.h"
#include "var_pass_test_util.h"

namespace {

// Memory-context blocks below a block (the slabs of the slab allocator among them).
unsigned count_blocks(const void *block)
{
   const memctx_header *hdr = (const memctx_header *)block - 1;
   unsigned n = 0;
   for (const memctx_header *c = hdr->first_child; c; c = c->next)
      n += 1 + count_blocks(c + 1);
   return n;
}

// Objects allocated from the slab classes of the allocator.
unsigned count_slab_objects(const gcslab_context *heap)
{
   unsigned n = 0;
   for (uint32_t k = 0; k < GCSLAB_CLASSES; k++) {
      const gcslab_link *head = &heap->classes[k].all;
      for (const gcslab_link *l = head->next; l != head; l = l->next)
         n += ((const gcslab_slab *)((const uint8_t *)l - offsetof(gcslab_slab, all)))->allocated;
   }
   return n;
}

struct footprint {
   unsigned blocks, slab_objects;
   bool operator==(const footprint &) const = default;
};

footprint footprint_of(nir_shader_ir *s)
{
   return {count_blocks(s), count_slab_objects(s->heap)};
}

std::string printed(nir_shader_ir *s)
{
   void *ctx = memctx_create(nullptr);
   std::string out = nir_shader_print_to_string(s, ctx);
   memctx_free(ctx);
   return out;
}

class SweepMemory : public VarPassTest {};

TEST_F(SweepMemory, WhatPassesLeftBehindIsFreedAndTheShaderStillRuns)
{
   nir_variable *short_name = local(glsl_uint_vector_of_size(2), "t");
   nir_variable *long_name = local(glsl_uint_type(), "a_variable_with_a_long_name");
   store(var(short_name), input(0, 2));
   store(var(long_name), input(1));
   nir_value *sum = alu2(nir_op_iadd, load(var(long_name)), imm(3));
   output(0, sum);
   output(1, load(var(short_name)));
   expect_same_results([](nir_shader_ir *s) { nir_shader_sweep_memory(s); });

   nir_shader_sweep_memory(shader);
   const footprint clean = footprint_of(shader);
   // What a pass may leave: instructions never placed, one taken out without being freed, a
   // phi with sources, a texture instruction with its source array, strings and arrays.
   for (int i = 0; i < 5; i++)
      nir_alu_alloc(shader, nir_op_iadd);
   nir_alu_insn *dead = nir_alu_alloc(shader, nir_op_imul);
   dead->src[0].src.value = sum;
   dead->src[1].src.value = sum;
   nir_value_setup(&dead->insn, &dead->def, 1, 32);
   nir_builder_emit_instr(&b, &dead->insn);
   nir_instr_detach(&dead->insn);
   nir_phi_insn *phi = nir_phi_alloc(shader);
   nir_phi_push_src(phi, entry(), sum);
   nir_phi_push_src(phi, entry(), sum);
   nir_tex_alloc(shader, 3);
   memctx_strdup(shader, "a name nobody holds");
   memctx_zalloc_array(memctx_zalloc(shader, 8), 4, 16);
   EXPECT_NE(footprint_of(shader), clean);

   nir_shader_sweep_memory(shader);
   EXPECT_EQ(footprint_of(shader), clean);
   EXPECT_STREQ(short_name->name, "t");
   EXPECT_STREQ(long_name->name, "a_variable_with_a_long_name");
   // A second sweep frees nothing, and the shader still computes the same.
   nir_shader_sweep_memory(shader);
   EXPECT_EQ(footprint_of(shader), clean);
   expect_same_results([](nir_shader_ir *) {});
}

TEST_F(SweepMemory, InstructionsKeepTheirSourcePositions)
{
   shader->has_debug_info = 1;
   nir_value *v = alu2(nir_op_iadd, input(0), imm(1));
   nir_debug_prefix *d = nir_insn_debug(nir_value_producer(v));
   ASSERT_NE(d, nullptr);
   d->filename = memctx_strdup(shader, "shaders/blur.comp");
   d->variable_name = memctx_strdup(shader, "acc");
   d->line = 42;
   d->column = 7;
   output(0, v);
   nir_debug_prefix *out_debug = nir_insn_debug(find(nir_insn_intrinsic, nir_intrinsic_unit_test_output));
   out_debug->filename = d->filename; // shared between instructions, as the front end does
   out_debug->line = 43;

   nir_shader_sweep_memory(shader);
   const footprint once = footprint_of(shader);
   EXPECT_STREQ(d->filename, "shaders/blur.comp");
   EXPECT_STREQ(d->variable_name, "acc");
   EXPECT_EQ(d->line, 42u);
   EXPECT_EQ(d->column, 7u);
   EXPECT_EQ(out_debug->filename, d->filename);
   EXPECT_EQ(out_debug->line, 43u);
   nir_shader_sweep_memory(shader);
   EXPECT_EQ(footprint_of(shader), once);
}

TEST_F(SweepMemory, VariablesKeepEverythingTheyHold)
{
   nir_variable *target = nir_shader_make_variable(shader, nir_var_mem_ssbo, glsl_uint_type(),
                                                   "buffer_block_with_a_long_name");
   nir_variable *ptr = nir_shader_make_variable(shader, nir_var_shader_temp, glsl_uint_type(), "p");
   ptr->pointer_initializer = target; // reached both from the list and as an initialiser
   ptr->max_array_access = (uint32_t *)memctx_zalloc_array(shader, sizeof(uint32_t), 2);
   ptr->max_array_access[1] = 9;
   ptr->num_members = 2;
   ptr->members = (nir_var_data *)memctx_zalloc_array(shader, sizeof(nir_var_data), 2);
   ptr->members[1].location = 5;
   ptr->state_slots = (uint64_t *)memctx_zalloc(shader, sizeof(uint64_t));
   ptr->state_slots[0] = 0x1234;
   ptr->num_state_slots = 1;
   // A constant initialiser whose nodes all hang directly under the shader.
   nir_variable *table = nir_shader_make_variable(shader, nir_var_shader_temp,
                                                  glsl_array_of(glsl_uint_type(), 2, 0), "table");
   auto *init = (nir_const_init *)memctx_zalloc(shader, sizeof(nir_const_init));
   init->num_elements = 2;
   init->elements = (nir_const_init **)memctx_zalloc_array(shader, sizeof(nir_const_init *), 2);
   for (unsigned e = 0; e < 2; e++) {
      init->elements[e] = (nir_const_init *)memctx_zalloc(shader, sizeof(nir_const_init));
      init->elements[e]->values[0].u32 = 100 + e;
   }
   table->constant_initializer = init;
   shader->constant_data = memctx_zalloc(shader, 16);
   shader->constant_data_size = 16;
   ((uint32_t *)shader->constant_data)[3] = 77;
   nir_variable *temp = local(glsl_uint_type(), "local_with_a_long_enough_name");
   store(var(temp), input(0));
   output(0, load(var(temp)));
   const std::string before = printed(shader);

   nir_shader_sweep_memory(shader);
   const footprint once = footprint_of(shader);
   EXPECT_EQ(printed(shader), before);
   EXPECT_STREQ(target->name, "buffer_block_with_a_long_name");
   EXPECT_EQ(ptr->pointer_initializer, target);
   EXPECT_EQ(ptr->max_array_access[1], 9u);
   EXPECT_EQ(ptr->members[1].location, 5);
   EXPECT_EQ(ptr->state_slots[0], 0x1234u);
   EXPECT_EQ(table->constant_initializer->elements[1]->values[0].u32, 101u);
   EXPECT_EQ(((uint32_t *)shader->constant_data)[3], 77u);
   nir_shader_sweep_memory(shader);
   EXPECT_EQ(footprint_of(shader), once);
   EXPECT_EQ(printed(shader), before);
}

// The analyses' storage beside the body is dropped with the metadata; computing them again
// afterwards must not touch what the sweep freed.
TEST_F(SweepMemory, AnalysesAreComputedAgainAfterwards)
{
   // The loop's first block dominates the then and else blocks of an if, its merge block and
   // the block after the loop (reached from a break in either arm): more children than a
   // block holds inline.
   auto brk = [&] {
      nir_jump_insn *j = nir_jump_alloc(shader, nir_jump_break);
      nir_builder_emit_instr(&b, &j->insn);
   };
   auto always = [&](uint32_t in) { return alu2(nir_op_ine, input(in), alu2(nir_op_iadd, input(in), imm(1))); };
   nir_loop_node *loop = nir_builder_open_loop(&b);
   nir_bblock *head = nir_list_first_block(&loop->body);
   nir_if_node *nif = nir_builder_open_if(&b, alu2(nir_op_ieq, input(0), imm(0)));
   nir_if_node *inner = nir_builder_open_if(&b, always(1));
   brk();
   nir_builder_close_if(&b, inner);
   nir_builder_open_else(&b, nif);
   inner = nir_builder_open_if(&b, always(2));
   brk();
   nir_builder_close_if(&b, inner);
   nir_builder_close_if(&b, nif);
   nir_builder_close_loop(&b, loop);
   output(0, imm(5));
   nir_impl_ensure_metadata(impl, nir_metadata_block_index | nir_metadata_dominance);
   nir_impl_build_dom_lca(impl);
   ASSERT_GT(head->dom_kid_count, NIR_BBLOCK_INLINE_DOM_KIDS);
   ASSERT_NE(impl->dom_lca_table, nullptr);

   nir_shader_sweep_memory(shader);
   EXPECT_EQ(impl->valid_md, 0u);
   nir_impl_ensure_metadata(impl, nir_metadata_block_index | nir_metadata_dominance);
   nir_impl_build_dom_lca(impl);
   EXPECT_EQ(head->dom_kid_count, 4u);
   EXPECT_EQ(nir_dom_nearest_common(nir_list_first_block(&nif->then_list), nir_list_first_block(&nif->else_list)),
             head);
   expect_same_results([](nir_shader_ir *s) { nir_shader_sweep_memory(s); });
}

TEST(SweepMemoryCorpus, EveryCorpusShaderPrintsTheSameAndASecondSweepFreesNothing)
{
   glsl_type_cache_acquire();
   const nir_compiler_options options = {};
   for (const nir_corpus_shader &c : nir_shader_corpus()) {
      SCOPED_TRACE(c.name);
      void *ctx = memctx_create(nullptr);
      nir_shader_ir *s = c.build(ctx, &options);
      // The sweep drops every analysis, and the printer shows some of them.
      for (nir_seq_link *l = nir_seq_list_first(&s->functions); l; l = nir_seq_link_next(l))
         if (nir_func_body *fi = nir_link_owner<nir_func_record>(l)->impl)
            nir_impl_settle_metadata(true, fi, nir_metadata_none);
      const std::string before = printed(s);
      nir_shader_sweep_memory(s);
      char *messages = nullptr;
      nir_validate_shader(s, &messages);
      EXPECT_EQ(messages ? std::string(messages) : std::string(), "");
      if (messages)
         memctx_free(messages);
      EXPECT_EQ(printed(s), before);
      const footprint once = footprint_of(s);
      nir_shader_sweep_memory(s);
      EXPECT_EQ(footprint_of(s), once);
      memctx_free(ctx);
   }
   glsl_type_cache_release();
}

} // namespace
