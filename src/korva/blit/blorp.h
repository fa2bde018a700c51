// The blit and clear engine: its context and batches, operation records, kernel keys and the
// texel-copy widening, in one include.
#pragma once

#include "korva/blit/blorp_blit_shader.h"
#include "korva/blit/blorp_compiler_hooks.h"
#include "korva/blit/blorp_context.h"
#include "korva/blit/blorp_copy_widening.h"
#include "korva/blit/blorp_key.h"
#include "korva/blit/blorp_params.h"

static_assert(sizeof(blorp_blit_inputs) == BLORP_INPUTS_SIZE,
              "the blit inputs fill the operation record's shader inputs");
