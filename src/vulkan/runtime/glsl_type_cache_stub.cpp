// STAND-IN: counts the users of the shader type cache under the process-wide lock the real
// cache takes; there is no cache to create or free yet.

#include "vulkan/runtime/glsl_type_cache_stub.h"

#include "util/futex.h"

static util_futex_mutex glsl_type_cache_lock;
static uint32_t glsl_type_cache_user_count;

void glsl_type_cache_ref(void)
{
   util_futex_mutex_lock(&glsl_type_cache_lock);
   glsl_type_cache_user_count++;
   util_futex_mutex_unlock(&glsl_type_cache_lock);
}

void glsl_type_cache_unref(void)
{
   util_futex_mutex_lock(&glsl_type_cache_lock);
   if (glsl_type_cache_user_count)
      glsl_type_cache_user_count--;
   util_futex_mutex_unlock(&glsl_type_cache_lock);
}

uint32_t glsl_type_cache_users(void)
{
   util_futex_mutex_lock(&glsl_type_cache_lock);
   const uint32_t n = glsl_type_cache_user_count;
   util_futex_mutex_unlock(&glsl_type_cache_lock);
   return n;
}
