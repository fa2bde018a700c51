// Late ALU and conversion lowerings, scalarisation, and the small queries and builders that
// the back end's preparation steps use: frexp as bit operations, the fragment coordinate from
// the pixel coordinate, linear interpolation expanded, one-bit booleans widened to 32 bits,
// conversions to half floats as integer code, conversions with rounding and saturation as ALU
// code, texture queries made from an existing texture instruction, and the geometry shader's
// constant emit counts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_op_info.h"

// The first row of a table of ALU rewrites for each opcode (keyed by the row's `key`), worked
// out when the program is built, so that a lowering asks of every instruction with one load.
template <typename Row, uint32_t Row::*key>
struct nir_alu_op_rows {
   const Row *of[NIR_ALU_OP_COUNT] = {};
   template <size_t N>
   constexpr explicit nir_alu_op_rows(const Row (&rows)[N])
   {
      for (const Row &r : rows)
         if (!of[r.*key])
            of[r.*key] = &r;
   }
};

// Calls lower(impl, insn, data) for every instruction of every body, in structured order (the
// next instruction taken first, so that lower may replace or remove the current one), and
// settles each body with the or of the results and the kept set; the result is the or of
// the settles.
bool nir_shader_lower_each_instr(nir_shader_ir *shader,
                                 bool (*lower)(nir_func_body *impl, nir_insn *insn, void *data),
                                 void *data, uint32_t keep);
// The shader's options offer a fused multiply-add of that bit size that is not to be avoided.
bool nir_shader_has_usable_fma(const nir_shader_ir *shader, unsigned bit_size);

// ---- ALU scalarisation -----------------------------------------------------------------------

// The widest piece an ALU instruction may be split into (0 keeps it whole).
typedef uint8_t (*nir_scalarize_width_fn)(const nir_alu_insn *alu, const void *data);

// Splits vector ALU instructions into pieces of at most the callback's width (1 without a
// callback) gathered by a vec instruction; reductions and dot products become chains of scalar
// operations.
bool nir_pass_scalarize_alu(nir_shader_ir *shader, nir_scalarize_width_fn width_fn,
                            const void *data);
bool nir_scalarize_alu_filter(const nir_insn *insn, const void *data);
// One component of each operand at a time, combined as combine(accumulator, next); reverse
// starts with the last component.
nir_value *nir_scalarize_reduce(nir_alu_insn *alu, uint32_t per_component_op, uint32_t combine_op,
                                nir_build_ctx *b, bool reverse);

// ---- Linear interpolation -----------------------------------------------------------------------

// Bits of the bit-size mask of nir_pass_lower_flrp.
inline constexpr uint32_t nir_flrp_lower_16 = 0x10;
inline constexpr uint32_t nir_flrp_lower_32 = 0x20;
inline constexpr uint32_t nir_flrp_lower_64 = 0x40;

// Expands every flrp of the selected bit sizes; runs once per shader (info.flrp_lowered).
bool nir_pass_lower_flrp(nir_shader_ir *shader, uint32_t bit_size_mask, bool always_precise);

// ---- Fragment coordinate, frexp, booleans -------------------------------------------------------

// Every load_frag_coord becomes vec4(float(load_pixel_coord), load_frag_coord_z,
// load_frag_coord_w).
bool nir_pass_frag_coord_from_pixel_coord(nir_shader_ir *shader);
// frexp_exp and frexp_sig as integer operations on the float's bits.
bool nir_pass_lower_frexp(nir_shader_ir *shader);
// One-bit booleans become 32-bit booleans (true is all ones).
bool nir_pass_bools_to_int32(nir_shader_ir *shader);

// ---- Geometry-shader emit counts ----------------------------------------------------------------

// Per stream below num_streams (at most 4): the constant vertex, primitive and decomposed
// primitive counts the shader reports at every exit, or -1. Null outputs are skipped.
void nir_gs_static_emit_counts(const nir_shader_ir *shader, int32_t *vertex_counts,
                               int32_t *primitive_counts, int32_t *decomposed_primitive_counts,
                               unsigned num_streams);

// ---- Texture queries -------------------------------------------------------------------------

// A query instruction of the given op and result type for the texture and sampler that tex
// reads, with tex's coordinate when with_coord and a zero lod when with_lod_zero, built at the
// builder's cursor. The component count argument is not used.
nir_value *nir_tex_build_query_like(nir_build_ctx *b, const nir_tex_insn *tex, uint32_t op,
                                    unsigned num_components, nir_alu_type_code dest_type,
                                    bool with_coord, bool with_lod_zero);
// The txs (size) of tex's texture at level 0, built before tex.
nir_value *nir_tex_build_size_query(nir_build_ctx *b, nir_tex_insn *tex);
// The level of detail tex would use (component 1 of a lod query), built before tex.
nir_value *nir_tex_build_lod_query(nir_build_ctx *b, nir_tex_insn *tex);

// ---- Conversions to half floats -----------------------------------------------------------------

// Bits of nir_fp16_cast_options.
inline constexpr uint32_t nir_fp16_lower_rtz = 0x1;
inline constexpr uint32_t nir_fp16_lower_rtne = 0x2;
inline constexpr uint32_t nir_fp16_lower_ru = 0x4;
inline constexpr uint32_t nir_fp16_lower_rd = 0x8;
inline constexpr uint32_t nir_fp16_split_fp64 = 0x10;

// Rounding modes as the rounding_mode index holds them.
inline constexpr unsigned nir_rounding_undef = 0;
inline constexpr unsigned nir_rounding_rtne = 1;
inline constexpr unsigned nir_rounding_ru = 2;
inline constexpr unsigned nir_rounding_rd = 3;
inline constexpr unsigned nir_rounding_rtz = 4;

bool nir_pass_lower_fp16_casts(nir_shader_ir *shader, uint32_t options);
// The 15-bit magnitude value rounded by its guard and sticky bits in the given mode.
nir_value *nir_fp16_round_adjust(nir_build_ctx *b, nir_value *value, nir_value *guard,
                                 nir_value *sticky, nir_value *sign, unsigned mode);
// A 64-bit float narrowed to 32 bits so that a later half conversion in the given mode rounds
// as the direct one would.
nir_value *nir_fp16_split_f64_to_f32(nir_build_ctx *b, nir_value *x, unsigned mode);

// ---- Conversions with rounding and saturation ----------------------------------------------------

// Expands every convert_alu_types whose operand is a constant.
bool nir_pass_lower_constant_conversions(nir_shader_ir *shader);
bool nir_conversion_has_constant_operand(const nir_intrinsic_insn *in);
// Replaces a convert_alu_types by ALU code giving exactly its result; always true.
bool nir_lower_convert_alu_types_instr(nir_build_ctx *b, nir_intrinsic_insn *in);
// The clamp limits of a conversion from src to dst as constants of the source type (null for a
// side that needs none), built at the cursor.
void nir_conversion_clamp_limits(nir_build_ctx *b, nir_alu_type_code src, nir_alu_type_code dst,
                                 nir_value **low, nir_value **high);
// An integer rounded in the given mode so that a float of dst_bits represents it exactly.
nir_value *nir_round_int_to_float_precision(nir_build_ctx *b, nir_value *x, nir_alu_type_code src,
                                            unsigned dst_bits, unsigned mode);
