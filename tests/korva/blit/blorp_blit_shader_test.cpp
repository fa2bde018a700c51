// The blit shader builder over a table of keys: each shader passes the validator and, run in the
// IR interpreter over a small source texture, writes what a C++ reference blit writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "blorp_fake_backend.h"
#include "blorp_fake_driver.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_validate.h"
#include "interp.h"
#include "ir_lane_shader.h"
#include "korva/qsf/qsf_surf.h"

namespace {

// A full rectangle is 32 fragments, one interpreter lane each. Both sizes must stay at or below
// 16, or x and y would run into the neighbouring digits of texel_word.
constexpr uint32_t W = 8, H = 4; // the source texture and destination rectangle

// What a fragment or invocation writes: four words, or nothing.
struct pixel_out {
   // A result that was not filled in counts as not written, so a failed run stops expect_copy at
   // lane 0 instead of being compared as four zero words.
   bool written = false;
   uint32_t w[4] = {0, 0, 0, 0};
};

// A source texel of (x, y): distinct words per channel.
uint32_t texel_word(uint32_t x, uint32_t y, uint32_t c, uint32_t sample = 0)
{
   // Each part has its own hex digit: x lowest, then y, the sample, and the channel plus one.
   // texel_word(3, 2, 0) is 0x1023 and sample 3 of the same texel is 0x1323, so a wrong word in a
   // failure names the texel it came from. The plus one keeps every word non-zero, which tells it
   // from a cleared output.
   return 0x1000u * (c + 1) + 0x100u * sample + 16 * y + x;
}

// The instructions of the entry body, by kind (intrinsic id, tex op, alu op).
struct insn_counts {
   // Tests compare these with exact values, so one more fetch or select from the builder shows up
   // even when the pixels stay right.
   unsigned tex = 0, store_deref = 0, bcsel = 0, vec4 = 0, frag_coord = 0, kills = 0;
   unsigned image_stores = 0, ifs = 0;
};

// Holds the parameter record next to the driver and back end of its base. build takes only the
// key, so a test may set inputs before or after it, but run_fs and run_cs copy the record when
// called, so it has to be final by then.
struct blit_case_fixture : blorp_backend_fixture {
   blorp_blit_inputs inputs;

   blit_case_fixture()
   {
      // Fields not set below stay zero, among them both offsets and the lower edges of the bounds.
      memset(&inputs, 0, sizeof(inputs));
      // An identity transform: source = destination pixel centre.
      inputs.coord_transform[0] = 1, inputs.coord_transform[1] = 0.5f;
      // Scale and offset come in pairs, x first and then y: source = scale * destination + offset.
      // Destination pixel 3 gives 1 * 3 + 0.5 = 3.5, the centre of texel 3.
      inputs.coord_transform[2] = 1, inputs.coord_transform[3] = 0.5f;
      // The order is x0, x1, y0, y1, with the upper edges exclusive. 1000 lies beyond the lanes
      // used here, so bounds matter only in tests that narrow them.
      inputs.bounds_rect[1] = 1000, inputs.bounds_rect[3] = 1000;
   }

   nir_shader_ir *build(const blorp_blit_key &key)
   {
      nir_shader_ir *shader = blorp_build_blit_shader(&driver.ctx, mem, &key);
      char *messages = nullptr;
      // The result is checked with EXPECT, because ASSERT cannot be used in a function that
      // returns a value. A shader with messages is therefore still returned, and the test goes on
      // to run it.
      nir_validate_shader(shader, &messages);
      EXPECT_EQ(messages, nullptr) << (messages ? messages : "");
      return shader;
   }
};

// Looks at the last function in the list only, so the totals describe the whole shader as long as
// it has a single body.
insn_counts count(nir_shader_ir *shader)
{
   insn_counts n;
   nir_func_body *impl = nullptr;
   // The link is cast straight to the record, which requires it to be the record's first member.
   // The same holds for the variables walked in run_fs and run_cs.
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      impl = reinterpret_cast<nir_func_record *>(l)->impl;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      if (i->kind == nir_insn_tex)
         n.tex++;
      if (i->kind == nir_insn_alu) {
         const uint32_t op = nir_insn_as_alu(i)->op;
         n.bcsel += op == nir_op_bcsel;
         n.vec4 += op == nir_op_vec4;
      }
      if (i->kind == nir_insn_intrinsic) {
         const uint32_t id = nir_insn_as_intrinsic(i)->intrinsic;
         n.store_deref += id == nir_intrinsic_store_deref;
         n.frag_coord += id == nir_intrinsic_load_frag_coord;
         // Terminate and demote share a counter, because the back end's options decide which of
         // the two the builder emits.
         n.kills += id == nir_intrinsic_terminate_if || id == nir_intrinsic_demote_if;
         n.image_stores += id == nir_intrinsic_image_store;
      }
   });
   // An if is a control flow node and not an instruction, so the walk above does not meet it. Each
   // one is found through the block directly before it and is counted once.
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
      n.ifs += nir_block_next_if(b) != nullptr;
   return n;
}

