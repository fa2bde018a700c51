// The layouts texel_offset keeps per host thread: surfaces that differ from one another in one
// field of their state each (every field a texel's place follows from), levels and slices,
// addressed in turn, more of them than are kept, place each texel where a layout resolved
// afresh for that surface places it.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "korva/qsf/qsf_format_codes.h"
#include "korva/sim/eu/eu_surface.h"

using namespace ksim::eu;

namespace {

struct variant {
   const char *what;
   std::function<void(ksim_eu_surface &)> change;
   uint32_t level = 0, slice = 0;
};

ksim_eu_surface base_surface()
{
   ksim_eu_surface s;
   s.type = 1;
   s.format = QSF_FORMAT_R8G8B8A8_UNORM;
   s.base = 0x200000;
   s.width = 36;
   s.height = 22;
   s.depth = 3;
   s.array = true;
   s.pitch = 1023;
   s.tiling = 3;
   s.array_pitch_rows = 64;
   s.halign = s.valign = 4;
   s.bit6_swizzle = 2;
   return s;
}

const variant kVariants[] = {
   {"the surface as it is", [](ksim_eu_surface &) {}},
   {"X tiling", [](ksim_eu_surface &s) { s.tiling = 2; }},
   {"W tiling", [](ksim_eu_surface &s) { s.tiling = 1; s.format = QSF_FORMAT_R8_UINT; }},
   {"linear", [](ksim_eu_surface &s) { s.tiling = 0; }},
   {"16-byte texels", [](ksim_eu_surface &s) { s.format = QSF_FORMAT_R32G32B32A32_FLOAT; }},
   {"another pitch", [](ksim_eu_surface &s) { s.pitch = 2047; }},
   {"another base (its swizzle bits)", [](ksim_eu_surface &s) { s.base += 0x200; }},
   {"another swizzle", [](ksim_eu_surface &s) { s.bit6_swizzle = 1; }},
   {"another array pitch", [](ksim_eu_surface &s) { s.array_pitch_rows = 96; }, 0, 1},
   {"wider (where level 1 lies)", [](ksim_eu_surface &s) { s.width = 70; }, 1},
   {"taller (where level 2 lies)", [](ksim_eu_surface &s) { s.height = 60; }, 2},
   {"another vertical alignment", [](ksim_eu_surface &s) { s.valign = 8; }, 2},
   {"another horizontal alignment", [](ksim_eu_surface &s) { s.halign = 16; }, 2},
   {"level 1", [](ksim_eu_surface &) {}, 1},
   {"slice 3", [](ksim_eu_surface &) {}, 0, 3},
   {"four interleaved samples, sample 3", [](ksim_eu_surface &s) { s.samples = 4; s.interleaved = true; }, 0, 3},
   {"four samples as layers, sample 3", [](ksim_eu_surface &s) { s.samples = 4; }, 0, 3},
   {"a 3D surface in slabs, slice 2", [](ksim_eu_surface &s) { s.type = 2; s.array = false; s.slabs_3d = true; }, 0, 2},
};

uint64_t fresh_offset(const ksim_eu_surface &s, const variant &v, uint32_t x, uint32_t y)
{
   texel_layout l;
   uint64_t offset = 0;
   EXPECT_TRUE(texel_layout_of(s, v.level, v.slice, &l)) << v.what;
   EXPECT_TRUE(texel_layout_offset(l, x, y, &offset)) << v.what;
   return offset;
}

TEST(TexelLayouts, KeptLayoutsPlaceTexelsAsFreshOnes)
{
   std::vector<ksim_eu_surface> surfaces;
   for (const variant &v : kVariants) {
      ksim_eu_surface s = base_surface();
      v.change(s);
      surfaces.push_back(s);
   }
   // Each variant places some texel elsewhere than the surface it changes, so that a layout
   // kept for the one would show in the other.
   const uint32_t texels[][2] = {{0, 0}, {5, 3}, {17, 9}, {3, 21}, {31, 1}, {8, 12}, {2, 40}};
   for (size_t i = 1; i < surfaces.size(); i++) {
      bool differs = false;
      for (const auto &t : texels)
         differs |= fresh_offset(surfaces[i], kVariants[i], t[0], t[1]) != fresh_offset(surfaces[0], kVariants[0], t[0], t[1]);
      EXPECT_TRUE(differs) << kVariants[i].what;
   }
   // Forwards, backwards and by a stride, so that kept layouts are found again and replaced.
   for (int round = 0; round < 3; round++) {
      for (size_t k = 0; k < surfaces.size(); k++) {
         const size_t i = round == 0 ? k : round == 1 ? surfaces.size() - 1 - k : (k * 7) % surfaces.size();
         const variant &v = kVariants[i];
         for (const auto &t : texels) {
            uint64_t offset = 0;
            ASSERT_TRUE(texel_offset(surfaces[i], v.level, t[0], t[1], v.slice, &offset)) << v.what;
            EXPECT_EQ(offset, fresh_offset(surfaces[i], v, t[0], t[1])) << v.what << ", texel " << t[0] << ", " << t[1];
         }
      }
   }
}

} // namespace
