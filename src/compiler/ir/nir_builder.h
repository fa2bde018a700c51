// The IR builder: an insertion point into a function body and three settings, and the
// operations that allocate an instruction, complete it (result width and bit size, float-control
// bits, constant folding), link it in at the insertion point and move the insertion point
// behind it. Helpers may return an existing value (identity swizzles, no-op conversions, folded
// constants) instead of building anything; result widths and bit sizes are inferred from the
// opcode table and the operands, never given by callers.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "compiler/ir/nir.h"
#include "compiler/ir/consteval/nir_const_eval.h"

struct nir_build_ctx {
   nir_insert_point cursor;
   // ALU completion tries constant folding, and helpers that would move a constant build a
   // new constant instead.
   bool fold_constants;
   // The float-control bits given to every ALU instruction (masked by its opcode).
   uint32_t fp_math_ctrl;
   nir_shader_ir *shader;
   nir_func_body *impl;
};

// The shader a body belongs to by memory, for a body whose function does not name one.
nir_shader_ir *nir_builder_body_memory_shader(nir_func_body *impl);
// A builder on a body with its cursor at the given point and default settings. Inline: passes
// make one for every body, and many lowerings one for every instruction they rewrite.
static inline nir_build_ctx nir_builder_at(nir_func_body *impl, nir_insert_kind kind,
                                           void *target)
{
   nir_build_ctx b = {};
   b.cursor = {kind, target};
   b.impl = impl;
   b.shader = impl->function ? impl->function->shader : nullptr;
   if (!b.shader)
      b.shader = nir_builder_body_memory_shader(impl);
   return b;
}
static inline void nir_builder_set_cursor(nir_build_ctx *b, nir_insert_kind kind, void *target)
{
   b->cursor.kind = kind;
   b->cursor.target = target;
}

// A new shader of the stage with one entry function "main" and its body, marked internal, with
// a workgroup of 1x1x1; the builder's cursor is at the end of the body. The name format may be
// null.
nir_build_ctx nir_builder_simple_shader(unsigned stage, const nir_compiler_options *options,
                                        const char *name_fmt, ...)
   __attribute__((format(printf, 3, 4)));

// ALU instructions.
nir_value *nir_builder_alu_finish(nir_build_ctx *b, nir_alu_insn *alu);
nir_value *nir_builder_alu_1src(nir_build_ctx *b, uint32_t op, nir_value *s0);
nir_value *nir_builder_alu_2src(nir_build_ctx *b, uint32_t op, nir_value *s0, nir_value *s1);
nir_value *nir_builder_alu_3src(nir_build_ctx *b, uint32_t op, nir_value *s0, nir_value *s1,
                                nir_value *s2);
nir_value *nir_builder_alu_4src(nir_build_ctx *b, uint32_t op, nir_value *s0, nir_value *s1,
                                nir_value *s2, nir_value *s3);
nir_value *nir_builder_alu_upto4(nir_build_ctx *b, uint32_t op, nir_value *s0, nir_value *s1,
                                 nir_value *s2, nir_value *s3);
nir_value *nir_builder_alu_src_array(nir_build_ctx *b, uint32_t op, nir_value *const *srcs);

struct nir_scalar_pick {
   nir_value *value;
   uint32_t component;
};
nir_value *nir_builder_vec_from_scalars(nir_build_ctx *b, const nir_scalar_pick *comps,
                                        unsigned n);
nir_value *nir_builder_swizzle_to(nir_build_ctx *b, nir_alu_insn *alu, unsigned src);
// The value an operand (value and swizzle, of n components) reads, as a value of its own.
nir_value *nir_builder_operand_value(nir_build_ctx *b, const nir_alu_operand *src, unsigned n);
void nir_builder_rewrite_uses_with_alu_src(nir_build_ctx *b, nir_value *old_value,
                                           nir_alu_operand src, unsigned n);

// Intrinsics, constants and plain emission.
nir_value *nir_builder_intrinsic_with_index(nir_build_ctx *b, uint32_t intrinsic, int32_t index0,
                                            unsigned num_components, unsigned bit_size);
