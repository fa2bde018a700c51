/*
 * Round-trips each type decoded from the input through the encoder, holding one cache reference
 * throughout so that record pointers stay comparable.
 */
#include "glsl_type_fuzz_target.h"

#include <cstdlib>
#include <cstring>

#include "compiler/ir/glsl_type_encoding.h"

int glsl_type_fuzz_decode(const uint8_t *data, size_t size)
{
   glsl_type_cache_acquire();
   blob_cursor cur;
   blob_cursor_init(&cur, data, size);
   while (!cur.overrun && cur.current < cur.end) {
      const glsl_type *t = glsl_type_decode(&cur);
      if (!t)
         break;
      blob_buffer out;
      blob_buffer_init(&out);
      glsl_type_encode(&out, t);
      blob_cursor again;
      blob_cursor_init(&again, out.data, out.size);
      // Equal types share one record, so comparing pointers is enough.
      if (glsl_type_decode(&again) != t || again.overrun)
         abort();
      free(out.data);
   }
   glsl_type_cache_release();
   return 0;
}
