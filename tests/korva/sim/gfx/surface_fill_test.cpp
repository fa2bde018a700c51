// Rectangle fills against texels placed one by one through texel_offset: linear, W-, X- and
// Y-tiled surfaces of 8-, 16-, 32- and 128-bit texels, whole and kept bits, a rectangle reaching
// past the level, the second layer of an array, a second level, the memory's bit-6 swizzles, and
// memory that ends inside the surface (the same texels written before the one memory refuses,
// and the same error). Every case runs through the dispatch's reads and writes alone and again
// with a memory map of the buffer, whose fills write whole tiles and rows straight into it.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "korva/qsf/qsf_format_codes.h"
#include "korva/sim/eu/eu_dataport.h"
#include "korva/sim/eu/eu_surface.h"
#include "korva/sim/gfx/raster.h"

namespace {

// `size` bytes from `base` holding scrambled bytes, reached by the dispatch's reads and writes.
struct fill_memory {
   static constexpr uint64_t base = 0x40000;
   std::vector<uint8_t> bytes;
   ksim_eu_dispatch d;

   korva_sim_cs_span span;
   korva_sim_cs_memory_map map;

   fill_memory(size_t size, bool mapped) : bytes(size)
   {
      span = {base, base + size, bytes.data()};
      map = {&span, 1};
      d.map = mapped ? &map : nullptr;
      for (size_t i = 0; i < size; i++)
         bytes[i] = (uint8_t)(i * 2654435761u >> 11);
      d.user = this;
      d.addr_mask = ~0ull;
      d.read = [](void *user, uint64_t a, uint32_t *out, uint32_t n) {
         auto *m = (fill_memory *)user;
         if (a < base || a - base + 4ull * n > m->bytes.size())
            return false;
         memcpy(out, m->bytes.data() + (a - base), 4ull * n);
         return true;
      };
      d.write = [](void *user, uint64_t a, const uint32_t *in, uint32_t n) {
         auto *m = (fill_memory *)user;
         if (a < base || a - base + 4ull * n > m->bytes.size())
            return false;
         memcpy(m->bytes.data() + (a - base), in, 4ull * n);
         return true;
      };
   }
   fill_memory(const fill_memory &) = delete;
};

// The fill as each texel on its own would be written.
bool texel_by_texel(const ksim_eu_dispatch &mem, const ksim_eu_surface &s, uint32_t level, uint32_t layer,
                    const int32_t rect[4], const uint32_t value[4], const uint32_t keep[4], std::string *error)
{
   using namespace ksim::eu;
   const uint32_t bytes = texel_bytes(s.format);
   const int32_t w = (int32_t)level_size(s.width, level), h = (int32_t)level_size(s.height, level);
   for (int32_t y = rect[1] < 0 ? 0 : rect[1]; y < rect[3] && y < h; y++)
      for (int32_t x = rect[0] < 0 ? 0 : rect[0]; x < rect[2] && x < w; x++) {
         uint64_t offset;
         if (!texel_offset(s, level, (uint32_t)x, (uint32_t)y, layer, &offset)) {
            *error = "a surface of tiling " + std::to_string(s.tiling) + " at level " + std::to_string(level) +
                     ", which korva-sim does not address";
            return false;
         }
         uint32_t words[4], old[4] = {0, 0, 0, 0};
         if ((keep[0] | keep[1] | keep[2] | keep[3]) && !gpu_read(mem, s.base + offset, old, bytes, error))
            return false;
         for (int k = 0; k < 4; k++)
            words[k] = (value[k] & ~keep[k]) | (old[k] & keep[k]);
         if (!gpu_write(mem, s.base + offset, words, bytes, error))
            return false;
      }
   return true;
}

TEST(KorvaSimSurfaceFill, FillsPlaceTexelsAsTexelOffsetDoes)
{
   const struct {
      uint32_t format, tiling, pitch, layer, level;
      int32_t rect[4];
      bool kept;
      size_t memory;
      uint32_t swizzle = 0; // the bit-6 swizzle mode
   } cases[] = {
      {QSF_FORMAT_R8G8B8A8_UNORM, 0, 256, 0, 0, {3, 2, 61, 45}, false, 0x10000},
      {QSF_FORMAT_R8G8B8A8_UNORM, 3, 256, 1, 0, {-4, -4, 80, 80}, false, 0x40000},
      {QSF_FORMAT_R8G8B8A8_UNORM, 2, 512, 0, 1, {1, 1, 30, 17}, true, 0x40000},
      {QSF_FORMAT_R32G32B32A32_FLOAT, 3, 1024, 0, 0, {0, 0, 64, 64}, false, 0x40000},
      {QSF_FORMAT_R16_UNORM, 3, 128, 0, 0, {5, 0, 64, 33}, false, 0x40000},
      {QSF_FORMAT_R8_UINT, 1, 128, 0, 0, {0, 0, 64, 64}, false, 0x40000},
      {QSF_FORMAT_R8_UINT, 1, 128, 0, 0, {7, 3, 50, 60}, true, 0x40000},
      {QSF_FORMAT_R8G8B8A8_UNORM, 0, 256, 0, 0, {0, 0, 64, 64}, false, 0x2345}, // memory ends in row 35
      {QSF_FORMAT_R8G8B8A8_UNORM, 3, 256, 0, 0, {0, 0, 64, 64}, false, 0x2345},
      {QSF_FORMAT_R8G8B8A8_UNORM, 6, 256, 0, 0, {0, 0, 64, 64}, false, 0x10000}, // a tiling not addressed
      {QSF_FORMAT_R8G8B8A8_UNORM, 2, 512, 0, 0, {3, 2, 61, 45}, false, 0x40000, 4}, // bit 6 swizzled
      {QSF_FORMAT_R16G16B16A16_FLOAT, 2, 512, 0, 0, {0, 5, 64, 40}, false, 0x40000, 2},
      {QSF_FORMAT_R8G8B8A8_UNORM, 3, 256, 0, 0, {1, 0, 63, 64}, false, 0x40000, 3},
      {QSF_FORMAT_R8G8B8A8_UNORM, 2, 512, 0, 1, {1, 1, 30, 17}, false, 0x40000},
      {QSF_FORMAT_R8G8B8A8_UNORM, 0, 256, 1, 1, {0, 0, 33, 33}, false, 0x40000},
      {QSF_FORMAT_R8G8B8A8_UNORM, 2, 512, 0, 0, {0, 0, 63, 63}, false, 0x40000, 2},
      {QSF_FORMAT_R32_FLOAT, 3, 256, 0, 0, {0, 0, 63, 62}, false, 0x40000, 4},
      {QSF_FORMAT_R32_FLOAT, 3, 256, 0, 0, {2, 1, 63, 62}, false, 0x40000, 6},
      {QSF_FORMAT_R32_FLOAT, 3, 256, 1, 1, {0, 0, 40, 40}, false, 0x40000},
      {QSF_FORMAT_R16_UNORM, 0, 136, 0, 1, {1, 3, 20, 30}, false, 0x40000},
   };
   for (const auto &c : cases)
      for (bool mapped : {false, true}) {
         ksim_eu_surface s;
         s.type = 1;
         s.format = c.format;
         s.base = fill_memory::base;
         s.width = s.height = 63;
         s.depth = 1;
         s.array = true;
         s.array_pitch_rows = 96;
         s.pitch = c.pitch - 1;
         s.tiling = c.tiling;
         s.bit6_swizzle = c.swizzle;
         const uint32_t value[4] = {0x11223344, 0x55667788, 0x99aabbcc, 0xddeeff00};
         const uint32_t none[4] = {0, 0, 0, 0}, kept[4] = {0x00ff00f0, 0xf0f0f0f0, 0x0000ffff, 0xff000000};
         const uint32_t *keep = c.kept ? kept : none;
         fill_memory ours(c.memory, mapped), theirs(c.memory, false);
         std::string ours_error, theirs_error;
         uint64_t budget = UINT64_MAX;
         const bool ok = ksim_raster_fill(ours.d, s, c.level, c.layer, c.rect[0], c.rect[1], c.rect[2], c.rect[3], value,
                                          keep, &budget, &ours_error);
         const std::string which = "case " + std::to_string(&c - cases) + (mapped ? " through the map" : "");
         EXPECT_EQ(ok, texel_by_texel(theirs.d, s, c.level, c.layer, c.rect, value, keep, &theirs_error)) << which;
         EXPECT_EQ(ours_error, theirs_error) << which;
         EXPECT_TRUE(ours.bytes == theirs.bytes) << which;
      }
}

} // namespace
