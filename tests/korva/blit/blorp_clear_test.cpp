// The clear kernels through the compile hooks and a fake back end that keeps the IR: their keys,
// the compute workgroup shapes, what the kernels store (run in the IR interpreter), one build
// per key, a failed compile, and the dynamic component select and bit extraction.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "blorp_fake_backend.h"
#include "blorp_fake_driver.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_validate.h"
#include "interp.h"
#include "ir_lane_shader.h"
#include "korva/blit/blorp_clear.h"

namespace {

// Joins the fake back end and driver of the base fixture with one parameter record. Tests build a
// kernel through the driver's batch, then use shader_of to fetch what was stored under the key
// they expect.
struct clear_fixture : blorp_backend_fixture {
   blorp_params params;

   explicit clear_fixture(int ver = 8, int verx10 = 80) : blorp_backend_fixture(ver, verx10)
   {
      // Runs before each test body, so a test sets just the fields it depends on, such as y0 and
      // y1 for compute.
      blorp_params_reset(&params);
   }

   // The shader a stored kernel holds, validated.
   nir_shader_ir *shader_of(const blorp_clear_key &key, unsigned stage)
   {
      const blorp_fake_driver::kernel *k = driver.find(&key, sizeof(key));
      // An EXPECT, because ASSERT macros cannot be used in a function that returns a value.
      // Callers must therefore check the result for null before touching the shader.
      EXPECT_NE(k, nullptr);
      if (!k)
         return nullptr;
      EXPECT_EQ(k->stage, stage);
      nir_shader_ir *shader = backend.shader_of(mem, k->code, stage);
      // Stays null when the validator has nothing to report, which is what the check below relies
      // on.
      char *messages = nullptr;
      nir_validate_shader(shader, &messages);
      EXPECT_EQ(messages, nullptr) << (messages ? messages : "");
      return shader;
   }
};

// Builds the key a test expects to find. Pipeline 0 selects the render form and 1 the compute
// form; local_y stays 0 for fragment kernels.
blorp_clear_key key_of(uint32_t pipeline, uint8_t fast, uint8_t rep, uint8_t rgb, uint8_t local_y)
{
   blorp_clear_key k;
   // Keys are looked up as raw bytes, so head fields that are not set here, and padding if there
   // is any, must be zero or an equal key would not match.
   memset(&k, 0, sizeof(k));
   k.head.shader_pipeline = pipeline;
   k.fast_clear = fast, k.replicated_data = rep, k.dst_rgb = rgb, k.local_y = local_y;
   return k;
}

// Read as 32-bit floats these are NaNs, a denormal and negative zero, which float arithmetic or
// conversion could change. Comparing them bit for bit shows the colour is moved as plain bits, and
// four distinct values expose swapped channels.
const uint32_t clear_bits[4] = {0x7fc00001u, 0x00000001u, 0xffffffffu, 0x80000000u};

TEST(BlorpClear, FragmentKeysByFastClearReplicatedDataAndGeneration)
{
   struct row {
      int ver;
      bool fast, want_rep, rgb;
      // What the key should record, which can differ from what was asked for: on versions 4 and 5
      // a request for replicated data is dropped, on 7 and 8 it is kept. The row {5, false, true,
      // false, 0} asks for it and expects 0.
      uint8_t rep_in_key;
   };
   const row rows[] = {
      {8, false, false, false, 0}, {8, true, false, false, 0}, {8, false, true, false, 1},
      {7, true, true, true, 1},    {5, false, true, false, 0}, {4, true, true, false, 0},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(testing::Message() << r.ver << r.fast << r.want_rep << r.rgb);
      // A new fixture for each row keeps its kernel store and compile list separate, so
      // compiles.at(0) below is this row's own build.
      clear_fixture f(r.ver, r.ver * 10);
      blorp_batch batch = f.driver.open_batch();
      ASSERT_TRUE(blorp_find_or_build_clear_kernel(&batch, &f.params, r.fast, r.want_rep, r.rgb));
      const blorp_clear_key want = key_of(0, r.fast, r.rep_in_key, r.rgb, 0);
      nir_shader_ir *shader = f.shader_of(want, 4);
      ASSERT_NE(shader, nullptr);
      EXPECT_STREQ(shader->info.name, "BLORP-copy");
      EXPECT_TRUE(shader->info.fs.origin_upper_left);
      EXPECT_EQ(f.params.shader_pipeline, BLORP_SHADER_PIPELINE_RENDER);
      const auto &call = f.backend.compiles.at(0);
      // The key and the compile request must agree: a kernel stored as replicated has to be
      // compiled that way too.
      EXPECT_EQ(call.request.use_rep_send, r.rep_in_key == 1);
      pav_fs_program_key fs;
      // The recorded key is a run of bytes, so it is copied into the typed record rather than read
      // in place through a cast.
      memcpy(&fs, call.key.data(), sizeof(fs));
      EXPECT_EQ(fs.multisample_fbo, 0u);
      // The parameters must end up pointing at the kernel stored under this very key, not merely
      // at some successful upload.
      EXPECT_EQ(f.params.wm_prog_kernel, f.driver.find(&want, sizeof(want))->offset);
   }
}

TEST(BlorpClear, FastAndOrdinaryClearsAreKeptApartAndEachKeyIsBuiltOnce)
{
   clear_fixture f;
   blorp_batch batch = f.driver.open_batch();
   // Four requests for two keys: the first round misses twice and uploads twice, the second finds
   // both, hence two uploads and two hits.
   for (int round = 0; round < 2; round++) {
      for (bool fast : {false, true}) {
         blorp_params p;
         // Fresh parameters for each request, so a kernel left in them by an earlier call cannot
         // influence the result.
         blorp_params_reset(&p);
         ASSERT_TRUE(blorp_find_or_build_clear_kernel(&batch, &p, fast, false, false));
      }
   }
   EXPECT_EQ(f.driver.uploads, 2u);
   EXPECT_EQ(f.driver.hits, 2u);
   const blorp_clear_key ordinary = key_of(0, 0, 0, 0, 0), fast = key_of(0, 1, 0, 0, 0);
   ASSERT_NE(f.driver.find(&ordinary, 20), nullptr);
   ASSERT_NE(f.driver.find(&fast, 20), nullptr);
   // The same code under both keys: only byte 16 differs.
   EXPECT_EQ(f.driver.find(&ordinary, 20)->code, f.driver.find(&fast, 20)->code);
}

TEST(BlorpClear, ComputeWorkgroupsFollowTheRows)
{
   struct row {
      uint32_t y0, y1;
      uint8_t local_y;
   };
   // Bounds that are both multiples of 4 (4 to 8) expect 4 rows per group, both even (2 to 6)
   // expect 2, and odd ones (1 to 5) expect 1. The span 3 to 40 has an odd bound too, yet at 37
   // rows it expects 4.
   for (const row &r : {row{0, 64, 4}, row{2, 6, 2}, row{1, 5, 1}, row{4, 8, 4}, row{3, 40, 4}}) {
      SCOPED_TRACE(testing::Message() << r.y0 << "-" << r.y1);
      EXPECT_EQ(blorp_clear_local_y(r.y0, r.y1), r.local_y);
      clear_fixture f;
      // Must come before the build, since the workgroup shape and the local_y in the key are taken
      // from these rows.
      f.params.y0 = r.y0, f.params.y1 = r.y1;
      blorp_batch batch = f.driver.open_batch(BLORP_BATCH_USE_COMPUTE);
      // The fragment-only arguments are ignored by the compute form.
      ASSERT_TRUE(blorp_find_or_build_clear_kernel(&batch, &f.params, true, true, false));
      EXPECT_EQ(f.params.shader_pipeline, BLORP_SHADER_PIPELINE_COMPUTE);
      // Both fragment flags were passed as true but are 0 in the expected key, so compute kernels
      // that differ only in those flags share one entry.
      nir_shader_ir *shader = f.shader_of(key_of(1, 0, 0, 0, r.local_y), 5);
      ASSERT_NE(shader, nullptr);
      EXPECT_STREQ(shader->info.name, "BLORP-gpgpu-clear");
      // The group keeps 16 invocations whatever its height: 4 x 4, 8 x 2 or 16 x 1.
      EXPECT_EQ(shader->info.workgroup_size[0], 16 / r.local_y);
      EXPECT_EQ(shader->info.workgroup_size[1], r.local_y);
      EXPECT_EQ(shader->info.workgroup_size[2], 1);
      // The same 88 with which run_compute_clear sizes its push constant block; the two have to
      // change together.
      EXPECT_EQ(f.backend.compiles.at(0).num_uniforms, 88u);
   }
}

// Runs a compute clear's kept IR over one 4 x 4 workgroup at (8, 8) into a 12 x 12 image; the
// push constants hold the clear colour and the bounds.
interp_image run_compute_clear(clear_fixture &f, nir_shader_ir *shader, const uint32_t bounds[4],
                               uint32_t x0 = 8, uint32_t y0 = 8)
{
   interp_config c;
   // Has to match the shader's own group size, so callers must build with rows that give a local_y
   // of 4.
   c.workgroup_size[0] = 4, c.workgroup_size[1] = 4;
   // The origin is divided by the group size, so x0 and y0 must be multiples of 4. The default (8,
   // 8) becomes group (2, 2), the last of the 3 x 3 groups, covering pixels 8 to 11 on both axes.
   c.workgroup_id[0] = x0 / 4, c.workgroup_id[1] = y0 / 4;
   c.num_workgroups[0] = c.num_workgroups[1] = 3;
   c.push_constants.assign(88, 0);
   // The colour takes the first 16 bytes and the bounds the next 16, as low and high pairs. Both
   // callers pass the same pair for each axis.
   memcpy(c.push_constants.data(), clear_bits, 16);
   memcpy(c.push_constants.data() + 16, bounds, 16);
   interp_image img;
   img.width = img.height = 12;
   // Fills the image with a marker that is not among the clear colours, so a texel the shader
   // never stored can be told from one it did.
   img.texels.assign(12 * 12 * 8 * 4, 0xdeadu);
   c.images = {img};
   (void)f;
   const interp_result r = interp_run(shader, c);
   EXPECT_EQ(r.status, interp_ok) << r.message;
   // The run worked on a copy, so img still holds the marker. Returning it when no image comes
   // back lets the callers' comparisons fail instead of indexing an empty vector.
   return r.images.empty() ? img : r.images[0];
}

uint32_t word_at(const interp_image &img, uint32_t x, uint32_t y, uint32_t c)
{
   // Each pixel owns eight entries of four words, and this reads the first entry. In a 12-wide
   // image, pixel (1, 1) with c = 2 is word 13 * 32 + 2 = 418.
   return img.texels[((y * img.width + x) * 8) * 4 + c];
}

TEST(BlorpClear, ComputeClearStoresTheColourBitsInsideTheBoundsOnly)
{
   clear_fixture f;
   // Rows 0 to 64 give a local_y of 4, which both the key below and the 4 x 4 run need.
   f.params.y0 = 0, f.params.y1 = 64;
   blorp_batch batch = f.driver.open_batch(BLORP_BATCH_USE_COMPUTE);
   ASSERT_TRUE(blorp_find_or_build_compute_clear_kernel(&batch, &f.params, false));
   nir_shader_ir *shader = f.shader_of(key_of(1, 0, 0, 0, 4), 5);
   ASSERT_NE(shader, nullptr);
   // The upper bound of 10 cuts through the group at 8 to 11, so a single run covers both
   // outcomes: 4 pixels are stored and 12 must keep the marker. The bound itself is outside.
   const uint32_t bounds[4] = {0, 10, 0, 10};
   const interp_image img = run_compute_clear(f, shader, bounds);
   for (uint32_t y = 8; y < 12; y++)
      for (uint32_t x = 8; x < 12; x++) {
         const bool inside = x < 10 && y < 10;
         for (uint32_t c = 0; c < 4; c++)
            EXPECT_EQ(word_at(img, x, y, c), inside ? clear_bits[c] : 0xdeadu)
               << x << "," << y << " " << c;
      }
}

TEST(BlorpClear, ThreeChannelDestinationsTakeRedGreenBlueByColumn)
{
   {
      SCOPED_TRACE("compute");
      clear_fixture f;
      f.params.y0 = 0, f.params.y1 = 4;
      blorp_batch batch = f.driver.open_batch(BLORP_BATCH_USE_COMPUTE);
      ASSERT_TRUE(blorp_find_or_build_compute_clear_kernel(&batch, &f.params, true));
      nir_shader_ir *shader = f.shader_of(key_of(1, 0, 0, 1, 4), 5);
      ASSERT_NE(shader, nullptr);
      const uint32_t bounds[4] = {0, 12, 0, 12};
      const interp_image img = run_compute_clear(f, shader, bounds, 0, 0);
      // One word per column: columns 0 to 3 take red, green, blue, red. The fourth colour word is
      // never expected.
      for (uint32_t x = 0; x < 4; x++)
         EXPECT_EQ(word_at(img, x, 1, 0), clear_bits[x % 3]) << x;
   }
   {
      SCOPED_TRACE("fragment");
      clear_fixture f;
      blorp_batch batch = f.driver.open_batch();
      ASSERT_TRUE(blorp_find_or_build_clear_kernel(&batch, &f.params, false, false, true));
      nir_shader_ir *shader = f.shader_of(key_of(0, 0, 0, 1, 0), 4);
      ASSERT_NE(shader, nullptr);
      // Puts all the shader's variables at slot 0, matching the colour at the start of each input
      // block and the reads at the start of the outputs. The cast relies on the list link being at
      // the start of nir_variable.
      for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l))
         reinterpret_cast<nir_variable *>(l)->data.driver_location = 0;
      interp_config c;
      // Five lanes, enough to pass the three-column pattern once and begin it again. Each lane
      // needs its own input block and its own pixel position.
      c.workgroup_size[0] = 5;
      std::vector<uint8_t> block(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES, 0);
      memcpy(block.data(), clear_bits, 16);
      c.inputs.assign(5, block);
      for (uint32_t x = 0; x < 5; x++)
         c.lane_pixels.push_back({x, 3});
      const interp_result r = interp_run(shader, c);
      ASSERT_EQ(r.status, interp_ok) << r.message;
      for (uint32_t x = 0; x < 5; x++) {
         uint32_t w;
         memcpy(&w, r.outputs.at(x).data(), 4);
         EXPECT_EQ(w, clear_bits[x % 3]) << x; // r, g, b, r, g
      }
   }
}

