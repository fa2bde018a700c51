// What the sampler's files share: a message's lane parameters by name, the surface and state it
// samples, and the texel, filtering and LOD steps (eu_sampler_texels.cpp, eu_sampler_lod.cpp).
#pragma once

#include <stdint.h>

#include "korva/sim/eu/eu_dataport.h"
#include "korva/sim/eu/eu_surface.h"

namespace ksim::eu {

enum : uint32_t {
   TYPE_SAMPLE = 0,
   TYPE_SAMPLE_B = 1,
   TYPE_SAMPLE_L = 2,
   TYPE_SAMPLE_C = 3,
   TYPE_SAMPLE_D = 4,
   TYPE_SAMPLE_B_C = 5,
   TYPE_SAMPLE_L_C = 6,
   TYPE_LD = 7,
   TYPE_GATHER4 = 8,
   TYPE_LOD = 9,
   TYPE_RESINFO = 10,
   TYPE_SAMPLEINFO = 11,
   TYPE_GATHER4_C = 16,
   TYPE_GATHER4_PO = 17,
   TYPE_GATHER4_PO_C = 18,
   TYPE_SAMPLE_D_C = 20,
   TYPE_LD_MCS = 29,
   TYPE_LD2DMS = 30,
   TYPE_LD2DSS = 31,
};

// The parameters a message can carry, by name: the coordinates (u, v, r and the cube array's
// index; a 1D array's layer in v, a 2D array's in r), the shadow reference, the LOD, bias and
// minimum LOD, the gradients, the gather's own offsets and the multisample ones.
enum param : uint8_t {
   P_U, P_V, P_R, P_AI, P_REF, P_BIAS, P_LOD, P_MLOD,
   P_DUDX, P_DUDY, P_DVDX, P_DVDY, P_DRDX, P_DRDY,
   P_OFFU, P_OFFV, P_SI, P_MCS, P_COUNT
};

// One lane's (or SIMD4x2 slot's) parameters as raw dwords, 0 when the message omits them.
struct lane_params {
   uint32_t v[P_COUNT] = {};
   float f(param p) const
   {
      float out;
      memcpy(&out, &v[p], 4);
      return out;
   }
};

// The derivatives of a lane's coordinates u, v, r along x and y (from its quad, or given).
struct gradients {
   float dx[3] = {0, 0, 0}, dy[3] = {0, 0, 0};
};

// What a lane's LOD picks: the filter (0 nearest, else linear) and the level past the surface's
// minimum LOD, the lower of two blended with the higher's weight (0: one level read).
struct level_pick {
   uint32_t filter = 0, level = 0;
   float blend = 0;
};

// The parts of a tiled level's texel offsets its columns and rows give, kept per host thread
// (eu_sampler_texels.cpp).
struct kept_parts;

// A message's surface and state, and the level being read. What a message's surface, sampler
// state and border colour decide is kept with them for the next message of the same kind to
// the same surface and sampler (sampler_message): that message takes it as it is, once begin
// has cleared what holds for one message only.
struct sampling {
   explicit sampling(message *msg) : m(msg) {}
   message *m;
   ksim_eu_surface s;
   ksim_eu_sampler st;
   uint32_t type = 0;
   bool integer = false;
   bool two_d = false, three_d = false, cube = false;
   int32_t offset[3] = {0, 0, 0};
   uint32_t gather_channel = 0;               // the channel gather4 returns
   qsf_color_value border = {};
   uint32_t level = 0;                        // the level `sample` and its kin read now
   bool level_set = false;
   uint32_t width = 1, height = 1, depth = 1; // its extent (depth: of a 3D surface)
   // The layout of the level and slice read last, resolved once for the texels read there;
   // on the direct path below, the host memory of its texels (bytes placed_lo to placed_hi past
   // the surface's base), where one buffer of the memory map holds them all.
   texel_layout placed;
   uint32_t placed_lod = UINT32_MAX, placed_slice = 0;
   const uint8_t *placed_host = nullptr;
   uint64_t placed_lo = 0, placed_hi = 0;
   bool placed_linear32 = false; // linear, its bytes below 2^32: offsets in 32 bits
   // Tiled, its bytes below 2^32: offsets from the parts of its columns and rows kept in
   // `parts` (this host thread's, resolved once for the placed layout).
   bool placed_tiled32 = false;
   kept_parts *parts = nullptr;
   uint32_t placed_room = 0; // then the bytes placed less a texel's
   // The direct path (with the shortcuts, for a 2D surface of one sample read texel by texel):
   // lookups without a comparison are filtered with two axes known and their texels read
   // straight from that host memory; a format of four 8-bit normalised channels in one dword
   // is decoded from the table without the reader's loop.
   bool direct = false, unorm8x4 = false;
   // The surface's format, resolved once for the message (use_format): whether the sampler
   // reads its texels one by one; read as blocks of 4x4 texels, as packed 4:2:2 pairs, else
   // texel by texel (bytes each) through the reader.
   bool format_supported = false;
   bool blocks = false, yuv = false;
   uint32_t bytes = 0;
   texel_reader reader;
   // Whether the LOD from the coordinates' derivatives or the gradients can change what a lane
   // returns; the quad whose LOD was computed last (lanes of a quad share their derivatives).
   bool lod_matters = true;
   // Whether the state's filters are anisotropic (and the format is filtered): lookups with
   // derivatives or gradients then take their probes along the footprint's longer axis.
   bool anisotropic = false;
   const void *lod_quad = nullptr;
   float quad_lod = 0;
   bool identity_selects = false; // the surface's channel selects change nothing
   // The border colour's address, where an address mode reads it.
   bool border_read = false;
   uint64_t border_at = 0;
   // The pick of the lane before, by its LOD before the clamps and its minimum LOD (bits).
   bool pick_known = false;
   uint32_t pick_biased = 0, pick_min_lod = 0;
   level_pick pick;
   // Where a message of sixteen lanes, all enabled, carrying its coordinates, took the uniform
   // lanes' nearest dwords of four 8-bit normalised channels divided four lanes at a time, every
   // channel returned, without offsets (the pick of LOD bits quick_biased and no minimum LOD, one
   // slice): the parameters it carried. A later message of the sampling carrying the same that
   // is such takes that path at once (quick_lanes), without the decisions that led there.
   bool quick = false;
   uint32_t quick_carried = 0, quick_biased = 0, quick_slice = 0;
   // Whether the message takes the shortcuts above (the LOD left out where it does not count or
   // shared by a quad, texels kept, channel selects and address modes left out where they change
   // nothing, 8-bit normalised channels from a table, a lane's level and filter taken from the
   // lane before it for the same LOD); without them it computes every step.
   bool shortcuts = true;
   // The texels the message read last, by place (lod UINT32_MAX: none).
   static constexpr uint32_t KEPT_TEXELS = 16;
   // (A place is read only where the lod is a level's, set with it: the others are left unset.)
   struct kept_texel {
      uint32_t lod = UINT32_MAX, x, y, slice;
      qsf_color_value value;
   };
   kept_texel kept[KEPT_TEXELS];
   bool texels_kept = false; // whether any of them holds a texel (begin clears them then)

