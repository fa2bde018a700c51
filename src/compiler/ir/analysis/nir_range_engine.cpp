// The explicit-stack query engine of the range analysis and the operand helpers of its rules.
#include "compiler/ir/analysis/nir_range_engine.h"

#include <cstdlib>
#include <cstring>

#include "compiler/ir/analysis/nir_range.h"

namespace {

// Answers a question about a value by answering it for the operands first, using two growable
// arrays in place of the native call stack. nir_range_query_run owns one frame per query: one
// array holds the pending entries, the other a 64-bit answer slot per entry, and the
// nir_range_query_ops it receives supplies the cache and the rules. A rule asks for operands with
// nir_range_query_push, and the loop comes back to it once they are answered. Memory goes through
// nir_range_realloc, which calls this hook when it is set. The operand helpers below keep no
// state.
nir_range_realloc_fn range_realloc_hook = nullptr;

} // namespace

// Sizes are in bytes, and size never exceeds capacity, so the subtraction cannot wrap. On failure
// the stack keeps its old block and contents, which the owner still has to release.
bool nir_range_stack_reserve(nir_range_stack *s, uint32_t n)
{
   if (s->capacity - s->size >= n)
      return true;
   if (n > UINT32_MAX - s->size)
      return false;
   uint64_t want = (uint64_t)s->capacity * 2;
   if (want < 64)
      want = 64;
   // With 16 inline result slots (128 bytes), one more push doubles to 256. The arithmetic is
   // 64-bit so that doubling cannot wrap, and the clamp below still leaves room because size + n
   // was checked to fit 32 bits.
   if (want < (uint64_t)s->size + n)
      want = (uint64_t)s->size + n;
   if (want > UINT32_MAX)
      want = UINT32_MAX;
   uint8_t *grown;
   if (s->on_heap) {
      grown = (uint8_t *)nir_range_realloc(s->data, (size_t)want);
   } else {
      // The first growth leaves storage inside the frame, which realloc must not be given, so a
      // new block is allocated and the bytes in use are copied over.
      grown = (uint8_t *)nir_range_realloc(nullptr, (size_t)want);
      if (grown && s->size)
         memcpy(grown, s->data, s->size);
   }
   if (!grown)
      return false;
   s->data = grown;
   s->capacity = (uint32_t)want;
   s->on_heap = true;
   return true;
}

void nir_range_stack_free(nir_range_stack *s)
{
   if (s->on_heap)
      nir_range_realloc(s->data, 0);
}

namespace {

nir_range_query_entry *entry_at(nir_range_query_frame *f, uint32_t i)
{
   return reinterpret_cast<nir_range_query_entry *>(f->entries.data) + i;
}
uint32_t entry_count(const nir_range_query_frame *f)
{
   return f->entries.size / (uint32_t)sizeof(nir_range_query_entry);
}
uint64_t *results_of(nir_range_query_frame *f)
{
   return reinterpret_cast<uint64_t *>(f->results.data);
}
uint32_t result_count(const nir_range_query_frame *f)
{
   return f->results.size / (uint32_t)sizeof(uint64_t);
}

} // namespace

void *nir_range_realloc(void *block, size_t size)
{
   if (range_realloc_hook)
      return range_realloc_hook(block, size);
   if (size == 0) {
      free(block);
      return nullptr;
   }
   return realloc(block, size);
}

// Blocks obtained before a change of hook would be resized or released by another allocator, so
// the hook should change only while no query runs and no nir_range_state holds a cache.
void nir_range_set_realloc_for_testing(nir_range_realloc_fn fn)
{
   range_realloc_hook = fn;
}

// Both stacks get their room before either is written, so a failed push leaves them in step. The
// failure is sticky: later pushes do nothing and the run loop stops. Slots are handed out in push
// order, which is why a rule finds its operands' answers in that order although the last one
// pushed is answered first.
void nir_range_query_push(nir_range_query_frame *f, nir_value *value, uint32_t component)
{
   if (f->failed)
      return;
   // Room is mostly there already: grow only when not.
   const bool room = f->entries.capacity - f->entries.size >= sizeof(nir_range_query_entry) &&
                     f->results.capacity - f->results.size >= sizeof(uint64_t);
   if (!room && (!nir_range_stack_reserve(&f->entries, sizeof(nir_range_query_entry)) ||
                 !nir_range_stack_reserve(&f->results, sizeof(uint64_t)))) {
      f->failed = true;
      return;
   }
   nir_range_query_entry *e = entry_at(f, entry_count(f));
   e->child_count = 0;
   e->result_slot = result_count(f);
   e->value = value;
   e->component = component;
   f->entries.size += sizeof(nir_range_query_entry);
   results_of(f)[e->result_slot] = 0;
   f->results.size += sizeof(uint64_t);
   f->pushed++;
}

