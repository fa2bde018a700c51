// The VUE map of a vertex-pipeline stage's outputs and the patch URB map of a
// tessellation-control shader's outputs.
#include "korva/backend/vec4/pav_vue_map.h"

#include <initializer_list>

#include "compiler/ir/shader_enums.h"

namespace {

// Builds two-way tables between output varyings and the slots they occupy. Both entry points clear
// the tables, then hand varyings to a slot_filler whose running next slot ends up as the slot
// count. Slots with a fixed place are filled first, and the later built-in, patch and per-vertex
// loops skip a varying that already has one. A varying without a slot keeps -1, and a slot nothing
// fills reads as padding.
constexpr unsigned kClipDist0 = 17, kClipDist1 = 18, kLayer = 22, kViewport = 23,
                   kShadingRate = 24, kCol0 = 1, kCol1 = 2, kBfc0 = 13, kBfc1 = 14, kPos = 0,
                   kFirstGeneric = 32;
constexpr uint64_t bit(unsigned v)
{
   return 1ull << v;
}

struct slot_filler {
   pav_vue_map *map;
   int next = 0;
   void put(unsigned varying)
   {
      map->varying_slot[varying] = (int8_t)next;
      map->slot_varying[next] = (int8_t)varying;
      next++;
   }
   void put_if(uint64_t set, unsigned varying)
   {
      if (set & bit(varying))
         put(varying);
   }
};

void clear_slots(pav_vue_map *map, unsigned entries)
{
   for (unsigned i = 0; i < entries; i++) {
      map->varying_slot[i] = -1;
      map->slot_varying[i] = PAV_VARYING_SLOT_PAD;
   }
}

} // namespace

void pav_vue_map_build(const korva_device_info *devinfo, pav_vue_map *map, uint64_t varyings,
                       bool separate, uint32_t position_slots)
{
   // Before generation 6 a request for a separate layout is dropped. From 6 on it forces both clip
   // distances into the mask, so their slots do not depend on which of them the shader writes.
   if (devinfo->ver < 6)
      separate = false;
   else if (separate)
      varyings |= bit(kClipDist0) | bit(kClipDist1);
   map->varying_mask = varyings;
   map->separate_layout = separate;
   clear_slots(map, 67);

   const uint64_t builtins = varyings & 0xffffffffull & ~(bit(kLayer) | bit(kViewport) | bit(kShadingRate));
   slot_filler f{map};
   if (devinfo->ver < 6) {
      f.put(VARYING_SLOT_PSIZ);
      map->slot_varying[1] = PAV_VARYING_SLOT_NDC;
      f.next = 2;
      f.put(kPos);
   } else {
      f.put(VARYING_SLOT_PSIZ);
      f.put(kPos);
      // Further views' positions follow the first one.
      const int positions = position_slots ? (int)position_slots : 1;
      for (int s = 2; s <= positions; s++)
         map->slot_varying[s] = (int8_t)kPos;
      f.next = 1 + positions;
      f.put_if(varyings, kClipDist0);
      f.put_if(varyings, kClipDist1);
      // Rounds up to an even slot: one position and one clip distance leave next at 3, which
      // becomes 4.
      f.next = (f.next + 1) & ~1;
      // Front and back colours stay adjacent, for the two-sided colour selection.
      for (unsigned v : {kCol0, kBfc0, kCol1, kBfc1})
         f.put_if(varyings, v);
   }
   for (unsigned v = 0; v < 32; v++)
      if ((builtins & bit(v)) && map->varying_slot[v] < 0)
         f.put(v);
   const int first_generic = f.next;
   for (unsigned v = kFirstGeneric; v < 64; v++) {
      if (!(varyings & bit(v)))
         continue;
      // A separate layout places each generic by its number: with first_generic at 4, varyings 32
      // and 35 take slots 4 and 7 and leave 5 and 6 as padding, where the packed layout uses 4 and
      // 5.
      if (separate)
         f.next = first_generic + (int)(v - kFirstGeneric);
      f.put(v);
   }
   map->slot_count = f.next;
   map->position_slot_count = (int32_t)position_slots;
   map->patch_slot_count = 0;
   map->vertex_slot_count = 0;
}

void pav_vue_map_build_patch(pav_vue_map *map, uint64_t vertex_varyings, uint32_t patch_varyings)
{
   clear_slots(map, 96);
   map->varying_mask = vertex_varyings;
   map->separate_layout = 0;
   slot_filler f{map};
   f.put(VARYING_SLOT_TESS_LEVEL_INNER);
   f.put(VARYING_SLOT_TESS_LEVEL_OUTER);
   for (unsigned i = 0; i < 32; i++)
      if ((patch_varyings >> i & 1) && map->varying_slot[64 + i] < 0)
         f.put(64 + i);
   // The two tessellation levels are counted even when unused: patch varyings 64 and 66 take slots
   // 2 and 3, giving 4 here, and the per-vertex varyings start after them.
   map->patch_slot_count = f.next;
   const uint64_t per_vertex =
      vertex_varyings & ~(bit(VARYING_SLOT_TESS_LEVEL_OUTER) | bit(VARYING_SLOT_TESS_LEVEL_INNER));
   for (unsigned v = 0; v < 64; v++)
      if ((per_vertex & bit(v)) && map->varying_slot[v] < 0)
         f.put(v);
   map->vertex_slot_count = f.next - map->patch_slot_count;
   map->position_slot_count = 0;
   map->slot_count = f.next;
}
