// Address formats and the arithmetic on addresses in each of them.
#include "compiler/ir/lower/nir_addr_format.h"

#include <algorithm>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir_deref.h"

namespace {

// Builds the instructions that form, advance, compare and check addresses, with the format
// deciding which components or bits hold the base, the index, the bound and the offset. A deref
// chain is lowered one step at a time: a variable supplies the first address, then each array or
// struct step computes a byte offset and adds it to its parent's address. The saturating variant
// clamps the offset for formats that keep it in a component of its own and hands other cases to
// the plain one. Static tables, indexed by format value, supply component counts and null values.
struct format_row {
   uint8_t components;
   uint8_t bits;
   uint64_t null_component; // every meaningful component of the null value
};

// Row order must match the numeric values of nir_addr_format, and the bits column must agree with
// the mask in nir_addr_format_width_bits.
const format_row FORMATS[NIR_ADDR_FORMAT_COUNT] = {
   {1, 32, 0},           {1, 64, 0},          {2, 32, 0},          {4, 32, 0},
   {4, 32, 0},           {2, 32, 0xffffffff}, {1, 64, UINT64_MAX}, {3, 32, 0xffffffff},
   {1, 64, 0},           {1, 32, 0xffffffff}, {1, 64, UINT64_MAX}, {1, 32, 0xffffffff},
};

// Expands each row into 16 constant slots, zero past the format's components, so that
// nir_addr_format_null_value can return a pointer that stays valid for the whole run.
struct null_table {
   nir_const_slot slots[NIR_ADDR_FORMAT_COUNT][16];
   null_table()
   {
      for (unsigned f = 0; f < NIR_ADDR_FORMAT_COUNT; f++)
         for (unsigned c = 0; c < 16; c++)
            slots[f][c].u64 = c < FORMATS[f].components ? FORMATS[f].null_component : 0;
   }
};
// Its constructor reads FORMATS, so it has to stay below that table in this file.
const null_table NULLS;

nir_value *alu1(nir_build_ctx *b, uint32_t op, nir_value *x)
{
   return nir_builder_alu_1src(b, op, x);
}
nir_value *alu2(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y)
{
   return nir_builder_alu_2src(b, op, x, y);
}
nir_value *comp(nir_build_ctx *b, nir_value *v, unsigned c)
{
   return nir_builder_channel_of(b, v, c);
}
nir_value *to_u32(nir_build_ctx *b, nir_value *v)
{
   return v->bit_size == 32 ? v : alu1(b, nir_op_u2u32, v);
}
nir_value *to_u64(nir_build_ctx *b, nir_value *v)
{
   return v->bit_size == 64 ? v : alu1(b, nir_op_u2u64, v);
}

// The address with component c replaced by v.
nir_value *replace_component(nir_build_ctx *b, nir_value *addr, unsigned c, nir_value *v)
{
   // Four picks suffice because no row of FORMATS has more than four components; a wider address
   // would overrun the array.
   nir_scalar_pick picks[4];
   for (unsigned i = 0; i < addr->num_components; i++)
      picks[i] = i == c ? nir_scalar_pick{v, 0} : nir_scalar_pick{addr, i};
   return nir_builder_vec_from_scalars(b, picks, addr->num_components);
}

nir_value *pack_split(nir_build_ctx *b, nir_value *lo, nir_value *hi)
{
   return alu2(b, nir_op_pack_64_2x32_split, lo, hi);
}

nir_value *all_equal(nir_build_ctx *b, nir_value *a, nir_value *c)
{
   // Indexed by component count, with 0 where no opcode is listed. Address formats use 1 to 4
   // components, all of which have an entry.
   static const uint32_t by_count[17] = {
      0, nir_op_ieq, nir_op_ball_iequal2, nir_op_ball_iequal3, nir_op_ball_iequal4,
      nir_op_ball_iequal5, 0, 0, nir_op_ball_iequal8, 0, 0, 0, 0, 0, 0, 0, nir_op_ball_iequal16};
   return alu2(b, by_count[a->num_components], a, c);
}

// Leaves out component 2, which takes no part in a global64_offset32 address: nir_addr_to_global
// reads only 0, 1 and 3. Comparing it could make equal addresses differ.
nir_value *xyw(nir_build_ctx *b, nir_value *a)
{
   const nir_scalar_pick picks[3] = {{a, 0}, {a, 1}, {a, 3}};
   return nir_builder_vec_from_scalars(b, picks, 3);
}

nir_value *base_pointer(nir_build_ctx *b, nir_variable *var, nir_addr_format format)
{
   const uint32_t mode = nir_var_mode(&var->data);
   // Scratch is the fallback for modes not tested below; function_temp shares its intrinsic and is
   // told apart by base 1 instead of 0.
   uint32_t id = nir_intrinsic_load_scratch_base_ptr;
   int32_t base = 0;
   if (mode == nir_var_function_temp)
      base = 1;
   else if (mode == nir_var_mem_constant)
      id = nir_intrinsic_load_constant_base_ptr;
   else if (mode == nir_var_mem_shared)
      id = nir_intrinsic_load_shared_base_ptr;
   else if (mode == nir_var_mem_global)
      id = nir_intrinsic_load_global_base_ptr;
   // The base pointers are one-component values; the 2x32 format takes the 64-bit pointer's
   // halves.
   const bool split = format == nir_addr_format_global64_2x32;
   nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, id);
   in->num_components = 1;
   // The index is set only if the chosen intrinsic declares it, since the same code serves several
   // intrinsics.
   if (nir_intrinsic_has_index(in, NIR_INTRINSIC_BASE))
      nir_intrinsic_index_set(in, NIR_INTRINSIC_BASE, base);
   nir_value_setup(&in->insn, &in->def, 1, split ? 64 : nir_addr_format_width_bits(format));
   nir_builder_emit_instr(b, &in->insn);
   return split ? alu1(b, nir_op_unpack_64_2x32, &in->def) : &in->def;
}

