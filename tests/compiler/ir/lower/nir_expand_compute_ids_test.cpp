// Compute built-in value expansion: every rewrite against the interpreter's own built-in
// values over whole workgroups (and several workgroup ids and counts), the quad arrangement
// for the examples and for every even workgroup up to 32x32x1, and the rules that leave
// values alone.
#include <algorithm>
#include <array>
#include <set>

#include "compiler/ir/lower/nir_subgroup_sysval.h"
#include "var_pass_test_util.h"

namespace {

class ExpandComputeIds : public VarPassTest {
 protected:
   nir_value *sv(uint32_t id, unsigned n = 3, unsigned bits = 32)
   {
      return nir_builder_intrinsic_with_index(&b, id, 0, n, bits);
   }
   void size(uint16_t x, uint16_t y, uint16_t z)
   {
      shader->info.workgroup_size[0] = x;
      shader->info.workgroup_size[1] = y;
      shader->info.workgroup_size[2] = z;
   }
   // The expansion agrees with the built-in values over whole workgroups of the shader's size,
   // at a few workgroup ids of a grid of the given counts.
   void expect_same_ids(const nir_compute_builtin_options *o, const uint32_t counts[3] = nullptr)
   {
      ASSERT_EQ(validate(), "");
      const uint16_t *ws = shader->info.workgroup_size;
      static const uint32_t ones[3] = {1, 1, 1};
      if (!counts)
         counts = ones;
      for (unsigned g = 0; g < 3; g++) {
         interp_config c;
         for (unsigned d = 0; d < 3; d++) {
            c.workgroup_size[d] = ws[d];
            c.num_workgroups[d] = counts[d];
            c.workgroup_id[d] = (g * (d + 1)) % counts[d];
         }
         const interp_differential r = interp_check_transform(
            shader, mem_ctx, [o](nir_shader_ir *s) { nir_pass_expand_compute_ids(s, o); }, c, 1, g);
         EXPECT_EQ(r.difference, "");
         EXPECT_EQ(r.validation, "");
         EXPECT_EQ(r.compared_runs, 1u);
      }
   }
   unsigned loads(uint32_t id) { return count(nir_insn_intrinsic, (int)id); }
};

TEST_F(ExpandComputeIds, OnlyWorkgroupStagesAreTouched)
{
   const nir_compute_builtin_options all = {0xff, 1, {4, 4, 4}};
   for (unsigned stage : {0u, 4u}) {
      shader->info.stage = (uint8_t)stage;
      output(0, sv(nir_intrinsic_load_workgroup_size));
      EXPECT_FALSE(nir_pass_expand_compute_ids(shader, &all));
   }
}

// Without options, a known 64x1x1 size: the local id's unused dimensions, the size and the
// shader index become constants, the global index is expanded; the rest stays.
TEST_F(ExpandComputeIds, WithoutOptionsOnlyKnownValuesFold)
{
   size(64, 1, 1);
   shader->info.compute_shader_index = 9;
   output(0, sv(nir_intrinsic_load_local_invocation_id));
   output(1, sv(nir_intrinsic_load_workgroup_size));
   output(2, sv(nir_intrinsic_load_global_invocation_index, 1));
   output(3, sv(nir_intrinsic_load_base_workgroup_id));
   output(4, sv(nir_intrinsic_load_num_workgroups));
   output(5, sv(nir_intrinsic_load_workgroup_id));
   output(6, sv(nir_intrinsic_load_global_size));
   const uint32_t counts[3] = {3, 2, 2};
   expect_same_ids(nullptr, counts);
   output(7, sv(nir_intrinsic_load_shader_index, 1));
   EXPECT_TRUE(nir_pass_expand_compute_ids(shader, nullptr));
   EXPECT_EQ(loads(nir_intrinsic_load_shader_index), 0u);
   EXPECT_EQ(loads(nir_intrinsic_load_workgroup_size), 0u);
   EXPECT_EQ(loads(nir_intrinsic_load_global_invocation_index), 0u);
   for (uint32_t kept : {nir_intrinsic_load_base_workgroup_id, nir_intrinsic_load_num_workgroups,
                         nir_intrinsic_load_workgroup_id, nir_intrinsic_load_global_size})
      EXPECT_GE(loads(kept), 1u) << nir_intrinsic_table[kept].name;
}

// Every derivation against the interpreter, for workgroup shapes of up to 64 invocations and a
// grid of several workgroups.
TEST_F(ExpandComputeIds, DerivationsAgreeWithTheBuiltInValues)
{
   const uint16_t shapes[][3] = {{8, 8, 1}, {1, 1, 32}, {4, 2, 8}, {3, 5, 2}, {1, 16, 1}, {7, 1, 1}};
   const uint32_t counts[3] = {4, 3, 2};
   const struct {
      uint8_t flags, native;
      bool variable;
   } cases[] = {
      {nir_cb_derive_local_id, 0, false},  {nir_cb_derive_local_id, 0, true},
      {nir_cb_derive_local_index, 0, false}, {nir_cb_derive_local_index, 0, true},
      {nir_cb_keeps_base_group_id, 0, false}, {nir_cb_keeps_base_group_id, 1, false},
      {nir_cb_keeps_base_global_id | nir_cb_keeps_global_size, 0, true}, {0, 0, false},
   };
   for (const auto &c : cases)
      for (const auto &s : shapes) {
         SCOPED_TRACE(testing::Message() << "flags " << int(c.flags) << " native " << int(c.native)
                                         << " variable " << c.variable << " size " << s[0] << "x" << s[1] << "x" << s[2]);
         TearDown();
         SetUp();
         inputs.clear();
         options.global_id_is_native = c.native;
         size(s[0], s[1], s[2]);
         shader->info.workgroup_size_variable = c.variable;
         output(0, sv(nir_intrinsic_load_local_invocation_id));
         output(1, sv(nir_intrinsic_load_local_invocation_index, 1));
         output(2, sv(nir_intrinsic_load_global_invocation_id));
         output(3, sv(nir_intrinsic_load_global_invocation_index, 1));
         output(4, sv(nir_intrinsic_load_global_size));
         output(5, sv(nir_intrinsic_load_global_invocation_id, 3, 64));
         const nir_compute_builtin_options o = {c.flags, 0, {0, 0, 0}};
         expect_same_ids(&o, counts);
      }
}

// The derived local id of a known size: a single dimension above 1 needs no division.
TEST_F(ExpandComputeIds, ALocalIdFromTheIndexAlongOneDimensionIsTheIndex)
{
   size(1, 1, 32);
   output(0, sv(nir_intrinsic_load_local_invocation_id));
   const nir_compute_builtin_options o = {nir_cb_derive_local_id, 0, {0, 0, 0}};
   EXPECT_TRUE(nir_pass_expand_compute_ids(shader, &o));
   EXPECT_EQ(count(nir_insn_alu, nir_op_udiv), 0u);
   EXPECT_EQ(count(nir_insn_alu, nir_op_umod), 0u);
   EXPECT_EQ(loads(nir_intrinsic_load_local_invocation_index), 1u);
}

// Workgroup ids from the linear index, with and without the branch for linear dispatches,
// against the interpreter's workgroup id on grids the counts describe.
TEST_F(ExpandComputeIds, WorkgroupIdsFromTheIndex)
{
   const struct {
      uint32_t fixed[3], grid[3];
      uint8_t branch;
   } cases[] = {
      {{32, 1, 1}, {32, 1, 1}, 0}, {{4, 4, 0}, {4, 4, 2}, 0}, {{0, 0, 0}, {3, 2, 4}, 0},
      {{0, 0, 0}, {5, 1, 1}, 1},   {{0, 0, 0}, {3, 2, 4}, 1}, {{0, 3, 0}, {2, 3, 3}, 1},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.grid[0] << "x" << c.grid[1] << "x" << c.grid[2] << " branch " << int(c.branch));
      TearDown();
      SetUp();
      inputs.clear();
      size(2, 1, 1);
      output(0, sv(nir_intrinsic_load_workgroup_id));
      output(1, sv(nir_intrinsic_load_workgroup_id, 3, 64));
      const nir_compute_builtin_options o = {nir_cb_derive_group_id_from_index, c.branch,
                                             {c.fixed[0], c.fixed[1], c.fixed[2]}};
      expect_same_ids(&o, c.grid);
      if (c.fixed[0] == 32) {
         EXPECT_TRUE(nir_pass_expand_compute_ids(shader, &o));
         EXPECT_EQ(count(nir_insn_alu, nir_op_udiv), 0u);
      }
   }
}

