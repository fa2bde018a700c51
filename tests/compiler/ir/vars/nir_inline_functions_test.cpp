// Function inlining: call chains innermost first, argument arrays of every size, halting
// callees, the kernel rule, cast modes after inlining, recursion refused, and the call of a
// serialized function; every shader runs in the interpreter before and after.
#include <cstdlib>
#include <cstring>

#include "util/mem/memctx.h"

#include "compiler/ir/nir_serialize.h"
#include "var_pass_test_util.h"
#include "util/containers/blob.h"

namespace {

// Inlines calls in small hand-built shaders and checks both the results in the interpreter and
// what is left of the callees' bodies. Functions are built first, from the innermost callee
// outwards, then the main body calls them through the same builder, which is moved into a function
// and back. Counting instructions per body then tells whether a body was moved, copied or left
// alone. The later tests take a function from a separate shader, either serialized to bytes or
// inlined directly, and place it at the builder's cursor.
class InlineFunctions : public VarPassTest {
 protected:
   // A function of n 32-bit scalar parameters with a body; the builder moves into it while
   // build runs.
   nir_func_record *function(const char *name, unsigned n, const std::function<void()> &build)
   {
      nir_func_record *f = nir_shader_add_function(shader, name);
      f->num_params = n;
      // At least one element is allocated, so a function without parameters still has an array.
      f->params = (nir_func_param *)memctx_zalloc_array(f, sizeof(nir_func_param), n ? n : 1);
      for (unsigned i = 0; i < n; i++) {
         f->params[i].num_components = 1;
         f->params[i].bit_size = 32;
      }
      nir_func_body *body = nir_function_make_impl(f);
      // The cursor is put back after build(), so a function can be added while the main body is
      // under way; otherwise the caller's next instructions would land in the new function.
      nir_build_ctx saved = b;
      b = nir_builder_at(body, nir_insert_after_block, nir_impl_entry_block(body));
      build();
      b = saved;
      return f;
   }
   // A function of one parameter too big for nir_function_should_inline: 30 adds and an if.
   nir_func_record *big_function()
   {
      return function("big", 1, [&] {
         nir_value *v = param(0);
         // The constants 0 to 29 add up to 435, so v is the parameter plus 435, and output 3 is
         // written only when that wraps to 0.
         for (unsigned i = 0; i < 30; i++)
            v = alu2(nir_op_iadd, v, imm(i));
         nir_if_node *nif = nir_builder_open_if(&b, alu2(nir_op_ieq, v, imm(0)));
         output(3, v);
         nir_builder_close_if(&b, nif);
         output(4, v);
      });
   }
   nir_value *param(unsigned i, unsigned components = 1, unsigned bit_size = 32)
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, nir_intrinsic_load_param);
      in->num_components = (uint8_t)components;
      nir_intrinsic_set_param_idx(in, i);
      // The defaults of one component and 32 bits match what function() declares for each
      // parameter; other sizes have to match the declaration of the function being built.
      nir_value_setup(&in->insn, &in->def, components, bit_size);
      nir_builder_emit_instr(&b, &in->insn);
      return &in->def;
   }
   void call(nir_func_record *f, std::initializer_list<nir_value *> args)
   {
      nir_call_insn *c = nir_call_alloc(shader, f);
      unsigned i = 0;
      for (nir_value *v : args)
         c->params[i++].value = v;
      nir_builder_emit_instr(&b, &c->insn);
   }
   void inline_all()
   {
      // The first run compares results and the second changes the shader itself, whose bodies the
      // tests then look into. Only the main body has to be free of calls here.
      expect_same_results([](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_inline_functions(s)); });
      EXPECT_TRUE(nir_pass_inline_functions(shader));
      EXPECT_EQ(count_in(impl, nir_insn_call), 0u);
   }
   // Instructions of a kind in a body (of every kind with kind < 0).
   static unsigned count_in(nir_func_body *body, int kind)
   {
      unsigned n = 0;
      for (nir_bblock *blk = nir_impl_entry_block(body); blk; blk = nir_block_walk_next(blk))
         for (nir_insn *i = nir_block_first_insn(blk); i; i = nir_insn_next(i))
            n += kind < 0 || i->kind == (unsigned)kind;
      return n;
   }
};

