// Memory access splitting and its bit-range helpers. Random sequences of loads and stores of
// storage-buffer, shared and scratch memory (overlapping, at constant and run-time offsets, with
// atomics between them) run in the interpreter before and after the split under several size
// queries; shapes the Part fixes are checked on the IR.
#include <cstring>
#include <random>
#include <vector>

#include "compiler/ir/analysis/nir_divergence.h"
#include "compiler/ir/opt/nir_io_operands.h"
#include "compiler/ir/lower/nir_mem_access_split.h"
#include "var_pass_test_util.h"

namespace {

// ---- Size queries --------------------------------------------------------------------------

struct query_rule {
   // Shown in the failure trace to tell which rule was active.
   const char *name;
   // Gets the bytes still to be accessed and the bit size, and returns component count, bit size,
   // alignment and shift kind, in that order.
   nir_mem_access_shape (*answer)(uint32_t bytes, unsigned bits);
};

// Answers with as many whole dwords as the bytes hold, between one and four: 16 bytes give 4, 12
// give 3, 6 give 1. Fewer than 4 bytes still give one dword, so the answer can be wider than the
// request.
nir_mem_access_shape dwords(uint32_t bytes, unsigned, uint32_t shift_kind)
{
   const unsigned n = std::min(4u, std::max(1u, bytes / 4));
   return {(uint8_t)n, 32, 4, shift_kind};
}

// Tests pick rules by their position, and the position also enters the random seed, so inserting
// or moving a row changes what those tests check.
const query_rule query_rules[] = {
   {"up to four dwords at 4", [](uint32_t bytes, unsigned bits) { return dwords(bytes, bits, nir_mem_shift_plain); }},
   {"one dword at 4", [](uint32_t, unsigned) { return nir_mem_access_shape{1, 32, 4, nir_mem_shift_plain}; }},
   {"bytes", [](uint32_t, unsigned) { return nir_mem_access_shape{1, 8, 1, nir_mem_shift_plain}; }},
   {"one half at 2", [](uint32_t, unsigned) { return nir_mem_access_shape{1, 16, 2, nir_mem_shift_plain}; }},
   {"two dwords at 8", [](uint32_t, unsigned) { return nir_mem_access_shape{2, 32, 8, nir_mem_shift_plain}; }},
   {"dwords shifted as 64-bit pairs", [](uint32_t bytes, unsigned bits) { return dwords(bytes, bits, nir_mem_shift_pair64); }},
   {"dwords shifted by alignbyte", [](uint32_t bytes, unsigned bits) { return dwords(bytes, bits, nir_mem_shift_alignbyte); }},
};

// The arguments of one query. The tests read them back in call order to follow the rounds of the
// split.
struct query_call {
   uint32_t intrinsic, bytes, bit_size, align_mul, align_offset;
   bool offset_is_const;
   uint32_t access;
};

// Reaches the callback through the data pointer of the options, so it has to live until the pass
// returns.
struct query_state {
   const query_rule *rule;
   std::vector<query_call> calls;
};

// The callback given to the pass. It records the arguments before it lets the active rule answer,
// so the log holds each query, including the ones that lead to no change.
nir_mem_access_shape query(uint32_t intrinsic, uint8_t bytes, uint8_t bit_size, uint32_t align_mul,
                           uint32_t align_offset, bool offset_is_const, uint32_t access, void *data)
{
   auto *st = static_cast<query_state *>(data);
   st->calls.push_back({intrinsic, bytes, bit_size, align_mul, align_offset, offset_is_const, access});
   return st->rule->answer(bytes, bit_size);
}

constexpr uint32_t ALL_KINDS = nir_var_mem_ssbo | nir_var_mem_shared | nir_var_function_temp |
                               nir_var_mem_global | nir_var_mem_task_payload;

class MemAccessSplit : public VarPassTest {
 protected:
   void SetUp() override
   {
      VarPassTest::SetUp();
      // Four lanes of 64 bytes make 256 bytes for the storage buffer and for shared memory.
      // Scratch gets 64 bytes, because each lane has its own.
      config_template.ssbos.push_back({0, 0, 0, std::vector<uint8_t>(LANES * REGION)});
      config_template.shared.assign(LANES * REGION, 0);
      config_template.scratch_size = REGION;
      // The shader and the interpreter configuration must agree on these sizes.
      shader->scratch_size = REGION;
      shader->info.shared_size = LANES * REGION;
   }

