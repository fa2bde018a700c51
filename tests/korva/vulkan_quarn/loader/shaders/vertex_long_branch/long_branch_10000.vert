#version 450
#extension GL_GOOGLE_include_directive : require
// The vertex long-branch shader of long_branch.glsl over 10,000 statements.
#define BODY S10000
#include "long_branch.glsl"
