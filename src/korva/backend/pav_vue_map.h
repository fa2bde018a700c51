// Stand-in for the vec4 path's VUE map record, holding only what the setup program of
// generations 4 and 5 reads: the slot count and the two slot tables. The vec4 path's own
// header replaces this one when it lands.
#pragma once

#include <cstdint>

#include "compiler/ir/shader_enums.h"

#ifndef ZORN_PAV_VUE_MAP_DEFINED
#define ZORN_PAV_VUE_MAP_DEFINED

// Slots of the back end's own beyond the IR's first 64 varyings.
enum : int8_t {
  PAV_VARYING_SLOT_NDC = 64,
  PAV_VARYING_SLOT_PAD = 65,
  PAV_VARYING_SLOT_PNTC = 66,
  PAV_VARYING_SLOT_COUNT = 67, // also marks a slot that holds no varying
};

struct pav_vue_map {
  uint64_t slots_valid;
  int32_t num_slots;
  int8_t varying_to_slot[PAV_VARYING_SLOT_COUNT];
  int8_t slot_to_varying[PAV_VARYING_SLOT_COUNT + 1];
};

#endif
