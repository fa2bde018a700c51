// Address formats: the arithmetic, equality, bounds and mode tests of every format, built on
// constant addresses (the builder folds them) and compared with a plain model of each format
// written here; variable addresses and deref steps.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "compiler/ir/lower/nir_addr_format.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/consteval/nir_const_eval.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_deref.h"
#include "interp_test_build.h"

namespace {

// Words beyond the format's component count stay zero, which lets the tests compare whole arrays.
typedef std::array<uint64_t, 4> addr_words;

// The plain model: an address is up to four words of the format's width.
struct model {
   nir_addr_format f;
   unsigned bits() const { return nir_addr_format_width_bits(f); }
   uint64_t mask() const { return bits() == 64 ? UINT64_MAX : 0xffffffffu; }
   // Expected sum of an address and a byte offset. What differs between formats is which word
   // takes the offset and how far a carry may travel; modes matters for generic62 alone.
   addr_words add(addr_words a, uint64_t off, uint32_t modes) const
   {
      const uint64_t m = mask();
      switch (f) {
      case nir_addr_format_global64_2x32: {
         // The two halves are joined low word first, so a carry reaches the high word:
         // {0xffffffff, 0} plus 1 gives {0, 1}.
         const uint64_t full = (a[0] | a[1] << 32) + (uint64_t)(uint32_t)off;
         return {full & 0xffffffffu, full >> 32, 0, 0};
      }
      case nir_addr_format_global64_offset32: case nir_addr_format_global64_bounded:
         // The offset has a word of its own and wraps there at 32 bits; the base in words 0 and 1
         // and the size in word 2 stay as they were.
         a[3] = (a[3] + off) & m;
         return a;
      case nir_addr_format_index_offset32: a[1] = (a[1] + off) & m; return a;
      case nir_addr_format_vec2_index_offset32: a[2] = (a[2] + off) & m; return a;
      case nir_addr_format_index_offset32_packed64:
         // The index sits in the high half, so the sum is cut to 32 bits before it is put back; a
         // carry must not turn index 7 into index 8.
         a[0] = (a[0] & ~0xffffffffull) | (uint32_t)(a[0] + off);
         return a;
      case nir_addr_format_generic62:
         // When the modes are limited to shared and temporary memory, the sum stays in the low
         // word and the tag in the high bits survives. One further mode in the mask is enough to
         // select the full 64-bit addition.
         if (!(modes & ~(nir_var_mem_shared | nir_var_shader_temp | nir_var_function_temp)))
            a[0] = (a[0] & ~0xffffffffull) | (uint32_t)(a[0] + off);
         else
            a[0] += off;
         return a;
      case nir_addr_format_offset32_in64: a[0] = (uint32_t)(a[0] + off); return a;
      default: a[0] = (a[0] + off) & m; return a;
      }
   }
   // The 32-bit offset is zero-extended before it is added to the joined base, and the size in
   // word 2 takes no part.
   uint64_t global(addr_words a) const { return (a[0] | a[1] << 32) + (uint32_t)a[3]; }
   // Byte distance from c to a. Formats with a base compare complete global addresses, so
   // different bases count; index formats subtract the offsets alone and ignore the indices, which
   // makes the result meaningful just within one buffer.
   uint64_t difference(addr_words a, addr_words c) const
   {
      switch (f) {
      case nir_addr_format_global64_offset32: case nir_addr_format_global64_bounded:
         return global(a) - global(c);
      case nir_addr_format_index_offset32: return (a[1] - c[1]) & 0xffffffffu;
      case nir_addr_format_vec2_index_offset32: return (a[2] - c[2]) & 0xffffffffu;
      case nir_addr_format_offset32_in64: return (uint32_t)(a[0] - c[0]);
      default: return (a[0] - c[0]) & mask();
      }
   }
   // Two formats depart from the word-by-word comparison: global64_offset32 skips the size in word
   // 2, and offset32_in64 looks at the low 32 bits. Equality is of the representation, so base 0
   // with offset 8 differs from base 8 with offset 0.
   bool equal(addr_words a, addr_words c) const
   {
      const unsigned n = nir_addr_format_component_count(f);
      if (f == nir_addr_format_global64_offset32)
         return a[0] == c[0] && a[1] == c[1] && a[3] == c[3];
      if (f == nir_addr_format_offset32_in64)
         return (uint32_t)a[0] == (uint32_t)c[0];
      for (unsigned i = 0; i < n; i++)
         if (a[i] != c[i])
            return false;
      return true;
   }
};

// The fixture's builder appends to the entry block with constant folding on, so address code built
// from constants can be read back as plain numbers through words().
class NirAddrFormat : public InterpTest {
 protected:
   void SetUp() override
   {
      InterpTest::SetUp();
      // The type cache is held from before the first type is made until after the base class has
      // torn down the shader that refers to the types.
      glsl_type_cache_acquire();
      b = nir_builder_at(impl, nir_insert_after_block, entry());
      b.fold_constants = true;
   }
   void TearDown() override
   {
      InterpTest::TearDown();
      glsl_type_cache_release();
   }
   // Four slots are filled whatever the format, but the constant takes no more than the format's
   // component count.
   nir_value *addr_const(nir_addr_format f, addr_words w)
   {
      nir_const_slot slots[4] = {};
      for (unsigned i = 0; i < 4; i++)
         slots[i].u64 = w[i];
      return nir_builder_const(&b, nir_addr_format_component_count(f),
                               nir_addr_format_width_bits(f), slots);
   }
   // The words of a value computed from constants: its ALU instructions are evaluated by the
   // constant evaluator, component by component.
   static std::array<nir_const_slot, 16> eval(nir_value *v)
   {
      // Recursion over the producers of a value: constants end it, and an ALU instruction is
      // evaluated after its sources. The result has 16 slots, the largest vector size, with zeros
      // where nothing was written.
      std::array<nir_const_slot, 16> out = {};
      nir_insn *p = nir_value_producer(v);
      if (const nir_const_slot *s = nir_value_constant_slots(v)) {
         for (unsigned i = 0; i < v->num_components; i++)
            out[i] = s[i];
         return out;
      }
      // An intrinsic such as a base pointer load has no value here. The expectation fails and
      // zeros are returned, since the cast to an ALU instruction below would be wrong.
      EXPECT_EQ(p->kind, nir_insn_alu);
      if (p->kind != nir_insn_alu)
         return out;
      nir_alu_insn *alu = nir_insn_as_alu(p);
      const nir_alu_op_info &info = nir_alu_op_table[alu->op];
      std::array<nir_const_slot, 16> srcs[4];
      const nir_const_slot *ptrs[4];
      for (unsigned i = 0; i < info.num_inputs; i++) {
         // Sources are evaluated whole and then swizzled, so a source that reads channel 1 of a
         // vector finds that vector's second word in its slot 0.
         const std::array<nir_const_slot, 16> whole = eval(alu->src[i].src.value);
         for (unsigned c = 0; c < 16; c++)
            srcs[i][c] = whole[alu->src[i].swizzle[c]];
         ptrs[i] = srcs[i].data();
      }
      // The evaluator wants the width that the operation works at. For an opcode with a fixed
      // result size, such as a comparison, the result width says nothing about it: comparing two
      // 32-bit words yields 1 bit but must be evaluated at 32, taken from the first source.
      unsigned bits = alu->def.bit_size;
      if (nir_alu_type_bit_size(info.output_type))
         bits = alu->src[0].src.value->bit_size;
      nir_const_eval_alu_opcode(alu->op, out.data(), nullptr, alu->def.num_components, bits, ptrs,
                                0);
      return out;
   }
   static addr_words words(nir_value *v)
   {
      const std::array<nir_const_slot, 16> s = eval(v);
      // Bits of a slot above the value's width are dropped before comparing. A 1-bit result is
      // masked with 1, and 64 bits need their own case because shifting by 64 is undefined.
      const uint64_t m = v->bit_size == 64 ? UINT64_MAX : (UINT64_C(1) << v->bit_size) - 1;
      addr_words out = {};
      for (unsigned i = 0; i < v->num_components && i < 4; i++)
         out[i] = s[i].u64 & m;
      return out;
   }
   nir_build_ctx b;
};

TEST_F(NirAddrFormat, ShapesAndNullValues)
{
   const struct {
      nir_addr_format f;
      unsigned components, bits;
      uint64_t null_word;
   } rows[] = {
      {nir_addr_format_global32, 1, 32, 0},
      {nir_addr_format_global64, 1, 64, 0},
      {nir_addr_format_global64_2x32, 2, 32, 0},
      {nir_addr_format_global64_offset32, 4, 32, 0},
      {nir_addr_format_global64_bounded, 4, 32, 0},
      {nir_addr_format_index_offset32, 2, 32, 0xffffffff},
      {nir_addr_format_index_offset32_packed64, 1, 64, UINT64_MAX},
      {nir_addr_format_vec2_index_offset32, 3, 32, 0xffffffff},
      {nir_addr_format_generic62, 1, 64, 0},
      {nir_addr_format_offset32, 1, 32, 0xffffffff},
      {nir_addr_format_offset32_in64, 1, 64, UINT64_MAX},
      {nir_addr_format_logical, 1, 32, 0xffffffff},
   };
   // The null value repeats one word over the format's components, and the remaining slots up to
   // 16 must be zero. The null word is therefore all ones for formats where address 0 is a usable
   // offset or index.
   for (const auto &r : rows) {
      SCOPED_TRACE(r.f);
      EXPECT_EQ(nir_addr_format_component_count(r.f), r.components);
      EXPECT_EQ(nir_addr_format_width_bits(r.f), r.bits);
      const nir_const_slot *n = nir_addr_format_null_value(r.f);
      for (unsigned c = 0; c < 16; c++)
         EXPECT_EQ(n[c].u64, c < r.components ? r.null_word : 0) << c;
   }
   // How each format addresses memory of a mode.
   EXPECT_TRUE(nir_addr_format_is_global(nir_addr_format_global64_bounded, nir_var_mem_ssbo));
   // The same generic62 address is classed by the memory it is used for: a global pointer for
   // global memory, a plain offset for shared memory.
   EXPECT_TRUE(nir_addr_format_is_global(nir_addr_format_generic62, nir_var_mem_global));
   EXPECT_TRUE(nir_addr_format_is_offset(nir_addr_format_generic62, nir_var_mem_shared));
   EXPECT_TRUE(nir_addr_format_is_offset(nir_addr_format_offset32_in64, nir_var_mem_shared));
   EXPECT_TRUE(nir_addr_format_is_index_offset(nir_addr_format_vec2_index_offset32, nir_var_mem_ubo));
   EXPECT_FALSE(nir_addr_format_is_index_offset(nir_addr_format_global32, nir_var_mem_ubo));
}

// Every arithmetic format against the model over random addresses and offsets, with the edge
// cases of carries and wraps among them.
TEST_F(NirAddrFormat, ArithmeticAgreesWithTheModel)
{
   // The fixed seed gives the same addresses on each run, so a failure reported for some k can be
   // reproduced.
   std::mt19937_64 rng(120);
   const nir_addr_format formats[] = {
      nir_addr_format_global32, nir_addr_format_global64, nir_addr_format_global64_2x32,
      nir_addr_format_global64_offset32, nir_addr_format_global64_bounded,
      nir_addr_format_index_offset32, nir_addr_format_index_offset32_packed64,
      nir_addr_format_vec2_index_offset32, nir_addr_format_generic62, nir_addr_format_offset32,
      nir_addr_format_offset32_in64,
   };
   for (nir_addr_format f : formats) {
      SCOPED_TRACE(f);
      const model m{f};
      for (unsigned k = 0; k < 40; k++) {
         addr_words a, c;
         for (unsigned i = 0; i < 4; i++) {
            // Every fourth round takes words from the four largest values of the width, so that
            // additions wrap and carry.
            a[i] = (k % 4 == 0 ? UINT64_MAX - (rng() % 4) : rng()) & m.mask();
            // Every third round makes both addresses the same; random words would almost never
            // reach the equal case or a difference of zero.
            c[i] = (k % 3 == 0 ? a[i] : rng() & m.mask());
         }
         // words() reports zero for components a value lacks, so the model's unused words have to
         // be zero as well.
         for (unsigned i = nir_addr_format_component_count(f); i < 4; i++)
            a[i] = c[i] = 0;
         // This format stores a 32-bit offset in a 64-bit word, and the test keeps to addresses
         // whose upper half is zero.
         if (f == nir_addr_format_offset32_in64)
            a[0] &= 0xffffffffu, c[0] &= 0xffffffffu;
         const uint64_t off = k % 5 == 0 ? 0xffffffffu : rng() & 0xffffffu;
         // Alternating the modes takes generic62 through both of its additions: low word alone for
         // shared memory, all 64 bits for global memory.
         const uint32_t modes = k % 2 ? nir_var_mem_shared : nir_var_mem_global;
         nir_value *av = addr_const(f, a), *cv = addr_const(f, c);
         // The offset's width does not always follow the address's. The packed index and
         // offset32_in64 have 64-bit addresses but take a 32-bit offset; global64 and generic62
         // take a 64-bit one.
         const unsigned off_bits = f == nir_addr_format_index_offset32_packed64 ||
                                         f == nir_addr_format_offset32_in64 ||
                                         nir_addr_format_width_bits(f) == 32
                                      ? 32
                                      : 64;
         nir_value *sum =
            nir_addr_add_offset(&b, av, f, modes, nir_builder_imm_int(&b, off, off_bits));
         EXPECT_EQ(words(sum), m.add(a, off, modes)) << "add " << k;
         EXPECT_EQ(words(nir_addr_difference(&b, av, cv, f))[0], m.difference(a, c)) << "diff " << k;
         // Just the low bit of the folded comparison is looked at, as the model answers with true
         // or false.
         EXPECT_EQ(words(nir_addr_equal(&b, av, cv, f))[0] & 1, m.equal(a, c) ? 1u : 0u)
            << "equal " << k;
      }
   }
}

TEST_F(NirAddrFormat, EdgeCases)
{
   // Adding 0xffffffff to (0xffffffff, 0) carries into the high word.
   nir_value *a = addr_const(nir_addr_format_global64_2x32, {0xffffffff, 0, 0, 0});
   EXPECT_EQ(words(nir_addr_add_imm(&b, a, nir_addr_format_global64_2x32, nir_var_mem_global,
                                    0xffffffff)),
             (addr_words{0xfffffffe, 1, 0, 0}));
   // A shared generic pointer keeps its tag when its low word wraps.
   nir_value *g = addr_const(nir_addr_format_generic62, {NIR_GENERIC_SHARED_BASE | 0xfffffff0u});
   // 0xfffffff0 + 0x20 is 0x100000010; the carry is dropped and 0x10 stays below the tag.
   EXPECT_EQ(words(nir_addr_add_imm(&b, g, nir_addr_format_generic62, nir_var_mem_shared, 0x20))[0],
             NIR_GENERIC_SHARED_BASE | 0x10);
   // Format-3 addresses differing only in their size compare equal; format 4 compares all.
   nir_value *p = addr_const(nir_addr_format_global64_offset32, {1, 2, 100, 8});
   nir_value *q = addr_const(nir_addr_format_global64_offset32, {1, 2, 200, 8});
   EXPECT_EQ(words(nir_addr_equal(&b, p, q, nir_addr_format_global64_offset32))[0] & 1, 1u);
   EXPECT_EQ(words(nir_addr_equal(&b, p, q, nir_addr_format_global64_bounded))[0] & 1, 0u);
   // The global address of a base-and-offset address.
   EXPECT_EQ(words(nir_addr_to_global(&b, p, nir_addr_format_global64_offset32))[0],
             (UINT64_C(2) << 32 | 1) + 8);
   // Bounds: an access of n bytes at offset w fits when w + n - 1 < size.
   const struct {
      uint64_t offset, size;
      uint32_t n;
      bool in;
   } bounds[] = {{0, 4, 4, true}, {1, 4, 4, false}, {96, 100, 4, true}, {97, 100, 4, false},
                 {99, 100, 1, true}, {100, 100, 1, false}, {0, 0, 1, false}};
   for (const auto &c : bounds) {
      // The base is zero because the check concerns the size in word 2 and the offset in word 3.
      // Four bytes at offset 96 of 100 end at byte 99 and fit; at offset 97 they would end at byte
      // 100. A size of 0 admits nothing, although the wrapped value of size - 1 would be huge.
      nir_value *v = addr_const(nir_addr_format_global64_bounded, {0, 0, c.size, c.offset});
      EXPECT_EQ(words(nir_addr_in_bounds(&b, v, nir_addr_format_global64_bounded, c.n))[0] & 1,
                c.in ? 1u : 0u)
         << c.offset << " " << c.n << " " << c.size;
   }
   // The memory a generic pointer points to.
   const struct {
      uint64_t addr;
      bool shared, global, temp;
   } tags[] = {{0x1000, false, true, false},
               {NIR_GENERIC_SHARED_BASE | 8, true, false, false},
               {NIR_GENERIC_TEMP_BASE | 8, false, false, true},
               {UINT64_C(0xc000000000000000), false, true, false}};
   // Each row passes exactly one of the three checks. The last row has both top bits set and still
   // counts as global, so global memory covers the low and the high end of the address space.
   for (const auto &t : tags) {
      nir_value *v = addr_const(nir_addr_format_generic62, {t.addr});
      EXPECT_EQ(words(nir_addr_mode_check(&b, v, nir_addr_format_generic62, nir_var_mem_shared))[0] & 1, t.shared);
      EXPECT_EQ(words(nir_addr_mode_check(&b, v, nir_addr_format_generic62, nir_var_mem_global))[0] & 1, t.global);
      EXPECT_EQ(words(nir_addr_mode_check(&b, v, nir_addr_format_generic62, nir_var_function_temp))[0] & 1, t.temp);
   }
   // Parts of an address.
   nir_value *io = addr_const(nir_addr_format_index_offset32_packed64, {UINT64_C(7) << 32 | 40});
   // The packed word is 7 << 32 | 40: the index comes from the high half and the offset from the
   // low half.
   EXPECT_EQ(words(nir_addr_to_index(&b, io, nir_addr_format_index_offset32_packed64))[0], 7u);
   EXPECT_EQ(words(nir_addr_to_offset(&b, io, nir_addr_format_index_offset32_packed64))[0], 40u);
   nir_value *v2 = addr_const(nir_addr_format_vec2_index_offset32, {3, 4, 12, 0});
   // Here the index is itself a pair, so two words come back and the offset is the third word of
   // the address.
   EXPECT_EQ(words(nir_addr_to_index(&b, v2, nir_addr_format_vec2_index_offset32)),
             (addr_words{3, 4, 0, 0}));
   EXPECT_EQ(words(nir_addr_to_offset(&b, v2, nir_addr_format_vec2_index_offset32))[0], 12u);
}

TEST_F(NirAddrFormat, VariableAddresses)
{
   nir_variable *shared = nir_shader_make_variable(shader, nir_var_mem_shared, glsl_uint_type(), "s");
   // driver_location acts as the variable's byte offset in its memory; the offset formats return
   // it unchanged and generic62 adds the tag base of the mode.
   shared->data.driver_location = 64;
   nir_variable *temp = nir_impl_make_local_var(impl, glsl_uint_type(), "t");
   temp->data.driver_location = 16;
   EXPECT_EQ(words(nir_addr_for_variable(&b, shared, nir_addr_format_offset32))[0], 64u);
   EXPECT_EQ(words(nir_addr_for_variable(&b, shared, nir_addr_format_offset32_in64))[0], 64u);
   EXPECT_EQ(words(nir_addr_for_variable(&b, shared, nir_addr_format_generic62))[0],
             NIR_GENERIC_SHARED_BASE + 64);
   EXPECT_EQ(words(nir_addr_for_variable(&b, temp, nir_addr_format_generic62))[0],
             NIR_GENERIC_TEMP_BASE + 16);
   // Global formats start from the mode's base pointer.
   nir_value *base = nir_addr_for_variable(&b, temp, nir_addr_format_global64);
   // A base pointer is known just at run time, so words() cannot evaluate this address. The test
   // looks at the instructions instead: an addition whose first source is the base pointer load.
   nir_alu_insn *add = nir_insn_as_alu(nir_value_producer(base));
   EXPECT_EQ(add->op, nir_op_iadd);
   nir_insn *ptr = nir_value_producer(add->src[0].src.value);
   ASSERT_EQ(ptr->kind, nir_insn_intrinsic);
   EXPECT_EQ(nir_insn_as_intrinsic(ptr)->intrinsic, nir_intrinsic_load_scratch_base_ptr);
   // The 2x32 format splits the 64-bit base pointer.
   nir_value *split = nir_addr_for_variable(&b, shared, nir_addr_format_global64_2x32);
   EXPECT_EQ(split->num_components, 2u);
   EXPECT_EQ(split->bit_size, 32u);
}

// One deref step's offset in units of 2^shift bytes, with the part that is no such multiple
// sent to the remainder; the address of a deref; the alignment an indirect step keeps.
TEST_F(NirAddrFormat, DerefSteps)
{
   nir_bblock *blk = entry();
   // Eight uints with a stride of 12 bytes, not the natural 4, so that the offsets below show the
   // explicit stride: index 3 is at byte 36.
   nir_variable *var = nir_shader_make_variable(
      shader, nir_var_mem_shared, glsl_array_of(glsl_uint_type(), 8, 12), "a");
   var->data.driver_location = 16;
   nir_value *root = deref_var(blk, var);
   // Appends a deref of one element of the array to the block and hands back the deref instruction
   // itself.
   auto step = [&](nir_value *index) {
      return nir_insn_as_deref(nir_value_producer(deref_array(blk, root, index)));
   };
   b = nir_builder_at(impl, nir_insert_after_block, blk);
   b.fold_constants = true;
   const struct {
      uint64_t index;
      unsigned shift;
      uint64_t offset;
      uint32_t remainder;
   } rows[] = {
      {3, 0, 36, 0},  // bytes
      {2, 3, 3, 0},   // 24 bytes in units of 8
      {1, 3, 0, 12},  // 12 is no multiple of 8: all of it is the remainder
      {4, 2, 12, 0},  // 48 bytes in units of 4
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.index * 100 + r.shift);
      uint32_t remainder = 0;
      nir_value *off = nir_deref_level_offset(&b, step(imm(blk, r.index)), 32, r.shift, &remainder);
      ASSERT_NE(off, nullptr);
      EXPECT_EQ(words(off)[0], r.offset);
      EXPECT_EQ(remainder, r.remainder);
   }
   // A variable step adds nothing; the array step's address is the variable's plus the offset.
   EXPECT_EQ(nir_deref_level_offset(&b, nir_insn_as_deref(nir_value_producer(root)), 32, 0, nullptr),
             nullptr);
   nir_deref_insn *d = step(imm(blk, 2));
   nir_value *parent = nir_explicit_io_deref_address(&b, nir_insn_as_deref(nir_value_producer(root)),
                                                     nullptr, nir_addr_format_offset32);
   // The element is at 2 * 12 = 24 bytes from the start of the array, and the array starts at byte
   // 16.
   EXPECT_EQ(words(nir_explicit_io_deref_address(&b, d, parent, nir_addr_format_offset32))[0],
             16u + 24);
   // An indirect step of stride 12 under a parent aligned (256, 16) is aligned (4, 0).
   nir_deref_insn *indirect = step(uniform_input(blk, 0));
   uint32_t mul = 0, offset = 0;
   // The index is unknown, so the step may be any multiple of 12. The largest power of two that
   // divides all of these is 4, and 16 is a multiple of 4, which leaves an offset of 0.
   ASSERT_TRUE(nir_deref_explicit_alignment(indirect, false, &mul, &offset));
   EXPECT_EQ(mul, 4u);
   EXPECT_EQ(offset, 0u);
}

