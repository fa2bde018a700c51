// Memory-access vectorisation. Random sequences of loads and stores (overlapping, with gaps,
// atomics, barriers, terminates and branches between them) run in the interpreter before and
// after the pass under several acceptance callbacks; address keys, the pairing rules and the
// shapes of rewritten accesses are checked on the IR.
#include <cstring>
#include <random>
#include <vector>

#include "compiler/ir/nir_deref.h"
#include "compiler/ir/opt/nir_late_opt.h"
#include "compiler/ir/lower/nir_mem_vectorize.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "util/mem/memctx.h"
#include "var_pass_test_util.h"

namespace {

// ---- Acceptance callbacks ------------------------------------------------------------------

struct offer {
   // The arguments of one callback call. Sizes are in bits and alignments in bytes. The hole is
   // the signed byte distance from the end of the lower access to the start of the higher one: 28
   // for 4-byte loads at 0 and 32, and 0 for neighbours at 0 and 4.
   uint32_t align_mul, align_offset, bit_size, num_components;
   int64_t hole;
};

// The member is a plain function pointer, so the lambdas in the table must not capture anything.
// Whatever a rule needs has to come in through the offer.
struct accept_rule {
   const char *name;
   bool (*accept)(const offer &o);
};

// Tests pick rules by position: 0 is the default from SetUp, 1 serves the atomic-flag and
// shared-pair tests, and 2 the overlapping-store test. The random test also adds the position to
// its seed, so inserting a rule in the middle changes both which rule those tests run under and
// which programs are generated.
const accept_rule accept_rules[] = {
   {"anything", [](const offer &) { return true; }},
   {"32-bit vec4 without holes",
    [](const offer &o) { return o.bit_size == 32 && o.num_components <= 4 && o.hole <= 0; }},
   {"aligned up to 16 bytes",
    [](const offer &o) { return o.bit_size * o.num_components <= 128 && o.align_mul >= o.bit_size / 8; }},
   {"8-bit and 16-bit only", [](const offer &o) { return o.bit_size <= 16; }},
};

// The object behind the callback's data pointer. The rule must be set before the pass runs. The
// offers pile up over runs, and reset() does not empty them, so a test that reads them after
// several cases has to clear them itself.
struct accept_state {
   const accept_rule *rule;
   std::vector<offer> offers;
};

// Records the offer before judging it, so refused offers are kept as well. The atomic-flag test
// depends on this, because its rule turns down everything the pass proposes there.
bool accept(uint32_t align_mul, uint32_t align_offset, uint32_t bit_size, uint32_t n, int64_t hole,
            nir_intrinsic_insn *, nir_intrinsic_insn *, void *data)
{
   auto *st = static_cast<accept_state *>(data);
   const offer o = {align_mul, align_offset, bit_size, n, hole};
   st->offers.push_back(o);
   return st->rule->accept(o);
}

class RandomProgram;

class MemVectorize : public VarPassTest {
   // The generator drives the protected builder helpers and the IR builder through a fixture
   // pointer.
   friend class RandomProgram;

 protected:
   void SetUp() override
   {
      VarPassTest::SetUp();
      // Buffer and shared memory hold one 128-byte region for each of the four lanes, 512 bytes in
      // all. Scratch gets a single region, because it is private to an invocation and is addressed
      // from 0.
      config_template.ssbos.push_back({0, 0, 0, std::vector<uint8_t>(LANES * REGION)});
      config_template.shared.assign(LANES * REGION, 0);
      config_template.scratch_size = REGION;
      shader->scratch_size = REGION;
      shader->info.shared_size = LANES * REGION;
      // The callback data points at the fixture's own state, so run() leaves its offers where the
      // test can read them. Speculation, the wrap guard and shared pairs start switched off. A
      // test that wants them sets them after reset(), which rebuilds these options.
      opts = {accept, nullptr, MODES, 0, 0, &st, 0, 0};
      // The constant is an instruction of the current shader, so it can only be made once the base
      // SetUp has run, and it has to be made anew after each reset.
      resource = imm(0);
      st.rule = &accept_rules[0];
   }
   // Lets one test run several cases, each on a new shader. Values, rules and options from before
   // the call belong to the previous case: build the program and set the options after it, not
   // before.
   void reset()
   {
      TearDown();
      SetUp();
      inputs.clear();
   }

   // Region size in bytes. Offsets used by the tests have to stay below it unless the test
   // enlarges the memory or only inspects the IR.
   static constexpr unsigned LANES = 4, REGION = 128;
   static constexpr uint32_t MODES = nir_var_mem_ssbo | nir_var_mem_shared | nir_var_mem_global |
                                     nir_var_mem_ubo | nir_var_mem_push_const | nir_var_shader_temp;

   // The byte offset of the invocation's own region, for example 384 for lane 3. Since lanes do
   // not share bytes, the results do not depend on the order in which they run, and a difference
   // after the pass comes from the rewrite.
   nir_value *lane_base()
   {
      nir_value *lane = nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_local_invocation_index, 0, 1, 32);
      return alu2(nir_op_imul, lane, imm(REGION));
   }
   // With c equal to 0 no add is emitted and the base itself is the offset. Otherwise the add
   // lands at the builder's current position, which matters to tests that check where an offset is
   // computed.
   nir_value *at(nir_value *base, uint32_t c) { return c ? alu2(nir_op_iadd, base, imm(c)) : base; }

