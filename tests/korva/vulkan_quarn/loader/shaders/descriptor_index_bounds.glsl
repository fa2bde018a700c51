// One element of an array of four descriptors of kind KIND at the index the push constant gives
// (in range, or at, just past or far past the array's end, where what it reads is undefined):
// value(k) writes what it read to o.v[lane]. Included by the kernel and the fragment shader.
layout(set = 0, binding = 0, std430) buffer Out { uint pad[4]; vec4 v[]; } o;
layout(push_constant) uniform Push { uint index; } pc;
#if KIND == 0
layout(set = 0, binding = 1) uniform sampler samplers[4];
layout(set = 0, binding = 2) uniform texture2D one_texture;
vec4 value(uint k) { return textureLod(sampler2D(one_texture, samplers[k]), vec2(0.5), 0.0); }
#elif KIND == 1
layout(set = 0, binding = 1) uniform texture2D textures[4];
layout(set = 0, binding = 2) uniform sampler one_sampler;
vec4 value(uint k) { return textureLod(sampler2D(textures[k], one_sampler), vec2(0.5), 0.0); }
#elif KIND == 2
layout(set = 0, binding = 1) uniform sampler2D combined[4];
vec4 value(uint k) { return textureLod(combined[k], vec2(0.5), 0.0); }
#elif KIND == 3
layout(set = 0, binding = 1, rgba8) uniform readonly image2D images[4];
vec4 value(uint k) { return imageLoad(images[k], ivec2(0)); }
#elif KIND == 4
layout(set = 0, binding = 1, std140) uniform Block { vec4 v; } blocks[4];
vec4 value(uint k) { return blocks[k].v; }
#elif KIND == 5
layout(set = 0, binding = 1, std430) readonly buffer Store { vec4 v; } stores[4];
vec4 value(uint k) { return stores[k].v; }
#elif KIND == 6
layout(set = 0, binding = 1) uniform samplerBuffer texel_buffers[4];
vec4 value(uint k) { return texelFetch(texel_buffers[k], 0); }
#else
layout(set = 0, binding = 1, rgba8) uniform readonly imageBuffer storage_texel_buffers[4];
vec4 value(uint k) { return imageLoad(storage_texel_buffers[k], 0); }
#endif