   // REGION is the distance between the lanes' regions and also bounds what the random programs
   // may touch.
   static constexpr unsigned LANES = 4, REGION = 64;

   // Each lane's own region: of the storage buffer and shared memory; scratch is per lane.
   nir_value *region_base(uint32_t id)
   {
      return id == nir_intrinsic_load_scratch || id == nir_intrinsic_store_scratch ? imm(0) : lane_base();
   }
   // Finds the test output with this base and returns the width of the value it writes now, after
   // any rewriting by the pass. The result is 0 if there is no such output.
   unsigned output_value_components(uint32_t base)
   {
      unsigned n = 0;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         nir_intrinsic_insn *o = nir_insn_as_intrinsic_of(i, nir_intrinsic_unit_test_output);
         if (o && nir_intrinsic_base(o) == base)
            n = o->src[0].value->num_components;
      });
      return n;
   }
   // Lane 2, for example, starts at byte 128.
   nir_value *lane_base()
   {
      nir_value *lane = nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_local_invocation_index, 0, 1, 32);
      return alu2(nir_op_imul, lane, imm(REGION));
   }
   // A load or store of one of the memory kinds, with the alignment given.
   nir_intrinsic_insn *access(uint32_t id, nir_value *offset, unsigned n, unsigned bits, uint32_t align_mul,
                              uint32_t align_offset, nir_value *value = nullptr, uint32_t mask = 0)
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, id);
      const bool ssbo = id == nir_intrinsic_load_ssbo || id == nir_intrinsic_store_ssbo;
      // The sources are filled in the order value, buffer index, offset, and those an intrinsic
      // lacks are left out: a storage-buffer load has index and offset, a shared store has value
      // and offset.
      unsigned s = 0;
      if (value)
         in->src[s++].value = value;
      if (ssbo)
         in->src[s++].value = imm(0);
      in->src[s].value = offset;
      in->num_components = (uint8_t)n;
      nir_intrinsic_set_align_mul(in, align_mul);
      nir_intrinsic_set_align_offset(in, align_offset);
      // A mask of 0 stands for all components here. A store with a truly empty mask needs its mask
      // set after this call.
      if (value)
         nir_intrinsic_set_write_mask(in, mask ? mask : nir_full_write_mask(n));
      else
         nir_value_setup(&in->insn, &in->def, n, bits);
      nir_builder_emit_instr(&b, &in->insn);
      return in;
   }
   // Reads a 64-bit input and keeps the low bits, so one input form serves each bit size.
   nir_value *value_of(unsigned n, unsigned bits, uint32_t input_base)
   {
      nir_value *v = input(input_base, n, 64);
      return bits == 64 ? v : nir_builder_alu_1src(&b, bits == 8 ? nir_op_u2u8 : bits == 16 ? nir_op_u2u16 : nir_op_u2u32, v);
   }
   // Runs the pass on the fixture's own shader and returns whether it made progress. The queries
   // are handed out only if the caller asks for them.
   bool split(const query_rule &rule, std::vector<query_call> *calls = nullptr, uint32_t modes = ALL_KINDS)
   {
      query_state st = {&rule, {}};
      nir_mem_access_split_options o = {query, modes, 0, &st};
      const bool progress = nir_pass_mem_access_split(shader, &o);
      if (calls)
         *calls = st.calls;
      return progress;
   }
   // Compares the results without and with the split. Tests that also inspect the IR call this
   // first, because split() rewrites the shader. The query state is local to the callback, so its
   // calls do not mix with those a test records.
   void check_same(const query_rule &rule)
   {
      expect_same_results([&rule](nir_shader_ir *s) {
         query_state st = {&rule, {}};
         nir_mem_access_split_options o = {query, ALL_KINDS, 0, &st};
         nir_pass_mem_access_split(s, &o);
      }, LANES, 8);
   }
   std::vector<nir_intrinsic_insn *> all(uint32_t id) { return intrinsics(id); }
};

// The random program builder is a free function and cannot use the fixture's member of this name.
nir_value *alu2(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y)
{
   return nir_builder_alu_2src(b, op, x, y);
}

