// The algebraic transform engine: automaton states, pattern matching, replacement building and
// the work-queue driver.
#include "compiler/ir/algebraic/nir_algebraic.h"

#include <cassert>
#include <cstring>
#include <initializer_list>

#include "compiler/ir/algebraic/nir_algebraic_analysis.h"
#include "compiler/ir/nir_builder.h"
#include "util/containers/hash_table.h"
#include "util/containers/ring_vector.h"

namespace {

thread_local nir_algebraic_trace_fn trace_fn;
thread_local void *trace_data;
thread_local uint32_t state_limit;
thread_local uint32_t only_transform = 0xffffffffu; // search << 16 | replace

// Rewrites allowed per value of the body (and a floor for small bodies) before the engine
// gives up: a table whose rules undo each other would otherwise never empty its queue. Sound
// tables stay far below it; a debug build asserts when it is reached.
constexpr uint64_t kRewritesPerValue = 64;
constexpr uint64_t kRewriteFloor = 4096;

// The members of the nine conversion families, 16, 32, 64 and (where there is one) 8 bits.
struct family_members {
   uint32_t m16, m32, m64, m8;
};
constexpr family_members kFamilies[9] = {
   {nir_op_i2f16, nir_op_i2f32, nir_op_i2f64, NIR_OP_NONE},
   {nir_op_u2f16, nir_op_u2f32, nir_op_u2f64, NIR_OP_NONE},
   {nir_op_f2f16, nir_op_f2f32, nir_op_f2f64, NIR_OP_NONE},
   {nir_op_f2u16, nir_op_f2u32, nir_op_f2u64, nir_op_f2u8},
   {nir_op_f2i16, nir_op_f2i32, nir_op_f2i64, nir_op_f2i8},
   {nir_op_u2u16, nir_op_u2u32, nir_op_u2u64, nir_op_u2u8},
   {nir_op_i2i16, nir_op_i2i32, nir_op_i2i64, nir_op_i2i8},
   {nir_op_b2f16, nir_op_b2f32, nir_op_b2f64, NIR_OP_NONE},
   {nir_op_b2i16, nir_op_b2i32, nir_op_b2i64, nir_op_b2i8},
};

struct row_map {
   uint16_t rows[NIR_ALU_OP_COUNT];
   constexpr row_map() : rows()
   {
      for (uint32_t op = 0; op < NIR_ALU_OP_COUNT; op++)
         rows[op] = (uint16_t)op;
      for (unsigned f = 0; f < 9; f++) {
         const family_members &m = kFamilies[f];
         for (uint32_t op : {m.m16, m.m32, m.m64, m.m8})
            if (op != NIR_OP_NONE)
               rows[op] = (uint16_t)(NIR_ALGEBRAIC_FIRST_FAMILY + f);
      }
   }
};
constexpr row_map kRows;

} // namespace

unsigned nir_algebraic_row_of(uint32_t op)
{
   return kRows.rows[op];
}

uint32_t nir_algebraic_family_member(unsigned family, unsigned bit_size)
{
   const family_members &m = kFamilies[family - NIR_ALGEBRAIC_FIRST_FAMILY];
   switch (bit_size) {
   case 32: return m.m32;
   case 64: return m.m64;
   case 8: return m.m8 != NIR_OP_NONE ? m.m8 : m.m16;
   default: return m.m16;
   }
}

bool nir_algebraic_is_family_member(unsigned family, uint32_t op)
{
   return op < NIR_ALU_OP_COUNT && kRows.rows[op] == family;
}

void nir_algebraic_set_trace(nir_algebraic_trace_fn fn, void *data)
{
   trace_fn = fn;
   trace_data = data;
}

void nir_algebraic_set_state_limit(uint32_t entries)
{
   state_limit = entries;
}

void nir_algebraic_set_only_transform(uint16_t search, uint16_t replace)
{
   only_transform = (uint32_t)search << 16 | replace;
}

void nir_algebraic_clear_only_transform()
{
   only_transform = 0xffffffffu;
}

// ---- The per-value state array -----------------------------------------------------------

static bool states_grow_to(nir_algebraic_states *s, uint32_t count)
{
   if (count <= s->count)
      return true;
   if (s->failed || (state_limit && count > state_limit)) {
      s->failed = true;
      return false;
   }
   if (!util_growarray_ensure_capacity(&s->arr, (uint64_t)count * sizeof(uint16_t))) {
      s->failed = true;
      return false;
   }
   uint16_t *data = static_cast<uint16_t *>(s->arr.data);
   memset(data + s->count, 0, (count - s->count) * sizeof(uint16_t));
   s->count = count;
   s->arr.size = count * (uint32_t)sizeof(uint16_t);
   return true;
}