// Fixed workgroup counts replace only the dimensions they know.
TEST_F(ExpandComputeIds, FixedCountsReplaceTheirDimensions)
{
   size(2, 1, 1);
   output(0, sv(nir_intrinsic_load_num_workgroups));
   const nir_compute_builtin_options none = {0, 0, {0, 0, 0}};
   EXPECT_FALSE(nir_pass_expand_compute_ids(shader, &none));
   const nir_compute_builtin_options x = {0, 0, {16, 0, 0}};
   const uint32_t grid[3] = {16, 2, 3};
   expect_same_ids(&x, grid);
   EXPECT_TRUE(nir_pass_expand_compute_ids(shader, &x));
   EXPECT_EQ(loads(nir_intrinsic_load_num_workgroups), 1u);
}

// A native 64-bit global id with the base workgroup kept and wide ids narrowed.
TEST_F(ExpandComputeIds, ANativeWideGlobalIdIsNarrowedAndOffset)
{
   options.global_id_is_native = 1;
   output(0, sv(nir_intrinsic_load_global_invocation_id, 3, 64));
   const nir_compute_builtin_options o = {nir_cb_keeps_base_group_id | nir_cb_narrow_wide_global_id, 0, {0, 0, 0}};
   EXPECT_TRUE(nir_pass_expand_compute_ids(shader, &o));
   nir_insn *g = find(nir_insn_intrinsic, nir_intrinsic_load_global_invocation_id);
   ASSERT_NE(g, nullptr);
   EXPECT_EQ(loads(nir_intrinsic_load_global_invocation_id), 1u);
   EXPECT_EQ(nir_insn_as_intrinsic(g)->def.bit_size, 32u);
   EXPECT_EQ(loads(nir_intrinsic_load_base_workgroup_id), 1u);
   // A variable size leaves the size load alone.
   EXPECT_EQ(loads(nir_intrinsic_load_workgroup_size), 0u);
   shader->info.workgroup_size_variable = 1;
   output(1, sv(nir_intrinsic_load_workgroup_size));
   EXPECT_FALSE(nir_pass_expand_compute_ids(shader, nullptr));
}

