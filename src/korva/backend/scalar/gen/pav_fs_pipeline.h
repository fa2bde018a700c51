// The scalar pipeline of one compile at one dispatch width: the optimisation pass order, the
// register-allocation step with its scheduling tries, and the whole-program fix-ups the stage
// runners call around them.
#pragma once

#include <cstdint>

#include "compiler/ir/nir_builder.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"

// ---- Pass order and allocation -------------------------------------------------------------

// Runs the set-up passes, the core loop until an iteration changes nothing, and the lowering of
// virtual instructions with the clean-ups between them. Under the optimizer debug flag every
// pass that made progress leaves a dump named by iteration and pass number.
void pav_fs_optimize_passes(pav_fs_visitor *v);

// Schedules and allocates: the pre-allocation modes in turn until one allocates without
// spilling, else the mode of least pressure with spilling as allow_spilling says; then the
// post-allocation passes and the program's scratch size. A failure marks the compile failed, as
// does a program needing more scratch per thread than pav_fs_max_scratch_per_thread allows.
void pav_fs_allocate_registers(pav_fs_visitor *v, bool allow_spilling);
// The most scratch space in bytes a thread of the stage can be given on the device.
uint32_t pav_fs_max_scratch_per_thread(const korva_device_info *devinfo, unsigned stage);

// One pass of a repeated list: its printed name, the pass, and whether it runs on this compile
// (null: always). A pass that does not run keeps its number in the list.
struct pav_fs_listed_pass {
  const char *name;
  bool (*run)(pav_fs_visitor *v);
  bool (*applies)(const pav_fs_visitor *v);
  // A change of the pass only renumbers the virtual registers, keeping their order (and drops
  // the ones no instruction names): it gives no pass of the list anything to do, so the round
  // does not count it as a change, neither to run again nor as the last change of the round.
  bool renumbers_only;
};

// Repeats the list, iterations numbered from *iteration + 1, until one changes nothing or the
// round limit stops it (a debug build asserts; otherwise the performance log says so). Leaves
// the last iteration's number in *iteration; true when the list settled.
bool pav_fs_repeat_pass_list(pav_fs_visitor *v, const pav_fs_listed_pass *passes, unsigned count,
                             int *iteration);

// ---- Fix-ups -------------------------------------------------------------------------------

// The identity push-slot map over the shader's uniform slots, and the program data's push
// ranges trimmed to the registers the generation can push after the pushed parameters.
void pav_fs_assign_constant_locations(pav_fs_visitor *v);

// Three-source instructions writing the null register get a register of their own.
void pav_fs_fixup_3src_null_dest(pav_fs_visitor *v);

// On the low-power generation-8 platform, reads of the flag registers a program leaves written
// but unread, before every end-of-thread instruction; true when it inserted any.
bool pav_fs_read_flags_before_eot(pav_fs_visitor *v);

// Generation 4: moves that wait for outstanding writes of the registers a message instruction
// writes, before and after it.
void pav_fs_gfx4_send_dependency_workarounds(pav_fs_visitor *v);
void pav_fs_gfx4_pre_send_dependency_workaround(pav_fs_visitor *v, pav_bblock *block,
                                                pav_scalar_insn *insn);
void pav_fs_gfx4_post_send_dependency_workaround(pav_fs_visitor *v, pav_bblock *block,
                                                 pav_scalar_insn *insn);

// The compute compile's lowering of load_simd_width_korva and load_subgroup_id at one width:
// the filter and the callback of nir_shader_run_instr_callback, whose data points to the width
// (an unsigned).
bool pav_cs_simd_intrinsic_filter(const nir_insn *insn, const void *options);
nir_value *pav_cs_lower_simd_intrinsic(nir_build_ctx *b, nir_insn *insn, void *options);