   // Tells which accesses carry a resource source. It sits before the offset, so the offset is
   // source 1 of a buffer load and source 2 of a buffer store, but one place earlier for the other
   // kinds of memory.
   static bool is_ssbo(uint32_t id)
   {
      return id == nir_intrinsic_load_ssbo || id == nir_intrinsic_store_ssbo || id == nir_intrinsic_ssbo_atomic;
   }
   // An align of 0 asks for the natural alignment, 4 for 32-bit components. The lower bound of 1
   // is there for booleans, whose single bit divided by 8 would give an alignment of 0.
   nir_intrinsic_insn *load(uint32_t id, nir_value *offset, unsigned n, unsigned bits, uint32_t align = 0)
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, id);
      unsigned s = 0;
      if (is_ssbo(id))
         in->src[s++].value = resource;
      in->src[s].value = offset;
      in->num_components = (uint8_t)n;
      if (nir_intrinsic_has_align_mul(in)) {
         nir_intrinsic_set_align_mul(in, align ? align : std::max(1u, bits / 8));
         nir_intrinsic_set_align_offset(in, 0);
      }
      nir_value_setup(&in->insn, &in->def, n, bits);
      nir_builder_emit_instr(&b, &in->insn);
      return in;
   }
   // The sources go in as value, then resource for buffers, then offset. A mask of 0 stands for
   // all components, so an empty mask cannot be asked for through this helper.
   nir_intrinsic_insn *store(uint32_t id, nir_value *offset, nir_value *value, uint32_t mask = 0)
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, id);
      unsigned s = 0;
      in->src[s++].value = value;
      if (is_ssbo(id))
         in->src[s++].value = resource;
      in->src[s].value = offset;
      in->num_components = value->num_components;
      nir_intrinsic_set_write_mask(in, mask ? mask : nir_full_write_mask(value->num_components));
      if (nir_intrinsic_has_align_mul(in)) {
         nir_intrinsic_set_align_mul(in, std::max(1u, value->bit_size / 8u));
         nir_intrinsic_set_align_offset(in, 0);
      }
      nir_builder_emit_instr(&b, &in->insn);
      return in;
   }
   // Every width starts from the same 64-bit input and is truncated, so narrow values are the low
   // bits of the wide one and a misplaced byte shows up as a different value.
   nir_value *value_of(unsigned n, unsigned bits, uint32_t input_base)
   {
      nir_value *v = input(input_base, n, 64);
      return bits == 64 ? v : nir_builder_alu_1src(&b, bits == 8 ? nir_op_u2u8 : bits == 16 ? nir_op_u2u16 : nir_op_u2u32, v);
   }
   // Only the memory side of the barrier varies between tests; the execution scope stays at 0.
   void barrier(uint32_t semantics, uint32_t modes, uint32_t scope = SCOPE_WORKGROUP)
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, nir_intrinsic_barrier);
      nir_intrinsic_set_execution_scope(in, 0);
      nir_intrinsic_set_memory_scope(in, scope);
      nir_intrinsic_set_memory_semantics(in, semantics);
      nir_intrinsic_set_memory_modes(in, modes);
      nir_builder_emit_instr(&b, &in->insn);
   }
   // Builds an intrinsic with one source at most and no result. Pass null for those without a
   // source, such as demote.
   void intrinsic1(uint32_t id, nir_value *src)
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, id);
      if (src)
         in->src[0].value = src;
      nir_builder_emit_instr(&b, &in->insn);
   }
   // Rewrites the fixture's shader in place and returns the pass's progress. Call check_same()
   // first, while the shader still holds the original accesses.
   bool run(nir_shader_ir *s = nullptr) { return nir_pass_vectorize_memory_access(s ? s : shader, &opts); }
   // Compares results before and after the pass without changing the fixture's shader, which is
   // why tests can still call run() afterwards and expect the rewrite to happen there.
   void check_same(unsigned runs = 8)
   {
      const nir_vectorize_memory_options o = opts;
      const accept_rule *rule = st.rule;
      expect_same_results([o, rule](nir_shader_ir *s) {
         // The copied options still point at the fixture's state. Replacing the pointer with a
         // local one keeps the offers made here out of st, so tests only see those of their own
         // run().
         accept_state local = {rule, {}};
         nir_vectorize_memory_options copy = o;
         copy.callback_data = &local;
         nir_pass_vectorize_memory_access(s, &copy);
      }, LANES, runs);
   }
   std::vector<nir_intrinsic_insn *> all(uint32_t id) { return intrinsics(id); }

   accept_state st;
   nir_vectorize_memory_options opts;
   nir_value *resource = nullptr; // the one storage buffer, index 0
};

// ---- Random sequences ----------------------------------------------------------------------

struct memory_kind {
   // An atomic of 0 means that the kind has none. The generator then emits a branch in the
   // atomic's place.
   const char *name;
   uint32_t load, store, atomic;
};

const memory_kind memory_kinds[] = {
   {"storage buffer", nir_intrinsic_load_ssbo, nir_intrinsic_store_ssbo, nir_intrinsic_ssbo_atomic},
   {"shared", nir_intrinsic_load_shared, nir_intrinsic_store_shared, nir_intrinsic_shared_atomic},
   {"scratch", nir_intrinsic_load_scratch, nir_intrinsic_store_scratch, 0},
};

// Emits a program that depends only on the seed and the memory kind. The numbers come straight
// from the engine through remainders, so a seed named in a failure trace rebuilds the same
// program. The kind is held by reference and must outlive the generator.
class RandomProgram {
 public:
   RandomProgram(MemVectorize *t, const memory_kind &k, uint32_t seed) : t(t), k(k), rng(seed) {}

   void build()
   {
      // Scratch is separate for every invocation, so it needs no lane offset.
      base = k.load == nir_intrinsic_load_scratch ? t->imm(0) : t->lane_base();
      // A second address key: the lane's region plus a run-time multiple of 16.
      nir_value *pick = t->alu2(nir_op_iand, t->input(next_input++), t->imm(1));
      // The second base equals the first or lies 16 bytes above it, depending on an input. The two
      // keys therefore often reach the same bytes in ways that cannot be known from the IR, and
      // wrongly reordered accesses give wrong values.
      other = t->alu2(nir_op_iadd, base, t->alu2(nir_op_ishl, pick, t->imm(4)));
      for (unsigned i = 0; i < 14; i++)
         step(i);
      // The region read back whole.
      for (uint32_t w = 0; w < REGION_READ / 4; w++)
         t->output(out++, &t->load(k.load, t->at(base, 4 * w), 1, 32)->def);
   }

 private:
   static constexpr uint32_t REGION_READ = 64;

