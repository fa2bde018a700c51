// Texture lowering, result side: YUV conversion (with the reference check in a script of its
// own), per-texture swizzles by the binding that chose them, gather reordering, sRGB decoding,
// packed results, half-precision shadow gathers, gathers with four offsets split, and
// multisample fetches through the fragment mask of their own texture.
#include <cmath>
#include <cstring>

#include "compiler/ir/glsl_types.h"
#include "tex_lowering_test_util.h"

namespace {

// Builds small compute shaders around a few texture instructions, lowers them, and checks both the
// rewritten instructions and the values the interpreter reads. A test adds lookups with tex(),
// ties results to numbered outputs with out(), sets options and calls lower(), which rewrites the
// fixture's shader in place. interp_run() then samples the textures given in a config, and
// floats() turns raw output bits back into numbers. Because the shader is shared state, a
// reference run has to come before lower(), and a test looping over cases rebuilds the fixture at
// the head of each pass.
class TexResults : public TexLoweringTest {
 protected:
   // One lane, so no implicit derivatives.
   void SetUp() override
   {
      TexLoweringTest::SetUp();
      shader->info.stage = ZORN_SHADER_COMPUTE;
   }
   // A deref of a 2D sampler variable at a binding.
   nir_value *sampler_deref(uint32_t binding)
   {
      nir_variable *v = nir_shader_make_variable(
         shader, nir_var_uniform,
         glsl_builtin_sampler_lookup(GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_FLOAT), "s");
      // The binding ties the variable to a texture. For a lookup through the deref, the option
      // masks, swizzles and plane scales go by this number, and constant_texture() must be given
      // the same one.
      v->data.binding = (int)binding;
      return deref_var(entry(), v);
   }
   // Four floats make up the channels of one texel, so a lookup returns the same values wherever
   // it samples. A two-plane YUV test adds a second texture under the same binding with plane 1.
   static interp_texture constant_texture(uint32_t binding, std::vector<float> texel,
                                          uint32_t plane = 0)
   {
      interp_texture t;
      t.binding = binding;
      t.plane = plane;
      for (float f : texel) {
         uint32_t bits;
         // Copying the bytes keeps the bit pattern, so 1.0f is stored as 0x3f800000; a conversion
         // to uint32_t would store 1 and drop fractions.
         memcpy(&bits, &f, 4);
         t.texels.push_back(bits);
      }
      return t;
   }
   // Decodes one lane of one output. at() throws for an output that was not recorded, but the lane
   // is not checked and has to be below the lane count of the config.
   std::vector<float> floats(const interp_result &r, uint32_t base, unsigned lane = 0)
   {
      std::vector<float> v;
      for (uint64_t bits : r.unit_outputs.at(base)[lane])
         v.push_back(bits_float(bits));
      return v;
   }
};

// Limited-range luma runs from code 16 to 235, so 16/255 has to come out as 0 and 235/255 as (235
// - 16) / 219 = 1. Chroma of 128/255 is neutral and leaves the three colours equal.
TEST_F(TexResults, YuvLimitedRangeBlackAndWhite)
{
   // Binding 3 read through a deref (texture index 0): its bit of the layout mask applies.
   const struct {
      float y, u, v, r, g, b;
   } cases[] = {{16 / 255.0f, 128 / 255.0f, 128 / 255.0f, 0, 0, 0},
                {235 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1, 1, 1}};
   for (const auto &k : cases) {
      // The test framework calls SetUp() before the body and TearDown() after it, so a pass first
      // releases the shader it finds and then builds a new one. Without this, lookups of the
      // previous case would still be in the block.
      TearDown();
      SetUp();
      nir_tex_insn *t = tex(nir_texop_tex, GLSL_SAMPLER_DIM_2D,
                            {{nir_tex_src_texture_deref, sampler_deref(3)},
                             {nir_tex_src_coord, vecf({0.5f, 0.5f})}});
      out(0, &t->def);
      nir_tex_lowering_options o = {};
      o.yuv_p0x_p1x_p1y_mask = 1u << 3;
      ASSERT_TRUE(lower(o));
      const interp_result r = interp_run(
         shader, config(1, {constant_texture(3, {k.y, 0, 0, 0}, 0),
                            constant_texture(3, {k.u, k.v, 0, 0}, 1)}));
      ASSERT_EQ(r.message, "");
      const std::vector<float> rgba = floats(r, 0);
      EXPECT_NEAR(rgba[0], k.r, 1e-5);
      EXPECT_NEAR(rgba[1], k.g, 1e-5);
      EXPECT_NEAR(rgba[2], k.b, 1e-5);
      // Alpha does not come from the texture: the fourth channel holds 0 in both planes, yet
      // exactly 1.0 is expected.
      EXPECT_EQ(rgba[3], 1.0f);
   }
}

// Both placements have to give the same colour. Code 940 in the low bits samples as 940/65535, and
// times 65535/1023 that is 0.91887. In the high bits it is 940 * 64 = 60160, and 60160/65535 times
// 65535/65472 is 0.91887 again, as 65472 is 1023 * 64.
TEST_F(TexResults, YuvDepthRescaleFollowsTheBitPlacement)
{
   // 10-bit full-range BT.601: the luma column is rescaled by 65535/1023 for data in the low
   // bits, by 65535/65472 for data in the high bits.
   for (bool low : {true, false}) {
      SCOPED_TRACE(low);
      TearDown();
      SetUp();
      nir_tex_insn *t = tex(nir_texop_tex, GLSL_SAMPLER_DIM_2D, {{nir_tex_src_coord, vecf({0.5f, 0.5f})}});
      t->texture_index = 2;
      out(0, &t->def);
      nir_tex_lowering_options o = {};
      o.yuv_p0x_p1x_p1y_mask = o.yuv_10bit_mask = o.yuv_full_range_mask = 1u << 2;
      o.yuv_low_bits_mask = low ? 1u << 2 : 0;
      ASSERT_TRUE(lower(o));
      // The loop ends with the last weak multiply-add of the block, whose second operand is the
      // product with the depth factor. The lookup depends on operand order, so swapping operands
      // in the lowering fails here even if the colours stay right.
      nir_alu_insn *outer = nullptr;
      for (nir_insn *i = nir_block_first_insn(entry()); i; i = nir_insn_next(i))
         if (i->kind == nir_insn_alu && nir_insn_as_alu(i)->op == nir_op_ffma_weak)
            outer = nir_insn_as_alu(i);
      ASSERT_NE(outer, nullptr);
      nir_alu_insn *m0 = alu_of(outer->src[1].src.value);
      ASSERT_EQ(m0->op, nir_op_fmul);
      const nir_const_slot *f = nir_value_constant_slots(m0->src[1].src.value);
      EXPECT_EQ(f[0].f32, low ? 64.06158447265625f : (float)(65535.0 / 65472.0));
      // Luma code 940 of 1023 at full range: 0.9188...
      const float code = 940.0f;
      const float sample = low ? code / 65535.0f : code * 64.0f / 65535.0f;
      // Chroma is code 512 in the same placement, the neutral value at 10 bits, so red equals the
      // luma alone and can be compared with 940/1023.
      const interp_result r = interp_run(
         shader, config(1, {constant_texture(2, {sample, 0, 0, 0}, 0),
                            constant_texture(2, {512 * (low ? 1 : 64) / 65535.0f,
                                                 512 * (low ? 1 : 64) / 65535.0f, 0, 0},
                                             1)}));
      ASSERT_EQ(r.message, "");
      EXPECT_NEAR(floats(r, 0)[0], code / 1023.0f, 1e-5);
   }
}

// The lookup goes through binding 3 while its texture_index says 7. Bit 7 is clear in the masks,
// so a lowering that went by the index would change nothing and fail the assertion on lower().
TEST_F(TexResults, PlaneScalesAreReadByTheConvertingBinding)
{
   nir_tex_insn *t = tex(nir_texop_tex, GLSL_SAMPLER_DIM_2D,
                         {{nir_tex_src_texture_deref, sampler_deref(3)},
                          {nir_tex_src_coord, vecf({0.5f, 0.5f})}});
   t->texture_index = 7;
   out(0, &t->def);
   nir_tex_lowering_options o = {};
   o.yuv_z_y_x_mask = o.yuv_full_range_mask = 1u << 3;
   // The scale applies to the sampled channels before the conversion: (0.502, 0.3, 0.25) becomes
   // (1.004, 0.6, 0.5).
   o.plane_scale[3] = 2.0f;
   ASSERT_TRUE(lower(o));
   // Full-range BT.601 of (2 * 0.25, 2 * (0.5 + 0.1), 2 * 0.5 ...): Y = z, U = y, V = x.
   const interp_result r =
      interp_run(shader, config(1, {constant_texture(3, {128 / 255.0f, 0.3f, 0.25f, 0.9f})}));
   ASSERT_EQ(r.message, "");
   // Red comes to 0.5 + 1.402 * 0.502 = 1.204. That is above 1, so the check also pins that the
   // conversion does not clamp.
   const double y = 0.5, u = 0.6 - 128 / 255.0, v = 256 / 255.0 - 128 / 255.0;
   EXPECT_NEAR(floats(r, 0)[0], y + 1.402 * v, 1e-5);
   EXPECT_NEAR(floats(r, 0)[2], y + 1.772 * u, 1e-5);
}

// Entries 0 to 3 pick a sampled channel, 4 gives 0.0 and 5 gives 1.0. On the texel (1, 2, 3, 4),
// {3, 3, 0, 1} therefore yields (4, 4, 1, 2).
TEST_F(TexResults, SwizzlesAreReadByTheBindingThatChoseThem)
{
   const struct {
      const char *name;
      uint8_t swz[4];
      std::vector<float> expected;
   } cases[] = {
      {"rgb1", {0, 1, 2, 5}, {1, 2, 3, 1}},
      {"zeros", {4, 4, 4, 4}, {0, 0, 0, 0}},
      {"reordered", {3, 3, 0, 1}, {4, 4, 1, 2}},
      {"identity", {0, 1, 2, 3}, {1, 2, 3, 4}},
   };
   for (const auto &k : cases) {
      SCOPED_TRACE(k.name);
      TearDown();
      SetUp();
      nir_tex_insn *t = tex(nir_texop_tex, GLSL_SAMPLER_DIM_2D,
                            {{nir_tex_src_texture_deref, sampler_deref(3)},
                             {nir_tex_src_coord, vecf({0.5f, 0.5f})}});
      out(0, &t->def);
      nir_tex_lowering_options o = {};
      o.swizzle_mask = 1u << 3;
      memcpy(o.swizzles[3], k.swz, 4);
      // Slot 0 is a decoy for the texture index. If the swizzle were read from there instead of
      // from binding 3, the cases other than the all-zero one would read (0, 0, 0, 0) and fail.
      const uint8_t wrong[4] = {4, 4, 4, 4};
      memcpy(o.swizzles[0], wrong, 4);
      lower(o);
      const interp_result r = interp_run(shader, config(1, {constant_texture(3, {1, 2, 3, 4})}));
      ASSERT_EQ(r.message, "");
      EXPECT_EQ(floats(r, 0), k.expected);
   }
}

TEST_F(TexResults, TextureBitsNeedAReachableIndexBelow32)
{
   // A binding of 32 or more, and a deref chain from a cast of a plain value, give no bit.
   nir_tex_insn *a = tex(nir_texop_tex, GLSL_SAMPLER_DIM_2D,
                         {{nir_tex_src_texture_deref, sampler_deref(40)},
                          {nir_tex_src_coord, vecf({0.5f, 0.5f})}});
   // The parent of this cast is a plain constant, so following the chain upwards ends without a
   // variable and there is no binding to read.
   nir_deref_insn *cast = nir_deref_alloc(shader, nir_deref_type_cast);
   cast->modes = nir_var_uniform;
   cast->type = glsl_builtin_sampler_lookup(GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_FLOAT);
   cast->parent.value = imm(entry(), 0, 64);
   nir_value_setup(&cast->insn, &cast->def, 1, 64);
   nir_instr_place_at_cursor(nir_insert_after_block, entry(), &cast->insn);
   nir_tex_insn *b = tex(nir_texop_tex, GLSL_SAMPLER_DIM_2D,
                         {{nir_tex_src_texture_deref, &cast->def},
                          {nir_tex_src_coord, vecf({0.5f, 0.5f})}});
   b->texture_index = 1;
   nir_tex_insn *c = tex(nir_texop_tex, GLSL_SAMPLER_DIM_2D, {{nir_tex_src_coord, vecf({0.5f, 0.5f})}});
   c->texture_index = 33;
   nir_tex_lowering_options o = {};
   // Bits 1 to 31 are set, so a number wrapped modulo 32 would be noticed: 40 would hit bit 8 and
   // 33 would hit bit 1. Bit 1 also catches b falling back to its texture_index when the deref
   // chain leads nowhere.
   o.swizzle_mask = o.srgb_mask = o.yuv_x_y_z_mask = ~0u & ~1u;
   for (auto &s : o.swizzles)
      s[0] = 4, s[1] = s[2] = s[3] = 4;
   (void)a, (void)c;
   EXPECT_FALSE(lower(o));
   EXPECT_EQ(texes().size(), 3u);
}

// A gather returns one channel of four texels, so a swizzle has to change which channel is
// gathered instead of shuffling the result. With {2, 5, 1, 3}, a gather of component 0 asks for
// component 2, which is 3 in the texel (1, 2, 3, 4).
TEST_F(TexResults, GatherSwizzlesPickTheGatheredComponent)
{
   nir_tex_insn *g = tex(nir_texop_tg4, GLSL_SAMPLER_DIM_2D, {{nir_tex_src_coord, vecf({0.5f, 0.5f})}});
   g->tex_flags = 1;
   nir_tex_insn *one = tex(nir_texop_tg4, GLSL_SAMPLER_DIM_2D, {{nir_tex_src_coord, vecf({0.5f, 0.5f})}});
   out(0, &g->def);
   out(1, &one->def);
   nir_tex_lowering_options o = {};
   o.swizzle_mask = 1;
   const uint8_t s[4] = {2, 5, 1, 3};
   memcpy(o.swizzles[0], s, 4);
   ASSERT_TRUE(lower(o));
   // Component 1 swizzles to the constant 1.0; component 0 gathers component 2 instead.
   EXPECT_EQ(g->tex_flags & NIR_TEX_GATHER_COMPONENT_MASK, 1);
   EXPECT_EQ(one->tex_flags & NIR_TEX_GATHER_COMPONENT_MASK, 2);
   const interp_result r = interp_run(shader, config(1, {constant_texture(0, {1, 2, 3, 4})}));
   ASSERT_EQ(r.message, "");
   EXPECT_EQ(floats(r, 0), (std::vector<float>{1, 1, 1, 1}));
   EXPECT_EQ(floats(r, 1), (std::vector<float>{3, 3, 3, 3}));
}

// The new component has to replace the old field, since or-ing 0 into it would leave 1. The table
// may also be applied only once: a second pass would send 0 on to 2.
TEST_F(TexResults, GatherSwizzleOfComponentOneToZero)
{
   nir_tex_insn *g = tex(nir_texop_tg4, GLSL_SAMPLER_DIM_2D, {{nir_tex_src_coord, vecf({0.5f, 0.5f})}});
   g->tex_flags = 1;
   nir_tex_lowering_options o = {};
   o.swizzle_mask = 1;
   const uint8_t s[4] = {2, 0, 1, 3};
   memcpy(o.swizzles[0], s, 4);
   ASSERT_TRUE(lower(o));
   EXPECT_EQ(g->tex_flags & NIR_TEX_GATHER_COMPONENT_MASK, 0);
}

TEST_F(TexResults, GathersReorderAndSrgbLinearizes)
{
   nir_value *c = vecf({0.4f, 0.4f});
   nir_tex_insn *g = tex(nir_texop_tg4, GLSL_SAMPLER_DIM_2D, {{nir_tex_src_coord, c}});
   nir_tex_insn *s = tex(nir_texop_tex, GLSL_SAMPLER_DIM_2D, {{nir_tex_src_coord, c}});
   s->texture_index = 1;
   out(0, &g->def);
   out(1, &s->def);
   const interp_config cfg = config(1, {texture(0, 4, 4), constant_texture(1, {0.5f, 0.02f, 1, 0.5f})});
   // Taken before lower() changes the shader in place, because the original order of the gather
   // can't be read afterwards.
   const interp_result before = interp_run(shader, cfg);
   nir_tex_lowering_options o = {};
   o.gather_swizzle_2310 = 1;
   o.srgb_mask = 1u << 1;
   ASSERT_TRUE(lower(o));
   const interp_result after = interp_run(shader, cfg);
   ASSERT_EQ(after.message, "");
   const std::vector<float> a = floats(before, 0), b = floats(after, 0);
   EXPECT_EQ(b, (std::vector<float>{a[2], a[3], a[1], a[0]}));
   const std::vector<float> lin = floats(after, 1);
   // The sRGB curve has two pieces. 0.5 takes the power piece, ((0.5 + 0.055) / 1.055)^2.4 =
   // 0.214041, while 0.02 lies below the limit of 0.04045 and is divided by 12.92. Alpha is not
   // encoded, so it has to come back unchanged.
   EXPECT_NEAR(lin[0], 0.214041, 1e-5);
   EXPECT_NEAR(lin[1], 0.02 / 12.92, 1e-6);
   EXPECT_NEAR(lin[2], 1.0, 1e-5);
   EXPECT_EQ(lin[3], 0.5f);
}

// Answer 2 unpacks four bytes from the first word, answer 1 four 16-bit halves from the first two
// words, low bits first. 0xff00ff00 holds the bytes 00, ff, 00, ff and gives 0, 1, 0, 1. Signed
// halves are sign-extended, so 0x8000ffff gives -1 and -32768.
TEST_F(TexResults, PackedResultsAreUnpacked)
{
   const struct {
      const char *name;
      uint8_t answer;
      nir_alu_type_code type;
      std::vector<uint32_t> texel;
      std::vector<uint64_t> expected;
   } cases[] = {
      {"unorm bytes", 2, nir_type_float32, {0xff00ff00u, 0, 0, 0}, {0, 0x3f800000, 0, 0x3f800000}},
      {"unsigned halves", 1, nir_type_uint32, {0x00020001u, 0x00040003u, 0, 0}, {1, 2, 3, 4}},
      {"signed halves", 1, nir_type_int32, {0xfffe0001u, 0x8000ffffu, 0, 0},
       {1, 0xfffffffe, 0xffffffff, 0xffff8000}},
      {"float halves", 1, nir_type_float32, {0xc0003c00u, 0x00003800u, 0, 0},
       {0x3f800000, 0xc0000000, 0x3f000000, 0}},
      {"as is", 0, nir_type_float32, {5, 6, 7, 8}, {5, 6, 7, 8}},
      {"unknown answer", 3, nir_type_float32, {5, 6, 7, 8}, {5, 6, 7, 8}},
   };
   for (const auto &k : cases) {
      SCOPED_TRACE(k.name);
      TearDown();
      SetUp();
      nir_tex_insn *t = tex(nir_texop_txf, GLSL_SAMPLER_DIM_2D,
                            {{nir_tex_src_coord, veci({0, 0})}, {nir_tex_src_lod, imm(entry(), 0)}},
                            4, k.type);
      // The packing query would answer for this size query too. Its two components and lack of
      // readers at the end show that no unpacking was attached to it.
      nir_tex_insn *s = tex(nir_texop_txs, GLSL_SAMPLER_DIM_2D, {{nir_tex_src_lod, imm(entry(), 0)}},
                            2, nir_type_int32);
      out(0, &t->def);
      nir_tex_lowering_options o = {};
      static uint8_t answer;
      answer = k.answer;
      // The lambda captures nothing, so the answer travels through the data pointer and has to
      // stay alive until lower() returns.
      o.packing_query = [](const nir_tex_insn *, const void *d) { return *(const uint8_t *)d; };
      o.packing_query_data = &answer;
      // Only answer 0 counts as no change. The unknown answer 3 leaves the texel as it is, yet
      // lower() reports progress for it.
      EXPECT_EQ(lower(o), k.answer != 0);
      interp_texture tx;
      tx.texels = k.texel;
      const interp_result r = interp_run(shader, config(1, {tx}));
      ASSERT_EQ(r.message, "");
      EXPECT_EQ(r.unit_outputs.at(0)[0], k.expected);
      EXPECT_EQ(s->def.num_components, 2u);
      EXPECT_EQ(nir_value_has_uses(&s->def), false);
   }
}

// Comparison results are 0.0 or 1.0, which a 16-bit float holds exactly, so the gather can be
// narrowed without changing what the shader sees. The sparse gather, the one that is already 16
// bits wide and the one without a comparator have to keep their size.
TEST_F(TexResults, ShadowGathersReturnHalves)
{
   nir_value *c = vecf({0.4f, 0.4f});
   nir_tex_insn *g = tex(nir_texop_tg4, GLSL_SAMPLER_DIM_2D,
                         {{nir_tex_src_coord, c}, {nir_tex_src_comparator, f32(11.5f)}});
   nir_tex_insn *sparse = tex(nir_texop_tg4, GLSL_SAMPLER_DIM_2D,
                              {{nir_tex_src_coord, c}, {nir_tex_src_comparator, f32(11.5f)}}, 5);
   sparse->sparse_residency = 1;
   nir_tex_insn *half = tex(nir_texop_tg4, GLSL_SAMPLER_DIM_2D,
                            {{nir_tex_src_coord, c}, {nir_tex_src_comparator, f32(11.5f)}}, 4,
                            nir_type_float16);
   nir_tex_insn *plain = tex(nir_texop_tg4, GLSL_SAMPLER_DIM_2D, {{nir_tex_src_coord, c}});
   out(0, &g->def);
   nir_tex_lowering_options o = {};
   o.shadow_gather_half = 1;
   EXPECT_EQ(same_samples(o, config(1, {texture(0, 4, 4)})), "");
   ASSERT_TRUE(lower(o));
   EXPECT_EQ(g->def.bit_size, 16u);
   EXPECT_EQ(g->dest_type, nir_type_float16);
   EXPECT_EQ(sparse->def.bit_size, 32u);
   EXPECT_EQ(half->def.bit_size, 16u);
   EXPECT_EQ(plain->def.bit_size, 32u);
}

TEST_F(TexResults, GathersWithFourOffsetsSplit)
{
   const int8_t offsets[4][2] = {{-1, 0}, {0, -1}, {1, 1}, {2, -2}};
   for (bool sparse : {false, true}) {
      SCOPED_TRACE(sparse);
      TearDown();
      SetUp();
      nir_tex_insn *g = tex(nir_texop_tg4, GLSL_SAMPLER_DIM_2D,
                            {{nir_tex_src_coord, lane_coord({0.3f, 0.55f}, {0.25f, 0}, {0, 0.125f})}},
                            sparse ? 5 : 4);
      g->sparse_residency = sparse;
      g->tex_flags = 2;
      memcpy(g->tg4_offsets, offsets, sizeof(offsets));
      out(0, &g->def);
      nir_tex_lowering_options o = {};
      o.gather_offsets_split = 1;
      EXPECT_EQ(same_samples(o, config(4, {texture(0, 8, 8)})), "");
      ASSERT_TRUE(lower(o));
      const auto ts = texes();
      ASSERT_EQ(ts.size(), 4u);
      // Gather i supplies result component i, so the order of the instructions has to follow the
      // order of the offsets. Each one must also keep gathering component 2.
      for (unsigned i = 0; i < 4; i++) {
         const nir_const_slot *off = nir_value_constant_slots(tex_src_value(ts[i], nir_tex_src_offset));
         EXPECT_EQ(off[0].i32, offsets[i][0]);
         EXPECT_EQ(off[1].i32, offsets[i][1]);
         EXPECT_FALSE(nir_tex_has_explicit_gather_offsets(ts[i]));
         EXPECT_EQ(ts[i]->tex_flags & NIR_TEX_GATHER_COMPONENT_MASK, 2);
      }
   }
}

// The split takes the fourth component of each gather, the texel at the offset itself. Once a
// result is reordered to {a[2], a[3], a[1], a[0]}, its fourth place holds a[0], a different texel,
// so the output has to change.
TEST_F(TexResults, SplitGathersAreReorderedToo)
{
   nir_tex_insn *g = tex(nir_texop_tg4, GLSL_SAMPLER_DIM_2D, {{nir_tex_src_coord, vecf({0.3f, 0.5f})}});
   const int8_t offsets[4][2] = {{-1, 0}, {0, -1}, {1, 1}, {2, -2}};
   memcpy(g->tg4_offsets, offsets, sizeof(offsets));
   out(0, &g->def);
   const interp_config cfg = config(1, {texture(0, 8, 8)});
   const interp_result before = interp_run(shader, cfg);
   nir_tex_lowering_options o = {};
   o.gather_offsets_split = 1;
   o.gather_swizzle_2310 = 1;
   ASSERT_TRUE(lower(o));
   const auto ts = texes();
   ASSERT_EQ(ts.size(), 4u);
   // Each gather's result is reordered, so the texel at the offset now comes from the
   // gather's first component.
   const interp_result after = interp_run(shader, cfg);
   ASSERT_EQ(after.message, "");
   EXPECT_NE(after.unit_outputs.at(0), before.unit_outputs.at(0));
   for (nir_tex_insn *t : ts) {
      // The single reader is the reordering; a second one would mean that some value bypasses it.
      ASSERT_EQ(nir_value_use_count(&t->def), 1u);
   }
}

// A pixel's mask holds four bits per sample that name the physical sample to read. Lane 2 fetches
// (2, 0) + (0, 1), which is pixel 1 * 4 + 2 = 6. Its mask 0x00300000 sends sample 5 to physical
// sample 3, so the first channel reads 6 * 100 + 3 * 10 = 630.
TEST_F(TexResults, MultisampleFetchesGoThroughTheirOwnFragmentMask)
{
   nir_tex_insn *f = tex(nir_texop_txf_ms, GLSL_SAMPLER_DIM_MS,
                         {{nir_tex_src_coord, lane_icoord({0, 0}, {1, 0})},
                          {nir_tex_src_ms_index, imm(entry(), 5)},
                          {nir_tex_src_offset, veci({0, 1})}});
   f->texture_index = 2;
   nir_tex_insn *s = tex(nir_texop_samples_identical, GLSL_SAMPLER_DIM_MS,
                         {{nir_tex_src_coord, lane_icoord({0, 0}, {1, 0})}}, 1, nir_type_bool1);
   s->texture_index = 2;
   out(0, &f->def);
   out(1, &s->def);
   interp_texture t;
   t.binding = 2;
   t.width = 4, t.height = 2;
   // Pixel (x, 1): sample 5 (bits 20 to 22) is physical sample x + 1; pixel (1, 0) is all
   // one sample.
   t.fragment_masks = {0x12345670, 0, 0x00300000, 0x00400000,
                       0x00100000, 0x00200000, 0x00300000, 0x00400000};
   for (uint32_t p = 0; p < 8; p++)
      for (uint32_t s8 = 0; s8 < 8; s8++)
         for (uint32_t k = 0; k < 4; k++)
            t.texels.push_back(p * 100 + s8 * 10 + k);
   nir_tex_lowering_options o = {};
   o.ms_fetch_via_fmask = 1;
   // The offset has to reach the mask fetch as well as the texel fetch. Lane 0 shows it: for
   // sample 5, the mask of pixel (0, 0) names sample 3 and that of pixel (0, 1) names sample 1.
   EXPECT_EQ(same_samples(o, config(4, {t})), "");
   ASSERT_TRUE(lower(o));
   for (nir_tex_insn *x : texes())
      EXPECT_EQ(x->texture_index, 2u) << x->op;
   EXPECT_EQ(f->op, nir_texop_fragment_fetch_amd);
   const interp_result r = interp_run(shader, config(4, {t}));
   ASSERT_EQ(r.message, "");
   EXPECT_EQ(r.unit_outputs.at(0)[2][0], 6u * 100 + 3 * 10);
   // In lane 1 the mask is 0, so its samples share physical sample 0 and are identical. In lane 2
   // sample 5 differs from the rest.
   EXPECT_EQ(r.unit_outputs.at(1)[1][0], 1u);
   EXPECT_EQ(r.unit_outputs.at(1)[2][0], 0u);
}

} // namespace
