// Unsigned upper bounds, known trailing zeros and bits read by uses: the edge cases as tables,
// 64-bit values, long chains, and the evaluator oracle: random values inside the operands'
// ranges never give a result above the bound or with fewer trailing zeros than claimed.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "compiler/ir/consteval/nir_const_eval.h"
#include "compiler/ir/analysis/nir_range.h"
#include "interp_test_build.h"

namespace {

// Fixture for the two integer queries, which share one pointer-keyed cache. The helpers build
// single instructions at the end of a block and ask for the bound or the trailing zeros of the
// result.
class NirRangeInt : public InterpTest {
 protected:
   void SetUp() override
   {
      InterpTest::SetUp();
      cache = util_hashmap_create_pointer_keyed(nullptr);
   }
   // The cache is made with a null parent, so it is destroyed here by hand, before the base
   // fixture takes down the shader whose values serve as its keys.
   void TearDown() override
   {
      util_hashmap_destroy(cache, nullptr);
      InterpTest::TearDown();
   }
   // Clearing the cache first makes each answer depend only on the body and the settings of the
   // moment. Tests change shader->info and options between calls, and a bound stored earlier could
   // otherwise be returned for the new settings.
   uint32_t ubound(nir_value *v, uint32_t comp = 0)
   {
      util_hashmap_clear(cache, nullptr);
      return nir_ssa_unsigned_bound_query(shader, cache, v, comp);
   }
   uint32_t tz(nir_value *v, uint32_t comp = 0)
   {
      util_hashmap_clear(cache, nullptr);
      return nir_ssa_known_trailing_zeros(cache, v, comp);
   }
   // A value known only to be at most k.
   nir_value *bounded(nir_bblock *b, uint64_t k, unsigned bits = 32)
   {
      // The unsigned minimum with k gives exactly the range [0, k], whatever the input holds.
      // Successive calls take successive input indices, so two bounded operands of one expression
      // do not stand for the same input.
      return raw(b, nir_op_umin, {uniform_input(b, next_input++, 1, bits), imm(b, k, bits)}, bits);
   }
   // An ALU instruction with an explicit result bit size.
   nir_value *raw(nir_bblock *b, uint32_t opcode, std::initializer_list<nir_value *> srcs,
                  unsigned bits)
   {
      // The caller gives the result size because it can differ from that of the operands: u2u8
      // needs 8 whatever it reads, and bit_count of a 64-bit value needs 32. The result has one
      // component.
      nir_alu_insn *a = nir_alu_alloc(shader, opcode);
      unsigned i = 0;
      for (nir_value *v : srcs)
         a->src[i++].src.value = v;
      nir_value_setup(&a->insn, &a->def, 1, bits);
      nir_instr_place_at_cursor(nir_insert_after_block, b, &a->insn);
      return &a->def;
   }
   util_hashmap *cache = nullptr;
   // Counts up over a whole test and is shared by bounded() and the multiples of the trailing-zero
   // oracle.
   uint32_t next_input = 0;
};

TEST_F(NirRangeInt, UnsignedBoundEdgeCases)
{
   nir_bblock *b = entry();
   // 8 * 8 * 1 is 64 invocations, so the largest local index is 63. The same sizes feed the
   // subgroup and global id checks further down.
   shader->info.workgroup_size[0] = 8;
   shader->info.workgroup_size[1] = 8;
   shader->info.workgroup_size[2] = 1;
   // Some rows worked out: 100 needs 7 bits, so an ior with 3 stays within 127. 0x20000000 << 3
   // can wrap, which leaves only the three low bits known clear: 0xfffffff8. A bfm of up to 4 bits
   // at offset 8 is 0xf << 8. 0x42c90000 is the float 100.5, which truncates to 100; this works
   // because non-negative floats order like their bit patterns.
   struct {
      const char *name;
      nir_value *value;
      uint32_t expected;
   } cases[] = {
      {"local invocation index 8x8x1", sysval(b, nir_intrinsic_load_local_invocation_index), 63},
      {"iand with 0xff0", op(b, nir_op_iand, {bounded(b, 0x1000), imm(b, 0xff0)}), 0xff0},
      {"ior of 100 and 3", op(b, nir_op_ior, {bounded(b, 100), bounded(b, 3)}), 127},
      {"ishl overflowing by 3", op(b, nir_op_ishl, {bounded(b, 0x20000000), imm(b, 3)}), 0xfffffff8},
      {"umod by at most 8", op(b, nir_op_umod, {uniform_input(b, 9), bounded(b, 8)}), 7},
      {"udiv by 0", op(b, nir_op_udiv, {uniform_input(b, 9), imm(b, 0)}), 0},
      {"udiv by 4", op(b, nir_op_udiv, {bounded(b, 100), imm(b, 4)}), 25},
      {"extract_i8 of 0xff", op(b, nir_op_extract_i8, {bounded(b, 0xff), imm(b, 0)}), 0xffffffff},
      {"extract_u8", op(b, nir_op_extract_u8, {uniform_input(b, 9), imm(b, 1)}), 0xff},
      {"iadd overflow", op(b, nir_op_iadd, {bounded(b, 0xfffffff0), bounded(b, 0x20)}), 0xffffffff},
      {"imul", op(b, nir_op_imul, {bounded(b, 100), bounded(b, 30)}), 3000},
      {"bcsel", op(b, nir_op_bcsel, {imm(b, 1, 1), bounded(b, 5), bounded(b, 9)}), 9},
      {"ushr by 4", op(b, nir_op_ushr, {bounded(b, 0x1000), imm(b, 4)}), 0x100},
      {"ishr of a non-negative value", op(b, nir_op_ishr, {bounded(b, 0x1000), imm(b, 4)}), 0x100},
      {"ishr of a possibly negative value", op(b, nir_op_ishr, {uniform_input(b, 9), imm(b, 4)}),
       0xffffffff},
      {"bit_count", op(b, nir_op_bit_count, {bounded(b, 1000)}), 10},
      {"ubfe", op(b, nir_op_ubfe, {uniform_input(b, 9), imm(b, 3), bounded(b, 5)}), 31},
      {"bfm with a constant offset", op(b, nir_op_bfm, {bounded(b, 4), imm(b, 8)}), 0xf00},
      {"fsat", op(b, nir_op_fsat, {uniform_input(b, 9)}), 0x3f800000},
      {"f2u32 of at most 100.5", op(b, nir_op_f2u32, {bounded(b, 0x42c90000)}), 100},
      {"u2u8", raw(b, nir_op_u2u8, {uniform_input(b, 9)}, 8), 0xff},
      {"unknown", uniform_input(b, 9), 0xffffffff},
   };
   for (auto &c : cases) {
      SCOPED_TRACE(c.name);
      // Equality checks tightness as well as correctness: a rule that becomes looser but still
      // holds fails here, while the oracle below would accept it.
      EXPECT_EQ(ubound(c.value), c.expected);
   }
   // A variable workgroup size with an invocation limit of 1024.
   shader->info.workgroup_size_variable = 1;
   // With a variable size the 8x8x1 above no longer counts, and the limit alone bounds the index:
   // 1024 - 1 = 1023.
   options.workgroup_invocation_limit = 1024;
   EXPECT_EQ(ubound(sysval(b, nir_intrinsic_load_local_invocation_index)), 1023u);
   // Both settings go back, since the checks below count on the fixed size of 64 invocations.
   options.workgroup_invocation_limit = 0;
   shader->info.workgroup_size_variable = 0;
   // Subgroup sizes, workgroup ids, samples.
   shader->info.max_subgroup_size = 32;
   // The smallest subgroup size gives the largest number of subgroups: 64 invocations / 8 = 8, so
   // ids end at 7. The largest size, 32, bounds the invocation index (31) and the size itself
   // (32).
   shader->info.min_subgroup_size = 8;
   EXPECT_EQ(ubound(sysval(b, nir_intrinsic_load_subgroup_invocation)), 31u);
   EXPECT_EQ(ubound(sysval(b, nir_intrinsic_load_subgroup_size)), 32u);
   EXPECT_EQ(ubound(sysval(b, nir_intrinsic_load_num_subgroups)), 8u);
   EXPECT_EQ(ubound(sysval(b, nir_intrinsic_load_subgroup_id)), 7u);
   // No limit on the workgroup count has been set yet, so the count may be 0xffffffff and the last
   // id is one less.
   EXPECT_EQ(ubound(sysval(b, nir_intrinsic_load_workgroup_id, 3)), 0xfffffffeu);
   // Only component 1 gets a limit. Its workgroup id ends at 65534 and its global id at 8 * 65535
   // - 1, while component 0 stays without a limit and its global id can take any 32-bit value.
   options.workgroup_count_limit[1] = 65535;
   EXPECT_EQ(ubound(sysval(b, nir_intrinsic_load_workgroup_id, 3), 1), 65534u);
   EXPECT_EQ(ubound(sysval(b, nir_intrinsic_load_global_invocation_id, 3), 1), 8u * 65535 - 1);
   EXPECT_EQ(ubound(sysval(b, nir_intrinsic_load_global_invocation_id, 3), 0), 0xffffffffu);
}

// A loop counter i = phi(0, i + 1) in a loop header: the header phi caches the maximum first,
// so a cycle ends there and the bound is the maximum, not a false result of the cycle. A phi
// after an if takes the larger bound of its sources.
TEST_F(NirRangeInt, PhisAndCycles)
{
   nir_bblock *b0 = entry();
   nir_value *zero = imm(b0, 0), *one = imm(b0, 1);
   nir_loop_node *loop = add_loop(b0);
   nir_bblock *header = body_block(loop);
   // The phi is made before it has sources or a place, because the comparison and the increment
   // below read its def. The sources follow once i1 exists, and only then does the phi go into the
   // header.
   nir_phi_insn *i = phi();
   nir_if_node *nif = add_if(header, op(header, nir_op_ige, {&i->def, imm(header, 10)}));
   brk(then_block(nif));
   nir_bblock *latch = block_after(&nif->cf);
   nir_value *i1 = op(latch, nir_op_iadd, {&i->def, one});
   phi_src(i, b0, zero);
   phi_src(i, latch, i1);
   place_phi(header, i);
   // The break at i >= 10 keeps the real counter at 10 or below, but the bound does not draw on
   // loop conditions. Through the addition, the cycle yields the 32-bit maximum.
   EXPECT_EQ(ubound(&i->def), 0xffffffffu);

   nir_bblock *after = block_after(&loop->cf);
   nir_if_node *pick = add_if(after, op(after, nir_op_ine, {uniform_input(after, 0), zero}));
   // Each bounded value is made in the branch that it reaches the merge phi from. Either branch
   // may run, so the answer is max(40, 70) = 70.
   nir_value *a = bounded(then_block(pick), 40);
   nir_value *c = bounded(else_block(pick), 70);
   nir_bblock *merge = block_after(&pick->cf);
   nir_phi_insn *m = phi();
   phi_src(m, then_block(pick), a);
   phi_src(m, else_block(pick), c);
   place_phi(merge, m);
   EXPECT_EQ(ubound(&m->def), 70u);
   output(merge, 0, &m->def);
}

// A loop phi whose sources are selections and phis of bounded values: their leaves are
// collected and the largest bound is the phi's.
TEST_F(NirRangeInt, LoopPhiCollectsSelections)
{
   nir_bblock *b0 = entry();
   nir_value *init = bounded(b0, 5);
   nir_loop_node *loop = add_loop(b0);
   nir_bblock *header = body_block(loop);
   nir_phi_insn *p = phi();
   nir_if_node *nif = add_if(header, op(header, nir_op_ine, {uniform_input(header, 20), imm(header, 0)}));
   brk(then_block(nif));
   nir_bblock *latch = block_after(&nif->cf);
   // The latch source either takes a new value of at most 17 or keeps p itself. Reading p again
   // adds no new value to the set, unlike the addition in the test above, so this cycle does not
   // force the maximum.
   nir_value *sel = op(latch, nir_op_bcsel, {op(latch, nir_op_ieq, {&p->def, imm(latch, 3)}),
                                             bounded(latch, 17), &p->def});
   phi_src(p, b0, init);
   phi_src(p, latch, sel);
   place_phi(header, p);
   // The leaves are the initial value, at most 5, and the selected one, at most 17.
   EXPECT_EQ(ubound(&p->def), 17u);
}

// The 64-bit values: the maximum of a 64-bit value is its own, so shifting an unknown 64-bit
// value right by 32 and narrowing it leaves it unknown; a known narrow bound survives.
TEST_F(NirRangeInt, SixtyFourBitValues)
{
   nir_bblock *b = entry();
   nir_value *x = uniform_input(b, 0, 1, 64);
   // 32 unknown bits remain after the shift, which is all that a u2u32 can hold, so the narrowed
   // value has no useful bound. Treating x as if its maximum were 0xffffffff would wrongly give 0
   // here.
   nir_value *s32 = raw(b, nir_op_ushr, {x, imm(b, 32)}, 64);
   EXPECT_EQ(ubound(raw(b, nir_op_u2u32, {s32}, 32)), 0xffffffffu);
   // 64 - 40 leaves 24 bits, hence 0xffffff. The narrowing on the next check keeps that bound
   // because it fits in 32 bits.
   EXPECT_EQ(ubound(raw(b, nir_op_ushr, {x, imm(b, 40)}, 64)), 0xffffffu);
   EXPECT_EQ(ubound(raw(b, nir_op_u2u32, {raw(b, nir_op_ushr, {x, imm(b, 40)}, 64)}, 32)),
             0xffffffu);
   // An arithmetic shift of a 64-bit value that may be negative is unknown.
   EXPECT_EQ(ubound(raw(b, nir_op_ishr, {x, imm(b, 40)}, 64)), 0xffffffffu);
   // A limit of 33 bits: too wide for the 32-bit answer, yet useful to the instructions that read
   // it. Shifted right by 8 it is 0x1234567, and the arithmetic shift agrees because bit 63 is
   // known to be clear.
   nir_value *small = bounded(b, 0x123456789ull, 64);
   // For a 64-bit value this answer means that no bound fits, not that the value is at most
   // 0xffffffff. The oracle below skips it for that reason.
   EXPECT_EQ(ubound(small), 0xffffffffu); // does not fit 32 bits
   EXPECT_EQ(ubound(raw(b, nir_op_ushr, {small, imm(b, 8)}, 64)), 0x1234567u);
   EXPECT_EQ(ubound(raw(b, nir_op_ishr, {small, imm(b, 8)}, 64)), 0x1234567u);
   EXPECT_EQ(ubound(raw(b, nir_op_bit_count, {small}, 32)), 33u);
   // Through one cache: a wide bound is kept as the maximum of its size, which stays a bound.
   nir_value *narrow = raw(b, nir_op_ushr, {small, imm(b, 8)}, 64);
   // From here the cache is deliberately kept between two queries, so the helper, which clears it,
   // is not used. The second query can find the widened bound of small and may give more than
   // 0x1234567, hence the check for at least that value.
   util_hashmap_clear(cache, nullptr);
   EXPECT_EQ(nir_ssa_unsigned_bound_query(shader, cache, small, 0), 0xffffffffu);
   EXPECT_GE(nir_ssa_unsigned_bound_query(shader, cache, narrow, 0), 0x1234567u);
   EXPECT_EQ(ubound(raw(b, nir_op_b2i32, {imm(b, 1, 1)}, 32)), 1u);
}

TEST_F(NirRangeInt, TrailingZeroEdgeCases)
{
   nir_bblock *b = entry();
   nir_value *x = uniform_input(b, 0), *y = uniform_input(b, 1);
   // x8 has 3 known zeros and y4 has 2. Multiplying adds them (5), an iand keeps the larger count
   // (3 against none for y), and iadd and bcsel keep the smaller (2).
   nir_value *x8 = op(b, nir_op_imul, {x, imm(b, 8)});
   nir_value *y4 = op(b, nir_op_ishl, {y, imm(b, 2)});
   // A constant 0 counts as many zeros as it has bits. Right shifts take zeros away and stop at
   // none: 4 - 2 = 2, but 3 - 5 gives 0. An unknown left shift can only add zeros, so 3 survives,
   // whereas an unknown right shift may remove them all. 20 + 20 is capped at the 32 bits of the
   // result.
   struct {
      const char *name;
      nir_value *value;
      uint32_t expected;
   } cases[] = {
      {"imul(8x, 4y)", op(b, nir_op_imul, {x8, y4}), 5},
      {"iand(8x, y)", op(b, nir_op_iand, {x8, y}), 3},
      {"constant 0", imm(b, 0), 32},
      {"constant 0 at 16 bits", imm(b, 0, 16), 16},
      {"constant 0x40", imm(b, 0x40), 6},
      {"ushr(16x, 2)", op(b, nir_op_ushr, {op(b, nir_op_imul, {x, imm(b, 16)}), imm(b, 2)}), 2},
      {"ushr(8x, 5)", op(b, nir_op_ushr, {x8, imm(b, 5)}), 0},
      {"ishl by an unknown count", op(b, nir_op_ishl, {x8, y}), 3},
      {"ushr by an unknown count", op(b, nir_op_ushr, {x8, y}), 0},
      {"iadd(8x, 4y)", op(b, nir_op_iadd, {x8, y4}), 2},
      {"bcsel", op(b, nir_op_bcsel, {imm(b, 1, 1), x8, y4}), 2},
      {"imul saturates at the bit size", op(b, nir_op_imul, {op(b, nir_op_ishl, {x, imm(b, 20)}),
                                                             op(b, nir_op_ishl, {y, imm(b, 20)})}),
       32},
      {"unknown", x, 0},
   };
   for (auto &c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(tz(c.value), c.expected);
   }
}

// 100,000 dependent values through both integer queries.
TEST_F(NirRangeInt, LongChains)
{
   nir_bblock *b = entry();
   nir_value *v = bounded(b, 1);
   nir_value *t = op(b, nir_op_ishl, {uniform_input(b, 5), imm(b, 4)});
   nir_value *zero = imm(b, 0), *big = imm(b, 0xfff0);
   // Neither answer may drift along the chain. Adding 0 keeps the bound at 1 and the umin with
   // 1000 does not lower it; 0xfff0 has 4 trailing zeros, the same as t. A query that recursed per
   // operand would need a native stack frame for each link.
   for (unsigned i = 0; i < 100000; i++) {
      v = op(b, nir_op_umin, {op(b, nir_op_iadd, {v, zero}), imm(b, 1000)});
      t = op(b, nir_op_iand, {t, big});
   }
   EXPECT_EQ(ubound(v), 1u);
   EXPECT_EQ(tz(t), 4u);
}

// ---- The evaluator oracle -------------------------------------------------------------------------

struct int_oracle_case {
   uint32_t op;
   // Used for operands and results whose size the opcode table leaves open. For bit_count at 64 it
   // sizes the operand, while the result takes the size from the table.
   unsigned bits;
   // Needs one letter for each input of the opcode.
   const char *operands; // per operand: 'b' bounded input, 'c' constant
};

// Each round draws limits, asks for one bound and then evaluates 2000 operand tuples within those
// limits: 60 rounds give 120,000 samples per case.
TEST_F(NirRangeInt, BoundsHoldOnValuesInTheirRanges)
{
   const int_oracle_case cases[] = {
      {nir_op_iadd, 32, "bb"}, {nir_op_iadd, 64, "bb"}, {nir_op_imul, 32, "bb"},
      {nir_op_imul, 64, "bb"}, {nir_op_umin, 32, "bb"}, {nir_op_umax, 32, "bb"},
      {nir_op_imax, 32, "bb"}, {nir_op_imin, 32, "bb"}, {nir_op_iand, 32, "bb"},
      {nir_op_iand, 32, "bc"}, {nir_op_ior, 32, "bb"}, {nir_op_ixor, 32, "bb"},
      {nir_op_ishl, 32, "bb"}, {nir_op_ishl, 32, "bc"}, {nir_op_ishl, 64, "bc"},
      {nir_op_ushr, 32, "bc"}, {nir_op_ushr, 32, "bb"}, {nir_op_ushr, 64, "bc"},
      {nir_op_ishr, 32, "bc"}, {nir_op_ishr, 32, "bb"}, {nir_op_ishr, 64, "bc"},
      {nir_op_udiv, 32, "bc"}, {nir_op_udiv, 32, "bb"}, {nir_op_umod, 32, "bb"},
      {nir_op_bcsel, 32, "cbb"}, {nir_op_extract_u8, 32, "bc"}, {nir_op_extract_u16, 32, "bc"},
      {nir_op_extract_i8, 32, "bc"}, {nir_op_extract_i16, 32, "bc"}, {nir_op_bit_count, 32, "b"},
      {nir_op_bit_count, 64, "b"}, {nir_op_bfm, 32, "bb"}, {nir_op_bfm, 32, "bc"},
      {nir_op_ubfe, 32, "bbb"}, {nir_op_bfi, 32, "cbb"}, {nir_op_bfi, 32, "bbb"},
      {nir_op_bitfield_select, 32, "cbb"}, {nir_op_bitfield_select, 32, "bbb"},
      {nir_op_f2u32, 32, "b"}, {nir_op_f2i32, 32, "b"}, {nir_op_fmul, 32, "bb"},
      {nir_op_u2u8, 8, "b"}, {nir_op_u2u16, 16, "b"}, {nir_op_u2u32, 32, "b"},
   };
   std::mt19937_64 rng(45);
   std::string failures;
   for (const int_oracle_case &c : cases) {
      const nir_alu_op_info &info = nir_alu_op_table[c.op];
      // Counts violations over all the rounds of a case, so that only the first one is written
      // out.
      unsigned bad = 0;
      for (unsigned round = 0; round < 60; round++) {
         nir_bblock *b = entry();
         nir_alu_insn *a = nir_alu_alloc(shader, c.op);
         uint64_t limits[3] = {};
         bool is_const[3] = {};
         for (unsigned i = 0; i < info.num_inputs; i++) {
            unsigned bits = nir_alu_type_bit_size(info.input_types[i]);
            if (!bits)
               bits = (c.op == nir_op_u2u8 || c.op == nir_op_u2u16 || c.op == nir_op_u2u32)
                         ? (rng() % 2 ? 64 : 32)
                         : c.bits;
            if (nir_alu_type_base(info.input_types[i]) == nir_type_bool)
               bits = 1;
            if (c.op == nir_op_f2u32 || c.op == nir_op_f2i32 || c.op == nir_op_fmul)
               bits = 32;
            // Shifting a 64-bit one by 64 is undefined, so the full width needs its own branch.
            const uint64_t mask = bits == 64 ? UINT64_MAX : (UINT64_C(1) << bits) - 1;
            // Limits of every magnitude: a random number of low bits, sometimes tiny.
            uint64_t k = rng() & (bits >= 64 ? UINT64_MAX : mask);
            // Without this shift nearly all limits would be close to the top of the range.
            // Dropping 0 to 31 bits of a 32-bit draw gives limits of every length, so that sums
            // and products often do not overflow.
            k >>= rng() % (bits > 1 ? bits : 1);
            // These opcodes read the limit as float bits. Two draws in three stay below
            // 0x4f800000, which is 2^32, and so are non-negative floats that fit an unsigned
            // result; the rest are arbitrary patterns, negative numbers and NaNs included.
            if (c.op == nir_op_fmul || c.op == nir_op_f2u32 || c.op == nir_op_f2i32)
               k = rng() % 3 ? (rng() % 0x4f800000u) : (rng() & 0xffffffffu);
            is_const[i] = c.operands[i] == 'c';
            limits[i] = k & mask;
            a->src[i].src.value = is_const[i] ? imm(b, limits[i], bits) : bounded(b, limits[i], bits);
         }
         nir_value_setup(&a->insn, &a->def, 1,
                         nir_alu_type_bit_size(info.output_type) ? nir_alu_type_bit_size(info.output_type)
                                                                 : c.bits);
         nir_instr_place_at_cursor(nir_insert_after_block, b, &a->insn);
         const uint64_t bound = ubound(&a->def);
         // When the opcode fixes its result size, the evaluator is told the operand size instead.
         // A bit_count of a 64-bit value is evaluated at 64, not at the 32 of its result.
         const unsigned eval_bits =
            nir_alu_type_bit_size(info.output_type) ? a->src[0].src.value->bit_size : c.bits;
         for (unsigned s = 0; s < 2000; s++) {
            nir_const_slot src[3][16] = {};
            const nir_const_slot *ptrs[3] = {src[0], src[1], src[2]};
            for (unsigned i = 0; i < info.num_inputs; i++) {
               const uint64_t k = limits[i];
               uint64_t v = k;
               if (!is_const[i]) {
                  // A quarter of the draws are 0 and a quarter are the limit itself, since extreme
                  // results tend to come from the ends of the ranges. The test for UINT64_MAX is
                  // needed because k + 1 would wrap to 0 and the modulo would divide by zero.
                  const unsigned pick = rng() % 4;
                  v = pick == 0 ? 0 : pick == 1 ? k : (k == UINT64_MAX ? rng() : rng() % (k + 1));
               }
               src[i][0].u64 = v;
            }
            nir_const_slot out[16] = {};
            nir_const_eval_alu_opcode(c.op, out, nullptr, 1, eval_bits, ptrs, 0);
            const unsigned rbits = a->def.bit_size;
            // Slots are 64 bits wide, so only the bits that belong to the result are compared.
            const uint64_t r = out[0].u64 & (rbits == 64 ? UINT64_MAX : (UINT64_C(1) << rbits) - 1);
            // 0xffffffff claims nothing: a 32-bit result cannot exceed it, and for a 64-bit one it
            // means unknown.
            if (bound != 0xffffffffu && r > bound && !bad++) {
               failures += std::string(info.name) + "/" + std::to_string(c.bits) + " " + c.operands +
                           ": limits " + std::to_string(limits[0]) + " " + std::to_string(limits[1]) +
                           " " + std::to_string(limits[2]) + " bound " + std::to_string(bound) +
                           " operands " + std::to_string(src[0][0].u64) + " " +
                           std::to_string(src[1][0].u64) + " " + std::to_string(src[2][0].u64) +
                           " gave " + std::to_string(r) + "\n";
            }
         }
      }
   }
   EXPECT_EQ(failures, "");
}

TEST_F(NirRangeInt, TrailingZerosHoldOnMultiples)
{
   const uint32_t ops[] = {nir_op_iadd, nir_op_ior, nir_op_ixor, nir_op_iand, nir_op_imul,
                           nir_op_bcsel, nir_op_ishl, nir_op_ishr, nir_op_ushr};
   std::mt19937_64 rng(46);
   std::string failures;
   for (uint32_t opc : ops) {
      for (unsigned bits : {32u, 64u}) {
         for (unsigned round = 0; round < 40; round++) {
            nir_bblock *b = entry();
            const bool shift = opc == nir_op_ishl || opc == nir_op_ishr || opc == nir_op_ushr;
            const unsigned t0 = rng() % bits, t1 = rng() % bits, s = rng() % bits;
            // Multiples of 2^t: input << t.
            auto multiple = [&](unsigned t) {
               // This shift is there for the analysis alone. The evaluator never runs it; sample()
               // below makes operands of the same form directly, so both must use the same t.
               return raw(b, nir_op_ishl, {uniform_input(b, next_input++, 1, bits), imm(b, t)}, bits);
            };
            nir_alu_insn *a = nir_alu_alloc(shader, opc);
            if (opc == nir_op_bcsel) {
               // The condition is constant in the body, but the samples take either side, so the
               // claim has to hold for both multiples.
               a->src[0].src.value = imm(b, 1, 1);
               a->src[1].src.value = multiple(t0);
               a->src[2].src.value = multiple(t1);
            } else {
               a->src[0].src.value = multiple(t0);
               // Shift counts are constants and the samples use the same s, which lets the
               // analysis claim an exact change in the number of zeros.
               a->src[1].src.value = shift ? imm(b, s) : multiple(t1);
            }
            nir_value_setup(&a->insn, &a->def, 1, bits);
            nir_instr_place_at_cursor(nir_insert_after_block, b, &a->insn);
            const uint32_t claimed = tz(&a->def);
            for (unsigned k = 0; k < 500; k++) {
               nir_const_slot src[3][16] = {};
               const nir_const_slot *ptrs[3] = {src[0], src[1], src[2]};
               auto sample = [&](unsigned t) { return t >= 64 ? 0 : rng() << t; };
               if (opc == nir_op_bcsel) {
                  src[0][0].u64 = rng() & 1;
                  src[1][0].u64 = sample(t0);
                  src[2][0].u64 = sample(t1);
               } else {
                  src[0][0].u64 = sample(t0);
                  src[1][0].u64 = shift ? s : sample(t1);
               }
               nir_const_slot out[16] = {};
               nir_const_eval_alu_opcode(opc, out, nullptr, 1, bits, ptrs, 0);
               const uint64_t r = out[0].u64 & (bits == 64 ? UINT64_MAX : (UINT64_C(1) << bits) - 1);
               // Zero has no lowest set bit and __builtin_ctzll is undefined for it, so it counts
               // as a multiple of every power up to the bit size.
               const unsigned actual = r ? (unsigned)__builtin_ctzll(r) : bits;
               // More zeros than claimed are fine. With 5 claimed, a result of 96 (5 zeros) passes
               // and 48 (4 zeros) fails.
               if (actual < claimed) {
                  failures += std::string(nir_alu_op_table[opc].name) + "/" + std::to_string(bits) +
                              " t " + std::to_string(t0) + " " + std::to_string(t1) + " s " +
                              std::to_string(s) + " claimed " + std::to_string(claimed) + " got " +
                              std::to_string(actual) + "\n";
                  // Leaves only the sampling loop, so each round can report one failure.
                  break;
               }
            }
         }
      }
   }
   EXPECT_EQ(failures, "");
}

// ---- Bits read by uses ------------------------------------------------------------------------------

TEST_F(NirRangeInt, BitsReadEdgeCases)
{
   nir_bblock *b = entry();
   struct {
      const char *name;
      // Built when the case is reached rather than with the table, because the answer depends on
      // the uses of the value, which the function adds after making it. Each function makes its
      // own value.
      std::function<nir_value *()> build; // returns the value whose reads are asked
      uint64_t expected;
   } cases[] = {
      {"only use u2u8",
       [&] {
          nir_value *x = uniform_input(b, 0);
          output(b, 1, raw(b, nir_op_u2u8, {x}, 8));
          return x;
       },
       0xff},
      {"iand 0xffff feeding iadd",
       [&] {
          nir_value *x = uniform_input(b, 0);
          // The iadd needs all 32 bits of the iand, but the mask lets only the low 16 bits of x
          // through.
          output(b, 1, op(b, nir_op_iadd, {op(b, nir_op_iand, {x, imm(b, 0xffff)}), imm(b, 1)}));
          return x;
       },
       0xffff},
      {"if condition only",
       [&] {
          nir_value *c = op(b, nir_op_ine, {uniform_input(b, 0), imm(b, 0)});
          // The if does use the value but adds no bits to the mask, so an answer of 0 does not
          // show that a value is unused.
          nir_if_node *nif = add_if(b, c);
          (void)nif;
          return c;
       },
       0},
      {"two components",
       [&] {
          nir_value *x = uniform_input(b, 0, 2);
          // Only the low byte of component 0 is read, yet every bit is reported: a value with
          // several components is not narrowed.
          output(b, 1, raw(b, nir_op_u2u8, {comp(b, x, 0)}, 8));
          return x;
       },
       0xffffffff},
      {"ishl 8 into u2u16",
       [&] {
          nir_value *x = uniform_input(b, 0);
          // The u2u16 keeps result bits 0 to 15. The low 8 of them are shifted-in zeros and the
          // others come from bits 0 to 7 of x.
          output(b, 1, raw(b, nir_op_u2u16, {op(b, nir_op_ishl, {x, imm(b, 8)})}, 16));
          return x;
       },
       0xff},
      {"extract_i8 byte 1 read whole",
       [&] {
          nir_value *x = uniform_input(b, 0);
          output(b, 1, op(b, nir_op_extract_i8, {x, imm(b, 1)}));
          return x;
       },
       0xff00},
      {"ushr 8 into u2u8",
       [&] {
          nir_value *x = uniform_input(b, 0);
          output(b, 1, raw(b, nir_op_u2u8, {op(b, nir_op_ushr, {x, imm(b, 8)})}, 8));
          return x;
       },
       0xff00},
      {"ishr 28 read whole keeps the sign",
       [&] {
          nir_value *x = uniform_input(b, 0);
          // Result bits 0 to 3 come from bits 28 to 31 of x, and all the higher ones are copies of
          // bit 31, so nothing below bit 28 matters.
          output(b, 1, op(b, nir_op_ishr, {x, imm(b, 28)}));
          return x;
       },
       0xf0000000},
      {"shift count",
       [&] {
          nir_value *s = uniform_input(b, 0);
          // A 32-bit shift uses only the low 5 bits of its count.
          output(b, 1, op(b, nir_op_ishl, {uniform_input(b, 2), s}));
          return s;
       },
       0x1f},
      {"bcsel condition",
       [&] {
          nir_value *c = uniform_input(b, 0, 1, 1);
          output(b, 1, op(b, nir_op_bcsel, {c, imm(b, 1), imm(b, 2)}));
          return c;
       },
       1},
      {"i2i64 read high",
       [&] {
          nir_value *x = uniform_input(b, 0, 1, 16);
          // The upper half of the 32 bits read consists of copies of the sign, bit 15 of x, so the
          // answer stays within the 16 bits that x has.
          output(b, 1, raw(b, nir_op_u2u32, {raw(b, nir_op_i2i64, {x}, 64)}, 32));
          return x;
       },
       0xffff},
      {"ubfe field 4 at 8",
       [&] {
          nir_value *x = uniform_input(b, 0);
          // A field of 4 bits at offset 8 is 0xf << 8.
          output(b, 1, op(b, nir_op_ubfe, {x, imm(b, 8), imm(b, 4)}));
          return x;
       },
       0xf00},
      {"imul24",
       [&] {
          nir_value *x = uniform_input(b, 0);
          output(b, 1, op(b, nir_op_imul24, {x, uniform_input(b, 3)}));
          return x;
       },
       0xffffff},
      {"shuffle lane operand",
       [&] {
          nir_value *lane = uniform_input(b, 0);
          output(b, 1, val(b, nir_intrinsic_shuffle, {uniform_input(b, 4), lane}));
          return lane;
       },
       0x7f},
      {"iadd reads everything",
       [&] {
          nir_value *x = uniform_input(b, 0);
          output(b, 1, op(b, nir_op_iadd, {x, x}));
          return x;
       },
       0xffffffff},
   };
   for (auto &c : cases) {
      SCOPED_TRACE(c.name);
      nir_value *v = c.build();
      const uint64_t expected = c.expected;
      EXPECT_EQ(nir_value_bits_read_mask(v), expected);
   }
   // Depth 0 answers every bit at once.
   nir_value *x = uniform_input(b, 0, 1, 16);
   output(b, 1, raw(b, nir_op_u2u8, {x}, 8));
   // Following the single use would give 0xff. With no depth left the answer is every bit of the
   // 16-bit value, which is still correct, only less precise.
   EXPECT_EQ(nir_value_bits_read_mask_depth(x, 0), 0xffffu);
   // A constant component is read at its own bit size: of 0x1ff only the low 8 bits come back.
   EXPECT_EQ(nir_const_component_u64(imm(b, 0x1ff, 8), 0), 0xffu);
}

} // namespace