// Under robust access a step's offset saturates: the address's offset becomes the smaller of
// the parent's offset plus the step and NIR_ADDR_OFFSET_SATURATED, and an index whose product
// with the stride would pass it adds NIR_ADDR_OFFSET_SATURATED. The same for a parent offset
// known while building (the step folds to one constant) and for one computed at run time.
TEST_F(NirAddrFormat, SaturatingDerefSteps)
{
   constexpr uint64_t SAT = NIR_ADDR_OFFSET_SATURATED;
   nir_bblock *blk = entry();
   // Member x lies at byte 8 and the array at byte 16. The huge stride of 0x10000000 brings
   // element 15 to 0xf0000000, while element 16 would need 2^32, one more than 32 bits can hold.
   glsl_member_desc members[2] = {};
   members[0] = {glsl_uint_type(), "x", -1, 0, 8, -1, 0, 0, 0};
   members[1] = {glsl_array_of(glsl_uint_type(), 32, 0x10000000), "a", -1, 0, 16, -1, 0, 0, 0};
   nir_variable *var = nir_shader_make_variable(
      shader, nir_var_mem_ssbo, glsl_struct_of(members, 2, "block", false, 0), "b");
   nir_value *root = deref_var(blk, var);
   const struct {
      const char *name;
      uint64_t parent;
      int member;     // the step: this member, or element `index` of member 1 when -1
      uint64_t index;
      uint64_t offset;
   } rows[] = {
      {"member", 4, 1, 0, 20},
      {"member past the limit", SAT - 4, 0, 0, SAT},
      {"member of a saturated parent", SAT, 0, 0, SAT},
      {"element", 4, -1, 3, 4 + 0x30000000},
      {"element at the limit's stride", 0, -1, 15, 0xf0000000},
      {"element past the limit", 0, -1, 16, SAT},
      {"element whose sum wraps", 0x10000000, -1, 15, SAT},
   };
   for (const auto &r : rows)
      for (bool known : {true, false}) {
         SCOPED_TRACE(std::string(r.name) + (known ? ", parent known" : ", parent computed"));
         // An element is reached through member 1, but just the last deref is passed to the
         // function under test. The array's own 16 bytes are therefore absent from the expected
         // offsets: parent 4 and index 3 give 4 + 0x30000000.
         nir_value *step =
            r.member >= 0 ? deref_struct(blk, root, (uint32_t)r.member)
                          : deref_array(blk, deref_struct(blk, root, 1), imm(blk, r.index));
         b = nir_builder_at(impl, nir_insert_after_block, blk);
         b.fold_constants = known;
         // The computed parent is (parent - 1) + 1 with folding off, so the code under test meets
         // an addition and not a constant, while words() can still evaluate it. For parent 0 the
         // first operand is 0xffffffff and the sum wraps back to 0.
         nir_value *offset = known ? nir_builder_imm_int(&b, r.parent, 32)
                                   : nir_builder_alu_2src(&b, nir_op_iadd,
                                                          nir_builder_imm_int(&b, r.parent - 1, 32),
                                                          nir_builder_imm_int(&b, 1, 32));
         nir_value *parent = nir_builder_vec_from_scalars(
            &b, std::array<nir_scalar_pick, 2>{{{nir_builder_imm_int(&b, 7, 32), 0}, {offset, 0}}}.data(), 2);
         nir_value *addr = nir_explicit_io_deref_address_saturating(
            &b, nir_insn_as_deref(nir_value_producer(step)), parent, nir_addr_format_index_offset32);
         // The index 7 must come through unchanged, also when the offset saturates.
         EXPECT_EQ(words(addr), (addr_words{7, r.offset, 0, 0}));
         if (known) {
            EXPECT_TRUE(nir_value_constant_slots(nir_builder_channel_of(&b, addr, 1)))
               << "a known offset gives a constant";
         }
      }
}

} // namespace