TEST(BlorpClear, AFragmentClearWritesTheColourBitsUnchanged)
{
   clear_fixture f;
   blorp_batch batch = f.driver.open_batch();
   ASSERT_TRUE(blorp_find_or_build_clear_kernel(&batch, &f.params, false, false, false));
   nir_shader_ir *shader = f.shader_of(key_of(0, 0, 0, 0, 0), 4);
   ASSERT_NE(shader, nullptr);
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l))
      reinterpret_cast<nir_variable *>(l)->data.driver_location = 0;
   interp_config c;
   std::vector<uint8_t> block(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES, 0);
   memcpy(block.data(), clear_bits, 16);
   c.inputs.assign(1, block);
   const interp_result r = interp_run(shader, c);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   // Compared as bytes, because a float comparison would reject an unchanged NaN and accept zero
   // for negative zero.
   EXPECT_EQ(memcmp(r.outputs.at(0).data(), clear_bits, 16), 0);
}

TEST(BlorpClear, AKernelTheBackEndCannotCompileIsNotUploaded)
{
   // Covers both routes through the shared entry point, fragment and compute.
   for (uint32_t flags : {0u, BLORP_BATCH_USE_COMPUTE}) {
      SCOPED_TRACE(flags);
      clear_fixture f;
      f.backend.fail_compiles = true;
      blorp_batch batch = f.driver.open_batch(flags);
      EXPECT_FALSE(blorp_find_or_build_clear_kernel(&batch, &f.params, false, false, false));
      // One recorded compile shows the failure came from the compiler and not from an earlier
      // exit; the upload count shows nothing was stored.
      EXPECT_EQ(f.backend.compiles.size(), 1u);
      EXPECT_EQ(f.driver.uploads, 0u);
   }
}

