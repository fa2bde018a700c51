// L3 partitionings per generation, the default weights, the choice of the closest partitioning
// and the URB size a partitioning yields.
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>

#include "korva/devinfo/korva_device_info.h"
#include "korva/devinfo/korva_l3_urb.h"

namespace {

// Rows are SLM, URB, ALL, DC, RO, IS, C, T, ninth; the first row of each list is its default.

// Generation 7 low-power.
constexpr korva_l3_config kListA[] = {
    {{0, 64, 0, 0, 32, 0, 0, 0, 0}},  {{0, 80, 0, 0, 16, 0, 0, 0, 0}},  {{0, 80, 0, 8, 8, 0, 0, 0, 0}},
    {{0, 64, 0, 16, 16, 0, 0, 0, 0}}, {{0, 60, 0, 4, 32, 0, 0, 0, 0}},  {{32, 32, 0, 16, 16, 0, 0, 0, 0}},
    {{32, 40, 0, 8, 16, 0, 0, 0, 0}}, {{32, 40, 0, 16, 8, 0, 0, 0, 0}},
};

// Generations 7 and 7.5.
constexpr korva_l3_config kListB[] = {
    {{0, 32, 0, 0, 32, 0, 0, 0, 0}},   {{0, 32, 0, 16, 16, 0, 0, 0, 0}},  {{0, 32, 0, 4, 0, 8, 4, 16, 0}},
    {{0, 28, 0, 8, 0, 8, 4, 16, 0}},   {{0, 28, 0, 16, 0, 8, 4, 8, 0}},   {{0, 28, 0, 8, 0, 16, 4, 8, 0}},
    {{0, 28, 0, 0, 0, 16, 4, 16, 0}},  {{0, 32, 0, 0, 0, 16, 0, 16, 0}},  {{0, 28, 0, 4, 32, 0, 0, 0, 0}},
    {{16, 16, 0, 16, 16, 0, 0, 0, 0}}, {{16, 16, 0, 8, 0, 8, 8, 8, 0}},   {{16, 16, 0, 4, 0, 8, 4, 16, 0}},
    {{16, 16, 0, 4, 0, 16, 4, 8, 0}},  {{16, 16, 0, 0, 32, 0, 0, 0, 0}},
};

// Generation 8 low-power; generation 9 with several banks.
constexpr korva_l3_config kListC[] = {
    {{0, 48, 48, 0, 0, 0, 0, 0, 0}},  {{0, 48, 0, 16, 32, 0, 0, 0, 0}},  {{0, 32, 0, 16, 48, 0, 0, 0, 0}},
    {{0, 32, 0, 0, 64, 0, 0, 0, 0}},  {{0, 32, 64, 0, 0, 0, 0, 0, 0}},   {{32, 16, 48, 0, 0, 0, 0, 0, 0}},
    {{32, 16, 0, 16, 32, 0, 0, 0, 0}}, {{32, 16, 0, 32, 16, 0, 0, 0, 0}},
};

// Generation 8: list C with 24 SLM ways in the last three rows.
constexpr korva_l3_config kListD[] = {
    {{0, 48, 48, 0, 0, 0, 0, 0, 0}},  {{0, 48, 0, 16, 32, 0, 0, 0, 0}},  {{0, 32, 0, 16, 48, 0, 0, 0, 0}},
    {{0, 32, 0, 0, 64, 0, 0, 0, 0}},  {{0, 32, 64, 0, 0, 0, 0, 0, 0}},   {{24, 16, 48, 0, 0, 0, 0, 0, 0}},
    {{24, 16, 0, 16, 32, 0, 0, 0, 0}}, {{24, 16, 0, 32, 16, 0, 0, 0, 0}},
};

// Generation 9 with one bank.
constexpr korva_l3_config kListE[] = {
    {{0, 32, 48, 0, 0, 0, 0, 0, 0}},  {{0, 32, 0, 8, 40, 0, 0, 0, 0}},  {{0, 32, 0, 32, 16, 0, 0, 0, 0}},
    {{16, 16, 48, 0, 0, 0, 0, 0, 0}}, {{16, 16, 0, 40, 8, 0, 0, 0, 0}}, {{16, 16, 0, 16, 32, 0, 0, 0, 0}},
};

// Generation 11.
constexpr korva_l3_config kListF[] = {
    {{0, 32, 64, 0, 0, 0, 0, 0, 0}},
};

// Generation 12, platforms 23 to 31.
constexpr korva_l3_config kListG[] = {
    {{0, 0, 128, 0, 0, 0, 0, 0, 0}},
    {{0, 0, 96, 0, 0, 0, 0, 0, 32}},
    {{0, 0, 64, 0, 0, 0, 0, 0, 64}},
};

// Other generation-12 platforms.
constexpr korva_l3_config kListH[] = {
    {{0, 32, 88, 0, 0, 0, 0, 0, 0}},
    {{0, 16, 104, 0, 0, 0, 0, 0, 0}},
};

// Picks the table by generation first, then by platform or bank count. The tables have static
// storage, so pointers into the returned span stay valid for the life of the program. An empty
// span means the device has no table here.
std::span<const korva_l3_config> config_list(const korva_device_info *devinfo) {
  switch (devinfo->ver) {
  case 7:
    if (devinfo->platform == KORVA_PLATFORM_LWD)
      return kListA;
    return kListB;
  case 8:
    if (devinfo->platform == KORVA_PLATFORM_SMR)
      return kListC;
    return kListD;
  case 9:
    if (devinfo->l3_banks == 1)
      return kListE;
    return kListC;
  case 11:
    return kListF;
  case 12:
    // Tested before the verx10 check below, so a platform from 23 to 31 gets list G even when its
    // verx10 is 125.
    if (devinfo->platform >= 23 && devinfo->platform <= 31)
      return kListG;
    if (devinfo->platform == 20 || devinfo->verx10 == 125)
      return {};
    return kListH;
  default:
    return {};
  }
}

// Scales the weights in place to sum to 1, so that way counts with different totals can be
// compared with requested weights.
void normalise(korva_l3_weights *w) {
  float sum = 0.0f;
  for (float x : w->w)
    sum += x;
  // All-zero weights stay zero; dividing by the sum would turn them into NaN.
  if (sum == 0.0f)
    return;
  for (float &x : w->w)
    x /= sum;
}

korva_l3_weights config_weights(const korva_l3_config &cfg) {
  korva_l3_weights w = {};
  for (int i = 0; i < KORVA_NUM_L3P; i++)
    w.w[i] = static_cast<float>(cfg.n[i]);
  normalise(&w);
  return w;
}

} // namespace

