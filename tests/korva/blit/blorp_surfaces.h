// Surfaces for the engine's operation tests: layouts computed by the surface library on the
// fake driver's device, and the driver's description of them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "blorp_fake_driver.h"
#include "korva/blit/blorp_params.h"
#include "korva/qsf/qsf_layout.h"

struct blorp_layout_spec {
   qsf_format format;
   uint32_t width, height;
   qsf_tiling tiling = QSF_TILING_LINEAR;
   uint64_t usage = QSF_USAGE_RT | QSF_USAGE_TEX;
   uint32_t samples = 1;
   uint32_t layers = 1;
   uint32_t levels = 1;
   qsf_surf_dim dim = QSF_SURF_DIM_2D;
   uint32_t depth = 1;
};

inline qsf_surf blorp_make_layout(const blorp_fake_driver &driver, const blorp_layout_spec &s)
{
   qsf_surf_init_info info;
   memset(&info, 0, sizeof(info));
   info.dim = s.dim;
   info.format = s.format;
   info.width = s.width;
   info.height = s.height;
   info.depth = s.depth;
   info.levels = s.levels;
   info.array_len = s.layers;
   info.samples = s.samples;
   info.usage = s.usage;
   info.tiling_flags = qsf_tiling_flag(s.tiling);
   qsf_surf surf;
   memset(&surf, 0, sizeof(surf));
   EXPECT_TRUE(qsf_surf_compute_layout(&driver.dev, &surf, &info)) << "layout of the test surface";
   return surf;
}

inline blorp_surf blorp_driver_surf(const qsf_surf *layout, uint64_t offset = 0)
{
   blorp_surf s;
   memset(&s, 0, sizeof(s));
   s.surf = layout;
   s.addr.offset = offset;
   return s;
}

// The blit key a stored kernel was uploaded under (the only 112-byte key when there is one).
inline std::vector<blorp_blit_key> blorp_stored_blit_keys(const blorp_fake_driver &driver)
{
   std::vector<blorp_blit_key> keys;
   for (const auto &entry : driver.kernels) {
      uint32_t size;
      memcpy(&size, entry.first.data(), sizeof(size));
      if (size != sizeof(blorp_blit_key))
         continue;
      blorp_blit_key k;
      memcpy(&k, entry.first.data() + sizeof(size), sizeof(k));
      keys.push_back(k);
   }
   return keys;
}

inline blorp_blit_inputs blorp_inputs_of(const blorp_params &p)
{
   blorp_blit_inputs in;
   memcpy(&in, p.inputs, sizeof(in));
   return in;
}
