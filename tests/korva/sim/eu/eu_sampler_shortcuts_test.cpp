// The sampler's shortcuts (the LOD left out where it cannot count and shared by a quad's lanes,
// texels read once per message, channel selects and address modes left out where they change
// nothing, 8-bit normalised channels from a table) give the bits of the full computation: many
// messages of every type, random surfaces (1D to cube, arrays, levels, tilings, multisampled,
// formats of every kind of channel), sampler states (filters, anisotropic ones of every ratio
// among them, mip filters, LOD clamps and biases, address modes, shadow functions) and payloads (quads of nearby coordinates, NaN,
// infinities, integers), each run with and without the shortcuts on the same registers and
// memory, and with the states kept as a dispatch keeps them: the responses and the errors must
// be the same.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korva/backend/isa/pav_eu_send.h"
#include "korva/qsf/qsf_format_codes.h"
#include "korva/sim/eu/eu_dataport.h"
#include "korva/sim/eu/eu_sampler.h"

using namespace ksim::eu;

namespace {

constexpr uint64_t BASE = 0x100000, IMAGE = BASE + 0x10000;
constexpr uint32_t MEM = 0x40000, PAYLOAD = 2, RESPONSE = 64;

struct rng {
   uint64_t s = 88172645463325252ull;
   uint32_t next()
   {
      s ^= s << 13;
      s ^= s >> 7;
      s ^= s << 17;
      return (uint32_t)(s >> 16);
   }
   uint32_t pick(uint32_t n) { return next() % n; }
   float value()
   {
      switch (pick(12)) {
      case 0: return (float)(int)pick(5) - 2.0f;
      case 1: return NAN;
      case 2: return pick(2) ? INFINITY : -INFINITY;
      case 3: return (float)pick(1000) / 999.0f;
      case 4: return (float)pick(40) * 0.25f - 3.0f;
      default: return (float)(next() % 100000) / 25000.0f - 1.5f;
      }
   }
};

// Formats of every kind of channel the sampler reads: 8-bit normalised (linear and sRGB, with
// luminance and intensity), 16-bit normalised, half and single floats, packed small floats,
// integers, a depth format and a compressed one.
const uint32_t formats[] = {QSF_FORMAT_R8G8B8A8_UNORM,    QSF_FORMAT_R8G8B8A8_UNORM_SRGB, QSF_FORMAT_B8G8R8A8_UNORM,
                            QSF_FORMAT_R8_UNORM,          QSF_FORMAT_L8_UNORM,           QSF_FORMAT_I8_UNORM,
                            QSF_FORMAT_R8G8_SNORM,        QSF_FORMAT_R16G16_UNORM,       QSF_FORMAT_R16G16B16A16_FLOAT,
                            QSF_FORMAT_R32_FLOAT,         QSF_FORMAT_R32G32B32A32_FLOAT, QSF_FORMAT_R10G10B10A2_UNORM,
                            QSF_FORMAT_R11G11B10_FLOAT,   QSF_FORMAT_R8G8B8A8_UINT,      QSF_FORMAT_R16_SINT,
                            QSF_FORMAT_R32_UINT,          QSF_FORMAT_R24_UNORM_X8_TYPELESS, QSF_FORMAT_BC1_UNORM};
// Every message type (the common ones more often), and the parameters each carries.
const uint32_t types[] = {0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 17, 18, 20, 29, 30, 31, 0, 1, 2, 3};
const uint32_t parameters[32] = {5, 6, 5, 6, 11, 7, 6, 4, 4, 4, 1, 1, 0, 0, 0, 0,
                                 5, 5, 6, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 4};

struct memory {
   std::vector<uint8_t> bytes = std::vector<uint8_t>(MEM);
   ksim_eu_surface surface;
   ksim_eu_sampler sampler;
   // The memory as a run's memory map holds it, for the messages that reach it through one.
   korva_sim_cs_span span{BASE, BASE + MEM, bytes.data()};
   korva_sim_cs_memory_map map{&span, 1};
};

bool read(void *user, uint64_t a, uint32_t *out, uint32_t n)
{
   const memory &m = *(const memory *)user;
   if (a < BASE || a + 4ull * n > BASE + MEM)
      return false;
   memcpy(out, m.bytes.data() + (a - BASE), 4ull * n);
   return true;
}

ksim_eu_surface random_surface(rng &r)
{
   static const uint32_t kinds[] = {0, 1, 1, 1, 2, 3, 4, 1, 7};
   ksim_eu_surface s;
   s.type = kinds[r.pick(9)];
   s.format = formats[r.pick(sizeof formats / sizeof formats[0])];
   s.base = IMAGE;
   s.width = r.pick(18);
   s.height = r.pick(10);
   s.depth = r.pick(4);
   s.tiling = r.pick(3) == 0 ? 0 : r.pick(2) ? 2 : 3;
   s.pitch = s.tiling ? 512 - 1 : 256 - 1;
   s.array = r.pick(3) == 0;
   s.min_array_element = r.pick(4) == 0 ? 1 : 0;
   s.array_pitch_rows = 16 + 4 * r.pick(4);
   s.mip_count = r.pick(4);
   s.min_lod = r.pick(4) == 0 ? 1 : 0;
   s.resource_min_lod = r.pick(4) == 0 ? 0.5f * (float)r.pick(3) : 0;
   s.valign = r.pick(2) ? 4 : 2;
   s.channel_selects = r.pick(3) == 0 ? (uint16_t)(r.next() & 0x7777) : 0x7654;
   s.bit6_swizzle = r.pick(4) == 0 ? (uint8_t)r.pick(5) : 0;
   s.slabs_3d = r.pick(2);
   if (s.type == 1 && r.pick(4) == 0) {
      s.samples = 1u << r.pick(3);
      s.interleaved = r.pick(2);
   }
   return s;
}

ksim_eu_sampler random_sampler(rng &r)
{
   static const uint32_t mips[] = {0, 1, 3, 0, 1};
   static const float lods[] = {0, 0, 0.5f, 1, 3, 14};
   ksim_eu_sampler s;
   s.min_filter = r.pick(3);
   s.mag_filter = r.pick(3) == 0 ? r.pick(3) : s.min_filter;
   for (uint32_t &a : s.address)
      a = r.pick(3) == 0 ? r.pick(6) : 2;
   s.mip_filter = mips[r.pick(5)];
   s.max_anisotropy = 2 + 2 * r.pick(8);
   s.lod_bias = r.pick(3) == 0 ? r.value() : 0;
   s.min_lod = lods[r.pick(6)];
   s.max_lod = r.pick(2) ? s.min_lod : lods[r.pick(6)];
   s.base_level = r.pick(3) == 0 ? 1 : 0;
   s.lod_preclamp = r.pick(2);
   s.non_normalized = r.pick(6) == 0;
   s.shadow_function = r.pick(8);
   s.cube_override = r.pick(3) == 0;
   s.border_color = 0x100;
   s.border_integer_offset = r.pick(2) ? 64 : 0;
   return s;
}

// The payload: sixteen registers, floats (a quad's later lanes near its first) or integers,
// and the optional header's offsets and channel mask.
void random_payload(rng &r, uint32_t type, bool header, uint8_t *grf)
{
   for (uint32_t reg = 0; reg < 16; reg++) {
      const bool integers = type == 7 || type == 10 || type >= 29 || r.pick(8) == 0;
      uint8_t *at = grf + (PAYLOAD + reg) * 32;
      for (uint32_t e = 0; e < 8; e++) {
         uint32_t v;
         if (integers) {
            v = r.pick(6) == 0 ? r.next() : r.pick(20) - 2;
         } else {
            float f = r.value();
            if (e % 4 && r.pick(3)) {
               float first;
               memcpy(&first, at + (e & ~3u) * 4, 4);
               f = first + (float)r.pick(64) / 256.0f;
            }
            memcpy(&v, &f, 4);
         }
         memcpy(at + 4 * e, &v, 4);
      }
   }
   if (header) {
      uint32_t dw[2] = {r.next() & 0x3ffff, 0};
      if (r.pick(2))
         dw[0] &= ~0xf000u;
      memcpy(grf + PAYLOAD * 32 + 8, dw, 8);
   }
}

struct outcome {
   bool ok;
   std::string error;
   std::vector<uint8_t> response;
};

// The message's outcome and the eight registers of its response (cleared first); where `sent`
// is given, on the registers as they were sent instead (its response over its payload or not).
outcome run(group_state &g, ksim_eu_thread &t, const ksim_eu_insn &insn, uint32_t desc, uint32_t mask,
            const std::vector<uint8_t> *sent = nullptr)
{
   outcome o;
   uint8_t *response = t.grf + insn.dst.nr * 32;
   if (sent)
      memcpy(t.grf, sent->data(), sizeof t.grf);
   else
      memset(response, 0xcd, 8 * 32);
   o.ok = send_message(&g, &t, insn, desc, mask, &o.error);
   o.response.assign(response, response + 8 * 32);
   return o;
}

// The message again with its surface and sampler states kept as a dispatch keeps them (the
// binding-table entry points into the memory map, a dword of each state stands for it), twice:
// the first makes the sampling that is kept, the second takes it as the first left it. Where
// either differs from `want` (the message without them), what differs.
std::string kept_alike(ksim_eu_dispatch &d, group_state &g, ksim_eu_thread &t, const ksim_eu_insn &insn,
                       uint32_t desc, uint32_t mask, const outcome &want, const std::vector<uint8_t> *sent = nullptr)
{
   kept_states kept;
   d.surface_state_dwords = d.sampler_state_dwords = 1;
   g.states = &kept;
   std::string differs;
   for (const char *which : {"the first", "the second"}) {
      const outcome o = run(g, t, insn, desc, mask, sent);
      if (o.ok != want.ok || o.error != want.error || o.response != want.response)
         differs = std::string(which) + " message with the states kept: " + o.error + " / " + want.error;
   }
   g.states = nullptr;
   d.surface_state_dwords = d.sampler_state_dwords = 0;
   return differs;
}

const ksim_eu_device *device(int verx10)
{
   static ksim_eu_device devices[3];
   static const bool made = [] {
      const int gens[3] = {70, 75, 80};
      for (int i = 0; i < 3; i++)
         ksim_eu_device_init(&devices[i], gens[i]);
      return true;
   }();
   (void)made;
   return &devices[verx10 == 70 ? 0 : verx10 == 75 ? 1 : 2];
}

// Random bytes, most image dwords tame floats, so that filters blend real values; binding-table
// entry 0 names a surface state inside the memory.
void fill(rng &r, memory &mem)
{
   for (uint8_t &b : mem.bytes)
      b = (uint8_t)r.next();
   for (uint32_t i = (uint32_t)(IMAGE - BASE); i < MEM; i += 4)
      if (r.pick(4)) {
         const float f = (float)r.pick(1000) / 256.0f;
         memcpy(&mem.bytes[i], &f, 4);
      }
   const uint32_t entry = 0x200;
   memcpy(&mem.bytes[0], &entry, 4);
}

// A dispatch reading the memory's surface and sampler state, through its memory map or not.
ksim_eu_dispatch dispatch(memory &mem, int verx10, bool mapped)
{
   ksim_eu_dispatch d;
   d.device = device(verx10);
   d.read = read;
   d.user = &mem;
   d.map = mapped ? &mem.map : nullptr;
   d.binding_table = d.surface_base = d.dynamic_base = BASE;
   d.surface = [](void *user, uint64_t, ksim_eu_surface *out, std::string *) {
      *out = ((memory *)user)->surface;
      return true;
   };
   d.sampler = [](void *user, uint64_t, ksim_eu_sampler *out, std::string *) {
      *out = ((memory *)user)->sampler;
      return true;
   };
   return d;
}

// The send of a sampler message: SIMD16 for mode 2, else eight channels.
ksim_eu_insn message_insn(uint32_t mode)
{
   ksim_eu_insn insn;
   insn.sfid = PAV_SFID_SAMPLER;
   insn.exec_size = mode == 2 ? 16 : 8;
   insn.src[0].file = insn.dst.file = PAV_GENERAL_REGISTER_FILE;
   insn.src[0].nr = PAYLOAD;
   insn.dst.nr = RESPONSE;
   return insn;
}

TEST(eu_sampler_shortcuts, give_the_bits_of_the_full_computation)
{
   rng r;
   memory mem;
   fill(r, mem);
   static ksim_eu_thread t;
   uint32_t ran = 0;
   static const int gens[3] = {70, 75, 80};
   for (uint32_t n = 0; n < 20000; n++) {
      mem.surface = random_surface(r);
      mem.sampler = random_sampler(r);
      ksim_eu_dispatch d = dispatch(mem, gens[r.pick(3)], r.pick(2));
      group_state g;
      g.d = &d;
      // SIMD4x2, SIMD8 or SIMD16, a parameter count of the type's layout or another.
      const uint32_t mode = r.pick(8) == 0 ? 0 : r.pick(2) ? 1 : 2, w = mode == 2 ? 2 : 1;
      const uint32_t type = types[r.pick(sizeof types / sizeof types[0])];
      const bool header = r.pick(4) == 0;
      const uint32_t params = r.pick(10) == 0 ? r.pick(12) : parameters[type];
      uint32_t mlen = (header ? 1 : 0) + (mode == 0 ? (params + 3) / 4 : params * w);
      mlen = mlen > 15 ? 15 : mlen ? mlen : 1;
      const uint32_t rlen = mode == 0 ? 1 : 4 * w;
      const uint32_t desc = mlen << 25 | rlen << 20 | (header ? 1u : 0) << 19 | mode << 17 | type << 12;
      memset(t.grf, 0, sizeof t.grf);
      random_payload(r, type, header, t.grf);
      const ksim_eu_insn insn = message_insn(mode);
      const uint32_t mask = r.pick(4) == 0 ? r.next() & 0xffff : 0xffff;

      sampler_set_shortcuts(true);
      const outcome fast = run(g, t, insn, desc, mask);
      sampler_set_shortcuts(false);
      const outcome full = run(g, t, insn, desc, mask);
      sampler_set_shortcuts(true);
      ran += full.ok;
      ASSERT_EQ(fast.ok, full.ok) << "message " << n << ": " << fast.error << " / " << full.error;
      ASSERT_EQ(fast.error, full.error) << "message " << n;
      ASSERT_EQ(fast.response, full.response)
         << "message " << n << " of type " << type << ", mode " << mode << ", surface type "
         << mem.surface.type << " of format " << mem.surface.format << ", filters " << mem.sampler.min_filter << "/"
         << mem.sampler.mag_filter << "/" << mem.sampler.mip_filter;
      ASSERT_EQ(kept_alike(d, g, t, insn, desc, mask, fast), "") << "message " << n << " of type " << type;
   }
   // Most messages are ones the sampler carries out.
   EXPECT_GT(ran, 15000u);
}

// The lane loop for 2D surfaces of one sample (texels straight from the memory map's host
// memory, four 8-bit channels decoded at once) against the full computation, case by case:
// formats whose texels it decodes at once and others, linear and tiled layouts, nearest and
// linear filters (integer formats filtered as nearest), every address mode, arrays, levels
// picked by the LOD or blended, channel selects, a level that runs past the mapped memory, and
// tiled levels of many tiles (their texels placed from the parts of their columns and rows) with
// and without the bit-6 swizzle. Each surface is up to `extent` texels wide and tall. Where
// `uniform` is set every lane carries the first lane's LOD or bias, so that the lanes pick one
// level and filter together (the lane loop then reads them as one); where `inside` is set every
// lane's coordinates lie in [0, 1) (the lanes' nearest texels then placed four at a time), but
// for one lane of every third message whose coordinate lies at the edge of [0, 1) or past it.
// `pitch` (bytes less one, 0: the default) gives rows far apart; `over` puts the response on the
// coordinates' registers (the lanes must read them all before any answer lands). Each message
// also runs with the lanes in bulk on the baseline's vectors (SSE2, where the others took the
// host's widest) and one at a time (the reference of the lanes in bulk), which must give the
// same bytes.
struct direct_case {
   const char *name;
   uint32_t format, tiling, filter, mip_filter, address, type;
   bool array;
   uint64_t base;
   uint16_t channel_selects;
   uint32_t extent;
   uint8_t bit6_swizzle;
   bool uniform, inside;
   uint32_t pitch = 0;
   bool over = false;
};
constexpr uint32_t SAMPLE = 0, SAMPLE_B = 1, SAMPLE_L = 2, SAMPLE_C = 3, SAMPLE_L_C = 6, NEAREST = 0, LINEAR = 1;
constexpr uint16_t IDENTITY = 0x7654;
const direct_case direct_cases[] = {
   {"rgba8_linear_nearest_clamp", QSF_FORMAT_R8G8B8A8_UNORM, 0, NEAREST, 0, 2, SAMPLE, false, IMAGE, IDENTITY, 18, 0},
   {"rgba8_linear_linear_wrap", QSF_FORMAT_R8G8B8A8_UNORM, 0, LINEAR, 0, 0, SAMPLE, false, IMAGE, IDENTITY, 18, 0},
   {"bgra8_x_linear_mirror", QSF_FORMAT_B8G8R8A8_UNORM, 2, LINEAR, 0, 1, SAMPLE, false, IMAGE, IDENTITY, 18, 0},
   {"srgb_y_nearest_border", QSF_FORMAT_R8G8B8A8_UNORM_SRGB, 3, NEAREST, 0, 4, SAMPLE, false, IMAGE, IDENTITY, 18, 0},
   {"srgb_y_linear_border", QSF_FORMAT_B8G8R8A8_UNORM_SRGB, 3, LINEAR, 0, 4, SAMPLE, false, IMAGE, IDENTITY, 18, 0},
   {"rgba8_y_linear_mirror_once_array", QSF_FORMAT_R8G8B8A8_UNORM, 3, LINEAR, 0, 5, SAMPLE, true, IMAGE,
    IDENTITY, 18, 0},
   {"rgba16f_linear_linear_clamp", QSF_FORMAT_R16G16B16A16_FLOAT, 0, LINEAR, 0, 2, SAMPLE, false, IMAGE,
    IDENTITY, 18, 0},
   {"r32f_x_nearest_wrap_array", QSF_FORMAT_R32_FLOAT, 2, NEAREST, 0, 0, SAMPLE, true, IMAGE, IDENTITY, 18, 0},
   {"r8_linear_linear_mirror", QSF_FORMAT_R8_UNORM, 0, LINEAR, 0, 1, SAMPLE, false, IMAGE, IDENTITY, 18, 0},
   {"rgba8ui_linear_filtered_as_nearest", QSF_FORMAT_R8G8B8A8_UINT, 0, LINEAR, 0, 0, SAMPLE, false, IMAGE,
    IDENTITY, 18, 0},
   {"rgb10a2_levels_by_lod", QSF_FORMAT_R10G10B10A2_UNORM, 0, LINEAR, 1, 2, SAMPLE_L, false, IMAGE, IDENTITY, 18, 0},
   {"rgba8_levels_blended", QSF_FORMAT_R8G8B8A8_UNORM, 3, LINEAR, 3, 0, SAMPLE_B, false, IMAGE, IDENTITY, 18, 0},
   {"rgba16f_levels_blended", QSF_FORMAT_R16G16B16A16_FLOAT, 0, LINEAR, 3, 2, SAMPLE_L, false, IMAGE, IDENTITY, 18, 0},
   {"rgba8_channel_selects", QSF_FORMAT_R8G8B8A8_UNORM, 0, NEAREST, 0, 2, SAMPLE, false, IMAGE, 0x3216, 18, 0},
   {"rgba8_past_the_mapped_memory", QSF_FORMAT_R8G8B8A8_UNORM, 0, LINEAR, 0, 0, SAMPLE, false, BASE + MEM - 0x600,
    IDENTITY, 18, 0},
   {"rgba8_y_many_tiles_linear_wrap", QSF_FORMAT_R8G8B8A8_UNORM, 3, LINEAR, 0, 0, SAMPLE, false, IMAGE,
    IDENTITY, 90, 0},
   {"rgba8_y_many_tiles_swizzled", QSF_FORMAT_R8G8B8A8_UNORM, 3, LINEAR, 0, 1, SAMPLE, false, IMAGE, IDENTITY, 90, 2},
   {"rgba16f_y_many_tiles_swizzled_levels", QSF_FORMAT_R16G16B16A16_FLOAT, 3, LINEAR, 1, 2, SAMPLE_L, false, IMAGE,
    IDENTITY, 40, 4},
   {"r8_x_many_tiles_swizzled_array", QSF_FORMAT_R8_UNORM, 2, LINEAR, 0, 0, SAMPLE, true, IMAGE, IDENTITY, 90, 1},
   {"r8ui_w_many_tiles", QSF_FORMAT_R8_UINT, 1, NEAREST, 0, 0, SAMPLE, false, IMAGE, IDENTITY, 150, 0},
   {"rgba8_one_lod_nearest_clamp", QSF_FORMAT_R8G8B8A8_UNORM, 0, NEAREST, 1, 2, SAMPLE_L, false, IMAGE, IDENTITY, 18, 0,
    true},
   {"rgba16f_y_one_lod_linear_wrap_array", QSF_FORMAT_R16G16B16A16_FLOAT, 3, LINEAR, 1, 0, SAMPLE_L, true, IMAGE,
    IDENTITY, 40, 0, true},
   {"srgb_one_bias_nearest_mirror_selects", QSF_FORMAT_B8G8R8A8_UNORM_SRGB, 0, NEAREST, 0, 1, SAMPLE_B, false, IMAGE,
    0x3216, 18, 0, true},
   {"r32f_nearest_border_array", QSF_FORMAT_R32_FLOAT, 0, NEAREST, 0, 4, SAMPLE, true, IMAGE, IDENTITY, 18, 0},
   {"rgba8_nearest_past_the_mapped_memory", QSF_FORMAT_R8G8B8A8_UNORM, 0, NEAREST, 0, 0, SAMPLE, false,
    BASE + MEM - 0x600, IDENTITY, 18, 0},
   {"rgba8_inside_nearest_clamp", QSF_FORMAT_R8G8B8A8_UNORM, 0, NEAREST, 0, 2, SAMPLE, false, IMAGE, IDENTITY, 18, 0,
    false, true},
   {"bgra8_inside_one_lod_nearest_wrap", QSF_FORMAT_B8G8R8A8_UNORM, 0, NEAREST, 1, 0, SAMPLE_L, false, IMAGE,
    IDENTITY, 18, 0, true, true},
   {"srgb_inside_nearest_mirror", QSF_FORMAT_R8G8B8A8_UNORM_SRGB, 0, NEAREST, 0, 1, SAMPLE, false, IMAGE, IDENTITY, 18,
    0, false, true},
   {"rgba8_inside_nearest_past_the_mapped_memory", QSF_FORMAT_R8G8B8A8_UNORM, 0, NEAREST, 0, 2, SAMPLE, false,
    BASE + MEM - 0x600, IDENTITY, 18, 0, false, true},
   {"rgba8_inside_nearest_rows_far_apart", QSF_FORMAT_R8G8B8A8_UNORM, 0, NEAREST, 0, 2, SAMPLE, false, IMAGE, IDENTITY,
    9, 0, false, true, 0x8000 + 0xff},
   {"bgra8_inside_nearest_response_over_coordinates", QSF_FORMAT_B8G8R8A8_UNORM, 0, NEAREST, 0, 0, SAMPLE, false,
    IMAGE, IDENTITY, 18, 0, false, true, 0, true},
   {"rgba8_inside_linear_wrap", QSF_FORMAT_R8G8B8A8_UNORM, 0, LINEAR, 0, 0, SAMPLE, false, IMAGE, IDENTITY, 18, 0,
    false, true},
   {"srgb_y_inside_linear_clamp_array", QSF_FORMAT_R8G8B8A8_UNORM_SRGB, 3, LINEAR, 0, 2, SAMPLE, true, IMAGE, IDENTITY,
    18, 0, false, true},
   {"bgra8_y_many_tiles_inside_linear_mirror_swizzled", QSF_FORMAT_B8G8R8A8_UNORM, 3, LINEAR, 0, 1, SAMPLE, false,
    IMAGE, IDENTITY, 90, 2, false, true},
   {"bgra8_inside_linear_past_the_mapped_memory", QSF_FORMAT_B8G8R8A8_UNORM, 0, LINEAR, 0, 2, SAMPLE, false,
    BASE + MEM - 0x600, IDENTITY, 18, 0, false, true},
   {"rgba16f_inside_linear_wrap", QSF_FORMAT_R16G16B16A16_FLOAT, 0, LINEAR, 0, 0, SAMPLE, false, IMAGE, IDENTITY, 18,
    0, false, true},
   {"rgba32f_y_inside_linear_mirror_array", QSF_FORMAT_R32G32B32A32_FLOAT, 3, LINEAR, 0, 1, SAMPLE, true, IMAGE,
    IDENTITY, 18, 0, false, true},
   {"rg32f_x_many_tiles_inside_linear_clamp_swizzled", QSF_FORMAT_R32G32_FLOAT, 2, LINEAR, 0, 2, SAMPLE, false, IMAGE,
    IDENTITY, 90, 1, false, true},
   {"r32f_inside_linear_border", QSF_FORMAT_R32_FLOAT, 0, LINEAR, 0, 4, SAMPLE, false, IMAGE, IDENTITY, 18, 0,
    false, true},
   {"rgb9e5_inside_linear_wrap", QSF_FORMAT_R9G9B9E5_SHAREDEXP, 0, LINEAR, 0, 0, SAMPLE, false, IMAGE, IDENTITY, 18, 0,
    false, true},
   {"rgba8_y_many_tiles_inside_nearest_wrap_swizzled", QSF_FORMAT_R8G8B8A8_UNORM, 3, NEAREST, 0, 0, SAMPLE, false,
    IMAGE, IDENTITY, 90, 2, false, true},
   {"rgba16f_y_inside_nearest_mirror_array", QSF_FORMAT_R16G16B16A16_FLOAT, 3, NEAREST, 0, 1, SAMPLE, true, IMAGE,
    IDENTITY, 18, 0, false, true},
   {"rgba32f_inside_nearest_border", QSF_FORMAT_R32G32B32A32_FLOAT, 0, NEAREST, 0, 4, SAMPLE, false, IMAGE, IDENTITY,
    18, 0, false, true},
   {"rg32ui_x_inside_linear_as_nearest_past_the_mapped_memory", QSF_FORMAT_R32G32_UINT, 2, LINEAR, 0, 2, SAMPLE, false,
    BASE + MEM - 0x600, IDENTITY, 18, 0, false, true},
   {"d32f_inside_compare_linear_clamp", QSF_FORMAT_R32_FLOAT, 3, LINEAR, 0, 2, SAMPLE_C, false, IMAGE, IDENTITY, 18,
    0, false, true},
   {"d16_inside_compare_nearest_border_array", QSF_FORMAT_R16_UNORM, 3, NEAREST, 0, 4, SAMPLE_C, true, IMAGE,
    IDENTITY, 18, 0, false, true},
   {"d24_compare_linear_wrap", QSF_FORMAT_R24_UNORM_X8_TYPELESS, 0, LINEAR, 0, 0, SAMPLE_C, false, IMAGE, IDENTITY,
    18, 0},
   {"d32f_y_many_tiles_inside_compare_one_lod_linear_swizzled", QSF_FORMAT_R32_FLOAT, 3, LINEAR, 1, 1, SAMPLE_L_C,
    false, IMAGE, IDENTITY, 90, 2, true, true},
   {"d32f_inside_compare_past_the_mapped_memory", QSF_FORMAT_R32_FLOAT, 0, LINEAR, 0, 2, SAMPLE_C, false,
    BASE + MEM - 0x600, IDENTITY, 18, 0, false, true},
   {"rgba8_inside_linear_response_over_coordinates", QSF_FORMAT_R8G8B8A8_UNORM, 0, LINEAR, 0, 4, SAMPLE, false, IMAGE,
    IDENTITY, 18, 0, false, true, 0, true},
};

// Coordinates at the edge of [0, 1) and past it: negative zero, the smallest positive and
// negative values, the largest value below one, one, infinity and NaN of either sign.
const uint32_t edge_coordinates[] = {0x80000000u, 0x00000001u, 0x80000001u, 0x3f7fffffu, 0x3f800000u,
                                     0x7f800000u, 0xff800000u, 0x7fc00000u, 0xffc00000u};

class eu_sampler_direct : public testing::TestWithParam<direct_case> {};

TEST_P(eu_sampler_direct, gives_the_bits_of_the_full_computation)
{
   const direct_case &c = GetParam();
   rng r;
   memory mem;
   fill(r, mem);
   static ksim_eu_thread t;
   for (uint32_t n = 0; n < 400; n++) {
      ksim_eu_surface &s = mem.surface;
      s = ksim_eu_surface{};
      s.type = 1;
      s.format = c.format;
      s.base = c.base;
      s.width = 1 + r.pick(c.extent - 1);
      s.height = r.pick(c.extent * 10 / 18);
      s.bit6_swizzle = c.bit6_swizzle;
      s.depth = c.array ? 1 + r.pick(3) : 0;
      s.array = c.array;
      s.tiling = c.tiling;
      s.pitch = c.pitch ? c.pitch : c.tiling ? 512 - 1 : 256 - 1;
      s.array_pitch_rows = 16;
      s.mip_count = c.mip_filter ? 3 : 0;
      s.channel_selects = c.channel_selects;
      ksim_eu_sampler &st = mem.sampler;
      st = ksim_eu_sampler{};
      st.min_filter = st.mag_filter = c.filter;
      st.mip_filter = c.mip_filter;
      st.max_lod = c.mip_filter ? 3.0f : 0.0f;
      for (uint32_t &a : st.address)
         a = c.address;
      st.border_color = 0x100;
      const bool compares = c.type == SAMPLE_C || c.type == SAMPLE_L_C;
      if (compares)
         st.shadow_function = r.pick(8);
      ksim_eu_dispatch d = dispatch(mem, r.pick(2) ? 80 : 75, true);
      group_state g;
      g.d = &d;
      // u, v and the layer after the type's LOD or bias: two to four parameters; now and then
      // after a header (texel offsets, channels not returned).
      const uint32_t mode = r.pick(2) ? 1 : 2, w = mode == 2 ? 2 : 1;
      // (The parameters before u: the LOD or bias, the reference, or both.)
      const uint32_t before = c.type == SAMPLE ? 0 : c.type == SAMPLE_L_C ? 2 : 1;
      const uint32_t params = before + 2 + (c.array ? 1 : 0);
      const uint32_t header = r.pick(4) == 0 ? 1 : 0;
      const uint32_t desc = (params * w + header) << 25 | 4 * w << 20 | header << 19 | mode << 17 | c.type << 12;
      memset(t.grf, 0, sizeof t.grf);
      random_payload(r, c.type, header, t.grf);
      const uint32_t first = (PAYLOAD + header) * 32;
      if (c.inside) {
         for (uint32_t l = 0; l < 16 * w; l++) {
            // u and v (after a LOD, bias or reference), each of 8 w lanes.
            const float f = (float)r.pick(4096) / 4096.0f;
            memcpy(t.grf + first + before * 32 * w + 4 * l, &f, 4);
         }
         if (n % 3 == 2)
            memcpy(t.grf + first + before * 32 * w + 4 * r.pick(16 * w),
                   &edge_coordinates[r.pick(sizeof edge_coordinates / 4)], 4);
      }
      // (The LOD, which sample_l_c carries after the reference.)
      const uint32_t lod = first + (c.type == SAMPLE_L_C ? 32 * w : 0);
      if (c.uniform)
         for (uint32_t l = 1; l < 8 * w; l++)
            memcpy(t.grf + lod + 4 * l, t.grf + lod, 4);
      ksim_eu_insn insn = message_insn(mode);
      const uint32_t mask = r.pick(4) == 0 ? r.next() & 0xffff : 0xffff;
      // (The response over the coordinates: each run on the payload as it was sent.)
      if (c.over)
         insn.dst.nr = PAYLOAD + header;
      const std::vector<uint8_t> payload(t.grf, t.grf + sizeof t.grf);
      const std::vector<uint8_t> *sent = c.over ? &payload : nullptr;

      const outcome fast = run(g, t, insn, desc, mask, sent);
      // The lanes in bulk on the baseline's vectors and one at a time (the reference) alike.
      for (const sampler_lanes way : {sampler_lanes::sse2, sampler_lanes::one_at_a_time}) {
         sampler_set_lanes(way);
         const outcome lanes = run(g, t, insn, desc, mask, sent);
         sampler_set_lanes(sampler_lanes::widest);
         const char *name = way == sampler_lanes::sse2 ? "lanes in bulk on SSE2" : "lanes one at a time";
         ASSERT_EQ(fast.ok, lanes.ok) << "message " << n << ", " << name << ": " << fast.error << " / " << lanes.error;
         ASSERT_EQ(fast.error, lanes.error) << "message " << n << ", " << name;
         ASSERT_EQ(fast.response, lanes.response) << "message " << n << ", mode " << mode << ", " << name;
      }
      sampler_set_shortcuts(false);
      const outcome full = run(g, t, insn, desc, mask, sent);
      sampler_set_shortcuts(true);
      ASSERT_EQ(fast.ok, full.ok) << "message " << n << ": " << fast.error << " / " << full.error;
      ASSERT_EQ(fast.error, full.error) << "message " << n;
      ASSERT_EQ(fast.response, full.response) << "message " << n << ", mode " << mode << ", " << s.width + 1 << "x"
                                              << s.height + 1;
      ASSERT_EQ(kept_alike(d, g, t, insn, desc, mask, fast, sent), "") << "message " << n;
   }
}

INSTANTIATE_TEST_SUITE_P(cases, eu_sampler_direct, testing::ValuesIn(direct_cases),
                         [](const testing::TestParamInfo<direct_case> &i) { return std::string(i.param.name); });

// What a send decides from its instruction alone is kept for the instruction, by its place: an
// instruction changed in place (another payload or response register, with the same
// descriptor) must be served as a new one at another place is, not as the one before it. Each
// case sends a message of every lane twice from one instruction, the second time after the
// change, with the states kept as a dispatch keeps them, and compares the second with the same
// message from a copy of the changed instruction.
struct changed_case {
   const char *name;
   uint32_t sfid, desc;
   bool surface_buffer, src, dst; // the change: the payload's register, the response's
};
constexpr uint32_t UNTYPED_RED = 0x1e; // SIMD16, red alone
const changed_case changed_cases[] = {
   {"sampler_payload", PAV_SFID_SAMPLER, 4u << 25 | 8u << 20 | 2u << 17, false, true, false},
   {"sampler_response", PAV_SFID_SAMPLER, 4u << 25 | 8u << 20 | 2u << 17, false, false, true},
   {"untyped_read_payload", PAV_SFID_DATAPORT1, 2u << 25 | 2u << 20 | 1u << 14 | UNTYPED_RED << 8, true, true, false},
   {"untyped_read_response", PAV_SFID_DATAPORT1, 2u << 25 | 2u << 20 | 1u << 14 | UNTYPED_RED << 8, true, false,
    true},
   {"untyped_write_payload", PAV_SFID_DATAPORT1, 4u << 25 | 9u << 14 | UNTYPED_RED << 8, true, true, false},
};

class eu_message_changed : public testing::TestWithParam<changed_case> {};

TEST_P(eu_message_changed, is_served_as_a_new_instruction)
{
   const changed_case &c = GetParam();
   rng r;
   memory mem;
   fill(r, mem);
   ksim_eu_surface &s = mem.surface;
   if (c.surface_buffer) {
      s.type = 4;
      s.base = IMAGE;
      s.width = 0x7f; // 0x4000 bytes
      s.height = 0x7f;
   } else {
      s.type = 1;
      s.format = QSF_FORMAT_R8G8B8A8_UNORM;
      s.base = IMAGE;
      s.width = s.height = 15;
      s.pitch = 256 - 1;
      s.channel_selects = IDENTITY;
      mem.sampler = ksim_eu_sampler{};
      for (uint32_t &a : mem.sampler.address)
         a = 2;
   }
   ksim_eu_dispatch d = dispatch(mem, 80, true);
   d.write = [](void *user, uint64_t a, const uint32_t *data, uint32_t n) {
      memory &m = *(memory *)user;
      if (a < BASE || a + 4ull * n > BASE + MEM)
         return false;
      memcpy(m.bytes.data() + (a - BASE), data, 4ull * n);
      return true;
   };
   kept_states kept;
   d.surface_state_dwords = d.sampler_state_dwords = 1;
   group_state g;
   g.d = &d;
   g.states = &kept;
   static ksim_eu_thread t;
   memset(t.grf, 0, sizeof t.grf);
   // Two payloads of four registers, at PAYLOAD and 8 past it: coordinates within the surface,
   // or consecutive dword offsets (each payload's own) and the data written.
   for (uint32_t p = 0; p < 2; p++) {
      uint8_t *at = t.grf + (PAYLOAD + 8 * p) * 32;
      for (uint32_t l = 0; l < 32; l++) {
         const float f = (float)r.pick(4096) / 4096.0f;
         const uint32_t v = c.surface_buffer ? (l < 16 ? 0x100 * (p + 1) + 4 * l : r.next()) : std::bit_cast<uint32_t>(f);
         memcpy(at + 4 * l, &v, 4);
      }
   }
   ksim_eu_insn insn = message_insn(2);
   insn.sfid = (uint8_t)c.sfid;
   if (!(c.desc >> 20 & 0x1f))
      insn.dst.file = PAV_ARCHITECTURE_REGISTER_FILE, insn.dst.nr = 0; // the null register
   const auto send = [&](const ksim_eu_insn &i) {
      memset(t.grf + 96 * 32, 0xcd, 32 * 32);
      std::string error;
      EXPECT_TRUE(send_message(&g, &t, i, c.desc, 0xffff, &error)) << error;
      return std::vector<uint8_t>(t.grf + 96 * 32, t.grf + 128 * 32);
   };
   const auto written = [&] { return std::vector<uint8_t>(mem.bytes.begin() + 0x10000, mem.bytes.begin() + 0x10400); };
   const std::vector<uint8_t> before = written();
   insn.dst.nr = c.dst || c.desc >> 20 & 0x1f ? 96 : 0;
   const std::vector<uint8_t> first = send(insn), first_written = written();
   if (c.src)
      insn.src[0].nr = PAYLOAD + 8;
   if (c.dst)
      insn.dst.nr = 100;
   std::copy(before.begin(), before.end(), mem.bytes.begin() + 0x10000);
   const std::vector<uint8_t> changed = send(insn), changed_written = written();
   std::copy(before.begin(), before.end(), mem.bytes.begin() + 0x10000);
   const ksim_eu_insn copy = insn;
   const std::vector<uint8_t> fresh = send(copy), fresh_written = written();
   EXPECT_EQ(changed, fresh);
   EXPECT_EQ(changed_written, fresh_written);
   // (The change shows in what the message does.)
   EXPECT_TRUE(changed != first || changed_written != first_written);
}

INSTANTIATE_TEST_SUITE_P(cases, eu_message_changed, testing::ValuesIn(changed_cases),
                         [](const testing::TestParamInfo<changed_case> &i) { return std::string(i.param.name); });

} // namespace