// index x c at the index's bit size, as the target prefers to multiply.
nir_value *mul_imm(nir_build_ctx *b, nir_value *index, uint64_t c)
{
   const unsigned bits = index->bit_size;
   const uint64_t mask = bits >= 64 ? UINT64_MAX : (UINT64_C(1) << bits) - 1;
   // The constant is cut to the index width first, so the tests for 0 and 1 see the value that
   // would really be multiplied: 2^32 on a 32-bit index becomes 0.
   c &= mask;
   if (c == 0)
      return nir_builder_imm_int(b, 0, bits);
   if (c == 1)
      return index;
   const nir_compiler_options *o = b->shader->options;
   nir_value *k = nir_builder_imm_int(b, c, bits);
   // Without options, or when the target asks for it, the address multiply is used for powers of
   // two as well, so this test must precede the choice of a shift.
   if (!o || o->prefer_amul)
      return alu2(b, nir_op_amul, index, k);
   // c & (c - 1) is zero just for powers of two: 12 & 11 = 8 keeps the multiply, while 16 & 15 = 0
   // turns into a left shift by 4.
   if (o->no_shift_multiply || (c & (c - 1)))
      return alu2(b, nir_op_imul, index, k);
   // The shift count is 32 bits wide whatever the width of the index, as NIR shifts require.
   return alu2(b, nir_op_ishl, index, nir_builder_imm_int(b, (uint64_t)__builtin_ctzll(c), 32));
}

} // namespace

unsigned nir_addr_format_width_bits(nir_addr_format format)
{
   // Bit f of the mask is set where row f of FORMATS is 32 bits wide, so a new or moved format
   // needs both places updated. The shift also requires a format value below 32.
   return (0xabdu >> format) & 1 ? 32 : 64;
}

unsigned nir_addr_format_component_count(nir_addr_format format)
{
   return format < NIR_ADDR_FORMAT_COUNT ? FORMATS[format].components : 1;
}

const nir_const_slot *nir_addr_format_null_value(nir_addr_format format)
{
   return NULLS.slots[format < NIR_ADDR_FORMAT_COUNT ? format : nir_addr_format_logical];
}

bool nir_addr_format_is_global(nir_addr_format format, uint32_t modes)
{
   // A generic address counts as global only if global memory is the sole possible mode; with any
   // other set nir_addr_format_is_offset claims it instead, so the two predicates never both hold
   // for it.
   if (format == nir_addr_format_generic62)
      return modes == nir_var_mem_global;
   // Depends on the enum listing the global formats first, up to global64_bounded.
   return format <= nir_addr_format_global64_bounded;
}

