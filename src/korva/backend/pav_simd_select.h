// Compute SIMD-width selection: which of SIMD8, SIMD16 and SIMD32 (width index 0, 1, 2; width
// 8 << index) a compute compile tries, which compiled and which spilled, the width a program
// runs at, and the width a dispatch of another workgroup size uses.
#pragma once

#include <cstdint>

#include "korva/backend/pav_program_info.h"

struct korva_device_info;
struct nir_shader_info;

struct pav_simd_selection_state {
  const korva_device_info *device;
  // The compute program's data, or null for a compile without one.
  pav_compute_program_info *prog_data;
  uint32_t required_width; // 0: no requirement
  // The shader waits at workgroup barriers. A fixed workgroup is then compiled at the width
  // whose one thread holds it (even where it spills, or SIMD32 is not asked for) and runs there,
  // its barriers waiting for no other thread: a thread of a group of several that ends without
  // reaching a barrier (a bounds check around it) would leave the others waiting at it for ever.
  bool group_barrier;
  const char *error[3];    // why a width was not compiled
  bool compiled[3];
  bool spilled[3];
};

// The width both subgroup-size bytes ask for when they agree, else 0.
uint32_t pav_simd_required_width(const nir_shader_info *info);
// The width index whose one thread holds the fixed workgroup of a shader that waits at
// workgroup barriers, or -1 (no barriers, a variable workgroup, or more than 32 invocations).
int pav_simd_one_thread_width(const pav_simd_selection_state *state);
// Whether width index i is worth compiling; on false error[i] says why.
bool pav_simd_should_compile(pav_simd_selection_state *state, unsigned i);
// Records that width index i (0 to 2; others are ignored) compiled, and whether it spilled.
void pav_simd_mark_compiled(pav_simd_selection_state *state, unsigned i, bool spilled);
// The compile's failure text when no width is available: "Can't compile shader: SIMD8 '...',
// SIMD16 '...' and SIMD32 '...'.\n" with each width's reason ("" for a width never tried), in
// mem_ctx.
char *pav_simd_failure_message(const pav_simd_selection_state *state, void *mem_ctx);
// The index to run at (the one-thread width of a group that waits at barriers when it compiled),
// or -1 when none compiled.
int pav_simd_pick_width(const pav_simd_selection_state *state);
// The index a dispatch with this workgroup size (null: the program's own) runs at, among the
// widths the program was compiled for; -1 when none fits.
int pav_simd_width_for_group(const korva_device_info *device,
                             const pav_compute_program_info *prog_data,
                             const uint32_t *workgroup_size);