   // One random load or store of 8 to 64-bit components, at most 16 bytes long, in a 48-byte
   // window that is small enough for overlaps to be frequent.
   void access()
   {
      const unsigned bits = 8u << (rng() % 4);
      static const unsigned widths[] = {1, 1, 2, 3, 4};
      unsigned n = widths[rng() % 5];
      // Only 64-bit vectors are cut here: three or four components become two. Four 32-bit
      // components are exactly 128 bits and stay.
      while (n * bits > 128)
         n--;
      const uint32_t size = n * bits / 8, unit = bits / 8;
      // Picks a multiple of the component size that keeps the whole access inside the window.
      // Three 32-bit components take 12 bytes, which leaves ten choices from 0 to 36, and the last
      // one ends at 48.
      const uint32_t c = unit * (rng() % ((48 - size) / unit + 1));
      nir_value *offset = t->at(rng() % 4 == 0 ? other : base, c);
      if (rng() % 2) {
         nir_intrinsic_insn *l = t->load(k.load, offset, n, bits);
         // Each loaded value gets its own output slot, so a load moved across a store that changes
         // its bytes is noticed.
         t->output(out++, &l->def);
      } else {
         // One store in four may have gaps in its mask. Forcing bit 0 on keeps the mask from being
         // 0, which store() would take as a full one. With three components a draw of 4 becomes 5,
         // so components 0 and 2 are written and 1 is left alone.
         const uint32_t mask = rng() % 4 == 0 ? (uint32_t)(rng() % (1u << n)) | 1u : nir_full_write_mask(n);
         t->store(k.store, offset, t->value_of(n, bits, next_input++), mask);
      }
   }
   // Out of 16 draws, ten give a plain access, one each an atomic, a barrier and a conditional
   // terminate, and three a branch. A draw of 10 for a kind without atomics falls through to the
   // branch.
   void step(unsigned)
   {
      const unsigned what = rng() % 16;
      if (what < 10) {
         access();
      } else if (what == 10 && k.atomic) {
         nir_intrinsic_insn *a = nir_intrinsic_alloc(t->shader, k.atomic);
         unsigned s = 0;
         if (k.atomic == nir_intrinsic_ssbo_atomic)
            a->src[s++].value = t->resource;
         // A word from 0 to 44, in the same window as the plain accesses, so that the atomic
         // conflicts with them.
         a->src[s++].value = t->at(base, 4 * (rng() % 12));
         a->src[s].value = t->input(next_input++);
         nir_intrinsic_set_atomic_op(a, 0);
         nir_value_setup(&a->insn, &a->def, 1, 32);
         nir_builder_emit_instr(&t->b, &a->insn);
         // The atomic's result is an output, which makes a store moved across it visible.
         t->output(out++, &a->def);
      } else if (what == 11) {
         static const uint32_t semantics[] = {NIR_MEMORY_ACQUIRE, NIR_MEMORY_RELEASE,
                                              NIR_MEMORY_ACQUIRE | NIR_MEMORY_RELEASE, NIR_MEMORY_MAKE_VISIBLE};
         t->barrier(semantics[rng() % 4], nir_var_mem_ssbo | nir_var_mem_shared | nir_var_mem_global);
      } else if (what == 12) {
         // An invocation ends when the low three bits of its input are zero, so with 8 or 16 but
         // not with 9. Most input values let it go on and reach the later accesses.
         t->intrinsic1(nir_intrinsic_terminate_if,
                       t->alu2(nir_op_ieq, t->alu2(nir_op_iand, t->input(next_input++), t->imm(7)), t->imm(0)));
      } else {
         // A branch on the lane with one or two accesses on one side.
         nir_if_node *nif = nir_builder_open_if(&t->b, t->alu2(nir_op_ieq, t->alu2(nir_op_iand, t->input(next_input++), t->imm(1)), t->imm(0)));
         access();
         if (rng() % 2)
            access();
         if (rng() % 2) {
            nir_builder_open_else(&t->b, nif);
            access();
         }
         nir_builder_close_if(&t->b, nif);
      }
   }

   MemVectorize *t;
   const memory_kind &k;
   std::mt19937 rng;
   nir_value *base = nullptr, *other = nullptr;
   // Output slots and inputs are handed out once each, so no result overwrites another and stores
   // get data of their own.
   uint32_t out = 0;
   unsigned next_input = 0;
};

TEST_F(MemVectorize, RandomSequencesComputeTheSameUnderEveryCallback)
{
   // Counts the intrinsics that went away over all programs: 48 from three kinds, four rules and
   // four seeds, plus 16 more for shared memory with pairs.
   unsigned combined = 0;
   for (const memory_kind &kind : memory_kinds) {
      for (const accept_rule &rule : accept_rules) {
         for (uint32_t seed = 1; seed <= 4; seed++) {
            for (int shared_pairs = 0; shared_pairs < (kind.load == nir_intrinsic_load_shared ? 2 : 1); shared_pairs++) {
               SCOPED_TRACE(std::string(kind.name) + ", " + rule.name + ", seed " + std::to_string(seed) +
                            (shared_pairs ? ", shared pairs" : ""));
               reset();
               // Has to follow reset(), which puts the default rule and options back.
               st.rule = &rule;
               opts.pair_shared_accesses = (uint8_t)shared_pairs;
               // The seed mixes in the rule's position, so each rule sees other programs: seed 2
               // under rule 3 gives 15841. Shared memory with and without pairs uses the same
               // program.
               RandomProgram(this, kind, seed * 7919 + (uint32_t)(&rule - accept_rules)).build();
               check_same();
               // A failure inside check_same() does not leave this function by itself. Stopping
               // here keeps the first failing combination from being buried under the following
               // ones.
               if (::testing::Test::HasFailure())
                  return;
               const unsigned before = count(nir_insn_intrinsic);
               run();
               combined += before - count(nir_insn_intrinsic);
            }
         }
      }
   }
   // A pass that changed nothing would satisfy all the comparisons above. This bound catches that,
   // and asks for fewer than two removed accesses per program on average.
   EXPECT_GT(combined, 100u); // the sequences do combine
}

// ---- Address keys --------------------------------------------------------------------------

class MemVectorizeKeys : public MemVectorize {
 protected:
   void SetUp() override
   {
      MemVectorize::SetUp();
      // Entries are built directly from this state without running the pass, so the tests can look
      // at a key before any rewriting.
      state = nir_memvec_state_create(mem_ctx, shader, &opts);
   }
   // Describes the access as it is at the time of the call. Masks, flags and uses of the result
   // must be in place beforehand, and each call makes a separate entry.
   nir_memvec_entry *entry_of(nir_intrinsic_insn *in)
   {
      return nir_memvec_entry_create(state, nir_memvec_access_info_for(in->intrinsic), in);
   }
   nir_memvec_state *state = nullptr;
};

TEST_F(MemVectorizeKeys, SumsSplitIntoTermsAndConstants)
{
   nir_value *x = input(0), *y = input(1);
   // The shift by 2 should appear in the key as a multiplier of 4.
   nir_value *shifted = alu2(nir_op_ishl, y, imm(2));
   nir_memvec_entry *a = entry_of(load(nir_intrinsic_load_ssbo, alu2(nir_op_iadd, alu2(nir_op_iadd, x, imm(16)), shifted), 1, 32));
   nir_memvec_entry *c = entry_of(load(nir_intrinsic_load_ssbo, alu2(nir_op_iadd, alu2(nir_op_iadd, x, imm(32)), shifted), 1, 32));
   ASSERT_EQ(a->key->term_count, 2u);
   EXPECT_EQ(a->offset, 16);
   EXPECT_EQ(c->offset, 32);
   // The two offsets are different values built by different adds. Only with the constants 16 and
   // 32 taken out are their keys equal, and equal keys must also hash alike to be found together.
   EXPECT_TRUE(nir_memvec_key_equal(a->key, c->key));
   EXPECT_EQ(nir_memvec_key_hash(a->key), nir_memvec_key_hash(c->key));
   // Sorted by value index, highest first: y (x4) then x (x1).
   EXPECT_EQ(a->key->terms[0].value, y);
   EXPECT_EQ(a->key->multipliers[0], 4);
   EXPECT_EQ(a->key->terms[1].value, x);
   EXPECT_EQ(a->key->multipliers[1], 1);
   // Both accesses carry the resource in their key.
   EXPECT_NE(a->key->resource, nullptr);
}

