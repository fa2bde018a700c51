// The setup (strips-and-fans) program of generations 4 and 5: turns a primitive's vertices into
// the interpolation coefficients of the fragment shader's inputs.
#pragma once

#include <cstdint>

#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/pav_vue_map.h"

enum : uint8_t {
  PAV_SF_PRIM_POINTS = 0,
  PAV_SF_PRIM_LINES = 1,
  PAV_SF_PRIM_TRIANGLES = 2,
  PAV_SF_PRIM_UNFILLED_TRIS = 3,
  PAV_SF_FLAG_PRIM_MASK = 0x3,
  PAV_SF_FLAG_TWO_SIDED_COLOR = 1 << 2,
  PAV_SF_FLAG_FRONTFACE_CCW = 1 << 3,
  PAV_SF_FLAG_POINT_SPRITE = 1 << 4,
  PAV_SF_FLAG_POINT_COORD = 1 << 5,
  PAV_SF_FLAG_SPRITE_ORIGIN_LOWER_LEFT = 1 << 6,
};

struct pav_sf_program_key {
  uint64_t attrs;
  uint8_t contains_flat_varying;
  uint8_t interp_mode[65];
  uint8_t point_sprite_coord_replace;
  uint8_t flags;
};

struct pav_sf_program_info {
  uint32_t urb_read_length;
  uint32_t total_grf;
  uint32_t urb_entry_size;
};

// The program's bytes, allocated in mem_ctx, with their size in *final_assembly_size.
const uint32_t *pav_compile_sf(const pav_compiler *compiler, void *mem_ctx, const pav_sf_program_key *key,
                               pav_sf_program_info *prog_data, const pav_vue_map *vue_map,
                               uint32_t *final_assembly_size);
