// The blit shaders' texel fetches, filters and multisample reductions on the interpreter's
// fake texture unit: one lane per source position, the blit inputs in every lane's input block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir_op_info.h"
#include "ir_lane_shader.h"
#include "korva/blit/blorp_nir_coords.h"
#include "korva/blit/blorp_nir_fetch.h"
#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_aux.h"

namespace {

// A lane shader with the blit input variables, read from each lane's input block, which holds
// the inputs record from byte 0.
struct blit_shader : lane_shader {
   // The slot list follows the order of the blorp_blit_input_fields table, because entry i of the
   // table creates the variable stored through slot i. Swapping two slots would bind a variable to
   // another field's offset and type. A field added to the table without a slot leaves a null
   // pointer in the array, which the loop would then write through.
   blit_shader(unsigned components, unsigned bit_size) : lane_shader(components, bit_size)
   {
      nir_variable **slots[BLORP_BLIT_INPUT_FIELD_COUNT] = {
         &vars.bounds_rect,  &vars.rect_grid,   &vars.coord_transform,
         &vars.src_offset,   &vars.dst_offset,  &vars.src_inv_size,
         &vars.src_buffer_first_row, &vars.src_buffer_row_pitch, &vars.src_z,
      };
      for (unsigned i = 0; i < BLORP_BLIT_INPUT_FIELD_COUNT; i++) {
         const blorp_blit_input_field &f = blorp_blit_input_fields[i];
         const glsl_type *type = f.is_float ? glsl_float_vector_of_size(f.components)
                                            : glsl_uint_vector_of_size(f.components);
         nir_variable *var = nir_shader_make_variable(b.shader, nir_var_shader_in, type, f.name);
         // A byte offset in the inputs record becomes a 16-byte slot and a 32-bit component within
         // it. A field at byte 24 gets slot 24 / 16 = 1 and component (24 / 4) % 4 = 2, stored one
         // bit up in the layout flags as 4.
         var->data.driver_location = f.offset / 16;
         var->data.layout_flags |= ((f.offset / 4) % 4) << 1;
         *slots[i] = var;
      }
      // The record starts as zeroes, so a test sets just the fields its shader reads and the
      // others have a known value.
      memset(&inputs, 0, sizeof(inputs));
   }

   // The configuration with the inputs record in every lane and the textures.
   interp_config config(unsigned lanes) const
   {
      interp_config c;
      c.io_first_component = true;
      c.textures = textures;
      // The block covers the whole input area, with the record at byte 0, where the constructor's
      // slot numbers start. Each lane gets a copy of the same block, so lanes differ only in the
      // source position passed to run.
      std::vector<uint8_t> block(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES, 0);
      memcpy(block.data(), &inputs, sizeof(inputs));
      c.inputs.assign(lanes, block);
      return c;
   }

   // Takes the lane count from the positions, so there is one input block per lane. Callers of
   // expect_lanes pass their own configuration and have to give config the matching count
   // themselves.
   std::vector<lane_values> run_lanes(nir_value *result, const std::vector<lane_values> &lanes)
   {
      return run(result, lanes, config(static_cast<unsigned>(lanes.size())));
   }

