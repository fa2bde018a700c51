#version 450
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#extension GL_KHR_shader_subgroup_arithmetic : require
// Double-precision subgroup reductions and scans: invocation i adds up, takes the minimum and
// the maximum of d[i] over its subgroup, writing them and the subgroup size
// from r[6 i].
layout(local_size_x = 16) in;
layout(set = 0, binding = 0, std430) buffer Data { double d[32]; double r[]; } data;

void main()
{
   const uint i = gl_LocalInvocationIndex;
   const double a = data.d[i];
   const uint o = 6u * i;
   data.r[o] = subgroupInclusiveAdd(a);
   data.r[o + 1u] = subgroupExclusiveAdd(a);
   data.r[o + 2u] = subgroupAdd(a);
   data.r[o + 3u] = subgroupMin(a);
   data.r[o + 4u] = subgroupMax(a);
   data.r[o + 5u] = double(gl_SubgroupSize);
}
