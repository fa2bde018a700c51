// The integer constant evaluators against the independent model, family by family: exhaustive
// over the 1- and 8-bit operand values (with count, offset and width operands across and beyond
// their range), random and boundary operands at 16, 32 and 64 bits. Every call runs on slots
// prefilled with a canary, and operand slots carry junk above their width.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/ir/consteval/nir_const_eval.h"
#include "nir_const_eval_oracle.h"

namespace {

// Joins a model row, which holds only an opcode name, to the function under test.
struct named_evaluator {
   const char *name;
   nir_const_evaluator fn;
};

// The string and the function name come from the same token, so the two cannot drift apart.
#define CE_ENTRY(op) {#op, nir_const_eval_##op},
const named_evaluator evaluators[] = {NIR_CONST_EVAL_INTEGER_OPS(CE_ENTRY)};
#undef CE_ENTRY

// Searches by exact spelling. A null result means a model row names no listed evaluator, and the
// test asserts on that before any call.
nir_const_evaluator find_evaluator(const char *name)
{
   for (const named_evaluator &e : evaluators)
      if (strcmp(e.name, name) == 0)
         return e.fn;
   return nullptr;
}

// With 0xa5 in each byte, a write outside the result shows up unless it stores that very byte.
constexpr uint64_t kCanary = 0xa5a5a5a5a5a5a5a5ull;

// A shift by 64 is undefined in C++, so full width gets its own answer. Width 8 gives 0xff.
uint64_t width_mask(unsigned w)
{
   return w >= 64 ? ~0ull : (1ull << w) - 1;
}

// Values that sit on the edges of each width, and of the 32-bit position operands.
std::vector<uint64_t> boundary_values(unsigned w)
{
   // Order matters here: operand_list cuts its short list to the first eight entries, which are
   // these seven and the all-ones value pushed next. Masking can make later entries repeat, as
   // 0x100000000 becomes 0 at 32 bits.
   std::vector<uint64_t> v = {0, 1, 2, 3, 4, 7, 8};
   const uint64_t m = width_mask(w);
   for (uint64_t x : std::initializer_list<uint64_t>{m, m - 1, m >> 1, (m >> 1) + 1, (m >> 1) - 1, m - 3, m ^ 0xff, 0x100ull,
                      0x100000000ull, 0xffffffffull, 0x8000000000000000ull})
      v.push_back(x & m);
   return v;
}

std::vector<uint64_t> position_values()
{
   // Steps through every count up to just past 32, then adds the edges of 64 and of the signed
   // range. 0xffffffdf, for instance, reads as -33.
   std::vector<uint64_t> v;
   for (uint64_t i = 0; i <= 34; i++)
      v.push_back(i);
   for (uint64_t x : std::initializer_list<uint64_t>{63ull, 64ull, 65ull, 0xffffffffull, 0xfffffffeull, 0xffffffdfull,
                      0x7fffffffull, 0x80000000ull, 0x20000000ull, 0x40000000ull, 0x10000ull})
      v.push_back(x);
   return v;
}

// Checks one evaluator at one bit size. Callers queue operand tuples with add() and must end with
// flush(), or a last batch of fewer than 16 is not evaluated.
struct runner {
   const ce_oracle::op_model &model;
   nir_const_evaluator fn;
   unsigned w;
   std::mt19937_64 rng{12345};
   // Pending components, evaluated 16 at a time.
   std::vector<std::vector<uint64_t>> pending;
   unsigned failures = 0;
   uint32_t mode_word = 0;

   // A width of 0 in the model stands for the bit size under test.
   unsigned src_width(unsigned j) const { return model.src_width[j] ? model.src_width[j] : w; }
   unsigned result_width() const { return model.result_width ? model.result_width : w; }

   void add(const std::vector<uint64_t> &ops)
   {
      pending.push_back(ops);
      if (pending.size() == 16)
         flush();
   }

