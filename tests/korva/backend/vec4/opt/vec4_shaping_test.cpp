// The vec4 peephole, shaping, lowering and coalescing passes: each case builds a small program,
// runs one pass and checks the instructions it left; where the program computes values, the
// vec4-IR interpreter runs it before and after the pass on the same random inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/vec4/opt/pav_vec4_passes.h"
#include "vec4_interp.h"
#include "vec4_ra_kit.h"

namespace {

// Omitted operands default to bad_vsrc(), and the three-source emitter is used even for moves, so
// several cases can check that an unused slot is PAV_BAD_FILE. The returned pointer lets a case
// set saturate, predicate or size_written after the emit, and later see what a pass did to that
// same record.
pav_vec4_insn *emit(vec4_fixture &f, unsigned opcode, const pav_vec4_dst &d,
                    const pav_vec4_src &a = bad_vsrc(), const pav_vec4_src &b = bad_vsrc(),
                    const pav_vec4_src &c = bad_vsrc()) {
  return pav_vec4_visitor_emit_op3(f.v, opcode, d, a, b, c);
}

// The program as it stands, copied so that a pass changing the records leaves it alone.
struct snapshot {
  // program.insns points into this container. A deque keeps references to its elements valid
  // across push_back, while a vector could reallocate and leave the earlier pointers dangling. A
  // copied snapshot would still point into the source object's records, so each case keeps one
  // local.
  std::deque<pav_vec4_insn> records;
  vec4_program program;
  explicit snapshot(const pav::vec4_visitor *v) {
    // This first view holds pointers to the visitor's live instructions, which a pass edits in
    // place. Only the loop's by-value copies make the snapshot independent of those edits, so it
    // has to be built before the pass runs.
    const vec4_program now = vec4_program_of(v);
    program.vgrf_sizes = now.vgrf_sizes;
    for (const pav_vec4_insn *i : now.insns) {
      records.push_back(*i);
      program.insns.push_back(&records.back());
    }
  }
};

// Flattens the blocks into one list of live instructions, so the indices used by the cases count
// across block boundaries. The list does not follow later changes, so it is taken again after a
// pass that inserts or removes instructions.
std::vector<pav_vec4_insn *> all_insns(pav::vec4_visitor *v) {
  std::vector<pav_vec4_insn *> out;
  pav_vec4_for_each_insn_safe(v, [&](pav_bblock *, pav_vec4_insn *i) { out.push_back(i); });
  return out;
}

// Runs the program before and after on the same inputs; the outputs must agree.
void expect_same(const snapshot &before, pav::vec4_visitor *v, std::vector<uint32_t> inputs,
                 std::vector<uint32_t> outputs, unsigned verx10 = 70, unsigned uniform_bytes = 0,
                 unsigned element_bytes = 4) {
  // element_bytes is 4 by default, and the cases that compute in DF pass 8. Registers that an
  // instruction writes only in part belong in inputs as well as outputs, so that the channels it
  // leaves alone have defined contents to compare.
  vec4_diff_spec spec;
  spec.element_bytes = element_bytes;
  spec.input_vgrfs = std::move(inputs);
  spec.output_vgrfs = std::move(outputs);
  spec.uniform_bytes = uniform_bytes;
  spec.verx10 = verx10;
  // The second program is read from the visitor at this moment, so the call has to come after the
  // pass, with the snapshot taken before it.
  const vec4_diff_result r = vec4_interp_diff(before.program, vec4_program_of(v), spec);
  EXPECT_TRUE(r.same) << r.message;
}

pav_vec4_src uniform_src(unsigned nr, unsigned type = PAV_TYPE_F) {
  return typed_src(PAV_UNIFORM, nr, type);
}

// Works on a copy of the destination, so the caller's register keeps its own mask and one register
// can be written through several masks in turn.
pav_vec4_dst with_mask(pav_vec4_dst d, unsigned mask) {
  d.writemask = mask & 15;
  return d;
}

constexpr unsigned XY = PAV_WRITEMASK_X | PAV_WRITEMASK_Y;
constexpr unsigned ZW = PAV_WRITEMASK_Z | PAV_WRITEMASK_W;

} // namespace

// ---- Swizzle reduction -------------------------------------------------------------------------

TEST(Vec4Shaping, ReduceSwizzleReadsOnlyTheChannelsUsed) {
  // The unused positions repeat a channel that is read. DP2 reads two positions whatever its write
  // mask, so (3,2,1,0) becomes (3,2,2,2). ADD reads the positions it writes: under mask Z only
  // position 2 counts, and xyzw becomes zzzz, which also fills the positions before it. DP4 reads
  // all four, so its row has nothing to reduce.
  const struct {
    unsigned opcode, mask, swizzle, reduced;
  } cases[] = {
    {PAV_OPCODE_DP2, PAV_WRITEMASK_X, pav_swizzle4(3, 2, 1, 0), pav_swizzle4(3, 2, 2, 2)},
    {PAV_OPCODE_DP3, PAV_WRITEMASK_X, pav_swizzle4(3, 2, 1, 0), pav_swizzle4(3, 2, 1, 1)},
    {PAV_OPCODE_DP4, PAV_WRITEMASK_X, pav_swizzle4(3, 2, 1, 0), pav_swizzle4(3, 2, 1, 0)},
    {PAV_OPCODE_ADD, XY, pav_swizzle4(3, 2, 1, 0), pav_swizzle4(3, 2, 2, 2)},
    {PAV_OPCODE_ADD, PAV_WRITEMASK_Z, PAV_SWIZZLE_XYZW, pav_swizzle4(2, 2, 2, 2)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "opcode " << c.opcode << " mask " << c.mask);
    vec4_fixture f;
    const pav_vec4_dst a = f.vgrf(), b = f.vgrf(), out = f.vgrf();
    emit(f, c.opcode, with_mask(out, c.mask), vsrc(a, c.swizzle), vsrc(b, c.swizzle));
    const snapshot before(f.v);
    // Progress must be reported exactly when the swizzle changes; a pass that claimed progress on
    // the DP4 row would keep a run-until-stable loop going.
    EXPECT_EQ(pav_vec4_opt_reduce_swizzle(f.v), c.swizzle != c.reduced);
    const pav_vec4_insn *i = all_insns(f.v)[0];
    EXPECT_EQ(i->src[0].swizzle, c.reduced);
    EXPECT_EQ(i->src[1].swizzle, c.reduced);
    expect_same(before, f.v, {a.nr, b.nr}, {out.nr});
  }
}

