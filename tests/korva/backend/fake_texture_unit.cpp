// The fake texture unit shared by the back end's interpreters (see the header).
#include "fake_texture_unit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "interp_internal.h"

namespace {

// Result words are uint32_t, so a float travels as its bit pattern; 1.0f becomes 0x3f800000.
uint32_t float_bits(float x) {
  uint32_t bits;
  memcpy(&bits, &x, 4);
  return bits;
}

float bits_float(uint32_t bits) {
  float x;
  memcpy(&x, &bits, 4);
  return x;
}

// A float lod as a level: rounded to the nearest, at least 0, at most the last level.
int64_t nearest_level(const interp_texture &t, const fake_tex_lookup &q) {
  // A missing, NaN, zero or negative lod gives level 0.
  if (!q.has_lod || std::isnan(q.lod) || q.lod <= 0)
    return 0;
  // The cap at 1e6 keeps the integer conversion defined for an infinite lod. With three levels, a
  // lod of 1.4 gives level 1 and a lod of 7 gives level 2.
  return std::clamp<int64_t>(int64_t(std::nearbyint(std::fmin(q.lod, 1e6))), 0, int64_t(t.levels) - 1);
}

// Unlike nearest_level this does not clamp, so callers must test the range themselves.
int64_t integer_level(const fake_tex_lookup &q) {
  return q.has_lod ? int64_t(q.lod) : 0;
}

// The 2x2 footprint of bilinear filtering at level 0 in the order (i0,j1) (i1,j1) (i1,j0)
// (i0,j0).
void gather(const interp_texture &t, const fake_tex_lookup &q, uint32_t res[4]) {
  const interp_texture_level l = interp_texture_level_of(t, 0);
  // Subtracting a half measures from texel centres: 0.5 across a width of 4 gives floor(1.5) = 1,
  // so columns 1 and 2 are read.
  const int64_t i0 = int64_t(std::floor(q.f[0] * l.w - 0.5)) + q.offset[0];
  const int64_t j0 = int64_t(std::floor(q.f[1] * l.h - 0.5)) + q.offset[1];
  const int64_t layer = q.coords > 2 ? std::clamp<int64_t>(int64_t(std::nearbyint(q.f[2])), 0, t.layers - 1) : 0;
  const int64_t xs[4] = {i0, i0 + 1, i0 + 1, i0}, ys[4] = {j0 + 1, j0 + 1, j0, j0};
  for (unsigned n = 0; n < 4; n++)
    res[n] = interp_texture_texel(t, 0, std::clamp<int64_t>(xs[n], 0, l.w - 1), std::clamp<int64_t>(ys[n], 0, l.h - 1),
                                  0, layer)[q.compare ? 0 : q.component];
  // Comparison results replace the texels in place, as 1.0f or 0.0f bits; a NaN on either side
  // yields 0.0f.
  if (q.compare)
    for (unsigned n = 0; n < 4; n++)
      res[n] = float_bits(q.ref <= bits_float(res[n]) ? 1.0f : 0.0f);
}

void sample_or_fetch(const interp_texture &t, const fake_tex_lookup &q, uint32_t res[4]) {
  const bool fetch = q.kind != FAKE_TEX_SAMPLE;
  const int64_t level = fetch ? integer_level(q) : nearest_level(t, q);
  const bool in_levels = level >= 0 && level < int64_t(t.levels);
  // An out-of-range level borrows level 0's sizes just to keep this lookup valid; inside is
  // already false then.
  const interp_texture_level l = interp_texture_level_of(t, in_levels ? uint32_t(level) : 0);
  const uint32_t sizes[3] = {l.w, l.h, t.depth > 1 ? l.d : t.layers};
  int64_t xyz[3] = {0, 0, 0};
  bool inside = in_levels;
  for (unsigned k = 0; k < q.coords && k < 3; k++) {
    // Without depth the third coordinate selects a layer: it is rounded instead of scaled by the
    // size, and takes no texel offset.
    const bool layer_axis = k == 2 && t.depth <= 1;
    if (fetch) {
      xyz[k] = q.i[k] + (layer_axis ? 0 : q.offset[k]);
      inside = inside && xyz[k] >= 0 && xyz[k] < int64_t(sizes[k]);
    } else {
      // Nearest filtering, clamped to the edge.
      const double x = layer_axis ? std::nearbyint(q.f[k]) : std::floor(q.f[k] * sizes[k]);
      // NaN becomes 0 and huge values are limited first, since converting them straight to int64_t
      // would be undefined.
      const int64_t i = std::isnan(x) ? 0 : int64_t(std::fmax(std::fmin(x, 1e9), -1e9));
      xyz[k] = std::clamp<int64_t>(i + (layer_axis ? 0 : q.offset[k]), 0, sizes[k] - 1);
    }
  }
  const int64_t z = t.depth > 1 ? xyz[2] : 0, layer = t.depth > 1 ? 0 : xyz[2];
  if (inside && (q.kind == FAKE_TEX_FETCH_MS || q.kind == FAKE_TEX_FETCH_MCS)) {
    if (t.fragment_masks.empty())
      interp_fail("a multisample fetch of a texture without fragment masks");
    uint64_t fmask;
    const uint32_t *samples = interp_texture_ms_pixel(t, xyz[0], xyz[1], layer, &fmask);
    if (q.kind == FAKE_TEX_FETCH_MCS) {
      res[0] = uint32_t(fmask);
      res[1] = uint32_t(fmask >> 32);
    } else {
      const uint32_t sample_mask = t.samples - 1;
      // Each sample owns four bits of mcs, naming the slot that holds its colour. With four
      // samples, sample 2 and mcs 0x3210, the shift is 8, the slot is 2 and the copy starts at
      // word 8.
      memcpy(res, samples + 4 * ((uint64_t(q.mcs) >> (4 * (q.sample & sample_mask))) & sample_mask),
             4 * sizeof(uint32_t));
    }
  } else if (inside || !fetch) {
    // A fetch outside the level skips this and keeps the zeros set by fake_tex_answer.
    memcpy(res, interp_texture_texel(t, uint32_t(level), xyz[0], xyz[1], z, layer), 4 * sizeof(uint32_t));
  }
  if (q.compare && !fetch) {
    res[0] = float_bits(q.ref <= bits_float(res[0]) ? 1.0f : 0.0f);
    res[1] = res[2] = res[3] = 0;
  }
}

} // namespace

void fake_tex_answer(const interp_texture &t, const fake_tex_lookup &q, uint32_t res[4]) {
  for (unsigned k = 0; k < 4; k++)
    res[k] = 0;
  switch (q.kind) {
  case FAKE_TEX_GATHER:
    gather(t, q, res);
    return;
  case FAKE_TEX_SIZE: {
    const int64_t level = integer_level(q);
    // A level out of range leaves the sizes zero, while the level count below is still reported.
    if (level >= 0 && level < int64_t(t.levels)) {
      const interp_texture_level l = interp_texture_level_of(t, uint32_t(level));
      res[0] = l.w;
      res[1] = l.h;
      res[2] = t.depth > 1 ? l.d : t.layers;
    }
    res[3] = t.levels;
    return;
  }
  case FAKE_TEX_SAMPLES:
    res[0] = t.fragment_masks.empty() ? 1 : t.samples;
    return;
  default:
    sample_or_fetch(t, q, res);
    return;
  }
}
