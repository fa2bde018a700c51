// The passes, analyses, register allocation and scheduling of the scalar IR. Every pass takes
// the visitor, returns whether it changed the program and, when it did, drops the analyses it
// changed; the optimiser prints each under the name given beside it.
#pragma once

#include <cstdint>

#include "korva/backend/scalar/translate/pav_fs_visitor.h"

namespace pav {
class vec4_visitor;
}

// ---- Optimisation and lowering passes --------------------------------------------------------

bool pav_fs_opt_cmod_propagation(pav_fs_visitor *v);       // "opt_cmod_propagation"
bool pav_fs_opt_copy_propagation(pav_fs_visitor *v);       // "opt_copy_propagation"
bool pav_fs_opt_cse(pav_fs_visitor *v);                    // "opt_cse"
bool pav_fs_opt_peephole_sel(pav_fs_visitor *v);           // "opt_peephole_sel"
bool pav_fs_opt_saturate_propagation(pav_fs_visitor *v);   // "opt_saturate_propagation"
bool pav_fs_opt_combine_constants(pav_fs_visitor *v);      // "opt_combine_constants"
bool pav_fs_register_coalesce(pav_fs_visitor *v);          // "register_coalesce"
bool pav_fs_dead_code_eliminate(pav_fs_visitor *v);        // "dead_code_eliminate"
bool pav_fs_lower_pack(pav_fs_visitor *v);                 // "lower_pack"
bool pav_fs_lower_regioning(pav_fs_visitor *v);            // "lower_regioning"
bool pav_fs_lower_uniform_pull_constant_loads(pav_fs_visitor *v); // "lower_uniform_pull_constant_loads"
bool pav_fs_lower_logical_sends(pav_fs_visitor *v);        // "lower_logical_sends"
bool pav_fs_lower_load_payload(pav_fs_visitor *v);         // "lower_load_payload"
bool pav_fs_opt_algebraic(pav_fs_visitor *v);              // "opt_algebraic"
bool pav_fs_lower_simd_width(pav_fs_visitor *v);           // "lower_simd_width"
bool pav_fs_lower_constant_loads(pav_fs_visitor *v);       // "lower_constant_loads"
bool pav_fs_compute_to_mrf(pav_fs_visitor *v);             // "compute_to_mrf"
bool pav_fs_remove_duplicate_mrf_writes(pav_fs_visitor *v); // "remove_duplicate_mrf_writes"
bool pav_fs_split_virtual_grfs(pav_fs_visitor *v);         // "split_virtual_grfs"
bool pav_fs_compact_virtual_grfs(pav_fs_visitor *v);       // "compact_virtual_grfs"
bool pav_fs_lower_integer_multiplication(pav_fs_visitor *v); // "lower_integer_multiplication"
bool pav_fs_lower_sub_sat(pav_fs_visitor *v);              // "lower_sub_sat"
bool pav_fs_lower_minmax(pav_fs_visitor *v);               // "lower_minmax"
bool pav_fs_remove_extra_rounding_modes(pav_fs_visitor *v); // "remove_extra_rounding_modes"
bool pav_fs_eliminate_find_live_channel(pav_fs_visitor *v); // "eliminate_find_live_channel"
bool pav_fs_lower_barycentrics(pav_fs_visitor *v);         // "lower_barycentrics"
bool pav_fs_opt_zero_samples(pav_fs_visitor *v);           // "opt_zero_samples"
bool pav_fs_opt_redundant_halt(pav_fs_visitor *v);         // "opt_redundant_halt"
bool pav_fs_lower_find_live_channel(pav_fs_visitor *v);    // "lower_find_live_channel"
// The execution size an instruction is split to (or widened to) by the SIMD-width lowering.
unsigned pav_fs_lowered_simd_width(const pav_fs_visitor *v, const pav_scalar_insn *insn);
// The control-flow passes both IRs run.
bool pav_dead_control_flow_eliminate(pav_backend_shader *shader); // "pav_dead_control_flow_eliminate"
bool pav_opt_predicated_break(pav_backend_shader *shader);        // "pav_opt_predicated_break"

// Moves source n of insn, modifiers included, into a new virtual register just before it and
// makes insn read that register without modifiers; true.
bool pav_fs_lower_src_modifiers(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *insn,
                                unsigned n);
// A UD operand with negate (which a comparison cannot take) moved into a new register just
// before the builder's cursor; other operands as they are.
pav_scalar_reg pav_fs_compare_operand(pav_fs_visitor *v, const pav_scalar_builder *b,
                                      const pav_scalar_reg &s);
// Whether the channels of every thread are packed from channel 0 on: always but for fragment
// programs dispatched per sample or without the vector mask.
bool pav_fs_has_packed_dispatch(const pav_fs_visitor *v);
// For each payload register 0 to n - 1, the last instruction number that reads it, or -1.
void pav_fs_payload_last_uses(pav_fs_visitor *v, unsigned n, int *last_use);