// A single-sampled source texture at binding 1 of W x H texels.
interp_texture source_texture()
{
   // Texels lie row by row with one sample each: channel c of (x, y) is word (y * W + x) * 4 + c.
   interp_texture t;
   t.binding = 1;
   t.width = W, t.height = H;
   for (uint32_t y = 0; y < H; y++)
      for (uint32_t x = 0; x < W; x++)
         for (uint32_t c = 0; c < 4; c++)
            t.texels.push_back(texel_word(x, y, c));
   return t;
}

// A multisampled source at binding 1: sample s of each pixel holds texel_word(x, y, c, s).
interp_texture ms_source(uint32_t samples, std::function<uint32_t(uint32_t, uint32_t, uint32_t, uint32_t)> word = texel_word)
{
   // The words come from a function, so that a test can supply float patterns or a value shared by
   // all samples.
   interp_texture t;
   t.binding = 1;
   t.width = W, t.height = H;
   for (uint32_t y = 0; y < H; y++)
      for (uint32_t x = 0; x < W; x++) {
         // One mask per pixel, in the same row order as the texels.
         t.fragment_masks.push_back(0x76543210u);
         // Eight sample slots are stored per pixel whatever the sample count. With four samples,
         // slots 4 to 7 repeat samples 0 to 3.
         for (uint32_t s = 0; s < 8; s++)
            for (uint32_t c = 0; c < 4; c++)
               t.texels.push_back(word(x, y, c, s % samples));
      }
   return t;
}

struct fs_lane {
   // The pixel a fragment covers and the sample it is dispatched for.
   uint32_t x, y, sample;
};

// Runs a fragment blit over the lanes: inputs flat from the inputs record, the output variable
// at driver location 0. Terminated or demoted lanes write nothing.
std::vector<pixel_out> run_fs(blit_case_fixture &f, nir_shader_ir *shader,
                              const std::vector<fs_lane> &lanes,
                              const std::vector<interp_texture> &textures)
{
   // The input and output blocks are addressed by driver location, so one is assigned before the
   // run. Inputs count from VARYING_SLOT_VAR0. The output goes to slot 0, where the results are
   // read back, and this holds for depth and stencil outputs too.
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *v = reinterpret_cast<nir_variable *>(l);
      // Only the low 26 bits are compared as the mode; the rest of the word is masked off.
      const uint32_t mode = v->data.mode_word & 0x3ffffff;
      if (mode == nir_var_shader_in)
         v->data.driver_location = v->data.location - VARYING_SLOT_VAR0;
      else if (mode == nir_var_shader_out)
         v->data.driver_location = 0;
   }
   interp_config c;
   c.io_first_component = true;
   c.textures = textures;
   // The lane count is passed as a workgroup size, for fragments as well.
   c.workgroup_size[0] = static_cast<uint32_t>(lanes.size());
   // The block spans all input slots and begins with the record, so the input at VARYING_SLOT_VAR0
   // reads its first bytes. Every lane gets the same copy, which makes the inputs flat. The record
   // must fit in the block, or the copy would write past its end.
   std::vector<uint8_t> block(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES, 0);
   memcpy(block.data(), &f.inputs, sizeof(f.inputs));
   c.inputs.assign(lanes.size(), block);
   for (const fs_lane &l : lanes) {
      // Entry i of both lists belongs to lane i, the order in which the results come back.
      c.lane_pixels.push_back({l.x, l.y});
      c.lane_sample_ids.push_back(l.sample);
   }
   const interp_result r = interp_run(shader, c);
   EXPECT_EQ(r.status, interp_ok) << r.message;
   std::vector<pixel_out> out(lanes.size());
   // The EXPECT above has recorded the failure; returning the unwritten defaults avoids reading
   // outputs that may not exist.
   if (r.status != interp_ok)
      return out;
   for (size_t i = 0; i < lanes.size(); i++) {
      // Bit i of each mask belongs to lane i. The shift binds tighter than the &, so this tests
      // that single bit of the two masks combined.
      out[i].written = !((r.terminated | r.demoted) >> i & 1);
      // Sixteen bytes are the four words of output slot 0.
      memcpy(out[i].w, r.outputs.at(i).data(), 16);
   }
   return out;
}

std::vector<fs_lane> rect_lanes(uint32_t w = W, uint32_t h = H, uint32_t sample = 0)
{
   // Lanes run row by row, so lane y * w + x is pixel (x, y).
   std::vector<fs_lane> lanes;
   for (uint32_t y = 0; y < h; y++)
      for (uint32_t x = 0; x < w; x++)
         lanes.push_back({x, y, sample});
   return lanes;
}

blorp_blit_key fs_key()
{
   // The starting point of the keys in this file: a single-sampled unsigned copy to a colour
   // target, from which each test changes the fields it is about.
   blorp_blit_key key;
   blorp_blit_key_init(&key);
   key.tex_samples = key.src_samples = key.rt_samples = key.dst_samples = 1;
   // In a swizzle, 4 to 7 select red to alpha, 0 gives zero and 1 gives one, so 0x7654 passes each
   // channel through.
   key.src_swizzle = key.dst_swizzle = 0x7654;
   key.texture_data_type = BLORP_TEXTURE_DATA_UINT;
   key.dst_usage = QSF_USAGE_RT;
   key.filter = BLORP_FILTER_NONE;
   return key;
}