// Sets relative demands first and normalises last. Generation 9 without SLM gives URB 1 and ALL 1,
// hence 0.5 each; with SLM the three get a third each.
korva_l3_weights korva_l3_default_weights(const korva_device_info *devinfo, bool want_dc, bool want_slm) {
  korva_l3_weights w = {};
  w.w[KORVA_L3P_SLM] = devinfo->ver <= 10 && want_slm ? 1.0f : 0.0f;
  w.w[KORVA_L3P_URB] = devinfo->verx10 < 125 ? 1.0f : 0.0f;
  // From generation 8 on, ALL takes the place of separate DC and RO demands, so want_dc has no
  // effect there.
  if (devinfo->ver >= 8) {
    w.w[KORVA_L3P_ALL] = 1.0f;
  } else if (devinfo->ver == 7) {
    w.w[KORVA_L3P_DC] = want_dc ? 0.1f : 0.0f;
    w.w[KORVA_L3P_RO] = devinfo->platform == KORVA_PLATFORM_LWD ? 0.5f : 1.0f;
  }
  normalise(&w);
  return w;
}

const korva_l3_config *korva_l3_default_config(const korva_device_info *devinfo) {
  std::span<const korva_l3_config> list = config_list(devinfo);
  return list.empty() ? nullptr : &list[0];
}

// Compares each row's share of the ways with the weights by the sum of absolute differences. With
// URB 0.5 and ALL 0.5 on list C, the first row (48 and 48 of 96) scores 0 and wins, while the row
// with 32 and 64 scores about 0.33. The result points into a static table and must not be freed.
const korva_l3_config *korva_l3_choose_config(const korva_device_info *devinfo, const korva_l3_weights *weights) {
  const float *w = weights->w;
  float best = std::numeric_limits<float>::infinity();
  const korva_l3_config *result = nullptr;
  for (const korva_l3_config &cfg : config_list(devinfo)) {
    const korva_l3_weights cw = config_weights(cfg);
    const float *c = cw.w;
    if (w[KORVA_L3P_SLM] != 0.0f && c[KORVA_L3P_SLM] == 0.0f)
      continue;
    // A DC demand is also met by ways in ALL, so a row is dropped only when it has neither.
    if (w[KORVA_L3P_DC] != 0.0f && c[KORVA_L3P_DC] == 0.0f && c[KORVA_L3P_ALL] == 0.0f)
      continue;
    if (w[KORVA_L3P_URB] != 0.0f && c[KORVA_L3P_URB] == 0.0f)
      continue;
    float distance = 0.0f;
    for (int i = 0; i < KORVA_NUM_L3P; i++)
      distance += std::fabs(w[i] - c[i]);
    // The strict comparison keeps the earlier row on a tie, which makes table order significant.
    if (distance < best) {
      best = distance;
      result = &cfg;
    }
  }
  return result;
}

// Multiplies URB ways by banks and by KiB per way and bank. For list E's first row with one bank
// on generation 9 that is 32 * 1 * 4 = 128 KiB.
int korva_l3_config_urb_size(const korva_device_info *devinfo, const korva_l3_config *cfg) {
  if (!cfg)
    return devinfo->urb.size;

  int way_size;
  if (devinfo->platform == 28)
    way_size = 8;
  else if (devinfo->ver <= 8)
    way_size = 2;
  else if (devinfo->ver <= 10)
    way_size = devinfo->l3_banks == 1 ? 4 : 2;
  else
    way_size = 4;

  int64_t kib = int64_t(cfg->n[KORVA_L3P_URB]) * devinfo->l3_banks * way_size;
  // Rows without URB ways, such as all of list G, fall back to the device's own size, which is
  // returned without the per-slice division.
  if (kib == 0)
    return devinfo->urb.size;
  // The cap applies to the total, so it must precede the slice division: 48 ways, 12 banks and 2
  // KiB give 1152, capped to 1008, or 336 for each of three slices. Dividing first would give 384
  // and miss the cap.
  if (devinfo->ver == 9 && kib > 1008)
    kib = 1008;
  if (devinfo->ver >= 8 && devinfo->num_slices > 1)
    kib /= devinfo->num_slices;
  return static_cast<int>(kib);
}

// Requires a non-null configuration. The ninth partition is not printed, so the second row of list
// G shows only 96 of its 128 ways.
void korva_l3_config_dump(const korva_l3_config *cfg) {
  const unsigned *n = cfg->n;
  fprintf(stderr, "SLM=%u URB=%u ALL=%u DC=%u RO=%u IS=%u C=%u T=%u\n", n[KORVA_L3P_SLM], n[KORVA_L3P_URB],
          n[KORVA_L3P_ALL], n[KORVA_L3P_DC], n[KORVA_L3P_RO], n[KORVA_L3P_IS], n[KORVA_L3P_C], n[KORVA_L3P_T]);
}
