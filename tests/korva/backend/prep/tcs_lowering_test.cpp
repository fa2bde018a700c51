// The tessellation-control lowerings in the interpreter: the quad inside levels raised to 2.0
// at every exit when any level written exceeds 1.0, and the input patch's vertex count from the
// key or from the thread's tessellation configuration.
#include <bit>
#include <cstring>

#include "compiler/ir/nir_clone.h"
#include "interp_test_build.h"
#include "korva/backend/prep/pav_nir_prep.h"

namespace {

// Builds small tessellation-control shaders, runs the lowerings on them in place and checks both
// the rewritten IR and the values the interpreter produces. Constants and stores are appended at
// the end of a block, so a test has to emit them in execution order. The level tests write the
// patch header, lower, validate, then read the header back as eight floats. The vertex-count test
// lowers two copies of one shader, one with a fixed count and one that reads the thread
// configuration.
class TcsLowering : public InterpTest {
 protected:
   void SetUp() override
   {
      InterpTest::SetUp();
      shader->info.stage = ZORN_SHADER_TESS_CTRL;
   }
   // Takes at most four values, the size of slots; the vector's width is the number of values
   // given.
   nir_value *floats(nir_bblock *where, std::initializer_list<float> values)
   {
      nir_const_slot slots[4] = {};
      unsigned n = 0;
      for (float f : values)
         slots[n++].f32 = f;
      nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, where);
      return nir_builder_const(&b, n, 32, slots);
   }
   // Base counts vec4 slots and component counts dwords within one, so base 0, component 2 is
   // header dwords 2 and 3, and base 1, component 0 starts at dword 4. The write mask is relative
   // to the value: two components give 0x3 whatever the component offset.
   void store_header(nir_bblock *where, nir_value *v, uint32_t base, uint32_t component)
   {
      nir_intrinsic_insn *st =
         intr(where, nir_intrinsic_store_output, {v, imm(where, 0)}, v->num_components);
      nir_intrinsic_set_base(st, base);
      nir_intrinsic_set_component(st, component);
      nir_intrinsic_set_write_mask(st, (1u << v->num_components) - 1);
      nir_intrinsic_set_src_type(st, nir_type_float32);
      nir_intrinsic_set_io_semantics(st, 1u << 7);
   }
   // The header dwords after the shader ran on one invocation.
   std::array<float, 8> header(const interp_config &config = interp_config())
   {
      const interp_result r = interp_run(shader, config);
      EXPECT_EQ(r.status, interp_ok) << r.message;
      std::array<float, 8> h = {};
      // With no outputs the header stays all zero; otherwise the first output buffer must hold at
      // least 32 bytes.
      if (!r.outputs.empty())
         memcpy(h.data(), r.outputs[0].data(), 32);
      return h;
   }
   unsigned count(uint32_t id)
   {
      unsigned n = 0;
      for (nir_bblock *b = entry(); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            n += i->kind == nir_insn_intrinsic && nir_insn_as_intrinsic(i)->intrinsic == id;
      return n;
   }
};

TEST_F(TcsLowering, QuadsInsideLevelsAreRaisedWhenAnyLevelExceedsOne)
{
   const struct {
      const char *what;
      std::array<float, 2> inner;
      std::array<float, 4> outer;
      std::array<float, 2> expected_inner;
   } rows[] = {
      {"an outside level of 3.0", {1.0f, 1.0f}, {3.0f, 1.0f, 1.0f, 1.0f}, {2.0f, 2.0f}},
      {"every level at most 1.0", {1.0f, 0.5f}, {1.0f, 1.0f, 0.25f, 1.0f}, {1.0f, 0.5f}},
      {"an inside level of 4.0", {-1.0f, 4.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, {2.0f, 4.0f}},
   };
   for (const auto &r : rows) {
      // Each row needs a fresh shader, or the stores and fix-up of the previous row would still be
      // in it.
      TearDown();
      SetUp();
      store_header(entry(), floats(entry(), {r.inner[0], r.inner[1]}), 0, 2);
      store_header(entry(), floats(entry(), {r.outer[0], r.outer[1], r.outer[2], r.outer[3]}), 1, 0);
      const unsigned stores_before = count(nir_intrinsic_store_output);
      pav_nir_tcs_quads_level_fixup(shader);
      ASSERT_EQ(validate(), "") << r.what;
      // The extra store is expected even in the row where no level exceeds 1.0, so there it must
      // write the old inside levels back unchanged.
      EXPECT_EQ(count(nir_intrinsic_store_output), stores_before + 1) << r.what;
      const std::array<float, 8> h = header();
      EXPECT_EQ(h[2], r.expected_inner[0]) << r.what;
      EXPECT_EQ(h[3], r.expected_inner[1]) << r.what;
      for (unsigned i = 0; i < 4; i++)
         EXPECT_EQ(h[4 + i], r.outer[i]) << r.what << " outer " << i;
   }
}

TEST_F(TcsLowering, EveryExitGetsTheFixUp)
{
   // if (input) { write levels and return } write other levels.
   nir_value *cond = op(entry(), nir_op_ine, {uniform_input(entry(), 0), imm(entry(), 0)});
   nir_if_node *nif = add_if(entry(), cond);
   nir_bblock *then = then_block(nif);
   store_header(then, floats(then, {0.5f, 0.5f}), 0, 2);
   store_header(then, floats(then, {5.0f, 1.0f, 1.0f, 1.0f}), 1, 0);
   // The jump has to come last in the block, after both stores.
   jump(then, nir_jump_return);
   nir_bblock *after = block_after(&nif->cf);
   store_header(after, floats(after, {0.25f, 3.0f}), 0, 2);
   store_header(after, floats(after, {1.0f, 1.0f, 1.0f, 1.0f}), 1, 0);
   pav_nir_tcs_quads_level_fixup(shader);
   ASSERT_EQ(validate(), "");
   // Two exits, each reading back the inside and the outside levels.
   EXPECT_EQ(count(nir_intrinsic_load_output), 4u);
   for (uint32_t taken : {1u, 0u}) {
      interp_config config;
      config.uniform_inputs[0] = {taken};
      const std::array<float, 8> h = header(config);
      EXPECT_EQ(h[2], 2.0f) << taken;
      // Taken, the outside 5.0 raises 0.5 and 0.5 to 2.0. Not taken, the inside 3.0 is itself the
      // trigger: 0.25 becomes 2.0 and 3.0 stays.
      EXPECT_EQ(h[3], taken ? 2.0f : 3.0f) << taken;
   }
}

TEST_F(TcsLowering, PatchVertexCountFromTheKeyOrTheConfiguration)
{
   output(entry(), 0, sysval(entry(), nir_intrinsic_load_patch_vertices_in));
   output(entry(), 1, sysval(entry(), nir_intrinsic_load_patch_vertices_in));
   // Cloned before lowering, because the pass replaces the loads in place.
   nir_shader_ir *counted = nir_shader_clone(mem_ctx, shader);
   ASSERT_TRUE(pav_nir_lower_patch_vertices_in(shader, 3));
   ASSERT_EQ(validate(), "");
   EXPECT_EQ(count(nir_intrinsic_load_patch_vertices_in), 0u);
   const interp_result fixed = interp_run(shader, interp_config());
   ASSERT_EQ(fixed.status, interp_ok) << fixed.message;
   EXPECT_EQ(fixed.unit_outputs.at(0)[0][0], 3u);
   EXPECT_EQ(fixed.unit_outputs.at(1)[0][0], 3u);

   shader = counted;
   // impl still points into the first shader and must follow the switch to the clone.
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      impl = nir_link_owner<nir_func_record>(l)->impl;
   ASSERT_TRUE(pav_nir_lower_patch_vertices_in(shader, 0));
   ASSERT_EQ(validate(), "");
   EXPECT_EQ(count(nir_intrinsic_load_tess_config_korva), 2u);
   // The vertex count minus one in bits 0 to 4, other fields set above them.
   interp_config config;
   // The low five bits hold 15, giving 16 vertices; the set bits above would spoil the result if
   // they were not masked off.
   config.tess_config = 0xffffffe0u | 0x0f;
   const interp_result read = interp_run(shader, config);
   ASSERT_EQ(read.status, interp_ok) << read.message;
   EXPECT_EQ(read.unit_outputs.at(0)[0][0], 16u);
   // No load is left to lower, so the pass reports no progress even with a nonzero key.
   EXPECT_FALSE(pav_nir_lower_patch_vertices_in(shader, 4));
}

} // namespace
