/*
 * Runs a shader on columns of integers by cutting the rows into batches of interpreter lanes and
 * joining the outputs of the batches again. A column can come from mixed_values, which repeats
 * itself for a given seed, while count_accepted walks the shader's instructions without running
 * it.
 */
#include "lower_64bit_test_util.h"

#include <gtest/gtest.h>

#include <random>

#include "interp.h"

std::map<uint32_t, std::vector<uint64_t>> run_rows(nir_shader_ir *shader,
                                                   const std::vector<unsigned> &bit_sizes,
                                                   const std::vector<std::vector<uint64_t>> &inputs)
{
   std::map<uint32_t, std::vector<uint64_t>> out;
   const size_t rows = inputs.empty() ? 0 : inputs[0].size();
   for (size_t start = 0; start < rows; start += INTERP_MAX_LANES) {
      // The last batch may be short: 100 rows at 64 lanes run as 64 and then 36, with the
      // workgroup sized to match.
      const size_t n = std::min<size_t>(INTERP_MAX_LANES, rows - start);
      interp_config cfg;
      cfg.workgroup_size[0] = (uint32_t)n;
      for (size_t k = 0; k < inputs.size(); k++) {
         // Shifting by 64 is undefined, so full width gets its mask directly; a 16-bit input gets
         // 0xffff.
         const uint64_t mask = bit_sizes[k] >= 64 ? ~0ull : (1ull << bit_sizes[k]) - 1;
         auto &lanes = cfg.divergent_inputs[(uint32_t)k];
         for (size_t i = 0; i < n; i++)
            lanes.push_back({inputs[k][start + i] & mask});
      }
      const interp_result r = interp_run(shader, cfg);
      // A stopped run ends the loop, so the returned columns then hold just the rows of the
      // earlier batches.
      if (r.status != interp_ok) {
         ADD_FAILURE() << "the shader stopped: " << r.message;
         return out;
      }
      for (const auto &[base, per_lane] : r.unit_outputs)
         for (size_t i = 0; i < n; i++)
            out[base].push_back(per_lane[i].empty() ? 0 : per_lane[i][0]);
   }
   return out;
}

unsigned count_accepted(nir_shader_ir *shader, nir_instr_filter_fn filter, const void *data)
{
   unsigned n = 0;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            n += filter(i, data);
   }
   return n;
}

std::vector<uint64_t> mixed_values(const std::vector<uint64_t> &specials, unsigned random_count,
                                   uint64_t seed)
{
   std::vector<uint64_t> v = specials;
   std::mt19937_64 rng(seed);
   for (unsigned i = 0; i < random_count; i++) {
      // Random magnitudes of every width, so that small and word-crossing values show up.
      const unsigned width = 1 + (unsigned)(rng() % 64);
      uint64_t x = rng();
      if (width < 64)
         x &= (1ull << width) - 1;
      // Half of the values are negated in two's complement, so 5 becomes 0xfffffffffffffffb and
      // sign extension gets exercised too.
      if (rng() & 1)
         x = ~x + 1;
      v.push_back(x);
   }
   return v;
}