TEST_F(MemVectorizeKeys, OffsetShapes)
{
   nir_value *x = input(0);
   // imul by 0: the term stays, with multiplier 0.
   nir_memvec_entry *zero = entry_of(load(nir_intrinsic_load_global, alu2(nir_op_imul, x, imm(0)), 1, 32));
   ASSERT_EQ(zero->key->term_count, 1u);
   EXPECT_EQ(zero->key->multipliers[0], 0);
   // A constant 0xFFFFFFFC sign-extends to -4.
   EXPECT_EQ(entry_of(load(nir_intrinsic_load_shared, imm(0xfffffffc), 1, 32))->offset, -4);
   // u2u64(iadd(x, 4)) without no-unsigned-wrap: the sum is the term.
   nir_value *sum = alu2(nir_op_iadd, x, imm(4));
   // The 4 may not be pulled out of the conversion, because the 32-bit sum can wrap first. With x
   // = 0xfffffffe the sum is 2, whereas adding 4 after widening would give 0x100000002.
   nir_memvec_entry *kept =
      entry_of(load(nir_intrinsic_load_global, nir_builder_alu_1src(&b, nir_op_u2u64, sum), 1, 32));
   ASSERT_EQ(kept->key->term_count, 1u);
   EXPECT_EQ(kept->key->terms[0].value, sum);
   EXPECT_EQ(kept->offset_adjust, 0);
   // u2u64(imul(iadd(x, 4), 16)) with the flag on the imul: term x x16, inner constant 4; x's
   // three known zero bits are lowered to the constant's two.
   x = alu2(nir_op_ishl, input(1), imm(3));
   nir_value *mul = alu2(nir_op_imul, alu2(nir_op_iadd, x, imm(4)), imm(16));
   // Only the multiplication is marked; the add inside it carries no flag.
   nir_insn_as_alu(nir_value_producer(mul))->flags |= NIR_ALU_NO_UNSIGNED_WRAP;
   nir_memvec_entry *inner =
      entry_of(load(nir_intrinsic_load_global, nir_builder_alu_1src(&b, nir_op_u2u64, mul), 1, 32));
   ASSERT_EQ(inner->key->term_count, 1u);
   EXPECT_EQ(inner->key->terms[0].value, x);
   EXPECT_EQ(inner->key->multipliers[0], 16);
   // The inner constant is scaled by the multiplier, 4 x 16 = 64, and is kept in offset_adjust,
   // apart from the plain offset, which stays 0.
   EXPECT_EQ(inner->offset_adjust, 64);
   EXPECT_EQ(inner->offset, 0);
   EXPECT_EQ(inner->key->known_zero_bits[0], 2u); // lowered to the inner constant's zeros
}

TEST_F(MemVectorizeKeys, DeepSumsEndInASumTerm)
{
   nir_value *sum = input(0);
   // Forty inputs joined by 39 adds are more than the 32 terms a key may hold, so the splitting
   // has to stop with part of the chain left whole.
   for (unsigned i = 1; i < 40; i++)
      sum = alu2(nir_op_iadd, sum, input(i));
   nir_memvec_entry *e = entry_of(load(nir_intrinsic_load_shared, sum, 1, 32));
   EXPECT_LE(e->key->term_count, 32u);
   bool sum_term = false;
   // A term produced by an ALU instruction is that undivided rest of the chain. Without it, the
   // addresses beyond the limit would have been dropped from the key.
   for (unsigned i = 0; i < e->key->term_count; i++)
      sum_term |= nir_value_producer(e->key->terms[i].value)->kind == nir_insn_alu;
   EXPECT_TRUE(sum_term);
}

TEST_F(MemVectorizeKeys, ComponentsPairOffsetsAndAlignment)
{
   nir_intrinsic_insn *l = load(nir_intrinsic_load_ssbo, alu2(nir_op_imul, input(0), imm(16)), 4, 32);
   // The only use of the vec4 reads component 0, which is why the entry counts one component. It
   // has to exist before the entry is made.
   output(0, nir_builder_channel_of(&b, &l->def, 0));
   nir_memvec_entry *e = entry_of(l);
   EXPECT_EQ(e->num_components, 1u);
   EXPECT_EQ(e->align_mul, 16u); // from the term's multiplier
   nir_intrinsic_insn *s = store(nir_intrinsic_store_ssbo, imm(8), input(1, 3), 0x5);
   // The mask 0x5 skips component 1, yet the store still counts three components: the gap is
   // described by the mask, not by a smaller size.
   EXPECT_EQ(entry_of(s)->num_components, 3u);
   EXPECT_EQ(nir_memvec_write_mask(entry_of(s)), 0x5u);

   // Built by hand, since load() does not set the two offsets of a pair.
   nir_intrinsic_insn *pair = nir_intrinsic_alloc(shader, nir_intrinsic_load_shared2_amd);
   pair->src[0].value = imm(0);
   pair->num_components = 2;
   nir_intrinsic_set_offset0(pair, 1);
   nir_intrinsic_set_offset1(pair, 3);
   nir_intrinsic_set_st64(pair, 1);
   nir_value_setup(&pair->insn, &pair->def, 2, 32);
   nir_builder_emit_instr(&b, &pair->insn);
   uint32_t offsets[2];
   nir_memvec_entry *pe = entry_of(pair);
   EXPECT_EQ(pe->num_components, 1u);
   ASSERT_EQ(nir_memvec_pair_offsets(pe, offsets), 2u);
   // With st64 set, the offsets count steps of 64 words of 4 bytes, so 1 and 3 become 256 and 768
   // bytes.
   EXPECT_EQ(offsets[0], 256u);
   EXPECT_EQ(offsets[1], 768u);
   EXPECT_EQ(nir_memvec_round_components_default(5), 5u);
   EXPECT_EQ(nir_memvec_round_components_default(6), 8u);
   EXPECT_EQ(nir_memvec_round_components_default(9), 16u);
}

// ---- Pairing rules -------------------------------------------------------------------------

TEST_F(MemVectorize, GapsAreOfferedToLoadsOnlyUpToTwentyEightBytes)
{
   struct gap_case {
      bool stores;
      uint32_t second;
      bool offered;
      int64_t hole;
   };
   // The hole is the second offset minus the 4 bytes of the first access: 32 gives 28, just
   // allowed, and 36 gives 32, too far. A store with a hole would have to write bytes the program
   // never wrote, so stores must touch.
   const gap_case cases[] = {{false, 32, true, 28}, {false, 36, false, 0}, {true, 8, false, 0}, {true, 4, true, 0}};
   for (const gap_case &c : cases) {
      SCOPED_TRACE(std::to_string(c.second) + (c.stores ? " stores" : " loads"));
      reset();
      nir_value *base = lane_base();
      for (uint32_t o : {0u, c.second}) {
         if (c.stores)
            store(nir_intrinsic_store_ssbo, at(base, o), input(o));
         else
            output(o, &load(nir_intrinsic_load_ssbo, at(base, o), 1, 32)->def);
      }
      check_same(4);
      // Offers from the previous case survive reset(), and would make a pair that is never offered
      // look offered.
      st.offers.clear();
      run();
      ASSERT_EQ(!st.offers.empty(), c.offered);
      EXPECT_EQ(all(c.stores ? nir_intrinsic_store_ssbo : nir_intrinsic_load_ssbo).size(), c.offered ? 1u : 2u);
      if (c.offered) {
         EXPECT_EQ(st.offers[0].hole, c.hole);
      }
   }
}

