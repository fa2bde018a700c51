// Small shaders that together use every instruction kind, index kind and value format the
// printer prints; the printer goldens and the serialization round trips run over them.
#pragma once

#include <string>
#include <vector>

#include "compiler/ir/nir.h"

struct nir_corpus_shader {
   const char *name;
   nir_shader_ir *(*build)(void *mem_ctx, const nir_compiler_options *options);
};

const std::vector<nir_corpus_shader> &nir_shader_corpus();
