// Shader binaries: creation with relocations applied for the instruction-pool offset, the
// serialized form and its round trip to a new offset, the reader's refusals of damaged entries,
// the cache helpers, and binaries in application pipeline caches through their data.
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "driver_fixture.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "shader_bin_fixture.h"
#include "util/containers/blob.h"
#include "util/cache/disk_cache.h"

namespace {

// Device descriptions passed to make_device. Several tests loop over both, so whatever those tests
// expect has to hold on both devices.
const char kGen8[] = "[device]\ndescription = vmr_gt2\n";
const char kGen7[] = "[device]\ndescription = mgt_gt2\ncmd_parser_version = 9\n";

std::vector<uint8_t> serialize(ozk_kernel_bin *bin)
{
   // The blob's storage is released with free, so the bytes are copied into a vector first and the
   // caller has nothing to release.
   blob_buffer blob;
   blob_buffer_init(&blob);
   EXPECT_TRUE(ozk_kernel_bin_serialize(&bin->base, &blob));
   std::vector<uint8_t> out(blob.data, blob.data + blob.size);
   free(blob.data);
   return out;
}

// Runs the reader alone, with no device or cache involved. read_back feeds the same bytes to the
// full deserializer, so the refusal tests use both: this one for the reader's verdict, the other
// for what a cache lookup would get.
bool parses(const std::vector<uint8_t> &bytes)
{
   blob_cursor cursor;
   blob_cursor_init(&cursor, bytes.data(), bytes.size());
   ozk_kernel_bin_view view;
   return ozk_kernel_bin_parse(&cursor, &view);
}

// The low 32 bits of the absolute address of a kernel's constant data. The sum may be wider than
// 32 bits; the cast keeps the half that an ADDR_LOW relocation writes.
uint32_t const_data_low(uint32_t kernel_offset, uint32_t const_offset)
{
   return uint32_t(OZK_INSTRUCTION_POOL_ADDRESS + kernel_offset + const_offset);
}

// With SHADER_BIN_SEED_DIR set, the serialized binaries of these tests are written there: they
// are the seeds of the reader's fuzz corpus.
void write_seed(const char *name, const std::vector<uint8_t> &bytes)
{
   // The ASSERT below needs a function returning void, and on failure it leaves this helper alone:
   // the calling test is marked failed but runs on.
   const char *dir = getenv("SHADER_BIN_SEED_DIR");
   if (!dir)
      return;
   FILE *f = fopen((std::string(dir) + "/" + name).c_str(), "wb");
   ASSERT_NE(nullptr, f);
   fwrite(bytes.data(), 1, bytes.size(), f);
   fclose(f);
}

// Fixture that tracks the binaries a test makes, so they are released while the device still
// exists. A test calls make_device first, then create or read_back. Tests that loop over scenarios
// call release_all and TearDown at the end of each pass and make a new device in the next.
class ShaderBins : public device_fixture {
 protected:
   // The shader disk cache would answer lookups with binaries of earlier runs.
   scoped_env no_disk_cache{"ZORN_SHADER_CACHE_DISABLE", "true"};
   // One entry for each reference held, not for each binary: a test that gets the same binary from
   // a store and a find pushes it twice, and release_all then releases it twice.
   std::vector<ozk_kernel_bin *> bins;
   void release_all()
   {
      for (ozk_kernel_bin *b : bins)
         vk_cache_object_release(&device->vk, &b->base);
      bins.clear();
   }
   void TearDown() override
   {
      // The framework calls this after the test body, even when the body has already called it
      // between scenarios or make_device failed, so the device may be null. The release has to
      // come before the base TearDown because it needs the device.
      if (device)
         release_all();
      device_fixture::TearDown();
   }
   ozk_kernel_bin *create(const shader_bin_parts &parts, const void *key = "key", size_t key_size = 3)
   {
      // Null means the parts were refused, which some tests expect, so the result is checked by
      // the caller and nothing is tracked for it. The default key is the same for every call;
      // binaries made here are still separate objects.
      ozk_kernel_bin *b = ozk_kernel_bin_create(device, key, key_size, &parts.src);
      if (b)
         bins.push_back(b);
      return b;
   }
   ozk_kernel_bin *read_back(const std::vector<uint8_t> &bytes)
   {
      blob_cursor cursor;
      blob_cursor_init(&cursor, bytes.data(), bytes.size());
      // Null means the entry was refused. A binary that is accepted against a test's expectation
      // is still tracked, so a failing check does not leak it.
      auto *b = (ozk_kernel_bin *)ozk_kernel_bin_deserialize(device->vk.default_pipeline_cache, "key",
                                                             3, &cursor);
      if (b)
         bins.push_back(b);
      return b;
   }
};

// Checks the two relocation sites of the fixture's kernel against the offset this binary landed
// at. The move sits at byte 16 and its immediate is the last 4 of its 16 bytes, so it is read at
// 28; the plain word is at 40 and has a delta of 4. For a binary at pool offset 128 the word holds
// 132, and the immediate holds the low half of the pool address plus 128 + 64.
void expect_relocated(const ozk_kernel_bin *bin)
{
   const auto *code = (const uint8_t *)bin->kernel.map;
   const uint32_t offset = ozk_kernel_bin_offset(bin);
   EXPECT_EQ(const_data_low(offset, 64), get32(code, 16 + 12)) << "the move's immediate";
   EXPECT_EQ(offset + 4, get32(code, 40)) << "the start offset plus its delta";
}

TEST_F(ShaderBins, CreationCopiesEverythingAndRelocatesForItsOffset)
{
   for (const char *scenario : {kGen8, kGen7}) {
      ASSERT_EQ(VK_SUCCESS, make_device(scenario));
      shader_bin_parts parts;
      ozk_kernel_bin *bin = create(parts);
      ASSERT_NE(nullptr, bin);
      EXPECT_EQ(1u, bin->base.ref_count);
      EXPECT_EQ(3u, bin->base.key_size);
      EXPECT_NE((const void *)"key", bin->base.key);
      EXPECT_EQ(0, memcmp("key", bin->base.key, 3));
      EXPECT_EQ(4u, bin->stage);
      EXPECT_EQ(80u, bin->kernel_size);
      // Kernels start on 64-byte boundaries in the pool.
      EXPECT_EQ(0, bin->kernel.offset % 64);
      expect_relocated(bin);
      const auto *code = (const uint8_t *)bin->kernel.map;
      // The last relocated word covers bytes 40 to 43, so 44 up to the end at 80, 36 bytes, must
      // be untouched.
      EXPECT_EQ(0, memcmp(code + 44, parts.kernel.data() + 44, 36)) << "the rest is the kernel";
      const pav_program_info *prog = bin->prog_data;
      EXPECT_EQ(560u, bin->prog_data_size);
      // The pointer must differ while the contents match: the parts are destroyed at the end of
      // this pass, so a binary that kept the caller's array would dangle. The surface entries
      // below are checked in the same way.
      EXPECT_NE(parts.relocs, prog->relocs.get());
      EXPECT_EQ(0, memcmp(parts.relocs, prog->relocs.get(), sizeof(parts.relocs)));
      ASSERT_NE(nullptr, prog->params.get());
      // The source gives a count of 5 but no values; the binary has its own array of that length,
      // filled with zeros.
      for (uint32_t i = 0; i < 5; i++)
         EXPECT_EQ(0u, prog->params.get()[i]);
      EXPECT_EQ(3u, bin->num_stats);
      EXPECT_EQ(0, memcmp(parts.stats, bin->stats, sizeof(parts.stats)));
      EXPECT_EQ(nullptr, bin->xfb_info);
      EXPECT_NE(parts.surfaces, bin->bind_map.surface_entries);
      EXPECT_EQ(0, memcmp(parts.surfaces, bin->bind_map.surface_entries, sizeof(parts.surfaces)));
      EXPECT_EQ(0, memcmp(parts.samplers, bin->bind_map.sampler_entries, sizeof(parts.samplers)));
      // The binaries must go before TearDown takes away the device they belong to.
      release_all();
      TearDown();
   }
}

// A null key of size 0 is valid input: creation succeeds and the key stays null rather than
// pointing at an empty allocation.
TEST_F(ShaderBins, AnEmptyKeyIsNotCopied)
{
   ASSERT_EQ(VK_SUCCESS, make_device(kGen8));
   shader_bin_parts parts;
   ozk_kernel_bin *bin = create(parts, nullptr, 0);
   ASSERT_NE(nullptr, bin);
   EXPECT_EQ(nullptr, bin->base.key);
   EXPECT_EQ(0u, bin->base.key_size);
}

TEST_F(ShaderBins, RoundTripLandsAtANewOffsetWithRelocationsReapplied)
{
   ASSERT_EQ(VK_SUCCESS, make_device(kGen8));
   shader_bin_parts parts;
   // Zeroed memory, so that the fields not set here compare and serialize predictably. The size
   // covers the header and two outputs, matching output_count.
   nir_xfb_info *xfb = (nir_xfb_info *)calloc(1, nir_xfb_info_size(2));
   xfb->output_count = 2;
   xfb->buffers_written = 1;
   xfb->outputs[1].location = 33;
   parts.src.xfb_info = xfb;
   parts.src.xfb_size = nir_xfb_info_size(2);
   ozk_kernel_bin *first = create(parts);
   // Freed before the binary is serialized, so the feedback data in the bytes can come from the
   // binary's own copy alone.
   free(xfb);
   ASSERT_NE(nullptr, first);
   const std::vector<uint8_t> bytes = serialize(first);

   ozk_kernel_bin *copy = read_back(bytes);
   ASSERT_NE(nullptr, copy);
   // Both binaries are alive at once and so cannot share a place in the pool. Different offsets
   // are what make the relocation check on the copy meaningful: stale values from the first one
   // would fail it.
   EXPECT_NE(first->kernel.offset, copy->kernel.offset) << "the first one still holds its state";
   expect_relocated(copy);
   // The first relocated word is at 16 + 12 = 28, so bytes 0 to 27 must be the same in both.
   EXPECT_EQ(0, memcmp(first->kernel.map, copy->kernel.map, 16 + 12))
      << "bytes before the first relocation site are the kernel's";
   // Program data equal but for the two pointers, which are the copy's own.
   pav_program_info a = *first->prog_data, b = *copy->prog_data;
   EXPECT_EQ((const void *)(copy->prog_data->relocs.get()), (const void *)(copy->prog_data->relocs.get()));
   EXPECT_NE(first->prog_data->relocs.get(), copy->prog_data->relocs.get());
   EXPECT_EQ(0, memcmp(first->prog_data->relocs.get(), copy->prog_data->relocs.get(), 32));
   // These are copies by value, so clearing the pointer fields leaves the binaries intact. With
   // the pointers gone, the rest of the common part can be compared as raw bytes; the stage's own
   // part, up to 560 bytes, is compared next.
   a.relocs.bits = b.relocs.bits = a.params.bits = b.params.bits = 0;
   EXPECT_EQ(0, memcmp(&a, &b, sizeof(a)));
   EXPECT_EQ(0, memcmp((const uint8_t *)first->prog_data + sizeof(a),
                       (const uint8_t *)copy->prog_data + sizeof(b), 560 - sizeof(a)));
   EXPECT_EQ(0, memcmp(first->stats, copy->stats, sizeof(first->stats)));
   EXPECT_EQ(3u, copy->num_stats);
   ASSERT_NE(nullptr, copy->xfb_info);
   EXPECT_EQ(2u, copy->xfb_info->output_count);
   EXPECT_EQ(33u, copy->xfb_info->outputs[1].location);
   const ozk_bind_map &m = copy->bind_map;
   // Reads 96 bytes from the start of the surface digest, which relies on the three 32-byte
   // digests lying next to each other in the bind map.
   EXPECT_EQ(0, memcmp(first->bind_map.surface_digest, m.surface_digest, 96)) << "three digests";
   EXPECT_EQ(2u, m.surface_count);
   EXPECT_EQ(1u, m.sampler_count);
   EXPECT_EQ(0, memcmp(parts.surfaces, m.surface_entries, sizeof(parts.surfaces)));
   EXPECT_EQ(0, memcmp(parts.samplers, m.sampler_entries, sizeof(parts.samplers)));
   EXPECT_EQ(0, memcmp(parts.map.push_ranges, m.push_ranges, sizeof(m.push_ranges)));
   // Written again, the copy gives the same bytes but at its relocation sites: pointers are not
   // part of the form.
   std::vector<uint8_t> again = serialize(copy), expected = bytes;
   ASSERT_EQ(expected.size(), again.size());
   // The kernel starts at byte 8 of the serialized form, after the stage and the kernel size, so
   // the sites at 28 and 40 are at 36 and 48 here. They hold values for each binary's own offset;
   // copying them over leaves the rest of the entry to be compared exactly.
   for (size_t site : {size_t(8 + 28), size_t(8 + 40)})
      memcpy(expected.data() + site, again.data() + site, 4);
   EXPECT_EQ(expected, again);
   write_seed("fragment_xfb", bytes);
}

TEST_F(ShaderBins, SerializedFormHasItsFieldsWhereTheFormatSays)
{
   ASSERT_EQ(VK_SUCCESS, make_device(kGen8));
   // The four sizes cover each possible padding after the kernel. It starts at 8, so 80 ends at 88
   // and needs none, while 81, 82 and 83 end at 89, 90 and 91 and need 3, 2 and 1 bytes to reach
   // 92.
   for (uint32_t k : {80u, 81u, 82u, 83u}) {
      shader_bin_parts parts(k);
      ozk_kernel_bin *bin = create(parts);
      ASSERT_NE(nullptr, bin);
      const std::vector<uint8_t> bytes = serialize(bin);
      const shader_bin_offsets at(k);
      ASSERT_EQ(at.end, bytes.size()) << k;
      EXPECT_EQ(4u, get32(bytes.data(), 0));
      EXPECT_EQ(k, get32(bytes.data(), at.kernel_size));
      // Padding must be zero, not leftover memory, or equal binaries could serialize to different
      // bytes. For a kernel of 80 bytes the loop has nothing to check.
      for (size_t pad = at.kernel + k; pad < at.prog_size; pad++)
         EXPECT_EQ(0u, bytes[pad]) << "alignment before the program-data size, kernel " << k;
      EXPECT_EQ(560u, get32(bytes.data(), at.prog_size));
      EXPECT_EQ(3u, get32(bytes.data(), at.num_stats));
      EXPECT_EQ(0u, get32(bytes.data(), at.xfb_size));
      EXPECT_EQ(2u, get32(bytes.data(), at.surface_count));
      EXPECT_EQ(1u, get32(bytes.data(), at.sampler_count));
      // A relocation record is four 32-bit words, id, kind, offset and delta, so the offset is at
      // byte 8 of the record.
      EXPECT_EQ(16u, get32(bytes.data(), at.relocs + 8)) << "first relocation's offset";
      EXPECT_TRUE(parses(bytes));
      write_seed(("fragment_kernel_" + std::to_string(k)).c_str(), bytes);
   }
}

// Every field a damaged or hostile entry could use to make the driver read, allocate or write
// out of bounds is refused.
TEST_F(ShaderBins, TheReaderRefusesEveryFieldItCannotUse)
{
   ASSERT_EQ(VK_SUCCESS, make_device(kGen8));
   shader_bin_parts parts;
   const std::vector<uint8_t> good = serialize(create(parts));
   // The undamaged entry has to be accepted first; otherwise the refusals below would prove
   // nothing.
   ASSERT_TRUE(parses(good));
   const shader_bin_offsets at(80);
   const size_t prog = at.prog;
   // Turns an offset within the program data into one within the entry. For this 80-byte kernel
   // the program data starts at 92: 8 for the header, 80 for the kernel and 4 for the program-data
   // size.
   auto field = [&](size_t offset_in_prog) { return prog + offset_in_prog; };
   struct damage {
      const char *what;
      std::function<void(std::vector<uint8_t> &)> apply;
   };
   // Each case breaks one rule, often by the smallest step. A word at 61 ends at 65 and a 16-byte
   // move at 49 also ends at 65, one past the 64-byte program. Constant data of 17 bytes from 64
   // ends at 81 in an 80-byte kernel. Counts are also chosen to wrap: 0x10000002 relocations of 16
   // bytes come to 32 in 32 bits, exactly the size of the real table, and 0x06666667 statistics of
   // 40 bytes come to 24.
   const damage cases[] = {
      {"stage past compute", [&](auto &b) { put32(b, 0, 6); }},
      {"kernel size 0", [&](auto &b) { put32(b, at.kernel_size, 0); }},
      {"kernel size past the entry", [&](auto &b) { put32(b, at.kernel_size, 0x7fffffff); }},
      {"program-data size of another stage", [&](auto &b) { put32(b, at.prog_size, 156); }},
      {"program-data size past the reader's buffer", [&](auto &b) { put32(b, at.prog_size, 564); }},
      {"program size past the kernel",
       [&](auto &b) { put32(b, field(offsetof(pav_program_info, program_size)), 84); }},
      {"constant data past the kernel",
       [&](auto &b) { put32(b, field(offsetof(pav_program_info, const_data_size)), 17); }},
      {"constant-data range that wraps in 32 bits",
       [&](auto &b) {
          // In 32 bits 0xfffffff8 + 0x10 is 8, which would look like a range ending well inside
          // the kernel. The check has to be made without that wrap.
          put32(b, field(offsetof(pav_program_info, const_data_offset)), 0xfffffff8);
          put32(b, field(offsetof(pav_program_info, const_data_size)), 0x10);
       }},
      {"parameter count whose array size wraps",
       [&](auto &b) { put32(b, field(offsetof(pav_program_info, nr_params)), 0x40000001); }},
      {"relocation count whose byte size wraps",
       [&](auto &b) { put32(b, field(offsetof(pav_program_info, num_relocs)), 0x10000002); }},
      {"relocation count past the entry",
       [&](auto &b) { put32(b, field(offsetof(pav_program_info, num_relocs)), 20); }},
      {"a word relocation past the program", [&](auto &b) { put32(b, at.relocs + 16 + 8, 61); }},
      {"a move relocation past the program", [&](auto &b) { put32(b, at.relocs + 8, 49); }},
      {"a relocation offset that wraps", [&](auto &b) { put32(b, at.relocs + 8, 0xfffffff8); }},
      {"an unknown relocation kind", [&](auto &b) { put32(b, at.relocs + 4, 2); }},
      {"a SIMD16 program outside the kernel",
       [&](auto &b) { put32(b, field(offsetof(pav_fragment_program_info, prog_offset_16)), 80); }},
      {"four statistics records", [&](auto &b) { put32(b, at.num_stats, 4); }},
      {"a statistics count whose size wraps", [&](auto &b) { put32(b, at.num_stats, 0x06666667); }},
      {"transform feedback shorter than its header", [&](auto &b) { put32(b, at.xfb_size, 23); }},
      {"transform feedback past the entry", [&](auto &b) { put32(b, at.xfb_size, 0xffffffff); }},
      {"surface count past the table", [&](auto &b) { put32(b, at.surface_count, 257); }},
      {"sampler count past the table", [&](auto &b) { put32(b, at.sampler_count, 257); }},
      {"surface count past the entry", [&](auto &b) { put32(b, at.surface_count, 200); }},
      {"a byte left over", [&](auto &b) { b.push_back(0); }},
   };
   // Each case starts from a fresh copy of the good entry, so a refusal comes from that one damage
   // and not from an earlier one.
   for (const damage &d : cases) {
      std::vector<uint8_t> bytes = good;
      d.apply(bytes);
      EXPECT_FALSE(parses(bytes)) << d.what;
      EXPECT_EQ(nullptr, read_back(bytes)) << d.what;
   }
   // Every proper prefix, from the empty entry to one byte short, must be refused, so a cut at any
   // field boundary or inside any field is covered.
   for (size_t len = 0; len < good.size(); len++)
      ASSERT_FALSE(parses(std::vector<uint8_t>(good.begin(), good.begin() + len))) << len;
}

// The parts of a binary of another stage: the fragment parts' kernel, relocations and bind map
// with that stage's program data, holding what its compile would give.
void make_stage(shader_bin_parts &parts, uint32_t stage)
{
   // The parts were built as a fragment shader. The common head is kept, with its sizes,
   // relocations and parameter count, but the rest is cleared because another stage would read the
   // fragment fields as its own.
   auto *base = (pav_program_info *)parts.prog;
   if (stage != OZK_STAGE_FS)
      memset(parts.prog + sizeof(pav_program_info), 0, sizeof(parts.prog) - sizeof(pav_program_info));
   base->stage = stage;
   // The stage is held both here and in the program data, and the program-data size follows from
   // it. All three are changed together, so the entry describes one stage consistently.
   parts.src.stage = stage;
   parts.src.prog_data_size = pav_program_info_size(stage);
   if (stage == OZK_STAGE_CS) {
      auto *cs = (pav_compute_program_info *)parts.prog;
      cs->local_size[0] = 64;
      cs->local_size[1] = cs->local_size[2] = 1;
      cs->prog_mask = 1;
      // The counts agree with each other: 8 dwords fill one 32-byte register, and 16 dwords fill
      // two, 64 bytes. The push range set below has length 3, the sum of both. Changing one of
      // these numbers means changing the others too, or the undamaged entry may be refused.
      cs->per_thread = {8, 1, 32};
      cs->cross_thread = {16, 2, 64};
      // The push-constant range is the pushed data, within the push block.
      parts.map.push_ranges[0] = {0, OZK_BIND_SET_PUSH_CONSTANTS, 0, 0, 3};
   } else if (stage != OZK_STAGE_FS) {
      auto *vue = (pav_vue_program_info *)parts.prog;
      vue->urb_entry_size = 2;
      vue->urb_read_length = 1;
      vue->dispatch_mode = 3;
      vue->vue_map.slot_count = 2;
      // The memset above left zeros, and 0 is itself a slot index; -1 leaves the varyings without
      // a slot.
      for (int8_t &v : vue->vue_map.varying_slot)
         v = -1;
   }
}

// Values that the hardware-state packers would turn into wrong or overflowing fields: each
// entry is refused when it is read (a cache miss), while the undamaged entry of the same stage
// is accepted.
TEST_F(ShaderBins, TheReaderRefusesProgramDataTheDeviceCannotRun)
{
   // One damaged field: the low bytes of value are written over the field at offset in the program
   // data of the good entry for that stage.
   struct mutation {
      uint32_t stage;
      const char *field;
      size_t offset; // in the program data
      uint32_t bytes;
      uint32_t value;
   };
// Each macro expands to the first three members of a mutation, the stage, the field's name as text
// and its offset, so a row adds just the width and the value.
#define CS(f) OZK_STAGE_CS, #f, offsetof(pav_compute_program_info, f)
#define FS(f) OZK_STAGE_FS, #f, offsetof(pav_fragment_program_info, f)
#define VS(f) OZK_STAGE_VS, #f, offsetof(pav_vs_program_info, f)
#define TCS(f) OZK_STAGE_TCS, #f, offsetof(pav_tcs_program_info, f)
#define TES(f) OZK_STAGE_TES, #f, offsetof(pav_tes_program_info, f)
#define GS(f) OZK_STAGE_GS, #f, offsetof(pav_gs_program_info, f)
   // Every row runs on both devices, so a value belongs here only if both refuse it. Some values
   // are small steps such as 33 or 17, others are huge or negative when read as signed: 0xfffffffe
   // is -2, and the byte 0x80 is -128. The 17 cross-thread dwords need 68 bytes, which no longer
   // agrees with the 2 registers and 64 bytes that make_stage sets.
   const mutation cases[] = {
      {CS(base.total_scratch), 4, 0xffffffff},
      {CS(base.total_scratch), 4, 4u << 20},
      {CS(base.total_shared), 4, 0x10001},
      {CS(local_size[0]), 4, 0xfb40},
      {CS(local_size[1]), 4, 0},
      {CS(local_size[2]), 4, 32}, // 64 x 1 x 32 invocations
      {CS(prog_mask), 4, 0},
      {CS(prog_mask), 4, 9},
      {CS(prog_offset[0]), 4, 32}, // inside the kernel, but no kernel start pointer reaches it
      {CS(per_thread.regs), 4, 0xffff},
      {CS(per_thread.size), 4, 0x7fffffff},
      {CS(cross_thread.regs), 4, 0x100},
      {CS(cross_thread.dwords), 4, 17},
      {FS(base.total_scratch), 4, 0xffffffff},
      {FS(base.total_scratch), 4, 3072},
      {FS(base.total_scratch), 4, 512},
      {FS(base.dispatch_grf_start_reg), 4, 128},
      {FS(dispatch_grf_start_reg_16), 1, 0xff},
      {FS(num_varying_inputs), 4, 33},
      {FS(urb_setup[7]), 4, 32},
      {FS(urb_setup[7]), 4, 0xfffffffe},
      {FS(urb_setup_attribs_count), 1, 65},
      {VS(base.base.total_scratch), 4, 0x80000001},
      {VS(base.base.dispatch_grf_start_reg), 4, 32},
      {VS(base.urb_entry_size), 4, 513},
      {VS(base.urb_entry_size), 4, 0xffff},
      {VS(base.urb_read_length), 4, 64},
      {VS(base.dispatch_mode), 4, 4},
      {VS(base.vue_map.slot_count), 4, 113},
      {VS(base.vue_map.slot_count), 4, 0xffffffff},
      {VS(base.vue_map.varying_slot[3]), 1, 0x80},
      {TCS(instances), 4, 17},
      {TES(base.urb_read_length), 4, 128},
      {TES(partitioning), 4, 3},
      {TES(domain), 4, 3},
      {TES(output_topology), 4, 4},
      {GS(base.base.dispatch_grf_start_reg), 4, 16},
      {GS(invocations), 4, 33},
      {GS(output_vertex_size_hwords), 4, 33},
      {GS(control_data_header_size_hwords), 4, 16},
      {GS(control_data_format), 4, 2},
      {GS(vertices_in), 4, 7},
      {GS(static_vertex_count), 4, 1024},
      {GS(static_vertex_count), 4, 0xfffffffe},
   };
#undef CS
#undef FS
#undef VS
#undef TCS
#undef TES
#undef GS
   for (const char *scenario : {kGen8, kGen7}) {
      ASSERT_EQ(VK_SUCCESS, make_device(scenario));
      std::vector<uint8_t> good[OZK_SHADER_STAGE_COUNT];
      // A good entry is made for each stage on the current device and must read back, so a refusal
      // below is due to the mutation and not to the stage's base data.
      for (uint32_t stage = 0; stage < OZK_SHADER_STAGE_COUNT; stage++) {
         shader_bin_parts parts;
         make_stage(parts, stage);
         ozk_kernel_bin *bin = create(parts);
         ASSERT_NE(nullptr, bin) << "stage " << stage;
         good[stage] = serialize(bin);
         ASSERT_NE(nullptr, read_back(good[stage])) << "stage " << stage;
         // Compares addresses, not text: the loop variable holds the array's own address. The
         // seeds are written on one pass so the second does not overwrite them.
         if (scenario == kGen8)
            write_seed(("stage_" + std::to_string(stage)).c_str(), good[stage]);
      }
      // The offsets of a 560-byte fragment entry hold for every stage up to its program data.
      const shader_bin_offsets at(80);
      for (const mutation &m : cases) {
         std::vector<uint8_t> bytes = good[m.stage];
         // Keeps a row from writing past its stage's program data, where it would damage the
         // relocation table instead of the field it names.
         ASSERT_LE(m.offset + m.bytes, pav_program_info_size(m.stage)) << m.field;
         // Copies the first bytes of a 32-bit value, which are its low ones on a little-endian
         // machine, so a one-byte row writes just its own byte.
         memcpy(bytes.data() + at.prog + m.offset, &m.value, m.bytes);
         EXPECT_EQ(nullptr, read_back(bytes)) << "stage " << m.stage << ": " << m.field << " = 0x"
                                              << std::hex << m.value;
      }
      // The push ranges: more registers than a stage pushes, or push constants past their block.
      for (const auto &[what, range, value] : {std::tuple{"total length", 1, 63u},
                                               std::tuple{"push-constant end", 0, 9u}}) {
         std::vector<uint8_t> bytes = good[OZK_STAGE_FS];
         // A push range is 8 bytes with its length in the last one. Setting range 1 to 63 gives 65
         // registers with the 2 of range 0; setting range 0 to 9 asks for 288 bytes of push
         // constants at 32 bytes a register. The fragment entry is used because the position of
         // the ranges depends on its 560 bytes of program data.
         bytes[at.push_ranges + 8 * range + 7] = (uint8_t)value;
         EXPECT_EQ(nullptr, read_back(bytes)) << what;
      }
      release_all();
      TearDown();
   }
}

// Compute scratch goes up to 2 MiB a thread: on generation 7, whose threads take at most 12 KiB,
// the rest in chunks past the threads' spaces.
TEST_F(ShaderBins, ComputeScratchIsBoundedByTheGeneration)
{
   // Both devices have the same limit, so 2097152 bytes is accepted and 2098176 is refused on
   // each.
   for (const auto &[scenario, largest] : {std::pair{kGen7, 2u << 20}, std::pair{kGen8, 2u << 20}}) {
      ASSERT_EQ(VK_SUCCESS, make_device(scenario));
      for (uint32_t size : {largest, largest + 1024}) {
         shader_bin_parts parts;
         make_stage(parts, OZK_STAGE_CS);
         ((pav_program_info *)parts.prog)->total_scratch = size;
         // Here creation itself refuses the size, before there is anything to serialize. The
         // binary that is accepted is tracked by create and released at the end of the pass.
         EXPECT_EQ(size == largest, create(parts) != nullptr) << size;
      }
      release_all();
      TearDown();
   }
}

// An entry in the shader disk cache goes through the same reader as imported data: a damaged
// one is a miss for a process that uses no pipeline cache of its own.
TEST_F(ShaderBins, DamagedEntriesOfTheDiskCacheAreMisses)
{
   // A writable array and not a pointer to a literal, since mkdtemp replaces the six X characters
   // in place.
   char dir[] = "/tmp/shader-bin-disk-XXXXXX";
   ASSERT_NE(nullptr, mkdtemp(dir));
   scoped_env disk{"ZORN_SHADER_CACHE_DISABLE", "false"};
   // Both variables are set before make_device so that the device comes up with its disk cache
   // enabled and in this directory. The fixture's own setting has it disabled.
   disk.set("ZORN_SHADER_CACHE_DIR", dir);
   ASSERT_EQ(VK_SUCCESS, make_device(kGen8));
   disk_cache_instance *cache = device->physical->vk.disk_cache;
   ASSERT_NE(nullptr, cache);
   shader_bin_parts parts;
   make_stage(parts, OZK_STAGE_CS);
   const std::vector<uint8_t> good = serialize(create(parts));
   std::vector<uint8_t> bad = good;
   const uint32_t scratch = 0xffffffff;
   // Only the scratch size is changed, so the entry keeps a valid layout and is refused for its
   // value.
   memcpy(bad.data() + shader_bin_offsets(80).prog + offsetof(pav_program_info, total_scratch),
          &scratch, 4);
   const uint8_t good_key[4] = {1, 1, 1, 1}, bad_key[4] = {2, 2, 2, 2};
   using stored_entry = std::pair<const uint8_t *, const std::vector<uint8_t> *>;
   for (const auto &[key, bytes] : {stored_entry{good_key, &good}, stored_entry{bad_key, &bad}}) {
      uint8_t disk_key[DISK_CACHE_KEY_SIZE];
      disk_cache_make_key(cache, key, 4, disk_key);
      disk_cache_store(cache, disk_key, bytes->data(), bytes->size(), nullptr);
      // Stores are written by the cache's own thread.
      void *stored = nullptr;
      uint32_t size = 0;
      // Polls for up to 500 x 10 ms, about 5 seconds, and stops at the first fetch that returns
      // data. Waiting for the damaged entry as well matters: its later miss then cannot be a store
      // that had not finished.
      for (int i = 0; i < 500 && !(stored = disk_cache_fetch(cache, disk_key, &size)); i++)
         usleep(10000);
      ASSERT_NE(nullptr, stored);
      free(stored);
   }
   // A null cache means the device's default one, and the null last argument means the caller does
   // not want to know about application hits.
   ozk_kernel_bin *found = ozk_device_find_kernel(device, nullptr, good_key, 4, nullptr);
   ASSERT_NE(nullptr, found) << "the undamaged entry comes from the disk cache";
   bins.push_back(found);
   EXPECT_EQ(nullptr, ozk_device_find_kernel(device, nullptr, bad_key, 4, nullptr));
   release_all();
   // The device is taken down before the directory is removed, so its cache is no longer using the
   // files.
   TearDown();
   ASSERT_EQ(0, system((std::string("rm -rf ") + dir).c_str()));
}

TEST_F(ShaderBins, TransformFeedbackSizeMustMatchItsOutputCount)
{
   ASSERT_EQ(VK_SUCCESS, make_device(kGen8));
   shader_bin_parts parts;
   // The vector starts zeroed and is sized for one output, so the header's count and the size
   // agree until the count is changed below.
   std::vector<uint8_t> xfb(nir_xfb_info_size(1));
   ((nir_xfb_info *)xfb.data())->output_count = 1;
   parts.src.xfb_info = xfb.data();
   parts.src.xfb_size = (uint32_t)xfb.size();
   std::vector<uint8_t> bytes = serialize(create(parts));
   ASSERT_TRUE(parses(bytes));
   const shader_bin_offsets at(80);
   // The header claims three outputs where the entry carries one.
   const size_t count_at = at.xfb_size + 4 + offsetof(nir_xfb_info, output_count);
   // Overwrites the low byte of the little-endian count, turning 1 into 3, while the stored size
   // still covers one output. The offsets helper assumes no feedback data, but its positions up to
   // and including the feedback size still hold here.
   bytes[count_at] = 3;
   EXPECT_FALSE(parses(bytes));
}

TEST_F(ShaderBins, OnlyApplicationCachesReportApplicationHits)
{
   ASSERT_EQ(VK_SUCCESS, make_device(kGen8));
   shader_bin_parts parts;
   const uint8_t key[36] = {4, 0, 0, 0, 9};
   ozk_kernel_bin *stored = ozk_device_store_kernel(device, nullptr, key, sizeof(key), &parts.src);
   ASSERT_NE(nullptr, stored);
   bins.push_back(stored);
   // Starts as true so that the check for false shows that the lookup writes the flag on a hit in
   // the default cache. It is set again before the lookup that misses.
   bool app_hit = true;
   ozk_kernel_bin *found = ozk_device_find_kernel(device, nullptr, key, sizeof(key), &app_hit);
   ASSERT_EQ(stored, found);
   // The lookup returned a second reference to the same binary, so it is tracked as well.
   bins.push_back(found);
   EXPECT_FALSE(app_hit) << "the device's default cache is not the application's";

   VkPipelineCacheCreateInfo ci = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
   VkPipelineCache handle;
   ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkCreatePipelineCache>("vkCreatePipelineCache")(vk_device, &ci, nullptr, &handle));
   vk_pipeline_cache_obj *cache = vk_pipeline_cache_from_handle(handle);
   app_hit = true;
   // The key is already in the default cache, yet a lookup in the new cache misses: it does not
   // fall back to the default one.
   EXPECT_EQ(nullptr, ozk_device_find_kernel(device, cache, key, sizeof(key), &app_hit));
   EXPECT_FALSE(app_hit);
   ozk_kernel_bin *app = ozk_device_store_kernel(device, cache, key, sizeof(key), &parts.src);
   ASSERT_NE(nullptr, app);
   // A second store of the same key hands back the binary already there.
   ozk_kernel_bin *again = ozk_device_store_kernel(device, cache, key, sizeof(key), &parts.src);
   EXPECT_EQ(app, again);
   found = ozk_device_find_kernel(device, cache, key, sizeof(key), &app_hit);
   EXPECT_EQ(app, found);
   EXPECT_TRUE(app_hit);
   // All three are the same binary, but each call returned a reference of its own, so there are
   // three releases. They are done here and not through bins because the application cache is
   // destroyed right after.
   for (ozk_kernel_bin *b : {app, again, found})
      vk_cache_object_release(&device->vk, &b->base);
   dfn<PFN_vkDestroyPipelineCache>("vkDestroyPipelineCache")(vk_device, handle, nullptr);
}