// A random sequence of overlapping loads and stores (and an atomic now and then) inside each
// lane's own region; loads feed outputs, and the regions are read back at the end.
void build_random_program(std::mt19937 &rng, uint32_t load_id, uint32_t store_id,
                          uint32_t atomic_id, nir_build_ctx *b, const std::function<nir_value *()> &base,
                          const std::function<nir_intrinsic_insn *(uint32_t, nir_value *, unsigned, unsigned, uint32_t,
                                                                   uint32_t, nir_value *, uint32_t)> &access,
                          const std::function<nir_value *(unsigned, unsigned, uint32_t)> &value_of,
                          const std::function<void(uint32_t, nir_value *)> &output,
                          const std::function<nir_value *(uint32_t)> &input, unsigned *next_input)
{
   // Everything below is addressed relative to this base, so lanes never touch each other's bytes
   // and the result does not depend on their order.
   nir_value *lane = base();
   const unsigned ops = 10;
   // (region_base already separates the lanes.)
   uint32_t out = 0;
   for (unsigned k = 0; k < ops; k++) {
      // Gives 8, 16, 32 or 64 bits.
      const unsigned bits = 8u << (rng() % 4);
      static const unsigned widths[] = {1, 2, 3, 4, 8, 16};
      // Limits an access to 16 bytes: 16 components of 8 bits, but only 2 of 64 bits.
      const unsigned max_n = std::min(16u, 16u * 8 / bits);
      unsigned n;
      // Draws again until the width fits. This ends because a width of 1 fits each bit size.
      do
         n = widths[rng() % 6];
      while (n > max_n);
      const uint32_t total = n * bits / 8;
      // Gives 1, 2, 4, 8 or 16.
      const uint32_t align_mul = 1u << (rng() % 5);
      // The claimed alignment of a component-sized access is never below its own size's need
      // of nothing: any alignment is legal; the offset must merely keep it.
      const uint32_t align_offset = rng() % align_mul;
      // Keeps each access within the first 48 bytes of the region. With 16 bytes, align_mul 8 and
      // align_offset 3, room is 32 and steps is (32 - 3) / 8 = 3, so the last start is 3 * 8 + 3 =
      // 27 and the access ends at byte 43.
      const uint32_t room = 48 - total;
      const uint32_t steps = room >= align_offset ? (room - align_offset) / align_mul : 0;
      const uint32_t j = steps ? rng() % (steps + 1) : 0;
      nir_value *offset;
      if (rng() % 2) {
         // Apart from the lane base, this offset is known when the shader is built.
         offset = alu2(b, nir_op_iadd, lane, nir_builder_imm_int(b, j * align_mul + align_offset, 32));
      } else {
         // A run-time choice between element j and element 0 keeps the alignment.
         nir_value *pick = alu2(b, nir_op_iand, input((*next_input)++), nir_builder_imm_int(b, 1, 32));
         nir_value *part = alu2(b, nir_op_imul, pick, nir_builder_imm_int(b, j * align_mul, 32));
         // The variable part is 0 or j * align_mul, a multiple of align_mul either way, so the
         // claimed alignment holds for both choices.
         offset = alu2(b, nir_op_iadd, alu2(b, nir_op_iadd, lane, part), nir_builder_imm_int(b, align_offset, 32));
      }
      // Three of seven draws load, three store and one is an atomic. Scratch has no atomic, so
      // that draw adds nothing there.
      const unsigned what = rng() % 7;
      if (what < 3) {
         nir_intrinsic_insn *l = access(load_id, offset, n, bits, align_mul, align_offset, nullptr, 0);
         // Each loaded value gets its own output, so a wrong value shows up even if later stores
         // cover the bytes.
         output(out++, &l->def);
      } else if (what < 6) {
         // About a third of the stores get a random mask, which may have holes. A drawn 0 reaches
         // access() as the full mask.
         const uint32_t mask = rng() % 3 == 0 ? (uint32_t)(rng() % (1u << n)) : nir_full_write_mask(n);
         access(store_id, offset, n, bits, align_mul, align_offset, value_of(n, bits, (*next_input)++), mask);
      } else if (atomic_id) {
         // An atomic add on an aligned word of the region.
         nir_value *word = alu2(b, nir_op_iadd, lane, nir_builder_imm_int(b, 4 * (rng() % 12), 32));
         nir_intrinsic_insn *a = nir_intrinsic_alloc(b->shader, atomic_id);
         // The storage-buffer atomic has a buffer index in front of address and data; the shared
         // one has only those two.
         unsigned s = 0;
         if (atomic_id == nir_intrinsic_ssbo_atomic)
            a->src[s++].value = nir_builder_imm_int(b, 0, 32);
         a->src[s++].value = word;
         a->src[s].value = input((*next_input)++);
         a->num_components = 1;
         nir_intrinsic_set_atomic_op(a, 0);
         nir_value_setup(&a->insn, &a->def, 1, 32);
         nir_builder_emit_instr(b, &a->insn);
         output(out++, &a->def);
      }
   }
   // Read the whole region back (scratch is compared only through what is read).
   for (uint32_t w = 0; w < 16; w++) {
      // Sixteen words are the full 64 bytes. The last 16 bytes are outside the program's own
      // accesses, so a stray write there is noticed too.
      nir_value *at = alu2(b, nir_op_iadd, lane, nir_builder_imm_int(b, 4 * w, 32));
      output(out++, &access(load_id, at, 1, 32, 4, 0, nullptr, 0)->def);
   }
}

