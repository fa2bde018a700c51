// What clip_cull.vert, .tesc and .tese share: CLIPS clip and CULLS cull distances (either may be
// 0), redeclared in the stage's gl_PerVertex, and the values a writing stage gives them at x in
// normalised device coordinates: clip distance 0 keeps x <= 0.5, cull distance 0 culls a
// primitive whose vertices all lie left of x = 0.25; the others are 1 everywhere.
#ifndef CLIPS
#define CLIPS 0
#endif
#ifndef CULLS
#define CULLS 0
#endif

#define PER_VERTEX_MEMBERS \
   vec4 gl_Position;       \
   CLIP_MEMBER             \
   CULL_MEMBER

#if CLIPS > 0
#define CLIP_MEMBER float gl_ClipDistance[CLIPS];
#else
#define CLIP_MEMBER
#endif
#if CULLS > 0
#define CULL_MEMBER float gl_CullDistance[CULLS];
#else
#define CULL_MEMBER
#endif

float clip_at(int i, float x)
{
   return i == 0 ? 0.5 - x : 1.0;
}

float cull_at(int i, float x)
{
   return i == 0 ? x - 0.25 : 1.0;
}