static inline uint16_t state_of(const nir_algebraic_states *s, const nir_value *v)
{
   return v->index < s->count ? static_cast<const uint16_t *>(s->arr.data)[v->index] : 0;
}

bool nir_algebraic_update_state(nir_insn *insn, nir_algebraic_states *states,
                                const nir_algebraic_transition *transitions)
{
   nir_value *def;
   uint16_t next;
   if (insn->kind == nir_insn_load_const) {
      def = &nir_insn_as_load_const(insn)->def;
      next = 1;
   } else if (insn->kind == nir_insn_alu) {
      nir_alu_insn *alu = nir_insn_as_alu(insn);
      const nir_algebraic_transition *row = &transitions[nir_algebraic_row_of(alu->op)];
      if (!row->filtered_count)
         return false;
      uint32_t index = 0;
      if (row->filter) {
         const unsigned k = nir_alu_op_table[alu->op].num_inputs;
         for (unsigned i = 0; i < k; i++)
            index = index * row->filtered_count + row->filter[state_of(states, alu->src[i].src.value)];
      }
      def = &alu->def;
      next = row->table[index];
   } else {
      return false;
   }
   if (def->index >= states->count && !states_grow_to(states, def->index + 1))
      return false;
   uint16_t *slot = static_cast<uint16_t *>(states->arr.data) + def->index;
   const bool changed = *slot != next;
   *slot = next;
   return changed;
}

// ---- Matching ----------------------------------------------------------------------------

