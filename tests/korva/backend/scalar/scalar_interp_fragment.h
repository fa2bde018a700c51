// The fragment thread of the scalar-IR interpreter's tests: one description of the pixels a
// thread shades, from which both the thread payload the hardware would deliver (laid out by the
// visitor's fragment payload: subspan origins, sample numbers, the dispatch mask, the
// barycentric registers per mode, source depth and 1/w, the render-target array index and the
// facing word in r0, the attribute setup data) and the IR interpreter's fragment inputs are
// made, so that one fragment shader's results compare across the two interpreters.
//
// The model (shared with the IR interpreter's barycentric model): a channel stands at its
// subspan's origin plus (c & 1, c >> 1 & 1) within the 2x2 subspan; the pixel and centroid
// barycentrics are the pixel centre (0.5, 0.5), the sample barycentrics the position of the
// channel's sample; an input's component interpolates to a x + b y + d; a flat input is d.
// The pixel interpolator (scalar_interp_fragment.cpp) answers a sample message with that
// sample's position and an offset message with the centre plus the offset in sixteenths.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "interp.h"
#include "scalar_interp.h"

class pav_fs_thread_payload;

// What the pixel interpolator of a fragment thread knows: per channel of the dispatch the
// positions of its samples (x then y within the pixel).
struct scalar_interp_fragment {
  std::vector<std::vector<std::array<float, 2>>> sample_positions;
};

struct fragment_thread {
  unsigned width = 16;
  uint32_t dispatch_mask = 0xffffffffu;
  // Per 2x2 subspan (four channels): the top-left pixel and the sample it shades.
  uint16_t origin_x[8] = {10, 12, 10, 12, 14, 16, 14, 16};
  uint16_t origin_y[8] = {4, 4, 6, 6, 4, 4, 6, 6};
  uint8_t sample_id[8] = {};
  uint32_t layer = 0;
  bool back_facing = false;
  // Per channel the positions of its samples.
  std::vector<std::vector<std::array<float, 2>>> sample_positions;
  // By varying slot, per component: a, b and d of a x + b y + d.
  std::map<uint32_t, std::vector<std::array<float, 3>>> planes;

  std::array<float, 2> position(unsigned ch, unsigned sample) const;
  interp_lane_pixel pixel(unsigned ch) const;
};

// The IR interpreter's lanes of the thread: pixels, samples, sample positions, planes and (the
// constant term d of every plane) the input blocks of flat inputs.
interp_config fragment_ir_config(const fragment_thread &t);

// The payload and attribute setup data of the thread in a scalar configuration (grf_init,
// attrs, the pixel interpolator), for the visitor's payload and its attribute of each varying
// slot. The layer and viewport slots are components 1 and 2 of the header attribute (the point
// size slot's).
void fragment_scalar_config(const fragment_thread &t, unsigned verx10,
                            const pav_fs_thread_payload &payload, const int32_t urb_setup[64],
                            scalar_interp_config *cfg, scalar_interp_fragment *interp);