// ---- Algebraic rules ---------------------------------------------------------------------------

TEST(Vec4Shaping, AlgebraicRules) {
  // The integer identities turn into moves, while the float multiply by 1.0 has to stay a
  // multiply. The two saturated moves differ in whether the clamp does anything: 0.5 is already
  // within 0 to 1 and stays as it is, while 2.0 folds to 1.0.
  const struct {
    const char *name;
    unsigned opcode, type;
    pav_hw_reg s1; // source 1 (or, for mov, source 0)
    bool saturate;
    bool changes;
    unsigned opcode_after;
  } cases[] = {
    {"mul D by 1", PAV_OPCODE_MUL, PAV_TYPE_D, pav_imm_d(1), false, true, PAV_OPCODE_MOV},
    {"mul D by -1", PAV_OPCODE_MUL, PAV_TYPE_D, pav_imm_d(-1), false, true, PAV_OPCODE_MOV},
    {"mul D by 0", PAV_OPCODE_MUL, PAV_TYPE_D, pav_imm_d(0), false, true, PAV_OPCODE_MOV},
    {"mul F by 1.0", PAV_OPCODE_MUL, PAV_TYPE_F, pav_imm_f(1.0f), false, false, PAV_OPCODE_MUL},
    {"add D of 0", PAV_OPCODE_ADD, PAV_TYPE_D, pav_imm_d(0), false, true, PAV_OPCODE_MOV},
    {"or UD of 0", PAV_OPCODE_OR, PAV_TYPE_UD, pav_imm_ud(0), false, true, PAV_OPCODE_MOV},
    {"saturated 0.5", PAV_OPCODE_MOV, PAV_TYPE_F, pav_imm_f(0.5f), true, false, PAV_OPCODE_MOV},
    {"saturated 2.0", PAV_OPCODE_MOV, PAV_TYPE_F, pav_imm_f(2.0f), true, true, PAV_OPCODE_MOV},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    vec4_fixture f;
    const pav_vec4_dst a = f.vgrf(1, c.type), out = f.vgrf(1, c.type);
    // A mov row has the immediate as its only source and does not read a; the other rows take the
    // constant as source 1. The pass rewrites the record in place, which is why i can still be
    // inspected after it.
    pav_vec4_insn *i = c.opcode == PAV_OPCODE_MOV ? emit(f, c.opcode, out, imm_src(c.s1))
                                                  : emit(f, c.opcode, out, vsrc(a), imm_src(c.s1));
    i->saturate = c.saturate;
    const snapshot before(f.v);
    EXPECT_EQ(pav_vec4_opt_algebraic(f.v), c.changes);
    EXPECT_EQ(i->opcode, c.opcode_after);
    // A move reads one source, so the second operand of the former multiply, add or or must be
    // cleared and not left behind as a stale read.
    if (c.opcode_after == PAV_OPCODE_MOV) {
      EXPECT_EQ(i->src[1].file, unsigned(PAV_BAD_FILE));
    }
    if (c.opcode == PAV_OPCODE_MOV) {
      // Folding moves the clamp into the constant: a saturating mov of 2.0 becomes a plain mov of
      // 1.0. The 0.5 row is not folded and keeps its saturate bit.
      EXPECT_EQ(bool(i->saturate), !c.changes);
      if (c.changes) {
        EXPECT_EQ(i->src[0].f, 1.0f);
      }
    }
    expect_same(before, f.v, {a.nr}, {out.nr});
  }
}

TEST(Vec4Shaping, BroadcastAndUnpackBecomeMoves) {
  vec4_fixture f;
  const pav_vec4_dst a = f.vgrf(), out1 = f.vgrf(), out2 = f.vgrf(), out3 = f.vgrf();
  // A uniform holds the same value whichever channel is picked, so the index in a does not matter
  // and the broadcast reduces to a move. The next broadcast reduces for another reason: its index
  // is the constant 0.
  pav_vec4_insn *of_uniform = emit(f, PAV_OPCODE_BROADCAST, out1, uniform_src(0), vsrc(a));
  pav_vec4_insn *of_zero = emit(f, PAV_OPCODE_BROADCAST, out2, vsrc(a), imm_src(pav_imm_ud(0)));
  pav_vec4_insn *unpack = emit(f, PAV_OPCODE_UNPACK_UNIFORM, out3, vsrc(a));
  // The control for the unpack above: with a source that really is a uniform the instruction has
  // to survive, while the one reading a virtual register becomes a move.
  pav_vec4_insn *kept = emit(f, PAV_OPCODE_UNPACK_UNIFORM, f.vgrf(), uniform_src(1));
  EXPECT_TRUE(pav_vec4_opt_algebraic(f.v));
  for (const pav_vec4_insn *i : {of_uniform, of_zero}) {
    EXPECT_EQ(i->opcode, unsigned(PAV_OPCODE_MOV));
    // The move must ignore the execution mask, otherwise channels that are disabled at this point
    // would miss the broadcast value.
    EXPECT_TRUE(i->no_mask);
    EXPECT_EQ(i->src[1].file, unsigned(PAV_BAD_FILE));
  }
  EXPECT_EQ(unpack->opcode, unsigned(PAV_OPCODE_MOV));
  EXPECT_EQ(kept->opcode, unsigned(PAV_OPCODE_UNPACK_UNIFORM));
}

