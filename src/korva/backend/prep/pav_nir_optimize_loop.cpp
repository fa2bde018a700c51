// The back end's optimisation loop over the shader IR: one fixed list of generic passes,
// repeated until a whole round changes nothing, and the bounded repetition every fixed-point
// loop of the preparation shares.
//
// A loop of steps whose passes undo each other returns to a shader it had a few rounds before;
// from there on it repeats the same rounds until the round limit. When the steps depend on the
// shader alone, past a number of rounds no settling shader needs, the loop keeps the serialized
// form of the shader after each of its last rounds; when a round ends with the shader (and the
// round's own state) of a round before, it leaves out the whole cycles left before the limit and
// runs only the rounds that bring the shader to where the limit would have stopped it.
#include <cstdlib>
#include <cstring>

#include "compiler/ir/algebraic/nir_algebraic_passes.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/opt/nir_fold.h"
#include "compiler/ir/opt/nir_late_cleanups.h"
#include "compiler/ir/opt/nir_late_loop.h"
#include "compiler/ir/opt/nir_late_opt.h"
#include "compiler/ir/opt/nir_opt.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/lower/nir_io_split.h"
#include "compiler/ir/lower/nir_subgroup_sysval.h"
#include "compiler/ir/nir_serialize.h"
#include "korva/backend/prep/pav_nir_prep.h"

namespace {

// Two passes that undo each other would otherwise hold the application's compile forever; the
// shader is valid after every round, so the compile goes on with it.
bool report_round_limit(const pav_compiler *log_to, const char *what)
{
   if (log_to && log_to->shader_perf_log) {
      unsigned id = 0;
      log_to->shader_perf_log(nullptr, &id,
                              "%s stopped after %u rounds that all changed the shader\n", what,
                              PAV_NIR_MAX_ROUNDS);
   }
   return false;
}

} // namespace

bool pav_nir_repeat_until_stable(nir_shader_ir *shader, const pav_compiler *log_to,
                                 const char *what, bool (*round)(nir_shader_ir *, void *),
                                 void *data)
{
   for (unsigned i = 0; i < PAV_NIR_MAX_ROUNDS; i++)
      if (!round(shader, data))
         return true;
   return report_round_limit(log_to, what);
}