TEST(BlorpClear, TheUploadResultIsTheKernelBuildersResult)
{
   clear_fixture f;
   // The compile succeeds here and the driver refuses the result, so the false return can only be
   // passed on from the upload. The attempt is still counted.
   f.driver.upload_result = false;
   blorp_batch batch = f.driver.open_batch();
   EXPECT_FALSE(blorp_find_or_build_clear_kernel(&batch, &f.params, false, false, false));
   EXPECT_EQ(f.driver.uploads, 1u);
}

// Gives null for a value with no producer or one made by another kind of instruction, so callers
// must check before reading op.
nir_alu_insn *alu_of(nir_value *v)
{
   nir_insn *p = nir_value_producer(v);
   return p && p->kind == nir_insn_alu ? nir_insn_as_alu(p) : nullptr;
}

// The constant a value is, or -1.
int64_t const_of(nir_value *v)
{
   nir_insn *p = nir_value_producer(v);
   if (!p || p->kind != nir_insn_load_const)
      return -1;
   // Reads the low 32 bits of the first component only. The wider signed return type keeps -1
   // distinct from the constant 0xffffffff.
   return nir_insn_as_load_const(p)->value[0].u32;
}

TEST(BlorpClear, ConstantSelectsNeedNoBcselAndPastTheEndIsUndefined)
{
   lane_shader s(4, 32);
   // The index is known while building, so the select should settle on component 2 at once,
   // without comparisons in the shader.
   nir_value *two = blorp_nir_extract_component_dynamic(&s.b, s.input, nir_builder_imm_int(&s.b, 2, 32));
   EXPECT_EQ(two->num_components, 1u);
   ASSERT_NE(alu_of(two), nullptr);
   EXPECT_NE(alu_of(two)->op, nir_op_bcsel);
   // Index 5 is past the four components; the undefined result must still have the shape of one
   // 32-bit component so that later code can use it.
   nir_value *five = blorp_nir_extract_component_dynamic(&s.b, s.input, nir_builder_imm_int(&s.b, 5, 32));
   ASSERT_NE(nir_value_producer(five), nullptr);
   EXPECT_EQ(nir_value_producer(five)->kind, nir_insn_undef);
   EXPECT_EQ(five->num_components, 1u);
   EXPECT_EQ(five->bit_size, 32u);
   // A 64-bit index with its upper word set is past the end too.
   nir_value *far = blorp_nir_extract_component_dynamic(&s.b, s.input,
                                                        nir_builder_imm_int(&s.b, 1ull << 32, 64));
   // Cut down to 32 bits this index would be 0 and pick the first component, so the range check
   // has to use its full width.
   EXPECT_EQ(nir_value_producer(far)->kind, nir_insn_undef);
   expect_lanes(s, two, {{10, 20, 30, 40}}, {{30}});
}

