// Cloning of whole shaders, function bodies, fragments and single instructions; copies are
// compared with their originals by a structural walk. The validator runs on every copy.
#include <gtest/gtest.h>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_print.h"
#include "compiler/ir/nir_validate.h"
#include "nir_builder_test_util.h"
#include "nir_test_util.h"
#include "util/mem/memctx.h"

namespace {

// Checks copies at several scopes: a whole shader, a function body, a detached fragment and single
// records. The tests build IR with the fixture's builder or the shared helpers, clone it, and then
// look at two things: that the shape and values match, and that the pointers lead to the objects
// proper to that scope. A shader clone must reach its own functions, variables and blocks, a body
// clone keeps shader-scope variables and callees, and a fragment clone swaps outside values
// through a map. Copies made for another shader live in their own memory context, which the test
// frees last.
class NirClone : public NirTest {
 protected:
   void SetUp() override
   {
      NirTest::SetUp();
      // Has to follow the base SetUp, which provides impl and its entry block. The cursor sits at
      // the end of that block, so what is emitted through b lands in program order.
      b = nir_builder_at(impl, nir_insert_after_block, entry());
   }
   // Validates a shader other than the fixture's own and returns the messages, or an empty string
   // when there are none. The text is copied into out before the validator's buffer is freed.
   std::string check(nir_shader_ir *s)
   {
      char *messages = nullptr;
      nir_validate_shader(s, &messages);
      std::string out = messages ? messages : "";
      if (messages)
         memctx_free(messages);
      return out;
   }