// ---- Find-live-channel elimination -------------------------------------------------------------

TEST(Vec4Shaping, FindLiveChannelOutsideControlFlowIsChannelZero) {
  // Outside control flow channel 0 can stand for the live channel, but inside the if it may be
  // switched off, so the nested query has to remain. The query after the endif checks that the
  // pass notices leaving the if and does not stop at the first branch.
  vec4_fixture f;
  const pav_vec4_dst outside = f.vgrf(1, PAV_TYPE_UD), inside = f.vgrf(1, PAV_TYPE_UD);
  pav_vec4_insn *first = emit(f, PAV_OPCODE_FIND_LIVE_CHANNEL, outside);
  pav_vec4_visitor_emit(f.v, pav_vec4_make_if(f.v, PAV_PREDICATE_NORMAL));
  pav_vec4_insn *nested = emit(f, PAV_OPCODE_FIND_LIVE_CHANNEL, inside);
  pav_vec4_visitor_emit_op0(f.v, PAV_OPCODE_ENDIF);
  pav_vec4_insn *after = emit(f, PAV_OPCODE_FIND_LIVE_CHANNEL, f.vgrf(1, PAV_TYPE_UD));
  EXPECT_TRUE(pav_vec4_eliminate_find_live_channel(f.v));
  for (const pav_vec4_insn *i : {first, after}) {
    EXPECT_EQ(i->opcode, unsigned(PAV_OPCODE_MOV));
    EXPECT_EQ(i->src[0].file, unsigned(PAV_IMMEDIATE_VALUE));
    EXPECT_EQ(i->src[0].type, unsigned(PAV_TYPE_D));
    EXPECT_EQ(i->src[0].d, 0);
    EXPECT_TRUE(i->no_mask);
  }
  EXPECT_EQ(nested->opcode, unsigned(PAV_OPCODE_FIND_LIVE_CHANNEL));
  // Only the nested query is left, and it may not be folded, so a second run has to report no
  // progress.
  EXPECT_FALSE(pav_vec4_eliminate_find_live_channel(f.v));
}

// ---- Vector-float packing ----------------------------------------------------------------------