TEST_F(MemVectorize, StoresInBetweenBlockOnlyWhatTheyMayTouch)
{
   struct alias_case {
      const char *name;
      uint32_t store;
      bool other_key, reorderable;
      uint32_t store_offset;
      bool combined;
   };
   // The two loads cover bytes 0 to 7. A store at 12 misses them and one at 4 hits the second.
   // Under another key the pass cannot compare the offsets, so it has to assume a conflict unless
   // the store is reorderable. Global memory may be the same memory as a buffer, while shared
   // memory cannot be, even at an equal offset.
   const alias_case cases[] = {
      {"disjoint bytes of the same key", nir_intrinsic_store_ssbo, false, false, 12, true},
      {"the later load's bytes", nir_intrinsic_store_ssbo, false, false, 4, false},
      {"another key", nir_intrinsic_store_ssbo, true, false, 8, false},
      {"another key, reorderable", nir_intrinsic_store_ssbo, true, true, 8, true},
      {"global memory, same slot", nir_intrinsic_store_global, false, false, 0, false},
      {"shared memory", nir_intrinsic_store_shared, false, false, 4, true},
   };
   for (const alias_case &c : cases) {
      SCOPED_TRACE(c.name);
      reset();
      nir_value *base = lane_base();
      output(0, &load(nir_intrinsic_load_ssbo, base, 1, 32)->def);
      // Adds 0 or 64 at run time, which gives the store's address a term that the loads do not
      // have.
      nir_value *where = c.other_key ? alu2(nir_op_iadd, base, alu2(nir_op_ishl, alu2(nir_op_iand, input(9), imm(1)), imm(6)))
                                     : base;
      nir_intrinsic_insn *s;
      if (c.store == nir_intrinsic_store_global)
         s = store(c.store, nir_builder_alu_1src(&b, nir_op_u2u64, at(base, c.store_offset)), input(8));
      else
         s = store(c.store, at(where, c.store_offset), input(8));
      if (c.reorderable)
         nir_intrinsic_set_access(s, ACCESS_CAN_REORDER);
      output(1, &load(nir_intrinsic_load_ssbo, at(base, 4), 1, 32)->def);
      // The global address here is only a widened lane offset, and the fixture sets up no global
      // memory to run it against, so that case is judged by the IR alone.
      if (c.store != nir_intrinsic_store_global && !c.reorderable)
         check_same(4);
      run();
      EXPECT_EQ(all(nir_intrinsic_load_ssbo).size(), c.combined ? 1u : 2u);
   }
}

// A store through another binding blocks a pair unless one side is restrict; each store in
// between is tested against the pair's binding, which is traced once per access key.
TEST_F(MemVectorize, StoresThroughOtherRestrictBindingsDoNotBlock)
{
   struct binding_case {
      const char *name;
      uint32_t load_access, store_access;
      std::vector<uint32_t> store_bindings;
      bool combined;
   };
   // In the last case the store to binding 0 writes bytes 4 to 7, which the second load reads.
   // Restrict only rules out conflicts with other bindings, so it must not help there, even after
   // a store to binding 1 was found harmless.
   const binding_case cases[] = {
      {"another binding", 0, 0, {1}, false},
      {"another binding, restrict loads", ACCESS_RESTRICT, 0, {1}, true},
      {"another binding, restrict store", 0, ACCESS_RESTRICT, {1}, true},
      {"two other bindings, restrict loads", ACCESS_RESTRICT, 0, {1, 2}, true},
      {"two other bindings, restrict stores", 0, ACCESS_RESTRICT, {1, 2}, true},
      {"restrict, then the loads' own binding", ACCESS_RESTRICT, 0, {1, 0}, false},
   };
   for (const binding_case &c : cases) {
      SCOPED_TRACE(c.name);
      reset();
      nir_value *base = lane_base();
      nir_intrinsic_insn *first = load(nir_intrinsic_load_ssbo, base, 1, 32);
      nir_intrinsic_set_access(first, c.load_access);
      output(0, &first->def);
      nir_value *loads_resource = resource;
      for (uint32_t binding : c.store_bindings) {
         // store() takes its binding from the fixture's member, so it is swapped for the stores
         // and put back before the second load.
         resource = imm(binding);
         nir_intrinsic_set_access(store(nir_intrinsic_store_ssbo, at(base, 4), input(8)),
                                  c.store_access);
      }
      resource = loads_resource;
      nir_intrinsic_insn *second = load(nir_intrinsic_load_ssbo, at(base, 4), 1, 32);
      nir_intrinsic_set_access(second, c.load_access);
      output(1, &second->def);
      // No comparison by execution here: the fixture provides one buffer, and the stores name
      // bindings 1 and 2.
      run();
      EXPECT_EQ(all(nir_intrinsic_load_ssbo).size(), c.combined ? 1u : 2u);
   }
}

TEST_F(MemVectorize, FlagsThatForbidCombining)
{
   struct flag_case {
      const char *name;
      uint32_t first, second;
      bool combined;
   };
   // Equal flags are needed but not enough: two volatile loads match and still stay apart.
   const flag_case cases[] = {
      {"equal flags", ACCESS_COHERENT, ACCESS_COHERENT, true},
      {"different flags", ACCESS_COHERENT, 0, false},
      {"volatile", ACCESS_VOLATILE, ACCESS_VOLATILE, false},
      {"keep scalar", 0x8000, 0x8000, false},
   };
   for (const flag_case &c : cases) {
      SCOPED_TRACE(c.name);
      reset();
      nir_value *base = lane_base();
      nir_intrinsic_insn *a = load(nir_intrinsic_load_ssbo, base, 1, 32);
      nir_intrinsic_insn *d = load(nir_intrinsic_load_ssbo, at(base, 4), 1, 32);
      nir_intrinsic_set_access(a, c.first);
      nir_intrinsic_set_access(d, c.second);
      output(0, &a->def);
      output(1, &d->def);
      run();
      EXPECT_EQ(all(nir_intrinsic_load_ssbo).size(), c.combined ? 1u : 2u);
   }
}

TEST_F(MemVectorize, AtomicFlaggedAccessesTryOnlyTheirOwnBitSize)
{
   nir_value *base = lane_base();
   nir_intrinsic_insn *a = load(nir_intrinsic_load_ssbo, base, 1, 16);
   nir_intrinsic_insn *d = load(nir_intrinsic_load_ssbo, at(base, 2), 1, 16);
   nir_intrinsic_set_access(a, ACCESS_ATOMIC);
   nir_intrinsic_set_access(d, ACCESS_ATOMIC);
   output(0, &a->def);
   output(1, &d->def);
   // Two 16-bit loads would fit one 32-bit load, which this rule would take. The loads staying
   // apart therefore shows that the wider size was not proposed.
   st.rule = &accept_rules[1]; // 32 bits only: never offered
   run();
   // Without this check the loop below would also pass if the pair had never reached the callback.
   EXPECT_FALSE(st.offers.empty());
   for (const offer &o : st.offers)
      EXPECT_EQ(o.bit_size, 16u);
   EXPECT_EQ(all(nir_intrinsic_load_ssbo).size(), 2u);
}