   // main: a loop whose header phi reads a value defined later in the body, an if inside it,
   // a call, derefs of a shader variable and of a local, a texture, an intrinsic with a name.
   void build_shader()
   {
      callee = nir_shader_add_function(shader, "helper");
      callee->num_params = 1;
      callee->params = (nir_func_param *)memctx_zalloc(callee, sizeof(nir_func_param));
      callee->params[0].num_components = 1;
      callee->params[0].bit_size = 32;
      callee->params[0].name = "x";
      // Both flags are set to 1 so that a clone can be seen to keep one and drop the other; left
      // at 0, a dropped flag would look the same as a kept one.
      callee->should_inline = 1;
      callee->is_exported = 1;
      nir_func_body *helper = nir_function_make_impl(callee);
      // The helper's body gets a builder of its own, so the cursor of b stays in main.
      nir_build_ctx hb = nir_builder_at(helper, nir_insert_after_block,
                                        nir_impl_entry_block(helper));
      nir_builder_intrinsic_with_index(&hb, nir_intrinsic_load_param, 0, 1, 32);

      global = nir_shader_make_variable(shader, nir_var_mem_ssbo, glsl_uint_type(), "buf");
      global->data.location = 3;
      local = nir_impl_make_local_var(impl, glsl_uint_type(), "tmp");

      nir_value *zero = nir_builder_imm_int(&b, 0, 32);
      // Taken before the loop is opened, because the phi later needs the block that enters the
      // loop as its first predecessor.
      nir_bblock *pre = entry();
      nir_loop_node *loop = nir_builder_open_loop(&b);
      nir_bblock *header = nir_first_block_of(&loop->body);
      // The phi is emitted before its sources exist: next is computed from the phi itself, further
      // down the body. The sources are pushed once the body is complete.
      nir_phi_insn *phi = nir_phi_alloc(shader);
      nir_value_setup(&phi->insn, &phi->def, 1, 32);
      nir_builder_emit_instr(&b, &phi->insn);
      nir_value *one = nir_builder_imm_int(&b, 1, 32);
      // Counts up from 0: the first pass has phi 0 and next 1, and 1 < 8 goes on. On the eighth
      // pass next is 8, the test fails and the else branch breaks out.
      nir_value *next = nir_builder_alu_2src(&b, nir_op_iadd, &phi->def, one);
      nir_value *cond = nir_builder_alu_2src(&b, nir_op_ult, next, nir_builder_imm_int(&b, 8, 32));
      nir_if_node *nif = nir_builder_open_if(&b, cond);
      nir_builder_open_else(&b, nif);
      nir_builder_emit_instr(&b, &nir_jump_alloc(shader, nir_jump_break)->insn);
      nir_builder_close_if(&b, nif);
      // Emitted after the if is closed, so from here on the code lies in the last block of the
      // loop body, the one the back edge leaves from.
      nir_call_insn *call = nir_call_alloc(shader, callee);
      call->params[0].value = next;
      nir_builder_emit_instr(&b, &call->insn);
      // One deref names a shader variable and the next a local of the function. A body clone must
      // share the first and copy the second, so both kinds are needed.
      nir_deref_insn *dg = nir_deref_alloc(shader, nir_deref_type_var);
      dg->var = global;
      dg->modes = nir_var_mem_ssbo;
      dg->type = global->type;
      nir_value_setup(&dg->insn, &dg->def, 1, 32);
      nir_builder_emit_instr(&b, &dg->insn);
      nir_deref_insn *dl = nir_deref_alloc(shader, nir_deref_type_var);
      dl->var = local;
      dl->modes = nir_var_function_temp;
      dl->type = local->type;
      nir_value_setup(&dl->insn, &dl->def, 1, 32);
      nir_builder_emit_instr(&b, &dl->insn);
      nir_intrinsic_insn *st = nir_intrinsic_alloc(shader, nir_intrinsic_store_deref);
      st->src[0].value = &dl->def;
      st->src[1].value = next;
      st->num_components = 1;
      st->name = "named";
      nir_intrinsic_set_write_mask(st, 1);
      nir_builder_emit_instr(&b, &st->insn);
      nir_tex_insn *tex = nir_tex_alloc(shader, 1);
      tex->src[0].src_type = nir_tex_src_coord;
      tex->src[0].src.value = next;
      tex->op = nir_texop_txf;
      tex->coord_components = 1;
      tex->dest_type = nir_type_float32;
      // Several bits are set together so that the test compares the whole word, not just one flag.
      tex->tex_flags = NIR_TEX_SKIP_HELPERS | NIR_TEX_GATHER_IMPLICIT_LOD | 2;
      nir_value_setup(&tex->insn, &tex->def, 4, 32);
      nir_builder_emit_instr(&b, &tex->insn);
      nir_phi_push_src(phi, pre, zero);
      // The last block of the body is asked for only now: before the if was opened and closed it
      // would have been a different block, and the phi would name a wrong predecessor.
      nir_phi_push_src(phi, nir_last_block_of(&loop->body), next);
      // Placing an instruction links the sources it has at that moment, and this phi had none, so
      // both late sources are put into their values' use rings by hand.
      nir_operand_link_use(&nir_link_owner<nir_phi_source>(nir_seq_list_first(&phi->srcs))->src);
      nir_operand_link_use(&nir_link_owner<nir_phi_source>(nir_seq_list_last(&phi->srcs))->src);
      (void)header;
      nir_builder_close_loop(&b, loop);
      loop_phi = phi;
      shader->info.name = "orig";
      shader->num_inputs = 2;
      static const uint32_t words[3] = {1, 2, 3};
      shader->constant_data = memctx_memdup(shader, words, sizeof(words));
      shader->constant_data_size = sizeof(words);
   }