namespace {

// Whether step k, run on the shader its own last change left (no step has changed it since),
// would find nothing again; null: never known.
typedef bool (*rerun_finds_nothing_fn)(unsigned k, nir_shader_ir *shader);

struct step_round {
   const pav_nir_round_step *steps;
   unsigned count;
   const void *data;
   unsigned last_changed; // the step of the round before's last change; count before the first
   rerun_finds_nothing_fn rerun_finds_nothing;
};

bool run_step_round(nir_shader_ir *shader, void *data)
{
   step_round *r = (step_round *)data;
   bool progress = false;
   unsigned changed = r->count;
   for (unsigned k = 0; k < r->count; k++) {
      if (!progress && r->last_changed < r->count) {
         if (k > r->last_changed)
            break;
         // The steps since the round before's last change found nothing, so this step meets
         // the shader its own change left.
         if (k == r->last_changed && r->rerun_finds_nothing && r->rerun_finds_nothing(k, shader))
            break;
      }
      if (r->steps[k](shader, r->data)) {
         progress = true;
         changed = k;
      }
   }
   r->last_changed = changed;
   return progress;
}

// Rounds after which a loop starts watching for a cycle: settling loops stop long before.
constexpr unsigned kCycleWatchFrom = 16;
// The longest cycle looked for, and the rounds kept to find it.
constexpr unsigned kCycleMaxPeriod = 4;
constexpr unsigned kKeptRounds = kCycleMaxPeriod + 1;

// The shader after each of the last rounds, serialized, with the round state it left.
struct round_history {
   blob_buffer after[kKeptRounds];
   unsigned last_changed[kKeptRounds];
   unsigned recorded; // rounds recorded so far; entry n % kKeptRounds is round n's
   bool failed;       // a shader that could not be serialized: no more watching
};

void history_init(round_history *h)
{
   for (blob_buffer &b : h->after)
      blob_buffer_init(&b);
   h->recorded = 0;
   h->failed = false;
}

void history_fini(round_history *h)
{
   for (blob_buffer &b : h->after)
      free(b.data);
}

bool same_round(const blob_buffer *a, unsigned a_changed, const blob_buffer *b, unsigned b_changed)
{
   return a_changed == b_changed && a->size == b->size && memcmp(a->data, b->data, a->size) == 0;
}

// Records the round just run; the cycle length when the shader and the round state are those
// of a recorded round, 0 otherwise.
unsigned record_round(round_history *h, const nir_shader_ir *shader, unsigned last_changed)
{
   if (h->failed)
      return 0;
   blob_buffer *slot = &h->after[h->recorded % kKeptRounds];
   slot->size = 0;
   nir_serialize_shader(slot, shader, false);
   if (slot->out_of_memory) {
      h->failed = true;
      return 0;
   }
   h->last_changed[h->recorded % kKeptRounds] = last_changed;
   const unsigned n = h->recorded++;
   for (unsigned p = 1; p <= kCycleMaxPeriod && p <= n; p++) {
      const unsigned k = (n - p) % kKeptRounds;
      if (same_round(slot, last_changed, &h->after[k], h->last_changed[k]))
         return p;
   }
   return 0;
}

bool repeat_steps(nir_shader_ir *shader, const pav_compiler *log_to, const char *what,
                  const pav_nir_round_step *steps, unsigned count, const void *data,
                  bool watch_cycles, rerun_finds_nothing_fn rerun_finds_nothing = nullptr)
{
   step_round r = {steps, count, data, count, rerun_finds_nothing};
   round_history history;
   history_init(&history);
   bool watching = watch_cycles;
   for (unsigned done = 0; done < PAV_NIR_MAX_ROUNDS;) {
      if (!run_step_round(shader, &r)) {
         history_fini(&history);
         return true;
      }
      done++;
      if (!watching || done < kCycleWatchFrom)
         continue;
      if (const unsigned period = record_round(&history, shader, r.last_changed)) {
         // The rounds from here repeat every `period` rounds: whole cycles change nothing.
         done += (PAV_NIR_MAX_ROUNDS - done) / period * period;
         watching = false;
      }
   }
   history_fini(&history);
   return report_round_limit(log_to, what);
}

} // namespace

bool pav_nir_repeat_steps_until_stable(nir_shader_ir *shader, const pav_compiler *log_to,
                                       const char *what, const pav_nir_round_step *steps,
                                       unsigned count, const void *data)
{
   return repeat_steps(shader, log_to, what, steps, count, data, false);
}

bool pav_nir_repeat_shader_steps_until_stable(nir_shader_ir *shader, const pav_compiler *log_to,
                                              const char *what, const pav_nir_round_step *steps,
                                              unsigned count, const void *data)
{
   return repeat_steps(shader, log_to, what, steps, count, data, true);
}