TEST_F(InlineFunctions, ChainsAreInlinedInnermostFirst)
{
   nir_func_record *third = function("third", 1, [&] { output(2, alu2(nir_op_imul, param(0), imm(3))); });
   nir_func_record *second = function("second", 1, [&] {
      nir_value *p = param(0);
      call(third, {alu2(nir_op_iadd, p, imm(1))});
      output(1, p);
   });
   // For an input of 4, first passes 8 on, second writes 8 to output 1 and passes 9, and third
   // writes 27 to output 2. Mixing up the parameters of the three levels would change these
   // values.
   nir_func_record *first = function("first", 1, [&] { call(second, {alu2(nir_op_ishl, param(0), imm(1))}); });
   // Exported, the second keeps its own body when its call is inlined, so that it can be read.
   second->is_exported = 1;
   call(first, {input(0)});
   inline_all();
   // The callees were finished on the way: the second holds the third, renumbered densely.
   EXPECT_EQ(count_in(second->impl, nir_insn_call), 0u);
   EXPECT_EQ(count_in(first->impl, nir_insn_call), 0u);
   uint32_t max_index = 0, values = 0;
   for (nir_bblock *blk = nir_impl_entry_block(second->impl); blk; blk = nir_block_walk_next(blk))
      for (nir_insn *i = nir_block_first_insn(blk); i; i = nir_insn_next(i))
         if (nir_value *v = nir_instr_result(i)) {
            max_index = std::max(max_index, v->index);
            values++;
         }
   // The highest index is one less than the number of values only if the numbering has no gaps. A
   // body without values would fail as well, with 1 against 0.
   EXPECT_EQ(max_index + 1, values);
}

// The last call of a function takes the body itself (an earlier call a copy), which leaves the
// function's body empty; a function called once hands its body to that call.
TEST_F(InlineFunctions, TheLastCallOfAFunctionTakesItsBody)
{
   nir_func_record *twice = function("twice", 1, [&] {
      nir_value *p = param(0);
      // The if gives the body several blocks, so taking it has to move control flow and not just a
      // run of instructions.
      nir_if_node *nif = nir_builder_open_if(&b, alu2(nir_op_ult, p, imm(9)));
      output(2, alu2(nir_op_imul, p, imm(3)));
      nir_builder_close_if(&b, nif);
      output(3, alu2(nir_op_iadd, p, imm(1)));
   });
   nir_func_record *once = function("once", 1, [&] {
      call(twice, {alu2(nir_op_ixor, param(0), imm(5))});
      output(4, param(0));
   });
   nir_value *x = input(0);
   call(twice, {x});
   // With inputs 2 and 3, the direct call gives twice a 2, while once gets 5 and passes 5 ^ 5 = 0.
   // Both calls write outputs 2 and 3, so the order of the inlined bodies matters too.
   call(once, {alu2(nir_op_iadd, x, input(1))});
   inline_all();
   // Nothing is left in either body, which shows that it was moved into a caller; a copy would
   // have left the instructions behind.
   EXPECT_EQ(count_in(twice->impl, -1), 0u);
   EXPECT_EQ(count_in(once->impl, -1), 0u);
   EXPECT_EQ(validate(), "");
}