// The reference receives a lane and fills in the four expected words with plain C++ arithmetic,
// independent of the shader.
void expect_copy(const std::vector<fs_lane> &lanes, const std::vector<pixel_out> &got,
                 std::function<void(const fs_lane &, uint32_t *)> reference)
{
   // A failed ASSERT leaves only this helper, and the calling test goes on after it.
   ASSERT_EQ(got.size(), lanes.size());
   for (size_t i = 0; i < lanes.size(); i++) {
      uint32_t want[4];
      reference(lanes[i], want);
      // A lane that was killed, or that belongs to a failed run, stops the comparison before its
      // words are looked at.
      ASSERT_TRUE(got[i].written) << "lane " << i;
      for (unsigned c = 0; c < 4; c++)
         EXPECT_EQ(got[i].w[c], want[c]) << "lane " << i << " (" << lanes[i].x << ", "
                                         << lanes[i].y << ") component " << c;
   }
}

TEST(BlorpBlitShader, ThePlainKeyIsFragCoordTransformOneFetchAndOneStore)
{
   blit_case_fixture f;
   const blorp_blit_key key = fs_key();
   nir_shader_ir *shader = f.build(key);
   // Stage 4 is the fragment stage; a compute key gives 5.
   EXPECT_EQ(shader->info.stage, 4u);
   EXPECT_TRUE(shader->info.fs.origin_upper_left);
   const insn_counts n = count(shader);
   EXPECT_EQ(n.frag_coord, 1u);
   EXPECT_EQ(n.tex, 1u);
   EXPECT_EQ(n.store_deref, 1u);
   // The counts are unsigned, so a zero sum means that each of them is zero.
   EXPECT_EQ(n.kills + n.bcsel + n.ifs + n.vec4, 0u); // identity swizzles emit nothing

   // A mirrored x: destination x reads source W - 1 - x.
   f.inputs.coord_transform[0] = -1, f.inputs.coord_transform[1] = W - 0.5f;
   // The transform is read at run time, so it can change after the build. With scale -1 and offset
   // 7.5, destination 0 gives 7.5, texel 7, and destination 7 gives 0.5, texel 0.
   const auto lanes = rect_lanes();
   expect_copy(lanes, run_fs(f, shader, lanes, {source_texture()}),
               [](const fs_lane &l, uint32_t *w) {
                  for (uint32_t c = 0; c < 4; c++)
                     w[c] = texel_word(W - 1 - l.x, l.y, c);
               });
}

TEST(BlorpBlitShader, OffsetsMoveTheDestinationAndTheSource)
{
   blit_case_fixture f;
   blorp_blit_key key = fs_key();
   // The destination offset is subtracted from the fragment position and the source offset is
   // added to the result: fragment (2, 1) is destination (0, 0) and reads texel (1, 0).
   key.need_dst_offset = key.need_src_offset = 1;
   f.inputs.dst_offset[0] = 2, f.inputs.dst_offset[1] = 1;
   f.inputs.src_offset[0] = 1, f.inputs.src_offset[1] = 0;
   nir_shader_ir *shader = f.build(key);
   // The lanes begin at the destination offset, because a fragment left of it or above it would
   // get a negative destination.
   std::vector<fs_lane> lanes;
   for (uint32_t y = 1; y < H; y++)
      for (uint32_t x = 2; x < W - 1; x++)
         lanes.push_back({x, y, 0});
   expect_copy(lanes, run_fs(f, shader, lanes, {source_texture()}),
               [](const fs_lane &l, uint32_t *w) {
                  for (uint32_t c = 0; c < 4; c++)
                     w[c] = texel_word(l.x - 2 + 1, l.y - 1, c);
               });
}

TEST(BlorpBlitShader, PerSampleDispatchReadsEachFragmentsOwnSample)
{
   // Without per-sample dispatch the shader reads sample 0 even in lanes that carry another sample
   // id; with it, each lane reads its own.
   for (bool per_sample : {false, true}) {
      SCOPED_TRACE(per_sample);
      blit_case_fixture f;
      blorp_blit_key key = fs_key();
      key.tex_samples = key.src_samples = 4;
      key.tex_layout = key.src_layout = QSF_MSAA_LAYOUT_ARRAY;
      key.rt_samples = key.dst_samples = 4;
      key.rt_layout = key.dst_layout = QSF_MSAA_LAYOUT_ARRAY;
      key.persample_msaa_dispatch = per_sample;
      nir_shader_ir *shader = f.build(key);
      EXPECT_EQ(shader->info.fs.uses_sample_shading, per_sample);
      std::vector<fs_lane> lanes;
      // Sixteen lanes: each sample covers four pixels, and the row alternates with the sample so
      // that both coordinates vary.
      for (uint32_t s = 0; s < 4; s++)
         for (uint32_t x = 0; x < 4; x++)
            lanes.push_back({x, s % 2, s});
      expect_copy(lanes, run_fs(f, shader, lanes, {ms_source(4)}),
                  [&](const fs_lane &l, uint32_t *w) {
                     for (uint32_t c = 0; c < 4; c++)
                        w[c] = texel_word(l.x, l.y, c, per_sample ? l.sample : 0);
                  });
   }
}