namespace {

// Every variable mode.
constexpr uint32_t kAllModes = 0x3ffffff;

// Instructions some steps act on: a shader without any of a step's finds nothing in it.
enum shader_holding : uint32_t {
   holds_memcpy = 1u << 0,      // untyped copies
   holds_copy = 1u << 1,        // typed copies
   holds_store = 1u << 2,       // stores through derefs
   holds_load = 1u << 3,        // loads through derefs
   holds_undef = 1u << 4,       // undefined values
   holds_division = 1u << 5,    // integer divisions and remainders
   holds_bfi = 1u << 6,         // bitfield inserts
   holds_conversion = 1u << 7,  // conversions between ALU types
   holds_pack = 1u << 8,        // packs and unpacks that may be split
   holds_temp_write = 1u << 9,  // typed copies and stores into function-local memory alone
   holds_everything = (1u << 10) - 1,
};

struct loop_args {
   bool is_scalar;
   const korva_device_info *devinfo;
   // What the shader holds, gathered when a step asks and forgotten when a step changes it.
   mutable uint32_t holds;
   mutable bool holds_known;
   // The changes the steps have made so far, and their count when store combination (which
   // runs twice a round) last found nothing: with no change since, it would find nothing again.
   mutable uint32_t changes;
   mutable uint32_t stores_settled_at;
};

uint32_t alu_holding(uint32_t op)
{
   if (op == nir_op_bfi)
      return holds_bfi;
   if (nir_int_div_by_constant_reads(op))
      return holds_division;
   return nir_split_pack_ops_reads(op) ? (uint32_t)holds_pack : 0u;
}

uint32_t intrinsic_holding(uint32_t intrinsic)
{
   switch (intrinsic) {
   case nir_intrinsic_memcpy_deref: return holds_memcpy;
   case nir_intrinsic_copy_deref: return holds_copy;
   case nir_intrinsic_store_deref: return holds_store;
   case nir_intrinsic_load_deref: return holds_load;
   case nir_intrinsic_convert_alu_types: return holds_conversion;
   default: return 0;
   }
}

// What each ALU opcode and each intrinsic counts as, worked out once from the steps' own tests:
// the gathering asks it of every instruction. A typed copy or store counts as its kind here; its
// destination says whether it also writes function-local memory alone.
struct holding_table {
   uint16_t alu[NIR_ALU_OP_COUNT];
   uint16_t intrinsic[NIR_INTRINSIC_COUNT];
   holding_table()
   {
      for (uint32_t op = 0; op < NIR_ALU_OP_COUNT; op++)
         alu[op] = (uint16_t)alu_holding(op);
      for (uint32_t id = 0; id < NIR_INTRINSIC_COUNT; id++)
         intrinsic[id] = (uint16_t)intrinsic_holding(id);
   }
};

const holding_table &holding_tables()
{
   static const holding_table table;
   return table;
}

// A typed copy's or store's own kind, and whether it writes function-local memory alone (the
// element copies that combination joins).
uint32_t write_holding(const nir_intrinsic_insn *in, uint32_t kind)
{
   const nir_deref_insn *d = nir_value_deref(in->src[0].value);
   return d && d->modes == nir_var_function_temp ? kind | holds_temp_write : kind;
}

uint32_t gather_holdings(nir_shader_ir *shader)
{
   const holding_table &table = holding_tables();
   uint32_t holds = 0;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b)) {
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i)) {
            if (i->kind == nir_insn_alu) {
               holds |= table.alu[nir_insn_as_alu(i)->op];
            } else if (i->kind == nir_insn_intrinsic) {
               const nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
               const uint32_t kind = table.intrinsic[in->intrinsic];
               // Once a write of function-local memory has been seen, another adds only its kind.
               holds |= (kind & (holds_copy | holds_store)) && !(holds & holds_temp_write)
                           ? write_holding(in, kind)
                           : kind;
            } else if (i->kind == nir_insn_undef) {
               holds |= holds_undef;
            }
         }
         if (holds == holds_everything)
            return holds;
      }
   }
   return holds;
}

bool vector_tess_stage(const nir_shader_ir *shader, bool is_scalar)
{
   const unsigned stage = shader->info.stage;
   return !is_scalar && (stage == ZORN_SHADER_TESS_CTRL || stage == ZORN_SHADER_TESS_EVAL);
}

// Copy propagation straight after copy propagation finds nothing: it runs again only after
// scalarising the phis made copies of their own.
bool scalar_or_vector_cleanups(nir_shader_ir *shader, bool is_scalar)
{
   bool progress = false;
   if (is_scalar) {
      progress |= nir_pass_scalarize_alu(shader, nullptr, nullptr);
      progress |= nir_pass_propagate_copies(shader);
      if (nir_pass_scalarize_phis(shader, nullptr, nullptr)) {
         nir_pass_propagate_copies(shader);
         progress = true;
      }
   } else {
      progress |= nir_pass_shrink_stores(shader, true);
      progress |= nir_pass_shrink_vectors(shader, false);
      progress |= nir_pass_propagate_copies(shader);
   }
   return progress;
}

const loop_args *args_of(const void *data)
{
   return (const loop_args *)data;
}

// A step of the loop: left out when the shader holds none of the instructions it needs (any
// holding when needs is 0); a change it makes is a change to what the shader holds.
template <bool (*step)(nir_shader_ir *, const void *), uint32_t needs = 0>
bool gated(nir_shader_ir *s, const void *d)
{
   const loop_args *a = args_of(d);
   if (needs) {
      if (!a->holds_known) {
         a->holds = gather_holdings(s);
         a->holds_known = true;
      }
      if (!(a->holds & needs))
         return false;
   }
   if (!step(s, d))
      return false;
   a->holds_known = false;
   a->changes++;
   return true;
}