   nir_build_ctx b;
   // These stay null until build_shader() runs; a test that compares against them has to call it
   // first.
   nir_func_record *callee = nullptr;
   nir_variable *global = nullptr, *local = nullptr;
   nir_phi_insn *loop_phi = nullptr;
};

TEST_F(NirClone, WholeShaderIsStructurallyEqual)
{
   build_shader();
   // Stops here if the original is already invalid, so that a later complaint about the copy
   // points to cloning and not to the setup.
   ASSERT_EQ(validate(), "");
   void *ctx = memctx_create(nullptr);
   nir_shader_ir *copy = nir_shader_clone(ctx, shader);
   EXPECT_EQ(check(copy), "");
   // Equal structure alone would also hold for a copy that still shares objects with the original,
   // which is why the pointer comparisons follow.
   EXPECT_EQ(nir_test_structure(copy), nir_test_structure(shader));
   EXPECT_STREQ(copy->info.name, "orig");
   EXPECT_NE(copy->info.name, shader->info.name);
   EXPECT_EQ(copy->num_inputs, 2u);
   // Three 32-bit words make the 12 bytes compared; the pointers must differ, since the copy needs
   // data that does not depend on the original shader.
   EXPECT_EQ(memcmp(copy->constant_data, shader->constant_data, 12), 0);
   EXPECT_NE(copy->constant_data, shader->constant_data);

   // Every object of the copy is its own: calls reach the copied callee, derefs the copied
   // variables, the back edge phi reads the copy of the value defined after it.
   nir_func_record *cmain = nir_link_owner<nir_func_record>(nir_seq_list_first(&copy->functions));
   // Finding the helper last relies on the clone keeping the order of the function list: main came
   // from the fixture and the helper was added after it.
   nir_func_record *chelper = nir_link_owner<nir_func_record>(nir_seq_list_last(&copy->functions));
   EXPECT_EQ(chelper->should_inline, 1);
   // Being exported does not carry over, although the original has the flag set, while
   // should_inline does.
   EXPECT_EQ(chelper->is_exported, 0);
   EXPECT_STREQ(chelper->params[0].name, "x");
   EXPECT_NE(chelper->params[0].name, callee->params[0].name);
   for (nir_bblock *bl = nir_impl_entry_block(cmain->impl); bl; bl = nir_block_walk_next(bl)) {
      for (nir_insn *i = nir_block_first_insn(bl); i; i = nir_insn_next(i)) {
         // Goes from the operand to its value, the value's producer, the producer's block and the
         // body around it. An operand still reading an original value would end in the original
         // main.
         nir_foreach_operand(i, [&](nir_operand *op) {
            EXPECT_EQ(nir_cf_node_owner_impl(&nir_value_producer(op->value)->block->cf),
                      cmain->impl);
         });
         if (i->kind == nir_insn_call) {
            EXPECT_EQ(nir_insn_as_call(i)->callee, chelper);
         }
         if (i->kind == nir_insn_deref) {
            EXPECT_NE(nir_insn_as_deref(i)->var, global);
            EXPECT_NE(nir_insn_as_deref(i)->var, local);
         }
         if (i->kind == nir_insn_tex) {
            // A copy keeps every flag: skipping helpers and implicit-LOD gathers change what
            // the lowering after the clone emits.
            EXPECT_EQ(nir_insn_as_tex(i)->tex_flags,
                      NIR_TEX_SKIP_HELPERS | NIR_TEX_GATHER_IMPLICIT_LOD | 2);
         }
         if (i->kind == nir_insn_intrinsic && nir_insn_as_intrinsic(i)->name) {
            EXPECT_STREQ(nir_insn_as_intrinsic(i)->name, "named");
            EXPECT_NE(nir_insn_as_intrinsic(i)->name, (const char *)"named");
         }
      }
   }
   memctx_free(ctx);
}

// The printed form, with values numbered in program order.
std::string printed(nir_shader_ir *s)
{
   // Values get their index when they are placed, so two equal bodies built in a different order
   // would print different numbers. Renumbering makes the texts comparable, but it changes the
   // indexes of the shader passed in. Functions without a body are skipped.
   for (nir_seq_link *l = nir_seq_list_first(&s->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *body = nir_link_owner<nir_func_record>(l)->impl)
         nir_impl_reindex_values(body);
   void *ctx = memctx_create(nullptr);
   std::string out = nir_shader_print_to_string(s, ctx);
   memctx_free(ctx);
   return out;
}

TEST_F(NirClone, UnstructuredBodiesKeepTheirBlocksAndGotos)
{
   // b0: x = 7; goto b2
   // b1: p = phi(b2: y); z = p + y; return     (reads y, defined by the later block b2)
   // b2: y = x + 1; goto b1 if y < 9 else b3   (jumps back to b1 and forward to b3)
   // b3: return
   std::vector<nir_intrinsic_insn *> marks;
   // The nops are only marks to split at: cutting the entry block before each of the three gives
   // four blocks.
   for (int i = 0; i < 3; i++) {
      marks.push_back(nir_intrinsic_alloc(shader, nir_intrinsic_nop));
      nir_instr_place_at_cursor(nir_insert_after_block, entry(), &marks.back()->insn);
   }
   std::vector<nir_bblock *> bl = {entry()};
   // The first cut leaves b0 empty; b1, b2 and b3 then hold one nop each.
   for (nir_intrinsic_insn *m : marks)
      bl.push_back(nir_block_split_before_instr(&m->insn));
   // Each split block went before the rest: b0 is the first of them, the entry the last.
   std::vector<nir_bblock *> blocks = {bl[1], bl[2], bl[3], bl[0]};
   impl->structured = 0;
   nir_value *x = imm(blocks[0], 7);
   nir_jump_insn *g = nir_jump_alloc(shader, nir_jump_goto);
   g->target = blocks[2];
   nir_instr_place_at_cursor(nir_insert_after_block, blocks[0], &g->insn);
   // The constant is an argument of the call, so it is placed before y is. With x = 7 this gives y
   // = 8; 8 < 9 holds, b2 jumps back to b1, p is 8 and z is 16.
   nir_alu_insn *y = alu(blocks[2], nir_op_iadd, {x, imm(blocks[2], 1)});
   nir_jump_insn *gi = nir_jump_alloc(shader, nir_jump_goto_if);
   gi->condition.value = &alu(blocks[2], nir_op_ult, {&y->def, imm(blocks[2], 9)})->def;
   gi->target = blocks[1];
   gi->else_target = blocks[3];
   nir_instr_place_at_cursor(nir_insert_after_block, blocks[2], &gi->insn);
   nir_phi_insn *p = nir_phi_alloc(shader);
   nir_value_setup(&p->insn, &p->def, 1, 32);
   // Put at the front because b1 already holds a nop, and a phi may not follow a non-phi.
   nir_instr_place_at_cursor(nir_insert_before_block, blocks[1], &p->insn);
   // The source is pushed after the phi was placed, so its use has to be linked by hand.
   nir_operand_link_use(&nir_phi_push_src(p, blocks[2], &y->def)->src);
   // Reads y directly as well as through the phi. b2 runs before b1 but stands after it in the
   // list, so a clone that walks the list meets this read before it has copied y.
   alu(blocks[1], nir_op_iadd, {&p->def, &y->def});
   jump(blocks[1], nir_jump_return);
   jump(blocks[3], nir_jump_return);
   ASSERT_EQ(validate(), "");

   void *ctx = memctx_create(nullptr);
   nir_shader_ir *copy = nir_shader_clone(ctx, shader);
   EXPECT_EQ(check(copy), "");
   EXPECT_EQ(printed(copy), printed(shader));
   nir_func_body *body = nir_link_owner<nir_func_record>(nir_seq_list_first(&copy->functions))->impl;
   EXPECT_FALSE(body->structured);
   unsigned gotos = 0, blocks_seen = 0;
   for (nir_bblock *b = nir_impl_entry_block(body); b; b = nir_block_walk_next(b)) {
      blocks_seen++;
      for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i)) {
         // Every operand, the forward read of y included, is the copy's own.
         nir_foreach_operand(i, [&](nir_operand *op) {
            EXPECT_EQ(nir_cf_node_owner_impl(&nir_value_producer(op->value)->block->cf), body);
         });
         if (i->kind == nir_insn_phi) {
            nir_phi_source *src = nir_link_owner<nir_phi_source>(nir_seq_list_first(&nir_insn_as_phi(i)->srcs));
            EXPECT_EQ(nir_cf_node_owner_impl(&src->pred->cf), body);
            EXPECT_EQ(nir_cf_node_owner_impl(&nir_value_producer(src->src.value)->block->cf), body);
         }
         if (i->kind != nir_insn_jump || nir_insn_as_jump(i)->type == nir_jump_return)
            continue;
         nir_jump_insn *j = nir_insn_as_jump(i);
         gotos++;
         EXPECT_EQ(nir_cf_node_owner_impl(&j->target->cf), body);
         // A plain goto has its target in successor slot 0. A conditional one has the taken target
         // in slot 1 and the else target in slot 0.
         EXPECT_EQ(b->successors[j->type == nir_jump_goto_if ? 1 : 0], j->target);
         if (j->type == nir_jump_goto_if) {
            EXPECT_EQ(nir_cf_node_owner_impl(&j->else_target->cf), body);
            EXPECT_EQ(b->successors[0], j->else_target);
         }
      }
   }
   // The counts prove that the checks in the loop really ran: four blocks, with the end block not
   // among them, and two jumps, the goto of b0 and the conditional one of b2.
   EXPECT_EQ(blocks_seen, 4u);
   EXPECT_EQ(gotos, 2u);
   memctx_free(ctx);
}

