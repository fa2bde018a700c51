#version 450
#extension GL_GOOGLE_include_directive : require
// The vertex long-branch shader of long_branch.glsl over 2,000 statements.
#define BODY S1000 S1000
#include "long_branch.glsl"
