/*
 * Runs shaders on chosen or random bit patterns, either through the interpreter or by a batch walk
 * over the constant evaluator. check_lowering compares a shader with a lowered clone on the same
 * inputs, while run_on_values hands the raw outputs back for the caller to judge. The batch
 * evaluator works in two stages: prepare vets the body, renumbers its values and records one step
 * per instruction, and run replays those steps over a flat array indexed by value number. The
 * steps point into the shader, so it has to stay alive and unchanged between the two calls.
 */
#include "alu_lowering_test_util.h"

#include <gtest/gtest.h>

#include <random>

#include "compiler/ir/nir_clone.h"
#include "compiler/ir/consteval/nir_const_eval.h"
#include "compiler/ir/nir_validate.h"
#include "interp_internal.h"
#include "util/mem/memctx.h"

namespace {

uint64_t mask_of(unsigned bit_size)
{
   // A shift by the full 64 bits is undefined in C++, hence the separate case; 16 gives 0xffff.
   return bit_size >= 64 ? ~0ull : (1ull << bit_size) - 1;
}

// A denormal, an infinity or a NaN.
bool is_special_float(uint64_t bits, unsigned bit_size)
{
   const unsigned mant = bit_size == 16 ? 10 : bit_size == 32 ? 23 : 52;
   // The exponent takes what the sign bit and mantissa leave: for 16 bits that is 16 - 1 - 10 = 5
   // bits, so the mask is 0x1f << 10 = 0x7c00.
   const uint64_t exp_mask = mask_of(bit_size - 1 - mant) << mant;
   const uint64_t e = bits & exp_mask;
   // An exponent of all ones covers both infinities and NaNs. Zeros of either sign have an empty
   // mantissa and do not count as special.
   return e == exp_mask || (e == 0 && (bits & mask_of(mant)) != 0);
}

uint64_t one_of(unsigned bit_size)
{
   return bit_size == 16 ? 0x3c00 : bit_size == 32 ? 0x3f800000 : 0x3ff0000000000000ull;
}

} // namespace

std::vector<uint64_t> float_specials(unsigned bit_size, bool with_denormals)
{
   std::vector<uint64_t> v;
   if (bit_size == 16)
      v = {0x0000, 0x8000, 0x7c00, 0xfc00, 0x7e00, 0x7d01, 0xfe00, 0x0400, 0x8400, 0x7bff,
           0xfbff, 0x3c00, 0xbc00, 0x3800, 0x4000, 0xc600, 0x3555};
   else if (bit_size == 32)
      v = {0x00000000, 0x80000000, 0x7f800000, 0xff800000, 0x7fc00000, 0x7f800001, 0xffc00000,
           0x00800000, 0x80800000, 0x7f7fffff, 0xff7fffff, 0x3f800000, 0xbf800000, 0x3f000000,
           0x40000000, 0xc0c00000, 0x477fe000, 0x477ff000, 0x47800000, 0x38800000, 0x387fffff,
           0x33000000, 0x33000001, 0x3dcccccd};
   else
      v = {0x0000000000000000ull, 0x8000000000000000ull, 0x7ff0000000000000ull,
           0xfff0000000000000ull, 0x7ff8000000000000ull, 0x7ff0000000000001ull,
           0x0010000000000000ull, 0x8010000000000000ull, 0x7fefffffffffffffull,
           0x3ff0000000000000ull, 0xbff0000000000000ull, 0x3fe0000000000000ull,
           0x4000000000000000ull, 0xc018000000000000ull, 0x3fb999999999999aull,
           0x40effc0000000000ull, 0x40effe0000000000ull, 0x40effe0000000001ull};
   if (with_denormals) {
      // Adds the smallest and the largest denormal in both signs; for 16 bits these are 0x0001,
      // 0x8001, 0x03ff and 0x83ff.
      const uint64_t sign = 1ull << (bit_size - 1);
      v.push_back(1);
      v.push_back(sign | 1);
      const unsigned mant = bit_size == 16 ? 10 : bit_size == 32 ? 23 : 52;
      v.push_back(mask_of(mant));
      v.push_back(sign | mask_of(mant));
   }
   return v;
}