bool nir_addr_format_is_offset(nir_addr_format format, uint32_t modes)
{
   if (format == nir_addr_format_generic62)
      return modes != nir_var_mem_global;
   return format == nir_addr_format_offset32 || format == nir_addr_format_offset32_in64;
}

bool nir_addr_format_is_index_offset(nir_addr_format format, uint32_t modes)
{
   // Defined as what the other two predicates leave over, so a format added to neither of them
   // lands here.
   return !nir_addr_format_is_global(format, modes) && !nir_addr_format_is_offset(format, modes);
}

nir_value *nir_addr_to_index(nir_build_ctx *b, nir_value *addr, nir_addr_format format)
{
   switch (format) {
   case nir_addr_format_index_offset32_packed64:
      // The index is the upper half of the packed value and the offset the lower half;
      // nir_addr_to_offset and nir_addr_add_offset rely on the same split.
      return alu1(b, nir_op_unpack_64_2x32_split_y, addr);
   case nir_addr_format_vec2_index_offset32: {
      // Accepts a bare two-component index too, and then returns it without building anything.
      if (addr->num_components == 2)
         return addr;
      const nir_scalar_pick picks[2] = {{addr, 0}, {addr, 1}};
      return nir_builder_vec_from_scalars(b, picks, 2);
   }
   default: return addr->num_components == 1 ? addr : comp(b, addr, 0);
   }
}

nir_value *nir_addr_to_offset(nir_build_ctx *b, nir_value *addr, nir_addr_format format)
{
   switch (format) {
   case nir_addr_format_index_offset32: return comp(b, addr, 1);
   case nir_addr_format_index_offset32_packed64:
      return alu1(b, nir_op_unpack_64_2x32_split_x, addr);
   case nir_addr_format_vec2_index_offset32: return comp(b, addr, 2);
   // Truncation keeps the low 32 bits, which for a generic address also drops the mode tag in the
   // top two bits.
   case nir_addr_format_generic62: case nir_addr_format_offset32_in64: return to_u32(b, addr);
   default: return addr;
   }
}

nir_value *nir_addr_to_global(nir_build_ctx *b, nir_value *addr, nir_addr_format format)
{
   // Formats other than these two are handed back unchanged, so the result is a 64-bit pointer
   // only if the address was one already.
   if (format != nir_addr_format_global64_offset32 && format != nir_addr_format_global64_bounded)
      return addr;
   nir_value *base = pack_split(b, comp(b, addr, 0), comp(b, addr, 1));
   // The offset is zero-extended, so it counts as unsigned: 0xfffffffc adds almost 4 GiB and does
   // not step back by 4.
   return alu2(b, nir_op_iadd, base, to_u64(b, comp(b, addr, 3)));
}