bool step_shrink_array_vars(nir_shader_ir *s, const void *)
{
   return nir_pass_shrink_array_vars(s, nir_var_function_temp);
}
bool step_optimise_derefs(nir_shader_ir *s, const void *)
{
   return nir_shader_optimise_derefs(s);
}
bool step_memcpy(nir_shader_ir *s, const void *)
{
   if (!nir_pass_optimise_memcpy(s))
      return false;
   nir_pass_split_aggregate_copies(s);
   return true;
}
bool step_vars_to_ssa(nir_shader_ir *s, const void *)
{
   return nir_pass_vars_to_ssa(s);
}
bool step_combine_array_element_copies(nir_shader_ir *s, const void *)
{
   return !s->info.copies_lowered && nir_pass_combine_array_element_copies(s);
}
bool step_propagate_through_variables(nir_shader_ir *s, const void *)
{
   return nir_pass_propagate_through_variables(s);
}
bool step_remove_dead_writes(nir_shader_ir *s, const void *)
{
   return nir_pass_remove_dead_writes(s);
}
bool step_combine_stores(nir_shader_ir *s, const void *d)
{
   const loop_args *a = args_of(d);
   if (a->stores_settled_at == a->changes)
      return false;
   if (nir_pass_combine_stores(s, kAllModes))
      return true;
   a->stores_settled_at = a->changes;
   return false;
}
bool step_cleanups(nir_shader_ir *s, const void *d)
{
   return scalar_or_vector_cleanups(s, args_of(d)->is_scalar);
}
bool step_remove_dead_code(nir_shader_ir *s, const void *)
{
   return nir_pass_remove_dead_code(s);
}
bool step_cse(nir_shader_ir *s, const void *)
{
   return nir_pass_eliminate_common_subexpressions(s);
}
bool step_free_selects(nir_shader_ir *s, const void *d)
{
   const nir_select_options free_only = {0, !vector_tess_stage(s, args_of(d)->is_scalar), false,
                                         false};
   return nir_pass_branches_to_selects(s, &free_only);
}
bool step_small_selects(nir_shader_ir *s, const void *d)
{
   const loop_args *a = args_of(d);
   const nir_select_options small = {8, !vector_tess_stage(s, a->is_scalar), a->devinfo->ver > 5,
                                     false};
   return nir_pass_branches_to_selects(s, &small);
}
bool step_intrinsic_peepholes(nir_shader_ir *s, const void *)
{
   return nir_pass_intrinsic_peepholes(s);
}
bool step_int_div_by_constant(nir_shader_ir *s, const void *)
{
   return nir_pass_int_div_by_constant(s, 32);
}
bool step_algebraic(nir_shader_ir *s, const void *)
{
   return nir_pass_algebraic_rules_main(s);
}
bool step_bitfield_inserts(nir_shader_ir *s, const void *d)
{
   return args_of(d)->devinfo->ver > 6 && nir_pass_combine_bitfield_inserts(s);
}
bool step_constant_conversions(nir_shader_ir *s, const void *)
{
   return nir_pass_lower_constant_conversions(s);
}
bool step_fold_constants(nir_shader_ir *s, const void *)
{
   return nir_pass_fold_constants(s);
}
bool step_dead_control_flow(nir_shader_ir *s, const void *)
{
   return nir_pass_remove_dead_control_flow(s);
}
bool step_simplify_if_branches(nir_shader_ir *s, const void *)
{
   if (!nir_pass_simplify_if_branches(s))
      return false;
   nir_pass_propagate_copies(s);
   nir_pass_remove_dead_code(s);
   return true;
}
bool step_optimise_ifs(nir_shader_ir *s, const void *)
{
   return nir_pass_optimise_ifs(s, NIR_OPT_IFS_FOLD_BOOLEAN_PHIS);
}
bool step_discard_selects(nir_shader_ir *s, const void *)
{
   const nir_select_options discards = {0, false, false, true};
   return nir_pass_branches_to_selects(s, &discards);
}
bool step_unroll_loops(nir_shader_ir *s, const void *)
{
   return s->options && s->options->max_unroll_iterations && nir_pass_unroll_loops(s);
}
bool step_redundant_phis(nir_shader_ir *s, const void *)
{
   return nir_pass_remove_redundant_phis(s);
}
bool step_code_motion(nir_shader_ir *s, const void *)
{
   return nir_pass_global_code_motion(s, false);
}
bool step_resolve_undefs(nir_shader_ir *s, const void *)
{
   return nir_pass_resolve_undefs(s);
}
bool step_split_pack_ops(nir_shader_ir *s, const void *)
{
   return nir_pass_split_pack_ops(s);
}

