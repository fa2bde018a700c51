// STAND-IN for the back-end compiler context, which is not in the tree yet: the record's fields
// that the driver sets and reads, and its creation, configuration value and release, with the
// signatures the back end gives them. Remove when the back-end compiler lands.
#pragma once

#include <cstdint>

#include "korva/devinfo/korva_device_info.h"

inline constexpr int PAV_STAGE_COUNT = 15;

typedef void (*pav_log_fn)(void *data, uint32_t *id, const char *format, ...);

struct pav_compiler {
   const korva_device_info *devinfo;
   pav_log_fn shader_debug_log;
   pav_log_fn shader_perf_log;
   // The stage is compiled by the scalar back end rather than the vec4 one.
   bool scalar_stage[PAV_STAGE_COUNT];
   bool precise_trig;
   bool push_range_slot_reserved;
   bool early_lowering_extra_pass;
};

// A new compiler (a memory context of its own under parent), or null when out of memory.
pav_compiler *pav_compiler_create(void *parent, const korva_device_info *devinfo);
// The compiler switches that enter the shader disk-cache identity (bits 0 to 25).
uint64_t pav_compiler_config_value(const pav_compiler *compiler);