// The swizzle of a whole instruction read in order: the root of every match.
static const uint8_t kIdentity[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

static bool match_value(const nir_algebraic_table *table, uint16_t node_index, nir_alu_insn *alu,
                        unsigned m, unsigned count, const uint8_t *swz,
                        nir_algebraic_match_state *st);

static bool match_variable(const nir_algebraic_table *table, const nir_algebraic_node *node,
                           nir_alu_insn *alu, unsigned m, unsigned count, const uint8_t *swz,
                           nir_algebraic_match_state *st)
{
   nir_value *value = alu->src[m].src.value;
   const unsigned var = node->var.var & 0x7f;
   if ((node->var.var & NIR_ALGEBRAIC_VAR_CONSTANT) &&
       nir_value_producer(value)->kind != nir_insn_load_const)
      return false;
   if (node->var.cond >= 0 &&
       !table->var_conds[node->var.cond](st->analysis, alu, m, count, swz))
      return false;
   nir_alu_operand *bound = &st->vars[var];
   if (!(st->vars_bound & (1u << var))) {
      bound->src.parent = 0;
      bound->src.use.prev = bound->src.use.next = nullptr;
      bound->src.value = value;
      memset(bound->swizzle, 0, sizeof(bound->swizzle));
      // Most variables are read one component at a time: no call for those.
      if (count == 1)
         bound->swizzle[0] = swz[0];
      else
         memcpy(bound->swizzle, swz, count);
      st->vars_bound |= 1u << var;
      return true;
   }
   return bound->src.value == value &&
          (count == 1 ? bound->swizzle[0] == swz[0] : memcmp(bound->swizzle, swz, count) == 0);
}

static bool match_constant(const nir_algebraic_node *node, nir_value *value, unsigned count,
                           const uint8_t *swz)
{
   if (nir_value_producer(value)->kind != nir_insn_load_const)
      return false;
   const nir_const_slot *slots = nir_insn_as_load_const(nir_value_producer(value))->value;
   const unsigned bits = value->bit_size;
   const uint64_t want = nir_algebraic_const_value(&node->constant);
   // true and false are one-bit booleans: a wider 1 or 0 is an integer (bcsel(a, true, b) is
   // ior(a, b) only when b is a boolean too).
   if (node->constant.const_type == NIR_ALGEBRAIC_CONST_BOOL && bits != 1)
      return false;
   if (node->constant.const_type <= NIR_ALGEBRAIC_CONST_BOOL) {
      const uint64_t mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
      for (unsigned c = 0; c < count; c++)
         if ((slots[swz[c]].u64 ^ want) & mask)
            return false;
      return true;
   }
   if (bits != 16 && bits != 32 && bits != 64)
      return false;
   double d;
   memcpy(&d, &want, sizeof(d));
   const bool want_zero_bits = want == 0;
   for (unsigned c = 0; c < count; c++) {
      const double v = nir_const_value_to_double(slots[swz[c]], bits);
      if (!(v == d))
         return false;
      const uint64_t mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
      const bool zero_bits = (slots[swz[c]].u64 & mask) == 0;
      if (zero_bits != want_zero_bits)
         return false;
   }
   return true;
}

bool nir_algebraic_match_expr(const nir_algebraic_table *table, const nir_algebraic_node *node,
                              nir_alu_insn *alu, unsigned num_components, const uint8_t *swizzle,
                              nir_algebraic_match_state *st)
{
   const nir_algebraic_expr_node *e = &node->expr;
   // The opcode, size and flag tests before the condition: they are cheaper, and a condition
   // only reads the instruction.
   const unsigned opcode = e->opcode & 0x1fff;
   if (opcode < NIR_ALU_OP_COUNT) {
      if (alu->op != opcode)
         return false;
   } else if (!nir_algebraic_is_family_member(opcode, alu->op)) {
      return false;
   }
   if (node->bit_size > 0 && alu->def.bit_size != (unsigned)node->bit_size)
      return false;
   const uint32_t fp = nir_alu_fp_math_ctrl(alu);
   if (fp & (e->flags & NIR_ALGEBRAIC_FORBID_MASK))
      return false;
   if (e->cond >= 0 && !table->expr_conds[e->cond](alu))
      return false;
   st->fp_accum |= fp;

   const nir_alu_op_info *info = &nir_alu_op_table[alu->op];
   const unsigned component = e->component & 0x1f;
   if (component != NIR_ALGEBRAIC_WHOLE) {
      if (num_components != 1 || swizzle[0] != component)
         return false;
   } else if (info->output_size) {
      for (unsigned c = 0; c < num_components; c++)
         if (swizzle[c] != c)
            return false;
   }
   const unsigned s = e->comm_index <= 7 ? (st->swap_bits >> e->comm_index) & 1 : 0;
   const unsigned first = (e->flags & NIR_ALGEBRAIC_SOURCE_1_FIRST) ? 1 : 0;
   for (unsigned i = 0; i < info->num_inputs; i++) {
      unsigned j = i, m = i;
      if (i < 2) {
         j = i ^ first;
         m = j ^ s;
      }
      // The components of the source read: its own swizzle where the node reads a fixed
      // size or the whole instruction in order, else the swizzle composed with the source's.
      const uint8_t *read = alu->src[m].swizzle;
      unsigned count = info->input_sizes[m];
      uint8_t composed[16];
      if (!count) {
         count = num_components;
         if (swizzle != kIdentity) {
            for (unsigned c = 0; c < count; c++)
               composed[c] = read[swizzle[c]];
            read = composed;
         }
      }
      if (!match_value(table, e->srcs[j], alu, m, count, read, st))
         return false;
   }
   return true;
}

static bool match_value(const nir_algebraic_table *table, uint16_t node_index, nir_alu_insn *alu,
                        unsigned m, unsigned count, const uint8_t *swz,
                        nir_algebraic_match_state *st)
{
   const nir_algebraic_node *node = &table->nodes[node_index];
   nir_value *value = alu->src[m].src.value;
   if (node->bit_size > 0 && value->bit_size != (unsigned)node->bit_size)
      return false;
   switch (node->kind) {
   case nir_algebraic_node_var: return match_variable(table, node, alu, m, count, swz, st);
   case nir_algebraic_node_const: return match_constant(node, value, count, swz);
   default: {
      nir_insn *producer = nir_value_producer(value);
      if (producer->kind != nir_insn_alu)
         return false;
      return nir_algebraic_match_expr(table, node, nir_insn_as_alu(producer), count, swz, st);
   }
   }
}

// ---- Building replacements ---------------------------------------------------------------

// Gives the states array an entry for every value created so far and computes the state of the
// instruction just emitted.
static void track_emitted(nir_build_ctx *b, nir_algebraic_match_state *st, nir_insn *insn)
{
   if (states_grow_to(st->states, b->impl->ssa_alloc))
      nir_algebraic_update_state(insn, st->states, st->transitions);
}

static unsigned node_bit_size(const nir_algebraic_node *node, unsigned bit_size,
                              const nir_algebraic_match_state *st)
{
   if (node->bit_size > 0)
      return (unsigned)node->bit_size;
   if (node->bit_size == 0)
      return bit_size;
   return st->vars[-1 - node->bit_size].src.value->bit_size;
}

static nir_alu_operand whole_value(nir_value *v, uint8_t component)
{
   nir_alu_operand op = {};
   op.src.value = v;
   for (unsigned c = 0; c < 16; c++)
      op.swizzle[c] = component == NIR_ALGEBRAIC_WHOLE ? (uint8_t)c : component;
   return op;
}

static nir_value *build_constant(nir_build_ctx *b, const nir_algebraic_node *node, unsigned bits,
                                 nir_algebraic_match_state *st)
{
   nir_load_const_insn *lc = nir_load_const_alloc(b->shader, 1, bits);
   const uint64_t raw = nir_algebraic_const_value(&node->constant);
   nir_const_slot slot = {};
   if (node->constant.const_type > NIR_ALGEBRAIC_CONST_BOOL) {
      double d;
      memcpy(&d, &raw, sizeof(d));
      slot = nir_const_value_make_float(d, bits);
   } else if (bits == 1) {
      slot.u64 = raw != 0;
   } else if (node->constant.const_type == NIR_ALGEBRAIC_CONST_BOOL) {
      slot.u64 = raw ? (bits >= 64 ? ~0ull : (1ull << bits) - 1) : 0;
   } else {
      slot.u64 = bits >= 64 ? raw : raw & ((1ull << bits) - 1);
   }
   lc->value[0] = slot;
   nir_builder_emit_instr(b, &lc->insn);
   track_emitted(b, st, &lc->insn);
   return &lc->def;
}

nir_alu_operand nir_algebraic_build_replacement(nir_build_ctx *b, const nir_algebraic_node *node,
                                                unsigned num_components, unsigned bit_size,
                                                nir_algebraic_match_state *st)
{
   if (node->kind == nir_algebraic_node_var) {
      const nir_alu_operand *bound = &st->vars[node->var.var & 0x7f];
      nir_alu_operand op;
      nir_alu_src_copy_unlinked(&op, bound);
      for (unsigned c = 0; c < 16; c++)
         op.swizzle[c] = bound->swizzle[node->var.swizzle[c]];
      return op;
   }
   const unsigned bits = node_bit_size(node, bit_size, st);
   if (node->kind == nir_algebraic_node_const)
      return whole_value(build_constant(b, node, bits, st), 0);

   const nir_algebraic_expr_node *e = &node->expr;
   uint32_t op = e->opcode & 0x1fff;
   if (op >= NIR_ALU_OP_COUNT)
      op = nir_algebraic_family_member(op, bits);
   const nir_alu_op_info *info = &nir_alu_op_table[op];
   const unsigned n = info->output_size ? info->output_size : num_components;
   nir_alu_operand srcs[NIR_MAX_ALU_INPUTS];
   for (unsigned i = 0; i < info->num_inputs; i++) {
      const unsigned count = info->input_sizes[i] ? info->input_sizes[i] : n;
      srcs[i] = nir_algebraic_build_replacement(b, &st->table->nodes[e->srcs[i]], count, bit_size,
                                                st);
   }
   nir_alu_insn *alu = nir_alu_alloc(b->shader, op);
   for (unsigned i = 0; i < info->num_inputs; i++)
      nir_alu_src_copy_unlinked(&alu->src[i], &srcs[i]);
   const uint32_t fp = (((e->flags >> NIR_ALGEBRAIC_ADD_SHIFT) & FP_MATH_ALL) | st->fp_accum) &
                       info->fp_math_ctrl_mask;
   alu->flags = (uint8_t)(fp << NIR_ALU_FP_MATH_SHIFT);
   nir_value_setup(&alu->insn, &alu->def, n, bits);
   nir_value *result;
   if (nir_value *folded = nir_fold_alu_constant(b, alu)) {
      nir_instr_free_storage(&alu->insn);
      track_emitted(b, st, nir_value_producer(folded));
      result = folded;
   } else {
      nir_builder_emit_instr(b, &alu->insn);
      track_emitted(b, st, &alu->insn);
      result = &alu->def;
   }
   return whole_value(result, e->component & 0x1f);
}

// ---- The driver --------------------------------------------------------------------------

namespace {

// The values an instruction reaches through the sources of ALU instructions, level by level
// (level 0: its own sources), gathered for the instruction being tried as far as a transform
// asks. The generator gives repeated variables' depths up to kLevels.
constexpr unsigned kLevels = 3;
constexpr unsigned kLevelValues = 64;
struct value_levels {
   unsigned known;   // levels gathered
   bool overflowed;  // a level had more values than kept: nothing is ruled out
   // The answers of may_bind_twice already found for the instruction (kTwiceSources: among
   // its sources, kTwiceBelow: between its sources and theirs), in `twice_known` and
   // `twice_found`; several transforms of a state ask the same.
   uint8_t twice_known;
   uint8_t twice_found;
   unsigned count[kLevels];
   const nir_value *values[kLevels][kLevelValues];
};

struct engine {
   nir_func_body *impl;
   const uint8_t *flags;
   const nir_algebraic_table *table;
   nir_algebraic_states states;
   // The match state and the levels are large and written before they are read: they live
   // outside the engine, which every call clears.
   nir_algebraic_match_state *match;
   nir_algebraic_analysis_ctx analysis;
   nir_range_state range;
   util_ringvec queue;
   util_ringvec local;
   nir_seq_list removed;
   nir_build_ctx b;
   uint32_t only_transform; // the test hook's choice, read once (a thread-local read is a call)
   bool out_of_memory;
   value_levels *levels;
};

bool push(util_ringvec *ring, nir_insn *insn)
{
   void *slot = util_ringvec_push(ring);
   if (!slot)
      return false;
   memcpy(slot, &insn, sizeof(insn));
   return true;
}

nir_insn *pop(util_ringvec *ring)
{
   void *slot = util_ringvec_pop(ring);
   if (!slot)
      return nullptr;
   nir_insn *insn;
   memcpy(&insn, slot, sizeof(insn));
   return insn;
}

// Recomputes the states of the instruction users of a value and queues those that changed on
// the local FIFO.
bool queue_changed_users(engine *e, nir_value *v)
{
   for (nir_use_ring *u = v->uses.next; u != &v->uses; u = u->next) {
      nir_operand *op = nir_operand_from_use(u);
      if (nir_operand_is_if_condition(op))
         continue;
      nir_insn *user = nir_operand_parent_insn(op);
      if (nir_algebraic_update_state(user, &e->states, e->table->transitions) &&
          !push(&e->local, user))
         return false;
   }
   return true;
}

// Whether the state of an instruction's result lists a transform: one that lists none is
// never tried, so it need not wait in the queue.
bool has_transforms(const engine *e, nir_insn *insn)
{
   const nir_value *def = nir_instr_result(insn);
   return e->table->first_transform[state_of(&e->states, def)] != 0;
}

bool propagate(engine *e, nir_value *r)
{
   if (!queue_changed_users(e, r))
      return false;
   while (nir_insn *x = pop(&e->local)) {
      if (x->kind == nir_insn_alu && has_transforms(e, x) && !push(&e->queue, x))
         return false;
      if (nir_value *xv = nir_instr_result(x); xv && !queue_changed_users(e, xv))
         return false;
   }
   return true;
}

void apply(engine *e, nir_alu_insn *alu, const nir_algebraic_transform *t)
{
   nir_insert_point at = {nir_insert_before_instr, &alu->insn};
   switch (alu->op) {
   case nir_op_fabs:
   case nir_op_fneg:
   case nir_op_iabs:
   case nir_op_ineg:
   case nir_op_inot:
      if (nir_insn *p = nir_value_producer(alu->src[0].src.value); p->kind == nir_insn_alu)
         at = {nir_insert_after_instr, p};
      break;
   default: break;
   }
   e->b.cursor = at;
   const nir_alu_operand r = nir_algebraic_build_replacement(
      &e->b, &e->table->nodes[t->replace], alu->def.num_components, alu->def.bit_size, e->match);
   const uint32_t before = e->impl->ssa_alloc;
   nir_builder_rewrite_uses_with_alu_src(&e->b, &alu->def, r, alu->def.num_components);
   if (e->impl->ssa_alloc != before && states_grow_to(&e->states, e->impl->ssa_alloc)) {
      // A mov was made for users that cannot take the swizzle: it sits at the cursor.
      nir_insn *mov = static_cast<nir_insn *>(e->b.cursor.target);
      nir_algebraic_update_state(mov, &e->states, e->table->transitions);
      if (!propagate(e, nir_instr_result(mov)))
         e->out_of_memory = true;
   }
   if (!propagate(e, r.src.value))
      e->out_of_memory = true;
   alu->insn.pass_flags = 1;
   nir_instr_detach(&alu->insn);
   nir_seq_list_push_tail(&e->removed, &alu->insn.link);
   if (e->analysis.range_made)
      nir_range_state_reset(&e->range);
   if (e->analysis.cache && e->analysis.cache->entries)
      util_hashmap_clear(e->analysis.cache, nullptr);
   if (e->states.failed)
      e->out_of_memory = true;
   if (trace_fn)
      trace_fn(e->table, t, trace_data);
}

bool gather_levels(value_levels *lv, const nir_alu_insn *alu, unsigned depth)
{
   for (; lv->known < depth && !lv->overflowed; lv->known++) {
      const unsigned k = lv->known;
      unsigned n = 0;
      auto add_sources = [&](const nir_alu_insn *from) {
         const unsigned inputs = nir_alu_op_table[from->op].num_inputs;
         if (n + inputs > kLevelValues) {
            lv->overflowed = true;
            return;
         }
         for (unsigned i = 0; i < inputs; i++)
            lv->values[k][n++] = from->src[i].src.value;
      };
      if (k == 0) {
         add_sources(alu);
      } else {
         for (unsigned j = 0; j < lv->count[k - 1] && !lv->overflowed; j++) {
            const nir_insn *p = nir_value_producer(lv->values[k - 1][j]);
            if (p->kind == nir_insn_alu)
               add_sources(nir_insn_as_alu(p));
         }
      }
      lv->count[k] = n;
   }
   return !lv->overflowed;
}

// Whether source m of the instruction, read by the root of a match, is a constant node's value.
// Most tests fail at once: the source is no constant, or the first component it reads is not
// the integer or boolean the node holds (match_constant compares every component read, the
// first among them, so it would say no too).
bool constant_may_match(const nir_algebraic_node *node, nir_alu_insn *alu, unsigned m)
{
   nir_value *value = alu->src[m].src.value;
   const nir_insn *producer = nir_value_producer(value);
   if (producer->kind != nir_insn_load_const)
      return false;
   const unsigned bits = value->bit_size;
   if (node->constant.const_type <= NIR_ALGEBRAIC_CONST_BOOL) {
      const uint64_t mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
      const nir_const_slot *slots = nir_insn_as_load_const(producer)->value;
      if ((slots[alu->src[m].swizzle[0]].u64 ^ nir_algebraic_const_value(&node->constant)) & mask)
         return false;
   }
   if (node->bit_size > 0 && bits != (unsigned)node->bit_size)
      return false;
   const unsigned fixed = nir_alu_op_table[alu->op].input_sizes[m];
   return match_constant(node, value, fixed ? fixed : alu->def.num_components,
                         alu->src[m].swizzle);
}

// Whether every constant that a transform's root reads directly is one of the sources the
// root may meet it in (either of the first two when the root's order may swap them): every
// order of the commutative sources makes this test again, so it is made once.
bool root_constants_may_match(const nir_algebraic_table *table, const nir_algebraic_node *root,
                              nir_alu_insn *alu, unsigned comm)
{
   const nir_algebraic_expr_node *r = &root->expr;
   if (!(r->flags & NIR_ALGEBRAIC_CONSTANT_SOURCE))
      return true;
   // The root's opcode is not tested: a root of another opcode fails the match anyway, so
   // whatever this answers for it, the transform is not applied.
   const bool swaps = r->comm_index < comm;
   const unsigned inputs = nir_alu_op_table[alu->op].num_inputs;
   for (unsigned j = 0; j < inputs; j++) {
      const nir_algebraic_node *node = &table->nodes[r->srcs[j]];
      if (node->kind != nir_algebraic_node_const || constant_may_match(node, alu, j) ||
          (j < 2 && swaps && (j ^ 1) < inputs && constant_may_match(node, alu, j ^ 1)))
         continue;
      return false;
   }
   return true;
}

// Whether a pattern that names one variable at depths d1 and d2 below its root (1: the root's
// sources) can match: a match binds one value to both, so the instruction must reach one value
// at both depths (along two different paths when the depths are equal).
constexpr uint8_t kTwiceSources = 1;
constexpr uint8_t kTwiceBelow = 2;

// Whether two of the instruction's sources are one value.
bool sources_repeat(const nir_alu_insn *alu, unsigned inputs)
{
   for (unsigned i = 0; i < inputs; i++)
      for (unsigned j = i + 1; j < inputs; j++)
         if (alu->src[i].src.value == alu->src[j].src.value)
            return true;
   return false;
}

// Whether a source of the instruction is also a source of the ALU instruction that makes one
// of its sources.
bool source_repeats_below(const nir_alu_insn *alu, unsigned inputs)
{
   const nir_value *own[NIR_MAX_ALU_INPUTS];
   for (unsigned j = 0; j < inputs; j++)
      own[j] = alu->src[j].src.value;
   unsigned below = 0;
   for (unsigned i = 0; i < inputs; i++) {
      const nir_insn *p = nir_value_producer(own[i]);
      if (p->kind != nir_insn_alu)
         continue;
      const nir_alu_insn *from = nir_insn_as_alu(p);
      const unsigned n = nir_alu_op_table[from->op].num_inputs;
      // More values below than the levels keep rule nothing out.
      if ((below += n) > kLevelValues)
         return true;
      for (unsigned k = 0; k < n; k++) {
         const nir_value *v = from->src[k].src.value;
         for (unsigned j = 0; j < inputs; j++)
            if (v == own[j])
               return true;
      }
   }
   return false;
}

bool may_bind_twice(value_levels *lv, const nir_alu_insn *alu, unsigned d1, unsigned d2)
{
   // The commonest pairs, among the root's own sources and between them and theirs, need no
   // gathering; their answers are kept for the other transforms tried on the instruction.
   const unsigned inputs = nir_alu_op_table[alu->op].num_inputs;
   if (d1 + d2 <= 3) {
      const uint8_t which = d1 + d2 == 2 ? kTwiceSources : kTwiceBelow;
      if (!(lv->twice_known & which)) {
         const bool found = which == kTwiceSources ? sources_repeat(alu, inputs)
                                                   : source_repeats_below(alu, inputs);
         lv->twice_known |= which;
         lv->twice_found |= found ? which : 0;
      }
      return lv->twice_found & which;
   }
   const unsigned deepest = d1 > d2 ? d1 : d2;
   if (deepest > kLevels || !gather_levels(lv, alu, deepest))
      return true;
   const nir_value *const *a = lv->values[d1 - 1];
   const nir_value *const *b = lv->values[d2 - 1];
   const unsigned na = lv->count[d1 - 1], nb = lv->count[d2 - 1];
   for (unsigned i = 0; i < na; i++)
      for (unsigned j = d1 == d2 ? i + 1 : 0; j < nb; j++)
         if (a[i] == b[j])
            return true;
   return false;
}

bool try_transforms(engine *e, nir_alu_insn *alu)
{
   e->levels->known = 0;
   e->levels->overflowed = false;
   e->levels->twice_known = 0;
   e->levels->twice_found = 0;
   const uint16_t state = state_of(&e->states, &alu->def);
   for (const nir_algebraic_transform *t = &e->table->transforms[e->table->first_transform[state]];
        t->condition != NIR_ALGEBRAIC_END; t++) {
      if (!e->flags[t->condition])
         continue;
      if (e->only_transform != 0xffffffffu &&
          e->only_transform != ((uint32_t)t->search << 16 | t->replace)) [[unlikely]]
         continue;
      const nir_algebraic_node *root = &e->table->nodes[t->search];
      // The size the root asks for, before the orders of commutative sources, which all
      // test it first.
      if (root->bit_size > 0 && alu->def.bit_size != (unsigned)root->bit_size)
         continue;
      const unsigned comm = root->expr.comm_count < 8 ? root->expr.comm_count : 8;
      if (!root_constants_may_match(e->table, root, alu, comm))
         continue;
      const uint8_t *depth = root->expr.repeat_depth;
      if (depth[0] && !may_bind_twice(e->levels, alu, depth[0], depth[1]))
         continue;
      e->match->fp_accum = 0;
      for (unsigned p = 0; p < (1u << comm); p++) {
         e->match->swap_bits = (uint8_t)p;
         e->match->vars_bound = 0;
         if (nir_algebraic_match_expr(e->table, root, alu, alu->def.num_components, kIdentity,
                                      e->match)) {
            apply(e, alu, t);
            return true;
         }
      }
   }
   return false;
}

// What every call needs and would otherwise allocate and free: the state array, the queues and
// the list of instructions to try, kept on the thread from call to call (a call empties them
// first). A call made while another runs on the thread uses storage of its own.
struct kept_storage {
   util_growarray states;
   util_growarray first;
   util_ringvec queue;
   util_ringvec local;
   bool busy;
   ~kept_storage()
   {
      free(states.data);
      free(first.data);
      free(queue.data);
      free(local.data);
   }
};
thread_local kept_storage kept;

// An empty queue on the kept storage, or a new one.
bool queue_init(util_ringvec *ring, const util_ringvec *kept_ring)
{
   if (!kept_ring || !kept_ring->data)
      return util_ringvec_init(ring, 8, sizeof(nir_insn *));
   *ring = *kept_ring;
   ring->head = ring->tail = 0;
   return true;
}

// Frees what the call made, or hands the kept storage back.
void finish(engine *e, util_growarray *first, kept_storage *k)
{
   nir_instr_list_free_all(&e->removed);
   if (e->analysis.cache)
      util_hashmap_fini(e->analysis.cache, nullptr);
   if (e->analysis.range_made)
      nir_range_state_destroy(&e->range);
   if (k) {
      k->states = e->states.arr;
      k->first = *first;
      k->queue = e->queue;
      k->local = e->local;
      k->busy = false;
      return;
   }
   free(e->queue.data);
   free(e->local.data);
   free(e->states.arr.data);
   free(first->data);
}

} // namespace

bool nir_algebraic_apply_transforms(nir_func_body *impl, const uint8_t *condition_flags,
                                    const nir_algebraic_table *table)
{
   const uint32_t n = impl->ssa_alloc;
   // Only what is read before it is written is cleared: the engine is large (the cache map,
   // the range state, the builder), most of it set up only when first needed.
   engine e;
   e.states.count = 0;
   e.states.failed = false;
   e.analysis.cache = nullptr;
   e.analysis.range_made = false;
   e.range.failed = false;
   e.queue = {};
   e.local = {};
   e.out_of_memory = false;
   e.impl = impl;
   e.only_transform = only_transform;
   e.flags = condition_flags;
   e.table = table;
   kept_storage *k = &kept;
   if (k->busy)
      k = nullptr;
   else
      k->busy = true;
   util_growarray first;
   if (k) {
      e.states.arr = k->states;
      e.states.arr.size = 0;
      first = k->first;
   } else {
      util_growarray_init(&e.states.arr, nullptr);
      util_growarray_init(&first, nullptr);
   }
   nir_seq_list_init(&e.removed);
   e.analysis.body = impl;
   e.analysis.range = &e.range;
   const bool queues = queue_init(&e.queue, k ? &k->queue : nullptr) &&
                       queue_init(&e.local, k ? &k->local : nullptr);
   if (n == 0 || !states_grow_to(&e.states, n) || !queues) {
      finish(&e, &first, k);
      if (n)
         impl->function->shader->out_of_memory = 1;
      nir_impl_settle_metadata(false, impl, 0);
      return false;
   }
   nir_algebraic_match_state match;
   match.fp_accum = 0;
   match.swap_bits = 0;
   match.vars_bound = 0;
   match.states = &e.states;
   match.transitions = table->transitions;
   match.table = table;
   match.analysis = &e.analysis;
   e.match = &match;
   value_levels levels;
   e.levels = &levels;
   e.b = {};
   e.b.shader = impl->function->shader;
   e.b.impl = impl;

   // The instructions to try, gathered in program order with their states and tried last
   // first; then those queued as rewrites change their states. Room for one per value is
   // room for every instruction with a result.
   bool ok = util_growarray_ensure_capacity(&first, (uint64_t)n * sizeof(nir_insn *));
   uint32_t count = 0;
   for (nir_bblock *blk = nir_impl_entry_block(impl); blk && ok; blk = nir_block_walk_next(blk))
      for (nir_insn *i = nir_block_first_insn(blk); i; i = nir_insn_next(i)) {
         i->pass_flags = 0;
         nir_algebraic_update_state(i, &e.states, table->transitions);
         if (i->kind != nir_insn_alu || !has_transforms(&e, i))
            continue;
         if (!util_growarray_ensure_capacity(&first, ((uint64_t)count + 1) * sizeof(nir_insn *))) {
            ok = false;
            break;
         }
         static_cast<nir_insn **>(first.data)[count++] = i;
      }
   nir_insn *const *initial = static_cast<nir_insn *const *>(first.data);

   bool progress = false;
   const uint64_t cap = kRewriteFloor + kRewritesPerValue * n;
   uint64_t rewrites = 0;
   // Whether to go on after trying an instruction.
   auto try_one = [&](nir_insn *i) {
      if (i->pass_flags || i->kind != nir_insn_alu)
         return true;
      if (try_transforms(&e, nir_insn_as_alu(i))) {
         progress = true;
         if (++rewrites >= cap) {
            assert(!"algebraic rules keep rewriting each other");
            return false;
         }
      }
      return !e.out_of_memory;
   };
   if (!ok) {
      e.out_of_memory = true;
   } else {
      bool go_on = true;
      while (go_on && count)
         go_on = try_one(initial[--count]);
      while (go_on)
         if (nir_insn *i = pop(&e.queue))
            go_on = try_one(i);
         else
            break;
   }
   // A range query that ran out of memory answered "nothing known", which is safe; the shader
   // still learns of the failure.
   if (e.out_of_memory || e.range.failed)
      impl->function->shader->out_of_memory = 1;
   finish(&e, &first, k);
   nir_impl_settle_metadata(progress, impl, 0x83);
   return progress;
}
