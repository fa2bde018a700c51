// The sampler's `sample` (message type 0), `sample_l` (2) and `ld` (7) on 1D, 2D and 3D surfaces
// and the arrays of the first two (`ld` on texel buffers too, element u), and the
// multisample messages `ld_mcs` (29), `ld2dms` (30) and `ld2dss` (31) on 2D surfaces, 32-bit
// results, in SIMD8 and SIMD16 (SIMD mode 1 and 2 in descriptor bits 18:17, generation 8's bit
// 29 the mode's third bit) and, but for the multisample messages, in the SIMD4x2 form of the
// vec4 path (mode 0). The descriptor gives the binding-table index (7:0), the sampler index
// (11:8) and the type (16:12). The optional header's dword 2 holds the texel offsets (U in bits
// 11:8, V 7:4, R 3:0, four-bit signed) and the channels not to return (15:12), its dword 3 the
// sampler-state pointer (else the thread's, from the interface descriptor).
//
// SIMD8 and SIMD16 parameters take one register per eight lanes: `sample` u, v, r (floats),
// `sample_l` lod, u, v, r, `ld` u, lod, v, r, `ld_mcs` u, v, r, `ld2dms` sample index,
// multisample control value, u, v, r, `ld2dss` sample index, u, v, r (integers), as many as the
// message carries, the missing ones 0; the response is one register per eight lanes for each
// channel returned, red to alpha. SIMD4x2 serves the thread's two halves as two slots, slot s in
// dwords 4s to 4s + 3 of each register: u, v, r and (for `ld`) lod in the first, `sample_l`'s
// lod in the second's first dword; the response is one register, slot s's channels in its
// dwords.
//
// `sample` and `sample_l` read the surface's minimum LOD (Surface Min LOD) as their level 0;
// `ld` reads its lod past it. The LOD is `sample_l`'s own, or 0 for `sample` (compute threads
// have no derivatives), plus the state's Texture LOD Bias, held within its Min LOD and Max LOD;
// above 0 the minification filter applies, else the magnification filter (nearest or linear),
// judged on the held LOD when the state's LOD PreClamp asks, else on the LOD before it.
// The mip filter then picks the level past the state's Base Mip Level: none keeps the base
// level, nearest takes the nearest level, linear blends the two around the LOD, all within the
// surface's levels (MIP Count). A 3D surface is filtered in r as in u and v (the eight texels
// around the point for linear); the address modes wrap, mirror, clamp, mirror once or clamp to
// the border colour of the SAMPLER_BORDER_COLOR_STATE at the state's pointer (four floats at
// its start, and for integer formats four integers at its start on generations 7 and 8, and on
// generation 7.5 from dword 16 on, packed by the width of the format's channels). An `ld` outside the level or past the levels returns 0. korva-sim's multisampled
// surfaces hold every sample as written (their control surfaces hold nothing it reads), so
// `ld_mcs` returns the control value that keeps sample n in slice n, and `ld2dms` reads the
// slice the value it is given names for the sample. The surface's shader channel selects
// (generation 7.5 and 8) apply to what is returned, those zeros included.
#include <math.h>

#include "korva/sim/eu/eu_dataport.h"
#include "korva/sim/eu/eu_surface.h"

namespace ksim::eu {

namespace {

enum : uint32_t { TYPE_SAMPLE = 0, TYPE_SAMPLE_L = 2, TYPE_LD = 7, TYPE_LD_MCS = 29, TYPE_LD2DMS = 30, TYPE_LD2DSS = 31 };
// Texel-space coordinates are held within +-2^30.
constexpr double COORD_LIMIT = 1073741824.0;

enum : uint32_t { WRAP = 0, MIRROR = 1, CLAMP = 2, CUBE = 3, BORDER = 4, MIRROR_ONCE = 5 };

struct sampling {
   message &m;
   ksim_eu_surface s;
   ksim_eu_sampler st;
   bool integer = false;
   bool two_d = false, three_d = false;
   int32_t offset[3] = {0, 0, 0};
   qsf_color_value border = {};
   uint32_t level = 0;                        // the level `sample` and `sample_l` read now
   uint32_t width = 1, height = 1, depth = 1; // its extent (depth: of a 3D surface)