TEST(BlorpBlitShader, KillTerminatesOrDemotesFragmentsOutsideTheBounds)
{
   for (bool demote : {false, true}) {
      SCOPED_TRACE(demote);
      blit_case_fixture f;
      // The options are indexed by stage, so 4 selects those for fragments, and bit 0 of the flags
      // asks for demote.
      f.backend.options[4].flags = demote ? 1 : 0;
      blorp_blit_key key = fs_key();
      key.use_kill = 1;
      // Half open in both directions: pixels 1 and 2 are inside, 0 and 3 are not, so four of the
      // sixteen lanes are written.
      f.inputs.bounds_rect[0] = 1, f.inputs.bounds_rect[1] = 3;
      f.inputs.bounds_rect[2] = 1, f.inputs.bounds_rect[3] = 3;
      nir_shader_ir *shader = f.build(key);
      const insn_counts n = count(shader);
      EXPECT_EQ(n.kills, 1u);
      const auto lanes = rect_lanes(4, 4);
      const std::vector<pixel_out> got = run_fs(f, shader, lanes, {source_texture()});
      for (size_t i = 0; i < lanes.size(); i++) {
         const bool inside = lanes[i].x >= 1 && lanes[i].x < 3 && lanes[i].y >= 1 && lanes[i].y < 3;
         EXPECT_EQ(got[i].written, inside) << i;
         if (inside) {
            EXPECT_EQ(got[i].w[0], texel_word(lanes[i].x, lanes[i].y, 0));
         }
      }
   }
}

// Y-tiled addressing of (x, y) under W tiling, and the interleaved 4x sample of a pixel.
void y_to_w(uint32_t x, uint32_t y, uint32_t *wx, uint32_t *wy)
{
   *wx = (x & ~0xbu) >> 1 | (y & 1) << 2 | (x & 1);
   *wy = (y & ~1u) << 1 | (x & 8) >> 2 | (x & 2) >> 1;
}

TEST(BlorpBlitShader, AWTiledDestinationIsRetiledAndAnInterleavedOneDecoded)
{
   {
      SCOPED_TRACE("W tiled");
      blit_case_fixture f;
      blorp_blit_key key = fs_key();
      key.dst_tiled_w = 1;
      nir_shader_ir *shader = f.build(key);
      // On these fragments y_to_w is one to one and stays within 8 x 2 texels, so each lane reads
      // a different texel inside the source. Fragment (2, 0) becomes (0, 1), and (7, 1) stays at
      // (7, 1).
      const auto lanes = rect_lanes(8, 2);
      expect_copy(lanes, run_fs(f, shader, lanes, {source_texture()}),
                  [](const fs_lane &l, uint32_t *w) {
                     uint32_t x, y;
                     y_to_w(l.x, l.y, &x, &y);
                     for (uint32_t c = 0; c < 4; c++)
                        w[c] = texel_word(x, y, c);
                  });
   }
   {
      // An interleaved 4x destination bound single-sampled: each pixel of the bound grid is
      // one sample of a real pixel, read from the same sample of the source.
      SCOPED_TRACE("interleaved");
      blit_case_fixture f;
      blorp_blit_key key = fs_key();
      key.tex_samples = key.src_samples = 4;
      key.tex_layout = key.src_layout = QSF_MSAA_LAYOUT_ARRAY;
      // rt_samples stays 1 from fs_key while dst_samples is 4. That difference says that a bound
      // pixel is really a sample.
      key.dst_samples = 4;
      key.dst_layout = QSF_MSAA_LAYOUT_INTERLEAVED;
      nir_shader_ir *shader = f.build(key);
      // The 8 x 4 bound grid holds 4 x 2 real pixels of four samples.
      const auto lanes = rect_lanes(8, 4);
      expect_copy(lanes, run_fs(f, shader, lanes, {ms_source(4)}),
                  [](const fs_lane &l, uint32_t *w) {
                     // Bit 1 of each coordinate carries the sample, and the other bits close up to
                     // form the pixel. Fragment (6, 3) gives x = 2, y = 1 and sample 2 + 1 = 3.
                     const uint32_t x = (l.x & ~3u) >> 1 | (l.x & 1);
                     const uint32_t y = (l.y & ~3u) >> 1 | (l.y & 1);
                     const uint32_t s = (l.y & 2) | (l.x & 2) >> 1;
                     for (uint32_t c = 0; c < 4; c++)
                        w[c] = texel_word(x, y, c, s);
                  });
   }
}

TEST(BlorpBlitShader, ThreeChannelDestinationsWriteOneChannelPerColumn)
{
   blit_case_fixture f;
   blorp_blit_key key = fs_key();
   // Each pixel takes three columns with one channel apiece, so only word 0 of the output is
   // compared.
   key.dst_rgb = 1;
   nir_shader_ir *shader = f.build(key);
   // Choosing one of three channels by column takes two selects.
   EXPECT_EQ(count(shader).bcsel, 2u);
   // Nine columns are three whole pixels. Column 7 is pixel 7 / 3 = 2 and channel 7 % 3 = 1, which
   // gives 0x2002 in row 0.
   const auto lanes = rect_lanes(9, 2);
   const std::vector<pixel_out> got = run_fs(f, shader, lanes, {source_texture()});
   for (size_t i = 0; i < lanes.size(); i++) {
      ASSERT_TRUE(got[i].written);
      EXPECT_EQ(got[i].w[0], texel_word(lanes[i].x / 3, lanes[i].y, lanes[i].x % 3)) << i;
   }
}

