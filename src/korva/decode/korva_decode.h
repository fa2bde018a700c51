// The batch decoder: prints GPU command batches as readable text. It knows no command by
// itself: commands, structs, registers and fields come from the hardware description of the
// device's generation; per-command decoders follow pointers from the batch into state memory.
//
// Batches and state memory are read as outside input: every read is bounded by the batch or
// by the buffer the lookup callback returns, and what a length would have read past them is
// reported as cut.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "korva/decode/korva_field_iter.h"
#include "korva/decode/korva_spec.h"
#include "korva/devinfo/korva_device_info.h"

struct util_hashmap;
struct util_hashset;

// KORVA_DECODE flags.
enum : uint32_t {
   KORVA_DECODE_COLOR = 0x1,
   KORVA_DECODE_FULL = 0x2,
   KORVA_DECODE_OFFSETS = 0x4,
   KORVA_DECODE_FLOATS = 0x8,
   KORVA_DECODE_SURFACES = 0x10,
   KORVA_DECODE_SAMPLERS = 0x20,
   KORVA_DECODE_ACCUMULATE = 0x40,
   KORVA_DECODE_VB_DATA = 0x80,
};

struct korva_decode_bo {
   uint64_t addr; // GPU address of the first byte map points to
   uint32_t size; // bytes available from addr
   const void *map; // null when no known buffer holds the address
};

struct korva_decode_ctx;

// The back end's program tools, used to print the shader programs that commands reference.
// find_end gives the end offset of the program starting at `start` inside `size` bytes of map;
// disassemble prints [start, end) of map.
struct korva_decode_isa_ops {
   uint32_t (*find_end)(const void *isa, const void *map, uint32_t start, uint32_t size);
   void (*disassemble)(const void *isa, FILE *fp, const void *map, uint32_t start, uint32_t end);
};

struct korva_decode_ctx {
   korva_decode_bo (*get_bo)(void *user_data, bool ppgtt, uint64_t address);
   unsigned (*get_state_size)(void *user_data, uint64_t address, uint64_t base_address);
   void (*shader_binary)(void *user_data, const char *short_name, uint64_t address,
                         const void *data, uint32_t size);
   void *user_data;
   FILE *fp;
   const void *isa;
   korva_device_info devinfo;
   korva_spec *spec;
   uint32_t flags;
   bool use_256B_binding_tables;
   uint64_t surface_base;
   uint64_t bt_pool_base;
   uint64_t dynamic_base;
   uint64_t instruction_base;
   int max_vbo_decoded_lines;
   uint32_t engine;
   int depth;
   uint64_t acthd;
   util_hashmap *commands; // group -> copy of its latest instance (accumulation mode)
   util_hashset *filters;
   util_hashmap *stats;
   void (*disassemble)(korva_decode_ctx *ctx, uint32_t ksp, const char *short_name,
                       const char *name);
   // Beyond the record above: the program tools behind `disassemble`, and the end of the
   // dwords of the command being decoded (the batch's end, or the accumulated copy's).
   const korva_decode_isa_ops *isa_ops;
   const uint32_t *cmd_end;
   // Commands that the batches reached through batch-buffer starts may still walk during the
   // current top-level print: batches that start one another several times each would
   // otherwise be walked a number of times exponential in the depth.
   uint32_t followed_left;
};

// Fills the context; false when the description of the device's generation could not be loaded
// (the context then decodes nothing: every print returns at once).
bool korva_decode_ctx_init(korva_decode_ctx *ctx, const korva_device_info *devinfo, FILE *fp,
                           uint64_t flags, const char *xml_path,
                           korva_decode_bo (*get_bo)(void *, bool, uint64_t),
                           unsigned (*get_state_size)(void *, uint64_t, uint64_t), void *user_data);
bool korva_decode_ctx_init_with_isa(korva_decode_ctx *ctx, const void *isa,
                                    const korva_device_info *devinfo, FILE *fp, uint64_t flags,
                                    const char *xml_path,
                                    korva_decode_bo (*get_bo)(void *, bool, uint64_t),
                                    unsigned (*get_state_size)(void *, uint64_t, uint64_t),
                                    void *user_data);
// Frees everything the context holds (its description, tables and accumulated copies).
void korva_decode_ctx_finish(korva_decode_ctx *ctx);
void korva_decode_ctx_reset_stats(korva_decode_ctx *ctx);

void korva_decode_print_batch(korva_decode_ctx *ctx, const uint32_t *batch, uint32_t batch_size,
                              uint64_t batch_addr, bool from_ring);
korva_decode_bo korva_decode_get_bo(korva_decode_ctx *ctx, bool ppgtt, uint64_t addr);
void korva_decode_disasm_referenced(korva_decode_ctx *ctx, uint32_t ksp, const char *short_name,
                                    const char *name);

// Group printing: one line per dword and one per field, descending into struct fields.
void korva_print_group(FILE *fp, korva_group *group, uint64_t offset, const uint32_t *p,
                       int p_bit, bool color);
void korva_print_group_prefixed(FILE *fp, korva_group *group, uint64_t offset, const uint32_t *p,
                                int p_bit, bool color, const char *field_prefix,
                                const char *dword_prefix);
// The same, reading nothing at or past `end` (null: no bound beyond the instance's length).
void korva_print_group_bounded(FILE *fp, korva_group *group, uint64_t offset, const uint32_t *p,
                               const uint32_t *end, int p_bit, bool color,
                               const char *field_prefix, const char *dword_prefix);

// The decoder tables and their helpers.
typedef void (*korva_decode_fn)(korva_decode_ctx *ctx, const uint32_t *p);
struct korva_decode_handler {
   const char *name;
   korva_decode_fn decode;
};
extern const korva_decode_handler korva_decode_handler_table[43];
extern const korva_decode_handler korva_decode_state_table[3];
void korva_decode_gt_mode(korva_decode_ctx *ctx, uint32_t reg_offset, uint32_t value);
void korva_decode_dump_data(korva_decode_ctx *ctx, uint32_t available, const void *data,
                            uint32_t n, int pitch, int max_lines);
// Starts an iterator over the command at p, bounded by the command's dwords in the context.
void korva_decode_iter_command(korva_decode_ctx *ctx, korva_field_iter *it, const uint32_t *p);