// Bodies that something besides the inlined calls still needs are copied, never taken: an
// entry point's, and a kernel function's of which one call stays a call.
TEST_F(InlineFunctions, BodiesStillNeededAreCopied)
{
   options.kernel_function_calls = 1;
   shader->info.stage = ZORN_SHADER_KERNEL;
   nir_func_record *big = big_function();
   nir_func_record *entry_point = function("entry", 0, [&] { output(5, imm(2)); });
   entry_point->is_entrypoint = 1;
   // With this hint the call is inlined even though an output follows it, so the only call left
   // over is the first one of big.
   entry_point->should_inline = 1;
   ASSERT_FALSE(nir_function_should_inline(big));
   nir_value *x = input(0);
   call(big, {x}); // stays: not last in its block
   call(entry_point, {});
   output(0, x);
   nir_if_node *nif = nir_builder_open_if(&b, alu2(nir_op_ult, x, imm(4)));
   call(big, {x}); // inlined: last in its block
   nir_builder_close_if(&b, nif);
   // The sizes are taken before the pass, as the baseline that shows afterwards that neither body
   // lost an instruction.
   const unsigned big_before = count_in(big->impl, -1);
   const unsigned entry_before = count_in(entry_point->impl, -1);
   EXPECT_TRUE(nir_pass_inline_functions(shader));
   // The call that remains still needs big's body, which is why the inlined one may not take it.
   EXPECT_EQ(count_in(impl, nir_insn_call), 1u);
   EXPECT_EQ(count_in(big->impl, -1), big_before);
   EXPECT_EQ(count_in(entry_point->impl, -1), entry_before);
   EXPECT_EQ(validate(), "");
}

TEST_F(InlineFunctions, ArgumentArraysOfNoneAndOfNine)
{
   nir_func_record *none = function("none", 0, [&] { output(0, imm(7)); });
   nir_func_record *nine = function("nine", 9, [&] {
      nir_value *sum = param(0);
      // Multiplying by 3 at each step makes the result depend on the order of the arguments: x, 1,
      // 2 gives 9x + 5, while x, 2, 1 would give 9x + 7.
      for (unsigned i = 1; i < 9; i++)
         sum = alu2(nir_op_iadd, alu2(nir_op_imul, sum, imm(3)), param(i));
      output(1, sum);
   });
   call(none, {});
   nir_value *x = input(0);
   // x is both the first and the last argument, so one value has to replace two different
   // parameters.
   call(nine, {x, imm(1), imm(2), imm(3), imm(4), imm(5), imm(6), imm(7), x});
   inline_all();
}

TEST_F(InlineFunctions, HaltingCalleeIsInlinedInsideAnIfOnTrue)
{
   nir_func_record *f = function("halts", 0, [&] {
      output(0, imm(1));
      // A halt has to be the last instruction of its block; the if around the inlined body gives
      // it a block apart from the caller's code.
      nir_builder_emit_instr(&b, &nir_jump_alloc(shader, nir_jump_halt)->insn);
   });
   output(1, input(0));
   call(f, {});
   ASSERT_TRUE(nir_pass_inline_functions(shader));
   bool found = false;
   for (nir_seq_link *l = nir_seq_list_first(&impl->body); l; l = nir_seq_link_next(l)) {
      nir_cf_item *node = nir_cf_from_link(l);
      if (node->kind != nir_cf_if)
         continue;
      uint64_t k;
      // k is only set when the condition is a constant, so the call has to come first in this
      // test. Only the top level of the body is searched, and the last if found there decides.
      found = nir_value_const_u64(nir_cf_as_if(node)->condition.value, &k) && k == 1;
   }
   EXPECT_TRUE(found);
}

TEST_F(InlineFunctions, KernelCallsStayUnlessLastInTheirBlock)
{
   options.kernel_function_calls = 1;
   shader->info.stage = ZORN_SHADER_KERNEL;
   nir_func_record *big = big_function();
   nir_value *x = input(0);
   call(big, {x});
   output(0, x);
   ASSERT_FALSE(nir_function_should_inline(big));
   // The store of output 0 follows the call in its block, so the call is kept and the pass reports
   // no progress.
   EXPECT_FALSE(nir_pass_inline_functions(shader));
   EXPECT_EQ(count_in(impl, nir_insn_call), 1u);
   // The same call as the last instruction of its block is inlined.
   nir_instr_remove_and_free(nir_block_last_insn(entry()));
   // With the output store gone the call ends its block, and nothing else about the function or
   // the shader has changed.
   EXPECT_TRUE(nir_pass_inline_functions(shader));
   EXPECT_EQ(count_in(impl, nir_insn_call), 0u);
}