nir_value *nir_addr_add_offset(nir_build_ctx *b, nir_value *addr, nir_addr_format format,
                               uint32_t modes, nir_value *offset)
{
   switch (format) {
   case nir_addr_format_global64_2x32: {
      nir_value *lo = comp(b, addr, 0), *hi = comp(b, addr, 1);
      nir_value *s = alu2(b, nir_op_iadd, lo, offset);
      // An unsigned sum smaller than its operand has wrapped. With lo 0xfffffff0 and offset 0x20
      // the sum is 0x10, so 1 is carried into the high half. The offset is treated as unsigned
      // here.
      nir_value *carry = alu1(b, nir_op_b2i32, alu2(b, nir_op_ult, s, lo));
      const nir_scalar_pick picks[2] = {{s, 0}, {alu2(b, nir_op_iadd, hi, carry), 0}};
      return nir_builder_vec_from_scalars(b, picks, 2);
   }
   case nir_addr_format_global64_offset32:
   case nir_addr_format_global64_bounded:
      // The base and component 2 stay untouched, so a bounded address can still be checked against
      // its bound after several steps; the offset itself wraps at 32 bits.
      return replace_component(b, addr, 3, alu2(b, nir_op_iadd, comp(b, addr, 3), offset));
   case nir_addr_format_index_offset32:
      return replace_component(b, addr, 1, alu2(b, nir_op_iadd, comp(b, addr, 1), offset));
   case nir_addr_format_vec2_index_offset32:
      return replace_component(b, addr, 2, alu2(b, nir_op_iadd, comp(b, addr, 2), offset));
   case nir_addr_format_index_offset32_packed64:
      // Adding to the low half alone keeps an overflow out of the index: an offset of 0xfffffffc
      // plus 8 becomes 4 and the index is unchanged. One 64-bit add would carry into it.
      return pack_split(b,
                        alu2(b, nir_op_iadd, alu1(b, nir_op_unpack_64_2x32_split_x, addr), offset),
                        alu1(b, nir_op_unpack_64_2x32_split_y, addr));
   case nir_addr_format_generic62:
      // When only shared or temporary memory is possible, 32 bits of offset are enough, and the
      // upper half with its mode tag is copied through. As soon as another mode is possible the
      // full 64-bit add below is needed.
      if (!(modes & ~(nir_var_mem_shared | nir_var_shader_temp | nir_var_function_temp)))
         return pack_split(b,
                           alu2(b, nir_op_iadd, alu1(b, nir_op_unpack_64_2x32_split_x, addr),
                                to_u32(b, offset)),
                           alu1(b, nir_op_unpack_64_2x32_split_y, addr));
      return alu2(b, nir_op_iadd, addr, offset);
   case nir_addr_format_offset32_in64:
      // Wraps at 32 bits and zero-extends, so the upper half of the result is zero. The offset
      // must already be 32 bits wide, unlike in the generic case, which narrows it.
      return to_u64(b, alu2(b, nir_op_iadd, to_u32(b, addr), offset));
   default: return alu2(b, nir_op_iadd, addr, offset);
   }
}

nir_value *nir_addr_add_imm(nir_build_ctx *b, nir_value *addr, nir_addr_format format,
                            uint32_t modes, uint64_t imm)
{
   // These two formats are 64-bit values whose arithmetic happens in 32 bits, so the immediate has
   // to match the half it is added to, not the address.
   const unsigned bits = format == nir_addr_format_index_offset32_packed64 ||
                               format == nir_addr_format_offset32_in64
                            ? 32
                            : addr->bit_size;
   return nir_addr_add_offset(b, addr, format, modes, nir_builder_imm_int(b, imm, bits));
}

nir_value *nir_addr_difference(nir_build_ctx *b, nir_value *a, nir_value *c,
                               nir_addr_format format)
{
   switch (format) {
   case nir_addr_format_global64_offset32:
   case nir_addr_format_global64_bounded:
      return alu2(b, nir_op_isub, nir_addr_to_global(b, a, format), nir_addr_to_global(b, c, format));
   case nir_addr_format_index_offset32:
      // Only offsets are subtracted here and in the vec2 case, so the result means something only
      // for two addresses with the same index.
      return alu2(b, nir_op_isub, comp(b, a, 1), comp(b, c, 1));
   case nir_addr_format_vec2_index_offset32:
      return alu2(b, nir_op_isub, comp(b, a, 2), comp(b, c, 2));
   case nir_addr_format_offset32_in64:
      // The 32-bit difference is zero-extended: 4 minus 8 gives 0x00000000fffffffc, not a negative
      // 64-bit number.
      return to_u64(b, alu2(b, nir_op_isub, to_u32(b, a), to_u32(b, c)));
   default: return alu2(b, nir_op_isub, a, c);
   }
}

nir_value *nir_addr_equal(nir_build_ctx *b, nir_value *a, nir_value *c, nir_addr_format format)
{
   switch (format) {
   case nir_addr_format_global64_offset32: return all_equal(b, xyw(b, a), xyw(b, c));
   case nir_addr_format_index_offset32_packed64:
      return all_equal(b, alu1(b, nir_op_unpack_64_2x32, a), alu1(b, nir_op_unpack_64_2x32, c));
   case nir_addr_format_offset32_in64:
      // Compares what nir_addr_to_offset would use, so bits in the upper half cannot make equal
      // offsets differ.
      return alu2(b, nir_op_ieq, to_u32(b, a), to_u32(b, c));
   default: return all_equal(b, a, c);
   }
}