TEST_F(MemVectorize, TheWrapGuardKeepsAccessesThatWouldWrapApart)
{
   for (const bool guarded : {true, false}) {
      SCOPED_TRACE(guarded ? "guarded" : "not guarded");
      reset();
      opts.wrap_guard_modes = guarded ? (uint32_t)nir_var_mem_ssbo : 0u;
      // The first offset counts as -16 and the second as 16, with a hole of 28, so the pair is
      // close enough to be offered. The joined load would start just below 2^32 and run past it,
      // which the guard must refuse. These addresses lie outside the buffer, so the case is not
      // executed.
      output(0, &load(nir_intrinsic_load_ssbo, imm(0xfffffff0), 1, 32)->def);
      output(1, &load(nir_intrinsic_load_ssbo, imm(0x10), 1, 32)->def);
      run();
      EXPECT_EQ(all(nir_intrinsic_load_ssbo).size(), guarded ? 2u : 1u);
   }
   // Offsets that do not wrap combine under the guard.
   reset();
   opts.wrap_guard_modes = nir_var_mem_ssbo;
   // The base is a multiple of 128, so adding 4 cannot carry past 32 bits and the guard has no
   // reason to object.
   nir_value *base = lane_base();
   output(0, &load(nir_intrinsic_load_ssbo, base, 1, 32)->def);
   output(1, &load(nir_intrinsic_load_ssbo, at(base, 4), 1, 32)->def);
   check_same(4);
   EXPECT_TRUE(run());
   EXPECT_EQ(all(nir_intrinsic_load_ssbo).size(), 1u);
}

TEST_F(MemVectorize, SharedPairsAtTheirDistanceLimits)
{
   struct pair_case {
      uint32_t distance;
      bool paired;
      uint32_t offset1, st64;
   };
   // A pair stores its second offset in words, up to 255, hence 1020 bytes. 1024 would need 256,
   // but as a multiple of 256 bytes it fits the st64 form as 4. 1028 is too far for the first form
   // and not a multiple for the second.
   const pair_case cases[] = {{1020, true, 255, 0}, {1024, true, 4, 1}, {1028, false, 0, 0}};
   for (const bool stores : {false, true}) {
      for (const pair_case &c : cases) {
         SCOPED_TRACE(std::to_string(c.distance) + (stores ? " stores" : " loads"));
         reset();
         // Distances over 1000 bytes do not fit the usual region, so every lane gets 2048 bytes.
         // The base below uses that stride in place of lane_base().
         config_template.shared.assign(LANES * 2048, 0);
         shader->info.shared_size = LANES * 2048;
         opts.pair_shared_accesses = 1;
         st.rule = &accept_rules[1]; // no holes: only a pair can join them
         nir_value *base = alu2(nir_op_imul, nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_local_invocation_index, 0, 1, 32), imm(2048));
         for (uint32_t o : {0u, c.distance}) {
            if (stores)
               store(nir_intrinsic_store_shared, at(base, o), input(o));
            else
               output(o, &load(nir_intrinsic_load_shared, at(base, o), 1, 32)->def);
         }
         if (stores)
            for (uint32_t o : {0u, c.distance})
               output(o + 1, &load(nir_intrinsic_load_scratch, imm(0), 1, 32)->def); // keeps the run busy
         check_same(4);
         run();
         const auto pairs = all(stores ? nir_intrinsic_store_shared2_amd : nir_intrinsic_load_shared2_amd);
         ASSERT_EQ(pairs.size(), c.paired ? 1u : 0u);
         if (c.paired) {
            EXPECT_EQ(nir_intrinsic_offset0(pairs[0]), 0u);
            EXPECT_EQ(nir_intrinsic_offset1(pairs[0]), c.offset1);
            EXPECT_EQ(nir_intrinsic_st64(pairs[0]), c.st64);
         }
      }
   }
}

// ---- Rewritten shapes ----------------------------------------------------------------------

TEST_F(MemVectorize, AWideLoadReadOnlyInPartCombinesWithTheNextWord)
{
   // The vec4 covers bytes 16 to 31, but only 16 to 19 are read. Counted by use, the load at 20 is
   // a direct neighbour and two components are enough for both.
   nir_value *base = lane_base();
   nir_intrinsic_insn *wide = load(nir_intrinsic_load_ssbo, at(base, 16), 4, 32);
   output(0, nir_builder_channel_of(&b, &wide->def, 0));
   nir_intrinsic_insn *next = load(nir_intrinsic_load_ssbo, at(base, 20), 1, 32);
   output(1, &next->def);
   check_same(4);
   ASSERT_TRUE(run());
   const auto loads = all(nir_intrinsic_load_ssbo);
   ASSERT_EQ(loads.size(), 1u);
   // The first load is rewritten in place, so pointers to it remain valid after the pass.
   EXPECT_EQ(loads[0], wide);
   EXPECT_EQ(loads[0]->def.num_components, 2u);
}

TEST_F(MemVectorize, ALaterLoadAtTheLowerAddressMovesItsOffsetUp)
{
   nir_value *base = lane_base();
   nir_intrinsic_insn *high = load(nir_intrinsic_load_ssbo, at(base, 8), 1, 32);
   output(0, &high->def);
   nir_value *low_offset = at(base, 4); // computed after the first load
   output(1, &load(nir_intrinsic_load_ssbo, low_offset, 1, 32)->def);
   check_same(4);
   ASSERT_TRUE(run());
   const auto loads = all(nir_intrinsic_load_ssbo);
   ASSERT_EQ(loads.size(), 1u);
   EXPECT_EQ(loads[0], high);
   // Source 1 is the offset, after the resource. The joined load starts at 4 instead of 8, so it
   // must take the lower offset.
   EXPECT_EQ(high->src[1].value, low_offset);
   // The add was emitted after the surviving load. It has to be moved directly ahead of it, or the
   // load would use a value that is not yet computed.
   EXPECT_EQ(nir_insn_next(nir_value_producer(low_offset)), &high->insn);
}