TEST_F(InlineFunctions, PointerToAnUboTurnsTheCalleesCastsIntoUboDerefs)
{
   nir_variable *ubo = nir_shader_make_variable(shader, nir_var_mem_ubo, glsl_uint_type(), "u");
   nir_func_record *f = function("reads", 1, [&] {
      nir_deref_insn *c = nir_build_deref_cast(&b, param(0), nir_var_function_temp,
                                               glsl_uint_type(), 4, 0, 0);
      // The second cast takes the first as its parent, so the mode of the argument has to pass
      // through a chain of casts and not only reach the one next to the parameter.
      nir_build_deref_cast(&b, &c->def, nir_var_function_temp, glsl_uint_type(), 4, 0, 0);
   });
   call(f, {&var(ubo)->def});
   ASSERT_TRUE(nir_pass_inline_functions(shader));
   unsigned casts = 0;
   for (nir_bblock *blk = entry(); blk; blk = nir_block_walk_next(blk))
      for (nir_insn *i = nir_block_first_insn(blk); i; i = nir_insn_next(i))
         if (i->kind == nir_insn_deref && nir_insn_as_deref(i)->deref_type == nir_deref_type_cast) {
            EXPECT_EQ(nir_insn_as_deref(i)->modes, (uint32_t)nir_var_mem_ubo);
            casts++;
         }
   // Without this count the mode check in the loop would also pass if no cast had come over.
   EXPECT_EQ(casts, 2u);
}

TEST_F(InlineFunctions, RecursionIsRefused)
{
   nir_func_record *a = nir_shader_add_function(shader, "a");
   nir_func_record *c = nir_shader_add_function(shader, "c");
   // Both functions exist with bodies before either call is built, because each one calls the
   // other.
   nir_function_make_impl(a);
   nir_function_make_impl(c);
   for (auto [from, to] : {std::pair{a, c}, std::pair{c, a}}) {
      b = nir_builder_at(from->impl, nir_insert_after_block, nir_impl_entry_block(from->impl));
      call(to, {});
   }
   b = nir_builder_at(impl, nir_insert_after_block, entry());
   call(a, {});
   EXPECT_TRUE(nir_shader_has_call_cycle(shader));
   EXPECT_FALSE(nir_pass_inline_functions(shader));
   // The main body is not part of the cycle, yet its call stays too: the pass gives up before
   // changing anything there.
   EXPECT_EQ(count_in(impl, nir_insn_call), 1u);
   // The interpreter would recurse too: the calls go before the fixture runs the shader.
   nir_instr_remove_and_free(nir_block_last_insn(entry()));
   // Dropping the call from a to c is enough to break the cycle; c still calls a.
   nir_instr_remove_and_free(nir_block_last_insn(nir_impl_entry_block(a->impl)));
   EXPECT_FALSE(nir_shader_has_call_cycle(shader));
}

TEST_F(InlineFunctions, SmallOrHintedOrBarrierFunctionsShouldBeInlined)
{
   nir_func_record *small = function("small", 0, [&] { output(0, imm(1)); });
   nir_func_record *big = function("big", 0, [&] {
      nir_value *v = imm(0);
      for (unsigned i = 0; i < 50; i++)
         v = alu2(nir_op_iadd, v, imm(i));
      output(0, v);
   });
   nir_func_record *decl = nir_shader_add_function(shader, "decl");
   EXPECT_TRUE(nir_function_should_inline(small));
   // A function with no body of its own also answers yes.
   EXPECT_TRUE(nir_function_should_inline(decl));
   EXPECT_FALSE(nir_function_should_inline(big));
   big->should_inline = 1;
   EXPECT_TRUE(nir_function_should_inline(big));
   // The hint is cleared again so that the last check rests on the barrier alone; big is otherwise
   // still too large.
   big->should_inline = 0;
   b = nir_builder_at(big->impl, nir_insert_after_block, nir_impl_entry_block(big->impl));
   nir_intrinsic_insn *bar = nir_intrinsic_alloc(shader, nir_intrinsic_barrier);
   nir_builder_emit_instr(&b, &bar->insn);
   EXPECT_TRUE(nir_function_should_inline(big));
}