// Cache data with one good and one damaged binary: the good one is found in a new cache made
// from the data, the damaged one is a miss.
TEST_F(ShaderBins, BinariesTravelThroughPipelineCacheData)
{
   ASSERT_EQ(VK_SUCCESS, make_device(kGen8));
   auto create_cache = dfn<PFN_vkCreatePipelineCache>("vkCreatePipelineCache");
   auto destroy_cache = dfn<PFN_vkDestroyPipelineCache>("vkDestroyPipelineCache");
   auto get_data = dfn<PFN_vkGetPipelineCacheData>("vkGetPipelineCacheData");
   VkPipelineCacheCreateInfo ci = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
   VkPipelineCache first;
   ASSERT_EQ(VK_SUCCESS, create_cache(vk_device, &ci, nullptr, &first));
   shader_bin_parts good, bad;
   const uint8_t key_good[4] = {1, 2, 3, 4}, key_bad[4] = {5, 6, 7, 8};
   vk_pipeline_cache_obj *c = vk_pipeline_cache_from_handle(first);
   // The caller's reference is dropped at once; the cache keeps the binary by itself, as the data
   // read below still contains it.
   vk_cache_object_release(&device->vk, &ozk_device_store_kernel(device, c, key_good, 4, &good.src)->base);
   vk_cache_object_release(&device->vk, &ozk_device_store_kernel(device, c, key_bad, 4, &bad.src)->base);
   size_t size = 0;
   // The usual two calls: with a null pointer the first returns the size, and the second fills a
   // buffer of that size.
   ASSERT_EQ(VK_SUCCESS, get_data(vk_device, first, &size, nullptr));
   std::vector<uint8_t> data(size);
   ASSERT_EQ(VK_SUCCESS, get_data(vk_device, first, &size, data.data()));
   // Gone before the second cache is made, so a binary found there can come only from the data.
   destroy_cache(vk_device, first, nullptr);
   // Find the damaged entry's relocation offset in the data and point it past the program,
   // then give the record the checksum of its new bytes, as an application rewriting the data
   // would: the reader's own checks are what refuse it.
   // A record is {import index 0, key size 4, data size, checksum}, the key, padding to 8, the
   // data.
   const shader_bin_offsets at(80);
   bool damaged = false;
   // Starts at 16 because a record's four header words lie before its key and are read at i - 16
   // to i - 4. The key bytes alone could turn up elsewhere, so the import index, the key size and
   // the data size (972 for this entry) must match too.
   for (size_t i = 16; i + 4 <= data.size() && !damaged; i++)
      if (memcmp(data.data() + i, key_bad, 4) == 0 && get32(data.data(), i - 16) == 0 &&
          get32(data.data(), i - 12) == 4 && get32(data.data(), i - 8) == at.end) {
         // The padding counts from the start of the cache data: a key at 48 ends at 52, and its
         // entry starts at 56.
         const size_t entry = (i + 4 + 7) & ~size_t(7);
         // The first relocation is the 16-byte move, so at 60 it would end at 76, past the 64-byte
         // program.
         put32(data, entry + at.relocs + 8, 60);
         // Must follow the change above, since the checksum covers the entry's new bytes. It is
         // stored in the word just before the key.
         put32(data, i - 4, vk_pipeline_cache_record_checksum(0, key_bad, 4, data.data() + entry, at.end));
         damaged = true;
      }
   // Without this, a search that found nothing would leave both records good, and the miss
   // expected below would fail for a misleading reason.
   ASSERT_TRUE(damaged);

   ci.initialDataSize = data.size();
   ci.pInitialData = data.data();
   VkPipelineCache second;
   ASSERT_EQ(VK_SUCCESS, create_cache(vk_device, &ci, nullptr, &second));
   c = vk_pipeline_cache_from_handle(second);
   bool app_hit = false;
   ozk_kernel_bin *bin = ozk_device_find_kernel(device, c, key_good, 4, &app_hit);
   ASSERT_NE(nullptr, bin);
   EXPECT_TRUE(app_hit);
   // The binary was rebuilt from bytes that were relocated for its old offset, so this shows that
   // relocations are applied again on import.
   expect_relocated(bin);
   EXPECT_EQ(nullptr, ozk_device_find_kernel(device, c, key_bad, 4, nullptr));
   // This binary is not in bins, so its reference is released by hand, while the device is still
   // there.
   vk_cache_object_release(&device->vk, &bin->base);
   destroy_cache(vk_device, second, nullptr);
}

} // namespace