TEST_F(MemVectorize, OverlappingStoresAndBooleans)
{
   nir_value *base = lane_base();
   // The same word written twice: the later data wins.
   store(nir_intrinsic_store_ssbo, base, input(0, 2));
   // The stores cover bytes 0 to 7 and 4 to 11, so the word at 4 is written by both and the joined
   // store has three words.
   store(nir_intrinsic_store_ssbo, at(base, 4), input(1, 2));
   // A boolean stored next to a word.
   store(nir_intrinsic_store_ssbo, at(base, 16), alu2(nir_op_ieq, alu2(nir_op_iand, input(2), imm(1)), imm(0)));
   store(nir_intrinsic_store_ssbo, at(base, 20), input(3));
   // A boolean loaded next to a word.
   output(0, &load(nir_intrinsic_load_ssbo, at(base, 32), 1, 1)->def);
   output(1, &load(nir_intrinsic_load_ssbo, at(base, 36), 1, 32)->def);
   for (uint32_t w = 0; w < 12; w++)
      output(2 + w, &load(nir_intrinsic_load_ssbo, at(base, 64 + 4 * w), 1, 32)->def);
   st.rule = &accept_rules[2]; // wider loads would read past the buffer
   check_same(8);
   ASSERT_TRUE(run());
   // One store remains for bytes 0 to 11 and one for the boolean with its word. They are not
   // joined further, because bytes 12 to 15 between them were never written.
   EXPECT_EQ(all(nir_intrinsic_store_ssbo).size(), 2u);
   // The stored boolean is widened to a word to share a vector with its neighbour, and the loaded
   // word is turned back into a boolean by comparing it with zero.
   EXPECT_GT(count(nir_insn_alu, nir_op_b2i32), 0u);
   EXPECT_GT(count(nir_insn_alu, nir_op_ine), 0u);
}

// Deref-based accesses of a local array with an explicit 4-byte stride: a later load at the
// lower element rebuilds the survivor's deref (a constant index steps down; a run-time one goes
// through a byte pointer); an array without a known stride never combines.
TEST_F(MemVectorize, DerefAccessesRebuildTheSurvivorsDeref)
{
   struct deref_case {
      const char *name;
      bool runtime_index, strided;
      uint32_t expect_loads;
   };
   const deref_case cases[] = {
      {"constant index", false, true, 1}, {"run-time index", true, true, 1}, {"no stride", false, false, 2}};
   for (const deref_case &c : cases) {
      SCOPED_TRACE(c.name);
      reset();
      // Replaces the default modes, which do not include function-local variables.
      opts.modes = nir_var_function_temp;
      // A stride of 0 stands for an unknown layout, where the byte distance between two elements
      // cannot be told.
      nir_variable *v = local(glsl_array_of(glsl_uint_type(), 16, c.strided ? 4 : 0), "a");
      for (unsigned i = 0; i < 16; i++)
         VarPassTest::store(elem(var(v), (int)i), input(20 + i));
      // The index stays between 0 and 7, so j + 5 is 12 at most and inside the 16 elements.
      nir_value *j = alu2(nir_op_iand, input(1), imm(7));
      nir_value *i5 = c.runtime_index ? alu2(nir_op_iadd, j, imm(5)) : imm(5);
      // Elements 5 and 3 leave element 4 as a 4-byte hole, which loads may span. The later load
      // has the lower address, so the surviving access must be moved from element 5 to element 3.
      nir_value *i3 = c.runtime_index ? alu2(nir_op_iadd, j, imm(3)) : imm(3);
      nir_value *high = VarPassTest::load(elem(var(v), i5));
      output(0, high);
      output(1, VarPassTest::load(elem(var(v), i3)));
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         if (nir_intrinsic_insn *st = nir_insn_as_intrinsic_of(i, nir_intrinsic_store_deref))
            nir_intrinsic_set_access(st, ACCESS_CAN_REORDER); // keeps the stores out of the way
      });
      check_same(4);
      run();
      EXPECT_EQ(all(nir_intrinsic_load_deref).size(), c.expect_loads);
      if (c.expect_loads == 1 && !c.runtime_index) {
         nir_deref_insn *d = nir_value_deref(all(nir_intrinsic_load_deref)[0]->src[0].value);
         // The wider access may reach the element through casts, so these are skipped to get to
         // the array step that holds the index.
         while (d && d->deref_type == nir_deref_type_cast)
            d = nir_deref_parent(d);
         ASSERT_NE(d, nullptr);
         ASSERT_EQ(d->deref_type, (uint32_t)nir_deref_type_array);
         uint64_t index = 0;
         EXPECT_TRUE(nir_value_const_u64(d->arr.index.value, &index));
         EXPECT_EQ(index, 3u);
      }
   }
}

// ---- Blocks, barriers and carried loads ----------------------------------------------------

TEST_F(MemVectorize, BarriersFlushWhatTheyOrder)
{
   struct barrier_case {
      const char *name;
      uint32_t semantics, modes, scope;
      bool loads_combined, stores_combined;
   };
   const uint32_t buffers = nir_var_mem_ssbo;
   // Acquire keeps later loads from moving up to an earlier one, and release keeps earlier stores
   // from sinking below the barrier, so each one alone splits only one of the pairs. At invocation
   // scope nothing is ordered towards other invocations. A barrier on global memory counts for
   // buffers as well, since both may name the same memory.
   const barrier_case cases[] = {
      {"acquire and release", NIR_MEMORY_ACQUIRE | NIR_MEMORY_RELEASE, buffers, SCOPE_WORKGROUP, false, false},
      {"release only", NIR_MEMORY_RELEASE, buffers, SCOPE_WORKGROUP, true, false},
      {"acquire only", NIR_MEMORY_ACQUIRE, buffers, SCOPE_WORKGROUP, false, true},
      {"invocation scope", NIR_MEMORY_ACQUIRE | NIR_MEMORY_RELEASE, buffers, SCOPE_INVOCATION, true, true},
      {"other modes", NIR_MEMORY_ACQUIRE | NIR_MEMORY_RELEASE, nir_var_mem_shared, SCOPE_WORKGROUP, true, true},
      {"global memory orders the buffer slot", NIR_MEMORY_ACQUIRE | NIR_MEMORY_RELEASE, nir_var_mem_global,
       SCOPE_WORKGROUP, false, false},
   };
   for (const barrier_case &c : cases) {
      SCOPED_TRACE(c.name);
      reset();
      nir_value *base = lane_base();
      output(0, &load(nir_intrinsic_load_ssbo, base, 1, 32)->def);
      // The stores at 32 and 36 do not touch the loaded bytes 0 to 7, so only the barrier can keep
      // either pair apart.
      store(nir_intrinsic_store_ssbo, at(base, 32), input(0));
      barrier(c.semantics, c.modes, c.scope);
      output(1, &load(nir_intrinsic_load_ssbo, at(base, 4), 1, 32)->def);
      store(nir_intrinsic_store_ssbo, at(base, 36), input(1));
      check_same(4);
      run();
      EXPECT_EQ(all(nir_intrinsic_load_ssbo).size(), c.loads_combined ? 1u : 2u);
      EXPECT_EQ(all(nir_intrinsic_store_ssbo).size(), c.stores_combined ? 1u : 2u);
   }
}