   blorp_blit_vars vars = {};
   // config copies the record and the textures at the moment it is called, so tests must finish
   // filling both before that call. Building the shader does not read the values.
   blorp_blit_inputs inputs;
   std::vector<interp_texture> textures;
};

// A texture at the binding (texture index) with texel i holding (base + i, i, 0, 0).
interp_texture numbered_texture(uint32_t binding, uint32_t w, uint32_t h, uint32_t d,
                                uint32_t base)
{
   interp_texture t;
   t.binding = binding;
   t.width = w, t.height = h, t.depth = d;
   // Texels are numbered x first, then y, then slice: i = (z * h + y) * w + x. The first component
   // tells which texture was read, through its base, and the second which texel, so a wrong
   // binding and a wrong coordinate give different failures.
   for (uint32_t i = 0; i < w * h * d; i++)
      t.texels.insert(t.texels.end(), {base + i, i, 0, 0});
   return t;
}

// A multisampled texture at binding 1 of w x h pixels, physical sample p of pixel i holding
// value(i, p) in every component, each pixel with the fragment mask (low word) and high word.
template <typename F>
interp_texture ms_texture(uint32_t w, uint32_t h, uint32_t samples, F value,
                          uint32_t mask = 0x76543210u, uint32_t mask_high = 0xfedcba98u)
{
   interp_texture t;
   t.binding = 1;
   t.width = w, t.height = h;
   t.samples = samples;
   // The samples of one pixel lie next to each other, so physical sample p of pixel i is texel i *
   // samples + p. With the default masks, 4-bit field p holds p, and logical and physical sample
   // numbers agree.
   for (uint32_t i = 0; i < w * h; i++) {
      t.fragment_masks.push_back(mask);
      // A mask takes 4 bits per sample, so eight samples fill one 32-bit word and sixteen need the
      // second.
      if (samples == 16)
         t.fragment_masks_high.push_back(mask_high);
      for (uint32_t p = 0; p < samples; p++) {
         const uint32_t v = value(i, p);
         t.texels.insert(t.texels.end(), {v, v, v, v});
      }
   }
   return t;
}

// Returns the instructions in block order and, within a block, in instruction order. The tests
// index the result by position, for example to tell the image fetch from the buffer fetch or to
// pair a fetch with its sample number.
std::vector<nir_tex_insn *> tex_insns(nir_func_body *impl, uint32_t op)
{
   std::vector<nir_tex_insn *> out;
   for (nir_bblock *bl = nir_impl_entry_block(impl); bl; bl = nir_block_walk_next(bl))
      for (nir_insn *i = nir_block_first_insn(bl); i; i = nir_insn_next(i))
         if (i->kind == nir_insn_tex && nir_insn_as_tex(i)->op == op)
            out.push_back(nir_insn_as_tex(i));
   return out;
}

// Sets the two version fields alone and leaves the rest zero. The division drops the minor digit:
// 125 gives ver 12 and 80 gives ver 8.
korva_device_info device(int verx10)
{
   korva_device_info info;
   memset(&info, 0, sizeof(info));
   info.ver = verx10 / 10;
   info.verx10 = verx10;
   return info;
}

TEST(BlitFetch, TxfReadsTheSliceOfSrcZ)
{
   blit_shader s(2, 32);
   s.textures = {numbered_texture(1, 4, 3, 3, 100)};
   s.inputs.src_z = 2.0f;
   // The position has two components, yet the fetch must have three coordinates, so the third has
   // to come from src_z, a float in the inputs that selects slice 2.
   nir_value *color = blorp_nir_txf(&s.b, &s.vars, s.input, BLORP_TEXTURE_DATA_UINT);
   nir_tex_insn *tex = tex_insns(s.b.impl, nir_texop_txf).at(0);
   EXPECT_EQ(tex->sampler_dim, GLSL_SAMPLER_DIM_3D);
   EXPECT_EQ(tex->texture_index, 1u);
   EXPECT_EQ(tex->sampler_index, 0u);
   EXPECT_EQ(tex->coord_components, 3u);
   EXPECT_EQ(tex->dest_type, nir_type_uint32);
   std::vector<lane_values> in, want;
   for (uint32_t y = 0; y < 3; y++)
      for (uint32_t x = 0; x < 4; x++) {
         // Slice 2 starts at texel 2 * 3 * 4 = 24, so position (1, 2) expects texel (2 * 3 + 2) *
         // 4 + 1 = 33 and the colour (133, 33, 0, 0).
         const uint32_t i = (2 * 3 + y) * 4 + x;
         in.push_back({x, y});
         want.push_back({100 + i, i, 0, 0});
      }
   const std::vector<lane_values> got = s.run_lanes(color, in);
   EXPECT_EQ(got, want);
}

TEST(BlitFetch, TrailingRowsComeFromTheBufferView)
{
   blit_shader s(2, 32);
   // The image also has rows 5 to 7, so a fetch from the wrong source still returns a value, but a
   // recognisable one: position (0, 5) gives 1020 from the image and 5000 from the buffer.
   s.textures = {numbered_texture(1, 4, 8, 1, 1000), numbered_texture(2, 64, 1, 1, 5000)};
   s.inputs.src_buffer_first_row = 5;
   // The pitch of 7 differs from the image width of 4, so a row offset computed from the width
   // would be caught.
   s.inputs.src_buffer_row_pitch = 7;
   nir_value *color = blorp_nir_txf_buffer_rows(&s.b, &s.vars, s.input, BLORP_TEXTURE_DATA_UINT);
   // Both fetches are in the shader whichever rows are asked for; the image fetch comes first and
   // the buffer fetch second.
   nir_tex_insn *buf = tex_insns(s.b.impl, nir_texop_txf).at(1);
   EXPECT_EQ(buf->sampler_dim, GLSL_SAMPLER_DIM_BUF);
   EXPECT_EQ(buf->texture_index, 2u);
   std::vector<lane_values> in, want;
   for (uint32_t y = 3; y < 8; y++)
      for (uint32_t x = 0; x < 4; x++) {
         in.push_back({x, y});
         // Rows are counted from the first buffer row. Position (2, 7) reads element (7 - 5) * 7 +
         // 2 = 16 of the buffer and expects 5016, while rows 3 and 4 still use the image's own
         // numbering.
         const uint32_t i = y < 5 ? y * 4 + x : (y - 5) * 7 + x;
         want.push_back({(y < 5 ? 1000 : 5000) + i, i, 0, 0});
      }
   const std::vector<lane_values> got = s.run_lanes(color, in);
   EXPECT_EQ(got, want);
}

uint32_t fb(float f)
{
   return fbits(f);
}

TEST(BlitFetch, EqualSamplesAverageExactly)
{
   // Adding equal values in pairs only doubles them, and dividing by a power of two is exact as
   // well, so 0.1 must come back bit for bit. The comparison is on the bits, without a tolerance.
   for (unsigned samples : {2u, 4u, 8u, 16u}) {
      SCOPED_TRACE(samples);
      blit_shader s(2, 32);
      // Pixel 0 holds 0.1 in every sample (three of which do not sum exactly in a chain),
      // pixel 1 the samples' own numbers.
      s.textures = {ms_texture(2, 1, samples == 16 ? 16 : 8, [](uint32_t i, uint32_t p) {
         return i == 0 ? fb(0.1f) : fb(static_cast<float>(p));
      })};
      nir_value *color =
         blorp_nir_combine_samples(&s.b, &s.vars, s.input, samples, QSF_AUX_USAGE_NONE,
                                   BLORP_TEXTURE_DATA_FLOAT, BLORP_FILTER_AVERAGE, nullptr);
      EXPECT_EQ(tex_insns(s.b.impl, nir_texop_txf_ms).size(), samples);
      // The samples hold 0 to samples - 1, so the mean is 0.5, 1.5, 3.5 or 7.5. A missing or
      // repeated sample would shift it, which pixel 0 with its equal samples cannot show.
      const float mean = (samples - 1) / 2.0f;
      expect_lanes(s, color, {{0, 0}, {1, 0}},
                   {{fb(0.1f), fb(0.1f), fb(0.1f), fb(0.1f)}, {fb(mean), fb(mean), fb(mean), fb(mean)}},
                   0xffffffffull, s.config(2));
   }
}

TEST(BlitFetch, MinimumAndMaximumFollowTheDataType)
{
   // As floats -1, 2, -2 and a denormal; as signed integers the smallest is -1.0's bits; as
   // unsigned the smallest is the denormal and the largest -2.0's bits.
   const uint32_t samples[4] = {fb(-1.0f), fb(2.0f), fb(-2.0f), 1};
   // The bits are 0xbf800000, 0x40000000, 0xc0000000 and 1. Compared as signed integers, negative
   // floats sort in reverse, so -1.0 lies below -2.0. The three minimums therefore all differ,
   // while the float and signed maximums are both 2.0.
   const struct {
      unsigned data_type;
      uint32_t filter, want;
   } cases[] = {
      {BLORP_TEXTURE_DATA_FLOAT, BLORP_FILTER_MIN_SAMPLE, fb(-2.0f)},
      {BLORP_TEXTURE_DATA_INT, BLORP_FILTER_MIN_SAMPLE, fb(-1.0f)},
      {BLORP_TEXTURE_DATA_UINT, BLORP_FILTER_MIN_SAMPLE, 1},
      {BLORP_TEXTURE_DATA_FLOAT, BLORP_FILTER_MAX_SAMPLE, fb(2.0f)},
      {BLORP_TEXTURE_DATA_INT, BLORP_FILTER_MAX_SAMPLE, fb(2.0f)},
      {BLORP_TEXTURE_DATA_UINT, BLORP_FILTER_MAX_SAMPLE, fb(-2.0f)},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << "type " << c.data_type << " filter " << c.filter);
      blit_shader s(2, 32);
      s.textures = {ms_texture(1, 1, 8, [&](uint32_t, uint32_t p) { return samples[p % 4]; })};
      nir_value *color = blorp_nir_combine_samples(&s.b, &s.vars, s.input, 4, QSF_AUX_USAGE_NONE,
                                                   c.data_type, c.filter, nullptr);
      expect_lanes(s, color, {{0, 0}}, {{c.want, c.want, c.want, c.want}}, 0xffffffffull,
                   s.config(1));
   }
}

