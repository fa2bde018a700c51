#version 450
// One descriptor of every kind the pipeline layout is built for, arrays among them, and push
// constants.
#extension GL_EXT_nonuniform_qualifier : require
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) uniform U { vec4 u; };
layout(set = 0, binding = 1) buffer S { vec4 s[]; };
layout(set = 0, binding = 2) uniform sampler2D combined;
layout(set = 1, binding = 0) uniform texture2D textures[4];
layout(set = 1, binding = 1) uniform sampler plain_sampler;
layout(set = 1, binding = 2, rgba8) uniform writeonly image2D storage_image;
layout(set = 2, binding = 0) uniform samplerBuffer texel_buffer;
layout(set = 2, binding = 1, r32ui) uniform uimageBuffer storage_texel_buffer;
layout(set = 2, binding = 3) uniform texture2D unsized[];
layout(push_constant) uniform P { uint index; };
void main()
{
   vec4 v = u + texture(combined, vec2(0)) + texture(sampler2D(textures[index], plain_sampler), vec2(0));
   v += texelFetch(texel_buffer, 0) + texture(sampler2D(unsized[nonuniformEXT(index)], plain_sampler), vec2(0));
   imageStore(storage_image, ivec2(0), v);
   imageStore(storage_texel_buffer, 0, uvec4(1));
   s[gl_GlobalInvocationID.x] = v;
}