TEST(BlorpBlitShader, FiltersOfOneAndSeveralSamples)
{
   struct row {
      const char *name;
      uint32_t filter, samples;
      uint8_t data_type;
      // The expected words of pixel (x, y), from the source's samples.
      std::function<void(uint32_t, uint32_t, uint32_t *)> want;
   };
   // The inner lambda keeps its own copy of s, since it is called after sample_of has returned.
   auto sample_of = [](uint32_t s) {
      return [s](uint32_t x, uint32_t y, uint32_t *w) {
         for (uint32_t c = 0; c < 4; c++)
            w[c] = texel_word(x, y, c, s);
      };
   };
   // Float samples 1 + s + c for the average.
   auto fword = [](uint32_t, uint32_t, uint32_t c, uint32_t s) { return fbits(1.0f + s + c); };
   // texel_word grows with the sample, so the minimum of four samples is sample 0 and the maximum
   // is sample 3. Averaging the float words gives (1 + 2 + 3 + 4) / 4 = 2.5 for channel 0 and one
   // more for each further channel. These values are exact in binary, so the words can be compared
   // bit for bit.
   const row rows[] = {
      {"nearest", BLORP_FILTER_NEAREST, 1, BLORP_TEXTURE_DATA_UINT, sample_of(0)},
      {"sample0", BLORP_FILTER_SAMPLE_0, 1, BLORP_TEXTURE_DATA_UINT, sample_of(0)},
      {"nearest ms", BLORP_FILTER_NEAREST, 4, BLORP_TEXTURE_DATA_UINT, sample_of(0)},
      {"min one", BLORP_FILTER_MIN_SAMPLE, 1, BLORP_TEXTURE_DATA_UINT, sample_of(0)},
      {"min ms", BLORP_FILTER_MIN_SAMPLE, 4, BLORP_TEXTURE_DATA_UINT, sample_of(0)},
      {"max ms", BLORP_FILTER_MAX_SAMPLE, 4, BLORP_TEXTURE_DATA_UINT, sample_of(3)},
      {"average ms", BLORP_FILTER_AVERAGE, 4, BLORP_TEXTURE_DATA_FLOAT,
       [](uint32_t, uint32_t, uint32_t *w) {
          for (uint32_t c = 0; c < 4; c++)
             w[c] = fbits(2.5f + c);
       }},
      {"average one", BLORP_FILTER_AVERAGE, 1, BLORP_TEXTURE_DATA_FLOAT,
       [](uint32_t, uint32_t, uint32_t *w) {
          for (uint32_t c = 0; c < 4; c++)
             w[c] = fbits(1.0f + c);
       }},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.name);
      blit_case_fixture f;
      blorp_blit_key key = fs_key();
      key.filter = r.filter;
      key.texture_data_type = r.data_type;
      key.tex_samples = key.src_samples = r.samples;
      // A single-sampled source keeps the layout that blorp_blit_key_init gave it.
      if (r.samples > 1)
         key.tex_layout = key.src_layout = QSF_MSAA_LAYOUT_ARRAY;
      nir_shader_ir *shader = f.build(key);
      const bool floats = r.data_type == BLORP_TEXTURE_DATA_FLOAT;
      interp_texture tex = r.samples > 1 ? (floats ? ms_source(r.samples, fword) : ms_source(r.samples))
                                         : source_texture();
      // source_texture holds integer words, so the single-sampled float case replaces them with 1
      // + channel, the value that fword gives for sample 0.
      if (r.samples == 1 && floats)
         for (size_t i = 0; i < tex.texels.size(); i++)
            tex.texels[i] = fbits(1.0f + i % 4);
      const auto lanes = rect_lanes(4, 2);
      expect_copy(lanes, run_fs(f, shader, lanes, {tex}),
                  [&](const fs_lane &l, uint32_t *w) { r.want(l.x, l.y, w); });
   }
}

