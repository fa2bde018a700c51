#version 450
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : enable
#extension GL_EXT_shader_atomic_int64 : enable
#extension GL_KHR_memory_scope_semantics : enable
// A 64-bit atomic store, which needs 64-bit buffer atomics.
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Out { uint64_t y; } o;
void main() { atomicStore(o.y, uint64_t(gl_LocalInvocationIndex), gl_ScopeDevice, gl_StorageSemanticsBuffer, gl_SemanticsRelease); }
