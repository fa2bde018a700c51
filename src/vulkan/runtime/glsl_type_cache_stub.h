// STAND-IN for the shader IR's shared type cache, of which the instance only holds a reference
// for its lifetime. Remove with glsl_type_cache_stub.cpp when the shader IR core lands.
#pragma once

#include <cstdint>

void glsl_type_cache_ref(void);
void glsl_type_cache_unref(void);

// The number of references held (for tests of the instance).
uint32_t glsl_type_cache_users(void);