TEST_F(NirClone, BodyCloneKeepsShaderScopeObjects)
{
   build_shader();
   nir_func_body *body = nir_func_body_clone(shader, impl);
   // A cloned body belongs to no function record until the caller attaches it.
   EXPECT_EQ(body->function, nullptr);
   bool saw_global = false, saw_local = false, saw_call = false;
   for (nir_bblock *bl = nir_impl_entry_block(body); bl; bl = nir_block_walk_next(bl)) {
      for (nir_insn *i = nir_block_first_insn(bl); i; i = nir_insn_next(i)) {
         if (i->kind == nir_insn_deref) {
            nir_variable *v = nir_insn_as_deref(i)->var;
            saw_global |= v == global;
            // Both halves matter: the deref must have left the original local and must name the
            // one on the new body's own list, which has a single entry here.
            saw_local |= v != local && v == nir_link_owner<nir_variable>(nir_seq_list_first(&body->locals));
         }
         if (i->kind == nir_insn_call)
            saw_call = nir_insn_as_call(i)->callee == callee;
      }
   }
   EXPECT_TRUE(saw_global);
   EXPECT_TRUE(saw_local);
   EXPECT_TRUE(saw_call);
   // Attach it in place of the original to have the validator look at it.
   func->impl = body;
   // The record and the body point at each other, so both links are set before the validator walks
   // them.
   body->function = func;
   EXPECT_EQ(validate(), "");
   // Taken while the copy is attached. The original body is then put back and described the same
   // way, which also leaves the fixture as it was.
   std::string a = nir_test_structure(shader);
   func->impl = impl;
   EXPECT_EQ(a, nir_test_structure(shader));
}