// ---- Fragment helpers ------------------------------------------------------------------------

// The register that holds the live sample mask.
pav_scalar_reg pav_fs_sample_mask_reg(const pav_scalar_builder *b);
void pav_fs_predicate_on_sample_mask(const pav_scalar_builder *b, pav_scalar_insn *insn);
// The message subtype of a render-target write.
uint32_t pav_fb_write_msg_control(const pav_scalar_insn *insn,
                                  const pav_fragment_program_info *prog_data);

// ---- Analyses --------------------------------------------------------------------------------

// The live-variables analysis of the scalar IR, owned by the visitor.
struct pav_scalar_liveness;
void pav_scalar_liveness_init(pav_scalar_liveness *analysis, pav_fs_visitor *v);
// Builds the analysis again, for the program as it is now, in a record built before and not
// destroyed since: its memory serves again when the program still fits it.
void pav_scalar_liveness_rebuild(pav_scalar_liveness *analysis, pav_fs_visitor *v);
// Frees what the analysis allocated, not the record.
void pav_scalar_liveness_destroy(pav_scalar_liveness *analysis);
// Carries the analysis over a renumbering of the virtual registers that leaves out registers no
// instruction names (their variables are in no set and have empty ranges) and keeps the others
// in order: remap[r] is old register r's new number or -1, sizes the registers' sizes by new
// number. The analysis is then the one a build over the renumbered program makes. False, with
// the analysis as it was, when it was not made for count_before registers.
bool pav_scalar_liveness_renumber(pav_scalar_liveness *analysis, const int32_t *remap,
                                  uint32_t count_before, const uint32_t *sizes, uint32_t count);
// Whether some write of variable var reaches the start of block (at_end false) or its end: a
// write in the block itself reaches its end, one in another block a block it leads to.
bool pav_scalar_liveness_write_reaches(const pav_scalar_liveness *analysis, int32_t block,
                                       int32_t var, bool at_end);
// Ors into blocks (a bitset of block_words words, bit b: block b) the blocks whose end some write
// of variable var reaches.
void pav_scalar_liveness_blocks_reached(const pav_scalar_liveness *analysis, int32_t var,
                                        uint32_t *blocks);
// Whether the live ranges of variables a and b overlap; ranges that only touch at one
// instruction number (one ends where the other starts) do not.
bool pav_scalar_liveness_vars_interfere(const pav_scalar_liveness *analysis, int32_t a, int32_t b);

// The static performance estimate of one program: cycles per block, the total and the
// throughput.
struct pav_perf_estimate;
void pav_scalar_perf_analysis_init(pav_perf_estimate *estimate, pav_fs_visitor *v);
void pav_vec4_perf_analysis_init(pav_perf_estimate *estimate, pav::vec4_visitor *v);
// Frees the per-block cycle array.
void pav_perf_analysis_destroy(pav_perf_estimate *estimate);

// ---- Register allocation and scheduling ------------------------------------------------------

// Modes of the pre-allocation scheduler.
enum pav_schedule_mode : uint32_t {
  PAV_SCHEDULE_TOP_DOWN = 0,
  PAV_SCHEDULE_NON_LIFO = 1,
  PAV_SCHEDULE_LIFO = 2,
  PAV_SCHEDULE_POST = 3, // after allocation: critical-path order
  PAV_SCHEDULE_NONE = 4,
  // Before allocation, when every mode above would spill: the order of "lifo" over a graph that
  // keeps only memory messages in order among themselves (pav_fs_schedule_pre_ra_memory_order).
  PAV_SCHEDULE_PRESSURE = 5,
};

// The mode's name, which the shader's statistics record.
const char *pav_schedule_mode_name(pav_schedule_mode mode);

struct pav_fs_scheduler;
// Builds the pre-allocation scheduler in mem_ctx.
pav_fs_scheduler *pav_fs_schedule_pre_ra(pav_fs_visitor *v, void *mem_ctx);
// The same with a graph in which writes to memory pin only the other messages (every message
// keeps its place among the messages), so that a value can be computed right before the store
// that takes it: what the pressure mode schedules.
pav_fs_scheduler *pav_fs_schedule_pre_ra_memory_order(pav_fs_visitor *v, void *mem_ctx);
void pav_fs_schedule_run_mode(pav_fs_visitor *v, pav_fs_scheduler *scheduler,
                              pav_schedule_mode mode);
void pav_fs_schedule_post_ra(pav_fs_visitor *v);
// Colours the virtual registers onto hardware registers; a failure leaves the program unchanged.
bool pav_fs_assign_registers(pav_fs_visitor *v, bool allow_spilling, bool spill_all);
bool pav_fs_avoid_bank_conflicts(pav_fs_visitor *v);