// Tests the last byte of the access against the bound in component 2, with the offset taken from
// component 3; the format argument is unused, so the address must have that layout. With bound 16
// and size 4, offset 12 passes as 15 < 16 and offset 13 fails as 16 < 16. The size must be at
// least 1: for 0, size - 1 wraps to the largest 32-bit value and the check fails for every bound.
nir_value *nir_addr_in_bounds(nir_build_ctx *b, nir_value *addr, nir_addr_format, uint32_t size)
{
   nir_value *w = comp(b, addr, 3);
   const uint64_t mask = w->bit_size >= 64 ? UINT64_MAX : (UINT64_C(1) << w->bit_size) - 1;
   const uint64_t extra = (uint64_t)(size - 1) & mask;
   // Saturating, so that an offset near the top of the range is past every bound too.
   nir_value *last = extra ? alu2(b, nir_op_uadd_sat, w, nir_builder_imm_int(b, extra, w->bit_size)) : w;
   return alu2(b, nir_op_ult, last, comp(b, addr, 2));
}

nir_value *nir_addr_mode_check(nir_build_ctx *b, nir_value *addr, nir_addr_format, uint32_t mode)
{
   // The top two bits of a generic address tell its memory: 1 is shared, 2 is temporary, and both
   // 0 and 3 are global, since a sign-extended 64-bit pointer starts with all zeros or all ones.
   // The bases that nir_addr_for_variable adds for shared and temporary variables have to carry
   // the same tags.
   nir_value *tag = alu2(b, nir_op_ushr, addr, nir_builder_imm_int(b, 62, 32));
   auto is = [&](uint64_t t) { return alu2(b, nir_op_ieq, tag, nir_builder_imm_int(b, t, 64)); };
   if (mode == nir_var_mem_shared)
      return is(1);
   if (mode == nir_var_mem_global)
      return alu2(b, nir_op_ior, is(0), is(3));
   return is(2);
}

nir_value *nir_build_mul_imm(nir_build_ctx *b, nir_value *index, uint64_t c)
{
   return mul_imm(b, index, c);
}

nir_value *nir_addr_for_variable(nir_build_ctx *b, nir_variable *var, nir_addr_format format)
{
   const uint32_t loc = var->data.driver_location;
   const uint32_t mode = nir_var_mode(&var->data);
   switch (format) {
   case nir_addr_format_offset32: return nir_builder_imm_int(b, loc, 32);
   case nir_addr_format_offset32_in64: case nir_addr_format_logical:
      return nir_builder_imm_int(b, loc, 64);
   case nir_addr_format_global32: case nir_addr_format_global64:
   case nir_addr_format_global64_2x32: {
      nir_value *base = base_pointer(b, var, format);
      // A variable at location 0 uses the base pointer directly, which saves an add of zero.
      return loc ? nir_addr_add_imm(b, base, format, mode, loc) : base;
   }
   default:
      if (mode == nir_var_mem_shared)
         return nir_builder_imm_int(b, NIR_GENERIC_SHARED_BASE + loc, 64);
      // A global variable gets no tag added: its real 64-bit pointer is already in the form
      // nir_addr_mode_check expects.
      if (mode == nir_var_mem_global) {
         nir_value *base = base_pointer(b, var, nir_addr_format_global64);
         return loc ? alu2(b, nir_op_iadd, base, nir_builder_imm_int(b, loc, 64)) : base;
      }
      return nir_builder_imm_int(b, NIR_GENERIC_TEMP_BASE + loc, 64);
   }
}

namespace {

// The byte offset of a struct step's member.
uint32_t member_offset(nir_deref_insn *deref)
{
   nir_deref_insn *parent = nir_deref_parent(deref);
   const glsl_member_desc *desc = glsl_type_member_desc(parent->type, deref->strct_index);
   return desc ? (uint32_t)desc->offset : 0;
}

} // namespace

// Looks through a vector constructor for one known component, so a constant offset is found even
// if the index beside it is computed at run time. On a false return out must not be relied on.
bool nir_addr_constant_component(nir_value *v, unsigned c, uint64_t *out)
{
   nir_insn *p = nir_value_producer(v);
   if (p->kind != nir_insn_alu)
      return false;
   const nir_alu_insn *ctor = nir_insn_as_alu(p);
   // The range test comes before src[c] is read, and the order of these conditions must keep it
   // so.
   if (!nir_op_is_vector_ctor(ctor->op) || c >= v->num_components ||
       ctor->src[c].src.value->num_components != 1)
      return false;
   return nir_value_const_u64(ctor->src[c].src.value, out);
}