// The steps of a round of the optimisation loop, in order.
constexpr pav_nir_round_step optimize_steps[] = {
   gated<step_shrink_array_vars>,
   gated<step_optimise_derefs>,
   gated<step_memcpy, holds_memcpy>,
   gated<step_vars_to_ssa>,
   gated<step_combine_array_element_copies, holds_temp_write>,
   gated<step_propagate_through_variables, holds_load | holds_store | holds_copy>,
   gated<step_remove_dead_writes, holds_store | holds_copy>,
   gated<step_combine_stores, holds_store>,
   gated<step_cleanups>,
   gated<step_remove_dead_code>,
   gated<step_cse>,
   gated<step_combine_stores, holds_store>,
   gated<step_free_selects>,
   gated<step_small_selects>,
   gated<step_intrinsic_peepholes>,
   gated<step_int_div_by_constant, holds_division>,
   gated<step_algebraic>,
   gated<step_bitfield_inserts, holds_bfi>,
   gated<step_constant_conversions, holds_conversion>,
   gated<step_fold_constants>,
   gated<step_dead_control_flow>,
   gated<step_simplify_if_branches>,
   gated<step_optimise_ifs>,
   gated<step_discard_selects>,
   gated<step_unroll_loops>,
   gated<step_redundant_phis>,
   gated<step_code_motion>,
   gated<step_resolve_undefs, holds_undef>,
   gated<step_split_pack_ops, holds_pack>,
};

bool list_holds_loop(nir_seq_list *list)
{
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
      nir_cf_item *node = nir_cf_from_link(l);
      if (node->kind == nir_cf_loop)
         return true;
      if (node->kind == nir_cf_if && (list_holds_loop(&nir_cf_as_if(node)->then_list) ||
                                      list_holds_loop(&nir_cf_as_if(node)->else_list)))
         return true;
   }
   return false;
}

// An unstructured body may jump back without a loop node: it counts as holding one.
bool shader_holds_loop(nir_shader_ir *shader)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (impl && (!impl->structured || list_holds_loop(&impl->body)))
         return true;
   }
   return false;
}

// Dead-code elimination removes every dead instruction at once. Common-subexpression
// elimination meets every instruction with its operands final (a value it replaces is read
// only after it) but for a loop header's phi, whose sources over the back edge it may replace
// after it met the phi; without loops it leaves no pair of equal instructions it would join.
bool optimize_rerun_finds_nothing(unsigned k, nir_shader_ir *shader)
{
   const pav_nir_round_step step = optimize_steps[k];
   if (step == gated<step_remove_dead_code>)
      return true;
   return step == gated<step_cse> && !shader_holds_loop(shader);
}

} // namespace

bool pav_nir_optimize_loop_logged(nir_shader_ir *shader, bool is_scalar,
                                  const korva_device_info *devinfo, const pav_compiler *log_to)
{
   const loop_args args = {is_scalar, devinfo, 0, false, 0, UINT32_MAX};
   const bool settled = repeat_steps(shader, log_to, "the optimisation loop", optimize_steps,
                                     sizeof(optimize_steps) / sizeof(optimize_steps[0]), &args,
                                     true, optimize_rerun_finds_nothing);
   nir_pass_remove_unused_variables(shader, nir_var_function_temp, nullptr);
   return settled;
}

void pav_nir_optimize_loop(nir_shader_ir *shader, bool is_scalar,
                           const korva_device_info *devinfo)
{
   pav_nir_optimize_loop_logged(shader, is_scalar, devinfo, nullptr);
}