std::string check_lowering(nir_shader_ir *shader, void *mem_ctx,
                           const std::function<void(nir_shader_ir *)> &lower,
                           const std::vector<lowering_input> &inputs, unsigned runs,
                           uint64_t seed)
{
   // Only the clone is lowered, so the untouched original remains as the reference for every run.
   nir_shader_ir *copy = nir_shader_clone(mem_ctx, shader);
   if (!copy)
      return "the shader could not be cloned";
   lower(copy);
   char *messages = nullptr;
   nir_validate_shader(copy, &messages);
   // The validator leaves the pointer null when it has nothing to report. Its text is copied
   // before the buffer is freed, and an invalid clone never reaches the interpreter.
   if (messages) {
      std::string m = std::string("validation: ") + messages;
      memctx_free(messages);
      return m;
   }
   // Seeded once, outside the loop: each run draws fresh values, and the same seed with the same
   // input list repeats the whole sequence up to a reported run.
   std::mt19937_64 rng(seed);
   for (unsigned r = 0; r < runs; r++) {
      interp_config cfg;
      cfg.workgroup_size[0] = INTERP_MAX_LANES;
      for (const lowering_input &in : inputs) {
         auto &lanes = cfg.divergent_inputs[in.base];
         lanes.assign(INTERP_MAX_LANES, std::vector<uint64_t>(in.components));
         for (auto &comps : lanes) {
            for (uint64_t &v : comps) {
               // Without specials_only about one component in three takes a special. An empty list
               // leads to random bits even when specials_only is set.
               if (!in.specials.empty() && (in.specials_only || rng() % 3 == 0)) {
                  v = in.specials[rng() % in.specials.size()];
               } else {
                  v = rng() & mask_of(in.bit_size);
                  // The replacement touches random bits only. Listed specials pass as they are, so
                  // a caller that wants no denormals or NaNs must keep them out of that list too.
                  if (in.finite_normals_only && is_special_float(v, in.bit_size))
                     v = one_of(in.bit_size);
               }
            }
         }
      }
      const interp_result before = interp_run(shader, cfg);
      // The original has to run to the end before its results can serve as the reference.
      if (before.status != interp_ok)
         return "the original shader stopped: " + before.message;
      const interp_result after = interp_run(copy, cfg);
      const std::string d = interp_compare(before, after);
      if (!d.empty())
         return "run " + std::to_string(r) + ": " + d;
   }
   return "";
}

std::vector<std::vector<uint64_t>> run_on_values(nir_shader_ir *shader, unsigned bit_size,
                                                 const std::vector<uint64_t> &values)
{
   std::vector<std::vector<uint64_t>> out(values.size());
   for (size_t start = 0; start < values.size(); start += INTERP_MAX_LANES) {
      // The last batch may be narrower: 130 values at 64 lanes run as 64, 64 and 2. The workgroup
      // shrinks with it, so each lane has an input value.
      const size_t n = std::min<size_t>(INTERP_MAX_LANES, values.size() - start);
      interp_config cfg;
      cfg.workgroup_size[0] = (uint32_t)n;
      auto &lanes = cfg.divergent_inputs[0];
      for (size_t i = 0; i < n; i++)
         lanes.push_back({values[start + i] & mask_of(bit_size)});
      const interp_result r = interp_run(shader, cfg);
      if (r.status != interp_ok) {
         // A non-fatal failure, because gtest's fatal assertions need a function returning void.
         // The entries from this batch onward stay empty, which a caller must allow for before
         // indexing them.
         ADD_FAILURE() << "the shader stopped: " << r.message;
         return out;
      }
      // A lane without a value for an output still gets a 0, so position k in the inner vector
      // means the same output for each value.
      for (const auto &[base, per_lane] : r.unit_outputs)
         for (size_t i = 0; i < n; i++)
            out[start + i].push_back(per_lane[i].empty() ? 0 : per_lane[i][0]);
   }
   return out;
}

namespace {

bool list_holds_block(const nir_seq_list *list, const nir_bblock *block)
{
   // Climbs from the block through its enclosing nodes, so a block nested inside an inner if still
   // counts as held by the outer branch's list.
   for (const nir_cf_item *n = &block->cf; n; n = n->parent)
      for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l))
         if (nir_cf_from_link(l) == n)
            return true;
   return false;
}

} // namespace

std::string batch_evaluator::prepare(nir_shader_ir *shader)
{
   // Clearing lets one evaluator be prepared again for another shader. After a non-empty return
   // the steps are incomplete and run must not be called.
   steps_.clear();
   fp_mode_ = shader->info.float_controls_execution_mode;
   nir_func_body *impl = nullptr;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_link_owner<nir_func_record>(l)->is_entrypoint)
         impl = nir_link_owner<nir_func_record>(l)->impl;
   if (!impl)
      return "no entry body";
   // Renumbering comes before ssa_alloc is read, because run sizes its array by that count and
   // indexes it by value number.
   nir_impl_reindex_values(impl);
   num_values_ = impl->ssa_alloc;
   // Source order puts definitions before their uses and both arms of an if before the phis
   // joining them, so a single forward pass is enough.
   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
      for (nir_insn *insn = nir_block_first_insn(block); insn; insn = nir_insn_next(insn)) {
         step s = {insn, nullptr, false};
         const nir_value *def = nir_instr_result(insn);
         // The slot array has room for one component per input and value.
         if (def && def->num_components != 1)
            return "a value of several components";
         switch (insn->kind) {
         case nir_insn_alu:
         case nir_insn_load_const: break;
         case nir_insn_intrinsic: {
            const uint32_t id = nir_insn_as_intrinsic(insn)->intrinsic;
            if (id != nir_intrinsic_unit_test_divergent_input && id != nir_intrinsic_unit_test_output)
               return std::string("intrinsic ") + nir_intrinsic_table[id].name;
            break;
         }
         case nir_insn_phi: {
            nir_seq_link *prev = nir_seq_link_prev(&block->cf.link);
            // This also turns down the phis of a loop header, which is the first block of its
            // list, and phis that follow a loop.
            if (!prev || nir_cf_from_link(prev)->kind != nir_cf_if)
               return "a phi that does not join an if";
            s.join_if = nir_cf_as_if(nir_cf_from_link(prev));
            const nir_phi_insn *phi = nir_insn_as_phi(insn);
            const nir_phi_source *first = nir_link_owner<nir_phi_source>(nir_seq_list_first(&phi->srcs));
            // A phi may list its sources in either order, so the one belonging to the then branch
            // is found once here rather than on each run.
            s.then_first = list_holds_block(&s.join_if->then_list, first->pred);
            break;
         }
         default: return "an instruction of another kind";
         }
         steps_.push_back(s);
      }
   }
   return "";
}