// A function compiled ahead: p0 * p1 + 5 (or, with control flow, the larger of that and p0),
// handed back through bindgen_return; with_global also writes it to a storage-buffer variable
// (a function on its own cannot be serialized so).
nir_func_record *madd5(void *ctx, const nir_compiler_options *options, bool with_if,
                       bool with_global)
{
   // The function gets a shader of its own, so nothing in it belongs to the shader it is later
   // inlined into.
   nir_shader_ir *lib = nir_shader_ir_create(ctx, ZORN_SHADER_COMPUTE, options);
   nir_func_record *f = nir_shader_add_function(lib, "madd5");
   f->num_params = 2;
   f->params = (nir_func_param *)memctx_zalloc_array(f, sizeof(nir_func_param), 2);
   for (unsigned i = 0; i < 2; i++)
      f->params[i] = {1, 32, 0, 0, 0, 0, nullptr, nullptr};
   nir_func_body *body = nir_function_make_impl(f);
   nir_build_ctx lb = nir_builder_at(body, nir_insert_after_block, nir_impl_entry_block(body));
   nir_value *p[2];
   for (unsigned i = 0; i < 2; i++) {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(lib, nir_intrinsic_load_param);
      nir_intrinsic_set_param_idx(in, i);
      nir_value_setup(&in->insn, &in->def, 1, 32);
      nir_builder_emit_instr(&lb, &in->insn);
      p[i] = &in->def;
   }
   nir_value *r = nir_builder_alu_2src(&lb, nir_op_iadd, nir_builder_alu_2src(&lb, nir_op_imul, p[0], p[1]),
                                       nir_builder_imm_int(&lb, 5, 32));
   if (with_if) {
      // Both branches stay empty and only the phi chooses: p0 if the result is below it, else the
      // result. For p0 = 0x80000000 and p1 = 2 the product wraps to 0, r is 5, and p0 is returned.
      nir_if_node *nif = nir_builder_open_if(&lb, nir_builder_alu_2src(&lb, nir_op_ult, r, p[0]));
      nir_builder_close_if(&lb, nif);
      r = nir_builder_if_merge_phi(&lb, p[0], r);
   }
   if (with_global) {
      nir_variable *v = nir_shader_make_variable(lib, nir_var_mem_ssbo, glsl_uint_type(), "out");
      nir_build_store_deref(&lb, nir_build_deref_var(&lb, v), r, 1, 0);
   }
   nir_intrinsic_insn *ret = nir_intrinsic_alloc(lib, nir_intrinsic_bindgen_return);
   // The return is emitted last, after the if and the store, and its source is the value that the
   // caller gets back.
   ret->src[0].value = r;
   nir_builder_emit_instr(&lb, &ret->insn);
   nir_impl_reindex_values(body);
   return f;
}

std::vector<uint8_t> serialized_madd5(void *ctx, const nir_compiler_options *options, bool with_if)
{
   nir_func_record *f = madd5(ctx, options, with_if, false);
   blob_buffer blob;
   blob_buffer_init(&blob);
   nir_serialize_function(&blob, f);
   // The bytes are copied out before the blob's buffer is freed, so the result does not depend on
   // the blob.
   std::vector<uint8_t> out(blob.data, blob.data + blob.size);
   EXPECT_FALSE(blob.out_of_memory);
   free(blob.data);
   return out;
}

TEST_F(InlineFunctions, SerializedFunctionIsInlinedAtTheCursor)
{
   for (bool with_if : {false, true}) {
      SCOPED_TRACE(with_if);
      // Each variant starts from a fresh shader. The pair closes the SetUp that ran before the
      // test body, and the last SetUp is closed by the framework.
      TearDown();
      SetUp();
      const std::vector<uint8_t> bytes = serialized_madd5(mem_ctx, &options, with_if);
      nir_value *args[2] = {input(0), input(1)};
      nir_value *got = nir_builder_call_serialized(&b, bytes.data(), bytes.size(), args);
      ASSERT_NE(got, nullptr);
      output(0, got);
      ASSERT_EQ(validate(), "");
      interp_config c;
      c.divergent_inputs[0] = {{6}};
      c.divergent_inputs[1] = {{7}};
      const interp_result res = interp_run(shader, c);
      ASSERT_EQ(res.status, interp_ok) << res.message;
      // 6 * 7 + 5 = 47, and 47 is also the larger of 47 and 6, so both variants give the same
      // value.
      EXPECT_EQ(res.unit_outputs.at(0)[0][0], 47u);
   }
}