TEST(Vec4Shaping, VectorFloatPacksImmediateMoves) {
  struct move {
    unsigned mask;
    pav_hw_reg imm;
  };
  // packed_mask doubles as a switch: zero marks a row where nothing is packed and only the number
  // of moves is checked. The first two rows hold the same four moves and differ only in whether an
  // instruction follows: with one, four moves become one; when the block ends on them, all four
  // stay.
  const struct {
    const char *name;
    unsigned dst_type;
    std::vector<move> moves;
    bool followed; // another instruction follows in the block
    unsigned movs_after;
    unsigned packed_type, packed_mask;
  } cases[] = {
    {"four floats", PAV_TYPE_F,
     {{PAV_WRITEMASK_X, pav_imm_f(1.0f)}, {PAV_WRITEMASK_Y, pav_imm_f(2.0f)},
      {PAV_WRITEMASK_Z, pav_imm_f(0.5f)}, {PAV_WRITEMASK_W, pav_imm_f(0.0f)}},
     true, 1, PAV_TYPE_F, PAV_WRITEMASK_XYZW},
    {"four floats ending the block", PAV_TYPE_F,
     {{PAV_WRITEMASK_X, pav_imm_f(1.0f)}, {PAV_WRITEMASK_Y, pav_imm_f(2.0f)},
      {PAV_WRITEMASK_Z, pav_imm_f(0.5f)}, {PAV_WRITEMASK_W, pav_imm_f(0.0f)}},
     false, 4, 0, 0},
    {"two integers", PAV_TYPE_D,
     {{PAV_WRITEMASK_X, pav_imm_d(1)}, {PAV_WRITEMASK_Y, pav_imm_d(2)}}, true, 1, PAV_TYPE_D, XY},
    {"a float after an integer", PAV_TYPE_D,
     {{PAV_WRITEMASK_X, pav_imm_d(1)}, {PAV_WRITEMASK_Y, pav_imm_f(3.0f)}}, true, 2, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    vec4_fixture f;
    const pav_vec4_dst reg = f.vgrf(1, c.dst_type), out = f.vgrf(1, c.dst_type);
    for (const move &m : c.moves) {
      pav_vec4_dst d = with_mask(reg, m.mask);
      // In the last row an integer 1 goes to x as D and 3.0 goes to y as F. The destination types
      // differ, so one packed move could not write both, and two moves are expected.
      if (m.imm.type != c.dst_type)
        d.type = m.imm.type; // a move of a float into the register read as float
      emit(f, PAV_OPCODE_MOV, d, imm_src(m.imm));
    }
    if (c.followed)
      emit(f, PAV_OPCODE_MOV, out, vsrc(with_mask(reg, 15)));
    // One move left out of four gives true; four out of four, or two out of two, gives false.
    EXPECT_EQ(pav_vec4_opt_vector_float(f.v), c.movs_after < c.moves.size());
    unsigned movs = 0;
    for (const pav_vec4_insn *i : all_insns(f.v)) {
      // Counts only writes of reg, so the trailing move into out does not disturb the total.
      if (i->dst.nr != reg.nr)
        continue;
      movs++;
      if (c.packed_mask) {
        EXPECT_EQ(i->src[0].type, unsigned(PAV_TYPE_VF));
        // The source becomes a packed float vector, but the destination keeps its own type:
        // integers 1 and 2 are stored as floats and converted back to D by the write.
        EXPECT_EQ(i->dst.type, c.packed_type);
        EXPECT_EQ(i->dst.writemask, c.packed_mask);
      }
    }
    EXPECT_EQ(movs, c.movs_after);
  }
}

TEST(Vec4Shaping, VectorFloatKeepsTheValues) {
  vec4_fixture f;
  const pav_vec4_dst reg = f.vgrf(), out = f.vgrf();
  const float values[4] = {1.0f, 2.0f, 0.5f, 0.0f};
  for (unsigned c = 0; c < 4; c++)
    emit(f, PAV_OPCODE_MOV, with_mask(reg, 1u << c), imm_src(pav_imm_f(values[c])));
  // Serves two purposes: it reads the packed register, and it gives the block an instruction after
  // the moves, without which they would not be packed.
  emit(f, PAV_OPCODE_ADD, out, vsrc(reg), imm_src(pav_imm_f(1.0f)));
  const snapshot before(f.v);
  ASSERT_TRUE(pav_vec4_opt_vector_float(f.v));
  // No inputs are needed because the four moves define every channel of reg before it is read.
  // Comparing reg itself also catches a wrong channel that the add might hide.
  expect_same(before, f.v, {}, {reg.nr, out.nr});
}

// ---- Splitting virtual registers ---------------------------------------------------------------

TEST(Vec4Shaping, SplitVirtualRegisters) {
  vec4_fixture f;
  // Two registers of the same size and with the same writes, differing in their reads. The 64-byte
  // read needs the first two registers of whole to stay adjacent, which keeps it in one piece,
  // third register included; parts is read 32 bytes at a time and can come apart.
  const pav_vec4_dst whole = f.vgrf(3), parts = f.vgrf(3), out = f.vgrf(2, PAV_TYPE_DF);
  // whole: written a register at a time, read as one 64-bit value over its first two.
  for (unsigned r = 0; r < 3; r++) {
    pav_vec4_dst d = whole;
    d.offset = uint16_t(32 * r);
    emit(f, PAV_OPCODE_MOV, d, imm_src(pav_imm_f(float(r))));
    pav_vec4_dst p = parts;
    p.offset = uint16_t(32 * r);
    emit(f, PAV_OPCODE_MOV, p, imm_src(pav_imm_f(float(r + 4))));
  }
  pav_vec4_src wide = vsrc(whole);
  wide.type = PAV_TYPE_DF;
  emit(f, PAV_OPCODE_MOV, out, wide)->size_written = 64;
  std::vector<pav_vec4_insn *> reads;
  for (unsigned r = 0; r < 3; r++) {
    pav_vec4_src s = vsrc(parts);
    s.offset = uint16_t(32 * r);
    reads.push_back(emit(f, PAV_OPCODE_ADD, f.vgrf(), s, imm_src(pav_imm_f(1.0f))));
  }
  // New registers are numbered from the old count. The read of parts at byte 32 should become
  // register count, and the one at byte 64 register count + 1, both at offset 0. out is written by
  // one 64-byte move, so it adds no registers.
  const uint32_t count = f.v->alloc.count;
  pav_vec4_split_virtual_grfs(f.v);
  EXPECT_EQ(f.v->alloc.sizes[whole.nr], 3u);
  EXPECT_EQ(f.v->alloc.sizes[parts.nr], 1u);
  // Only parts split: its second and third registers are the two new ones.
  ASSERT_EQ(f.v->alloc.count, count + 2);
  EXPECT_EQ(reads[0]->src[0].nr, parts.nr);
  EXPECT_EQ(reads[1]->src[0].nr, count);
  EXPECT_EQ(reads[2]->src[0].nr, count + 1);
  for (const pav_vec4_insn *r : reads)
    EXPECT_EQ(r->src[0].offset, 0u);
  // The running offsets follow the sizes.
  for (uint32_t i = 1; i < f.v->alloc.count; i++)
    EXPECT_EQ(f.v->alloc.offsets[i], f.v->alloc.offsets[i - 1] + f.v->alloc.sizes[i - 1]);
}

// ---- Three-source null destinations -------------------------------------------------------------

TEST(Vec4Shaping, ThreeSourceNullDestinationGetsARegister) {
  vec4_fixture f;
  const pav_vec4_dst a = f.vgrf();
  pav_vec4_dst null = pav_vec4_dst_from_hw_reg(pav_null_reg());
  null.type = PAV_TYPE_F;
  // The mad has three sources and must get a new register in place of null. The add after it has
  // two and must keep its null destination, which shows the pass goes by instruction form and not
  // by destination alone.
  pav_vec4_insn *mad = emit(f, PAV_OPCODE_MAD, null, vsrc(a), vsrc(a), vsrc(a));
  pav_vec4_insn *add = emit(f, PAV_OPCODE_ADD, null, vsrc(a), vsrc(a));
  const uint32_t count = f.v->alloc.count;
  pav_vec4_fix_three_source_null_dst(f.v);
  EXPECT_EQ(mad->dst.file, unsigned(PAV_VGRF));
  EXPECT_EQ(mad->dst.nr, count);
  // The new register takes its type from the null operand, which was set to F above, and is
  // written in full.
  EXPECT_EQ(mad->dst.type, unsigned(PAV_TYPE_F));
  EXPECT_EQ(mad->dst.writemask, unsigned(PAV_WRITEMASK_XYZW));
  EXPECT_EQ(f.v->alloc.sizes[count], 1u);
  EXPECT_EQ(add->dst.file, unsigned(PAV_ARCHITECTURE_REGISTER_FILE));
}

// ---- 64-bit multiply-add -----------------------------------------------------------------------

TEST(Vec4Shaping, DoubleMadBecomesMulAndAdd) {
  vec4_fixture f;
  const pav_vec4_dst a = f.vgrf(2, PAV_TYPE_DF), b = f.vgrf(2, PAV_TYPE_DF),
                     c = f.vgrf(2, PAV_TYPE_DF), out = f.vgrf(2, PAV_TYPE_DF);
  const pav_vec4_dst fa = f.vgrf(), fout = f.vgrf();
  // The first operand is the addend: this mad computes a + b * c. It should therefore become a
  // multiply of b and c into a temporary, then an add of the temporary and a.
  pav_vec4_insn *mad = emit(f, PAV_OPCODE_MAD, out, vsrc(a), vsrc(b), vsrc(c));
  mad->saturate = 1;
  emit(f, PAV_OPCODE_MAD, fout, vsrc(fa), vsrc(fa), vsrc(fa));
  const uint32_t count = f.v->alloc.count;
  const snapshot before(f.v);
  ASSERT_TRUE(pav_vec4_lower_64bit_mad_to_mul_add(f.v));
  expect_same(before, f.v, {a.nr, b.nr, c.nr, fa.nr}, {out.nr, fout.nr}, 75, 0, 8);
  const auto insns = all_insns(f.v);
  ASSERT_EQ(insns.size(), 3u);
  const pav_vec4_insn *mul = insns[0], *add = insns[1];
  EXPECT_EQ(mul->opcode, unsigned(PAV_OPCODE_MUL));
  EXPECT_EQ(mul->dst.nr, count);
  // A DF vec4 takes 4 x 8 = 32 bytes for each of the two vertices, so the product needs two
  // registers. One would let the multiply write past its allocation.
  EXPECT_EQ(f.v->alloc.sizes[count], 2u);
  EXPECT_EQ(mul->src[0].nr, b.nr);
  EXPECT_EQ(mul->src[1].nr, c.nr);
  EXPECT_EQ(mul->src[2].file, unsigned(PAV_BAD_FILE));
  // Only the sum saturates: saturating the product first would change the result.
  EXPECT_FALSE(mul->saturate);
  EXPECT_EQ(add->opcode, unsigned(PAV_OPCODE_ADD));
  EXPECT_EQ(add->dst.nr, out.nr);
  EXPECT_EQ(add->src[0].nr, count);
  EXPECT_EQ(add->src[1].nr, a.nr);
  EXPECT_TRUE(add->saturate);
  EXPECT_EQ(insns[2]->opcode, unsigned(PAV_OPCODE_MAD)); // the float mad stays
  EXPECT_FALSE(pav_vec4_lower_64bit_mad_to_mul_add(f.v));
}

// ---- Min/max through a compare ---------------------------------------------------------------

TEST(Vec4Shaping, MinMaxGetsACompareBeforeGeneration6) {
  const struct {
    const char *name;
    bool against_imm;
    // The constant 1.0 cannot be NaN and gets a plain cmp, while a register might hold one and
    // gets cmpn.
    unsigned compare;
  } cases[] = {{"against 1.0", true, PAV_OPCODE_CMP}, {"against a register", false, PAV_OPCODE_CMPN}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    vec4_fixture f("gen50");
    const pav_vec4_dst a = f.vgrf(), b = f.vgrf(), out = f.vgrf();
    pav_vec4_insn *sel = emit(f, PAV_OPCODE_SEL, out, vsrc(a),
                              c.against_imm ? imm_src(pav_imm_f(1.0f)) : vsrc(b));
    // A select with the less-than modifier is a minimum. The lowering has to split it into a
    // compare that sets the flag and a select that reads it.
    sel->cond_mod = PAV_CONDITIONAL_L;
    const snapshot before(f.v);
    ASSERT_TRUE(pav_vec4_lower_minmax(f.v));
    const auto insns = all_insns(f.v);
    ASSERT_EQ(insns.size(), 2u);
    EXPECT_EQ(insns[0]->opcode, c.compare);
    EXPECT_EQ(insns[0]->cond_mod, unsigned(PAV_CONDITIONAL_L));
    EXPECT_EQ(insns[0]->dst.file, unsigned(PAV_ARCHITECTURE_REGISTER_FILE));
    EXPECT_EQ(insns[0]->dst.type, unsigned(PAV_TYPE_F));
    // The condition moves from the select to the compare. If the select kept its modifier next to
    // the new predicate, it would still be a min and not a choice by the flag.
    EXPECT_EQ(sel->predicate, unsigned(PAV_PREDICATE_NORMAL));
    EXPECT_EQ(sel->cond_mod, unsigned(PAV_CONDITIONAL_NONE));
    EXPECT_FALSE(pav_vec4_lower_minmax(f.v)); // a predicated select is not a min or max
    if (c.compare == PAV_OPCODE_CMP) { // the interpreter does not model cmpn
      expect_same(before, f.v, {a.nr, b.nr}, {out.nr}, 50);
    }
  }
}

TEST(Vec4Shaping, MinMaxOfANegatedUnsignedComparesACopy) {
  vec4_fixture f("gen50");
  const pav_vec4_dst a = f.vgrf(1, PAV_TYPE_UD), b = f.vgrf(1, PAV_TYPE_UD),
                     out = f.vgrf(1, PAV_TYPE_UD);
  pav_vec4_src na = vsrc(a);
  na.negate = 1;
  // The negation sits on an unsigned operand. The expected order is a mov of -a into a temporary,
  // a cmp of the temporary with b, then the select; b has no modifier and needs no copy, which
  // makes three instructions.
  emit(f, PAV_OPCODE_SEL, out, na, vsrc(b))->cond_mod = PAV_CONDITIONAL_GE;
  ASSERT_TRUE(pav_vec4_lower_minmax(f.v));
  const auto insns = all_insns(f.v);
  ASSERT_EQ(insns.size(), 3u);
  EXPECT_EQ(insns[0]->opcode, unsigned(PAV_OPCODE_MOV));
  EXPECT_TRUE(insns[0]->src[0].negate);
  EXPECT_EQ(insns[1]->opcode, unsigned(PAV_OPCODE_CMP));
  EXPECT_EQ(insns[1]->src[0].nr, insns[0]->dst.nr);
  // The copy already holds the negated value, so negating again in the compare would undo it. The
  // swizzle is the identity because the copy has its channels in reading order.
  EXPECT_FALSE(insns[1]->src[0].negate);
  EXPECT_EQ(insns[1]->src[0].swizzle, PAV_SWIZZLE_XYZW);
  EXPECT_TRUE(insns[2]->src[0].negate); // the select itself keeps its operand
}

// ---- SIMD-width splits ---------------------------------------------------------------------------

TEST(Vec4Shaping, DoubleAddSplitsOnGeneration70Only) {
  for (const char *device : {"gen70", "gen75"}) {
    SCOPED_TRACE(device);
    vec4_fixture f(device);
    const pav_vec4_dst a = f.vgrf(2, PAV_TYPE_DF), b = f.vgrf(2, PAV_TYPE_DF),
                       out = f.vgrf(2, PAV_TYPE_DF);
    // The destination covers two registers, 32 bytes per vertex. gen70 has to do this in two
    // four-wide pieces, while gen75 keeps the single eight-wide add.
    emit(f, PAV_OPCODE_ADD, out, vsrc(a), vsrc(b))->size_written = 64;
    const bool split = std::string(device) == "gen70";
    const snapshot before(f.v);
    EXPECT_EQ(pav_vec4_lower_simd_width(f.v), split);
    expect_same(before, f.v, {a.nr, b.nr}, {out.nr}, split ? 70 : 75, 0, 8);
    const auto insns = all_insns(f.v);
    ASSERT_EQ(insns.size(), split ? 2u : 1u);
    if (!split) {
      EXPECT_EQ(insns[0]->exec_size, 8u);
      continue;
    }
    // Piece 0 handles group 0 at byte 0 and piece 1 handles group 4 at byte 32. The group selects
    // which execution mask channels apply, so it has to advance together with the register
    // offsets.
    for (unsigned n = 0; n < 2; n++) {
      EXPECT_EQ(insns[n]->exec_size, 4u);
      EXPECT_EQ(insns[n]->group, 4 * n);
      EXPECT_EQ(insns[n]->size_written, 32u);
      EXPECT_EQ(insns[n]->dst.offset, 32 * n);
      EXPECT_EQ(insns[n]->src[0].offset, 32 * n);
      EXPECT_EQ(insns[n]->src[1].offset, 32 * n);
    }
  }
}

TEST(Vec4Shaping, SplitPiecesReadUniformsUnmoved) {
  for (const char *device : {"gen70", "gen75"}) {
    SCOPED_TRACE(device);
    vec4_fixture f(device);
    const pav_vec4_dst out = f.vgrf(2, PAV_TYPE_DF);
    // Both vertices read the same uniform vec4, so the second piece writes at byte 32 but still
    // reads at byte 0; advancing the source would fetch a different uniform. Here gen75 splits
    // too, although it leaves the register add whole.
    emit(f, PAV_OPCODE_MOV, out, uniform_src(0, PAV_TYPE_DF))->size_written = 64;
    const snapshot before(f.v);
    ASSERT_TRUE(pav_vec4_lower_simd_width(f.v));
    expect_same(before, f.v, {}, {out.nr}, std::string(device) == "gen70" ? 70 : 75, 32, 8);
    const auto insns = all_insns(f.v);
    ASSERT_EQ(insns.size(), 2u);
    for (unsigned n = 0; n < 2; n++) {
      EXPECT_EQ(insns[n]->group, 4 * n);
      EXPECT_EQ(insns[n]->src[0].file, unsigned(PAV_UNIFORM));
      EXPECT_EQ(insns[n]->src[0].offset, 0u);
      EXPECT_EQ(insns[n]->dst.offset, 32 * n);
    }
  }
}

TEST(Vec4Shaping, SplitOfAnOverlappingDestinationGoesThroughTemporaries) {
  vec4_fixture f("gen70");
  const pav_vec4_dst a = f.vgrf(2, PAV_TYPE_DF), b = f.vgrf(2, PAV_TYPE_DF);
  // The destination is also a source, so each piece computes into its own temporary and is
  // followed by a copy back: add t0, mov a+0, add t1, mov a+32. Temporaries t0 and t1 are the
  // registers count and count + 1.
  pav_vec4_insn *add = emit(f, PAV_OPCODE_ADD, a, vsrc(a), vsrc(b));
  add->size_written = 64;
  add->predicate = PAV_PREDICATE_NORMAL;
  const uint32_t count = f.v->alloc.count;
  const snapshot before(f.v);
  ASSERT_TRUE(pav_vec4_lower_simd_width(f.v));
  // a is both input and output, so channels the predicate turns off are compared too and must keep
  // their old contents.
  expect_same(before, f.v, {a.nr, b.nr}, {a.nr}, 70, 0, 8);
  const auto insns = all_insns(f.v);
  ASSERT_EQ(insns.size(), 4u);
  for (unsigned n = 0; n < 2; n++) {
    const pav_vec4_insn *piece = insns[2 * n], *back = insns[2 * n + 1];
    EXPECT_EQ(piece->opcode, unsigned(PAV_OPCODE_ADD));
    EXPECT_EQ(piece->dst.nr, count + n);
    EXPECT_EQ(piece->src[0].nr, a.nr);
    EXPECT_EQ(piece->src[0].offset, 32 * n);
    EXPECT_EQ(back->opcode, unsigned(PAV_OPCODE_MOV));
    EXPECT_EQ(back->src[0].nr, count + n);
    EXPECT_EQ(back->dst.nr, a.nr);
    EXPECT_EQ(back->dst.offset, 32 * n);
    // The copy back needs the predicate: an unconditional one would overwrite channels of a that
    // the original add left alone. It also needs the group of its piece, or the second copy would
    // use the first vertex's flags.
    EXPECT_EQ(back->predicate, unsigned(PAV_PREDICATE_NORMAL));
    EXPECT_EQ(back->group, 4 * n);
  }
}

// ---- Per-channel 64-bit splits ------------------------------------------------------------------

TEST(Vec4Shaping, ScalarizeDoubles) {
  // Partial masks split into one instruction per written channel even with an identity swizzle;
  // only the full mask with an identity swizzle is left alone. The last row exchanges y and z and
  // carries a predicate, so it also covers the per-channel predicates.
  const struct {
    const char *name;
    unsigned mask, swizzle;
    bool predicated;
    unsigned pieces; // 0: left alone
  } cases[] = {
    {"xy native", XY, PAV_SWIZZLE_XYZW, false, 2},
    {"zw native", ZW, PAV_SWIZZLE_XYZW, false, 2},
    {"xyzw native", PAV_WRITEMASK_XYZW, PAV_SWIZZLE_XYZW, false, 0},
    {"xyzw not native", PAV_WRITEMASK_XYZW, pav_swizzle4(0, 2, 1, 3), true, 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    vec4_fixture f;
    const pav_vec4_dst a = f.vgrf(2, PAV_TYPE_DF), out = f.vgrf(2, PAV_TYPE_DF);
    pav_vec4_insn *add = emit(f, PAV_OPCODE_ADD, with_mask(out, c.mask), vsrc(a, c.swizzle),
                              vsrc(a, c.swizzle));
    add->size_written = 64;
    if (c.predicated)
      add->predicate = PAV_PREDICATE_NORMAL;
    const snapshot before(f.v);
    EXPECT_EQ(pav_vec4_scalarize_df(f.v), c.pieces != 0);
    // out is listed as an input because the partial masks and the predicate leave some of its
    // channels unwritten, and those must match as well.
    expect_same(before, f.v, {a.nr, out.nr}, {out.nr}, 70, 0, 8);
    const auto insns = all_insns(f.v);
    if (!c.pieces) {
      ASSERT_EQ(insns.size(), 1u);
      continue;
    }
    ASSERT_EQ(insns.size(), c.pieces);
    unsigned k = 0;
    for (unsigned ch = 0; ch < 4; ch++) {
      if (!(c.mask & (1u << ch)))
        continue;
      // k counts pieces and ch counts channels, and they differ when the mask has gaps: for zw the
      // first piece is channel 2. In the exchanged row channel 2 writes z, reads y in all four
      // positions, and is predicated by 2 + 2 = 4.
      const pav_vec4_insn *p = insns[k++];
      EXPECT_EQ(p->dst.writemask, 1u << ch);
      const unsigned s = pav_swz(c.swizzle, ch);
      EXPECT_EQ(p->src[0].swizzle, pav_swizzle4(s, s, s, s));
      EXPECT_EQ(p->predicate, c.predicated ? 2 + ch : 0u); // .x to .w
    }
  }
}

// ---- Register coalescing ---------------------------------------------------------------------

TEST(Vec4Shaping, CoalesceDeletesSelfMoves) {
  vec4_fixture f;
  const pav_vec4_dst a = f.vgrf(), out = f.vgrf();
  emit(f, PAV_OPCODE_ADD, a, vsrc(a), imm_src(pav_imm_f(1.0f)));
  // This move changes nothing and should go. The next one also has a as source and destination,
  // but it exchanges x and y, so deleting it would change the sum computed from a.
  emit(f, PAV_OPCODE_MOV, a, vsrc(a));
  pav_vec4_insn *swapped = emit(f, PAV_OPCODE_MOV, with_mask(a, XY), vsrc(a, pav_swizzle4(1, 0, 2, 3)));
  emit(f, PAV_OPCODE_ADD, out, vsrc(a), vsrc(a));
  const snapshot before(f.v);
  ASSERT_TRUE(pav_vec4_opt_register_coalesce(f.v));
  const auto insns = all_insns(f.v);
  ASSERT_EQ(insns.size(), 3u);
  EXPECT_EQ(insns[1], swapped);
  expect_same(before, f.v, {a.nr}, {out.nr});
}

TEST(Vec4Shaping, CoalesceRedirectsTwoWriters) {
  vec4_fixture f;
  const pav_vec4_dst a = f.vgrf(), tmp = f.vgrf(), out = f.vgrf();
  // Neither writer covers the register alone, but xy and zw together supply the four channels the
  // move reads. Both have to be redirected, since moving only one would leave half of out
  // undefined once the move is gone.
  pav_vec4_insn *low = emit(f, PAV_OPCODE_ADD, with_mask(tmp, XY), vsrc(a), imm_src(pav_imm_f(1.0f)));
  pav_vec4_insn *high = emit(f, PAV_OPCODE_MUL, with_mask(tmp, ZW), vsrc(a), imm_src(pav_imm_f(2.0f)));
  emit(f, PAV_OPCODE_MOV, out, vsrc(tmp));
  const snapshot before(f.v);
  ASSERT_TRUE(pav_vec4_opt_register_coalesce(f.v));
  const auto insns = all_insns(f.v);
  ASSERT_EQ(insns.size(), 2u);
  EXPECT_EQ(low->dst.nr, out.nr);
  EXPECT_EQ(high->dst.nr, out.nr);
  EXPECT_EQ(low->dst.writemask, XY);
  EXPECT_EQ(high->dst.writemask, ZW);
  expect_same(before, f.v, {a.nr}, {out.nr});
}

TEST(Vec4Shaping, CoalesceRefusals) {
  enum setup { PREDICATED_WRITERS, WRITER_READS_SOURCE, READ_OF_DESTINATION, SOURCE_LIVE_AFTER,
               SEND_INTO_MRF, MATH_INTO_MRF_GFX6, MATH_INTO_MRF_GFX7 };
  const struct {
    const char *name;
    setup kind;
    const char *device;
    bool coalesced;
  } cases[] = {
    {"only predicated writers", PREDICATED_WRITERS, "gen70", false},
    {"the writer reads the register", WRITER_READS_SOURCE, "gen70", false},
    {"a read of the destination between", READ_OF_DESTINATION, "gen70", false},
    {"the source is read after the move", SOURCE_LIVE_AFTER, "gen70", false},
    {"a message into a message register", SEND_INTO_MRF, "gen70", false},
    {"math into a message register on 6", MATH_INTO_MRF_GFX6, "gen60", false},
    {"math into a message register on 7", MATH_INTO_MRF_GFX7, "gen70", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    vec4_fixture f(c.device);
    const pav_vec4_dst a = f.vgrf(), tmp = f.vgrf();
    pav_vec4_dst out = f.vgrf();
    const pav_vec4_src one = imm_src(pav_imm_f(1.0f));
    // Each case writes tmp in its own way, and the shared mov after the switch copies it to out.
    // Only the last row permits the writer to target out directly.
    switch (c.kind) {
    case PREDICATED_WRITERS:
      // A predicated write may skip channels. Redirected, a skipped channel would keep the old
      // contents of out where the move would have delivered those of tmp.
      emit(f, PAV_OPCODE_MOV, with_mask(tmp, XY), vsrc(a))->predicate = PAV_PREDICATE_NORMAL;
      emit(f, PAV_OPCODE_ADD, with_mask(tmp, ZW), vsrc(a), one)->predicate = PAV_PREDICATE_NORMAL;
      break;
    case WRITER_READS_SOURCE:
      emit(f, PAV_OPCODE_MOV, with_mask(tmp, XY), vsrc(a));
      // This writer takes tmp as an operand, including the xy half written just before.
      // Redirecting the destinations alone would leave that read without its value.
      emit(f, PAV_OPCODE_ADD, with_mask(tmp, ZW), vsrc(a), vsrc(tmp));
      break;
    case READ_OF_DESTINATION:
      // out holds a value that is still read before the move. With a = 3 the later add must see 3;
      // if the write of tmp went to out early, it would see 4.
      emit(f, PAV_OPCODE_MOV, out, vsrc(a));
      emit(f, PAV_OPCODE_ADD, tmp, vsrc(a), one);
      emit(f, PAV_OPCODE_ADD, f.vgrf(), vsrc(out), one);
      break;
    case SOURCE_LIVE_AFTER:
      emit(f, PAV_OPCODE_ADD, tmp, vsrc(a), one);
      break;
    case SEND_INTO_MRF: {
      out = mrf_dst(2);
      // The payload is message register 1 and the move targets register 2, so the two do not
      // overlap. What blocks the rewrite is that the result of a message would land in a message
      // register.
      pav_vec4_insn *send = emit(f, PAV_OPCODE_PULL_CONSTANT_LOAD, tmp, imm_src(pav_imm_ud(0)),
                                 imm_src(pav_imm_ud(0)));
      send->mlen = 1;
      send->base_mrf = 1;
      break;
    }
    // Both rows build the same program, so the opposite outcomes come from the device alone.
    case MATH_INTO_MRF_GFX6:
    case MATH_INTO_MRF_GFX7:
      out = mrf_dst(2);
      emit(f, PAV_OPCODE_RCP, tmp, vsrc(a));
      break;
    }
    pav_vec4_insn *mov = emit(f, PAV_OPCODE_MOV, out, vsrc(tmp));
    // This read needs tmp to hold its value after the move, which it would not if the only writer
    // were redirected.
    if (c.kind == SOURCE_LIVE_AFTER)
      emit(f, PAV_OPCODE_ADD, f.vgrf(), vsrc(tmp), one);
    EXPECT_EQ(pav_vec4_opt_register_coalesce(f.v), c.coalesced);
    const auto insns = all_insns(f.v);
    // The pointer is only compared, not followed, so the test works whether or not the move is
    // still part of the program.
    EXPECT_EQ(std::find(insns.begin(), insns.end(), mov) == insns.end(), c.coalesced);
  }
}

TEST(Vec4Shaping, CoalesceSaturatingMoveOfAnotherType) {
  for (bool plain_writer : {true, false}) {
    SCOPED_TRACE(plain_writer ? "a plain move writes it" : "an add writes it");
    vec4_fixture f;
    const pav_vec4_dst a = f.vgrf(1, PAV_TYPE_F), tmp = f.vgrf(1, PAV_TYPE_F), out = f.vgrf(1, PAV_TYPE_F);
    // A plain F to F move copies bits, so it can be retyped to D at both ends and take over the
    // saturate. An add computes in its type: reading the same bits as D would give a different
    // sum, so the move after it has to stay.
    pav_vec4_insn *writer = plain_writer ? emit(f, PAV_OPCODE_MOV, tmp, vsrc(a))
                                         : emit(f, PAV_OPCODE_ADD, tmp, vsrc(a), vsrc(a));
    writer->dst.type = PAV_TYPE_F;
    pav_vec4_src s = vsrc(tmp);
    pav_vec4_dst d = out;
    // The move reads and writes the register as D while its writer writes F.
    s.type = PAV_TYPE_D;
    d.type = PAV_TYPE_D;
    writer->dst.type = PAV_TYPE_F;
    pav_vec4_insn *mov = emit(f, PAV_OPCODE_MOV, d, s);
    mov->saturate = 1;
    EXPECT_EQ(pav_vec4_opt_register_coalesce(f.v), plain_writer);
    if (plain_writer) {
      EXPECT_EQ(writer->dst.nr, out.nr);
      EXPECT_EQ(writer->dst.type, unsigned(PAV_TYPE_D));
      // The source type has to change along with the destination. With only the destination as D,
      // the move would convert the float to an integer when it should copy its bits.
      EXPECT_EQ(writer->src[0].type, unsigned(PAV_TYPE_D));
      EXPECT_TRUE(writer->saturate);
    }
  }
}