// Runs 3 memory kinds with 7 rules and 3 seeds, 63 programs in all.
TEST_F(MemAccessSplit, RandomSequencesComputeTheSameUnderEveryQuery)
{
   struct memory_kind {
      const char *name;
      uint32_t load, store, atomic;
   };
   const memory_kind kinds[] = {
      {"storage buffer", nir_intrinsic_load_ssbo, nir_intrinsic_store_ssbo, nir_intrinsic_ssbo_atomic},
      {"shared", nir_intrinsic_load_shared, nir_intrinsic_store_shared, nir_intrinsic_shared_atomic},
      {"scratch", nir_intrinsic_load_scratch, nir_intrinsic_store_scratch, 0},
   };
   for (const memory_kind &kind : kinds) {
      for (const query_rule &rule : query_rules) {
         for (uint32_t seed = 1; seed <= 3; seed++) {
            SCOPED_TRACE(std::string(kind.name) + ", " + rule.name + ", seed " + std::to_string(seed));
            // Each program needs a new shader. The recorded inputs are cleared as well, so that no
            // value of the previous shader is used in the new one.
            TearDown();
            SetUp();
            inputs.clear();
            // The seed depends on the rule and the seed number but not on the memory kind, so a
            // failing combination can be repeated exactly.
            std::mt19937 rng(seed * 7919 + (uint32_t)(&rule - query_rules));
            unsigned next_input = 0;
            build_random_program(
               rng, kind.load, kind.store, kind.atomic, &b, [&] { return region_base(kind.load); },
               [&](uint32_t id, nir_value *o, unsigned n, unsigned bits, uint32_t am, uint32_t ao, nir_value *v,
                   uint32_t mask) { return access(id, o, n, bits, am, ao, v, mask); },
               [&](unsigned n, unsigned bits, uint32_t in) { return value_of(n, bits, in); },
               [&](uint32_t base, nir_value *v) { output(base, v); },
               [&](uint32_t base) { return input(base); }, &next_input);
            check_same(rule);
            // Stops at the first failing program, so the report names one combination.
            if (::testing::Test::HasFailure())
               return;
         }
      }
   }
}

TEST_F(MemAccessSplit, AFittingLoadIsLeftAloneAfterOneQuery)
{
   access(nir_intrinsic_load_ssbo, imm(16), 4, 32, 16, 0);
   std::vector<query_call> calls;
   EXPECT_FALSE(split(query_rules[0], &calls));
   // The single query is the one for the whole access; the rule answers four dwords at 4, which
   // the load already satisfies.
   ASSERT_EQ(calls.size(), 1u);
   EXPECT_EQ(calls[0].bytes, 16u);
   EXPECT_TRUE(calls[0].offset_is_const);
}

TEST_F(MemAccessSplit, KindsOutsideTheModesAndOtherIntrinsicsAreNeverQueried)
{
   // With alignment 1 and four components this load would have to be split if its kind were among
   // the modes.
   access(nir_intrinsic_load_ssbo, imm(16), 4, 32, 1, 0);
   nir_intrinsic_insn *pd = nir_intrinsic_alloc(shader, nir_intrinsic_load_push_data_korva);
   pd->src[0].value = imm(0);
   pd->num_components = 4;
   nir_value_setup(&pd->insn, &pd->def, 4, 32);
   nir_builder_emit_instr(&b, &pd->insn);
   std::vector<query_call> calls;
   // The push constant mode is on, yet the push data load must not be queried.
   EXPECT_FALSE(split(query_rules[1], &calls, nir_var_mem_shared | nir_var_mem_push_const));
   EXPECT_TRUE(calls.empty());
   // Scratch answers to either temporary kind.
   TearDown();
   SetUp();
   inputs.clear();
   access(nir_intrinsic_load_scratch, imm(0), 2, 32, 4, 0);
   // The load has two dwords and the rule allows one, so progress shows that scratch was handled.
   EXPECT_TRUE(split(query_rules[1], &calls, nir_var_shader_temp));
}