void nir_builder_emit_instr(nir_build_ctx *b, nir_insn *insn);
void nir_builder_emit_at_impl_top(nir_build_ctx *b, nir_insn *insn);
// A constant of n components; slots are copied from the array (zero when it is null).
nir_value *nir_builder_const(nir_build_ctx *b, unsigned n, unsigned bit_size,
                             const nir_const_slot *slots);
// A one-component integer constant (the low bit_size bits of the value).
nir_value *nir_builder_imm_int(nir_build_ctx *b, uint64_t value, unsigned bit_size);
nir_value *nir_builder_imm_float(nir_build_ctx *b, double value, unsigned bit_size);
nir_value *nir_builder_undef(nir_build_ctx *b, unsigned n, unsigned bit_size);
// The same placed at the top of the body's first block (nir_builder_emit_at_impl_top).
nir_value *nir_builder_undef_at_top(nir_build_ctx *b, unsigned n, unsigned bit_size);
// Component c of a value: the value itself when it has one component and c is 0; with folding,
// a new constant of a constant's slot; otherwise a one-component mov.
nir_value *nir_builder_channel_of(nir_build_ctx *b, nir_value *v, unsigned c);

// Shape changes that keep the bits.
// A value of n components: trailing components dropped, or new ones repeating component 0.
nir_value *nir_builder_resize_vector(nir_build_ctx *b, nir_value *v, unsigned n);
// The first n x bit_size bits of the sources (one bit size, concatenated little-endian) as n
// components of bit_size bits.
nir_value *nir_builder_repack_bits(nir_build_ctx *b, nir_value *const *srcs, unsigned num_srcs,
                                   unsigned n, unsigned bit_size);

// Structured control flow.
nir_if_node *nir_builder_open_if(nir_build_ctx *b, nir_value *condition);
nir_if_node *nir_builder_open_else(nir_build_ctx *b, nir_if_node *nif);
void nir_builder_close_if(nir_build_ctx *b, nir_if_node *nif);
nir_value *nir_builder_if_merge_phi(nir_build_ctx *b, nir_value *then_value,
                                    nir_value *else_value);
nir_loop_node *nir_builder_open_loop(nir_build_ctx *b);
nir_loop_node *nir_builder_open_loop_continue(nir_build_ctx *b, nir_loop_node *loop);
void nir_builder_close_loop(nir_build_ctx *b, nir_loop_node *loop);

// Conversion between value kinds (nir_alu_type_code; the source kind usually carries no bit
// size and takes the value's). Returns the value itself for a conversion that changes nothing.
nir_value *nir_builder_type_conversion(nir_build_ctx *b, nir_value *v, nir_alu_type_code src,
                                       nir_alu_type_code dst, unsigned rounding_mode);

// Constant folding of a complete ALU instruction that is not inserted: when every operand is a
// constant it emits the result constant at the cursor and returns its value; otherwise none.
nir_value *nir_fold_alu_constant(nir_build_ctx *b, nir_alu_insn *alu);
// The constant evaluator of an opcode, or null when it has none yet.
nir_const_evaluator nir_const_eval_lookup(uint32_t op);

// The debug prefix of an instruction that carries one, else null.
static inline nir_debug_prefix *nir_insn_debug(nir_insn *insn)
{
   return insn->has_debug_info
             ? (nir_debug_prefix *)((uint8_t *)insn - sizeof(nir_debug_prefix))
             : nullptr;
}

// ---- Per-instruction pass driver -----------------------------------------------------------

// Return values of a per-instruction callback besides a replacement value.
#define NIR_INSTR_UNCHANGED ((nir_value *)(uintptr_t)0)
#define NIR_INSTR_CHANGED ((nir_value *)(uintptr_t)1)
#define NIR_INSTR_REMOVE ((nir_value *)(uintptr_t)2)

typedef bool (*nir_instr_filter_fn)(const nir_insn *insn, const void *data);
typedef nir_value *(*nir_instr_callback_fn)(nir_build_ctx *b, nir_insn *insn, void *data);

bool nir_impl_run_instr_callback(nir_func_body *impl, nir_instr_filter_fn filter,
                                 nir_instr_callback_fn callback, void *data);
bool nir_shader_run_instr_callback(nir_shader_ir *shader, nir_instr_filter_fn filter,
                                   nir_instr_callback_fn callback, void *data);