TEST_F(NirClone, FragmentsUseTheCallersMap)
{
   nir_value *a = nir_builder_imm_int(&b, 5, 32);
   // Stands in for a when the fragment is copied: the original adds 5 + 5 and the copy must add 9
   // + 9.
   nir_value *replacement = nir_builder_imm_int(&b, 9, 32);
   nir_loop_node *loop = nir_builder_open_loop(&b);
   nir_value *sum = nir_builder_alu_2src(&b, nir_op_iadd, a, a);
   nir_builder_emit_instr(&b, &nir_jump_alloc(shader, nir_jump_break)->insn);
   nir_builder_close_loop(&b, loop);
   (void)sum;
   nir_cf_fragment src;
   nir_bblock *body = nir_first_block_of(&loop->body);
   // Takes the whole content of the loop body, the addition and the break, out of the loop. The
   // constants stay outside, so the fragment reads a value it does not define.
   nir_cf_fragment_extract(&src, nir_insert_before_block, body, nir_insert_after_block, body);
   // Put a loop back around nothing so that the break of the copy has its loop.
   nir_loop_node *target = nir_loop_node_create(shader);
   nir_cf_node_insert_at(nir_insert_after_block, nir_block_after_node(&loop->cf), &target->cf);
   util_hashmap *map = util_hashmap_create_pointer_keyed(nullptr);
   // Seeds the map before cloning; an operand found in it is redirected to the mapped value.
   util_hashmap_insert(map, a, replacement);
   nir_cf_fragment copy;
   nir_cf_fragment_clone(&copy, &src, &target->cf, map);
   nir_cf_fragment_insert(&copy, nir_insert_before_block, nir_first_block_of(&target->body));
   // The source fragment goes back into its old loop, so neither loop is left without its break.
   nir_cf_fragment_insert(&src, nir_insert_before_block, nir_first_block_of(&loop->body));
   bool found = false;
   for (nir_insn *i = nir_block_first_insn(nir_first_block_of(&target->body)); i; i = nir_insn_next(i)) {
      if (i->kind == nir_insn_alu) {
         EXPECT_EQ(nir_insn_as_alu(i)->src[0].src.value, replacement);
         EXPECT_EQ(nir_insn_as_alu(i)->src[1].src.value, replacement);
         found = true;
         // The caller's table holds the new mapping.
         util_hashmap_entry *e = util_hashmap_search(map, sum);
         ASSERT_NE(e, nullptr);
         EXPECT_EQ(e->data, &nir_insn_as_alu(i)->def);
      }
   }
   EXPECT_TRUE(found);
   // The map was created without a parent context, so it is destroyed by hand.
   util_hashmap_destroy(map, nullptr);
}