// A bcsel node: bcsel(index < mid, low, high).
struct bcsel_shape {
   int64_t mid;
   nir_value *low, *high;
};

// Matches a signed less-than with the index on the left, and writes out only when it returns true.
// It compares the source values themselves and does not look at component selections on them.
bool as_bcsel(nir_value *v, nir_value *index, bcsel_shape *out)
{
   nir_alu_insn *sel = alu_of(v);
   if (!sel || sel->op != nir_op_bcsel)
      return false;
   nir_alu_insn *cmp = alu_of(sel->src[0].src.value);
   if (!cmp || cmp->op != nir_op_ilt || cmp->src[0].src.value != index)
      return false;
   *out = {const_of(cmp->src[1].src.value), sel->src[1].src.value, sel->src[2].src.value};
   return true;
}

TEST(BlorpClear, DynamicSelectsBuildBalancedBcselTrees)
{
   lane_shader s(1, 32);
   nir_value *scalars[4];
   for (unsigned i = 0; i < 4; i++)
      scalars[i] = nir_builder_imm_int(&s.b, 100 + i, 32);
   // Four: bcsel(i < 2, bcsel(i < 1, s0, s1), bcsel(i < 3, s2, s3)).
   nir_value *four = blorp_nir_select_component_range(&s.b, scalars, s.input, 0, 4);
   bcsel_shape root, left, right;
   // ASSERT, since the nodes below the root are read from what this call fills in.
   ASSERT_TRUE(as_bcsel(four, s.input, &root));
   EXPECT_EQ(root.mid, 2);
   ASSERT_TRUE(as_bcsel(root.low, s.input, &left));
   ASSERT_TRUE(as_bcsel(root.high, s.input, &right));
   EXPECT_EQ(left.mid, 1);
   EXPECT_EQ(left.low, scalars[0]);
   EXPECT_EQ(left.high, scalars[1]);
   EXPECT_EQ(right.mid, 3);
   EXPECT_EQ(right.low, scalars[2]);
   EXPECT_EQ(right.high, scalars[3]);
   // Three: bcsel(i < 1, s0, bcsel(i < 2, s1, s2)).
   nir_value *three = blorp_nir_select_component_range(&s.b, scalars, s.input, 0, 3);
   ASSERT_TRUE(as_bcsel(three, s.input, &root));
   // An odd count splits with the smaller half low: of three scalars, one goes left of mid = 1 and
   // two go right.
   EXPECT_EQ(root.mid, 1);
   EXPECT_EQ(root.low, scalars[0]);
   ASSERT_TRUE(as_bcsel(root.high, s.input, &right));
   EXPECT_EQ(right.mid, 2);
   EXPECT_EQ(right.low, scalars[1]);
   EXPECT_EQ(right.high, scalars[2]);
   // Runs the tree as well as inspecting it, with one lane for each index from 0 to 3.
   expect_lanes(s, four, {{0}, {1}, {2}, {3}}, {{100}, {101}, {102}, {103}});
}

