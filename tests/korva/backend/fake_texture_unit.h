// The fake texture unit of the back end's interpreters, answering a sampler message from the
// parameters each interpreter decodes out of its own message layout, with the texels and the
// rules of the shader-IR interpreter's texture unit: nearest filtering at the nearest level
// (coordinates clamped to the edge, a layer rounded), fetches of integer texels that read zero
// outside the level, gathers of the 2x2 bilinear footprint, sizes per level, and shadow
// comparisons LESS_OR_EQUAL against the texel's first component. So a shader run in the IR
// interpreter and its translation run in either back-end interpreter see the same texels.
#pragma once

#include <cstdint>

#include "interp.h"

enum fake_tex_kind {
  FAKE_TEX_SAMPLE,      // tex and txl: the level from the lod (0 without one)
  FAKE_TEX_FETCH,       // txf: integer texel and level
  FAKE_TEX_FETCH_MS,    // txf of a multisampled texture: the sample through the control data
  FAKE_TEX_FETCH_MCS,   // the multisample control data (the pixel's fragment mask words)
  FAKE_TEX_GATHER,      // tg4: one component of the footprint's four texels
  FAKE_TEX_SIZE,        // txs: width, height, depth or layers, levels
  FAKE_TEX_SAMPLES,     // the samples per pixel
};

struct fake_tex_lookup {
  fake_tex_kind kind = FAKE_TEX_SAMPLE;
  unsigned coords = 0;               // coordinate components given (x, y, then z or the layer)
  double f[3] = {0, 0, 0};           // float coordinates (sampling, gathers)
  int64_t i[3] = {0, 0, 0};          // integer coordinates (fetches)
  int64_t offset[3] = {0, 0, 0};     // texel offsets (gathers: x and y)
  bool has_lod = false;
  double lod = 0;                    // a float lod (sampling) or an integer level (the others)
  unsigned component = 0;            // the gathered component
  uint32_t sample = 0, mcs = 0;      // a multisample fetch's sample and control data
  bool compare = false;
  double ref = 0;                    // the comparison's reference
};

// The four result words of the lookup. A texel beyond the texture's tables stops the run
// (interp_fail throws interp_stop).
void fake_tex_answer(const interp_texture &t, const fake_tex_lookup &q, uint32_t res[4]);