TEST(BlorpBlitShader, BilinearSamplesOneSampleAndBlendsSeveralWithinTolerance)
{
   {
      // The fake texture unit filters to the nearest texel: normalised coordinates of the
      // pixel centre reach texel (x, y).
      blit_case_fixture f;
      blorp_blit_key key = fs_key();
      key.filter = BLORP_FILTER_BILINEAR;
      key.texture_data_type = BLORP_TEXTURE_DATA_FLOAT;
      key.src_coords_normalized = 1;
      // For x = 3 the normalised coordinate is 3.5 / 8 = 0.4375, which falls in texel 3.
      f.inputs.src_inv_size[0] = 1.0f / W, f.inputs.src_inv_size[1] = 1.0f / H;
      nir_shader_ir *shader = f.build(key);
      const auto lanes = rect_lanes();
      // Picking the nearest texel does no arithmetic on its words, so the integer patterns come
      // through a float key unchanged.
      expect_copy(lanes, run_fs(f, shader, lanes, {source_texture()}),
                  [](const fs_lane &l, uint32_t *w) {
                     for (uint32_t c = 0; c < 4; c++)
                        w[c] = texel_word(l.x, l.y, c);
                  });
   }
   {
      // Blending samples that all hold one value per pixel row gives that value.
      blit_case_fixture f;
      blorp_blit_key key = fs_key();
      key.filter = BLORP_FILTER_BILINEAR;
      key.texture_data_type = BLORP_TEXTURE_DATA_FLOAT;
      key.tex_samples = key.src_samples = 4;
      key.tex_layout = key.src_layout = QSF_MSAA_LAYOUT_ARRAY;
      key.x_scale = 2, key.y_scale = 2;
      // With both scales at 2, rect_grid is 15 by 7 and the doubled transform maps pixel centres
      // onto that grid: x = 0 gives 1, and x = 7 gives 2 * 7 + 1 = 15, just at the limit.
      f.inputs.rect_grid[0] = 2.0f * W - 1, f.inputs.rect_grid[1] = 2.0f * H - 1;
      f.inputs.coord_transform[0] = 2, f.inputs.coord_transform[1] = 1;
      f.inputs.coord_transform[2] = 2, f.inputs.coord_transform[3] = 1;
      nir_shader_ir *shader = f.build(key);
      const auto lanes = rect_lanes();
      auto flat = [](uint32_t, uint32_t, uint32_t c, uint32_t) { return fbits(0.25f * (c + 1)); };
      const std::vector<pixel_out> got = run_fs(f, shader, lanes, {ms_source(4, flat)});
      // The blend is a weighted sum in floats, so a little rounding is allowed. Weights that did
      // not add up to one would still miss the tolerance.
      for (size_t i = 0; i < lanes.size(); i++)
         for (uint32_t c = 0; c < 4; c++)
            EXPECT_NEAR(bits_f(got[i].w[c]), 0.25f * (c + 1), 1e-6) << i << " " << c;
   }
}

TEST(BlorpBlitShader, TrailingRowsComeFromTheBufferView)
{
   blit_case_fixture f;
   blorp_blit_key key = fs_key();
   key.src_rows_from_buffer = 1;
   // Rows 0 and 1 come from the texture at binding 1 and later rows from the buffer at binding 2,
   // at element (y - first row) * pitch + x. Fragment (3, 3) reads element 1 * 8 + 3 = 11.
   f.inputs.src_buffer_first_row = 2;
   f.inputs.src_buffer_row_pitch = W;
   nir_shader_ir *shader = f.build(key);
   interp_texture buffer;
   buffer.binding = 2;
   // The buffer holds exactly the two trailing rows. Its words start at 0xb000, which the source
   // texture does not reach, so a row read from the wrong place shows.
   buffer.width = W * 2;
   for (uint32_t i = 0; i < W * 2; i++)
      for (uint32_t c = 0; c < 4; c++)
         buffer.texels.push_back(0xb000u + 16 * i + c);
   const auto lanes = rect_lanes();
   expect_copy(lanes, run_fs(f, shader, lanes, {source_texture(), buffer}),
               [](const fs_lane &l, uint32_t *w) {
                  for (uint32_t c = 0; c < 4; c++)
                     w[c] = l.y < 2 ? texel_word(l.x, l.y, c) : 0xb000u + 16 * ((l.y - 2) * W + l.x) + c;
               });
}

TEST(BlorpBlitShader, SwizzlesAndConversions)
{
   struct row {
      const char *name;
      uint16_t src_swizzle, dst_swizzle;
      uint8_t data_type;
      uint32_t src_format, dst_format;
      uint8_t bit_cast, u2s, s2u;
      uint32_t texel[4];
      uint32_t want[4]; // ~0u: not compared
   };
   // With this marker, a word of all ones cannot be stated as an expected value. The bit cast and
   // R24 rows use it because their destination has one channel, so only the first word counts.
   const uint32_t any = ~0u;
   // The bgr1 row turns (1, 2, 3, 4) into blue, green, red, one = (3, 2, 1, 1); that one is the
   // integer 1 for integer data and 1.0 for floats. The bit cast packs four bytes, red lowest,
   // into 0x04030201. R24 scales 1.0 to 2^24 - 1 = 16777215. Conversions between signed and
   // unsigned clamp: 0x80000005 becomes 0x7fffffff, and -5 becomes 0.
   const row rows[] = {
      {"src bgr1", qsf_swizzle_make(6, 5, 4, 1), 0x7654, BLORP_TEXTURE_DATA_UINT, 0, 0, 0, 0, 0,
       {1, 2, 3, 4}, {3, 2, 1, 1}},
      {"src float one and zero", qsf_swizzle_make(0, 1, 4, 5), 0x7654, BLORP_TEXTURE_DATA_FLOAT, 0,
       0, 0, 0, 0, {fbits(0.5f), fbits(0.25f), 0, 0}, {0, fbits(1.0f), fbits(0.5f), fbits(0.25f)}},
      // The destination view reads channel (a, b, g, r): the shader writes the inverse.
      {"dst abgr", 0x7654, qsf_swizzle_make(7, 6, 5, 4), BLORP_TEXTURE_DATA_UINT, 0, 0, 0, 0, 0,
       {1, 2, 3, 4}, {4, 3, 2, 1}},
      {"bit cast", 0x7654, 0x7654, BLORP_TEXTURE_DATA_UINT, QSF_FORMAT_R8G8B8A8_UINT,
       QSF_FORMAT_R32_UINT, 1, 0, 0, {1, 2, 3, 4}, {0x04030201u, any, any, any}},
      {"pack r24", 0x7654, 0x7654, BLORP_TEXTURE_DATA_FLOAT, 0, QSF_FORMAT_R24_UNORM_X8_TYPELESS,
       0, 0, 0, {fbits(1.0f), 0, 0, 0}, {16777215u, any, any, any}},
      {"uint to sint", 0x7654, 0x7654, BLORP_TEXTURE_DATA_UINT, 0, 0, 0, 1, 0,
       {0x80000005u, 7, 0xffffffffu, 0}, {0x7fffffff, 7, 0x7fffffff, 0}},
      {"sint to uint", 0x7654, 0x7654, BLORP_TEXTURE_DATA_INT, 0, 0, 0, 0, 1,
       {static_cast<uint32_t>(-5), 7, 0x80000000u, 0}, {0, 7, 0, 0}},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.name);
      blit_case_fixture f;
      blorp_blit_key key = fs_key();
      key.src_swizzle = r.src_swizzle;
      key.dst_swizzle = r.dst_swizzle;
      key.texture_data_type = r.data_type;
      key.src_format = r.src_format;
      key.dst_format = r.dst_format;
      key.format_bit_cast = r.bit_cast;
      key.uint32_to_sint = r.u2s;
      key.sint32_to_uint = r.s2u;
      nir_shader_ir *shader = f.build(key);
      interp_texture tex = source_texture();
      // All texels hold the same four words, so the position of the single lane does not matter.
      for (size_t i = 0; i < tex.texels.size(); i++)
         tex.texels[i] = r.texel[i % 4];
      const std::vector<pixel_out> got = run_fs(f, shader, {{1, 1, 0}}, {tex});
      ASSERT_EQ(got.size(), 1u);
      for (uint32_t c = 0; c < 4; c++)
         if (r.want[c] != any) {
            EXPECT_EQ(got[0].w[c], r.want[c]) << c;
         }
   }
}

