// Dead write removal: overwritten stores and copies go, reads between writes keep them, and
// the accesses that read memory (atomics, memcpy sources, block loads) or end an invocation's
// writes (terminate, demote) keep the write before them; checked in the interpreter with a
// storage buffer.
#include "late_opt_test_util.h"

namespace {

class DeadWrites : public LateOptTest {
 protected:
   unsigned stores() { return count(nir_insn_intrinsic, nir_intrinsic_store_deref); }
   void check(bool progress)
   {
      expect_same_results([progress](nir_shader_ir *s) {
         EXPECT_EQ(nir_pass_remove_dead_writes(s), progress);
      });
      EXPECT_EQ(nir_pass_remove_dead_writes(shader), progress);
   }
};

TEST_F(DeadWrites, OverwrittenStoresGo)
{
   store(buf(1), input(0));
   store(buf(1), input(1));
   check(true);
   EXPECT_EQ(stores(), 1u);
}

// Stores to 4096 elements of one array, then the first and the last stored again: the block keeps
// the latest few hundred stores as candidates (so that the pass stays linear in them), so the
// last element's first store goes and the first element's, long forgotten, stays.
TEST_F(DeadWrites, ManyStoresKeepOnlyTheLatestAsCandidates)
{
   constexpr int N = 4096;
   nir_variable *a = local(glsl_array_of(glsl_uint_type(), N, 0));
   for (int i = 0; i < N; i++)
      store(elem(var(a), i), imm((uint64_t)i + 5));
   store(elem(var(a), 0), input(0));
   store(elem(var(a), N - 1), input(1));
   output(0, load(elem(var(a), 0)));
   output(1, load(elem(var(a), N - 1)));
   check(true);
   EXPECT_EQ(stores(), (unsigned)N + 1);
}

TEST_F(DeadWrites, PartialOverwritesRetireAStoreOnlyWhenComplete)
{
   nir_variable *v = variable(nir_var_mem_shared, glsl_uint_vector_of_size(2));
   store(var(v), input(0, 2), 0x3);
   store(var(v), input(1, 2), 0x2);
   store(var(v), input(2, 2), 0x1);
   output(0, load(var(v)));
   check(true);
   std::vector<uint32_t> masks;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      if (nir_intrinsic_insn *st = nir_insn_as_intrinsic_of(i, nir_intrinsic_store_deref))
         masks.push_back(nir_intrinsic_write_mask(st));
   });
   EXPECT_EQ(masks, (std::vector<uint32_t>{0x2, 0x1}));
}

TEST_F(DeadWrites, ReadsBetweenWritesKeepThem)
{
   nir_variable *u = variable(nir_var_uniform, glsl_uint_type(), "u");
   store(buf(2), input(0));
   output(0, load(buf(6))); // another buffer, which may alias

   store(buf(2), input(2));
   store(buf(3), input(0));
   output(1, load(var(u)));
   store(buf(3), input(2));
   check(true);
   // The store before the aliasing load stays; the one before the uniform load goes.
   EXPECT_EQ(stores(), 3u);
}

TEST_F(DeadWrites, ReleaseBarrierKeepsEarlierWritesOfItsModes)
{
   store(buf(0), input(0));
   barrier(NIR_MEMORY_RELEASE, nir_var_mem_ssbo);
   store(buf(0), input(1));
   check(false);
}

TEST_F(DeadWrites, SelfCopiesGo)
{
   copy(buf(4), buf(4));
   check(true);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_copy_deref), 0u);
}

TEST_F(DeadWrites, TrailingSharedWritesOfAnEntryPoint)
{
   func->is_entrypoint = 1;
   nir_variable *s = variable(nir_var_mem_shared, glsl_uint_type(), "s");
   store(var(s), input(0));
   store(buf(0), input(1));
   check(true);
   EXPECT_EQ(stores(), 1u);
}

