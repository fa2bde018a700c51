// The sampler's messages on 1D, 2D, 3D and cube surfaces and their arrays (texel buffers for
// `ld` and `resinfo`), 32-bit results, in SIMD8 and SIMD16 (SIMD mode 1 and 2 in descriptor bits
// 18:17, generation 8's bit 29 the mode's third bit) and in the SIMD4x2 form of the vec4 path
// (mode 0). The descriptor gives the binding-table index (7:0), the sampler index (11:8) and
// the type (16:12). The optional header's dword 2 holds the texel offsets (U in bits 11:8, V
// 7:4, R 3:0, four-bit signed), the channels not to return (15:12) and the channel a gather
// returns (17:16); its dword 3 the sampler-state pointer (else the thread's, from the
// interface descriptor).
//
// Each message type's parameters lie in the order of its layout below, SIMD8 and SIMD16 one
// register per eight lanes per parameter (as many as the message carries, the missing ones 0),
// SIMD4x2 in slot s's dwords 4s to 4s + 3 of its registers; the response is one register per
// eight lanes for each channel returned, red to alpha, or one register in SIMD4x2.
//
// `sample`, `sample_b`, `sample_c`, `sample_b_c` and `lod` take their LOD from the derivatives
// of the coordinates across each 2x2 quad of lanes (lanes 4q to 4q + 3: top left, top right,
// bottom left, bottom right; SIMD4x2 has none, LOD 0), `sample_d` and `sample_d_c` from their
// gradients, `sample_l` and `sample_l_c` as given; `_b` adds its bias, the state its Texture
// LOD Bias, and the result is held within the state's Min LOD and Max LOD and above the
// message's minimum LOD. Above 0 the minification filter applies, else the magnification
// filter (nearest, linear; anisotropic filters average linear probes along the footprint's
// longer axis, as many as it is times the shorter, up to the state's Maximum Anisotropy, their
// LOD the longer axis over the probes), judged on the held LOD when the
// state's LOD PreClamp asks, else on the LOD before it. The mip filter then picks the level
// past the state's Base Mip Level and the surface's Surface Min LOD: none keeps the base level,
// nearest takes the nearest level, linear blends the two around the LOD, within the surface's
// levels (MIP Count). The `_c` forms compare each texel's red channel with the reference by the
// state's Shadow Function before filtering. Gathers read the base level's 2x2 footprint (with
// the header's offsets, and `_po`'s own, six-bit signed), one channel of each texel, or its
// comparison. `lod` returns the level sampling reads (the nearest one where levels are not
// blended, else the LOD held within the levels) and the LOD before the clamps;
// `resinfo` the level's width, height, depth or layers (cubes for cube maps) and the levels,
// `sampleinfo` the sample count. The border colour is the SAMPLER_BORDER_COLOR_STATE's at the
// state's pointer (four floats at its start; for integer formats four integers at its start
// on generations 7 and 8, from dword 16 on, packed by the width of the format's channels, on
// generation 7.5). An `ld` outside the level, past the levels or below the whole part of the
// surface's Resource Min LOD returns 0. korva-sim's
// multisampled surfaces hold every sample as written (their control surfaces hold nothing it
// reads), so `ld_mcs` returns the control value that keeps sample n in slice n, and `ld2dms`
// reads the slice the value it is given names for the sample. The surface's shader channel
// selects (generation 7.5 and 8) apply to what is returned, those zeros included.
#include <math.h>

#include <array>
#include <atomic>
#include <bit>

#include "korva/sim/eu/eu_sampler.h"

