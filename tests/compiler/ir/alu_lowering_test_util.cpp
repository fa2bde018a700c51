#include "alu_lowering_test_util.h"

#include <gtest/gtest.h>

#include <random>

#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_validate.h"
#include "util/memctx.h"

namespace {

uint64_t mask_of(unsigned bit_size)
{
   return bit_size >= 64 ? ~0ull : (1ull << bit_size) - 1;
}

// A denormal, an infinity or a NaN.
bool is_special_float(uint64_t bits, unsigned bit_size)
{
   const unsigned mant = bit_size == 16 ? 10 : bit_size == 32 ? 23 : 52;
   const uint64_t exp_mask = mask_of(bit_size - 1 - mant) << mant;
   const uint64_t e = bits & exp_mask;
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
   nir_shader_ir *copy = nir_shader_clone(mem_ctx, shader);
   if (!copy)
      return "the shader could not be cloned";
   lower(copy);
   char *messages = nullptr;
   nir_validate_shader(copy, &messages);
   if (messages) {
      std::string m = std::string("validation: ") + messages;
      memctx_free(messages);
      return m;
   }
   std::mt19937_64 rng(seed);
   for (unsigned r = 0; r < runs; r++) {
      interp_config cfg;
      cfg.workgroup_size[0] = INTERP_MAX_LANES;
      for (const lowering_input &in : inputs) {
         auto &lanes = cfg.divergent_inputs[in.base];
         lanes.assign(INTERP_MAX_LANES, std::vector<uint64_t>(in.components));
         for (auto &comps : lanes) {
            for (uint64_t &v : comps) {
               if (!in.specials.empty() && (in.specials_only || rng() % 3 == 0)) {
                  v = in.specials[rng() % in.specials.size()];
               } else {
                  v = rng() & mask_of(in.bit_size);
                  if (in.finite_normals_only && is_special_float(v, in.bit_size))
                     v = one_of(in.bit_size);
               }
            }
         }
      }
      const interp_result before = interp_run(shader, cfg);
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
      const size_t n = std::min<size_t>(INTERP_MAX_LANES, values.size() - start);
      interp_config cfg;
      cfg.workgroup_size[0] = (uint32_t)n;
      auto &lanes = cfg.divergent_inputs[0];
      for (size_t i = 0; i < n; i++)
         lanes.push_back({values[start + i] & mask_of(bit_size)});
      const interp_result r = interp_run(shader, cfg);
      if (r.status != interp_ok) {
         ADD_FAILURE() << "the shader stopped: " << r.message;
         return out;
      }
      for (const auto &[base, per_lane] : r.unit_outputs)
         for (size_t i = 0; i < n; i++)
            out[start + i].push_back(per_lane[i].empty() ? 0 : per_lane[i][0]);
   }
   return out;
}
