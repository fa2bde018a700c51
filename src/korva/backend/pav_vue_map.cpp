// The VUE map of a vertex-pipeline stage's outputs and the patch URB map of a
// tessellation-control shader's outputs.
#include "korva/backend/isa/pav_internal_error.h"
#include "korva/backend/pav_vue_map.h"

#include <cstdlib>
#include <initializer_list>

#include "compiler/ir/shader_enums.h"

namespace {

constexpr unsigned kClipDist0 = 17, kClipDist1 = 18, kLayer = 22, kViewport = 23,
                   kShadingRate = 24, kCol0 = 1, kCol1 = 2, kBfc0 = 13, kBfc1 = 14, kPos = 0,
                   kFirstGeneric = 32;
constexpr uint64_t bit(unsigned v)
{
   return 1ull << v;
}

// A map whose slots would run past the two tables cannot be described; no caller may build one.
[[noreturn]] void slots_pass_the_tables(const pav_vue_map *map, long long slot)
{
   pav_internal_error("slot %lld of the VUE map of varyings 0x%016llx passes its %u entries", slot,
                      (unsigned long long)map->varying_mask, PAV_VUE_MAP_ENTRIES);
}

// Fills both tables of a map from slot next upwards. hold writes only the slot-to-varying side and
// leaves next alone; put writes both sides and advances.
struct slot_filler {
   pav_vue_map *map;
   int next = 0;
   void hold(int slot, unsigned varying)
   {
      if (slot < 0 || slot >= (int)PAV_VUE_MAP_ENTRIES)
         slots_pass_the_tables(map, slot);
      map->slot_varying[slot] = (int8_t)varying;
   }
   // A varying put twice would keep its old slot_varying entry while varying_slot moved to the
   // later slot, so the loops below first test that varying_slot is still negative.
   void put(unsigned varying)
   {
      hold(next, varying);
      map->varying_slot[varying] = (int8_t)next;
      next++;
   }
   void put_if(uint64_t set, unsigned varying)
   {
      if (set & bit(varying))
         put(varying);
   }
};

// Every entry of both tables, so that a map built into reused storage keeps nothing of the old one.
void clear_slots(pav_vue_map *map)
{
   // The -1 marks a varying as not yet placed, which the builders test for; the pad value is what
   // skipped slots keep.
   for (unsigned i = 0; i < PAV_VUE_MAP_ENTRIES; i++) {
      map->varying_slot[i] = -1;
      map->slot_varying[i] = PAV_VARYING_SLOT_PAD;
   }
}

} // namespace

void pav_vue_map_build(const korva_device_info *devinfo, pav_vue_map *map, uint64_t varyings,
                       bool separate, uint32_t position_slots)
{
   // With separate set, both clip distances get slots whether written or not, so the slots after
   // them do not shift with their use. The stored varying_mask includes the added bits.
   if (devinfo->ver < 6)
      separate = false;
   else if (separate)
      varyings |= bit(kClipDist0) | bit(kClipDist1);
   map->varying_mask = varyings;
   map->separate_layout = separate;
   clear_slots(map);

   // These three stay in varying_mask but get no slot: their varying_slot remains -1.
   const uint64_t builtins = varyings & 0xffffffffull & ~(bit(kLayer) | bit(kViewport) | bit(kShadingRate));
   slot_filler f{map};
   if (devinfo->ver < 6) {
      f.put(VARYING_SLOT_PSIZ);
      f.hold(1, PAV_VARYING_SLOT_NDC);
      f.next = 2;
      f.put(kPos);
   } else {
      f.put(VARYING_SLOT_PSIZ);
      f.put(kPos);
      // Further views' positions follow the first one.
      const long long positions = position_slots ? (long long)position_slots : 1;
      // Position slots run from 1 to positions, so the last must be below the table size. The test
      // is made in 64 bits because the casts to int below could not hold every uint32_t.
      if (positions >= (long long)PAV_VUE_MAP_ENTRIES)
         slots_pass_the_tables(map, positions);
      for (int s = 2; s <= (int)positions; s++)
         f.hold(s, kPos);
      f.next = 1 + (int)positions;
      f.put_if(varyings, kClipDist0);
      f.put_if(varyings, kClipDist1);
      // Rounds up to an even slot. With one position and one clip distance, next goes from 3 to 4
      // and slot 3 stays padding.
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
      // A generic's slot then depends only on its number, not on which others are written. With
      // first_generic 4, varying 35 lands in slot 7 and unwritten 32 to 34 leave padding; without
      // separate it would take slot 4 if it were the first one written.
      if (separate)
         f.next = first_generic + (int)(v - kFirstGeneric);
      f.put(v);
   }
   map->slot_count = f.next;
   map->position_slot_count = (int32_t)position_slots;
   map->patch_slot_count = 0;
   map->vertex_slot_count = 0;
}

// Patch slots come first, then the slots of one vertex. Both tessellation levels are placed even
// when no mask names them, so patch_slot_count is at least 2. For patch_varyings 0x5 and vertex
// varyings 0 and 32, indices 64 and 66 take slots 2 and 3, the vertex varyings 4 and 5, giving
// counts of 4, 2 and 6.
void pav_vue_map_build_patch(pav_vue_map *map, uint64_t vertex_varyings, uint32_t patch_varyings)
{
   clear_slots(map);
   map->varying_mask = vertex_varyings;
   map->separate_layout = 0;
   slot_filler f{map};
   f.put(VARYING_SLOT_TESS_LEVEL_INNER);
   f.put(VARYING_SLOT_TESS_LEVEL_OUTER);
   for (unsigned i = 0; i < 32; i++)
      if ((patch_varyings >> i & 1) && map->varying_slot[64 + i] < 0)
         f.put(64 + i);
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

namespace {

// Null comes back for a patch map's value outside 0 to 63, and the printer then writes it as a
// patch number, 66 as PATCH2.
const char *slot_name(int value, unsigned stage, bool patch)
{
   if (value >= 0 && value < 64)
      return glsl_varying_slot_label((unsigned)value, stage);
   if (patch)
      return nullptr;
   switch (value) {
   case PAV_VARYING_SLOT_NDC: return "PAV_VARYING_SLOT_NDC";
   case PAV_VARYING_SLOT_PAD: return "PAV_VARYING_SLOT_PAD";
   case PAV_VARYING_SLOT_PNTC: return "PAV_VARYING_SLOT_PNTC";
   default: return "UNKNOWN";
   }
}

} // namespace

void pav_vue_map_print(FILE *stream, const pav_vue_map *map, unsigned stage)
{
   const char *layout = map->separate_layout ? "SSO" : "non-SSO";
   const bool patch = map->vertex_slot_count > 0 || map->patch_slot_count > 0;
   if (patch)
      fprintf(stream, "PUE map (%d slots, %d/patch, %d/vertex, %s)\n", map->slot_count,
              map->patch_slot_count, map->vertex_slot_count, layout);
   else
      fprintf(stream, "VUE map (%d slots, %s)\n", map->slot_count, layout);
   // The tables end the listing even when the count says more.
   const int slots = map->slot_count < (int)PAV_VUE_MAP_ENTRIES ? map->slot_count
                                                                 : (int)PAV_VUE_MAP_ENTRIES;
   for (int i = 0; i < slots; i++) {
      const int value = map->slot_varying[i];
      if (const char *name = slot_name(value, stage, patch))
         fprintf(stream, "  [%d] %s\n", i, name);
      else
         fprintf(stream, "  [%d] VARYING_SLOT_PATCH%d\n", i, value - 64);
   }
   fprintf(stream, "\n");
}
