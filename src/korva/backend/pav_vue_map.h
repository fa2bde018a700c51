// The VUE map: in which 16-byte slot of a vertex URB entry each output varying of a
// geometry-pipeline stage lies; built by a second routine, the same record describes the output
// patch of a tessellation-control shader (the patch URB map). It travels to the driver inside the
// program data of every vertex-pipeline stage, so it keeps one layout in every build.
#pragma once

#include <cstdint>
#include <cstdio>

#include "compiler/ir/shader_enums.h"
#include "korva/devinfo/korva_device_info.h"

// Slot values above the 64 ordinary varyings. In a patch URB map 64 to 95 are the per-patch
// varyings VARYING_SLOT_PATCH0 to VARYING_SLOT_PATCH31 instead.
enum : int8_t {
  PAV_VARYING_SLOT_NDC = 64, // normalised device coordinates, generations before 6
  PAV_VARYING_SLOT_PAD = 65, // a slot that holds nothing
  PAV_VARYING_SLOT_PNTC = 66, // point-sprite coordinate
};

// Entries of the two slot tables.
inline constexpr unsigned PAV_VUE_MAP_ENTRIES = 112;

struct alignas(8) pav_vue_map {
  uint64_t varying_mask;    // the varyings (0 to 63) the map was built from
  int32_t separate_layout;  // 1: generic varyings placed by their number; 0: contiguous
  int8_t varying_slot[PAV_VUE_MAP_ENTRIES]; // slot of each varying; -1 without one
  int8_t slot_varying[PAV_VUE_MAP_ENTRIES]; // what each slot holds
  int32_t slot_count;
  int32_t position_slot_count; // 0 in a patch URB map
  int32_t patch_slot_count;    // patch URB map: per-patch slots, the two tess-level slots included
  int32_t vertex_slot_count;   // patch URB map: slots of one vertex
};
static_assert(sizeof(pav_vue_map) == 256);

// Fills a VUE map from a set of varyings; position_slots is 1 except for multiview positions.
// Both building routines set every entry of both tables; a map whose slots would pass the end of
// the tables (a position-slot count near the table size) stops the program as an internal error.
void pav_vue_map_build(const korva_device_info *devinfo, pav_vue_map *map, uint64_t varyings,
                       bool separate, uint32_t position_slots);
// Fills a patch URB map; bit i of patch_varyings stands for VARYING_SLOT_PATCH0 + i.
void pav_vue_map_build_patch(pav_vue_map *map, uint64_t vertex_varyings, uint32_t patch_varyings);
// Writes the map ("VUE map ..." or, for a patch URB map, "PUE map ...") one slot a line; stage
// (0 vertex to 4 fragment) selects the varying names.
void pav_vue_map_print(FILE *stream, const pav_vue_map *map, unsigned stage);
