// Live values against a naive iterative dataflow written apart (successor-driven, plain sets),
// on random bodies with phis, undefined values and if conditions; the sparse sets; the
// interference queries as tables.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "compiler/ir/analysis/nir_liveness.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/nir_validate.h"
#include "nir_random_cfg.h"
#include "nir_test_util.h"
#include "util/mem/memctx.h"

namespace {

// Computes live-in and live-out sets with ordinary sets and compares them with the stored sparse
// sets, then tests the sparse sets and the interference queries directly. The oracle first
// summarises each block by what it reads before defining, what it defines and which phis it holds,
// then repeats a backward dataflow step until no set changes. Values are identified by their index
// throughout, and undefined values are never counted as live. The sparse sets are turned into
// ordinary ones before comparison, so a mismatch prints as a list of indices.
typedef std::set<uint32_t> value_set;

bool undef(const nir_value *v)
{
   return nir_value_producer(v)->kind == nir_insn_undef;
}

struct live_oracle {
   std::map<nir_bblock *, value_set> in, out;

   // Phi results are kept apart from kill on purpose. A phi's result thus counts as live into its
   // own block, but is removed when that set is passed to a predecessor.
   explicit live_oracle(const nir_random_cfg &cfg)
   {
      std::map<nir_bblock *, value_set> gen, kill, phi_defs;
      for (nir_bblock *b : cfg.blocks) {
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i)) {
            // The sources of a phi are read on the incoming edges, not in this block, so they are
            // left for the predecessors' live-out step and do not enter gen.
            if (i->kind == nir_insn_phi) {
               phi_defs[b].insert(nir_insn_as_phi(i)->def.index);
               continue;
            }
            // Operands are handled before the result is added to kill, because an instruction
            // reads its inputs before it defines anything.
            nir_foreach_operand(i, [&](nir_operand *op) {
               if (!undef(op->value) && !kill[b].count(op->value->index))
                  gen[b].insert(op->value->index);
            });
            if (i->kind != nir_insn_jump)
               if (nir_value *v = nir_instr_result(i))
                  kill[b].insert(v->index);
         }
         // The condition is read after the block's last instruction, so a condition computed in
         // this same block is already in kill and does not become live in.
         if (nir_if_node *nif = nir_block_next_if(b))
            if (!undef(nif->condition.value) && !kill[b].count(nif->condition.value->index))
               gen[b].insert(nif->condition.value->index);
      }
      // The sets start empty and only grow, which gives the smallest solution. The first pass also
      // creates an entry for every block, which the at() lookups in the test rely on.
      for (bool changed = true; changed;) {
         changed = false;
         for (nir_bblock *b : cfg.blocks) {
            value_set o;
            for (nir_bblock *s : nir_random_cfg_successors(cfg, b)) {
               for (uint32_t v : in[s])
                  if (!phi_defs[s].count(v))
                     o.insert(v);
               // Phis stand at the head of a block, so the scan stops at the first other
               // instruction. Only the source for the edge from b counts: if p = phi(t: d, e: b),
               // then d is live out of t and not out of e.
               for (nir_insn *i = nir_block_first_insn(s); i && i->kind == nir_insn_phi;
                    i = nir_insn_next(i))
                  for (nir_seq_link *l = nir_seq_list_first(&nir_insn_as_phi(i)->srcs); l;
                       l = nir_seq_link_next(l)) {
                     const nir_phi_source *src = nir_link_owner<nir_phi_source>(l);
                     if (src->pred == b && !undef(src->src.value)) {
                        o.insert(src->src.value->index);
                        break;
                     }
                  }
            }
            // Live in is what the block reads first, plus what is live out and not defined here.
            value_set i = gen[b];
            for (uint32_t v : o)
               if (!kill[b].count(v))
                  i.insert(v);
            if (o != out[b] || i != in[b]) {
               out[b] = o;
               in[b] = i;
               changed = true;
            }
         }
      }
   }
};

value_set members(const util_sparse_bitset *s)
{
   value_set out;
   util_sparse_bitset_foreach(s, [&](uint32_t i) { out.insert(i); });
   return out;
}