   // Runs the queued tuples as one call, with the tuple index as the component index, then
   // compares each component with the model. The final batch may be shorter, which also exercises
   // counts below 16.
   void flush()
   {
      if (pending.empty())
         return;
      const unsigned n = (unsigned)pending.size();
      nir_const_slot srcs[4][16];
      const nir_const_slot *src_ptrs[4];
      for (unsigned j = 0; j < model.num_srcs; j++) {
         // A 1-bit operand is kept as a whole byte holding 0 or 1, so its junk starts at bit 8. A
         // 64-bit operand has no room for junk.
         const unsigned sw = src_width(j);
         for (unsigned i = 0; i < n; i++) {
            // Junk above the operand's width must not matter.
            const uint64_t junk = rng() & ~width_mask(sw == 1 ? 8 : sw);
            srcs[j][i].u64 = (pending[i][j] & width_mask(sw)) | junk;
         }
         src_ptrs[j] = srcs[j];
      }
      // One slot more than the largest batch, so that dst[n] exists even when n is 16.
      nir_const_slot dst[17];
      for (nir_const_slot &d : dst)
         d.u64 = kCanary;
      // An integer evaluator ignores the mode word: give it a different one each call.
      mode_word = (uint32_t)rng() & 0xfffu;
      const nir_const_undef_mask mask = fn(dst, n, w, src_ptrs, mode_word);

      const unsigned rw = result_width();
      // A 1-bit result is compared as a full byte: storing 0xff for true fails, because the
      // expected byte is 1.
      const uint64_t rmask = width_mask(rw == 1 ? 8 : rw);
      for (unsigned i = 0; i < n; i++) {
         uint64_t x[4] = {};
         for (unsigned j = 0; j < model.num_srcs; j++)
            x[j] = pending[i][j] & width_mask(src_width(j));
         bool undef = false;
         const uint64_t expect = model.ref(w, x, &undef) & width_mask(rw);
         const uint64_t got = dst[i].u64 & rmask;
         const bool got_undef = (mask >> i) & 1u;
         const bool canary_ok = (dst[i].u64 & ~rmask) == (kCanary & ~rmask);
         // The value is compared even when the component is undefined, so a model must return
         // exactly what the evaluator stores in that case as well.
         if (got != expect || got_undef != undef || !canary_ok) {
            // Every mismatch is counted but only the first five are printed, which keeps a broken
            // opcode from flooding the log.
            if (++failures <= 5) {
               std::ostringstream ops;
               for (unsigned j = 0; j < model.num_srcs; j++)
                  ops << " 0x" << std::hex << x[j];
               ADD_FAILURE() << model.name << " at bit size " << w << " operands" << ops.str()
                             << std::hex << ": got 0x" << got << " expected 0x" << expect
                             << " undef " << got_undef << "/" << undef << " canary "
                             << canary_ok;
            }
         }
      }
      EXPECT_EQ(mask >> n, 0u) << model.name;
      EXPECT_EQ(dst[n].u64, kCanary) << model.name << ": slot beyond the count written";
      pending.clear();
   }
};

// The operand lists at a width: every value at widths 1 and 8 ("full"), otherwise boundaries.
std::vector<uint64_t> operand_list(unsigned width, bool position, bool full)
{
   if (position && width == 32)
      return full ? position_values()
                  : std::vector<uint64_t>{0, 1, 7, 8, 31, 32, 0xffffffff, 0x7fffffff};
   if (width <= 8 && full) {
      std::vector<uint64_t> v;
      for (uint64_t i = 0; i < (1ull << width); i++)
         v.push_back(i);
      return v;
   }
   if (width == 1)
      return {0, 1};
   // Cut to eight entries at 16 bits, this leaves 0, 1, 2, 3, 4, 7, 8 and 0xffff.
   std::vector<uint64_t> v = boundary_values(width);
   if (!full)
      v.resize(8);
   return v;
}

// Every combination at widths 1 and 8, later operands cut to short lists to keep the count down.
void run_exhaustive(runner &r)
{
   const unsigned ns = r.model.num_srcs;
   std::vector<std::vector<uint64_t>> lists(ns);
   for (unsigned j = 0; j < ns; j++)
      lists[j] = operand_list(r.src_width(j), r.model.src_width[j] == 32, true);
   auto total = [&] {
      uint64_t t = 1;
      for (auto &l : lists)
         t *= l.size();
      return t;
   };
   // Shortens from the last operand backwards and never touches operand 0. Three 8-bit operands
   // start at 256^3 tuples; cutting the third to 8 values leaves 524288, which is under the limit.
   for (int j = (int)ns - 1; j > 0 && total() > 600000; j--)
      lists[j] = operand_list(r.src_width(j), r.model.src_width[j] == 32, false);
   std::vector<size_t> idx(ns, 0);
   for (;;) {
      std::vector<uint64_t> ops(ns);
      for (unsigned j = 0; j < ns; j++)
         ops[j] = lists[j][idx[j]];
      r.add(ops);
      // Counts like an odometer with operand 0 turning fastest: a list that wraps resets to 0 and
      // carries into the next, and a carry out of the last operand ends the walk.
      unsigned j = 0;
      while (j < ns && ++idx[j] == lists[j].size())
         idx[j++] = 0;
      if (j == ns)
         break;
   }
   r.flush();
}

// Random and boundary operands at 16, 32 and 64 bits.
void run_sampled(runner &r, unsigned count)
{
   // The seed depends only on the bit size and the name length, so a failing run repeats exactly.
   std::mt19937_64 rng(r.w * 7919u + (unsigned)strlen(r.model.name));
   std::vector<std::vector<uint64_t>> edges(r.model.num_srcs);
   for (unsigned j = 0; j < r.model.num_srcs; j++)
      edges[j] = r.model.src_width[j] == 32 ? position_values() : boundary_values(r.src_width(j));
   for (unsigned k = 0; k < count; k++) {
      std::vector<uint64_t> ops(r.model.num_srcs);
      for (unsigned j = 0; j < r.model.num_srcs; j++) {
         // One draw picks between random bits, an edge value and a number from -33 to 33, with
         // roughly equal odds.
         const uint64_t pick = rng();
         if (pick % 3 == 0)
            ops[j] = rng();
         else if (pick % 3 == 1)
            ops[j] = edges[j][(pick >> 8) % edges[j].size()];
         else // small signed values near zero
            ops[j] = (uint64_t)((int64_t)((pick >> 8) % 67) - 33);
         ops[j] &= width_mask(r.src_width(j));
      }
      r.add(ops);
   }
   r.flush();
}

class IntegerFamilies : public ::testing::TestWithParam<unsigned> {};

TEST_P(IntegerFamilies, EveryOpcodeMatchesTheModel)
{
   const ce_oracle::op_model &m = ce_oracle::models[GetParam()];
   const nir_const_evaluator fn = find_evaluator(m.name);
   ASSERT_NE(fn, nullptr) << m.name;
   for (unsigned w : {1u, 8u, 16u, 32u, 64u}) {
      // A fresh runner per width restarts the failure count and its print limit.
      runner r{m, fn, w};
      if (w <= 8)
         run_exhaustive(r);
      else
         run_sampled(r, 30000);
      EXPECT_EQ(r.failures, 0u) << m.name << " at bit size " << w;
   }
}

std::string model_name(const ::testing::TestParamInfo<unsigned> &info)
{
   return ce_oracle::models[info.param].name;
}

// The models table drives the suite: an opcode is tested once it has a row there.
INSTANTIATE_TEST_SUITE_P(ConstEval, IntegerFamilies,
                         ::testing::Range(0u, ce_oracle::num_models), model_name);

} // namespace