TEST_F(DeadWrites, SharedWritesBeforeAnEmptyBlockInALoopStay)
{
   func->is_entrypoint = 1;
   nir_variable *s = variable(nir_var_mem_shared, glsl_uint_type(), "s");
   nir_loop_node *loop = nir_builder_open_loop(&b);
   store(var(s), input(0));
   nir_if_node *nif = nir_builder_open_if(&b, nir_builder_alu_2src(&b, nir_op_ieq, input(1), imm(0)));
   nir_builder_emit_instr(&b, &nir_jump_alloc(shader, nir_jump_break)->insn);
   nir_builder_close_if(&b, nif);
   nir_builder_close_loop(&b, loop);
   EXPECT_FALSE(nir_pass_remove_dead_writes(shader));
}

TEST_F(DeadWrites, VolatileStoresStay)
{
   store(buf(5), input(0));
   nir_build_store_deref(&b, buf(5), input(1), 1, ACCESS_VOLATILE);
   nir_build_store_deref(&b, buf(5), input(2), 1, ACCESS_VOLATILE);
   check(false);
}

// The reads that used to be overlooked between two writes of one location: the first write
// must stay, or the read sees a stale value. One location of the buffer per case.
TEST_F(DeadWrites, AtomicsMemcpySourcesAndBlockLoadsRead)
{
   const std::pair<const char *, std::function<void(nir_deref_insn *)>> reads[] = {
      {"deref_atomic", [this](nir_deref_insn *d) { output(0, atomic_add(d, imm(3))); }},
      {"deref_atomic_swap",
       [this](nir_deref_insn *d) {
          nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, nir_intrinsic_deref_atomic_swap);
          in->num_components = 1;
          in->src[0].value = &d->def;
          in->src[1].value = imm(7);
          in->src[2].value = imm(9);
          nir_intrinsic_set_atomic_op(in, 0);
          nir_value_setup(&in->insn, &in->def, 1, 32);
          nir_builder_emit_instr(&b, &in->insn);
          output(1, &in->def);
       }},
      {"memcpy_deref source",
       [this](nir_deref_insn *d) {
          nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, nir_intrinsic_memcpy_deref);
          in->src[0].value = &var(variable(nir_var_mem_shared, glsl_uint_type(), "dst"))->def;
          in->src[1].value = &d->def;
          in->src[2].value = imm(4);
          nir_builder_emit_instr(&b, &in->insn);
       }},
      {"load_deref_block_korva",
       [this](nir_deref_insn *d) {
          nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, nir_intrinsic_load_deref_block_korva);
          in->num_components = 1;
          in->src[0].value = &d->def;
          nir_value_setup(&in->insn, &in->def, 1, 32);
          nir_builder_emit_instr(&b, &in->insn);
       }},
   };
   for (const auto &[name, read] : reads) {
      nir_variable *v = variable(nir_var_function_temp, glsl_uint_type(), name);
      store(var(v), imm(5));
      read(var(v));
      store(var(v), imm(8));
   }
   EXPECT_FALSE(nir_pass_remove_dead_writes(shader));
   EXPECT_EQ(stores(), 8u);
}

TEST_F(DeadWrites, AtomicBetweenStoresReadsTheFirstInTheInterpreter)
{
   store(buf(1), input(0));
   output(0, atomic_add(buf(1), imm(1)));
   store(buf(1), input(1));
   check(false);
}

TEST_F(DeadWrites, TerminateAndDemoteKeepTheWriteBeforeThem)
{
   int location = 2;
   for (uint32_t id : {nir_intrinsic_terminate_if, nir_intrinsic_demote_if}) {
      store(buf(location), input(0));
      intrinsic1(id, nir_builder_alu_2src(&b, nir_op_ieq,
                                          nir_builder_alu_2src(&b, nir_op_iand, input(1), imm(1)),
                                          imm(0)));
      store(buf(location++), input(2));
   }
   check(false);
   // A write of invocation-private memory before a terminate may still go.
   nir_variable *t = variable(nir_var_function_temp, glsl_uint_type(), "t");
   store(var(t), input(0));
   intrinsic0(nir_intrinsic_terminate);
   store(var(t), input(1));
   EXPECT_TRUE(nir_pass_remove_dead_writes(shader));
}

} // namespace