TEST(NirLiveness, AgreesWithNaiveDataflowOnRandomBodies)
{
   std::mt19937 rng(131);
   nir_compiler_options options = {};
   unsigned phis = 0, nonempty = 0;
   for (unsigned iter = 0; iter < 500; iter++) {
      SCOPED_TRACE(iter);
      void *ctx = memctx_create(nullptr);
      nir_random_cfg cfg = nir_random_cfg_build(ctx, &options, rng, 2 + iter % 25, true);
      // The oracle is built from the same body afterwards and doesn't read the computed sets, so
      // an error in them can't leak into the expected values.
      nir_impl_ensure_metadata(cfg.impl, nir_md_live_values);
      const live_oracle o(cfg);
      for (nir_bblock *b : cfg.blocks) {
         EXPECT_EQ(members(nir_block_live_in(b)), o.in.at(b)) << "live in of block " << b->block_num;
         EXPECT_EQ(members(nir_block_live_out(b)), o.out.at(b)) << "live out of block " << b->block_num;
         nonempty += !o.out.at(b).empty();
         // Counts blocks that begin with a phi; the first test guards against an empty block.
         phis += nir_block_first_insn(b) && nir_block_first_insn(b)->kind == nir_insn_phi;
      }
      // Dropping the bit frees the sets.
      nir_impl_settle_metadata(true, cfg.impl, nir_md_cfg_kept);
      // A pointer left behind here would refer to a set that no longer exists.
      for (nir_bblock *b : cfg.blocks)
         EXPECT_EQ(b->live_in, nullptr);
      char *messages = nullptr;
      nir_validate_shader(cfg.shader, &messages);
      EXPECT_EQ(messages, nullptr) << messages;
      memctx_free(ctx);
   }
   // Without these floors the comparisons could pass on bodies that hardly have phis or live
   // values at all.
   EXPECT_GT(phis, 200u);
   EXPECT_GT(nonempty, 1000u);
}

TEST(NirLiveness, SparseSetsKeepChunksApart)
{
   void *ctx = memctx_create(nullptr);
   util_sparse_bitset a, b;
   util_sparse_bitset_init(&a, ctx);
   util_sparse_bitset_init(&b, ctx);
   // The last index is above 2147483647, so it would turn negative if it were handled as a signed
   // 32-bit number.
   for (uint32_t i : {5u, 2000u, 3000u, 4000000000u})
      util_sparse_bitset_add(&a, i);
   EXPECT_EQ(util_sparse_bitset_chunk_count(&a), 4u);
   EXPECT_TRUE(util_sparse_bitset_test(&a, 2000));
   EXPECT_FALSE(util_sparse_bitset_test(&a, 2001));
   util_sparse_bitset_remove(&a, 2000);
   // The emptied chunk stays, copies skip it.
   EXPECT_EQ(util_sparse_bitset_chunk_count(&a), 4u);
   util_sparse_bitset_copy(&b, &a);
   EXPECT_EQ(util_sparse_bitset_chunk_count(&b), 3u);
   EXPECT_EQ(members(&b), (value_set{5, 3000, 4000000000u}));
   // The source still has its emptied chunk, but that adds no member, so the union must report no
   // growth.
   EXPECT_FALSE(util_sparse_bitset_union(&b, &a));
   util_sparse_bitset_add(&a, 7);
   EXPECT_TRUE(util_sparse_bitset_union(&b, &a));
   EXPECT_TRUE(util_sparse_bitset_test(&b, 7));
   util_sparse_bitset_clear(&a);
   util_sparse_bitset_clear(&b);
   EXPECT_EQ(util_sparse_bitset_chunk_count(&a), 0u);
   memctx_free(ctx);
}

// Copies and unions into sets that already hold chunks: keys only one side has, a chunk src
// emptied, bits at the edges of words and of chunks.
struct sparse_case {
   // The members that both destinations hold before the copy or the union.
   value_set dst, src;
   value_set src_removed; // taken out of src after it was filled (its chunks stay)
   // Whether the first union adds a member, not whether it adds a chunk.
   bool union_grows;
};

// In the row that removes 2000, src is left with 5 alone: the copy must drop 2001 and become {5},
// while the union becomes {5, 2001} and grows. In the row after it src is a subset of dst, so the
// union does not grow, yet the copy still has to lose 5000.
const sparse_case sparse_cases[] = {
   {{5, 3000}, {2000, 3001, 5000}, {}, true},
   {{1, 1025, 2049, 9000}, {}, {}, false},
   {{}, {31, 32, 63, 64, 1023, 1024}, {}, true},
   {{7, 4000}, {8}, {}, true},
   {{2001}, {5, 2000}, {2000}, true},
   {{63, 1023, 5000}, {63, 1023}, {}, false},
   {{0, 62}, {63}, {}, true},
};

TEST(NirLiveness, SparseCopiesAndUnionsOverHeldChunks)
{
   for (const sparse_case &c : sparse_cases) {
      void *ctx = memctx_create(nullptr);
      util_sparse_bitset src, copy, un;
      util_sparse_bitset_init(&src, ctx);
      util_sparse_bitset_init(&copy, ctx);
      util_sparse_bitset_init(&un, ctx);
      for (uint32_t i : c.src)
         util_sparse_bitset_add(&src, i);
      for (uint32_t i : c.src_removed)
         util_sparse_bitset_remove(&src, i);
      for (uint32_t i : c.dst) {
         util_sparse_bitset_add(&copy, i);
         util_sparse_bitset_add(&un, i);
      }
      // The copy is expected to forget dst entirely, whereas the union starts from it. The keys
      // collect the distinct chunk numbers of the surviving members, so two members in one chunk
      // count once.
      value_set want_copy, want_union = c.dst, keys;
      for (uint32_t i : c.src)
         if (!c.src_removed.count(i)) {
            want_copy.insert(i);
            want_union.insert(i);
            keys.insert(i / UTIL_SPARSE_BITSET_CHUNK_BITS);
         }
      util_sparse_bitset_copy(&copy, &src);
      EXPECT_EQ(members(&copy), want_copy);
      // The copy holds src's chunks that hold a member, no others.
      EXPECT_EQ(util_sparse_bitset_chunk_count(&copy), keys.size());
      EXPECT_EQ(util_sparse_bitset_union(&un, &src), c.union_grows);
      EXPECT_EQ(members(&un), want_union);
      // A repeated union finds all members present and must report no change.
      EXPECT_FALSE(util_sparse_bitset_union(&un, &src));
      util_sparse_bitset_clear(&src);
      util_sparse_bitset_clear(&copy);
      util_sparse_bitset_clear(&un);
      memctx_free(ctx);
   }
}