   // Takes the kept sampling for another message: its texels are read from memory again, its
   // quads are the new message's, its level 0 the one read first, and a tiled level placed is
   // placed again once this host thread's sampler placed another since.
   void begin(message *msg);

   // Resolves the surface's format for the texels read (taken from the one this host thread
   // resolved last when it is the same).
   void use_format();
   // Reads level `lod` past the surface's minimum LOD from now on (inline, as fetch is: they
   // are reached for every lane and filter tap).
   void use_level(uint32_t lod)
   {
      if (!level_set || level != s.min_lod + lod)
         set_level(lod);
   }
   void set_level(uint32_t lod);
   // The texel at a level (x, y within it, the slice: an array layer past the minimum array
   // element and a sample of a multisampled surface, or a 3D surface's depth slice).
   bool fetch(uint32_t lod, uint32_t x, uint32_t y, uint32_t layer, uint32_t sample, qsf_color_value *out)
   {
      const uint32_t slice = s.type == 2 ? layer : (layer + s.min_array_element) * s.samples + sample;
      // Lanes and filter taps of one message read many texels more than once: each is read
      // from memory once per message.
      if (!shortcuts)
         return read_texel(lod, x, y, slice, out);
      kept_texel &k = kept[(x * 5 + y * 3 + slice) % KEPT_TEXELS];
      if (k.lod == lod && k.x == x && k.y == y && k.slice == slice) {
         *out = k.value;
         return true;
      }
      if (!read_texel(lod, x, y, slice, out))
         return false;
      k = {lod, x, y, slice, *out};
      texels_kept = true;
      return true;
   }
   // The same from memory, at a slice as texel_offset takes it.
   bool read_texel(uint32_t lod, uint32_t x, uint32_t y, uint32_t slice, qsf_color_value *out);
   // Resolves the layout of a level and slice (and the direct path's host memory).
   void place(uint32_t lod, uint32_t slice);
};

// What one lane asks of the filter at a level: the coordinates (normalised, or texels when the
// state says so; a cube map's face coordinates), the array layer (for a cube map the first
// face's layer), the face, the per-lane texel offsets and the shadow reference.
struct lookup {
   float c[3] = {0, 0, 0};
   uint32_t layer = 0;
   uint32_t face = 0;
   int32_t po[2] = {0, 0};
   bool compare = false;
   float ref = 0;
};

// Whether sampler messages take their shortcuts from now on (they do unless a test turns them
// off, to compare the results with and without them).
void sampler_set_shortcuts(bool on);
// How the direct path's lanes are taken where they can be in bulk: sixteen at a time on the
// host's widest vectors (unless a test asks otherwise, to compare the results), on the
// baseline's (SSE2), or one at a time (the reference).
enum class sampler_lanes : uint8_t { widest, sse2, one_at_a_time };
void sampler_set_lanes(sampler_lanes lanes);

// Whether the message compares with a shadow reference, gathers, carries the gather's own
// offsets.
inline bool is_compare(uint32_t type)
{
   return type == TYPE_SAMPLE_C || type == TYPE_SAMPLE_B_C || type == TYPE_SAMPLE_L_C || type == TYPE_SAMPLE_D_C ||
          type == TYPE_GATHER4_C || type == TYPE_GATHER4_PO_C;
}
inline bool is_gather(uint32_t type)
{
   return type == TYPE_GATHER4 || type == TYPE_GATHER4_C || type == TYPE_GATHER4_PO || type == TYPE_GATHER4_PO_C;
}

// A cube map direction's face (0 +x, 1 -x, 2 +y, 3 -y, 4 +z, 5 -z) and its coordinates in
// [0, 1] on the face.
void cube_face(const float dir[3], uint32_t *face, float st[2]);
// A direction's coordinates on a given face (its projection onto the face's plane).
void cube_face_coords(uint32_t face, const float dir[3], float st[2]);

// The filtered value of a lookup at the current level with the filter (0 nearest, else
// linear); shadow lookups compare each texel first. Gathers return the four texels' channel.
bool filter_level(sampling &g, const lookup &q, uint32_t filter, qsf_color_value *out);
bool gather_level(sampling &g, const lookup &q, qsf_color_value *out);

// The lanes of a message on the direct path (sampling without a comparison on a 2D surface of
// one sample) that all read the level read now with one filter: each lane's coordinates and
// slice (past the surface's minimum array element), the enabled lanes of `simd` (at least one:
// `first`).
// direct_level_lanes gives each enabled lane filter_level's value into out[lane], what the
// level, the state and the format decide taken once for all of them; false with the lane that
// failed in *failed (the lanes before it have their values).
struct direct_lanes_in {
   const uint8_t *u = nullptr, *v = nullptr; // the coordinates' dwords, lane l's at 4 l
   // A comparison's references, lane l's at 4 l (null: the lanes do not compare; only
   // direct_lanes_respond takes lanes that compare).
   const uint8_t *ref = nullptr;
   uint32_t slice[16];
   bool one_slice = false; // every lane's slice is the same (a surface that is no array)
   uint32_t mask = 0, simd = 0, first = 0;
   float fu(uint32_t l) const { return dword(u, l); }
   float fv(uint32_t l) const { return dword(v, l); }
   static float dword(const uint8_t *at, uint32_t l)
   {
      float f;
      memcpy(&f, at + 4 * l, 4);
      return f;
   }
};
bool direct_level_lanes(sampling &g, const direct_lanes_in &in, uint32_t filter, qsf_color_value *out,
                        uint32_t *failed);
// The filter of such lanes (linear, or nearest for it or an integer format; the comparisons'
// where the lanes compare) where every lane of
// `simd` is enabled, the surface's channel selects change nothing and the lanes are taken in
// bulk (the first lane's slice linear or tiled in host memory): every channel returned into the
// response's registers (a channel's simd / 8 registers after another's, red to alpha) after
// every lane's coordinates are read, those of the lanes before the one that failed where one
// does (false in *ok then); false where the lanes are not such (nothing written).
bool direct_lanes_respond(sampling &g, const direct_lanes_in &in, uint32_t filter, uint8_t *response, bool *ok);
// Where the nearest texel of every enabled lane is one of the first enabled lane's slice of a
// linear level in host memory (after the address modes, no border) and the format's four 8-bit
// normalised channels lie in its dword: the lanes' dwords into words[lane]; false where any
// lane's is not (nothing is read then).
bool direct_nearest_words(sampling &g, const direct_lanes_in &in, uint32_t *words);

// The same for sixteen lanes of that slice, all enabled, their coordinates normalised, without
// offsets, the level placed linear in host memory (placed_linear32): the lanes' dwords where
// every lane's coordinates lie within [0, 1) (false otherwise, nothing read); u and v the
// coordinates' dwords, lane l's at 4 l.
bool nearest_words16(const sampling &g, const uint8_t *u, const uint8_t *v, uint32_t *words);
// The same where the format's channels are none of them sRGB and their table's linear values
// the bytes divided (unorm8_lanes): every channel of each lane's texel straight into the
// response's eight registers (a channel's two registers after another's, red to alpha), all
// of the lanes' coordinates read before any of it is written; false where the format or a
// lane's coordinates are not such (nothing written then).
bool nearest_unorm8_16(const sampling &g, const uint8_t *u, const uint8_t *v, uint8_t *response);
// nearest_unorm8_16 for a message's lanes where they are such (sixteen lanes of one slice, all
// enabled, their coordinates normalised, without offsets), the level they read placed linear in
// host memory; false otherwise (nothing written).
bool direct_nearest_unorm8_16(sampling &g, const direct_lanes_in &in, uint8_t *response);

// The LOD of a lane from its gradients in texel space (before bias and clamps): log2 of the
// longer of the two footprints' axes; -inf for none.
float lod_from_gradients(const sampling &g, const gradients &d);
// The same for an anisotropic filter: the probes along the footprint's longer axis (its length
// over the shorter's, rounded up, held to the state's Maximum Anisotropy; 1 for a footprint of
// no length), that axis (the gradient along x or y, in the coordinates' units) in major, and
// log2 of the longer axis over the probes.
float anisotropic_lod(const sampling &g, const gradients &d, uint32_t *probes, float major[3]);
// A LOD held within the state's Min LOD and Max LOD (NaN gives the minimum).
float clamp_lod(const ksim_eu_sampler &st, float l);

} // namespace ksim::eu
