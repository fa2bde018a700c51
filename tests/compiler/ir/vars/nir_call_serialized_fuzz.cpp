// libFuzzer program and corpus replay: a serialized function read from arbitrary bytes and
// inlined by the builder into a small shader, which must validate afterwards.
#include <cstdio>
#include <cstdlib>

#include "compiler/ir/nir_serialize.h"
#include "compiler/ir/nir_validate.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "util/mem/memctx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static const nir_compiler_options options = {};
   glsl_type_cache_acquire();
   void *ctx = memctx_create(nullptr);
   // The caller supplies one value per parameter: learn how many the function has.
   blob_cursor peek;
   blob_cursor_init(&peek, data, size);
   nir_func_record *f = nir_deserialize_function(ctx, &options, &peek);
   if (f && f->num_params <= 64) {
      nir_build_ctx b = nir_builder_simple_shader(ZORN_SHADER_COMPUTE, &options, nullptr);
      nir_value *params[64];
      for (uint32_t i = 0; i < f->num_params; i++) {
         const unsigned n = f->params[i].num_components, bits = f->params[i].bit_size;
         const bool plain = n >= 1 && n <= 16 &&
                            (bits == 1 || bits == 8 || bits == 16 || bits == 32 || bits == 64);
         params[i] = nir_builder_undef(&b, plain ? n : 1, plain ? bits : 32);
      }
      nir_builder_call_serialized(&b, data, size, params);
      char *findings = nullptr;
      if (nir_validate_shader(b.shader, &findings) != 0) {
         fputs(findings, stderr);
         abort();
      }
      memctx_free(b.shader);
   }
   memctx_free(ctx);
   glsl_type_cache_release();
   return 0;
}
