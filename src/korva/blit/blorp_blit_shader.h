// The blit shader builder: the one shader (fragment, or compute when the key's pipeline is
// compute) that performs the blit a blit key describes.
#pragma once

#include "compiler/ir/nir.h"
#include "korva/blit/blorp_key.h"

struct blorp_context;

// A new shader under mem_ctx, with an empty name (the caller names it) and the stage's IR
// options from the context's compiler hooks. It reads the blit inputs through the nine input
// variables, texture 1 (and texture 2, the buffer view, for rows from a buffer) and writes
// "gl_FragColor", "gl_FragDepth" or "gl_FragStencilRef", or image 0 in compute.
nir_shader_ir *blorp_build_blit_shader(const blorp_context *ctx, void *mem_ctx,
                                       const blorp_blit_key *key);