// Gives the offset of a single step in units of 1 << shift bytes. Null means that the step is
// neither array nor struct, or that a variable index has a stride which is not a multiple of the
// unit. A known offset that is not a whole number of units returns 0 and puts the full byte offset
// in remainder; otherwise remainder is not written, so the caller must initialise it.
nir_value *nir_deref_level_offset(nir_build_ctx *b, nir_deref_insn *deref, unsigned offset_bits,
                                  unsigned shift, uint32_t *remainder)
{
   switch (deref->deref_type) {
   case nir_deref_type_array:
   case nir_deref_type_ptr_as_array: {
      uint32_t stride = nir_deref_array_stride(deref);
      nir_value *index = deref->arr.index.value;
      // Counting the trailing zeros of 0 is undefined, so a zero stride is given 32, which passes
      // as divisible by the unit.
      const unsigned t = stride ? (unsigned)__builtin_ctz(stride) : 32;
      const unsigned m = t < shift ? t : shift;
      if (t < shift) {
         uint64_t k;
         if (!nir_value_const_u64(index, &k))
            return nullptr;
         // The stride supplies m factors of two and the index must supply the rest. With stride 12
         // and shift 4, m is 2 and need is 2: index 4 becomes 1 and the stride 3, giving 3 units
         // or 48 bytes. Index 3 is not divisible by 4, so its 36 bytes go to remainder.
         const unsigned need = shift - m;
         if (k & ((UINT64_C(1) << need) - 1)) {
            if (remainder)
               *remainder = (uint32_t)(stride * k);
            return nir_builder_imm_int(b, 0, index->bit_size);
         }
         index = nir_builder_imm_int(b, k >> need, index->bit_size);
      }
      stride >>= m;
      const bool in_bounds = deref->deref_type == nir_deref_type_array && deref->arr.in_bounds;
      nir_value *product;
      // An in-bounds index is taken as unsigned and multiplied in 32 bits, with widening done
      // afterwards. Pointer-style steps are excluded because they may go backwards.
      if (in_bounds) {
         product = mul_imm(b, to_u32(b, index), stride);
         return nir_builder_type_conversion(b, product, nir_type_uint,
                                            (nir_alu_type_code)(nir_type_uint | offset_bits), 0);
      }
      // Sign extension has to come before the multiply: index -1 with stride 4 must become -4 at
      // the full offset width, not a large positive number.
      index = nir_builder_type_conversion(b, index, nir_type_int,
                                          (nir_alu_type_code)(nir_type_int | offset_bits), 0);
      return mul_imm(b, index, stride);
   }
   case nir_deref_type_struct: {
      const uint32_t off = member_offset(deref);
      if (shift && (off & ((1u << shift) - 1))) {
         if (remainder)
            *remainder = off;
         return nir_builder_imm_int(b, 0, offset_bits);
      }
      return nir_builder_imm_int(b, off >> shift, offset_bits);
   }
   default: return nullptr;
   }
}