// Four dwords at 16 bytes answered one dword at a time: four clones at +0, +4, +8 and +12, each
// asked with the bytes left.
TEST_F(MemAccessSplit, AVec4BecomesFourDwordsAskedWithTheBytesLeft)
{
   nir_intrinsic_insn *l = access(nir_intrinsic_load_ssbo, lane_base(), 4, 32, 16, 0);
   output(0, &l->def);
   std::vector<query_call> calls;
   check_same(query_rules[1]);
   ASSERT_TRUE(split(query_rules[1], &calls));
   ASSERT_EQ(calls.size(), 5u);
   // The first entry is the query for the whole access, followed by one for each round: 16, 12, 8
   // and 4 bytes left.
   const uint32_t bytes_left[] = {16, 16, 12, 8, 4};
   for (unsigned i = 0; i < 5; i++)
      EXPECT_EQ(calls[i].bytes, bytes_left[i]);
   const auto loads = all(nir_intrinsic_load_ssbo);
   ASSERT_EQ(loads.size(), 4u);
   for (unsigned i = 0; i < 4; i++) {
      EXPECT_EQ(loads[i]->def.num_components, 1u);
      // The pieces keep the original align_mul of 16 and only move the offset within it.
      EXPECT_EQ(nir_intrinsic_align_offset(loads[i]), 4 * i);
      EXPECT_EQ(nir_intrinsic_align_mul(loads[i]), 16u);
   }
   // The pieces are joined again, so the user still sees four components.
   EXPECT_EQ(output_value_components(0), 4u);
}

// A dword at align_offset 2 of 8, answered one dword at 4: the first clone reads 2 bytes
// earlier and keeps its upper half; the next round starts at byte 2 with offset 4.
TEST_F(MemAccessSplit, AStaticallyMisalignedDwordReadsTheWordBefore)
{
   // The lane bases are multiples of 64 and 10 mod 8 is 2, so the address really has the alignment
   // claimed below.
   nir_value *base = alu2(nir_op_iadd, lane_base(), imm(10));
   output(0, &access(nir_intrinsic_load_shared, base, 1, 32, 8, 2)->def);
   std::vector<query_call> calls;
   check_same(query_rules[1]);
   ASSERT_TRUE(split(query_rules[1], &calls));
   ASSERT_GE(calls.size(), 3u);
   // Entry 0 is the query for the whole access, so the rounds start at entry 1. The dword covers
   // bytes 10 to 13: the first round loads bytes 8 to 11 and keeps 10 and 11, the second starts at
   // byte 12, which is offset 4 of 8, with 2 bytes left.
   EXPECT_EQ(calls[1].align_offset, 2u);
   EXPECT_EQ(calls[2].align_offset, 4u);
   EXPECT_EQ(calls[2].bytes, 2u);
   const auto loads = all(nir_intrinsic_load_shared);
   ASSERT_EQ(loads.size(), 2u);
   EXPECT_EQ(nir_intrinsic_align_offset(loads[0]), 0u);
}

// Unknown alignment: every round realigns the address and keeps one byte.
TEST_F(MemAccessSplit, UnknownAlignmentRealignsEveryRound)
{
   // The input moves the address by 0 to 7 bytes, so the runs can meet both aligned and misaligned
   // addresses.
   nir_value *at = alu2(nir_op_iadd, lane_base(), alu2(nir_op_iand, input(0), imm(7)));
   output(0, &access(nir_intrinsic_load_ssbo, at, 1, 32, 1, 0)->def);
   check_same(query_rules[1]);
   ASSERT_TRUE(split(query_rules[1]));
   const auto loads = all(nir_intrinsic_load_ssbo);
   // One byte kept in each round makes four loads for the four bytes.
   EXPECT_EQ(loads.size(), 4u);
   // The address was rounded down to a multiple of 4, so the pieces may claim that alignment
   // although the original load could not.
   for (nir_intrinsic_insn *l : loads)
      EXPECT_EQ(nir_intrinsic_align_mul(l), 4u);
}

