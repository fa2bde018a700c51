#version 450
#extension GL_GOOGLE_include_directive : require
// The long-branch kernel of long_branch.glsl over 40,000 statements.
#define BODY S10000 S10000 S10000 S10000
#include "long_branch.glsl"
