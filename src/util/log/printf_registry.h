// Printf-format infos of shaders and the process-wide registry that keeps them, so that output
// written by the GPU can be decoded with the right format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/containers/blob.h"

struct util_printf_format_info {
   uint32_t arg_count;
   uint32_t *arg_sizes;   // arg_count sizes in bytes
   uint32_t strings_size; // bytes of the strings block
   char *strings;         // the format string and string constants, each NUL-terminated
};

// Serialised form: u32 count, then per info u32 argument count, u32 strings size, the argument
// sizes and the strings block (u32 writes align to 4).
void util_printf_infos_serialize(blob_buffer *blob, const util_printf_format_info *infos,
                                 uint32_t count);
// The infos read from cursor, allocated under mem_ctx (their arrays under the returned array).
// Malformed input (counts that the remaining bytes cannot hold, a strings block without a final
// terminator) sets the cursor's overrun flag; the result is then null with *out_count 0.
util_printf_format_info *util_printf_infos_deserialize(void *mem_ctx, blob_cursor *cursor,
                                                       uint32_t *out_count);

// XXH32 of the serialised form of the single info as an array of one; never 0.
uint32_t util_printf_info_hash(const util_printf_format_info *info);

// The registry. The library holds a reference while it is loaded; the first reference creates
// the table and the last one frees it with every stored info.
void util_printf_registry_ref(void);
void util_printf_registry_unref(void);
// Stores copies of the infos not yet present. Infos are compared by content, so two different
// formats whose hashes collide are both kept.
void util_printf_registry_add(const util_printf_format_info *infos, uint32_t count);
void util_printf_registry_add_serialized(const void *data, size_t size);
// The index-th stored info (in the order added) among those whose hash is hash, or null. The
// result stays valid while the caller holds a reference.
const util_printf_format_info *util_printf_registry_lookup(uint32_t hash, uint32_t index);