// The static and run-time forms compute byte addresses: an offset counted in dwords is brought
// back to bytes first.
TEST_F(MemAccessSplit, OffsetsInUnitsOfTheShiftAreScaledBackForMisalignedPieces)
{
   // Both rules need pieces that do not fit the access as it stands: one wants an alignment of 8
   // where only 4 is known, the other cuts the dwords into bytes.
   for (const query_rule *rule : {&query_rules[4], &query_rules[2]}) {
      SCOPED_TRACE(rule->name);
      TearDown();
      SetUp();
      inputs.clear();
      // Counts in dwords: lane 1 starts at 16, which the offset shift of 2 turns into byte 64.
      nir_value *dword = alu2(nir_op_iadd, alu2(nir_op_ushr, lane_base(), imm(2)), alu2(nir_op_iand, input(0), imm(3)));
      nir_intrinsic_insn *l = access(nir_intrinsic_load_ssbo, dword, 3, 32, 4, 0);
      nir_intrinsic_set_offset_shift(l, 2);
      output(0, &l->def);
      // Mask 0x5 writes components 0 and 2, so the dword between them has to keep its old content.
      nir_intrinsic_insn *s = access(nir_intrinsic_store_ssbo, dword, 3, 32, 4, 0, input(1, 3), 0x5);
      nir_intrinsic_set_offset_shift(s, 2);
      check_same(*rule);
   }
}

TEST_F(MemAccessSplit, ARunTimeShiftOfZeroKeepsTheLoadedValue)
{
   // Offsets that happen to be aligned at run time go through the select, never a full shift.
   nir_value *at = alu2(nir_op_iadd, lane_base(), alu2(nir_op_imul, alu2(nir_op_iand, input(0), imm(3)), imm(4)));
   output(0, &access(nir_intrinsic_load_ssbo, at, 3, 32, 1, 0)->def);
   check_same(query_rules[0]);
   ASSERT_TRUE(split(query_rules[0]));
   EXPECT_GT(count(nir_insn_alu, nir_op_bcsel), 0u);
   // The result keeps the load's shape whatever the pieces were.
   EXPECT_EQ(output_value_components(0), 3u);
}

TEST_F(MemAccessSplit, TheShiftKindsBuildTheirOwnForms)
{
   struct kind_case {
      const query_rule *rule;
      uint32_t op;
   };
   // Each shift kind is recognised by the one opcode that its form of the unaligned read is built
   // from.
   const kind_case cases[] = {{&query_rules[5], nir_op_pack_64_2x32_split}, {&query_rules[6], nir_op_alignbyte_amd}};
   for (const kind_case &c : cases) {
      SCOPED_TRACE(c.rule->name);
      TearDown();
      SetUp();
      inputs.clear();
      // The misalignment is known only at run time, so the pieces need a variable shift.
      nir_value *at = alu2(nir_op_iadd, lane_base(), alu2(nir_op_iand, input(0), imm(7)));
      output(0, &access(nir_intrinsic_load_ssbo, at, 4, 32, 1, 0)->def);
      check_same(*c.rule);
      ASSERT_TRUE(split(*c.rule));
      EXPECT_GT(count(nir_insn_alu, (int)c.op), 0u);
   }
}

// Accesses that stand for atomic ones (the intrinsic peepholes' plain forms) stay whole.
TEST_F(MemAccessSplit, AccessesFlaggedAtomicAreNeverTorn)
{
   // Alignment 1 and the byte rule would cut both accesses into bytes if they lacked the flag.
   nir_intrinsic_insn *l = access(nir_intrinsic_load_ssbo, lane_base(), 2, 32, 1, 0);
   nir_intrinsic_set_access(l, NIR_ACCESS_ATOMIC);
   nir_intrinsic_insn *s = access(nir_intrinsic_store_ssbo, lane_base(), 2, 32, 1, 0, &l->def, 0x1);
   // The extra flag shows that the atomic bit counts even when other access bits are set with it.
   nir_intrinsic_set_access(s, NIR_ACCESS_ATOMIC | ACCESS_COHERENT);
   EXPECT_FALSE(split(query_rules[2]));
   EXPECT_EQ(all(nir_intrinsic_load_ssbo).size(), 1u);
   EXPECT_EQ(all(nir_intrinsic_store_ssbo).size(), 1u);
}

// ---- Stores --------------------------------------------------------------------------------

