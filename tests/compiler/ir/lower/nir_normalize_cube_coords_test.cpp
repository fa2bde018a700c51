// Cube-map coordinate normalisation: the coordinates the lookups read after the pass, run in
// the interpreter, for plain, array and projected cube lookups; other dimensions stay.
#include "compiler/ir/lower/nir_subgroup_sysval.h"
#include "interp_test_build.h"

namespace {

// Builds a texture lookup with constant operands, runs the normalisation pass over it and
// evaluates the coordinate the lookup ends up reading. sample() appends the constants and the
// lookup to the entry block; coordinate() wires the coordinate to an output, detaches the lookup
// and interprets what is left. The pass therefore has to run between the two, and coordinate()
// comes last because it takes the lookup out of the shader.
class NormalizeCubeCoords : public InterpTest {
 protected:
   nir_tex_insn *sample(uint32_t dim, std::initializer_list<float> coord, float projector)
   {
      nir_const_slot slots[4];
      unsigned n = 0;
      // Clearing the 64-bit slot first leaves the bytes above the 32-bit float zero.
      for (float f : coord)
         slots[n++].u64 = 0, slots[n - 1].f32 = f;
      nir_load_const_insn *k = nir_load_const_alloc(shader, n, 32);
      memcpy(k->value, slots, n * sizeof(slots[0]));
      nir_instr_place_at_cursor(nir_insert_after_block, entry(), &k->insn);
      nir_tex_insn *t = nir_tex_alloc(shader, projector != 0 ? 2 : 1);
      t->src[0].src_type = nir_tex_src_coord;
      t->src[0].src.value = &k->def;
      t->coord_components = n;
      if (projector != 0) {
         nir_const_slot q;
         q.u64 = 0;
         q.f32 = projector;
         nir_load_const_insn *p = nir_load_const_alloc(shader, 1, 32);
         p->value[0] = q;
         nir_instr_place_at_cursor(nir_insert_after_block, entry(), &p->insn);
         t->src[1].src_type = nir_tex_src_projector;
         t->src[1].src.value = &p->def;
      }
      t->op = nir_texop_tex;
      t->sampler_dim = dim;
      t->is_array = n == 4;
      t->dest_type = nir_type_float32;
      nir_value_setup(&t->insn, &t->def, 4, 32);
      nir_instr_place_at_cursor(nir_insert_after_block, entry(), &t->insn);
      return t;
   }
   // The coordinate the lookup reads, evaluated in the interpreter (the lookup itself goes).
   std::vector<float> coordinate(nir_tex_insn *t)
   {
      // Searched by type, since the pass changes the source list when it drops a projector.
      nir_value *c = nullptr;
      for (unsigned i = 0; i < t->num_srcs; i++)
         if (t->src[i].src_type == nir_tex_src_coord)
            c = t->src[i].src.value;
      output(entry(), 0, c);
      nir_instr_detach(&t->insn);
      interp_config config;
      const interp_result r = interp_run(shader, config);
      EXPECT_EQ(r.message, "");
      std::vector<float> out;
      for (uint64_t bits : r.unit_outputs.at(0)[0]) {
         float f;
         const uint32_t w = (uint32_t)bits;
         memcpy(&f, &w, 4);
         out.push_back(f);
      }
      return out;
   }
};

TEST_F(NormalizeCubeCoords, TheLargestMagnitudeBecomesOne)
{
   // The largest magnitude is 4, so {2, -4, 1} becomes {0.5, -1, 0.25}, and the array layer 3
   // passes through undivided. Projecting by 2 gives {1, -2, 0.5}, whose largest magnitude is 2,
   // so the result is the same. The quotients are exact in binary, which lets the vectors be
   // compared with plain equality.
   const struct {
      std::vector<float> coord;
      float projector;
      std::vector<float> expected;
   } cases[] = {
      {{2, -4, 1}, 0, {0.5f, -1, 0.25f}},
      {{2, -4, 1, 3}, 0, {0.5f, -1, 0.25f, 3}},
      {{2, -4, 1}, 2, {0.5f, -1, 0.25f}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.coord.size() * 10 + (unsigned)c.projector);
      // Each case gets a new shader, so lookups of earlier cases are not in the block.
      TearDown();
      SetUp();
      nir_tex_insn *t = c.coord.size() == 3 ? sample(GLSL_SAMPLER_DIM_CUBE, {c.coord[0], c.coord[1], c.coord[2]}, c.projector)
                                            : sample(GLSL_SAMPLER_DIM_CUBE, {c.coord[0], c.coord[1], c.coord[2], c.coord[3]}, c.projector);
      EXPECT_TRUE(nir_pass_normalize_cube_coords(shader));
      EXPECT_EQ(t->num_srcs, 1u); // no projector left
      EXPECT_EQ(validate(), "");
      EXPECT_EQ(coordinate(t), c.expected);
   }
}

TEST_F(NormalizeCubeCoords, OtherDimensionsStay)
{
   for (uint32_t dim : {GLSL_SAMPLER_DIM_2D, GLSL_SAMPLER_DIM_3D}) {
      nir_tex_insn *t = sample(dim, {2, -4, 1}, 0);
      EXPECT_FALSE(nir_pass_normalize_cube_coords(shader));
      // Still the constant itself: no arithmetic was put in between.
      EXPECT_EQ(nir_value_producer(t->src[0].src.value)->kind, nir_insn_load_const);
   }
}

} // namespace