TEST_F(NirClone, SingleInstructionsReadTheSameValues)
{
   nir_value *x = nir_builder_undef(&b, 2, 16), *y = nir_builder_undef(&b, 2, 16);
   nir_alu_insn *a = nir_insn_as_alu(nir_value_producer(nir_builder_alu_2src(&b, nir_op_iadd, x, y)));
   a->src[1].swizzle[0] = 1;
   a->flags = NIR_ALU_NO_SIGNED_WRAP;
   // No map is involved: the copy reads x and y themselves, belongs to no block yet and has no
   // readers.
   nir_alu_insn *c = nir_alu_clone_into(shader, a);
   EXPECT_EQ(c->insn.block, nullptr);
   EXPECT_EQ(c->src[0].src.value, x);
   EXPECT_EQ(c->src[1].src.value, y);
   EXPECT_EQ(c->src[1].swizzle[0], 1);
   EXPECT_EQ(c->flags, NIR_ALU_NO_SIGNED_WRAP);
   EXPECT_EQ(c->def.num_components, 2);
   EXPECT_EQ(c->def.bit_size, 16);
   EXPECT_FALSE(nir_value_has_uses(&c->def));
   nir_builder_emit_instr(&b, &c->insn);
   // One use from a and one from c, whose operands count once it is placed.
   EXPECT_EQ(nir_value_use_count(x), 2u);
}

TEST_F(NirClone, VariablesConstantsAndFunctionRecords)
{
   nir_variable *v = nir_shader_make_variable(shader, nir_var_uniform,
                                              glsl_array_of(glsl_uint_type(), 2, 0), "v");
   v->constant_initializer = (nir_const_init *)memctx_zalloc(shader, sizeof(nir_const_init));
   // The initializer is a tree, one parent with two children holding 10 and 11. The copy must go
   // down into it, since copying the parent alone would leave its children shared.
   v->constant_initializer->num_elements = 2;
   v->constant_initializer->elements = (nir_const_init **)memctx_zalloc(shader, 2 * sizeof(void *));
   for (int i = 0; i < 2; i++) {
      v->constant_initializer->elements[i] =
         (nir_const_init *)memctx_zalloc(shader, sizeof(nir_const_init));
      v->constant_initializer->elements[i]->values[0].u32 = 10 + i;
   }
   v->num_state_slots = 1;
   v->state_slots = (uint64_t *)memctx_zalloc(shader, 8);
   v->state_slots[0] = 0x1234;
   void *ctx = memctx_create(nullptr);
   nir_shader_ir *other = nir_shader_ir_create(ctx, ZORN_SHADER_COMPUTE, &options);
   nir_variable *c = nir_var_clone(v, other);
   EXPECT_STREQ(c->name, "v");
   // Types are shared, not copied: the very same type pointer is expected.
   EXPECT_EQ(c->type, v->type);
   EXPECT_EQ(c->state_slots[0], 0x1234u);
   EXPECT_NE(c->state_slots, v->state_slots);
   ASSERT_EQ(c->constant_initializer->num_elements, 2u);
   EXPECT_EQ(c->constant_initializer->elements[1]->values[0].u32, 11u);
   EXPECT_NE(c->constant_initializer->elements[1], v->constant_initializer->elements[1]);

   // Set so that the check for false below shows the flag being dropped and not merely absent from
   // the start.
   func->is_exported = 1;
   func->dont_inline = 1;
   nir_func_record *f = nir_func_record_clone(other, func);
   EXPECT_TRUE(f->is_entrypoint);
   EXPECT_TRUE(f->dont_inline);
   EXPECT_FALSE(f->is_exported);
   // Cloning a record leaves the body out, although func has one; the new record goes to the end
   // of the other shader's list.
   EXPECT_EQ(f->impl, nullptr);
   EXPECT_EQ(nir_link_owner<nir_func_record>(nir_seq_list_last(&other->functions)), f);
   memctx_free(ctx);
}

} // namespace
