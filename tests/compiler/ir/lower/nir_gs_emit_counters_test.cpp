// Geometry-shader counters: the counts the lowered shader carries, read by running it in the
// interpreter with its counter intrinsics turned into unit-test outputs.
#include <gtest/gtest.h>

#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/lower/nir_prep_passes.h"
#include "interp_test_build.h"

namespace {

// Unit-test output bases the counter intrinsics become.
constexpr uint32_t kEmitted = 100, kEnded = 200, kVertices = 300, kPrimitives = 400;

// Each test builds its shader with emit, end_primitive or emit_n, runs the counter pass and reads
// the result through run_counts. That last call takes the counter intrinsics out of the shader, so
// checks on the lowered shader itself have to come before it.
class GsCountersTest : public InterpTest {
 protected:
   void SetUp() override
   {
      InterpTest::SetUp();
      shader->info.stage = ZORN_SHADER_GEOMETRY;
      shader->info.gs.vertices_out = 4;
      shader->info.gs.output_primitive = 5; // triangle strip
      shader->info.gs.active_stream_mask = 1;
   }
   void emit(nir_bblock *where, unsigned stream = 0)
   {
      nir_intrinsic_set_stream_id(intr(where, nir_intrinsic_emit_vertex, {}), stream);
   }
   void end_primitive(nir_bblock *where, unsigned stream = 0)
   {
      nir_intrinsic_set_stream_id(intr(where, nir_intrinsic_end_primitive, {}), stream);
   }
   // A loop that emits n vertices.
   void emit_n(unsigned n)
   {
      // The test sits at the top of the body, so the break comes before the emit: with n = 6 the
      // emits run for i = 0 to 5, and with n = 0 there are none.
      nir_variable *i = nir_impl_make_local_var(impl, glsl_uint_type(), "i");
      store_deref(entry(), deref_var(entry(), i), imm(entry(), 0), 1);
      nir_loop_node *loop = add_loop(entry());
      nir_bblock *body = body_block(loop);
      nir_value *v = load_deref(body, deref_var(body, i));
      nir_if_node *done = add_if(body, op(body, nir_op_uge, {v, imm(body, n)}));
      brk(then_block(done));
      nir_bblock *rest = block_after(&done->cf);
      emit(rest);
      store_deref(rest, deref_var(rest, i), op(rest, nir_op_iadd, {load_deref(rest, deref_var(rest, i)), imm(rest, 1)}), 1);
   }
   // The counter intrinsics as unit-test outputs (source 0, and the primitive count), then a
   // run on one lane; per base, the values written.
   std::map<uint32_t, std::vector<uint64_t>> run_counts()
   {
      // Gathered before anything is changed, because the loop below inserts and detaches
      // instructions in the lists walked here.
      std::vector<nir_intrinsic_insn *> todo;
      for (nir_bblock *b = entry(); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            if (i->kind == nir_insn_intrinsic)
               todo.push_back(nir_insn_as_intrinsic(i));
      for (nir_intrinsic_insn *in : todo) {
         uint32_t base;
         switch (in->intrinsic) {
         case nir_intrinsic_emit_vertex_with_counter: base = kEmitted; break;
         case nir_intrinsic_end_primitive_with_counter: base = kEnded; break;
         case nir_intrinsic_set_vertex_and_primitive_count: base = kVertices; break;
         default: continue;
         }
         const unsigned stream = nir_intrinsic_stream_id(in);
         // Adding the stream to the base gives each stream an output of its own; the bases are 100
         // apart, so stream 2 of kVertices is 302 and cannot meet kPrimitives.
         auto out = [&](uint32_t b, nir_value *v) {
            nir_intrinsic_insn *o = nir_intrinsic_alloc(shader, nir_intrinsic_unit_test_output);
            o->src[0].value = v;
            o->num_components = 1;
            nir_intrinsic_set_base(o, b + stream);
            // The output goes right where the counter intrinsic stands, so one inside a loop
            // writes once per pass and the values come back in emit order.
            nir_instr_place_at_cursor(nir_insert_before_instr, &in->insn, &o->insn);
         };
         out(base, in->src[0].value);
         // An undef primitive count writes no output, which is how a test can tell that primitives
         // were not counted.
         if (base == kVertices && nir_value_producer(in->src[1].value)->kind != nir_insn_undef)
            out(kPrimitives, in->src[1].value);
         nir_instr_detach(&in->insn);
      }
      interp_config cfg;
      const interp_result r = interp_run(shader, cfg);
      EXPECT_EQ(r.status, interp_ok) << r.message;
      std::map<uint32_t, std::vector<uint64_t>> out;
      for (const auto &[base, lanes] : r.unit_outputs)
         out[base] = lanes.empty() ? std::vector<uint64_t>{} : lanes[0];
      return out;
   }
};

TEST_F(GsCountersTest, VerticesPastTheMaximumAreDroppedAndASecondRunChangesNothing)
{
   // SetUp allows 4 vertices, so of the six emits the last two must vanish: the counters read 0 to
   // 3 and the total is 4, not 6.
   emit_n(6);
   ASSERT_TRUE(nir_pass_gs_emit_counters(shader, 0));
   ASSERT_EQ(validate(), "");
   EXPECT_FALSE(nir_pass_gs_emit_counters(shader, 0));
   auto c = run_counts();
   EXPECT_EQ(c[kEmitted], (std::vector<uint64_t>{0, 1, 2, 3}));
   EXPECT_EQ(c[kVertices], (std::vector<uint64_t>{4}));
   // count is asked instead of c[kPrimitives], since indexing a std::map would create the key.
   EXPECT_EQ(c.count(kPrimitives), 0u);
}

TEST_F(GsCountersTest, PrimitivesCountOnePlusOnePerEnd)
{
   struct row {
      unsigned ends;
      uint64_t primitives;
   };
   for (const row &r : {row{0, 1}, row{2, 3}}) {
      // gtest has already called SetUp once, so each row tears that shader down before building
      // its own.
      TearDown();
      SetUp();
      // With the limit of 4 from SetUp the fifth vertex would be dropped and the total below would
      // not be 5.
      shader->info.gs.vertices_out = 8;
      for (unsigned k = 0; k < 5; k++)
         emit(entry());
      for (unsigned k = 0; k < r.ends; k++)
         end_primitive(entry());
      ASSERT_TRUE(nir_pass_gs_emit_counters(shader, nir_gs_count_primitives));
      ASSERT_EQ(validate(), "");
      auto c = run_counts();
      EXPECT_EQ(c[kVertices], (std::vector<uint64_t>{5}));
      EXPECT_EQ(c[kPrimitives], (std::vector<uint64_t>{r.primitives})) << r.ends;
   }
}

TEST_F(GsCountersTest, IncompletePrimitivesAreTakenBackOut)
{
   struct row {
      unsigned vertices;
      bool end;
      uint64_t total, primitives;
   };
   shader->info.gs.output_primitive = 4; // triangles
   // Two vertices and an end leave no whole triangle, so both counts fall to 0. Three vertices
   // give one triangle, whether the shader ends the primitive or just finishes.
   for (const row &r : {row{2, true, 0, 0}, row{3, true, 3, 1}, row{3, false, 3, 1}}) {
      TearDown();
      SetUp();
      // SetUp puts the primitive back to 5, so the triangle setting has to be made again for each
      // row.
      shader->info.gs.output_primitive = 4;
      for (unsigned k = 0; k < r.vertices; k++)
         emit(entry());
      if (r.end)
         end_primitive(entry());
      ASSERT_TRUE(nir_pass_gs_emit_counters(shader, nir_gs_overwrite_incomplete | nir_gs_count_primitives));
      ASSERT_EQ(validate(), "");
      auto c = run_counts();
      EXPECT_EQ(c[kVertices], (std::vector<uint64_t>{r.total})) << r.vertices << r.end;
      EXPECT_EQ(c[kPrimitives], (std::vector<uint64_t>{r.primitives})) << r.vertices << r.end;
   }
}

TEST_F(GsCountersTest, PointsLoseTheirEndsAndCountVerticesAsPrimitives)
{
   shader->info.gs.output_primitive = 0;
   // Set by hand so that the check after the pass can see it cleared.
   shader->info.gs.uses_end_primitive = 1;
   emit(entry());
   end_primitive(entry());
   emit(entry());
   ASSERT_TRUE(nir_pass_gs_emit_counters(shader, nir_gs_count_primitives));
   EXPECT_EQ(shader->info.gs.uses_end_primitive, 0);
   auto c = run_counts();
   EXPECT_EQ(c.count(kEnded), 0u);
   EXPECT_EQ(c[kVertices], (std::vector<uint64_t>{2}));
   EXPECT_EQ(c[kPrimitives], (std::vector<uint64_t>{2}));
}

TEST_F(GsCountersTest, PerStreamCountsReportUnusedStreamsAsZero)
{
   // Bits 0 and 2: streams 0 and 2 are in use, 1 and 3 are not.
   shader->info.gs.active_stream_mask = 0x5;
   emit(entry(), 0);
   emit(entry(), 2);
   emit(entry(), 2);
   ASSERT_TRUE(nir_pass_gs_emit_counters(shader, nir_gs_per_stream));
   int32_t v[4];
   nir_gs_static_emit_counts(shader, v, nullptr, nullptr, 4);
   EXPECT_EQ(v[1], 0);
   EXPECT_EQ(v[3], 0);
   auto c = run_counts();
   EXPECT_EQ(c[kVertices + 0], (std::vector<uint64_t>{1}));
   EXPECT_EQ(c[kVertices + 1], (std::vector<uint64_t>{0}));
   EXPECT_EQ(c[kVertices + 2], (std::vector<uint64_t>{2}));
   EXPECT_EQ(c[kVertices + 3], (std::vector<uint64_t>{0}));
   // Each stream counts from 0 on its own: the vertex sent to stream 0 does not shift the counters
   // of stream 2.
   EXPECT_EQ(c[kEmitted + 2], (std::vector<uint64_t>{0, 1}));
}

} // namespace