class NirInterference : public NirTest {};

TEST_F(NirInterference, Table)
{
   // b0: a = 1; b = 2; u = undef; c = a + b;  if (cond) { t: d = c + a } else { e }
   // j: p = phi(t: d, e: b); q = phi(t: a, e: c); use p, q
   nir_bblock *b0 = entry();
   nir_value *a = imm(b0, 1), *b = imm(b0, 2);
   nir_undef_insn *un = nir_undef_alloc(shader, 1, 32);
   nir_instr_place_at_cursor(nir_insert_after_block, b0, &un->insn);
   nir_value *u = &un->def;
   nir_value *c = &alu(b0, nir_op_iadd, {a, b})->def;
   nir_value *cond = &alu(b0, nir_op_ieq, {c, u})->def;
   nir_if_node *nif = add_if(b0, cond);
   nir_bblock *t = nir_first_block_of(&nif->then_list), *e = nir_first_block_of(&nif->else_list);
   nir_value *d = &alu(t, nir_op_iadd, {c, a})->def;
   nir_bblock *j = nir_block_after_node(&nif->cf);
   nir_phi_insn *p = nir_phi_alloc(shader), *q = nir_phi_alloc(shader);
   nir_value_setup(&p->insn, &p->def, 1, 32);
   nir_value_setup(&q->insn, &q->def, 1, 32);
   nir_phi_push_src(p, t, d);
   nir_phi_push_src(p, e, b);
   nir_phi_push_src(q, t, a);
   nir_phi_push_src(q, e, c);
   // Each phi is inserted at the start of the block, so placing q first and p second leaves p
   // ahead of q.
   nir_instr_place_at_cursor(nir_insert_before_block, j, &q->insn);
   nir_instr_place_at_cursor(nir_insert_before_block, j, &p->insn);
   nir_value *r = &alu(j, nir_op_iadd, {&p->def, &q->def})->def;
   nir_impl_ensure_metadata(impl, nir_md_live_values | nir_md_instr_numbers | nir_md_dominators);
   // d reads a and c in t, and the phi edges read a from t and b and c from e. The condition is
   // missing because its last read is at the end of b0.
   EXPECT_EQ(members(nir_block_live_out(b0)), (value_set{a->index, b->index, c->index}));
   EXPECT_EQ(members(nir_block_live_out(t)), (value_set{d->index, a->index}));
   EXPECT_EQ(members(nir_block_live_out(e)), (value_set{b->index, c->index}));
   // Both phi results are live into j, but none of their sources are, since those were read on the
   // edges.
   EXPECT_EQ(members(nir_block_live_in(j)), (value_set{p->def.index, q->def.index}));
   // Two values interfere when one is still live where the other is defined. c and d do not, as c
   // is last read by the instruction that defines d; a and d do, as a is still needed on the edge
   // to q. A value interferes with itself, even u, but u with no other value tried here.
   struct row {
      nir_value *x, *y;
      bool interfere;
   } rows[] = {
      {a, a, true},   {u, u, true},  {u, a, false}, {a, u, false}, {a, b, true},
      {a, c, true},   {b, c, true},  {c, d, false}, {a, d, true},  {b, d, false},
      {cond, c, true}, {cond, a, true}, {&p->def, &q->def, true}, {d, &p->def, false},
      {r, a, false},  {r, &p->def, false},
   };
   for (const row &w : rows) {
      EXPECT_EQ(nir_values_interfere(w.x, w.y), w.interfere) << w.x->index << " " << w.y->index;
      // The query must not depend on the order of its arguments, so each row is asked both ways.
      EXPECT_EQ(nir_values_interfere(w.y, w.x), w.interfere) << w.y->index << " " << w.x->index;
   }
   // Used after: the if's condition counts as a read at the end of its block.
   EXPECT_TRUE(nir_value_used_after_instr(nir_value_producer(c), cond));
   EXPECT_FALSE(nir_value_used_after_instr(nir_value_producer(cond), c));
   // r reads both phis and comes after them.
   EXPECT_TRUE(nir_value_used_after_instr(&p->insn, &q->def));
}

} // namespace
