// Runs the YCbCr-to-RGB builder in the IR interpreter over a grid of code values, for every
// model, range, bit depth and sample bit size, and prints one line per conversion:
//   model range bits sample_bits cr y cb a -> r g b a
// (inputs as code values, outputs as decimal floats), or "invalid" when the IR does not
// validate. ycbcr_to_rgb_check.py compares the lines with the conversion equations in numpy.
#include <cstdio>
#include <cstring>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_const.h"
#include "compiler/ir/nir_validate.h"
#include "interp.h"
#include "util/numeric/half_float.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/pipeline/ycbcr_to_rgb.h"
#include "vulkan/vulkan.h"

namespace {

double output_value(uint64_t bits, unsigned bit_size)
{
   if (bit_size == 16)
      return util_f16_to_f32((uint16_t)bits);
   float f;
   const uint32_t w = (uint32_t)bits;
   memcpy(&f, &w, 4);
   return f;
}

bool convert(uint32_t model, uint32_t range, uint32_t bits, unsigned sample_bits,
             const uint32_t code[4], double out[4])
{
   static const nir_compiler_options options = {};
   nir_build_ctx b = nir_builder_simple_shader(ZORN_SHADER_FRAGMENT, &options, "ycbcr");
   const double full = (double)((1u << bits) - 1);
   nir_const_slot slots[4];
   for (unsigned i = 0; i < 4; i++)
      slots[i] = nir_const_value_make_float(code[i] / (i == 3 ? 255.0 : full), sample_bits);
   const uint32_t bpc[4] = {bits, bits, bits, 8};
   nir_value *rgb = vk_ycbcr_to_rgb_build(&b, model, range,
                                          nir_builder_const(&b, 4, sample_bits, slots), bpc);
   nir_intrinsic_insn *o = nir_intrinsic_alloc(b.shader, nir_intrinsic_unit_test_output);
   o->src[0].value = rgb;
   nir_intrinsic_set_base(o, 0);
   nir_builder_emit_instr(&b, &o->insn);
   bool ok = nir_validate_shader(b.shader, nullptr) == 0 && rgb->bit_size == sample_bits;
   if (ok) {
      const interp_result r = interp_run(b.shader, interp_config{});
      ok = r.status == interp_ok && r.unit_outputs.count(0) && r.unit_outputs.at(0).at(0).size() == 4;
      for (unsigned i = 0; ok && i < 4; i++)
         out[i] = output_value(r.unit_outputs.at(0).at(0)[i], sample_bits);
   }
   memctx_free(b.shader);
   return ok;
}

} // namespace

int main()
{
   const uint32_t models[] = {VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601,
                              VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709,
                              VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_2020};
   for (uint32_t model : models)
      for (uint32_t range : {0u, 1u})
         for (uint32_t bits : {8u, 10u})
            for (unsigned sample_bits : {16u, 32u}) {
               const uint32_t top = (1u << bits) - 1, mid = 1u << (bits - 1);
               const uint32_t lo = range ? 16u << (bits - 8) : 0;
               const uint32_t hi_y = range ? 235u << (bits - 8) : top;
               const uint32_t hi_c = range ? 240u << (bits - 8) : top;
               const uint32_t codes[][4] = {
                  {mid, lo, mid, 255},    {mid, hi_y, mid, 0},      {hi_c, mid, lo, 128},
                  {lo, mid, hi_c, 64},    {hi_c, hi_y, hi_c, 255},  {lo, lo, lo, 1},
                  {mid / 3, top / 5, top - 7, 200},
               };
               for (const uint32_t *c : codes) {
                  double rgb[4];
                  std::printf("%u %u %u %u %u %u %u %u -> ", model, range, bits, sample_bits, c[0],
                              c[1], c[2], c[3]);
                  if (convert(model, range, bits, sample_bits, c, rgb))
                     std::printf("%.9g %.9g %.9g %.9g\n", rgb[0], rgb[1], rgb[2], rgb[3]);
                  else
                     std::printf("invalid\n");
               }
            }
   return 0;
}