TEST_F(InlineFunctions, DamagedSerializedFunctionsGiveNoValue)
{
   std::vector<uint8_t> bytes = serialized_madd5(mem_ctx, &options, true);
   nir_value *args[2] = {input(0), input(1)};
   // An empty input, one cut after three bytes and one cut in the middle must all be refused with
   // a null value.
   for (size_t cut : {size_t(0), size_t(3), bytes.size() / 2})
      EXPECT_EQ(nir_builder_call_serialized(&b, bytes.data(), cut, args), nullptr);
   // Whatever a flipped byte reads as, the body stays valid.
   for (size_t at = 0; at < bytes.size(); at += 7) {
      std::vector<uint8_t> bad = bytes;
      bad[at] ^= 0x5a;
      // The result is not checked, since a changed byte may still decode to some function.
      // Anything emitted stays in the body, so each later validation covers the earlier rounds
      // too.
      nir_builder_call_serialized(&b, bad.data(), bad.size(), args);
      ASSERT_EQ(validate(), "") << "byte " << at;
   }
}

// A body of another shader that names its variables: with a variable map they are carried
// over once, however often the body is inlined.
TEST_F(InlineFunctions, VariablesOfAnotherShaderAreCarriedOverOnce)
{
   nir_func_record *f = madd5(mem_ctx, &options, false, true);
   util_hashmap *map = util_hashmap_create_pointer_keyed(mem_ctx);
   nir_value *args[2] = {input(0), input(1)};
   nir_value *first = nir_inline_body_at(&b, f->impl, args, map);
   // The shared map lets this second call find the variable that the first one brought over; both
   // calls refer to the same variable of the other shader.
   nir_value *second = nir_inline_body_at(&b, f->impl, args, map);
   output(0, alu2(nir_op_iadd, first, second));
   nir_impl_reindex_values(impl);
   ASSERT_EQ(nir_seq_list_length(&shader->variables), 1u);
   nir_variable *mine = nir_link_owner<nir_variable>(nir_seq_list_first(&shader->variables));
   unsigned derefs = 0;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      if (i->kind == nir_insn_deref) {
         EXPECT_EQ(nir_insn_as_deref(i)->var, mine);
         derefs++;
      }
   });
   // One deref for each inlined copy shows that the body came over twice while its variable did
   // not.
   EXPECT_EQ(derefs, 2u);
}

// Writes the fuzz seeds of nir_call_serialized_fuzz when NIR_CALL_SERIALIZED_WRITE_CORPUS names
// a folder.
TEST(InlineFunctionsCorpus, WriteFuzzSeeds)
{
   const char *dir = getenv("NIR_CALL_SERIALIZED_WRITE_CORPUS");
   if (!dir)
      GTEST_SKIP() << "set NIR_CALL_SERIALIZED_WRITE_CORPUS to write the seeds";
   // There is no fixture here, so the test holds the type cache itself, from before the first
   // shader is made until after its context is freed.
   glsl_type_cache_acquire();
   void *ctx = memctx_create(nullptr);
   nir_compiler_options options = {};
   int n = 0;
   for (bool with_if : {false, true}) {
      const std::vector<uint8_t> good = serialized_madd5(ctx, &options, with_if);
      // Each function gives three seeds: intact, cut to half its length, and with one bit flipped
      // a third of the way in. As n runs on over both functions, the names go from madd5-0 to
      // madd5-5.
      for (int variant = 0; variant < 3; variant++) {
         std::vector<uint8_t> bytes = good;
         if (variant == 1)
            bytes.resize(bytes.size() / 2);
         if (variant == 2)
            bytes[bytes.size() / 3] ^= 0x10;
         const std::string path = std::string(dir) + "/madd5-" + std::to_string(n++);
         FILE *f = fopen(path.c_str(), "wb");
         ASSERT_NE(f, nullptr);
         fwrite(bytes.data(), 1, bytes.size(), f);
         fclose(f);
      }
   }
   memctx_free(ctx);
   glsl_type_cache_release();
}

} // namespace