// There is no check for a query that depends on itself, so process must not push along a cycle,
// such as through a loop phi. inline_entries must not exceed the 64 slots of the inline arrays.
bool nir_range_query_run(const nir_range_query_ops *ops, void *data, nir_value *value,
                         uint32_t component, unsigned inline_entries, uint64_t *answer)
{
   nir_range_query_frame f;
   f.ops = ops;
   f.data = data;
   f.entries = {reinterpret_cast<uint8_t *>(f.inline_entries), 0,
                (uint32_t)(inline_entries * sizeof(nir_range_query_entry)), false};
   f.results = {reinterpret_cast<uint8_t *>(f.inline_results), 0,
                (uint32_t)(inline_entries * sizeof(uint64_t)), false};
   f.pushed = 0;
   f.failed = false;

   nir_range_query_push(&f, value, component);
   while (!f.failed && entry_count(&f)) {
      const uint32_t top = entry_count(&f) - 1;
      // A copy, because pushes made by process may move the entry stack to another block.
      nir_range_query_entry e = *entry_at(&f, top);
      const uint32_t key = ops->key(data, &e);
      uint64_t *results = results_of(&f);
      // A hit drops the entry but keeps its result slot, where the waiting parent will read it. An
      // entry with children already missed the cache on its first visit.
      if (e.child_count == 0 && key != 0xffffffffu &&
          ops->lookup(data, &e, key, &results[e.result_slot])) {
         f.entries.size -= sizeof(nir_range_query_entry);
         continue;
      }
      // The children's answers are the top slots of the result stack; they are popped before
      // process runs (process reads them before it could push anything new).
      f.results.size -= e.child_count * (uint32_t)sizeof(uint64_t);
      const uint64_t *children = results + result_count(&f);
      f.pushed = 0;
      uint64_t r = results[e.result_slot];
      ops->process(&f, &e, &r, children, e.child_count);
      if (f.failed)
         break;
      // Fetched again, since a push may have moved the result stack while process ran.
      results = results_of(&f);
      results[e.result_slot] = r;
      if (f.pushed) {
         // The entry stays below its children and is visited again when they are gone; the count
         // tells that visit how many answers to take.
         entry_at(&f, top)->child_count = f.pushed;
         continue;
      }
      if (key != 0xffffffffu)
         ops->store(data, key, r);
      f.entries.size -= sizeof(nir_range_query_entry);
   }
   const bool ok = !f.failed;
   // The first push took slot 0, so the root's answer is there once no entries remain.
   if (ok)
      *answer = results_of(&f)[0];
   nir_range_stack_free(&f.entries);
   nir_range_stack_free(&f.results);
   return ok;
}

// ---- Operand helpers ------------------------------------------------------------------------

nir_alu_insn *nir_range_alu_producer(const nir_value *value)
{
   nir_insn *p = nir_value_producer(value);
   return p->kind == nir_insn_alu ? nir_insn_as_alu(p) : nullptr;
}

uint32_t nir_range_operand_component(const nir_alu_insn *alu, unsigned src, uint32_t component)
{
   if (nir_alu_op_table[alu->op].input_sizes[src] != 0)
      return alu->src[src].swizzle[0];
   return alu->src[src].swizzle[component];
}

bool nir_range_alu_srcs_same(const nir_alu_insn *a, unsigned src_a, const nir_alu_insn *b,
                             unsigned src_b)
{
   if (a->src[src_a].src.value != b->src[src_b].src.value)
      return false;
   const unsigned n = nir_alu_src_component_count(a, src_a);
   if (n != nir_alu_src_component_count(b, src_b))
      return false;
   for (unsigned c = 0; c < n; c++)
      if (a->src[src_a].swizzle[c] != b->src[src_b].swizzle[c])
         return false;
   return true;
}

namespace {

// Operand j is the negation of operand i: j's value is produced by a negation whose operand
// reads i's value, the swizzles composing to i's.
bool negation_of(const nir_alu_insn *alu, unsigned i, unsigned j)
{
   const nir_alu_insn *neg = nir_range_alu_producer(alu->src[j].src.value);
   if (!neg || (neg->op != nir_op_fneg && neg->op != nir_op_ineg))
      return false;
   if (neg->src[0].src.value != alu->src[i].src.value)
      return false;
   const unsigned n = nir_alu_src_component_count(alu, i);
   if (n != nir_alu_src_component_count(alu, j))
      return false;
   for (unsigned c = 0; c < n; c++) {
      // For neg = -(a.yx), an operand reading neg.y has through = 1, and the negation's swizzle
      // entry 1 selects a.x, so the other operand must read a.x to match.
      const uint32_t through = alu->src[j].swizzle[c];
      if (through >= neg->def.num_components ||
          neg->src[0].swizzle[through] != alu->src[i].swizzle[c])
         return false;
   }
   return true;
}

} // namespace

bool nir_range_alu_srcs_negated(const nir_alu_insn *alu, unsigned i, unsigned j)
{
   return negation_of(alu, i, j) || negation_of(alu, j, i);
}

// Operands are compared position by position, so a + b and b + a count as different even where the
// opcode commutes.
bool nir_range_alu_insns_equal(const nir_alu_insn *a, const nir_alu_insn *b)
{
   if (a == b)
      return true;
   if (a->op != b->op || a->flags != b->flags ||
       a->def.num_components != b->def.num_components || a->def.bit_size != b->def.bit_size)
      return false;
   for (unsigned i = 0; i < nir_alu_op_table[a->op].num_inputs; i++)
      if (!nir_range_alu_srcs_same(a, i, b, i))
         return false;
   return true;
}

// The slot belongs to the load_const instruction and is valid only as long as that instruction is.
const nir_const_slot *nir_range_operand_const(const nir_alu_insn *alu, unsigned src,
                                              uint32_t component)
{
   nir_insn *p = nir_value_producer(alu->src[src].src.value);
   if (p->kind != nir_insn_load_const)
      return nullptr;
   return &nir_insn_as_load_const(p)->value[nir_range_operand_component(alu, src, component)];
}