TEST_F(MemAccessSplit, PartialMasksWriteEachRunAndNothingElse)
{
   // Components 0, 1 and 3 of four dwords: 0 and 1 in one round, 3 in another.
   access(nir_intrinsic_store_ssbo, lane_base(), 4, 32, 16, 0, input(0, 4), 0xb);
   check_same(query_rules[0]);
   std::vector<query_call> calls;
   ASSERT_TRUE(split(query_rules[0], &calls));
   const auto stores = all(nir_intrinsic_store_ssbo);
   // Component 2 lies at bytes 8 to 11 between the two runs, and neither store may cover it.
   ASSERT_EQ(stores.size(), 2u);
   EXPECT_EQ(stores[0]->num_components, 2u);
   EXPECT_EQ(nir_intrinsic_align_offset(stores[0]), 0u);
   // Component 3 starts at 3 * 4 = 12.
   EXPECT_EQ(nir_intrinsic_align_offset(stores[1]), 12u);
}

// The rule allows only whole dwords at 4, and these pieces are smaller. Writing a dword would
// overwrite the bytes next to them, so the pass changes only the wanted bits of the word.
TEST_F(MemAccessSplit, PiecesThatCannotBeStoredWholeUseWordWrites)
{
   struct word_case {
      const char *name;
      uint32_t store, align_mul, align_offset;
      unsigned n, bits;
      uint32_t expect_op;     // ALU opcode the word write builds
      uint32_t expect_access; // intrinsic of the word write
   };
   // A byte at an unknown address is shifted into place, three bytes are packed into a word, and a
   // scratch piece is merged by load, mask and store. Scratch belongs to one lane, so it needs no
   // atomic.
   const word_case cases[] = {
      {"a byte at unknown alignment, shared", nir_intrinsic_store_shared, 1, 0, 1, 8, nir_op_ishl, nir_intrinsic_shared_atomic},
      {"three bytes at a word, storage buffer", nir_intrinsic_store_ssbo, 4, 0, 3, 8, nir_op_pack_32_4x8, nir_intrinsic_ssbo_atomic},
      {"a byte pair, scratch", nir_intrinsic_store_scratch, 2, 0, 1, 16, nir_op_iand, nir_intrinsic_load_scratch},
   };
   for (const word_case &c : cases) {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      inputs.clear();
      // With alignment 1 the address varies from 0 to 15 at run time; the other cases use their
      // fixed offset.
      nir_value *at = alu2(nir_op_iadd, region_base(c.store),
                           c.align_mul == 1 ? alu2(nir_op_iand, input(2), imm(15)) : imm(c.align_offset));
      access(c.store, at, c.n, c.bits, c.align_mul, c.align_offset, value_of(c.n, c.bits, 0));
      // Scratch is not compared after a run, so its first 16 bytes are loaded into outputs to make
      // the write visible.
      if (c.store == nir_intrinsic_store_scratch)
         for (unsigned w = 0; w < 4; w++)
            output(w, &access(nir_intrinsic_load_scratch, imm(4 * w), 1, 32, 4, 0)->def);
      check_same(query_rules[1]);
      ASSERT_TRUE(split(query_rules[1]));
      EXPECT_GT(count(nir_insn_alu, (int)c.expect_op), 0u);
      EXPECT_GT(all(c.expect_access).size(), 0u);
      // In scratch the merged word is written back by one plain store. In the other kinds the
      // atomics replace the store completely.
      EXPECT_EQ(count(nir_insn_intrinsic, (int)c.store), c.store == nir_intrinsic_store_scratch ? 1u : 0u);
   }
}

TEST_F(MemAccessSplit, AWholeAlignedWordRefusedAsAStoreIsClearedAndSet)
{
   // Answered in bytes at 4: the aligned word cannot be written whole, so keep is 0.
   access(nir_intrinsic_store_shared, lane_base(), 1, 32, 4, 0, input(0));
   // Eight components of 8 bits are 8 bytes, more than the 4 bytes of this store.
   const query_rule rule = {"a byte at 4", [](uint32_t, unsigned) { return nir_mem_access_shape{8, 8, 4, nir_mem_shift_plain}; }};
   check_same(rule);
   ASSERT_TRUE(split(rule));
   // One atomic clears the old bits of the word and the other sets the new ones.
   EXPECT_EQ(all(nir_intrinsic_shared_atomic).size(), 2u);
   EXPECT_EQ(count(nir_insn_alu, nir_op_ishl), 0u); // the word starts at the piece: no shift
}

