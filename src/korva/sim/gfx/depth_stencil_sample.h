// The per-sample depth and stencil tests of the output merger, as the depth and stencil state
// of each generation gives them (generation 8's 3DSTATE_WM_DEPTH_STENCIL, or DEPTH_STENCIL_STATE
// before it; the references from COLOR_CALC_STATE). A sample's stencil test compares the
// reference with the stored value, both through the face's test mask; its depth test compares
// the incoming depth with the stored one, in the buffer's format (floats as floats, UNORM depths
// as integers). The stencil operation of the outcome (fail, depth fail, pass) writes through the
// face's write mask; a passing sample writes its depth when depth writes are on.
#pragma once

#include <math.h>
#include <stdint.h>

#include <string>

#include "korva/sim/eu/eu_dispatch.h"
#include "korva/sim/eu/eu_surface.h"
#include "korva/sim/gfx/texel_places.h"

// The comparison functions the state encodes: 0 always, 1 never, 2 less, 3 equal, 4 less or
// equal, 5 greater, 6 not equal, 7 greater or equal; `a` is the incoming value, `b` the stored.
bool ksim_compare_u32(uint32_t function, uint32_t a, uint32_t b);
bool ksim_compare_f32(uint32_t function, float a, float b);

// The stencil operations: 0 keep, 1 zero, 2 replace, 3 increment clamping, 4 decrement
// clamping, 5 increment wrapping, 6 decrement wrapping, 7 invert; the result before the write
// mask.
uint8_t ksim_stencil_op(uint32_t op, uint8_t stored, uint8_t reference);

struct ksim_stencil_face {
   uint8_t function = 0, fail = 0, depth_fail = 0, pass = 0;
   uint8_t test_mask = 0xff, write_mask = 0xff, reference = 0;
};

struct ksim_depth_stencil_state {
   bool depth_test = false, depth_write = false;
   uint8_t depth_function = 0;
   bool depth_float = false;    // the buffer holds 32-bit floats
   uint32_t depth_mask = ~0u;   // the bits of the stored dword that hold depth
   bool stencil_test = false, stencil_write = false, double_sided = false;
   ksim_stencil_face front, back;
};

// A depth in the buffer's format (the depth-buffer format code: 0 and 1 hold floats, 5 16-bit
// UNORM, the others 24-bit UNORM): the float itself, or clamped to [0, 1], scaled and rounded
// to nearest.
uint32_t ksim_depth_in_format(float f, uint32_t depth_format);

// The layout of each sample's slice of multisampled depth and stencil buffers (sample n of
// slice l being slice l * samples + n, as texel_offset takes it), resolved once for a pair of
// the buffers' slices.
struct ksim_depth_stencil_sample_places {
   uint32_t depth_slice = 0, stencil_slice = 0;
   ksim::eu::texel_layout d[16], st[16];
};

// What a rectangle's per-pixel tests read and write: the state, the depth and stencil buffers
// as surfaces (either may be missing), their level and the slices of the rectangle's layer, and
// the plane of the rectangle's depth over the pixels' sample points.
struct ksim_depth_stencil_buffers {
   bool enabled = false; // test each pixel (the state is not one the fills carry out)
   ksim_depth_stencil_state state;
   bool depth = false, stencil = false;
   ksim_eu_surface d, st;
   uint32_t depth_format = 1;
   uint32_t level = 0, depth_slice = 0, stencil_slice = 0;
   float z0 = 0, dzdx = 0, dzdy = 0; // depth at (x, y): z0 + dzdx * x + dzdy * y
   float sample_offset = 0.5f;       // where in the pixel the depth is taken
   // With multisample rasterisation of a triangle each sample takes the plane's depth at its own
   // position (1/16 pixel from the pixel's upper-left corner) instead of the pixel's.
   bool depth_at_samples = false;
   uint8_t sample_x[16] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
   uint8_t sample_y[16] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
   bool back_facing = false;         // the back state's stencil test applies (double-sided stencil)
   // Samples a pixel in the buffers: above one they hold each sample's depth and stencil in
   // their grid of samples (interleaved), slice l * samples + n for sample n of layer l.
   uint32_t samples = 1;
   // The viewport's depth range (CC_VIEWPORT), which every incoming depth is clamped to.
   float depth_min = -INFINITY, depth_max = INFINITY;
   // Where the pixels of single-sampled buffers' slices lie, once resolved
   // (ksim_depth_stencil_place); otherwise each pixel's place is found from the surface.
   bool placed = false;
   ksim::eu::texel_layout d_layout, st_layout;
   ksim::raster::texel_steps d_steps, st_steps; // from pixel to neighbouring pixel of each layout
   // Where the samples of multisampled buffers' slices lie, once resolved
   // (ksim_depth_stencil_place_samples); otherwise each sample's place is found from the surface.
   const ksim_depth_stencil_sample_places *sample_places = nullptr;
};