   // Reads level `lod` past the surface's minimum LOD from now on.
   void use_level(uint32_t lod)
   {
      level = s.min_lod + lod;
      width = level_size(s.width, level);
      height = level_size(s.height, level);
      depth = three_d ? level_size(s.depth, level) : 1;
   }

   // The texel at a level (x, y within it, layer past the minimum array element, a sample of a
   // multisampled surface; z for a 3D surface in place of the layer).
   bool fetch(uint32_t lod, uint32_t x, uint32_t y, uint32_t layer, uint32_t sample, qsf_color_value *out) {
      uint64_t at;
      const uint32_t slice = s.type == 2 ? layer : (layer + s.min_array_element) * s.samples + sample;
      if (!texel_offset(s, lod, x, y, slice, &at))
         return m.fail("a sampler read of a surface of tiling " + std::to_string(s.tiling) + " at level " +
                       std::to_string(lod) + ", which korva-sim does not address");
      uint32_t words[4] = {};
      if (!gpu_read(m.d(), s.base + at, words, texel_bytes(s.format), m.error))
         return false;
      *out = texel_decode(s.format, words);
      return true;
   }
};

int32_t sign4(uint32_t v)
{
   return (int32_t)(v << 28) >> 28;
}

// The texel index an address mode makes of i in [0, size); -1 for the border.
int64_t address_mode(uint32_t mode, int64_t i, int64_t size)
{
   switch (mode) {
   case WRAP: return ((i % size) + size) % size;
   case MIRROR: {
      const int64_t t = ((i % (2 * size)) + 2 * size) % (2 * size);
      return t < size ? t : 2 * size - 1 - t;
   }
   case MIRROR_ONCE: {
      const int64_t t = i < 0 ? -1 - i : i;
      return t < size ? t : size - 1;
   }
   case BORDER: return i < 0 || i >= size ? -1 : i;
   default: return i < 0 ? 0 : i >= size ? size - 1 : i; // CLAMP, CUBE
   }
}

bool check_address_mode(message &m, uint32_t mode)
{
   if (mode <= MIRROR_ONCE)
      return true;
   return m.fail("sampler address mode " + std::to_string(mode) + ", which korva-sim does not carry out");
}

// The texel at integer texel coordinates after the address modes (the border colour outside):
// `layer` is an array layer, or the depth coordinate of a 3D surface, which its r address mode
// applies to.
bool texel_at(sampling &g, int64_t x, int64_t y, int64_t layer, qsf_color_value *out)
{
   const bool has_y = g.two_d || g.three_d;
   const int64_t w = g.width, h = has_y ? g.height : 1;
   const int64_t tx = address_mode(g.st.address[0], x, w), ty = has_y ? address_mode(g.st.address[1], y, h) : 0;
   const int64_t tz = g.three_d ? address_mode(g.st.address[2], layer, g.depth) : layer;
   if (tx < 0 || ty < 0 || tz < 0) {
      *out = g.border;
      return true;
   }
   return g.fetch(g.level, (uint32_t)tx, (uint32_t)ty, (uint32_t)tz, 0, out);
}

// A lane's parameters in one order whatever the message: the coordinates u, then the second
// and third (v and r, or a 1D array's layer), then the LOD, the sample index and the
// multisample control value.
struct lane_params {
   uint32_t c[3] = {0, 0, 0};
   uint32_t lod = 0;
   uint32_t sample = 0, mcs = 0;
};

// The filtered value at the current level: the coordinates to texel space, then the nearest
// texel or the weighted four (two in 1D, eight in 3D).
bool filter_level(sampling &g, const float c[3], uint32_t filter, uint32_t layer, qsf_color_value *out)
{
   const uint32_t axes = g.three_d ? 3 : g.two_d ? 2 : 1;
   const float size[3] = {(float)g.width, (float)g.height, (float)g.depth};
   double t[3] = {0, 0, 0};
   for (uint32_t a = 0; a < axes; a++) {
      // Texel-space coordinates far outside any surface (and NaN) are held where every
      // address mode still gives a texel of the surface or the border.
      const double v = g.st.non_normalized ? c[a] : (double)c[a] * size[a];
      t[a] = v != v ? 0 : v < -COORD_LIMIT ? -COORD_LIMIT : v > COORD_LIMIT ? COORD_LIMIT : v;
   }
   if (filter == 0 || g.integer) {
      const int64_t x = (int64_t)floor(t[0]) + g.offset[0], y = (int64_t)floor(t[1]) + g.offset[1];
      const int64_t z = g.three_d ? (int64_t)floor(t[2]) + g.offset[2] : layer;
      return texel_at(g, x, y, z, out);
   }
   // The texels around the point, two per filtered axis, each weighed by its nearness.
   int64_t first[3] = {0, 0, (int64_t)layer};
   double frac[3] = {0, 0, 0};
   for (uint32_t a = 0; a < axes; a++) {
      const double f = t[a] - 0.5;
      first[a] = (int64_t)floor(f) + g.offset[a];
      frac[a] = f - floor(f);
   }
   double sum[4] = {0, 0, 0, 0};
   for (uint32_t k = 0; k < (1u << axes); k++) {
      double weight = 1;
      for (uint32_t a = 0; a < axes; a++)
         weight *= k >> a & 1 ? frac[a] : 1 - frac[a];
      qsf_color_value v;
      if (!texel_at(g, first[0] + (k & 1), first[1] + (k >> 1 & 1), first[2] + (k >> 2 & 1), &v))
         return false;
      for (uint32_t ch = 0; ch < 4; ch++)
         sum[ch] += weight * v.f32[ch];
   }
   for (uint32_t ch = 0; ch < 4; ch++)
      out->f32[ch] = (float)sum[ch];
   return true;
}

// A LOD held within the state's Min LOD and Max LOD (NaN gives the minimum).
float clamp_lod(const ksim_eu_sampler &st, float l)
{
   return !(l > st.min_lod) ? st.min_lod : l > st.max_lod ? st.max_lod : l;
}

// One `sample` or `sample_l` lane: the LOD picks the filter and the level or the two levels
// blended, each filtered on its own.
bool sample_lane(sampling &g, const lane_params &p, bool explicit_lod, qsf_color_value *out)
{
   float c[3], given = 0;
   memcpy(c, p.c, sizeof(c));
   if (explicit_lod)
      memcpy(&given, &p.lod, 4);
   // The lane's LOD plus the state's bias; the minification filter applies above 0, judged
   // after the clamps when the state pre-clamps, else before them.
   const float biased = given + g.st.lod_bias;
   const float lod = clamp_lod(g.st, biased);
   const uint32_t filter = (g.st.lod_preclamp ? lod : biased) > 0 ? g.st.min_filter : g.st.mag_filter;
   uint32_t layer = 0;
   if (g.s.array && !g.three_d) {
      const float r = rintf(c[g.two_d ? 2 : 1]);
      layer = !(r > 0) ? 0 : r > (float)g.s.depth ? g.s.depth : (uint32_t)r;
   }
   // The level past the base, within the surface's levels.
   const float last = (float)g.s.mip_count;
   const float d = g.st.mip_filter == 0 ? g.st.base_level : g.st.base_level + (lod > 0 ? lod : 0);
   const float level = d > last ? last : d;
   // Integer formats take the nearest level: they are not blended.
   if (g.st.mip_filter != 3 || g.integer) {
      g.use_level(g.st.mip_filter == 0 ? (uint32_t)level : (uint32_t)floorf(level + 0.5f));
      return filter_level(g, c, filter, layer, out);
   }
   const uint32_t low = (uint32_t)floorf(level);
   const float blend = level - (float)low;
   g.use_level(low);
   if (!filter_level(g, c, filter, layer, out))
      return false;
   if (blend == 0)
      return true;
   qsf_color_value high;
   g.use_level(low + 1);
   if (!filter_level(g, c, filter, layer, &high))
      return false;
   for (uint32_t ch = 0; ch < 4; ch++)
      out->f32[ch] = (float)((1.0 - blend) * out->f32[ch] + (double)blend * high.f32[ch]);
   return true;
}

// Bits of the multisample control value per sample, by sample count.
uint32_t mcs_bits(uint32_t samples)
{
   return samples >= 16 ? 4 : samples >= 8 ? 3 : samples >= 4 ? 2 : 1;
}

// The multisample control value that keeps every sample in its own slice (sample n in slice n):
// korva-sim's multisampled surfaces hold every sample as written, so this is what `ld_mcs`
// returns wherever it reads. Its low 32 bits in red, the high ones (16 samples) in green.
uint64_t mcs_identity(uint32_t samples)
{
   uint64_t v = 0;
   for (uint32_t n = 0; n < samples && n < 16; n++)
      v |= (uint64_t)n << (n * mcs_bits(samples));
   return v;
}

// One `ld`, `ld2dms` or `ld2dss` lane: integer coordinates and level (the level past the
// surface's minimum LOD; multisampled surfaces have only level 0); 0 outside the surface or
// past its levels. `ld2dms` reads the slice the multisample control value names for the
// sample, `ld2dss` the sample's own.
bool ld_lane(sampling &g, uint32_t type, const lane_params &p, qsf_color_value *out)
{
   *out = qsf_color_value{};
   if (g.s.type == 4) {
      // A texel buffer: element u.
      const uint32_t c[3] = {p.c[0], 0, 0};
      uint64_t at;
      if (p.lod != 0 || !texel_address(g.s, c, &at))
         return true;
      uint32_t words[4] = {};
      if (!gpu_read(g.m.d(), at, words, texel_bytes(g.s.format), g.m.error))
         return false;
      *out = texel_decode(g.s.format, words);
      return true;
   }
   const bool multisample = type != TYPE_LD;
   const uint32_t lod = multisample ? 0 : p.lod;
   if (lod > g.s.mip_count)
      return true;
   const uint32_t level = lod + g.s.min_lod;
   uint32_t sample = 0;
   if (multisample) {
      // A sample past the surface's reads 0; ld2dms then takes the slice from the sample's bits
      // of the one control-value dword the message carries.
      sample = p.sample;
      if (sample >= g.s.samples)
         return true;
      const uint32_t bits = mcs_bits(g.s.samples);
      const uint32_t shift = sample * bits;
      if (type == TYPE_LD2DMS)
         sample = shift < 32 ? (p.mcs >> shift) & ((1u << bits) - 1) : 0;
      if (sample >= g.s.samples)
         return true;
   }
   const bool three_d = g.s.type == 2;
   const int64_t x = (int64_t)(int32_t)p.c[0] + g.offset[0];
   const int64_t y = g.two_d || three_d ? (int64_t)(int32_t)p.c[1] + g.offset[1] : 0;
   const int64_t layer = three_d    ? (int64_t)(int32_t)p.c[2] + g.offset[2]
                         : g.s.array ? (int64_t)(int32_t)p.c[g.two_d ? 2 : 1]
                                     : 0;
   const int64_t layers = three_d ? level_size(g.s.depth, level) : (int64_t)g.s.depth + 1;
   const int64_t h = g.two_d || three_d ? level_size(g.s.height, level) : 1;
   if (x < 0 || x >= level_size(g.s.width, level) || y < 0 || y >= h || layer < 0 || layer >= layers)
      return true;
   return g.fetch(level, (uint32_t)x, (uint32_t)y, (uint32_t)layer, sample, out);
}

// The parameters of a SIMD8 or SIMD16 lane, from its dwords in the message's order.
lane_params simd_params(uint32_t type, const uint32_t p[5])
{
   lane_params out;
   switch (type) {
   case TYPE_LD: out.c[0] = p[0], out.lod = p[1], out.c[1] = p[2], out.c[2] = p[3]; break;
   case TYPE_SAMPLE_L: out.lod = p[0], out.c[0] = p[1], out.c[1] = p[2], out.c[2] = p[3]; break;
   case TYPE_LD2DMS: out.sample = p[0], out.mcs = p[1], out.c[0] = p[2], out.c[1] = p[3], out.c[2] = p[4]; break;
   case TYPE_LD2DSS: out.sample = p[0], out.c[0] = p[1], out.c[1] = p[2], out.c[2] = p[3]; break;
   default: out.c[0] = p[0], out.c[1] = p[1], out.c[2] = p[2]; break;
   }
   return out;
}

// Generation 7.5's integer border colour for a format, from the four words at dword 16: formats
// of 32-bit channels read one word a channel, of 16-bit channels two channels a word, of 8-bit
// ones the four bytes of the first word (each widened as the format's channels are signed or
// not).
qsf_color_value packed_integer_border(const qsf_color_value &words, uint32_t format)
{
   bool is_signed = false;
   const uint32_t bits = texel_channel_bits(format, &is_signed);
   if (bits > 16)
      return words;
   const uint32_t width = bits > 8 ? 16 : 8;
   qsf_color_value out;
   for (uint32_t ch = 0; ch < 4; ch++) {
      const uint32_t bit = ch * width;
      const uint32_t v = words.u32[bit / 32] >> (bit % 32) & ((1u << width) - 1);
      const uint32_t sign = 1u << (width - 1);
      out.u32[ch] = is_signed && (v & sign) ? v | ~((sign << 1) - 1) : v;
   }
   return out;
}

bool sampler_state(sampling &g, uint32_t pointer, uint32_t index)
{
   message &m = g.m;
   const ksim_eu_dispatch &d = m.d();
   const uint64_t at = d.dynamic_base + (pointer & ~0x1fu) + 16ull * index;
   if (!d.sampler || !d.sampler(d.user, at, &g.st, m.error)) {
      *m.error = "the sampler state of sampler " + std::to_string(index) + ": " + *m.error;
      return false;
   }
   if (g.st.mag_filter > 1 || g.st.min_filter > 1)
      return m.fail("sampler filter modes " + std::to_string(g.st.min_filter) + " and " +
                    std::to_string(g.st.mag_filter) + ", which korva-sim does not carry out");
   if (g.st.mip_filter == 2)
      return m.fail("the reserved sampler mip filter 2");
   const uint32_t axes = g.three_d ? 3 : 2;
   bool border = false;
   for (uint32_t a = 0; a < axes; a++) {
      if (!check_address_mode(m, g.st.address[a]))
         return false;
      border |= g.st.address[a] == BORDER;
   }
   if (!border)
      return true;
   const uint32_t border_at = g.st.border_color + (g.integer ? g.st.border_integer_offset : 0);
   if (!gpu_read(d, d.dynamic_base + border_at, g.border.u32, 16, m.error))
      return false;
   if (g.integer && g.st.border_integer_offset)
      g.border = packed_integer_border(g.border, g.s.format);
   return true;
}

std::string type_name(uint32_t type)
{
   static const char *const names[32] = {"sample", "sample_b", "sample_l", "sample_c", "sample_d", "sample_b_c",
                                         "sample_l_c", "ld", "gather4", "lod", "resinfo", "sampleinfo",
                                         nullptr, nullptr, nullptr, nullptr, "gather4_c", "gather4_po",
                                         "gather4_po_c", nullptr, "sample_d_c", nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, "ld_mcs", "ld2dms",
                                         "ld2dss"};
   return type < 32 && names[type] ? names[type] : "type " + std::to_string(type);
}

// One lane's result: the texel or the filtered value, through the channel selects.
bool lane_result(sampling &g, bool null, uint32_t type, const lane_params &p, qsf_color_value *v)
{
   *v = qsf_color_value{};
   if (null)
      return true;
   if (type == TYPE_LD_MCS) {
      // Every sample in its own slice; a surface of one sample has no control value.
      const uint64_t mcs = g.s.samples > 1 ? mcs_identity(g.s.samples) : 0;
      v->u32[0] = (uint32_t)mcs;
      v->u32[1] = (uint32_t)(mcs >> 32);
      return true;
   }
   const bool loads = type == TYPE_LD || type == TYPE_LD2DMS || type == TYPE_LD2DSS;
   if (!(loads ? ld_lane(g, type, p, v) : sample_lane(g, p, type == TYPE_SAMPLE_L, v)))
      return false;
   *v = qsf_color_value_apply_swizzle(*v, g.s.channel_selects, !g.integer);
   return true;
}

// SIMD8 and SIMD16: lane by lane, each channel returned in its own registers.
bool sample_lanes(sampling &g, bool null, uint32_t type, uint32_t simd, uint32_t h, uint32_t hidden)
{
   message &m = g.m;
   const uint32_t w = simd / 8, params = (m.mlen() - h) / w;
   for (uint32_t l = 0; l < simd; l++) {
      if (!(m.mask >> l & 1))
         continue;
      uint32_t p[5] = {0, 0, 0, 0, 0};
      for (uint32_t k = 0; k < params && k < 5; k++)
         if (!m.payload(h + k * w + l / 8, l % 8, &p[k]))
            return false;
      qsf_color_value v;
      if (!lane_result(g, null, type, simd_params(type, p), &v))
         return false;
      uint32_t r = 0;
      for (uint32_t ch = 0; ch < 4; ch++) {
         if (hidden >> ch & 1)
            continue;
         if (!m.respond(r * w + l / 8, l % 8, v.u32[ch]))
            return false;
         r++;
      }
   }
   return true;
}

// SIMD4x2: slot by slot, each slot's channels in its half of the one response register.
bool sample_slots(sampling &g, bool null, uint32_t type, uint32_t h, uint32_t hidden)
{
   message &m = g.m;
   for (uint32_t s = 0; s < 2; s++) {
      if (!(m.mask >> (4 * s) & 0xf))
         continue;
      uint32_t q[4];
      lane_params p;
      for (uint32_t k = 0; k < 4; k++)
         if (!m.payload(h, 4 * s + k, &q[k]))
            return false;
      memcpy(p.c, q, sizeof(p.c));
      if (type == TYPE_LD)
         p.lod = q[3];
      else if (type == TYPE_SAMPLE_L && !m.payload(h + 1, 4 * s, &p.lod))
         return false;
      qsf_color_value v;
      if (!lane_result(g, null, type, p, &v))
         return false;
      for (uint32_t ch = 0; ch < 4; ch++)
         if (!(hidden >> ch & 1) && !m.respond(0, 4 * s + ch, v.u32[ch]))
            return false;
   }
   return true;
}

} // namespace

bool sampler_message(message &m)
{
   const uint32_t desc = m.desc;
   const uint32_t type = desc >> 12 & 0x1f;
   const uint32_t mode = (desc >> 17 & 3) | (m.ver >= 8 ? (desc >> 29 & 1) << 2 : 0);
   const bool multisample = type == TYPE_LD_MCS || type == TYPE_LD2DMS || type == TYPE_LD2DSS;
   if (type != TYPE_SAMPLE && type != TYPE_SAMPLE_L && type != TYPE_LD && !multisample)
      return m.fail("a sampler message " + type_name(type) + " (descriptor " + hex(desc) +
                    "), which korva-sim does not carry out");
   if (mode > 2)
      return m.fail("a sampler message of SIMD mode " + std::to_string(mode) + ", which korva-sim does not carry out");
   if (m.ver >= 8 && (desc >> 30 & 1))
      return m.fail("a sampler message with 16-bit results, which korva-sim does not carry out");
   const uint32_t h = m.header() ? 1 : 0;
   uint32_t dw2 = 0, pointer = m.d().sampler_state;
   if (h && (!m.payload(0, 2, &dw2) || !m.payload(0, 3, &pointer)))
      return false;
   sampling g{m, {}, {}};
   g.offset[0] = sign4(dw2 >> 8);
   g.offset[1] = sign4(dw2 >> 4);
   g.offset[2] = sign4(dw2);
   const uint32_t bti = m.bti();
   if (bti >= 253)
      return m.fail("a sampler message to binding-table index " + std::to_string(bti) + ", which names no surface");
   if (!binding_surface(m, bti, &g.s))
      return false;
   const bool null = g.s.type == 7;
   const bool loads = type == TYPE_LD || type == TYPE_LD2DMS || type == TYPE_LD2DSS;
   if (!null) {
      const bool texel_buffer = g.s.type == 4 && type == TYPE_LD;
      const bool three_d = g.s.type == 2 && (type == TYPE_LD || type == TYPE_SAMPLE || type == TYPE_SAMPLE_L);
      if (g.s.type != 0 && g.s.type != 1 && !texel_buffer && !three_d)
         return m.fail("a sampler message " + type_name(type) + " to binding-table entry " + std::to_string(bti) +
                       ", whose surface is of type " + std::to_string(g.s.type) + ", which korva-sim does not sample");
      std::string why;
      if (!texel_format_supported(g.s.format, &why))
         return m.fail("a sampler message to binding-table entry " + std::to_string(bti) + " of " + why);
      if (multisample && mode == 0)
         return m.fail("a SIMD4x2 sampler message " + type_name(type) + ", which korva-sim does not carry out");
      g.integer = texel_format_is_integer(g.s.format);
      g.two_d = g.s.type == 1;
      g.three_d = g.s.type == 2;
      g.use_level(0);
      if (!loads && type != TYPE_LD_MCS && !sampler_state(g, pointer, desc >> 8 & 0xf))
         return false;
   }
   const uint32_t hidden = dw2 >> 12 & 0xf;
   if (mode == 0)
      return sample_slots(g, null, type, h, hidden);
   return sample_lanes(g, null, type, mode == 2 ? 16 : 8, h, hidden);
}

} // namespace ksim::eu