// ---- Quad arrangement ----------------------------------------------------------------------

class QuadArrangement : public VarPassTest {
 protected:
   // The ids the arranged shader gives the linear invocations 0 .. w h - 1 of a w x h x 1
   // workgroup: the load the arrangement reads is fed the natural ids, 64 invocations a run.
   std::vector<std::array<uint32_t, 3>> arranged(uint16_t w, uint16_t h, bool variable)
   {
      shader->info.workgroup_size[0] = w;
      shader->info.workgroup_size[1] = h;
      shader->info.workgroup_size[2] = 1;
      shader->info.workgroup_size_variable = variable;
      shader->info.derivative_group = 1;
      output(0, nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_local_invocation_id, 0, 3, 32));
      const nir_compute_builtin_options o = {nir_cb_quad_arranged_local_ids, 0, {0, 0, 0}};
      EXPECT_TRUE(nir_pass_expand_compute_ids(shader, &o));
      EXPECT_EQ(shader->info.derivative_group, 2u);
      // Feed the arrangement's own load from inputs (and the size, when it is read).
      nir_intrinsic_insn *id = nir_insn_as_intrinsic(find(nir_insn_intrinsic, nir_intrinsic_load_local_invocation_id));
      b = nir_builder_at(impl, nir_insert_before_instr, &id->insn);
      nir_value_move_all_uses(&id->def, input(0, 3));
      if (nir_insn *s = find(nir_insn_intrinsic, nir_intrinsic_load_workgroup_size)) {
         b = nir_builder_at(impl, nir_insert_before_instr, s);
         nir_value_move_all_uses(&nir_insn_as_intrinsic(s)->def, input(1, 3));
      }
      EXPECT_EQ(validate(), "");
      std::vector<std::array<uint32_t, 3>> ids;
      const unsigned total = (unsigned)w * h;
      for (unsigned first = 0; first < total; first += 64) {
         const unsigned lanes = std::min(64u, total - first);
         interp_config c;
         c.workgroup_size[0] = lanes;
         for (unsigned l = 0; l < lanes; l++) {
            const unsigned linear = first + l;
            c.divergent_inputs[0].push_back({linear % w, linear / w, 0});
            c.divergent_inputs[1].push_back({w, h, 1});
         }
         const interp_result r = interp_run(shader, c);
         EXPECT_EQ(r.message, "");
         for (unsigned l = 0; l < lanes; l++) {
            const std::vector<uint64_t> &v = r.unit_outputs.at(0)[l];
            ids.push_back({(uint32_t)v[0], (uint32_t)v[1], (uint32_t)v[2]});
         }
      }
      return ids;
   }
   // Every invocation gets a distinct id inside the workgroup, and each run of four covers a
   // 2x2 square with the column in bit 0 and the row in bit 1 of its position.
   static void expect_squares(const std::vector<std::array<uint32_t, 3>> &ids, unsigned w, unsigned h)
   {
      std::set<std::pair<uint32_t, uint32_t>> seen;
      for (unsigned i = 0; i < ids.size(); i++) {
         ASSERT_LT(ids[i][0], w) << i;
         ASSERT_LT(ids[i][1], h) << i;
         ASSERT_EQ(ids[i][2], 0u);
         seen.insert({ids[i][0], ids[i][1]});
         const auto &first = ids[i & ~3u];
         ASSERT_EQ(ids[i][0], first[0] + (i & 1)) << i;
         ASSERT_EQ(ids[i][1], first[1] + (i >> 1 & 1)) << i;
         ASSERT_EQ(first[0] % 2, 0u);
         ASSERT_EQ(first[1] % 2, 0u);
      }
      EXPECT_EQ(seen.size(), (size_t)w * h);
   }
};

