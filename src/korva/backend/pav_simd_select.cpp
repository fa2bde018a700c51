// Compute SIMD-width selection. A width is refused when it spilled (or a narrower one did), when
// the shader requires another one, when a narrower compiled width already holds the whole
// workgroup, when the workgroup would need more threads than a group may have, when SIMD32 is
// not asked for, or when KORVA_SIMD_DEBUG / KORVA_DEBUG leave it out. The width whose one thread
// holds a workgroup that waits at barriers is tried though it spill or not be asked for, and
// runs when it compiles: several threads of a group hang at a barrier that one of them skips
// before it ends.
#include "korva/backend/pav_simd_select.h"

#include "compiler/ir/nir.h"
#include "korva/devinfo/korva_debug.h"
#include "korva/devinfo/korva_device_info.h"
#include "util/mem/memctx.h"

namespace {

constexpr uint64_t kComputeWidthBits[3] = {KORVA_SIMD_CS8, KORVA_SIMD_CS16, KORVA_SIMD_CS32};

uint32_t invocations(const uint32_t size[3])
{
  return size[0] * size[1] * size[2];
}

uint32_t threads_for(uint32_t n, uint32_t width)
{
  return (n + width - 1) / width;
}

} // namespace

uint32_t pav_simd_required_width(const nir_shader_info *info)
{
  return info->min_subgroup_size == info->max_subgroup_size ? info->min_subgroup_size : 0;
}

int pav_simd_one_thread_width(const pav_simd_selection_state *state)
{
  const pav_compute_program_info *cs = state->prog_data;
  if (!state->group_barrier || !cs || cs->local_size[0] == 0)
    return -1;
  const uint32_t n = invocations(cs->local_size);
  for (int i = 0; i < 3; i++)
    if (n <= 8u << i)
      return i;
  return -1;
}

bool pav_simd_should_compile(pav_simd_selection_state *state, unsigned i)
{
  const uint32_t width = 8u << i;
  const pav_compute_program_info *cs = state->prog_data;
  const bool variable = cs && cs->local_size[0] == 0;
  // The width whose one thread holds a group that waits at barriers is tried even where it
  // would spill or is not asked for.
  const bool one_thread = pav_simd_one_thread_width(state) == int(i);
  if (!variable) {
    if (state->spilled[i] && !one_thread) {
      state->error[i] = "Would spill";
      return false;
    }
    if (state->required_width && state->required_width != width) {
      state->error[i] = "Different than required dispatch width";
      return false;
    }
    if (cs) {
      const uint32_t n = invocations(cs->local_size);
      const uint32_t max_threads = (uint32_t)state->device->max_cs_workgroup_threads;
      if (i > 0 && state->compiled[i - 1] && width / 2 >= n) {
        state->error[i] = "Workgroup size already fits in smaller SIMD";
        return false;
      }
      if (threads_for(n, width) > max_threads) {
        state->error[i] = "Would need more than max_threads to fit all invocations";
        return false;
      }
    }
    if (i == 2 && !korva_debug_flag_test(KORVA_DEBUG_DO32) && !one_thread &&
        (state->compiled[0] || state->compiled[1])) {
      state->error[i] = "SIMD32 not required (use KORVA_DEBUG=do32 to force)";
      return false;
    }
  }
  if (!(korva_simd_debug_flags & kComputeWidthBits[i])) {
    state->error[i] = "Disabled by KORVA_DEBUG environment variable";
    return false;
  }
  return true;
}

void pav_simd_mark_compiled(pav_simd_selection_state *state, unsigned i, bool spilled)
{
  if (i > 2)
    return;
  state->compiled[i] = true;
  if (state->prog_data)
    state->prog_data->prog_mask |= 1u << i;
  if (!spilled)
    return;
  for (unsigned j = i; j < 3; j++) {
    state->spilled[j] = true;
    if (state->prog_data)
      state->prog_data->prog_spilled |= 1u << j;
  }
}

char *pav_simd_failure_message(const pav_simd_selection_state *state, void *mem_ctx)
{
  auto reason = [&](unsigned i) { return state->error[i] ? state->error[i] : ""; };
  return memctx_asprintf(mem_ctx, "Can't compile shader: SIMD8 '%s', SIMD16 '%s' and SIMD32 '%s'.\n",
                         reason(0), reason(1), reason(2));
}

int pav_simd_pick_width(const pav_simd_selection_state *state)
{
  const int one_thread = pav_simd_one_thread_width(state);
  if (one_thread >= 0 && state->compiled[one_thread])
    return one_thread;
  for (int i = 2; i >= 0; i--)
    if (state->compiled[i] && !state->spilled[i])
      return i;
  for (int i = 2; i >= 0; i--)
    if (state->compiled[i])
      return i;
  return -1;
}

int pav_simd_width_for_group(const korva_device_info *device,
                             const pav_compute_program_info *prog_data,
                             const uint32_t *workgroup_size)
{
  pav_simd_selection_state state = {};
  state.device = device;
  const bool own = !workgroup_size || (workgroup_size[0] == prog_data->local_size[0] &&
                                       workgroup_size[1] == prog_data->local_size[1] &&
                                       workgroup_size[2] == prog_data->local_size[2]);
  if (own) {
    for (unsigned i = 0; i < 3; i++) {
      state.compiled[i] = (prog_data->prog_mask >> i) & 1;
      state.spilled[i] = (prog_data->prog_spilled >> i) & 1;
    }
    return pav_simd_pick_width(&state);
  }
  // Replay the selection for the other size over a copy whose masks start empty.
  pav_compute_program_info replay = *prog_data;
  for (unsigned i = 0; i < 3; i++)
    replay.local_size[i] = workgroup_size[i];
  replay.prog_mask = replay.prog_spilled = 0;
  state.prog_data = &replay;
  for (unsigned i = 0; i < 3; i++) {
    if (pav_simd_should_compile(&state, i) && ((prog_data->prog_mask >> i) & 1))
      pav_simd_mark_compiled(&state, i, (prog_data->prog_spilled >> i) & 1);
  }
  return pav_simd_pick_width(&state);
}
