// A compute shader over one lane per input, run in the IR interpreter: it reads the lane's
// input (unit-test input 0), the test applies a builder to it, and the shader writes the result
// as unit-test output 0. The shader is validated before every run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_validate.h"
#include "interp.h"
#include "util/mem/memctx.h"

typedef std::vector<uint64_t> lane_values;

inline uint32_t fbits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

inline float bits_f(uint64_t u)
{
   const uint32_t w = static_cast<uint32_t>(u);
   float f;
   memcpy(&f, &w, 4);
   return f;
}

class lane_shader {
 public:
   // The input has the given shape; fold asks the builder for constant folding.
   lane_shader(unsigned components, unsigned bit_size, bool fold = false)
   {
      mem_ = memctx_create(nullptr);
      b = nir_builder_simple_shader(ZORN_SHADER_COMPUTE, &options_, "lanes");
      memctx_reparent(mem_, b.shader);
      b.fold_constants = fold;
      input = nir_builder_intrinsic_with_index(&b, nir_intrinsic_unit_test_divergent_input, 0,
                                               components, bit_size);
   }
   ~lane_shader() { memctx_free(mem_); }
   lane_shader(const lane_shader &) = delete;
   lane_shader &operator=(const lane_shader &) = delete;

   // The instructions of the entry body's first block so far.
   unsigned insn_count() const
   {
      unsigned n = 0;
      for (nir_insn *i = nir_block_first_insn(nir_impl_entry_block(b.impl)); i;
           i = nir_insn_next(i))
         n++;
      return n;
   }

   // Writes the value and runs the shader with one lane per input, over as many workgroups as
   // the lanes need; config sets up what else the lanes see (textures, per-lane positions).
   std::vector<lane_values> run(nir_value *result, const std::vector<lane_values> &lanes,
                                const interp_config &config = {})
   {
      nir_intrinsic_insn *out = nir_intrinsic_alloc(b.shader, nir_intrinsic_unit_test_output);
      out->src[0].value = result;
      out->num_components = result->num_components;
      nir_builder_emit_instr(&b, &out->insn);
      char *messages = nullptr;
      nir_validate_shader(b.shader, &messages);
      EXPECT_EQ(messages, nullptr) << (messages ? messages : "");
      std::vector<lane_values> got;
      for (size_t start = 0; start < lanes.size(); start += INTERP_MAX_LANES) {
         const size_t n = std::min<size_t>(INTERP_MAX_LANES, lanes.size() - start);
         interp_config c = config;
         c.workgroup_size[0] = static_cast<uint32_t>(n);
         b.shader->info.workgroup_size[0] = static_cast<uint32_t>(n);
         c.divergent_inputs[0].assign(lanes.begin() + start, lanes.begin() + start + n);
         if (!config.lane_pixels.empty())
            c.lane_pixels.assign(config.lane_pixels.begin() + start,
                                      config.lane_pixels.begin() + start + n);
         if (!config.lane_sample_ids.empty())
            c.lane_sample_ids.assign(config.lane_sample_ids.begin() + start,
                                     config.lane_sample_ids.begin() + start + n);
         last = interp_run(b.shader, c);
         EXPECT_EQ(last.status, interp_ok) << last.message;
         if (last.status != interp_ok)
            return got;
         for (size_t i = 0; i < n; i++)
            got.push_back(last.unit_outputs.at(0)[i]);
      }
      return got;
   }

   nir_build_ctx b;
   nir_value *input;
   interp_result last; // the result of the last workgroup run

 private:
   void *mem_;
   nir_compiler_options options_ = {};
};

// Runs the shader and compares every lane's result with the expectation, on the bits of mask.
inline void expect_lanes(lane_shader &s, nir_value *result, const std::vector<lane_values> &in,
                         const std::vector<lane_values> &want, uint64_t mask = 0xffffffffull,
                         const interp_config &config = {})
{
   const std::vector<lane_values> got = s.run(result, in, config);
   ASSERT_EQ(got.size(), want.size());
   for (size_t l = 0; l < want.size(); l++) {
      ASSERT_EQ(got[l].size(), want[l].size()) << "lane " << l;
      for (size_t c = 0; c < want[l].size(); c++)
         EXPECT_EQ(got[l][c] & mask, want[l][c] & mask) << "lane " << l << " component " << c;
   }
}