namespace ksim::eu {

// A message type's parameters: in SIMD8 and SIMD16 order, and the parameter of each SIMD4x2
// dword (P_COUNT for none).
struct message_layout {
   uint32_t type;
   const char *name;
   param simd[12];
   param slots[12];
};

namespace {

std::atomic<bool> shortcuts{true};

constexpr param END = P_COUNT;

#define ENDS4 END, END, END, END
const message_layout layouts[] = {
   {TYPE_SAMPLE, "sample", {P_U, P_V, P_R, P_AI, P_MLOD, END}, {P_U, P_V, P_R, P_AI, ENDS4, ENDS4}},
   {TYPE_SAMPLE_B, "sample_b", {P_BIAS, P_U, P_V, P_R, P_AI, P_MLOD, END},
    {P_U, P_V, P_R, P_AI, P_BIAS, END, END, END, ENDS4}},
   {TYPE_SAMPLE_L, "sample_l", {P_LOD, P_U, P_V, P_R, P_AI, END}, {P_U, P_V, P_R, P_AI, P_LOD, END, END, END, ENDS4}},
   {TYPE_SAMPLE_C, "sample_c", {P_REF, P_U, P_V, P_R, P_AI, P_MLOD, END},
    {P_U, P_V, P_R, P_AI, P_REF, END, END, END, ENDS4}},
   {TYPE_SAMPLE_D, "sample_d", {P_U, P_DUDX, P_DUDY, P_V, P_DVDX, P_DVDY, P_R, P_DRDX, P_DRDY, P_AI, P_MLOD, END},
    {P_U, P_V, P_R, P_AI, P_DUDX, P_DUDY, P_DVDX, P_DVDY, P_DRDX, P_DRDY, END, END}},
   {TYPE_SAMPLE_B_C, "sample_b_c", {P_REF, P_BIAS, P_U, P_V, P_R, P_AI, P_MLOD, END},
    {P_U, P_V, P_R, P_AI, P_REF, P_BIAS, END, END, ENDS4}},
   {TYPE_SAMPLE_L_C, "sample_l_c", {P_REF, P_LOD, P_U, P_V, P_R, P_AI, END},
    {P_U, P_V, P_R, P_AI, P_REF, P_LOD, END, END, ENDS4}},
   {TYPE_LD, "ld", {P_U, P_LOD, P_V, P_R, END}, {P_U, P_V, P_R, P_LOD, ENDS4, ENDS4}},
   {TYPE_GATHER4, "gather4", {P_U, P_V, P_R, P_AI, END}, {P_U, P_V, P_R, P_AI, ENDS4, ENDS4}},
   {TYPE_LOD, "lod", {P_U, P_V, P_R, P_AI, END}, {P_U, P_V, P_R, P_AI, ENDS4, ENDS4}},
   {TYPE_RESINFO, "resinfo", {P_LOD, END}, {P_LOD, END, END, END, ENDS4, ENDS4}},
   {TYPE_SAMPLEINFO, "sampleinfo", {END}, {ENDS4, ENDS4, ENDS4}},
   {TYPE_GATHER4_C, "gather4_c", {P_REF, P_U, P_V, P_R, P_AI, END}, {P_U, P_V, P_R, P_AI, P_REF, END, END, END, ENDS4}},
   {TYPE_GATHER4_PO, "gather4_po", {P_U, P_V, P_OFFU, P_OFFV, P_R, END},
    {P_U, P_V, P_R, END, P_OFFU, P_OFFV, END, END, ENDS4}},
   {TYPE_GATHER4_PO_C, "gather4_po_c", {P_REF, P_U, P_V, P_OFFU, P_OFFV, P_R, END},
    {P_U, P_V, P_R, P_REF, P_OFFU, P_OFFV, END, END, ENDS4}},
   {TYPE_SAMPLE_D_C, "sample_d_c",
    {P_REF, P_U, P_DUDX, P_DUDY, P_V, P_DVDX, P_DVDY, P_R, P_DRDX, P_DRDY, P_AI, P_MLOD},
    {P_U, P_V, P_R, P_AI, P_DUDX, P_DUDY, P_DVDX, P_DVDY, P_DRDX, P_DRDY, P_REF, END}},
   {TYPE_LD_MCS, "ld_mcs", {P_U, P_V, P_R, END}, {P_U, P_V, P_R, END, ENDS4, ENDS4}},
   {TYPE_LD2DMS, "ld2dms", {P_SI, P_MCS, P_U, P_V, P_R, END}, {P_U, P_V, P_R, END, P_SI, P_MCS, END, END, ENDS4}},
   {TYPE_LD2DSS, "ld2dss", {P_SI, P_U, P_V, P_R, END}, {P_U, P_V, P_R, END, P_SI, END, END, END, ENDS4}},
};
#undef ENDS4

const message_layout *find_layout(uint32_t type)
{
   // The layouts by type, made from the table once.
   static const auto by_type = [] {
      std::array<const message_layout *, 32> out{};
      for (const message_layout &l : layouts)
         out[l.type] = &l;
      return out;
   }();
   return type < 32 ? by_type[type] : nullptr;
}

std::string type_name(uint32_t type)
{
   const message_layout *l = find_layout(type);
   return l ? l->name : "type " + std::to_string(type);
}

int32_t sign_extend(uint32_t v, uint32_t bits)
{
   return (int32_t)(v << (32 - bits)) >> (32 - bits);
}

bool is_load(uint32_t type)
{
   return type == TYPE_LD || type == TYPE_LD2DMS || type == TYPE_LD2DSS;
}

bool is_multisample(uint32_t type)
{
   return type == TYPE_LD_MCS || type == TYPE_LD2DMS || type == TYPE_LD2DSS;
}

// Whether the LOD comes from the quad's derivatives.
bool implicit_lod(uint32_t type)
{
   return type == TYPE_SAMPLE || type == TYPE_SAMPLE_B || type == TYPE_SAMPLE_C || type == TYPE_SAMPLE_B_C ||
          type == TYPE_LOD;
}

bool has_gradients(uint32_t type)
{
   return type == TYPE_SAMPLE_D || type == TYPE_SAMPLE_D_C;
}

bool carries_min_lod(uint32_t type)
{
   return type == TYPE_SAMPLE || type == TYPE_SAMPLE_B || type == TYPE_SAMPLE_C || type == TYPE_SAMPLE_B_C ||
          has_gradients(type);
}

// The message's gradients, or the quad's derivatives of u, v and r (from the quad's first
// lane to the second along x, to the third along y).
gradients lane_gradients(uint32_t type, const lane_params *quad, uint32_t lane)
{
   gradients d;
   if (has_gradients(type)) {
      const lane_params &p = quad[lane];
      const param x[3] = {P_DUDX, P_DVDX, P_DRDX}, y[3] = {P_DUDY, P_DVDY, P_DRDY};
      for (uint32_t a = 0; a < 3; a++)
         d.dx[a] = p.f(x[a]), d.dy[a] = p.f(y[a]);
      return d;
   }
   const param c[3] = {P_U, P_V, P_R};
   for (uint32_t a = 0; a < 3; a++) {
      d.dx[a] = quad[1].f(c[a]) - quad[0].f(c[a]);
      d.dy[a] = quad[2].f(c[a]) - quad[0].f(c[a]);
   }
   return d;
}

// A cube map's gradients on the lane's face: the differences of the face coordinates of the
// direction and of the direction moved along each gradient.
gradients face_gradients(uint32_t face, const float dir[3], const float st[2], const gradients &d)
{
   gradients out;
   for (uint32_t axis = 0; axis < 2; axis++) {
      const float *delta = axis ? d.dy : d.dx;
      const float moved[3] = {dir[0] + delta[0], dir[1] + delta[1], dir[2] + delta[2]};
      float st2[2];
      cube_face_coords(face, moved, st2);
      float *o = axis ? out.dy : out.dx;
      o[0] = st2[0] - st[0];
      o[1] = st2[1] - st[1];
   }
   return out;
}

// An array index rounded to the nearest layer and held within the layers (NaN at 0).
uint32_t array_index(float a, uint32_t last)
{
   const float r = rintf(a);
   return !(r > 0) ? 0 : r > (float)last ? last : (uint32_t)r;
}

// The lookup of a lane: coordinates (a cube map's face and its coordinates), layer, offsets
// and reference; the gradients on the face for a cube map (d null: none wanted).
lookup lane_lookup(const sampling &g, const lane_params &p, gradients *d)
{
   lookup q;
   q.compare = is_compare(g.type);
   q.ref = p.f(P_REF);
   if (g.type == TYPE_GATHER4_PO || g.type == TYPE_GATHER4_PO_C) {
      q.po[0] = sign_extend(p.v[P_OFFU], 6);
      q.po[1] = sign_extend(p.v[P_OFFV], 6);
   }
   if (g.cube) {
      const float c[3] = {p.f(P_U), p.f(P_V), p.f(P_R)};
      float st[2];
      cube_face(c, &q.face, st);
      if (d)
         *d = face_gradients(q.face, c, st, *d);
      q.c[0] = st[0], q.c[1] = st[1];
      q.layer = g.s.array ? 6 * array_index(p.f(P_AI), g.s.depth) : 0;
      return q;
   }
   // Each coordinate straight into its place (not through an array copied whole, which stalls
   // on the stores before it).
   q.c[0] = p.f(P_U);
   q.c[1] = p.f(P_V);
   q.c[2] = p.f(P_R);
   if (g.s.array && !g.three_d)
      q.layer = array_index(q.c[g.two_d ? 2 : 1], g.s.depth);
   return q;
}

// The LOD from a lane's gradients: -inf where it cannot change what the lane returns (it is
// computed then only for its value's sake), once per quad where the quad's derivatives give
// every lane the same.
float gradient_lod(sampling &g, const lane_params *quad, uint32_t lane, const gradients *face)
{
   if (!g.lod_matters)
      return -INFINITY;
   if (face)
      return lod_from_gradients(g, *face);
   const bool shared = g.shortcuts && !has_gradients(g.type);
   if (shared && g.lod_quad == quad)
      return g.quad_lod;
   const float lod = lod_from_gradients(g, lane_gradients(g.type, quad, lane));
   if (shared) {
      g.lod_quad = quad;
      g.quad_lod = lod;
   }
   return lod;
}

// The LOD before the clamps: given, or from the gradients, plus the message's and the state's
// biases.
float biased_lod(sampling &g, const lane_params *quad, uint32_t lane, const gradients *face, bool derivatives)
{
   const lane_params &p = quad[lane];
   float lod = 0;
   if (g.type == TYPE_SAMPLE_L || g.type == TYPE_SAMPLE_L_C)
      lod = p.f(P_LOD);
   else if (has_gradients(g.type) || derivatives)
      lod = gradient_lod(g, quad, lane, face);
   if (g.type == TYPE_SAMPLE_B || g.type == TYPE_SAMPLE_B_C)
      lod += p.f(P_BIAS);
   return lod + g.st.lod_bias;
}

// The level the LOD picks past the base level, within the surface's levels.
float level_of(const sampling &g, float lod)
{
   const float last = (float)g.s.mip_count;
   const float d = g.st.mip_filter == 0 ? g.st.base_level : g.st.base_level + (lod > 0 ? lod : 0);
   return d > last ? last : d;
}

// Whether two levels are blended: a linear mip filter of a format that is not integer (integer
// formats take the nearest level).
bool blends_levels(const sampling &g)
{
   return g.st.mip_filter == 3 && !g.integer;
}

// The level read where one level is: the base level without a mip filter, else the nearest.
float single_level(const sampling &g, float level)
{
   return blends_levels(g) ? level : g.st.mip_filter == 0 ? floorf(level) : floorf(level + 0.5f);
}

// What a lane's LOD before the clamps (and its minimum LOD) picks: the filter, and the level
// read, the lower of two blended with the higher's weight (0: one level).
level_pick pick_level(const sampling &g, float biased, const lane_params &p)
{
   float lod = clamp_lod(g.st, biased);
   if (carries_min_lod(g.type) && p.f(P_MLOD) > lod)
      lod = p.f(P_MLOD);
   if (g.s.resource_min_lod > lod)
      lod = g.s.resource_min_lod;
   level_pick k;
   k.filter = (g.st.lod_preclamp ? lod : biased) > 0 ? g.st.min_filter : g.st.mag_filter;
   const float level = level_of(g, lod);
   if (!blends_levels(g)) {
      k.level = (uint32_t)single_level(g, level);
      return k;
   }
   k.level = (uint32_t)floorf(level);
   k.blend = level - (float)k.level;
   return k;
}

// A lane's sampling once its lookup and its LOD before the clamps are known: the LOD picks the
// filter and the level or the two levels blended, each filtered on its own.
// What a lane's LOD before the clamps picks. The lanes of a message mostly pick the same: the
// pick of the lane before is taken again for the same LOD and minimum LOD.
[[gnu::always_inline]] inline level_pick lane_pick(sampling &g, const lane_params &p, float biased)
{
   const uint32_t min_lod = carries_min_lod(g.type) ? p.v[P_MLOD] : 0;
   const uint32_t biased_bits = std::bit_cast<uint32_t>(biased);
   if (!g.shortcuts || !g.pick_known || g.pick_biased != biased_bits || g.pick_min_lod != min_lod) {
      g.pick = pick_level(g, biased, p);
      g.pick_known = true;
      g.pick_biased = biased_bits;
      g.pick_min_lod = min_lod;
   }
   return g.pick;
}

[[gnu::always_inline]] inline bool sample_picked(sampling &g, const lookup &q, const lane_params &p, float biased,
                                                 qsf_color_value *out)
{
   const level_pick k = lane_pick(g, p, biased);
   g.use_level(k.level);
   if (!filter_level(g, q, k.filter, out))
      return false;
   if (k.blend == 0)
      return true;
   const float blend = k.blend;
   qsf_color_value high;
   g.use_level(k.level + 1);
   if (!filter_level(g, q, k.filter, &high))
      return false;
   // (A NaN gives the one quiet NaN, as the filters' sums do.)
   for (uint32_t ch = 0; ch < 4; ch++) {
      const float f = (float)((1.0 - blend) * out->f32[ch] + (double)blend * high.f32[ch]);
      out->f32[ch] = f == f ? f : std::bit_cast<float>(0x7fc00000u);
   }
   return true;
}

// The LOD before the clamps of a lane of an anisotropic filter (the footprint's longer axis over
// its probes, plus the message's and the state's biases), the probes and the axis they lie on.
float anisotropic_biased(sampling &g, const lane_params *quad, uint32_t lane, const gradients *face,
                         uint32_t *probes, float major[3])
{
   const lane_params &p = quad[lane];
   float lod = anisotropic_lod(g, face ? *face : lane_gradients(g.type, quad, lane), probes, major);
   if (g.type == TYPE_SAMPLE_B || g.type == TYPE_SAMPLE_B_C)
      lod += p.f(P_BIAS);
   return lod + g.st.lod_bias;
}

// An anisotropic filter's lane: where the LOD picks the anisotropic filter, n probes along the
// footprint's longer axis (the coordinates moved by i / (n + 1) - 1/2 of it, i from 1 to n), each
// sampled at the LOD as a linear filter samples, and their mean; else the one lookup.
bool sample_probes(sampling &g, const lookup &q, const lane_params &p, float biased, uint32_t n,
                   const float major[3], qsf_color_value *out)
{
   if (lane_pick(g, p, biased).filter != 2)
      return sample_picked(g, q, p, biased, out);
   const uint32_t axes = g.three_d ? 3 : g.two_d || g.cube ? 2 : 1;
   double sum[4] = {0, 0, 0, 0};
   for (uint32_t i = 1; i <= n; i++) {
      lookup at = q;
      const float t = (float)i / (float)(n + 1) - 0.5f;
      for (uint32_t a = 0; a < axes; a++)
         at.c[a] = q.c[a] + t * major[a];
      qsf_color_value v;
      if (!sample_picked(g, at, p, biased, &v))
         return false;
      for (uint32_t ch = 0; ch < 4; ch++)
         sum[ch] += v.f32[ch];
   }
   // (A NaN gives the one quiet NaN, as the filters' sums do.)
   for (uint32_t ch = 0; ch < 4; ch++) {
      const float f = (float)(sum[ch] / n);
      out->f32[ch] = f == f ? f : std::bit_cast<float>(0x7fc00000u);
   }
   return true;
}

// One lane of the sampling messages: the LOD picks the filter and the level or the two levels
// blended, each filtered on its own (an anisotropic filter's probes each so); gathers read the
// base level, `lod` returns the LODs.
bool sample_lane(sampling &g, const lane_params *quad, uint32_t lane, bool derivatives, qsf_color_value *out)
{
   const lane_params &p = quad[lane];
   // A cube map's gradients on the lane's face, when its LOD counts.
   gradients face;
   const bool on_face = g.cube && g.lod_matters;
   if (on_face)
      face = lane_gradients(g.type, quad, lane);
   const lookup q = lane_lookup(g, p, on_face ? &face : nullptr);
   if (is_gather(g.type)) {
      // A gather reads one level: its LOD 0 plus the state's Texture LOD Bias, held within the
      // state's Min LOD and Max LOD and above the view's lowest LOD (Resource Min LOD), as every
      // lookup's LOD; the first level past the base level at or above it.
      float lod = clamp_lod(g.st, g.st.lod_bias);
      if (g.s.resource_min_lod > lod)
         lod = g.s.resource_min_lod;
      const uint32_t level = (uint32_t)level_of(g, 0) + (uint32_t)ceilf(lod);
      g.use_level(level < g.s.mip_count ? level : g.s.mip_count);
      return gather_level(g, q, out);
   }
   // An anisotropic filter takes its LOD and probes from the footprint where the lookup has one.
   uint32_t probes = 1;
   float major[3] = {0, 0, 0};
   const bool anisotropic = g.anisotropic && (derivatives || has_gradients(g.type));
   const float biased = anisotropic ? anisotropic_biased(g, quad, lane, on_face ? &face : nullptr, &probes, major)
                                    : biased_lod(g, quad, lane, on_face ? &face : nullptr, derivatives);
   if (g.type == TYPE_LOD) {
      *out = qsf_color_value{};
      out->f32[0] = single_level(g, level_of(g, clamp_lod(g.st, biased))) - g.st.base_level;
      out->f32[1] = biased;
      return true;
   }
   if (probes > 1)
      return sample_probes(g, q, p, biased, probes, major, out);
   return sample_picked(g, q, p, biased, out);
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
bool ld_lane(sampling &g, const lane_params &p, qsf_color_value *out)
{
   *out = qsf_color_value{};
   if (g.s.type == 4) {
      // A texel buffer: element u. A buffer has no levels: the sampler ignores the LOD (and
      // the other coordinates), which the vec4 path's constant pulls leave undefined.
      const uint32_t c[3] = {p.v[P_U], 0, 0};
      uint64_t at;
      if (!texel_address(g.s, 0, c, &at))
         return true;
      uint32_t words[4] = {};
      if (!gpu_read(g.m->d(), at, words, g.bytes, g.m->error))
         return false;
      *out = texel_read(g.reader, words);
      return true;
   }
   const bool multisample = g.type != TYPE_LD;
   const uint32_t lod = multisample ? 0 : p.v[P_LOD];
   if (lod > g.s.mip_count)
      return true;
   // A level below the whole part of the surface's Resource Min LOD (the view's lowest LOD) lies
   // outside the view as the levels past its last do.
   if (!multisample && lod < (uint32_t)g.s.resource_min_lod)
      return true;
   const uint32_t level = lod + g.s.min_lod;
   uint32_t sample = 0;
   if (multisample) {
      // A sample past the surface's reads 0; ld2dms then takes the slice from the sample's bits
      // of the one control-value dword the message carries.
      sample = p.v[P_SI];
      if (sample >= g.s.samples)
         return true;
      const uint32_t bits = mcs_bits(g.s.samples);
      const uint32_t shift = sample * bits;
      if (g.type == TYPE_LD2DMS)
         sample = shift < 32 ? (p.v[P_MCS] >> shift) & ((1u << bits) - 1) : 0;
      if (sample >= g.s.samples)
         return true;
   }
   const bool three_d = g.s.type == 2;
   const int64_t x = (int64_t)(int32_t)p.v[P_U] + g.offset[0];
   const int64_t y = g.two_d || three_d ? (int64_t)(int32_t)p.v[P_V] + g.offset[1] : 0;
   const int64_t layer = three_d    ? (int64_t)(int32_t)p.v[P_R] + g.offset[2]
                         : g.s.array ? (int64_t)(int32_t)p.v[g.two_d ? P_R : P_V]
                                     : 0;
   const int64_t layers = three_d ? level_size(g.s.depth, level) : (int64_t)g.s.depth + 1;
   const int64_t h = g.two_d || three_d ? level_size(g.s.height, level) : 1;
   if (x < 0 || x >= level_size(g.s.width, level) || y < 0 || y >= h || layer < 0 || layer >= layers)
      return true;
   return g.fetch(level, (uint32_t)x, (uint32_t)y, (uint32_t)layer, sample, out);
}

// `resinfo` at a level past the surface's minimum LOD: width, then height, depth or layers
// (a 1D array's layers in the second channel, a cube map's cubes in the third) and the levels;
// a texel buffer's elements; all 0 past the levels.
qsf_color_value resinfo(const sampling &g, uint32_t lod)
{
   qsf_color_value v = {};
   const ksim_eu_surface &s = g.s;
   if (s.type == 4) {
      v.u32[0] = (s.width | s.height << 7 | s.depth << 21) + 1;
      return v;
   }
   if (lod > s.mip_count)
      return v;
   const uint32_t level = s.min_lod + lod;
   v.u32[0] = level_size(s.width, level);
   if (s.type == 0) {
      v.u32[1] = s.array ? s.depth + 1 : 0;
   } else {
      v.u32[1] = level_size(s.height, level);
      v.u32[2] = s.type == 2 ? level_size(s.depth, level) : s.depth + 1;
   }
   v.u32[3] = s.mip_count + 1;
   return v;
}

// One lane's result: the texel, the filtered value or the query's, through the channel selects
// (a gather's texels went through them already).
bool lane_result(sampling &g, bool null, const lane_params *quad, uint32_t lane, bool derivatives,
                 qsf_color_value *v)
{
   *v = qsf_color_value{};
   if (null)
      return true;
   const lane_params &p = quad[lane];
   switch (g.type) {
   case TYPE_LD_MCS: {
      // Every sample in its own slice; a surface of one sample has no control value.
      const uint64_t mcs = g.s.samples > 1 ? mcs_identity(g.s.samples) : 0;
      v->u32[0] = (uint32_t)mcs;
      v->u32[1] = (uint32_t)(mcs >> 32);
      return true;
   }
   case TYPE_RESINFO: *v = resinfo(g, p.v[P_LOD]); return true;
   case TYPE_SAMPLEINFO: v->u32[0] = g.s.samples; return true;
   default: break;
   }
   if (is_load(g.type) ? !ld_lane(g, p, v) : !sample_lane(g, quad, lane, derivatives, v))
      return false;
   if (g.type != TYPE_LOD && !is_gather(g.type) && !g.identity_selects)
      *v = qsf_color_value_apply_swizzle(*v, g.s.channel_selects, !g.integer);
   return true;
}

// Whether a message's lanes take the direct lane loop: sampling without a comparison, a gather
// or a query, on the direct path.
bool takes_direct_lanes(const sampling &g, bool null)
{
   return g.direct && !null && !g.anisotropic &&
          (g.type == TYPE_SAMPLE || g.type == TYPE_SAMPLE_B || g.type == TYPE_SAMPLE_L);
}

// Whether a message's lanes may take the comparisons in bulk (uniform_lanes): `sample_c` and
// `sample_l_c` on the direct path.
bool compares_in_bulk(const sampling &g, bool null)
{
   return g.direct && !null && !g.anisotropic && (g.type == TYPE_SAMPLE_C || g.type == TYPE_SAMPLE_L_C);
}

// The lanes of such a message in one loop, what they share decided once for the message: each
// lane's coordinates and layer straight from its parameters, its pick and filtered levels as
// sample_lane makes them, the channel selects where they change something, and the channels
// returned written straight into the response registers (`w` registers a channel).
bool direct_lanes(sampling &g, const lane_params *lanes, uint32_t simd, uint32_t hidden, uint8_t *response)
{
   const uint32_t w = simd / 8, mask = g.m->mask, layers = g.s.depth;
   const bool derivatives = implicit_lod(g.type), selects = !g.identity_selects, array = g.s.array;
   for (uint32_t l = 0; l < simd; l++) {
      if (!(mask >> l & 1))
         continue;
      const lane_params *quad = lanes + (l & ~3u);
      const lane_params &p = quad[l & 3];
      lookup q;
      q.c[0] = p.f(P_U);
      q.c[1] = p.f(P_V);
      q.c[2] = p.f(P_R);
      if (array)
         q.layer = array_index(q.c[2], layers);
      qsf_color_value v;
      if (!sample_picked(g, q, p, biased_lod(g, quad, l & 3, nullptr, derivatives), &v))
         return false;
      if (selects)
         v = qsf_color_value_apply_swizzle(v, g.s.channel_selects, !g.integer);
      uint32_t r = 0;
      for (uint32_t ch = 0; ch < 4; ch++) {
         if (hidden >> ch & 1)
            continue;
         memcpy(response + (r * w + l / 8) * 32 + (l % 8) * 4, &v.u32[ch], 4);
         r++;
      }
   }
   return true;
}

// Where each parameter's dwords lie in the payload's copy, lane l's at 4 l (a parameter the
// message leaves out reads zeros).
struct param_columns {
   const uint8_t *at[P_COUNT];
   uint32_t carried = 0; // the parameters the message carries, bit p for parameter p
   uint32_t u32(param p, uint32_t l) const
   {
      uint32_t v;
      memcpy(&v, at[p] + 4 * l, 4);
      return v;
   }
   float f(param p, uint32_t l) const { return std::bit_cast<float>(u32(p, l)); }
};

// Lanes whose channels are written straight into the response registers: the values of the
// enabled lanes of `simd` before `end`, through the channel selects where they change
// something, each channel returned in its `w` registers.
void respond_lanes(const sampling &g, const qsf_color_value *values, uint32_t simd, uint32_t end, uint32_t hidden,
                   uint8_t *response)
{
   const uint32_t w = simd / 8, mask = g.m->mask;
   uint32_t returned[4], count = 0;
   for (uint32_t ch = 0; ch < 4; ch++)
      if (!(hidden >> ch & 1))
         returned[count++] = ch;
   const bool selects = !g.identity_selects;
   for (uint32_t l = 0; l < end; l++) {
      if (!(mask >> l & 1))
         continue;
      qsf_color_value v = values[l];
      if (selects)
         v = qsf_color_value_apply_swizzle(v, g.s.channel_selects, !g.integer);
      uint8_t *at = response + (l / 8) * 32 + (l % 8) * 4;
      for (uint32_t r = 0; r < count; r++)
         memcpy(at + r * w * 32, &v.u32[returned[r]], 4);
   }
   (void)simd;
}

// The lanes of a message on the direct lane loop that all pick the same level and filter,
// without blending levels: where their LOD cannot change what they return (or is given, for
// `sample_l`) and every enabled lane's LOD before the clamps and minimum LOD are the same bits.
// Their texels are read by direct_level_lanes, the pick made once (as sample_picked makes it);
// false in *taken where the lanes differ (the lane loop then takes them one by one). The same
// for `sample_c` and `sample_l_c` (their LOD given for the latter), whose comparisons are taken
// only in bulk (direct_lanes_respond), else false in *taken.
bool uniform_lanes(sampling &g, const param_columns &c, uint32_t simd, uint32_t hidden, uint8_t *response,
                   bool *taken)
{
   *taken = false;
   const uint32_t type = g.type, mask = g.m->mask;
   const bool given = type == TYPE_SAMPLE_L || type == TYPE_SAMPLE_L_C;
   if (!given && g.lod_matters)
      return true;
   const bool min_lod = carries_min_lod(type);
   const float lod_bias = g.st.lod_bias;
   // A lane's LOD before the clamps as biased_lod makes it where the LOD does not count.
   const auto biased = [&](uint32_t l) {
      float lod = given ? c.f(P_LOD, l) : -INFINITY;
      if (type == TYPE_SAMPLE_B)
         lod += c.f(P_BIAS, l);
      return lod + lod_bias;
   };
   uint32_t first = 0;
   while (first < simd && !(mask >> first & 1))
      first++;
   if (first == simd) {
      *taken = true;
      return true;
   }
   const float lod = biased(first);
   const uint32_t bits = std::bit_cast<uint32_t>(lod), mlod = min_lod ? c.u32(P_MLOD, first) : 0;
   // (`sample` gives every lane the same LOD here; without a minimum LOD nothing differs.)
   const bool min_lod_carried = c.carried >> P_MLOD & 1;
   if (type != TYPE_SAMPLE || min_lod_carried)
      for (uint32_t l = first + 1; l < simd; l++)
         if ((mask >> l & 1) &&
             (std::bit_cast<uint32_t>(biased(l)) != bits || (min_lod && c.u32(P_MLOD, l) != mlod)))
            return true;
   if (!g.pick_known || g.pick_biased != bits || g.pick_min_lod != mlod) {
      lane_params p;
      p.v[P_MLOD] = mlod;
      g.pick = pick_level(g, lod, p);
      g.pick_known = true;
      g.pick_biased = bits;
      g.pick_min_lod = mlod;
   }
   const level_pick k = g.pick;
   if (k.blend != 0)
      return true;
   g.use_level(k.level);
   direct_lanes_in in;
   in.mask = mask;
   in.simd = simd;
   in.first = first;
   const uint32_t layers = g.s.depth, min_element = g.s.min_array_element;
   const bool array = g.s.array;
   in.u = c.at[P_U];
   in.v = c.at[P_V];
   for (uint32_t l = 0; l < simd; l++)
      in.slice[l] = (array ? array_index(c.f(P_R, l), layers) : 0) + min_element;
   in.one_slice = !array;
   // The comparisons only in bulk (the lanes are otherwise taken one by one).
   if (is_compare(type)) {
      in.ref = c.at[P_REF];
      bool responded = true;
      *taken = !hidden && direct_lanes_respond(g, in, k.filter, response, &responded);
      return responded;
   }
   *taken = true;
   // Nearest dwords of four 8-bit normalised channels: each channel returned decoded from the
   // table straight into its registers (lane l's dword at 4 l), where the channel selects
   // change nothing; sixteen lanes of every channel divided as their places are read, which a
   // later such message of the sampling takes at once (quick_lanes).
   // (A channel is a byte of the dword where its shift is whole bytes: the dwords are little
   // endian, as the memory's are.)
   uint32_t words[16];
   const texel_reader &r = g.reader;
   const bool bytes = !((r.slots[0].shift | r.slots[1].shift | r.slots[2].shift | r.slots[3].shift) & 7);
   const bool nearest = (k.filter == 0 || g.integer) && g.identity_selects && bytes;
   if (nearest && !hidden && direct_nearest_unorm8_16(g, in, response)) {
      const uint32_t coordinates = 1u << P_U | 1u << P_V;
      g.quick = type == TYPE_SAMPLE && !min_lod_carried && (c.carried & coordinates) == coordinates;
      g.quick_carried = c.carried;
      g.quick_biased = bits;
      g.quick_slice = in.slice[first];
      return true;
   }
   if (nearest && direct_nearest_words(g, in, words)) {
      const uint32_t all = simd == 16 ? 0xffff : 0xff;
      if ((mask & all) == all && unorm8_lanes(r, words, simd, hidden, response))
         return true;
      uint32_t reg = 0;
      for (uint32_t ch = 0; ch < 4; ch++) {
         if (hidden >> ch & 1)
            continue;
         const uint32_t *table = r.unorm8[r.slots[ch].srgb];
         const uint8_t *channel = (const uint8_t *)words + r.slots[ch].shift / 8;
         uint8_t *at = response + reg * (simd / 8) * 32;
         if (simd == 16 && (mask & all) == all) {
#pragma GCC unroll 16
            for (uint32_t l = 0; l < 16; l++)
               memcpy(at + 4 * l, &table[channel[4 * l]], 4);
         } else if ((mask & all) == all) {
            for (uint32_t l = 0; l < simd; l++)
               memcpy(at + 4 * l, &table[channel[4 * l]], 4);
         } else {
            for (uint32_t l = 0; l < simd; l++)
               if (mask >> l & 1)
                  memcpy(at + 4 * l, &table[channel[4 * l]], 4);
         }
         reg++;
      }
      return true;
   }
   bool responded = true;
   if (!hidden && direct_lanes_respond(g, in, k.filter, response, &responded))
      return responded;
   qsf_color_value values[16];
   uint32_t failed = simd;
   const bool ok = direct_level_lanes(g, in, k.filter, values, &failed);
   respond_lanes(g, values, simd, ok ? simd : failed, hidden, response);
   return ok;
}

// The quick path of a kept sampling's uniform nearest lanes (sampling::quick) for a message of
// header dword 2 `dw2`: the lanes' channels straight into the response's registers, as
// uniform_lanes returns them; false where the message, the pick, the level placed or a lane's
// coordinates are not those the path holds for (nothing written then).
[[gnu::always_inline]] inline bool quick_lanes(sampling &g, const ksim_eu_sampler_form &f, uint32_t dw2)
{
   const message &m = *g.m;
   // SIMD16 of every lane, without offsets or hidden channels, its parameters and response in
   // the register file.
   if (!f.sixteen || (dw2 & 0xffff) || f.carried != g.quick_carried || (m.mask & 0xffff) != 0xffff)
      return false;
   if (!g.pick_known || g.pick_biased != g.quick_biased || g.pick_min_lod != 0) [[unlikely]]
      return false;
   g.use_level(g.pick.level);
   if (g.placed_lod != g.level || g.placed_slice != g.quick_slice)
      g.place(g.level, g.quick_slice);
   // (`sample` carries u and v first, two registers each.)
   const uint8_t *u = m.t->grf + 32 * (m.insn.src[0].nr + f.h);
   return g.placed_linear32 && nearest_unorm8_16(g, u, u + 64, m.t->grf + 32 * m.insn.dst.nr);
}

// A sampler message as its instruction gives it, worked out where the decode cache decodes its
// kernel, else at its first message and kept by this host thread for the next ones.
using sampler_form = ksim_eu_sampler_form;

// Why the sampler does not carry out messages of the descriptor, or "".
std::string form_refused(const message &m)
{
   const uint32_t desc = m.desc;
   const uint32_t type = desc >> 12 & 0x1f;
   const uint32_t mode = (desc >> 17 & 3) | (m.ver >= 8 ? (desc >> 29 & 1) << 2 : 0);
   if (!find_layout(type))
      return "a sampler message of type " + std::to_string(type) + " (descriptor " + hex(desc) +
             "), which these generations do not have";
   if (mode > 2)
      return "a sampler message of SIMD mode " + std::to_string(mode) + ", which korva-sim does not carry out";
   if (m.ver >= 8 && (desc >> 30 & 1))
      return "a sampler message with 16-bit results, which korva-sim does not carry out";
   return "";
}

} // namespace

sampler_form sampler_form_of(const message &m)
{
   sampler_form f;
   f.ok = form_refused(m).empty();
   if (!f.ok)
      return f;
   f.type = m.desc >> 12 & 0x1f;
   f.mode = (m.desc >> 17 & 3) | (m.ver >= 8 ? (m.desc >> 29 & 1) << 2 : 0);
   f.layout = find_layout(f.type);
   f.h = m.header() ? 1 : 0;
   if (f.mode == 0)
      return f;
   const uint32_t w = f.mode == 2 ? 2 : 1, params = (m.mlen() - f.h) / w;
   while (f.taken < params && f.taken < 12 && f.layout->simd[f.taken] != END)
      f.carried |= 1u << f.layout->simd[f.taken++];
   const ksim_eu_operand &src = m.insn.src[0];
   f.inside = src.file == PAV_GENERAL_REGISTER_FILE && f.h + f.taken * w <= m.mlen() &&
              src.nr + f.h + f.taken * w <= 128;
   const ksim_eu_operand &dst = m.insn.dst;
   f.sixteen = f.mode == 2 && f.inside && m.has_response() && dst.file == PAV_GENERAL_REGISTER_FILE && m.rlen() >= 8 &&
               dst.nr + 8 <= 128;
   return f;
}

namespace {

thread_local send_forms<sampler_form, 16> sampler_forms;

// SIMD8 and SIMD16: every lane's parameters first (the quads' derivatives read them all), then
// lane by lane, each channel returned in its own registers. (The parameters are read in place
// where they lie in the register file: every path below reads them all before it writes a
// response.)
bool sample_lanes(sampling &g, const sampler_form &f, bool null, uint32_t simd, uint32_t hidden)
{
   message &m = *g.m;
   const uint32_t w = simd / 8, h = f.h;
   static const uint8_t zeros[64] = {};
   param_columns c;
   for (const uint8_t *&at : c.at)
      at = zeros;
   const ksim_eu_operand &src = m.insn.src[0];
   const uint8_t *payload = m.t->grf + 32 * src.nr;
   if (!f.inside) {
      // Else a register at a time, whose first dword says whether it is there.
      m.take_payload();
      payload = m.sent;
      for (uint32_t k = 0; k < f.taken; k++)
         for (uint32_t r = 0; r < w; r++) {
            uint32_t first;
            if (!m.payload(h + k * w + r, 0, &first))
               return false;
         }
   }
   for (uint32_t k = 0; k < f.taken; k++)
      c.at[f.layout->simd[k]] = payload + (h + k * w) * 32;
   c.carried = f.carried;
   // The channels returned, each in its registers; written straight into the register file
   // when the response lies there whole.
   const uint32_t returned = 4 - channel_count(hidden);
   const bool direct = m.has_response() && m.insn.dst.file == PAV_GENERAL_REGISTER_FILE &&
                       returned * w <= m.rlen() && m.insn.dst.nr + returned * w <= 128;
   uint8_t *response = m.t->grf + m.insn.dst.nr * 32;
   const bool direct_loop = direct && takes_direct_lanes(g, null);
   if (direct && compares_in_bulk(g, null)) {
      bool taken;
      const bool ok = uniform_lanes(g, c, simd, hidden, response, &taken);
      if (taken)
         return ok;
   }
   if (direct_loop) {
      bool taken;
      const bool ok = uniform_lanes(g, c, simd, hidden, response, &taken);
      if (taken)
         return ok;
   }
   lane_params lanes[16];
   for (uint32_t p = 0; p < P_COUNT; p++)
      if (c.at[p] != zeros)
         for (uint32_t l = 0; l < simd; l++)
            lanes[l].v[p] = c.u32((param)p, l);
   if (direct_loop)
      return direct_lanes(g, lanes, simd, hidden, response);
   for (uint32_t l = 0; l < simd; l++) {
      if (!(m.mask >> l & 1))
         continue;
      qsf_color_value v;
      if (!lane_result(g, null, lanes + (l & ~3u), l & 3, implicit_lod(g.type), &v))
         return false;
      uint32_t r = 0;
      for (uint32_t ch = 0; ch < 4; ch++) {
         if (hidden >> ch & 1)
            continue;
         if (direct)
            memcpy(response + (r * w + l / 8) * 32 + (l % 8) * 4, &v.u32[ch], 4);
         else if (!m.respond(r * w + l / 8, l % 8, v.u32[ch]))
            return false;
         r++;
      }
   }
   return true;
}

// SIMD4x2: slot by slot, each slot's channels in its half of the one response register; no
// derivatives (the LOD of an implicit one is 0).
bool sample_slots(sampling &g, const message_layout &layout, bool null, uint32_t h, uint32_t hidden)
{
   message &m = *g.m;
   const uint32_t regs = m.mlen() - h;
   for (uint32_t s = 0; s < 2; s++) {
      if (!(m.mask >> (4 * s) & 0xf))
         continue;
      lane_params quad[4];
      for (uint32_t k = 0; k < 12 && k / 4 < regs; k++)
         if (layout.slots[k] != END && !m.payload(h + k / 4, 4 * s + k % 4, &quad[0].v[layout.slots[k]]))
            return false;
      qsf_color_value v;
      if (!lane_result(g, null, quad, 0, false, &v))
         return false;
      for (uint32_t ch = 0; ch < 4; ch++)
         if (!(hidden >> ch & 1) && !m.respond(0, 4 * s + ch, v.u32[ch]))
            return false;
   }
   return true;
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

// The sampler state's address for a pointer and index.
uint64_t sampler_address(const message &m, uint32_t pointer, uint32_t index)
{
   return m.d().dynamic_base + (pointer & ~0x1fu) + 16ull * index;
}

bool sampler_state(sampling &g, uint32_t pointer, uint32_t index)
{
   message &m = *g.m;
   const ksim_eu_dispatch &d = m.d();
   if (!sampler_state_at(m, index, sampler_address(m, pointer, index), &g.st))
      return false;
   if (g.st.mag_filter > 2 || g.st.min_filter > 2)
      return m.fail("sampler filter modes " + std::to_string(g.st.min_filter) + " and " +
                    std::to_string(g.st.mag_filter) + ", which korva-sim does not carry out");
   if (g.st.mip_filter == 2)
      return m.fail("the reserved sampler mip filter 2");
   // Anisotropic filters of formats that filter (integer formats read the nearest texel).
   g.anisotropic = !g.integer && (g.st.min_filter == 2 || g.st.mag_filter == 2);
   // The LOD counts where it picks the filter, where the state's clamps leave it more than one
   // value and a mip filter reads it, for `lod`, which returns it, and for an anisotropic
   // filter, whose probes the footprint places.
   g.lod_matters = g.type == TYPE_LOD || (!g.integer && g.st.min_filter != g.st.mag_filter) ||
                   (g.st.mip_filter != 0 && !(g.st.min_lod == g.st.max_lod)) || g.anisotropic || !g.shortcuts;
   const uint32_t axes = g.three_d || g.cube ? 3 : 2;
   bool border = false;
   for (uint32_t a = 0; a < axes; a++) {
      if (g.st.address[a] > 5)
         return m.fail("sampler address mode " + std::to_string(g.st.address[a]) +
                       ", which korva-sim does not carry out");
      border |= g.st.address[a] == 4;
   }
   if (!border)
      return true;
   g.border_read = true;
   g.border_at = d.dynamic_base + g.st.border_color + (g.integer ? g.st.border_integer_offset : 0);
   if (!gpu_read(d, g.border_at, g.border.u32, 16, m.error))
      return false;
   if (g.integer && g.st.border_integer_offset)
      g.border = packed_integer_border(g.border, g.s.format);
   return true;
}

// Whether the message reads the surface's type: `ld` and `resinfo` texel buffers too, the
// multisample loads 2D surfaces only.
bool samples_surface_type(uint32_t type, uint32_t surface)
{
   if (surface == 4)
      return type == TYPE_LD || type == TYPE_RESINFO;
   if (is_multisample(type) || type == TYPE_LD2DSS)
      return surface == 1;
   return surface <= 3;
}

// Whether the message reads a sampler state.
bool filters(uint32_t type)
{
   return !is_load(type) && !is_multisample(type) && type != TYPE_RESINFO && type != TYPE_SAMPLEINFO;
}

// The message's surface state s (of its binding-table entry), its kind and (for the messages
// that filter) the sampler state.
bool prepare(sampling &g, uint32_t pointer, const ksim_eu_surface &s)
{
   message &m = *g.m;
   const uint32_t bti = m.bti();
   g.s = s;
   if (g.s.type == 7)
      return true;
   if (!samples_surface_type(g.type, g.s.type))
      return m.fail("a sampler message " + type_name(g.type) + " to binding-table entry " + std::to_string(bti) +
                    ", whose surface is of type " + std::to_string(g.s.type) + ", which korva-sim does not sample");
   g.use_format();
   // A size query reads no texels, so it answers for surfaces of any format (RAW buffers too).
   // Compressed blocks are read from images only: a texel buffer's elements are single texels.
   // So are packed 4:2:2 texels, which read their pair's word.
   const bool blocks = g.s.type != 4 && (g.blocks || g.yuv);
   if (g.type != TYPE_RESINFO && !blocks && !g.format_supported) {
      std::string why;
      texel_format_supported(g.s.format, &why);
      return m.fail("a sampler message to binding-table entry " + std::to_string(bti) + " of " + why);
   }
   g.identity_selects = g.shortcuts;
   for (uint32_t c = 0; c < 4; c++)
      g.identity_selects &= qsf_swizzle_select(g.s.channel_selects, c) == QSF_CHANNEL_SELECT_RED + c;
   g.two_d = g.s.type == 1;
   g.three_d = g.s.type == 2;
   g.cube = g.s.type == 3;
   g.direct = g.shortcuts && g.two_d && g.s.samples == 1 && !g.blocks && !g.yuv;
   g.use_level(0);
   return !filters(g.type) || sampler_state(g, pointer, m.desc >> 8 & 0xf);
}

// The samplings a host thread keeps, by what they were made of: the kept states (by their
// epoch), the binding-table entry and the surface state it read (by the kept entry's fill), the
// sampler state's pointer and index and the state read (where the message filters), the
// border colour's dwords (where an address mode reads it, and the memory map holds them), the
// message type and the shortcuts. A message whose states and border colour memory still holds
// takes its sampling as the last such message left it.
struct kept_sampling {
   uint64_t epoch = 0; // 0: none kept
   uint64_t made = 0;  // the message's entry, sampler, type, shortcuts and pointer (made_of)
   const kept_states::surface *surface = nullptr;
   const kept_states::sampler *sampler = nullptr; // null where the message does not filter
   uint32_t surface_fill = 0, sampler_fill = 0;
   uint64_t sampler_at = 0; // the sampler state's address
   const uint8_t *border_host = nullptr; // where the border colour's dwords lie, when read
   uint32_t border[4] = {};
   sampling g{nullptr};
};
// What a kept sampling is taken for, in one word: the binding-table entry, the sampler index and
// the message type (the descriptor's bits 16:0), the shortcuts and the sampler-state pointer
// (which count only where the message filters, but are compared for any).
uint64_t made_of(uint32_t desc, bool cuts, uint32_t pointer)
{
   return (uint64_t)pointer << 32 | (uint32_t)cuts << 17 | (desc & 0x1ffff);
}
constexpr uint32_t KEPT_SAMPLINGS = 4;
struct kept_samplings {
   kept_sampling k[KEPT_SAMPLINGS];
   uint32_t next = 0;
};
thread_local kept_samplings host_samplings;

// The kept sampling the message takes as it is (*out, else null; the caller begins it for the
// message), and the slot that keeps the message's own when it takes none (null: none can, its
// surface state not being kept); false with the error where the sampler state cannot be read.
[[gnu::always_inline]] inline bool kept_for(message &m, kept_states &ks, const ksim_eu_surface *s, uint32_t pointer,
                                             bool cuts, sampling **out, kept_sampling **slot)
{
   const uint32_t bti = m.bti(), index = m.desc >> 8 & 0xf;
   const kept_states::surface &surface = ks.surfaces[bti % kept_states::WAYS];
   kept_samplings &all = host_samplings;
   *out = nullptr;
   *slot = nullptr;
   if (s != &surface.state)
      return true;
   const uint64_t made = made_of(m.desc, cuts, pointer);
   for (kept_sampling &k : all.k) {
      // (One epoch is one clear of one host thread's states: the entry's kept surface is then
      // this one.)
      if (k.epoch != ks.epoch || k.made != made || k.surface_fill != surface.fill)
         continue;
      *slot = &k;
      // (The kept sampler state is the one of the sampler's index: while memory holds it, it is
      // taken as it is, else read again.)
      if (k.sampler && !(k.sampler->valid && k.sampler->address == k.sampler_at &&
                         k.sampler->holds(m.d().sampler_state_dwords))) {
         const ksim_eu_sampler *st;
         if (!sampler_state_at(m, index, k.sampler_at, &m.g->scratch_sampler, &st))
            return false;
         if (st != &k.sampler->state)
            return true;
      }
      if (k.sampler && k.sampler->fill != k.sampler_fill)
         return true;
      if (k.border_host && memcmp(k.border_host, k.border, 16) != 0)
         return true;
      *out = &k.g;
      return true;
   }
   *slot = &all.k[all.next];
   all.next = (all.next + 1) % KEPT_SAMPLINGS;
   return true;
}

// Keeps the sampling just prepared in *slot, where what it was made of can be checked again.
void keep(message &m, kept_states &ks, uint32_t pointer, kept_sampling *slot)
{
   kept_sampling &k = *slot;
   const sampling &g = k.g;
   const uint32_t bti = m.bti(), index = m.desc >> 8 & 0xf;
   k.epoch = 0;
   k.made = made_of(m.desc, g.shortcuts, pointer);
   k.surface = &ks.surfaces[bti % kept_states::WAYS];
   k.surface_fill = k.surface->fill;
   k.sampler = nullptr;
   k.border_host = nullptr;
   if (g.s.type != 7 && filters(g.type)) {
      const kept_states::sampler &st = ks.samplers[index % kept_states::WAYS];
      k.sampler_at = sampler_address(m, pointer, index);
      if (!st.valid || st.address != k.sampler_at)
         return;
      k.sampler = &st;
      k.sampler_fill = st.fill;
      if (g.border_read) {
         if (!(k.border_host = gpu_mapped(m.d(), g.border_at, 16)))
            return;
         memcpy(k.border, k.border_host, 16);
      }
   }
   k.epoch = ks.epoch;
}

// The message's lanes or slots once its sampling is prepared: the header's offsets, the channel
// a gather returns and the channels not returned (dword 2) are the message's own.
bool sample(sampling &g, const sampler_form &f, uint32_t dw2)
{
   for (uint32_t a = 0; a < 3; a++)
      g.offset[a] = dw2 & 0xfff ? sign_extend(dw2 >> (8 - 4 * a), 4) : 0;
   g.gather_channel = dw2 >> 16 & 3;
   const bool null = g.s.type == 7;
   const uint32_t hidden = dw2 >> 12 & 0xf;
   if (f.mode == 0)
      return sample_slots(g, *f.layout, null, f.h, hidden);
   return sample_lanes(g, f, null, f.mode == 2 ? 16 : 8, hidden);
}

} // namespace

void sampler_set_shortcuts(bool on)
{
   shortcuts.store(on, std::memory_order_relaxed);
}

namespace {

// A sampler message of the form its instruction gives.
[[gnu::always_inline]] inline bool sampler_message_of(message &m, const sampler_form &f)
{
   if (!f.ok)
      return m.fail(form_refused(m));
   const uint32_t type = f.type, h = f.h;
   uint32_t dw2 = 0, pointer = m.d().sampler_state;
   if (h && (!m.payload(0, 2, &dw2) || !m.payload(0, 3, &pointer)))
      return false;
   if (dw2 >> 23 & 1)
      return m.fail("a sampler message " + type_name(type) + " asking for residency, which korva-sim does not report");
   const uint32_t bti = m.bti();
   if (bti >= 253)
      return m.fail("a sampler message to binding-table index " + std::to_string(bti) + ", which names no surface");
   const ksim_eu_surface *s;
   if (const kept_states::surface *k = kept_binding(m, bti)) [[likely]]
      s = &k->state;
   else if (!binding_surface(m, bti, &m.g->scratch_surface, &s))
      return false;
   const bool cuts = shortcuts.load(std::memory_order_relaxed);
   // The sampling the last such message left, where its states are the ones kept for the
   // dispatch; else the message's own, kept for the next where they are.
   sampling *kept = nullptr;
   kept_sampling *slot = nullptr;
   if (m.g->states && !kept_for(m, *m.g->states, s, pointer, cuts, &kept, &slot))
      return false;
   if (kept) {
      // (The quick path reads no texel the sampling kept, nor its quads: it wants only the
      // message. Any other begins the sampling for it.)
      kept->m = &m;
      if (kept->quick && quick_lanes(*kept, f, dw2))
         return true;
      kept->begin(&m);
      return sample(*kept, f, dw2);
   }
   if (!slot) {
      sampling own{&m};
      own.shortcuts = cuts;
      own.type = type;
      return prepare(own, pointer, *s) && sample(own, f, dw2);
   }
   sampling &g = slot->g;
   g = sampling{&m};
   g.shortcuts = cuts;
   g.type = type;
   slot->epoch = 0;
   if (!prepare(g, pointer, *s))
      return false;
   keep(m, *m.g->states, pointer, slot);
   return sample(g, f, dw2);
}

} // namespace

bool sampler_message(message &m)
{
   const ksim_eu_send_form *decoded = decoded_form(m);
   const sampler_form *form = decoded && decoded->kind == ksim_eu_send_form::sampler_message ? &decoded->of.sampler : nullptr;
   if (!form) [[unlikely]] {
      bool fresh;
      sampler_form &kept = sampler_forms.find(m, &fresh);
      if (fresh) [[unlikely]]
         kept = sampler_form_of(m);
      form = &kept;
   }
   return sampler_message_of(m, *form);
}

bool sampler_send(group_state *g, ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t desc, uint32_t mask,
                  std::string *error)
{
   message m{g, t, insn, desc, mask, error, g->d->device->info.ver};
   return sampler_message_of(m, insn.send_form.of.sampler);
}

} // namespace ksim::eu