TEST(BlorpBlitShader, DepthAndStencilDestinationsWriteTheirOwnOutput)
{
   struct row {
      uint64_t usage;
      const char *name;
      int32_t location;
   };
   for (const row &r : {row{QSF_USAGE_DEPTH, "gl_FragDepth", FRAG_RESULT_DEPTH},
                        row{QSF_USAGE_STENC, "gl_FragStencilRef", FRAG_RESULT_STENCIL}}) {
      SCOPED_TRACE(r.name);
      blit_case_fixture f;
      blorp_blit_key key = fs_key();
      key.dst_usage = r.usage;
      nir_shader_ir *shader = f.build(key);
      nir_variable *out = nullptr;
      for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
         nir_variable *v = reinterpret_cast<nir_variable *>(l);
         if ((v->data.mode_word & 0x3ffffff) == nir_var_shader_out)
            out = v;
      }
      // This has to be an ASSERT, because the checks below go through the pointer.
      ASSERT_NE(out, nullptr);
      EXPECT_STREQ(out->name, r.name);
      EXPECT_EQ(out->data.location, r.location);
      // Depth and stencil take one value, the red channel of the source, so only word 0 is
      // compared further down.
      EXPECT_EQ(out->type->vector_elements, 1u);
      const std::vector<pixel_out> got = run_fs(f, shader, {{3, 2, 0}}, {source_texture()});
      EXPECT_EQ(got.at(0).w[0], texel_word(3, 2, 0));
   }
}

// Runs a compute blit over a W x H x depth grid of invocations into image 0 of the given
// layers and samples; uniforms read the inputs record; the inline value is `inline_n`.
interp_result run_cs(blit_case_fixture &f, nir_shader_ir *shader, uint32_t depth,
                     const interp_image &image, uint32_t inline_n,
                     const std::vector<interp_texture> &textures)
{
   // The uniforms receive their values as constant initialisers copied from the record here, so
   // later changes to f.inputs do not reach this shader.
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *v = reinterpret_cast<nir_variable *>(l);
      if ((v->data.mode_word & 0x3ffffff) != nir_var_uniform)
         continue;
      // Allocated from the fixture's memory context, because the variable keeps the pointer after
      // this function returns.
      auto *init = static_cast<nir_const_init *>(memctx_zalloc(f.mem, sizeof(nir_const_init)));
      // A uniform's driver location serves as a byte offset into the record, and each of its
      // components is read as 32 bits.
      const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&f.inputs) + v->data.driver_location;
      for (unsigned c = 0; c < v->type->vector_elements; c++)
         memcpy(&init->values[c].u32, bytes + 4 * c, 4);
      v->constant_initializer = init;
   }
   // The dispatch provides the inline value; the interpreter reads it as a constant.
   nir_func_body *impl = nullptr;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      impl = reinterpret_cast<nir_func_record *>(l)->impl;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      // The result is null for anything but the inline data intrinsic, which is how the rest of
      // the body is skipped.
      nir_intrinsic_insn *in = nir_insn_as_intrinsic_of(i, nir_intrinsic_load_inline_data_korva);
      if (!in)
         return;
      // The constant goes in front of the intrinsic, so it is defined before each use it takes
      // over. The uses have to move before the intrinsic is detached, or they would refer to a
      // value no longer in the body.
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, i);
      nir_value_move_all_uses(&in->def, nir_builder_imm_int(&b, inline_n, 32));
      nir_instr_detach(i);
   });
   // One workgroup of at most 64 invocations: the destination's columns from 0 on.
   const uint32_t width = std::min(W, INTERP_MAX_LANES / (H / 2) / depth);
   // Rows are fixed and depth comes from the caller, so the width gives way: depth 1 allows min(8,
   // 64 / 2 / 1) = 8 columns, and depth 8 allows 64 / 2 / 8 = 4. The shader and the interpreter
   // configuration must carry the same size.
   shader->info.workgroup_size[0] = static_cast<uint16_t>(width);
   shader->info.workgroup_size[1] = H / 2;
   shader->info.workgroup_size[2] = static_cast<uint16_t>(depth);
   interp_config c;
   c.workgroup_size[0] = width, c.workgroup_size[1] = H / 2, c.workgroup_size[2] = depth;
   c.textures = textures;
   c.images = {image};
   const interp_result r = interp_run(shader, c);
   EXPECT_EQ(r.status, interp_ok) << r.message;
   // Returned even after a failed run, so callers assert on the number of images before they index
   // them.
   return r;
}

