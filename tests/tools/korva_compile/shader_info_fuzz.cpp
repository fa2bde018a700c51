// libFuzzer program: korva-compile's SPIR-V reader, on the words of any input (a trailing
// partial word is dropped), and the partner stages of what it reads.
#include <cstring>
#include <string>
#include <vector>

#include "partner_stages.h"
#include "spirv_shader_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::vector<uint32_t> words(size / 4);
   if (!words.empty())
      memcpy(words.data(), data, words.size() * 4);
   korva_compile::shader_info info;
   std::string error;
   if (!korva_compile::read_shader_info(words.data(), words.size(), &info, &error))
      return 0;
   for (const korva_compile::entry_point &ep : info.entry_points) {
      korva_compile::pipeline_topology(ep);
      for (uint32_t model : korva_compile::partner_models(ep.model))
         korva_compile::partner_module(model, ep, info.inputs);
   }
   return 0;
}