// An MCS value that marks the pixel as holding one value in every sample (0) or the clear
// colour makes sample 0 the result, and no other sample is fetched.
TEST(BlitFetch, McsOfZeroOrClearTakesSampleZeroAlone)
{
   // Several masks count as clear with two samples, while sixteen samples need all ones in both
   // words. The last two rows have just one word that matches, 0 or all ones, and must still
   // average every sample.
   const struct {
      unsigned samples;
      uint32_t mask, mask_high;
      bool sample0_only;
   } cases[] = {
      {2, 0, 0, true},           {2, 0x3, 0, true},          {2, 0x7, 0, true},
      {2, 0x10, 0, false},       {4, 0, 0, true},            {4, 0xff, 0, true},
      {4, 0x3210, 0, false},     {8, 0, 0, true},            {8, 0xffffffffu, 0, true},
      {8, 0x76543210u, 0, false}, {16, 0, 0, true},          {16, 0xffffffffu, 0xffffffffu, true},
      {16, 0xffffffffu, 0, false}, {16, 0, 0x1, false},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.samples << " samples, mcs " << std::hex << c.mask
                                      << " " << c.mask_high);
      blit_shader s(2, 32);
      // Sample values are multiples of 8, so their sums and the division by up to 16 are exact and
      // the result can be compared with equality.
      s.textures = {ms_texture(
         1, 1, c.samples == 16 ? 16 : 8, [](uint32_t, uint32_t p) { return fb(p * 8.0f); },
         c.mask, c.mask_high)};
      nir_value *color = blorp_nir_combine_samples(&s.b, &s.vars, s.input, c.samples,
                                                   QSF_AUX_USAGE_MCS, BLORP_TEXTURE_DATA_FLOAT,
                                                   BLORP_FILTER_AVERAGE, nullptr);
      const std::vector<nir_tex_insn *> fetches = tex_insns(s.b.impl, nir_texop_txf_ms);
      // One fetch per sample is built whatever the mask says, since the choice is made when the
      // shader runs. The loop over the fetches below relies on this count.
      ASSERT_EQ(fetches.size(), c.samples);
      EXPECT_EQ(tex_insns(s.b.impl, nir_texop_txf_ms_mcs_korva).size(), 1u);
      interp_config config = s.config(1);
      config.record_disagreement = true; // which values were executed at all
      const std::vector<lane_values> got = s.run(color, {{0, 0}}, config);
      ASSERT_EQ(got.size(), 1u);
      // Sample s reads the physical sample its 4 bits of the mask name.
      const uint64_t mask64 = static_cast<uint64_t>(c.mask_high) << 32 | c.mask;
      double sum = 0;
      // With eight physical samples only the low three bits of a field select one, so a field of
      // 15 reads sample 7, which holds 56. For mask 0x10 with two samples, the fields are 0 and 1
      // and the mean is (0 + 8) / 2 = 4.
      for (unsigned i = 0; i < c.samples; i++)
         sum += ((mask64 >> (4 * i)) & (c.samples == 16 ? 15 : 7)) * 8.0;
      const float want = c.sample0_only ? (mask64 & (c.samples == 16 ? 15 : 7)) * 8.0f
                                        : static_cast<float>(sum / c.samples);
      EXPECT_EQ(bits_f(got[0][0]), want);
      // Sample 0 is needed in both cases, so counting starts at fetch 1. A fetch counts as
      // executed when its result's index is among the recorded values.
      unsigned others_executed = 0;
      for (size_t i = 1; i < fetches.size(); i++)
         for (uint32_t v : s.last.executed_values)
            others_executed += v == fetches[i]->def.index;
      EXPECT_EQ(others_executed, c.sample0_only ? 0u : c.samples - 1);
   }
}