TEST_F(MemAccessSplit, EmptyMasksGoAndTaskPayloadWordsStayWhole)
{
   // The mask is cleared after the call because access() takes 0 to mean all components.
   nir_intrinsic_set_write_mask(access(nir_intrinsic_store_ssbo, lane_base(), 2, 32, 8, 0, input(0, 2)), 0);
   nir_intrinsic_insn *tp = nir_intrinsic_alloc(shader, nir_intrinsic_store_task_payload);
   tp->src[0].value = value_of(1, 8, 1);
   // The byte is at offset 3 with alignment 1, which the one-dword rule does not accept as it is.
   tp->src[1].value = imm(3);
   tp->num_components = 1;
   nir_intrinsic_set_align_mul(tp, 1);
   nir_intrinsic_set_align_offset(tp, 0);
   nir_intrinsic_set_write_mask(tp, 1);
   nir_builder_emit_instr(&b, &tp->insn);
   // The progress comes from removing the empty store.
   EXPECT_TRUE(split(query_rules[1]));
   EXPECT_EQ(all(nir_intrinsic_store_ssbo).size(), 0u);
   EXPECT_EQ(all(nir_intrinsic_store_task_payload).size(), 1u);
   // It is the same instruction and not a clone, so the pass left it in place.
   EXPECT_EQ(all(nir_intrinsic_store_task_payload)[0], tp);
   // The task payload store is not run here: the interpreter has no task payload.
   nir_instr_remove_and_free(&tp->insn);
}

// ---- Bit-range helpers ---------------------------------------------------------------------

class BitRange : public VarPassTest {};

TEST_F(BitRange, ExtractionsAndJoinsUseTheNamedForms)
{
   b.fold_constants = false;
   nir_value *x = input(0), *y = input(1);
   nir_value *srcs[2] = {x, y};
   // The sources are read as one run of 64 bits, x first. Bits 16 to 47 are the upper half of x
   // and the lower half of y, so two 16-bit halves are packed.
   nir_value *mid = nir_builder_bit_range_extract(&b, srcs, 2, 16, 1, 32);
   EXPECT_EQ(nir_insn_as_alu(nir_value_producer(mid))->op, (uint32_t)nir_op_pack_32_2x16);
   output(0, mid);
   nir_value *wide = input(2, 1, 64);
   // Starting at bit 8 and taking 8 bits gives byte 1 of the 64-bit value.
   nir_value *byte1 = nir_builder_bit_range_extract(&b, &wide, 1, 8, 1, 8);
   EXPECT_EQ(byte1->bit_size, 8u);
   output(1, byte1);
   // Joining two halves to 32 bits uses the pack opcode, while the 16-bit join of two bytes below
   // ends in an OR.
   nir_value *halves = nir_builder_alu_1src(&b, nir_op_unpack_32_2x16, input(3));
   EXPECT_EQ(nir_insn_as_alu(nir_value_producer(nir_builder_vector_join_bits(&b, halves, 32)))->op,
             (uint32_t)nir_op_pack_32_2x16);
   nir_value *bytes = nir_builder_alu_1src(&b, nir_op_unpack_32_4x8, input(4));
   nir_scalar_pick two[2] = {{bytes, 0}, {bytes, 1}};
   nir_value *joined16 = nir_builder_vector_join_bits(&b, nir_builder_vec_from_scalars(&b, two, 2), 16);
   EXPECT_EQ(nir_insn_as_alu(nir_value_producer(joined16))->op, (uint32_t)nir_op_ior);
   output(2, joined16);
   // bytes_to_bits: a 32-bit shift of a 64-bit value, or a multiply when the options say so.
   nir_value *off64 = input(5, 1, 64);
   nir_alu_insn *shl = nir_insn_as_alu(nir_value_producer(nir_builder_bytes_to_bits(&b, off64)));
   EXPECT_EQ(shl->op, (uint32_t)nir_op_ishl);
   // NIR shift counts are 32 bits wide whatever the width of the shifted value; the multiply below
   // needs a 64-bit factor to match its operand.
   EXPECT_EQ(shl->src[1].src.value->bit_size, 32u);
   // Read when the instruction is built, so the same call now gives the other form.
   options.no_shift_multiply = 1;
   nir_alu_insn *mul = nir_insn_as_alu(nir_value_producer(nir_builder_bytes_to_bits(&b, off64)));
   EXPECT_EQ(mul->op, (uint32_t)nir_op_imul);
   EXPECT_EQ(mul->src[1].src.value->bit_size, 64u);
   options.no_shift_multiply = 0;
}

} // namespace