TEST_F(MemVectorize, DemoteFlushesStoresTerminateFlushesAll)
{
   // After a demote the invocation runs on, but its stores no longer take effect, so stores may
   // not be joined across it while loads may. After a terminate it may not run at all, which
   // splits both pairs.
   for (const uint32_t id : {nir_intrinsic_demote, nir_intrinsic_terminate_if}) {
      SCOPED_TRACE(nir_intrinsic_table[id].name);
      reset();
      nir_value *base = lane_base();
      output(0, &load(nir_intrinsic_load_ssbo, base, 1, 32)->def);
      store(nir_intrinsic_store_ssbo, at(base, 32), input(0));
      intrinsic1(id, id == nir_intrinsic_demote ? nullptr : alu2(nir_op_ieq, alu2(nir_op_iand, input(2), imm(1)), imm(0)));
      output(1, &load(nir_intrinsic_load_ssbo, at(base, 4), 1, 32)->def);
      store(nir_intrinsic_store_ssbo, at(base, 36), input(1));
      if (id != nir_intrinsic_demote)
         check_same(4);
      run();
      EXPECT_EQ(all(nir_intrinsic_load_ssbo).size(), id == nir_intrinsic_demote ? 1u : 2u);
      EXPECT_EQ(all(nir_intrinsic_store_ssbo).size(), 2u);
   }
}

TEST_F(MemVectorize, LoadsCarryIntoJoinsWhenTheLaterOneMaySpeculate)
{
   for (const bool speculate : {true, false}) {
      SCOPED_TRACE(speculate ? "speculation allowed" : "no speculation");
      reset();
      opts.speculation_modes = speculate ? (uint32_t)nir_var_mem_ssbo : 0u;
      nir_value *base = lane_base();
      nir_intrinsic_insn *before = load(nir_intrinsic_load_ssbo, base, 1, 32);
      output(0, &before->def);
      // The branch ends the block of the first load, so the second one is in the block where both
      // paths meet and can only join if the first is carried there.
      nir_if_node *nif = nir_builder_open_if(&b, alu2(nir_op_ieq, input(1), imm(0)));
      output(1, imm(1));
      nir_builder_close_if(&b, nif);
      output(2, &load(nir_intrinsic_load_ssbo, at(base, 4), 1, 32)->def);
      check_same(4);
      run();
      const auto loads = all(nir_intrinsic_load_ssbo);
      ASSERT_EQ(loads.size(), speculate ? 1u : 2u);
      // The surviving load is the one ahead of the branch, so the second word is now fetched
      // before control reaches the place that asked for it.
      EXPECT_EQ(loads[0], before);
   }
}

TEST_F(MemVectorize, LoadsCarryIntoLoopsOnlyWhenReorderableOrNotRepeated)
{
   struct loop_case {
      bool reorderable, back_edge, combined;
   };
   // A load in a loop that repeats may see new memory contents on each pass, whereas the load
   // ahead of the loop reads once. Joining them is right only if the loads are reorderable, or if
   // the body runs once because it ends in a plain break.
   const loop_case cases[] = {{false, true, false}, {true, true, true}, {false, false, true}};
   for (const loop_case &c : cases) {
      SCOPED_TRACE(std::string(c.reorderable ? "reorderable" : "plain") + (c.back_edge ? ", loop" : ", one pass"));
      reset();
      opts.speculation_modes = nir_var_mem_ssbo;
      nir_value *base = lane_base();
      nir_intrinsic_insn *before = load(nir_intrinsic_load_ssbo, base, 1, 32);
      output(0, &before->def);
      nir_loop_node *loop = nir_builder_open_loop(&b);
      nir_intrinsic_insn *inside = load(nir_intrinsic_load_ssbo, at(base, 4), 1, 32);
      if (c.reorderable) {
         nir_intrinsic_set_access(before, ACCESS_CAN_REORDER);
         nir_intrinsic_set_access(inside, ACCESS_CAN_REORDER);
      }
      output(1, &inside->def);
      // The break depends on an input that does not change inside the loop, so an invocation that
      // misses it the first time never leaves. This test therefore looks at the IR and does not
      // execute the program.
      if (c.back_edge) {
         nir_if_node *nif = nir_builder_open_if(&b, alu2(nir_op_ieq, input(1), imm(0)));
         nir_builder_emit_instr(&b, &nir_jump_alloc(shader, nir_jump_break)->insn);
         nir_builder_close_if(&b, nif);
         // Writes bytes 64 to 67, clear of both loads.
         store(nir_intrinsic_store_ssbo, at(base, 64), input(2));
      } else {
         nir_builder_emit_instr(&b, &nir_jump_alloc(shader, nir_jump_break)->insn);
      }
      nir_builder_close_loop(&b, loop);
      run();
      EXPECT_EQ(all(nir_intrinsic_load_ssbo).size(), c.combined ? 1u : 2u);
   }
}

// The caller repeats its cleanup after combined accesses but may leave it out when only
// alignments changed: the pass tells the two apart.
TEST_F(MemVectorize, ProgressTellsCombinedAccessesFromBetterAlignments)
{
   struct progress_case {
      const char *name;
      uint32_t second; // offset of a second load after the one at 0; 0 for none
      uint32_t align;  // the loads' declared alignment
      bool progress, combined;
   };
   const progress_case cases[] = {
      {"neighbours combine", 4, 4, true, true},
      {"a lone load learns its alignment", 0, 4, true, false},
      {"loads too far apart learn theirs", 64, 4, true, false},
      {"a lone load already aligned", 0, 16, false, false},
   };
   for (const progress_case &c : cases) {
      SCOPED_TRACE(c.name);
      reset();
      // The factor 16 lets the pass prove a 16-byte alignment whatever the input is. Loads
      // declared with 4 gain from that, while one declared with 16 has nothing left to learn.
      nir_value *base = alu2(nir_op_imul, input(0), imm(16));
      nir_intrinsic_insn *first = load(nir_intrinsic_load_ssbo, base, 1, 32, c.align);
      output(0, &first->def);
      if (c.second)
         output(1, &load(nir_intrinsic_load_ssbo, at(base, c.second), 1, 32, c.align)->def);
      // Starts as the opposite of the expected answer, so the check below fails if the pass leaves
      // the flag unwritten in either case.
      bool combined = !c.combined;
      EXPECT_EQ(nir_pass_vectorize_memory_access(shader, &opts, &combined), c.progress);
      EXPECT_EQ(combined, c.combined);
      // At an offset of 64 the hole is 60 bytes, beyond the limit of 28, so both loads remain and
      // only their alignment changes.
      EXPECT_EQ(all(nir_intrinsic_load_ssbo).size(), c.combined ? 1u : c.second ? 2u : 1u);
      EXPECT_EQ(nir_intrinsic_align_mul(first), 16u);
   }
}

TEST_F(MemVectorize, MetadataIsSettledAsChangedWithoutProgress)
{
   output(0, input(0));
   // Both kinds must be valid beforehand, or the checks on what the pass drops and keeps would say
   // nothing.
   nir_impl_ensure_metadata(impl, nir_md_dominators | nir_md_instr_numbers);
   EXPECT_FALSE(run());
   // The program has no memory access and the pass reports no progress, yet the instruction
   // numbers are dropped. A caller must not rely on them just because the pass returned false.
   EXPECT_FALSE(impl->valid_md & nir_md_instr_numbers);
   EXPECT_TRUE(impl->valid_md & nir_md_dominators);
}

} // namespace