void batch_evaluator::run(const uint64_t in[kWidth], uint64_t out[kWidth]) const
{
   // One scratch array per thread: the exhaustive checks call this billions of times.
   thread_local std::vector<nir_const_slot> values;
   // Leftovers from an earlier call do no harm, since each value is written by its step before a
   // later step reads it.
   values.resize((size_t)num_values_ * kWidth);
   // Value 3 for input 5 sits at 3 * 16 + 5 = 53.
   auto slots = [&](const nir_value *v) { return &values[(size_t)v->index * kWidth]; };
   for (const step &s : steps_) {
      const nir_insn *insn = s.insn;
      switch (insn->kind) {
      case nir_insn_load_const: {
         const nir_load_const_insn *c = nir_insn_as_load_const(insn);
         for (unsigned i = 0; i < kWidth; i++)
            slots(&c->def)[i] = c->value[0];
         break;
      }
      case nir_insn_intrinsic: {
         const nir_intrinsic_insn *it = nir_insn_as_intrinsic(insn);
         if (it->intrinsic == nir_intrinsic_unit_test_divergent_input) {
            for (unsigned i = 0; i < kWidth; i++)
               slots(&it->def)[i] = interp_slot_of_bits(in[i], it->def.bit_size);
         } else {
            for (unsigned i = 0; i < kWidth; i++)
               out[i] = interp_slot_bits(slots(it->src[0].value)[i], it->src[0].value->bit_size);
            // Stops at the first output in walk order, so later steps are not evaluated. A body
            // without an output leaves out untouched.
            return;
         }
         break;
      }
      case nir_insn_phi: {
         const nir_phi_insn *phi = nir_insn_as_phi(insn);
         const nir_phi_source *a = nir_link_owner<nir_phi_source>(nir_seq_list_first(&phi->srcs));
         const nir_phi_source *b = nir_link_owner<nir_phi_source>(nir_seq_list_last(&phi->srcs));
         const nir_phi_source *then_src = s.then_first ? a : b, *else_src = s.then_first ? b : a;
         const nir_const_slot *cond = slots(s.join_if->condition.value);
         // Both arms have already been computed for all inputs, so the phi is a plain select on
         // the condition's low bit.
         for (unsigned i = 0; i < kWidth; i++)
            slots(&phi->def)[i] = cond[i].u64 & 1 ? slots(then_src->src.value)[i]
                                                  : slots(else_src->src.value)[i];
         break;
      }
      default: {
         const nir_alu_insn *alu = nir_insn_as_alu(insn);
         const nir_alu_op_info &info = nir_alu_op_table[alu->op];
         const nir_const_slot *srcs[NIR_MAX_ALU_INPUTS];
         for (unsigned k = 0; k < info.num_inputs; k++)
            srcs[k] = slots(alu->src[k].src.value);
         unsigned bit_size = alu->def.bit_size;
         // When the opcode fixes its result size, the evaluator needs the size of the operands
         // instead: a comparison of two 16-bit values with a 1-bit result is evaluated at 16. If
         // the inputs have fixed sizes as well, 32 stands.
         if (nir_alu_type_bit_size(info.output_type)) {
            bit_size = 32;
            for (unsigned k = 0; k < info.num_inputs; k++)
               if (!nir_alu_type_bit_size(info.input_types[k])) {
                  bit_size = alu->src[k].src.value->bit_size;
                  break;
               }
         }
         nir_const_slot dst[kWidth];
         nir_const_eval_alu_opcode(alu->op, dst, nullptr, kWidth, bit_size, srcs, fp_mode_);
         // dst starts uninitialised, so only the bits of the result's own width are carried into
         // the slots.
         for (unsigned i = 0; i < kWidth; i++)
            slots(&alu->def)[i] = interp_slot_of_bits(interp_slot_bits(dst[i], alu->def.bit_size),
                                                      alu->def.bit_size);
         break;
      }
      }
   }
}