namespace {

// The component holding a buffer address's 32-bit offset, or -1 when the format has none.
int offset_component(nir_addr_format format)
{
   switch (format) {
   case nir_addr_format_global64_offset32:
   case nir_addr_format_global64_bounded: return 3;
   case nir_addr_format_index_offset32: return 1;
   case nir_addr_format_vec2_index_offset32: return 2;
   // The packed 64-bit format ends up here too, since its offset is half of a component and
   // replace_component could not swap it alone.
   default: return -1;
   }
}

// The byte offset one step adds, saturating at NIR_ADDR_OFFSET_SATURATED: an index whose
// product with the stride does not fit (a negative one among them) gives the saturated value.
nir_value *saturating_level_offset(nir_build_ctx *b, nir_deref_insn *deref)
{
   if (deref->deref_type == nir_deref_type_struct)
      return nir_deref_level_offset(b, deref, 32, 0, nullptr);
   const uint32_t stride = nir_deref_array_stride(deref);
   nir_value *index = deref->arr.index.value;
   // Clamping before truncation keeps a huge index huge; cut directly, 2^32 + 1 would become 1 and
   // look valid. Narrow indices are sign-extended instead, so -1 turns into 0xffffffff and is
   // treated as too far.
   if (index->bit_size > 32)
      index = alu1(b, nir_op_u2u32,
                   alu2(b, nir_op_umin, index, nir_builder_imm_int(b, UINT32_MAX, index->bit_size)));
   else if (index->bit_size < 32)
      index = alu1(b, nir_op_i2i32, index);
   // Must precede the division by the stride below.
   if (!stride)
      return nir_builder_imm_int(b, 0, 32);
   nir_value *sat = nir_builder_imm_int(b, NIR_ADDR_OFFSET_SATURATED, 32);
   // Compares the index with the quotient because the product itself could wrap. If the limit were
   // 100 and the stride 16, the quotient would be 6: index 6 gives 96 and index 7 selects the
   // saturated value, whatever the multiply produced.
   nir_value *too_far = alu2(b, nir_op_ult, nir_builder_imm_int(b, NIR_ADDR_OFFSET_SATURATED / stride, 32), index);
   return nir_builder_alu_3src(b, nir_op_bcsel, too_far, sat, mul_imm(b, index, stride));
}

} // namespace

nir_value *nir_explicit_io_deref_address_saturating(nir_build_ctx *b, nir_deref_insn *deref,
                                                    nir_value *parent_addr, nir_addr_format format)
{
   const int c = offset_component(format);
   // Only struct members and array steps without the in-bounds promise are clamped; variables,
   // casts and pointer-style steps take the plain path.
   const bool step = deref->deref_type == nir_deref_type_struct ||
                     (deref->deref_type == nir_deref_type_array && !deref->arr.in_bounds);
   if (c < 0 || !step)
      return nir_explicit_io_deref_address(b, deref, parent_addr, format);
   uint64_t p, o;
   if (deref->deref_type == nir_deref_type_struct &&
       nir_addr_constant_component(parent_addr, (unsigned)c, &p)) {
      // A member at a known offset: the constant the operations below fold to, built alone.
      const uint64_t sum = std::min<uint64_t>(p + member_offset(deref), NIR_ADDR_OFFSET_SATURATED);
      return replace_component(b, parent_addr, (unsigned)c, nir_builder_imm_int(b, sum, 32));
   }
   nir_value *offset = saturating_level_offset(b, deref);
   nir_value *parent_offset = comp(b, parent_addr, (unsigned)c);
   nir_value *sum;
   if (nir_value_const_u64(parent_offset, &p) && nir_value_const_u64(offset, &o)) {
      // Both known (a constant index at a known offset, mostly): the sum the two operations
      // below give, built as the one constant they fold to.
      sum = nir_builder_imm_int(b, std::min<uint64_t>(p + o, NIR_ADDR_OFFSET_SATURATED), 32);
   } else {
      // Two steps are needed: the saturating add stops a wrap past 32 bits, and the minimum then
      // brings the sum down to the limit. An offset that has reached the limit therefore stays
      // there through later clamped steps.
      sum = alu2(b, nir_op_uadd_sat, parent_offset, offset);
      sum = alu2(b, nir_op_umin, sum, nir_builder_imm_int(b, NIR_ADDR_OFFSET_SATURATED, 32));
   }
   return replace_component(b, parent_addr, (unsigned)c, sum);
}

nir_value *nir_explicit_io_deref_address(nir_build_ctx *b, nir_deref_insn *deref,
                                         nir_value *parent_addr, nir_addr_format format)
{
   // A variable starts the chain, so parent_addr is not read on this path.
   if (deref->deref_type == nir_deref_type_var)
      return nir_addr_for_variable(b, deref->var, format);
   const unsigned bits = format == nir_addr_format_index_offset32_packed64 ||
                               format == nir_addr_format_offset32_in64
                            ? 32
                            : parent_addr->bit_size;
   // With shift 0 every stride is a whole number of units, so null can only mean a step that is
   // neither array nor struct, such as a cast, and the parent's address passes through unchanged.
   nir_value *offset = nir_deref_level_offset(b, deref, bits, 0, nullptr);
   if (!offset)
      return parent_addr;
   return nir_addr_add_offset(b, parent_addr, format, deref->modes, offset);
}
