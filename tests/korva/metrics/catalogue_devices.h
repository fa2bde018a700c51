// A device for every catalogue of the registry: the platform, version and tier (and EU count for
// the catalogues split by it) that select it, with every slice and subslice present unless a
// caller changes the topology. Shared by the catalogue dump tool and the benchmark.
#pragma once

#include <string.h>

#include "korva/devinfo/korva_device_info.h"
#include "korva/metrics/korva_perf.h"

struct catalogue_device {
   korva_perf_catalogue_id id;
   int platform, verx10, tier, eus;
};

inline constexpr catalogue_device catalogue_devices[] = {
   {KORVA_PERF_CATALOGUE_P8, 8, 75, 2, 0},        {KORVA_PERF_CATALOGUE_P9, 9, 80, 2, 0},
   {KORVA_PERF_CATALOGUE_P10, 10, 80, 1, 0},      {KORVA_PERF_CATALOGUE_P11_T2, 11, 90, 2, 0},
   {KORVA_PERF_CATALOGUE_P11_T3, 11, 90, 3, 0},   {KORVA_PERF_CATALOGUE_P11_T4, 11, 90, 4, 0},
   {KORVA_PERF_CATALOGUE_P12, 12, 90, 1, 0},      {KORVA_PERF_CATALOGUE_P13_T2, 13, 90, 2, 0},
   {KORVA_PERF_CATALOGUE_P13_T3, 13, 90, 3, 0},   {KORVA_PERF_CATALOGUE_P14, 14, 90, 1, 0},
   {KORVA_PERF_CATALOGUE_P15_T2, 15, 90, 2, 0},   {KORVA_PERF_CATALOGUE_P15_T3, 15, 90, 3, 0},
   {KORVA_PERF_CATALOGUE_P16, 16, 90, 2, 0},      {KORVA_PERF_CATALOGUE_P17, 17, 90, 2, 0},
   {KORVA_PERF_CATALOGUE_P18_T1, 18, 110, 1, 0},  {KORVA_PERF_CATALOGUE_P18_T2, 18, 110, 2, 0},
   {KORVA_PERF_CATALOGUE_P19, 19, 110, 1, 0},     {KORVA_PERF_CATALOGUE_P20, 20, 120, 1, 0},
   {KORVA_PERF_CATALOGUE_P21_22, 21, 120, 1, 0},  {KORVA_PERF_CATALOGUE_P23, 23, 125, 1, 0},
   {KORVA_PERF_CATALOGUE_P24, 24, 125, 1, 0},     {KORVA_PERF_CATALOGUE_P25, 25, 125, 1, 0},
   {KORVA_PERF_CATALOGUE_P28_29_SMALL, 28, 125, 1, 64},  {KORVA_PERF_CATALOGUE_P28_29_LARGE, 28, 125, 1, 128},
   {KORVA_PERF_CATALOGUE_P30_31_SMALL, 30, 125, 1, 64},  {KORVA_PERF_CATALOGUE_P30_31_LARGE, 30, 125, 1, 128},
   {KORVA_PERF_CATALOGUE_P32, 32, 200, 1, 0},     {KORVA_PERF_CATALOGUE_P33, 33, 200, 1, 0},
   {KORVA_PERF_CATALOGUE_P34, 34, 300, 1, 0},
};

// The device of a registry name ("p9", "p28_29_small"), or null.
inline const catalogue_device *catalogue_device_named(const char *name)
{
   for (const catalogue_device &c : catalogue_devices)
      if (!strcmp(korva_perf_catalogue_name(c.id), name))
         return &c;
   return nullptr;
}

// Fills a device the catalogue's selection picks, with every slice and subslice present.
inline void catalogue_device_fill(const catalogue_device &c, korva_device_info *dev)
{
   memset(dev, 0, sizeof(*dev));
   dev->kmd_type = KORVA_KMD_TYPE_VEXA;
   dev->platform = c.platform;
   dev->verx10 = c.verx10;
   dev->ver = c.verx10 / 10;
   dev->gt = c.tier;
   dev->slice_masks = 0xff;
   dev->subslice_slice_stride = 1;
   memset(dev->subslice_masks, 0xff, sizeof(dev->subslice_masks));
   for (int i = 0; i < c.eus; i++)
      dev->eu_masks[i / 8] |= uint8_t(1u << (i % 8));
}
