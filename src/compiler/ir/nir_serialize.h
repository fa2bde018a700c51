// The binary form of a whole shader IR, and of one function, as stored in pipeline caches and
// on disk. The form holds opcode numbers and record images, so a blob is valid only for the
// build that wrote it.
#pragma once

#include "compiler/ir/nir.h"
#include "util/containers/blob.h"

// Writes the shader as its byte string, the nir_serialized_shader form the pipeline cache keeps
// and reads back byte for byte. Running out of memory, and IR the form cannot express (goto jumps,
// indirect calls, more objects than the indices can number), show in the blob's sticky flag.
void nir_serialize_shader(blob_buffer *blob, const nir_shader_ir *shader, bool strip);
// The shader read from the cursor, or null (with the cursor's overrun flag set) for input that
// is truncated, malformed or describes IR that does not validate. Outside input is safe here.
nir_shader_ir *nir_deserialize_shader(void *mem_ctx, const nir_compiler_options *options,
                                      blob_cursor *cursor);

// One function with its body: [u32 object count][function header][function body].
void nir_serialize_function(blob_buffer *blob, const nir_func_record *function);
// Creates a shader of stage 0 under the context holding the function read; null on failure.
nir_func_record *nir_deserialize_function(void *mem_ctx, const nir_compiler_options *options,
                                          blob_cursor *cursor);
