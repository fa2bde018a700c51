// spirv2ir: translates a SPIR-V module file into the shader IR, validates it and prints the
// shader on standard output; the front end's messages and the validator's go to standard
// error. Exit status 0 when the module translated, 1 when it was rejected or does not
// validate, 2 for a usage or file error.
//
//   spirv2ir [--stage vert|tesc|tese|geom|frag|comp|task|mesh|kernel|...] [--entry NAME]
//            [--library] [--opencl] FILE.spv
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/ir/nir.h"
#include "compiler/ir/nir_print.h"
#include "compiler/ir/nir_validate.h"
#include "compiler/ir/shader_enums.h"
#include "compiler/spirv/nir_spirv.h"
#include "compiler/spirv/vtn_private.h"
#include "util/mem/memctx.h"

namespace {

void print_message(void *, uint32_t level, uint32_t offset, const char *message)
{
  static const char *const levels[] = {"info", "warning", "error"};
  fprintf(stderr, "[%s @%u] %s\n", level < 3 ? levels[level] : "?", offset, message);
}

int usage()
{
  fprintf(stderr, "usage: spirv2ir [--stage STAGE] [--entry NAME] [--library] [--opencl] "
                  "FILE.spv\n");
  return 2;
}

} // namespace

int main(int argc, char **argv)
{
  unsigned stage = ZORN_SHADER_COMPUTE;
  const char *entry = "main";
  const char *path = nullptr;
  spirv_to_nir_options options = {};
  vtn_options_use_plain_formats(&options);
  options.debug_callback = print_message;

  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--stage") && i + 1 < argc) {
      const char *name = argv[++i];
      stage = ZORN_SHADER_STAGE_COUNT;
      for (unsigned s = 0; s < ZORN_SHADER_STAGE_COUNT; s++) {
        if (!strcmp(name, vtn_stage_file_extension(s)))
          stage = s;
      }
      if (stage == ZORN_SHADER_STAGE_COUNT)
        return usage();
    } else if (!strcmp(argv[i], "--entry") && i + 1 < argc) {
      entry = argv[++i];
    } else if (!strcmp(argv[i], "--library")) {
      options.create_library = true;
    } else if (!strcmp(argv[i], "--opencl")) {
      options.environment = NIR_SPIRV_OPENCL;
    } else if (argv[i][0] == '-' || path) {
      return usage();
    } else {
      path = argv[i];
    }
  }
  if (!path)
    return usage();

  FILE *f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "spirv2ir: cannot open %s\n", path);
    return 2;
  }
  std::vector<uint32_t> words;
  uint32_t word;
  while (fread(&word, 4, 1, f) == 1)
    words.push_back(word);
  fclose(f);

  nir_compiler_options nir_options = {};
  nir_shader_ir *shader = spirv_to_nir(words.data(), (uint32_t)words.size(), nullptr, stage,
                                       entry, &options, &nir_options);
  if (!shader)
    return 1;
  char *invalid = nullptr;
  if (nir_validate_shader(shader, &invalid)) {
    fprintf(stderr, "spirv2ir: the shader does not validate:\n%s", invalid ? invalid : "");
    memctx_free(invalid);
    memctx_free(shader);
    return 1;
  }
  nir_shader_print_to_file(shader, stdout);
  memctx_free(shader);
  return 0;
}