// Resolves the places of the buffers' pixels for their level and slices (single-sampled
// buffers only; they are found as texel_offset finds them) and the steps between neighbours.
void ksim_depth_stencil_place(ksim_depth_stencil_buffers *b);

// Resolves the layouts of the first 16 samples' slices of the buffers' slices into *out (for
// buffers of more than one sample a pixel).
void ksim_depth_stencil_place_samples(const ksim_depth_stencil_buffers &b, ksim_depth_stencil_sample_places *out);

// The depth clamped to the buffers' depth range (a NaN stays as it is).
float ksim_depth_clamp(const ksim_depth_stencil_buffers &b, float z);

// The plane's depth at the sample point of pixel (x, y).
float ksim_depth_at(const ksim_depth_stencil_buffers &b, int32_t x, int32_t y);

// The plane's depth at sample n of pixel (x, y): at the sample's position with depth_at_samples,
// else at the pixel's sample point.
float ksim_depth_at_sample(const ksim_depth_stencil_buffers &b, int32_t x, int32_t y, uint32_t n);

// Tests the samples `samples` names (bit n for sample n) of pixel (x, y) with the incoming
// depth (a float, clamped to the depth range and converted to the buffer's format; every
// sample takes it) and writes what each outcome changes; *passed takes the samples that pass,
// whose colour is written. Buffers of one sample a pixel test the pixel once (when any sample
// is named) and pass all of `samples` or none. A pixel outside the buffers' level passes and
// changes nothing. False with error for memory no buffer holds or a tiling korva-sim does not
// address.
bool ksim_depth_stencil_pixel(const ksim_eu_dispatch &mem, const ksim_depth_stencil_buffers &b, int32_t x, int32_t y,
                              float incoming, uint32_t samples, uint32_t *passed, std::string *error);

// As ksim_depth_stencil_pixel, each sample with the plane's depth at that sample
// (ksim_depth_at_sample); buffers of one sample a pixel take the pixel's.
bool ksim_depth_stencil_pixel_plane(const ksim_eu_dispatch &mem, const ksim_depth_stencil_buffers &b, int32_t x,
                                    int32_t y, uint32_t samples, uint32_t *passed, std::string *error);

// ksim_depth_stencil_pixel_plane of n pixels, one after another: pixel i is (x[i], y[i]), its
// samples samples[i] and those that pass passed[i]. Single-sampled buffers whose pixels all lie
// in one mapped buffer each are read and written there directly.
bool ksim_depth_stencil_pixels_plane(const ksim_eu_dispatch &mem, const ksim_depth_stencil_buffers &b, uint32_t n,
                                     const int32_t *x, const int32_t *y, const uint32_t *samples, uint32_t *passed,
                                     std::string *error);
// Whether the state changes nothing a rectangle's fills cannot carry out: the depth test off or
// always passing, and the stencil test off or always passing and replacing (or not writing).
// Rectangles face the front, so the back state plays no part.
bool ksim_depth_stencil_trivial(const ksim_depth_stencil_state &s);

// One sample: `incoming` is its depth in the buffer's format; *depth and *stencil hold the stored
// values and take the new ones. Returns whether the sample passes both tests (its colour is
// written).
bool ksim_depth_stencil_sample(const ksim_depth_stencil_state &s, bool back_facing, uint32_t incoming,
                               uint32_t *depth, uint8_t *stencil);
