// ALU scalarisation: vector ALU instructions split into pieces of at most a given width
// (normally single components) and gathered again by a vec instruction; comparison reductions,
// dot products and packs become chains of scalar operations.
#include <cstring>

#include "compiler/ir/lower/nir_alu_lowering.h"

namespace {

// Rewrites vector ALU instructions as narrower ones and hands back one value that stands for the
// old result. The filter picks the candidates; nir_scalarize_alu_instr then copies the
// instruction's float controls into the builder, asks for a width and tries the rules in turn:
// reductions, dot products, packs, and last the general per-component split. The builder's float
// controls are the shared state: finish puts them on the new instructions and builder_is_exact
// reads them to choose the order of summation, so they must be set before any rule runs.
struct scalarize_data {
   nir_scalarize_width_fn width_fn;
   const void *user_data;
};

// ---- Building pieces ---------------------------------------------------------------------------

// Operand i of a new instruction reads component `comp` of an existing operand.
void read_component(nir_alu_insn *alu, unsigned i, const nir_alu_operand &from, unsigned comp)
{
   // The new swizzle goes through the old one: if the operand reads .wzyx, component 0 of it is
   // component 3 of the value. All 16 entries get the same index, so no entry is left unset.
   alu->src[i].src.value = from.src.value;
   for (unsigned k = 0; k < 16; k++)
      alu->src[i].swizzle[k] = from.swizzle[comp];
}

void read_value(nir_alu_insn *alu, unsigned i, nir_value *v, unsigned comp = 0)
{
   alu->src[i].src.value = v;
   for (unsigned k = 0; k < 16; k++)
      alu->src[i].swizzle[k] = (uint8_t)comp;
}

// The result bit size of a new instruction: the opcode's own, else that of operand 0.
unsigned result_bits(const nir_alu_insn *alu)
{
   const unsigned fixed = nir_alu_type_bit_size(nir_alu_op_table[alu->op].output_type);
   return fixed ? fixed : alu->src[0].src.value->bit_size;
}

// Completes an instruction whose operands are set, with the builder's float controls.
nir_value *finish(nir_build_ctx *b, nir_alu_insn *alu, unsigned components, unsigned bit_size)
{
   // Only the controls this opcode can carry are kept, so an integer operation built on behalf of
   // a float one does not inherit bits that mean nothing to it.
   alu->flags = (uint8_t)((b->fp_math_ctrl & nir_alu_op_table[alu->op].fp_math_ctrl_mask)
                          << NIR_ALU_FP_MATH_SHIFT);
   nir_value_setup(&alu->insn, &alu->def, components, bit_size);
   nir_builder_emit_instr(b, &alu->insn);
   return &alu->def;
}

// op(x.comp, y.comp) on one component of two operands.
nir_value *binop_of_components(nir_build_ctx *b, uint32_t op, const nir_alu_operand &x,
                               const nir_alu_operand &y, unsigned comp)
{
   nir_alu_insn *n = nir_alu_alloc(b->shader, op);
   read_component(n, 0, x, comp);
   read_component(n, 1, y, comp);
   return finish(b, n, 1, result_bits(n));
}

// op(x.comp, y.comp, acc)
nir_value *triop_of_components(nir_build_ctx *b, uint32_t op, const nir_alu_operand &x,
                               const nir_alu_operand &y, unsigned comp, nir_value *acc)
{
   nir_alu_insn *n = nir_alu_alloc(b->shader, op);
   read_component(n, 0, x, comp);
   read_component(n, 1, y, comp);
   // The accumulator is a scalar, so its component 0 is read, whatever comp is.
   read_value(n, 2, acc);
   return finish(b, n, 1, result_bits(n));
}

// Exact instructions may not have their additions reordered, so the sums below run from component
// 0 upwards when this holds and from the last component downwards when it does not.
bool builder_is_exact(const nir_build_ctx *b)
{
   return b->fp_math_ctrl & FP_MATH_EXACT;
}

// ---- Reductions --------------------------------------------------------------------------------

struct reduction_row {
   // The vector comparison this row replaces, and the key of the lookup table.
   uint32_t op;
   // The scalar comparison made on each pair of components; its boolean has the same width as the
   // reduction's result.
   uint32_t per_component;
   // Joins the scalar booleans: iand when all must hold, ior when one is enough.
   uint32_t combine;
};

// The "all equal" half: ball_fequal3(x, y) becomes feq on three component pairs joined by two
// iand. Float and integer forms differ only in the comparison.
#define REDUCTION_ROWS(pfx, fcmp, icmp, comb)                                                  \
   {nir_op_##pfx##_fequal2, nir_op_##fcmp, nir_op_##comb},                                      \
   {nir_op_##pfx##_fequal3, nir_op_##fcmp, nir_op_##comb},                                      \
   {nir_op_##pfx##_fequal4, nir_op_##fcmp, nir_op_##comb},                                      \
   {nir_op_##pfx##_fequal8, nir_op_##fcmp, nir_op_##comb},                                      \
   {nir_op_##pfx##_fequal16, nir_op_##fcmp, nir_op_##comb},                                     \
   {nir_op_##pfx##_iequal2, nir_op_##icmp, nir_op_##comb},                                      \
   {nir_op_##pfx##_iequal3, nir_op_##icmp, nir_op_##comb},                                      \
   {nir_op_##pfx##_iequal4, nir_op_##icmp, nir_op_##comb},                                      \
   {nir_op_##pfx##_iequal8, nir_op_##icmp, nir_op_##comb},                                      \
   {nir_op_##pfx##_iequal16, nir_op_##icmp, nir_op_##comb}

// The "any different" half, joined by ior. It is a separate macro because the opcode names differ
// (fnequal, inequal), not only the operations.
#define REDUCTION_ROWS_NE(pfx, fcmp, icmp, comb)                                               \
   {nir_op_##pfx##_fnequal2, nir_op_##fcmp, nir_op_##comb},                                     \
   {nir_op_##pfx##_fnequal3, nir_op_##fcmp, nir_op_##comb},                                     \
   {nir_op_##pfx##_fnequal4, nir_op_##fcmp, nir_op_##comb},                                     \
   {nir_op_##pfx##_fnequal8, nir_op_##fcmp, nir_op_##comb},                                     \
   {nir_op_##pfx##_fnequal16, nir_op_##fcmp, nir_op_##comb},                                    \
   {nir_op_##pfx##_inequal2, nir_op_##icmp, nir_op_##comb},                                     \
   {nir_op_##pfx##_inequal3, nir_op_##icmp, nir_op_##comb},                                     \
   {nir_op_##pfx##_inequal4, nir_op_##icmp, nir_op_##comb},                                     \
   {nir_op_##pfx##_inequal8, nir_op_##icmp, nir_op_##comb},                                     \
   {nir_op_##pfx##_inequal16, nir_op_##icmp, nir_op_##comb}

// The 5-component forms have a scalar result and no row: they stay as they are.
constexpr reduction_row kReductions[] = {
   REDUCTION_ROWS(ball, feq, ieq, iand),        REDUCTION_ROWS_NE(bany, fneu, ine, ior),
   REDUCTION_ROWS(b8all, feq8, ieq8, iand),     REDUCTION_ROWS_NE(b8any, fneu8, ine8, ior),
   REDUCTION_ROWS(b16all, feq16, ieq16, iand),  REDUCTION_ROWS_NE(b16any, fneu16, ine16, ior),
   REDUCTION_ROWS(b32all, feq32, ieq32, iand),  REDUCTION_ROWS_NE(b32any, fneu32, ine32, ior),
};

// Each opcode's row: every vector instruction the pass splits asks.
constexpr nir_alu_op_rows<reduction_row, &reduction_row::op> kReductionOf(kReductions);

// Null for an opcode without a row, which sends the caller on to the other rules.
const reduction_row *reduction_of(uint32_t op)
{
   return kReductionOf.of[op];
}

// ---- Dot products ------------------------------------------------------------------------------

enum class dot_form { float_form, bfloat16_form };

// Turns a dot product into one multiplication and a chain of fused multiply-adds, n instructions
// for n components. Without a usable fma at this bit size the float form falls back to separate
// multiplications and additions; the bfloat16 form uses bfmul and bffma in every case.
nir_value *nir_scalarize_dot_product(nir_alu_insn *alu, nir_build_ctx *b, dot_form form)
{
   const unsigned n = nir_alu_op_table[alu->op].input_sizes[0];
   uint32_t first_op = nir_op_bfmul, next_op = nir_op_bffma;
   if (form == dot_form::float_form) {
      if (!nir_shader_has_usable_fma(b->shader, alu->def.bit_size))
         return nir_scalarize_reduce(alu, nir_op_fmul, nir_op_fadd, b, !builder_is_exact(b));
      first_op = nir_op_fmul;
      next_op = nir_op_ffma_weak;
   }
   const nir_alu_operand &x = alu->src[0], &y = alu->src[1];
   // Exact order for three components: fma(x2, y2, fma(x1, y1, x0 * y0)), so component 0 enters
   // the sum first.
   if (builder_is_exact(b)) {
      nir_value *acc = binop_of_components(b, first_op, x, y, 0);
      for (unsigned i = 1; i < n; i++)
         acc = triop_of_components(b, next_op, x, y, i, acc);
      return acc;
   }
   nir_value *acc = binop_of_components(b, first_op, x, y, n - 1);
   // The decrement sits in the test, so with n = 4 the loop visits 2, 1, 0 after the product of
   // component 3, and the unsigned index never has to go below zero.
   for (unsigned i = n - 1; i-- > 0;)
      acc = triop_of_components(b, next_op, x, y, i, acc);
   return acc;
}

// A chain of paired bfloat16 dot products with accumulation, starting from -0.0; a lone last
// component is paired with 0 * -1.0, which adds -0.0.
nir_value *paired_bfdot(nir_alu_insn *alu, nir_build_ctx *b)
{
   const unsigned n = nir_alu_op_table[alu->op].input_sizes[0];
   const nir_alu_operand &x = alu->src[0], &y = alu->src[1];
   // Minus zero is the neutral start: adding it leaves every sum as it is, including one that is
   // itself -0.0, which +0.0 would turn into +0.0.
   nir_value *acc = nir_builder_imm_int(b, 0x8000, 16);
   // Three components take two steps: components 0 and 1 together, then component 2 with the
   // filler pair. The first step's result is the second one's accumulator.
   for (unsigned k = 0; k < n; k += 2) {
      nir_alu_insn *d = nir_alu_alloc(b->shader, nir_op_bfdot2_bfadd);
      if (k + 1 < n) {
         for (unsigned i = 0; i < 2; i++) {
            const nir_alu_operand &from = i ? y : x;
            d->src[i].src.value = from.src.value;
            // Entry 0 reads component k and all later entries k + 1, each through the source's own
            // swizzle.
            for (unsigned j = 0; j < 16; j++)
               d->src[i].swizzle[j] = from.swizzle[j ? k + 1 : k];
         }
      } else {
         const nir_scalar_pick xs[2] = {{x.src.value, x.swizzle[k]},
                                        {nir_builder_imm_int(b, 0, 16), 0}};
         const nir_scalar_pick ys[2] = {{y.src.value, y.swizzle[k]},
                                        {nir_builder_imm_int(b, 0xbf80, 16), 0}};
         read_value(d, 0, nir_builder_vec_from_scalars(b, xs, 2));
         // read_value pointed every entry at component 0; the second half of the pair must read
         // component 1 of the new vec2.
         d->src[0].swizzle[1] = 1;
         read_value(d, 1, nir_builder_vec_from_scalars(b, ys, 2));
         d->src[1].swizzle[1] = 1;
      }
      // Entries past the pair repeat its second one, so that none names a component outside the
      // two-component value.
      for (unsigned i = 0; i < 2; i++)
         for (unsigned j = 2; j < 16; j++)
            d->src[i].swizzle[j] = d->src[i].swizzle[1];
      read_value(d, 2, acc);
      acc = finish(b, d, 1, 16);
   }
   return acc;
}

// a.xyz . b.xyz + b.w
nir_value *scalarize_fdph(nir_alu_insn *alu, nir_build_ctx *b)
{
   const nir_alu_operand &x = alu->src[0], &y = alu->src[1];
   const bool exact = builder_is_exact(b);
   // A lambda, so that b.w is built where the chosen order needs it: first when it seeds the sum,
   // last when it is added at the end.
   auto bw = [&] {
      nir_alu_operand w = y;
      for (unsigned k = 0; k < 16; k++)
         w.swizzle[k] = y.swizzle[3];
      return nir_builder_operand_value(b, &w, 1);
   };
   if (nir_shader_has_usable_fma(b->shader, alu->def.bit_size)) {
      // Without exactness b.w seeds the chain and saves the final addition: fma(x0, y0, fma(x1,
      // y1, fma(x2, y2, w))).
      if (!exact) {
         nir_value *acc = bw();
         for (unsigned i = 3; i-- > 0;)
            acc = triop_of_components(b, nir_op_ffma_weak, x, y, i, acc);
         return acc;
      }
      // The exact order follows the definition: the three products are summed from component 0 up,
      // and b.w is added by an instruction of its own.
      nir_value *acc = binop_of_components(b, nir_op_fmul, x, y, 0);
      for (unsigned i = 1; i < 3; i++)
         acc = triop_of_components(b, nir_op_ffma_weak, x, y, i, acc);
      return nir_builder_alu_2src(b, nir_op_fadd, acc, bw());
   }
   nir_value *p[3];
   for (unsigned i = 0; i < 3; i++)
      p[i] = binop_of_components(b, nir_op_fmul, x, y, i);
   // Both orders share the three products; only the additions differ. Here they give ((w + p2) +
   // p1) + p0, below ((p0 + p1) + p2) + w.
   if (!exact) {
      nir_value *acc = bw();
      for (unsigned i = 3; i-- > 0;)
         acc = nir_builder_alu_2src(b, nir_op_fadd, acc, p[i]);
      return acc;
   }
   nir_value *acc = nir_builder_alu_2src(b, nir_op_fadd, p[0], p[1]);
   acc = nir_builder_alu_2src(b, nir_op_fadd, acc, p[2]);
   return nir_builder_alu_2src(b, nir_op_fadd, acc, bw());
}

// ---- Packs -------------------------------------------------------------------------------------

// op(v.c0, v.c1) on two components of operand 0.
nir_value *pack_pair(nir_build_ctx *b, uint32_t op, const nir_alu_operand &v, unsigned c0)
{
   nir_alu_insn *n = nir_alu_alloc(b->shader, op);
   read_component(n, 0, v, c0);
   read_component(n, 1, v, c0 + 1);
   return finish(b, n, 1, result_bits(n));
}

// Component c of an extract of every component of v at the given field index 0.
nir_value *extract_fields(nir_build_ctx *b, uint32_t op, nir_value *v)
{
   return nir_builder_alu_2src(b, op, v, nir_builder_imm_int(b, 0, 32));
}

nir_value *shifted(nir_build_ctx *b, nir_value *e, unsigned comp, unsigned shift)
{
   return nir_builder_alu_2src(b, nir_op_ishl, nir_builder_channel_of(b, e, comp),
                               nir_builder_imm_int(b, shift, 32));
}

nir_value *ior(nir_build_ctx *b, nir_value *x, nir_value *y)
{
   return nir_builder_alu_2src(b, nir_op_ior, x, y);
}

// The replacement of a pack, unpack or vector constructor with a rule of its own
// (NIR_INSTR_UNCHANGED keeps it); *handled is false for every other opcode.
nir_value *scalarize_pack(nir_alu_insn *alu, nir_build_ctx *b, bool *handled)
{
   const nir_compiler_options *o = b->shader->options;
   const nir_alu_operand &v = alu->src[0];
   // Null options count as every option being off, and the instruction is then kept.
   auto option = [&](uint8_t nir_compiler_options::*field) { return o && o->*field; };
   *handled = true;
   switch (alu->op) {
   case nir_op_pack_32_2x16:
      if (!option(&nir_compiler_options::split_pack_32_2x16))
         return NIR_INSTR_UNCHANGED;
      return pack_pair(b, nir_op_pack_32_2x16_split, v, 0);
   case nir_op_pack_64_2x32:
      if (!option(&nir_compiler_options::split_pack_64_2x32))
         return NIR_INSTR_UNCHANGED;
      return pack_pair(b, nir_op_pack_64_2x32_split, v, 0);
   case nir_op_pack_64_4x16:
      if (!o || !o->algebraic.split_pack_64_4x16)
         return NIR_INSTR_UNCHANGED;
      // Components 0 and 1 form the low 32-bit word, 2 and 3 the high one.
      return nir_builder_alu_2src(b, nir_op_pack_64_2x32_split,
                                  pack_pair(b, nir_op_pack_32_2x16_split, v, 0),
                                  pack_pair(b, nir_op_pack_32_2x16_split, v, 2));
   case nir_op_pack_half_2x16:
      if (!option(&nir_compiler_options::split_pack_half_2x16))
         return NIR_INSTR_UNCHANGED;
      return pack_pair(b, nir_op_pack_half_2x16_split, v, 0);
   case nir_op_pack_uvec2_to_uint: {
      nir_value *e = extract_fields(b, nir_op_extract_u16, nir_builder_swizzle_to(b, alu, 0));
      // For example (0x1234, 0x5678) gives 0x56780000 | 0x1234 = 0x56781234.
      return ior(b, shifted(b, e, 1, 16), nir_builder_channel_of(b, e, 0));
   }
   case nir_op_pack_uvec4_to_uint: {
      nir_value *x = nir_builder_swizzle_to(b, alu, 0);
      if (o && o->algebraic.native_pack_32_4x8) {
         // Narrowing to 8 bits drops the same high bits that extract_u8 clears on the other path,
         // so both give the same word.
         if (x->bit_size != 8)
            x = nir_builder_alu_1src(b, nir_op_u2u8, x);
         return nir_builder_alu_1src(b, nir_op_pack_32_4x8, x);
      }
      nir_value *e = extract_fields(b, nir_op_extract_u8, x);
      // For example (1, 2, 3, 4) gives 0x04030201, component 0 in the lowest byte.
      return ior(b, ior(b, shifted(b, e, 3, 24), shifted(b, e, 2, 16)),
                 ior(b, shifted(b, e, 1, 8), nir_builder_channel_of(b, e, 0)));
   }
   case nir_op_unpack_half_2x16: {
      if (!option(&nir_compiler_options::split_unpack_half_2x16))
         return NIR_INSTR_UNCHANGED;
      // The word is first cut into its two 16-bit halves by an opcode on the kept_whole list, then
      // each half is widened from half to single float.
      nir_value *u = nir_builder_alu_1src(b, nir_op_unpack_32_2x16, nir_builder_swizzle_to(b, alu, 0));
      nir_scalar_pick comps[2];
      for (unsigned c = 0; c < 2; c++) {
         nir_value *h = nir_builder_channel_of(b, u, c);
         comps[c] = {h->bit_size == 32 ? h : nir_builder_alu_1src(b, nir_op_f2f32, h), 0};
      }
      return nir_builder_vec_from_scalars(b, comps, 2);
   }
   // Clearing the flag is what lets the caller go on to the per-component split. An opcode handled
   // above must not reach it: the two results of unpack_half_2x16, for one, come from different
   // halves of the same scalar.
   default: *handled = false; return NIR_INSTR_UNCHANGED;
   }
}

// Opcodes kept whole at every width (the filter leaves them out): the vector constructors,
// the unpacks into vectors and the vector operations the back ends take as they are.
bool kept_whole(uint32_t op)
{
   switch (op) {
   case nir_op_mqsad_4x8:
   case nir_op_uadd64_32:
   case nir_op_umad64_32:
   case nir_op_cube_kiro:
   case nir_op_unpack_32_2x16:
   case nir_op_unpack_32_4x8:
   case nir_op_unpack_64_2x32:
   case nir_op_unpack_64_4x16:
   case nir_op_unpack_double_2x32_dxil:
   case nir_op_unpack_snorm_2x16:
   case nir_op_unpack_snorm_4x8:
   case nir_op_unpack_unorm_2x16:
   case nir_op_unpack_unorm_4x8:
   case nir_op_vec2:
   case nir_op_vec3:
   case nir_op_vec4:
   case nir_op_vec5:
   case nir_op_vec8:
   case nir_op_vec16: return true;
   default: return false;
   }
}

// ---- Per-component splitting --------------------------------------------------------------------

// Whether a source reads, among its first c entries, components of two aligned groups of n.
bool mixes_groups(const nir_alu_operand &src, unsigned c, unsigned n)
{
   // The smallest shift with 2^shift >= n, so the group of component s is s >> shift. With n = 4,
   // components 3 and 4 lie in groups 0 and 1 and count as mixed, though they are neighbours.
   unsigned shift = 0;
   while ((1u << shift) < n)
      shift++;
   for (unsigned k = 1; k < c; k++)
      if (src.swizzle[k] >> shift != src.swizzle[0] >> shift)
         return true;
   return false;
}

// Emits copies of the same opcode that each compute up to `width` result components, then gathers
// them. It suits only opcodes whose result component i depends on component i of their
// per-component inputs.
nir_value *split_per_component(nir_alu_insn *alu, nir_build_ctx *b, unsigned width)
{
   const nir_alu_op_info &info = nir_alu_op_table[alu->op];
   const unsigned c = alu->def.num_components;
   // Scalar results have nothing to divide; this is also where the 5-component comparison
   // reductions end up, unchanged.
   if (c == 1)
      return NIR_INSTR_UNCHANGED;
   unsigned piece = width;
   // The result already fits, so it is split only when a source reads across a group boundary. It
   // is then cut in half, rounded up: 3 components become pieces of 2 and 1.
   if (width >= c) {
      bool mixed = false;
      // Inputs of size 1 read a single component and cannot mix groups.
      for (unsigned i = 0; i < info.num_inputs; i++)
         mixed |= info.input_sizes[i] != 1 && mixes_groups(alu->src[i], c, width);
      if (!mixed)
         return NIR_INSTR_UNCHANGED;
      piece = (c + 1) / 2;
   }
   nir_scalar_pick comps[16];
   for (unsigned s = 0; s < c; s += piece) {
      // The last piece may be short: 4 components at width 3 give pieces of 3 and 1.
      const unsigned k = piece < c - s ? piece : c - s;
      nir_alu_insn *n = nir_alu_alloc(b->shader, alu->op);
      for (unsigned i = 0; i < info.num_inputs; i++) {
         n->src[i].src.value = alu->src[i].src.value;
         // A scalar input reads its one component everywhere; a fixed vector input is read
         // whole by every piece; per-component inputs take the piece's components (the last
         // one repeated past them).
         const uint8_t *from = alu->src[i].swizzle;
         uint8_t *to = n->src[i].swizzle;
         if (info.input_sizes[i] == 1) {
            memset(to, from[0], 16);
         } else if (info.input_sizes[i]) {
            memcpy(to, from, 16);
         } else {
            for (unsigned j = 0; j < 16; j++) {
               const unsigned c = s + (j < k ? j : k - 1);
               to[j] = from[c < 16 ? c : 15];
            }
         }
      }
      // The bit size comes from the old result, not from result_bits: a bcsel has a boolean as
      // operand 0, whose width is not that of the result.
      nir_value *r = finish(b, n, k, alu->def.bit_size);
      // Result component s + j is component j of this piece, so the final vec restores the
      // original order.
      for (unsigned j = 0; j < k; j++)
         comps[s + j] = {r, j};
   }
   return nir_builder_vec_from_scalars(b, comps, c);
}

} // namespace

// Applies one operation to each pair of components and folds the results with another. In reverse,
// four components combine as ((c3 + c2) + c1) + c0; forwards as ((c0 + c1) + c2) + c3. The
// direction matters for float sums, which round at each step, so exact callers must pass false.
nir_value *nir_scalarize_reduce(nir_alu_insn *alu, uint32_t per_component_op, uint32_t combine_op,
                                nir_build_ctx *b, bool reverse)
{
   const unsigned n = nir_alu_op_table[alu->op].input_sizes[0];
   const nir_alu_operand &x = alu->src[0], &y = alu->src[1];
   nir_value *acc = binop_of_components(b, per_component_op, x, y, reverse ? n - 1 : 0);
   for (unsigned step = 1; step < n; step++) {
      const unsigned comp = reverse ? n - 1 - step : step;
      nir_value *next = binop_of_components(b, per_component_op, x, y, comp);
      acc = nir_builder_alu_2src(b, combine_op, acc, next);
   }
   return acc;
}

bool nir_scalarize_alu_filter(const nir_insn *insn, const void *data)
{
   (void)data;
   if (insn->kind != nir_insn_alu)
      return false;
   const nir_alu_insn *alu = nir_insn_as_alu(insn);
   // Per-component inputs have size 0 in the table, so a scalar fadd fails both tests, while fdot3
   // and pack_64_2x32, with one result from a vector input, pass by the second. Only input 0 is
   // looked at.
   return (alu->def.num_components > 1 || nir_alu_op_table[alu->op].input_sizes[0] > 1) &&
          !kept_whole(alu->op);
}

namespace {

nir_value *nir_scalarize_alu_instr(nir_build_ctx *b, nir_insn *insn, void *data)
{
   const scalarize_data *d = (const scalarize_data *)data;
   nir_alu_insn *alu = nir_insn_as_alu(insn);
   // Must come before any rule: it carries the old instruction's float controls over to its
   // replacements and decides whether sums may be reordered.
   b->fp_math_ctrl = nir_alu_fp_math_ctrl(alu);
   unsigned width = 1;
   if (d->width_fn) {
      width = d->width_fn(alu, d->user_data);
      // A width of 0 is the callback's way to keep an instruction whole. Any other width matters
      // only to the per-component split; the reductions, dot products and packs ignore its value.
      if (!width)
         return NIR_INSTR_UNCHANGED;
   }
   // Reversed even for exact instructions, since and/or of booleans gives the same result in
   // either order.
   if (const reduction_row *r = reduction_of(alu->op))
      return nir_scalarize_reduce(alu, r->per_component, r->combine, b, true);
   switch (alu->op) {
   case nir_op_fdot2:
   case nir_op_fdot3:
   case nir_op_fdot4:
   case nir_op_fdot8:
   case nir_op_fdot16: return nir_scalarize_dot_product(alu, b, dot_form::float_form);
   case nir_op_bfdot2:
   case nir_op_bfdot3:
   case nir_op_bfdot4:
   case nir_op_bfdot8:
   case nir_op_bfdot16:
      if (b->shader->options && b->shader->options->bfdot2_bfadd_available)
         return paired_bfdot(alu, b);
      return nir_scalarize_dot_product(alu, b, dot_form::bfloat16_form);
   case nir_op_fdph: return scalarize_fdph(alu, b);
   default: break;
   }
   bool handled;
   nir_value *r = scalarize_pack(alu, b, &handled);
   if (handled)
      return r;
   return split_per_component(alu, b, width);
}

} // namespace

bool nir_pass_scalarize_alu(nir_shader_ir *shader, nir_scalarize_width_fn width_fn,
                            const void *data)
{
   // A null width_fn leaves the width at 1, full scalarisation. The struct lives on the stack,
   // which is enough because it is used only during this call.
   scalarize_data d = {width_fn, data};
   return nir_shader_run_instr_callback(shader, nir_scalarize_alu_filter, nir_scalarize_alu_instr,
                                        &d);
}