TEST_F(QuadArrangement, TheExamplesOfAWidthOfEight)
{
   const auto ids = arranged(8, 2, false);
   EXPECT_EQ(ids[5], (std::array<uint32_t, 3>{3, 0, 0}));
   EXPECT_EQ(ids[10], (std::array<uint32_t, 3>{4, 1, 0}));
}

// With a width of 2 the quad column is the constant 0 and the row the quad number.
TEST_F(QuadArrangement, AWidthOfTwoStacksQuads)
{
   const auto ids = arranged(2, 8, false);
   expect_squares(ids, 2, 8);
   EXPECT_EQ(ids[6], (std::array<uint32_t, 3>{0, 3, 0}));
}

// Every even workgroup up to 32x32x1, with the size known and read at run time.
TEST_F(QuadArrangement, EveryEvenWorkgroupUpTo32x32FormsSquares)
{
   for (const bool variable : {false, true})
      for (uint16_t w = 2; w <= 32; w += 2)
         for (uint16_t h = 2; h <= 32; h += 2) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << (variable ? " variable" : ""));
            TearDown();
            SetUp();
            inputs.clear();
            expect_squares(arranged(w, h, variable), w, h);
            if (HasFatalFailure())
               return;
         }
}

#ifndef NDEBUG
// The squares pair up columns: an odd known width is refused.
TEST_F(QuadArrangement, AnOddWidthIsRefused)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_DEATH(arranged(3, 4, false), "");
}
#endif

} // namespace
