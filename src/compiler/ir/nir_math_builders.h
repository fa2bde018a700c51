// Math builders shared by the front end's instruction families and the IR's lowerings.
#pragma once

#include "compiler/ir/nir_builder.h"

// Per component, the next representable float after x in the direction of y (x's bit size):
// x when they are equal, a NaN operand passed through (x's first); from zero the step is to the
// smallest value of the direction's sign, the smallest normal one when the shader flushes
// denormals of that size.
nir_value *nir_emit_next_after(nir_build_ctx *b, nir_value *x, nir_value *y);
