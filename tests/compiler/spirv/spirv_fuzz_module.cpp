// libFuzzer program: the SPIR-V front end over arbitrary module words, for a graphics stage
// and a kernel, as an entry point and as a library.
#include <cstdint>
#include <cstring>
#include <vector>

#include "compiler/ir/nir.h"
#include "compiler/spirv/nir_spirv.h"
#include "compiler/spirv/vtn_private.h"
#include "util/mem/memctx.h"

namespace {

// Modules whose id bound asks for more than this many values are skipped: the value table
// and the allocator's reservation grow with the bound, not with the input.
constexpr uint32_t MAX_FUZZ_ID_BOUND = 1u << 18;

void ignore(void *, uint32_t, uint32_t, const char *) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // The words live in an exact-size buffer so that any read past them is caught.
  std::vector<uint32_t> words(size / 4);
  if (!words.empty())
    memcpy(words.data(), data, words.size() * 4);
  if (words.size() > 3 && words[3] > MAX_FUZZ_ID_BOUND)
    return 0;

  nir_compiler_options nir_options = {};
  // Fragment, kernel and compute stages, each as an entry point and as a library; buffers,
  // push constants and shared memory in the address formats a driver gives them.
  static const unsigned stages[] = {4, 14, 5};
  for (unsigned variant = 0; variant < 6; variant++) {
    spirv_to_nir_options options = {};
    options.debug_callback = ignore;
    options.create_library = variant & 1;
    // The vendor sets are translated only when asked for.
    options.amd_gcn_shader = options.amd_shader_ballot = options.amd_trinary_minmax =
      options.amd_shader_explicit_vertex_parameter = true;
    options.printf = true;
    vtn_options_use_plain_formats(&options);
    options.environment = variant / 2 == 1 ? 1 : 0;
    const unsigned stage = stages[variant / 2];
    nir_shader_ir *shader = spirv_to_nir(words.data(), (uint32_t)words.size(), nullptr, stage,
                                         "main", &options, &nir_options);
    memctx_free(shader);
  }
  return 0;
}