// Grid cell k of a pixel's samples reads hardware sample map[k]: samples of pixel 0 hold
// their numbers, and a position at the centre of a cell gives that cell's sample alone.
TEST(BlitFetch, ManualBilinearFollowsTheSampleMaps)
{
   const struct {
      unsigned samples;
      float xs, ys;
      std::vector<uint32_t> map;
   } cases[] = {
      {2, 2, 1, {1, 0}},
      {4, 2, 2, {0, 1, 2, 3}},
      {8, 4, 2, {3, 7, 5, 0, 1, 2, 4, 6}},
      {16, 4, 4, {15, 10, 9, 7, 4, 1, 3, 13, 12, 2, 0, 6, 11, 8, 5, 14}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.samples);
      blit_shader s(2, 32);
      // The other three pixels hold 100, far from any sample number, so any weight given to a
      // neighbouring pixel changes the result visibly.
      s.textures = {ms_texture(2, 2, c.samples == 16 ? 16 : 8, [](uint32_t i, uint32_t p) {
         return fb(i == 0 ? static_cast<float>(p) : 100.0f);
      }, 0x76543210u, 0xfedcba98u)};
      s.inputs.rect_grid[0] = s.inputs.rect_grid[1] = 64.0f;
      blorp_blit_key key;
      blorp_blit_key_init(&key);
      key.texture_data_type = BLORP_TEXTURE_DATA_FLOAT;
      key.x_scale = c.xs;
      key.y_scale = c.ys;
      nir_value *color =
         blorp_nir_manual_blend_bilinear(&s.b, s.input, c.samples, &key, &s.vars, nullptr);
      std::vector<lane_values> in, want;
      for (unsigned k = 0; k < c.samples; k++) {
         // Cells are numbered along x first. With 8 samples in a 4 by 2 grid, cell 5 is column 1
         // of row 1, with its centre at (1.5 / 4, 1.5 / 2) = (0.375, 0.75), and it expects sample
         // map[5] = 2.
         const float x = (k % static_cast<unsigned>(c.xs) + 0.5f) / c.xs;
         const float y = (k / static_cast<unsigned>(c.xs) + 0.5f) / c.ys;
         in.push_back({fb(x), fb(y)});
         const uint32_t v = fb(static_cast<float>(c.map[k]));
         want.push_back({v, v, v, v});
      }
      expect_lanes(s, color, in, want, 0xffffffffull, s.config(c.samples));
   }
}

