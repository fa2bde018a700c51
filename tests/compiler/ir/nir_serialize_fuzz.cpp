// libFuzzer program and corpus replay: the IR reader fed with arbitrary bytes. A shader that is
// read must validate, print, and write bytes that read back and write the same bytes again.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/ir/nir_print.h"
#include "compiler/ir/nir_serialize.h"
#include "util/mem/memctx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static const nir_compiler_options options = {};
   glsl_type_cache_acquire();
   void *ctx = memctx_create(nullptr);
   blob_cursor cur;
   blob_cursor_init(&cur, data, size);
   nir_shader_ir *s = nir_deserialize_shader(ctx, &options, &cur);
   if (s) {
      memctx_free(nir_shader_print_to_string(s, ctx));
      blob_buffer first;
      blob_buffer_init(&first);
      nir_serialize_shader(&first, s, false);
      blob_cursor again;
      blob_cursor_init(&again, first.data, first.size);
      nir_shader_ir *t = first.out_of_memory ? nullptr : nir_deserialize_shader(ctx, &options, &again);
      if (!t)
         abort();
      blob_buffer second;
      blob_buffer_init(&second);
      nir_serialize_shader(&second, t, false);
      if (second.size != first.size || memcmp(first.data, second.data, first.size))
         abort();
      free(first.data);
      free(second.data);
   }
   memctx_free(ctx);
   glsl_type_cache_release();
   return 0;
}
