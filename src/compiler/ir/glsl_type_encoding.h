// Binary encoding of GLSL types inside serialized IR.
#pragma once

#include "compiler/ir/glsl_types.h"
#include "util/containers/blob.h"

// Appends the encoding of type; a null type (and the error type) is the single word 0.
void glsl_type_encode(blob_buffer *blob, const glsl_type *type);

// The type read at the cursor, or null for the word 0, for input that names no type, and on
// overrun. Constructed types come from the type cache, which the caller holds.
const glsl_type *glsl_type_decode(blob_cursor *cursor);