TEST(BlitFetch, MultisampleCoordinatesAreSixteenBitFromGeneration125)
{
   for (int verx10 : {80, 125}) {
      SCOPED_TRACE(verx10);
      const korva_device_info info = device(verx10);
      blit_shader s(2, 32);
      // Only the instruction that is built matters, so the returned colour is dropped and nothing
      // is run. Coordinate and sample index are checked separately because both have to change
      // width together.
      blorp_nir_txf_ms(&s.b, &s.vars, s.input, BLORP_TEXTURE_DATA_UINT, &info);
      nir_tex_insn *tex = tex_insns(s.b.impl, nir_texop_txf_ms).at(0);
      EXPECT_EQ(tex->src[0].src_type, nir_tex_src_coord);
      EXPECT_EQ(tex->src[0].src.value->bit_size, verx10 >= 125 ? 16u : 32u);
      EXPECT_EQ(tex->src[1].src_type, nir_tex_src_ms_index);
      EXPECT_EQ(tex->src[1].src.value->bit_size, verx10 >= 125 ? 16u : 32u);
      EXPECT_EQ(tex->sampler_dim, GLSL_SAMPLER_DIM_MS);
      // The single-sampled fetch keeps 32-bit coordinates.
      blorp_nir_txf(&s.b, &s.vars, s.input, BLORP_TEXTURE_DATA_UINT);
      EXPECT_EQ(tex_insns(s.b.impl, nir_texop_txf).at(0)->src[0].src.value->bit_size, 32u);
   }
}

TEST(BlitFetch, FilteredSampleTakesOffsetAndNormalisation)
{
   blit_shader s(2, 32);
   interp_texture t = numbered_texture(1, 8, 4, 1, 0);
   s.textures = {t};
   s.inputs.src_offset[0] = 2;
   s.inputs.src_offset[1] = 1;
   // The sizes are powers of two, so their inverses are exact. Position (0.5, 0.5) moves to (2.5,
   // 1.5) and is scaled to (0.3125, 0.375), the centre of texel 10; position (3.5, 1.5) lands on
   // texel 21. Scaling before adding the offset would miss both.
   s.inputs.src_inv_size[0] = 1.0f / 8;
   s.inputs.src_inv_size[1] = 1.0f / 4;
   blorp_blit_key key;
   blorp_blit_key_init(&key);
   key.texture_data_type = BLORP_TEXTURE_DATA_UINT;
   key.need_src_offset = 1;
   key.src_coords_normalized = 1;
   nir_value *color = blorp_nir_tex(&s.b, &s.vars, &key, s.input, nullptr);
   EXPECT_EQ(tex_insns(s.b.impl, nir_texop_txl).at(0)->sampler_dim, GLSL_SAMPLER_DIM_2D);
   // Texel centre (x + 0.5, y + 0.5) moved by the offset (2, 1).
   expect_lanes(s, color, {{fb(0.5f), fb(0.5f)}, {fb(3.5f), fb(1.5f)}},
                {{1 * 8 + 2, 1 * 8 + 2, 0, 0}, {2 * 8 + 5, 2 * 8 + 5, 0, 0}}, 0xffffffffull,
                s.config(2));
}

} // namespace
