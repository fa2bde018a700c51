// The private memory of a shader (its function-local and shader-private variables) measured in
// 64 bits, and the most a thread's scratch space can hold of it, so that a shader whose private
// variables could never fit is refused before any pass works on them.
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"

// The bytes one invocation's private variables take, at their natural sizes (booleans four
// bytes). Saturates at UINT64_MAX, which a type too intricate to measure also gives.
uint64_t pav_nir_private_memory_size(const nir_shader_ir *shader);

// The most private memory per invocation that scratch space can hold: the largest per-thread
// scratch space over the invocations of the narrowest thread, 8 (a SIMD8 thread, or a vec4
// thread's two invocations at 16 bytes per 32-bit component).
uint64_t pav_nir_private_memory_limit();