interp_image dst_image(uint32_t layers, uint32_t samples)
{
   interp_image img;
   img.width = W, img.height = H / 2, img.layers = layers, img.samples = samples;
   img.fragment_masks.assign(W * (H / 2) * layers, 0x76543210u);
   // The 8 is the fixed number of sample slots, reserved whatever samples says. 0xdead marks words
   // the shader has not written; the words of source_texture stay below 0x5000 and cannot be
   // mistaken for it.
   img.texels.assign(W * (H / 2) * layers * 8 * 4, 0xdeadu);
   return img;
}

uint32_t image_word(const interp_image &img, uint32_t x, uint32_t y, uint32_t layer, uint32_t s,
                    uint32_t c)
{
   // In an 8 x 2 image, layer 1, y 1, x 3, sample 2 is slot ((2 + 1) * 8 + 3) * 8 + 2 = 218, and
   // its channel 0 is word 872. The strides must match the sizes in dst_image.
   return img.texels[(((layer * img.height + y) * img.width + x) * 8 + s) * 4 + c];
}

blorp_blit_key cs_key()
{
   blorp_blit_key key = fs_key();
   key.head.shader_pipeline = BLORP_SHADER_PIPELINE_COMPUTE;
   // Matches the H / 2 rows of the workgroup that run_cs sets.
   key.local_y = 2;
   return key;
}

TEST(BlorpBlitShader, AComputeBlitStoresEveryInvocationAndKillKeepsItInsideTheBounds)
{
   for (bool kill : {false, true}) {
      SCOPED_TRACE(kill);
      blit_case_fixture f;
      blorp_blit_key key = cs_key();
      key.use_kill = kill;
      // With kill, only x 2 to 5 of row 1 are written, four of the sixteen pixels. Without it, the
      // same bounds have no effect.
      f.inputs.bounds_rect[0] = 2, f.inputs.bounds_rect[1] = 6;
      f.inputs.bounds_rect[2] = 1, f.inputs.bounds_rect[3] = 2;
      nir_shader_ir *shader = f.build(key);
      EXPECT_EQ(shader->info.stage, 5u);
      const insn_counts n = count(shader);
      EXPECT_EQ(n.image_stores, 1u);
      // A compute shader has no fragment to terminate, so the bounds test becomes an if around the
      // store.
      EXPECT_EQ(n.ifs, kill ? 1u : 0u);
      const interp_result r = run_cs(f, shader, 1, dst_image(1, 1), 0, {source_texture()});
      ASSERT_EQ(r.images.size(), 1u);
      for (uint32_t y = 0; y < H / 2; y++)
         for (uint32_t x = 0; x < W; x++) {
            const bool inside = !kill || (x >= 2 && x < 6 && y >= 1 && y < 2);
            for (uint32_t c = 0; c < 4; c++)
               EXPECT_EQ(image_word(r.images[0], x, y, 0, 0, c),
                         inside ? texel_word(x, y, c) : 0xdeadu)
                  << x << "," << y << " " << c;
         }
   }
}

TEST(BlorpBlitShader, AMultisampledComputeDestinationTakesSampleAndLayerFromZ)
{
   blit_case_fixture f;
   blorp_blit_key key = cs_key();
   // The source stays single-sampled, so the samples of a destination pixel all receive the same
   // texel.
   key.rt_samples = key.dst_samples = 4;
   key.rt_layout = key.dst_layout = QSF_MSAA_LAYOUT_ARRAY;
   nir_shader_ir *shader = f.build(key);
   // The layer count is also the inline value, by which the shader splits z: z = 5 is sample 5 / 2
   // = 2 and layer 5 % 2 = 1.
   const uint32_t layers = 2;
   // Global z runs over sample * layers + layer.
   const interp_result r = run_cs(f, shader, 4 * layers, dst_image(layers, 4), layers,
                                  {source_texture()});
   ASSERT_EQ(r.images.size(), 1u);
   // Eight slices leave room for only four columns in the workgroup, so x stops at W / 2.
   for (uint32_t z = 0; z < 4 * layers; z++)
      for (uint32_t x = 0; x < W / 2; x++)
         EXPECT_EQ(image_word(r.images[0], x, 1, z % layers, z / layers, 2), texel_word(x, 1, 2))
            << "z " << z << " x " << x;
}

} // namespace