TEST(BlorpClear, ADynamicSelectOfAVectorPicksTheIndexedComponent)
{
   // The index is the shader's input, unknown while building, so unlike a constant index it has to
   // be resolved at run time.
   lane_shader s(1, 32);
   const nir_const_slot v[4] = {nir_const_slot_of_uint(7, 32), nir_const_slot_of_uint(8, 32),
                                nir_const_slot_of_uint(9, 32), nir_const_slot_of_uint(10, 32)};
   nir_value *vec = nir_builder_const(&s.b, 4, 32, v);
   nir_value *picked = blorp_nir_extract_component_dynamic(&s.b, vec, s.input);
   expect_lanes(s, picked, {{0}, {1}, {2}, {3}}, {{7}, {8}, {9}, {10}});
}

TEST(BlorpClear, ExtractBitShiftsAndMasks)
{
   {
      lane_shader s(1, 32);
      nir_value *bit = blorp_nir_extract_bit(&s.b, s.input, 5);
      EXPECT_EQ(bit->bit_size, 32u);
      // Bit 5 is set in 0x20 and clear in 0x1f. All ones needs the mask, since the shift alone
      // leaves 0x07ffffff, and 0x40 shifts to 2, which must mask to 0.
      expect_lanes(s, bit, {{0x20}, {0x1f}, {0xffffffffu}, {0x40}}, {{1}, {0}, {1}, {0}});
   }
   {
      lane_shader s(1, 64);
      // Bit 40 lies in the upper word, so the shift must be done at 64 bits. The second lane sets
      // all the other bits and must still give 0.
      nir_value *bit = blorp_nir_extract_bit(&s.b, s.input, 40);
      EXPECT_EQ(bit->bit_size, 64u);
      expect_lanes(s, bit, {{1ull << 40}, {~(1ull << 40)}}, {{1}, {0}}, ~0ull);
   }
}

} // namespace
