// The interpreter's core: lanes and their values, control flow, phis, ALU instructions through
// the constant evaluator, constants, undefined values and calls.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "compiler/ir/consteval/nir_const_eval.h"
#include "compiler/ir/nir_info.h"
#include "interp_internal.h"

// Formats the message and throws it as interp_stop, which interp_run catches and turns into the
// interp_stopped status. Control does not come back, so the checks in this interpreter need no
// error return after the call. A message longer than 511 characters is cut off by vsnprintf.
void interp_fail(const char *fmt, ...)
{
   char buf[512];
   va_list ap;
   va_start(ap, fmt);
   vsnprintf(buf, sizeof(buf), fmt, ap);
   va_end(ap);
   throw interp_stop{buf};
}

// ---- Values ----------------------------------------------------------------------------------

uint64_t interp_slot_bits(nir_const_slot s, unsigned bit_size)
{
   // Reads the member that matches the width, so whatever lies in the slot above that width does
   // not take part. A 1-bit value comes back as exactly 0 or 1.
   switch (bit_size) {
   case 1: return s.u8 & 1;
   case 8: return s.u8;
   case 16: return s.u16;
   case 32: return s.u32;
   default: return s.u64;
   }
}

// The inverse of interp_slot_bits: bits above the width are dropped. For example 0x1ff becomes
// 0xff at 8 bits and 1 at 1 bit.
nir_const_slot interp_slot_of_bits(uint64_t bits, unsigned bit_size)
{
   nir_const_slot s;
   // Clearing the full 64 bits first leaves zeros above a narrower value instead of indeterminate
   // bytes.
   s.u64 = 0;
   switch (bit_size) {
   case 1: s.u8 = bits & 1; break;
   case 8: s.u8 = (uint8_t)bits; break;
   case 16: s.u16 = (uint16_t)bits; break;
   case 32: s.u32 = (uint32_t)bits; break;
   default: s.u64 = bits; break;
   }
   return s;
}

// Checks a value before its index is used on the frame's tables. UINT32_MAX in offsets marks an
// index that no instruction of the body produces; the range test must come first, as it guards
// that lookup.
static uint32_t value_index(interp_frame *f, const nir_value *v)
{
   if (v->index >= f->offsets.size() || f->offsets[v->index] == UINT32_MAX)
      interp_fail("value %u is not a value of the body", v->index);
   return v->index;
}

// Gives the place where a lane's components are stored, for writing, without asking whether the
// lane has defined them. The components of one lane are adjacent and the lanes follow each other:
// a 3-component value at offset 10 has lane 2 at slots 16 to 18.
nir_const_slot *interp_slots(interp_frame *f, const nir_value *v, unsigned lane)
{
   const uint32_t i = value_index(f, v);
   return &f->slots[f->offsets[i] + lane * v->num_components];
}

const nir_const_slot *interp_read(interp_frame *f, const nir_value *v, unsigned lane)
{
   const uint32_t i = value_index(f, v);
   // defined holds one bit per lane. Slots start out as zero, so without this test a lane that
   // skipped the defining instruction would quietly read zeros, or a stale value.
   if (!(f->defined[i] >> lane & 1))
      interp_fail("lane %u reads value %u, which no instruction on its path defined", lane, i);
   return &f->slots[f->offsets[i] + lane * v->num_components];
}

uint64_t interp_read_u64(interp_frame *f, const nir_value *v, unsigned lane, unsigned comp)
{
   // Checked here because interp_read returns a bare pointer; a component past the end would land
   // in the next lane's slots or in another value.
   if (comp >= v->num_components)
      interp_fail("component %u of the %u-component value %u", comp, v->num_components,
                  v->index);
   return interp_slot_bits(interp_read(f, v, lane)[comp], v->bit_size);
}

interp_mask interp_subgroup_lanes(const interp_machine *m, unsigned lane)
{
   // Rounds the lane down to the start of its subgroup. With a subgroup size of 4 and 6 lanes,
   // lane 6 / 4 aside, lane 5 gives first 4, the shifted mask 0xf0, and 0x30 once cut to the lanes
   // that exist.
   const unsigned first = lane / m->subgroup_size * m->subgroup_size;
   // Shifting a 64-bit value by 64 is undefined, so the full mask is a case of its own.
   const interp_mask ones =
      m->subgroup_size >= 64 ? ~0ull : ((1ull << m->subgroup_size) - 1);
   return (ones << first) & m->all;
}

// Marks a value as defined for the lanes. Callers write the slots first, because the agreement
// check below reads them back. Bits accumulate, so lanes that reach the instruction at different
// times each add their own.
void interp_define(interp_machine *m, interp_frame *f, const nir_value *v, interp_mask lanes)
{
   const uint32_t i = value_index(f, v);
   f->defined[i] |= lanes;
   // The disagreed and executed tables are sized for the entry body and indexed by its values; a
   // called function's indices would hit unrelated entries, so its frame is left out.
   if (f != m->entry_frame || !m->config->record_disagreement || !lanes)
      return;
   m->executed[i] = 1;
   // Lanes of one subgroup that computed this instance together must agree for the value to
   // be uniform.
   for (interp_mask rest = lanes; rest;) {
      // Takes the lowest lane left and compares its whole group against it, which is enough to
      // find a difference between two members. With subgroups of 2 and lanes 0, 2 and 3, the
      // groups are {0} and {2, 3}, and lane 0 is compared with itself alone. Bits are compared, so
      // two NaNs with equal bits agree, while 0.0 and -0.0 do not.
      const unsigned first = (unsigned)__builtin_ctzll(rest);
      const interp_mask group = interp_subgroup_lanes(m, first) & lanes;
      rest &= ~group;
      const nir_const_slot *a = interp_slots(f, v, first);
      INTERP_FOREACH_LANE(lane, group)
      {
         const nir_const_slot *b = interp_slots(f, v, lane);
         for (unsigned c = 0; c < v->num_components; c++)
            if (interp_slot_bits(a[c], v->bit_size) != interp_slot_bits(b[c], v->bit_size))
               m->disagreed[i] = 1;
      }
   }
}

// Lays out storage for one activation of a body by walking its blocks and giving each instruction
// result a run of slots. m->lanes must already be set, since it fixes the size of every run.
std::unique_ptr<interp_frame> interp_new_frame(interp_machine *m, nir_func_body *impl)
{
   auto f = std::make_unique<interp_frame>();
   f->impl = impl;
   f->offsets.assign(impl->ssa_alloc, UINT32_MAX);
   f->defined.assign(impl->ssa_alloc, 0);
   uint32_t next = 0;
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b)) {
      for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i)) {
         nir_value *v = nir_instr_result(i);
         if (!v)
            continue;
         if (v->index >= impl->ssa_alloc)
            interp_fail("value index %u is not below the body's value count %u", v->index,
                        impl->ssa_alloc);
         // A repeated index would make two values share one offset and one defined mask, so the
         // frame is refused.
         if (f->offsets[v->index] != UINT32_MAX)
            interp_fail("two values share index %u", v->index);
         f->offsets[v->index] = next;
         // One slot per component and lane: with 8 lanes a 3-component value takes 24 slots.
         next += m->lanes * v->num_components;
      }
   }
   nir_const_slot zero;
   zero.u64 = 0;
   f->slots.assign(next, zero);
   return f;
}

// ---- ALU ---------------------------------------------------------------------------------------

void interp_eval_alu(interp_machine *m, uint32_t op, nir_const_slot *dst, unsigned num_components,
                     unsigned bit_size, const nir_const_slot *const *srcs)
{
   // The range test has to precede the table lookups that use op as their index.
   if (op >= NIR_ALU_OP_COUNT)
      interp_fail("ALU opcode %u", op);
   if (nir_const_eval_table[op] == nir_const_eval_unimplemented)
      interp_fail("ALU opcode %s has no constant evaluator", nir_alu_op_table[op].name);
   nir_const_eval_alu_opcode(op, dst, nullptr, num_components, bit_size, srcs, m->fp_mode);
}

// The bit size at which an instruction is evaluated: the result's when its type is unsized,
// else the first unsized operand's, else 32.
static unsigned alu_eval_bit_size(const nir_alu_insn *alu)
{
   const nir_alu_op_info &info = nir_alu_op_table[alu->op];
   // A type that carries no width reports a bit size of 0. A comparison with a fixed 1-bit result
   // and unsized operands therefore falls through to the loop, and on 16-bit operands is evaluated
   // at 16.
   if (!nir_alu_type_bit_size(info.output_type))
      return alu->def.bit_size;
   for (unsigned i = 0; i < info.num_inputs; i++)
      if (!nir_alu_type_bit_size(info.input_types[i]))
         return alu->src[i].src.value->bit_size;
   return 32;
}

// For each lane, gathers the swizzled operands, evaluates them into a local array and then stores
// the result. The value is marked defined once, after the loop, so that interp_define sees the
// lanes that ran together as one instance.
static void exec_alu(interp_machine *m, interp_frame *f, nir_alu_insn *alu, interp_mask mask)
{
   const nir_alu_op_info &info = nir_alu_op_table[alu->op];
   const unsigned n = alu->def.num_components;
   const unsigned bit_size = alu_eval_bit_size(alu);
   nir_const_slot src[NIR_MAX_ALU_INPUTS][16];
   const nir_const_slot *src_ptrs[NIR_MAX_ALU_INPUTS];
   INTERP_FOREACH_LANE(lane, mask)
   {
      for (unsigned i = 0; i < info.num_inputs; i++) {
         const nir_value *v = alu->src[i].src.value;
         const nir_const_slot *vals = interp_read(f, v, lane);
         // An input size of 0 means the operand is taken per component and follows the result's
         // count. A fixed size overrides it: an operand of size 3 reads three components even when
         // the result has one.
         const unsigned comps = info.input_sizes[i] ? info.input_sizes[i] : n;
         for (unsigned c = 0; c < 16; c++) {
            // Components beyond those the opcode takes are zeroed and their swizzle entries
            // ignored, so the evaluator gets no uninitialised slots.
            src[i][c].u64 = 0;
            if (c < comps) {
               const unsigned s = alu->src[i].swizzle[c];
               if (s >= v->num_components)
                  interp_fail("%s operand %u swizzles component %u of a %u-component value",
                              info.name, i, s, v->num_components);
               src[i][c] = vals[s];
            }
         }
         src_ptrs[i] = src[i];
      }
      nir_const_slot dst[16];
      memset(dst, 0, sizeof(dst));
      interp_eval_alu(m, alu->op, dst, n, bit_size, src_ptrs);
      nir_const_slot *out = interp_slots(f, &alu->def, lane);
      // Passing each component through its bits clears whatever the evaluator left above the
      // result's width.
      for (unsigned c = 0; c < n; c++)
         out[c] = interp_slot_of_bits(interp_slot_bits(dst[c], alu->def.bit_size),
                                      alu->def.bit_size);
   }
   interp_define(m, f, &alu->def, mask);
}

// ---- Other instructions ------------------------------------------------------------------------

static void exec_phis(interp_machine *m, interp_frame *f, nir_bblock *block, interp_mask mask)
{
   // Every phi of the block reads its source before any of them is written.
   std::vector<std::pair<nir_phi_insn *, std::vector<nir_const_slot>>> staged;
   // The walk ends at the first instruction that is not a phi, so it relies on phis standing at
   // the head of the block.
   for (nir_insn *i = nir_block_first_insn(block); i && i->kind == nir_insn_phi;
        i = nir_insn_next(i)) {
      nir_phi_insn *phi = nir_insn_as_phi(i);
      // Sized for the full lane count so that it can be indexed by lane number; entries of lanes
      // outside the mask are not copied out.
      std::vector<nir_const_slot> vals(m->lanes * phi->def.num_components);
      INTERP_FOREACH_LANE(lane, mask)
      {
         const nir_phi_source *src = nullptr;
         // The source is looked up per lane, since lanes running the block together may have come
         // from different predecessors.
         for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l))
            if (nir_link_owner<nir_phi_source>(l)->pred == f->pred[lane])
               src = nir_link_owner<nir_phi_source>(l);
         if (!src)
            interp_fail("lane %u enters a block through an edge its phi %u has no source for",
                        lane, phi->def.index);
         const nir_const_slot *s = interp_read(f, src->src.value, lane);
         for (unsigned c = 0; c < phi->def.num_components; c++)
            vals[lane * phi->def.num_components + c] = s[c];
      }
      staged.emplace_back(phi, std::move(vals));
   }
   // Writing starts after the last read. If two phis swap values around a loop, a = phi(b) and b =
   // phi(a), writing a at once would make b read the new a.
   for (auto &[phi, vals] : staged) {
      INTERP_FOREACH_LANE(lane, mask)
      memcpy(interp_slots(f, &phi->def, lane), &vals[lane * phi->def.num_components],
             phi->def.num_components * sizeof(nir_const_slot));
      interp_define(m, f, &phi->def, mask);
   }
}

static void exec_call(interp_machine *m, interp_frame *f, nir_call_insn *call, interp_mask mask)
{
   if (call->indirect_callee.value)
      interp_fail("indirect call");
   if (!call->callee->impl)
      interp_fail("call of %s, which has no body", call->callee->name);
   // Each call gets a frame of its own, so a nested activation of the same function does not
   // overwrite the values of an outer one. The frame is released when the call ends.
   std::unique_ptr<interp_frame> callee = interp_new_frame(m, call->callee->impl);
   callee->caller = f;
   callee->call = call;
   // The caller's loops are set aside while the callee runs, so a break or continue there cannot
   // reach them; exec_jump finds an empty stack and stops the run. Lanes that return are noted in
   // the callee's frame and carry on in the caller, while halted lanes are dropped by exec_block
   // through m->alive.
   std::vector<interp_loop_ctx *> saved;
   saved.swap(m->loops);
   interp_run_body(m, callee.get(), mask);
   m->loops.swap(saved);
}

// Executes the instructions of a block for the lanes of the mask; returns the lanes still
// running after it (terminate and halt remove lanes).
static interp_mask exec_block(interp_machine *m, interp_frame *f, nir_bblock *block,
                              interp_mask mask)
{
   // Entering a block is a step too, so that an empty endless loop ends.
   if (++m->steps > m->config->max_steps)
      interp_fail("step limit of %llu reached", (unsigned long long)m->config->max_steps);
   // The phis run as a group before the loop, which passes over them, though each still counts as
   // a step there.
   exec_phis(m, f, block, mask);
   for (nir_insn *i = nir_block_first_insn(block); i && mask; i = nir_insn_next(i)) {
      if (++m->steps > m->config->max_steps)
         interp_fail("step limit of %llu reached", (unsigned long long)m->config->max_steps);
      switch (i->kind) {
      case nir_insn_phi: break;
      case nir_insn_alu: exec_alu(m, f, nir_insn_as_alu(i), mask); break;
      case nir_insn_deref: interp_exec_deref(m, f, nir_insn_as_deref(i), mask); break;
      case nir_insn_call: exec_call(m, f, nir_insn_as_call(i), mask); break;
      case nir_insn_tex: interp_exec_tex(m, f, nir_insn_as_tex(i), mask); break;
      case nir_insn_intrinsic:
         interp_exec_intrinsic(m, f, nir_insn_as_intrinsic(i), mask);
         break;
      case nir_insn_load_const: {
         nir_load_const_insn *c = nir_insn_as_load_const(i);
         INTERP_FOREACH_LANE(lane, mask)
         {
            nir_const_slot *out = interp_slots(f, &c->def, lane);
            for (unsigned k = 0; k < c->def.num_components; k++)
               out[k] = interp_slot_of_bits(interp_slot_bits(c->value[k], c->def.bit_size),
                                            c->def.bit_size);
         }
         interp_define(m, f, &c->def, mask);
         break;
      }
      case nir_insn_undef: {
         // An undefined value reads as zero in every lane.
         nir_undef_insn *u = nir_insn_as_undef(i);
         INTERP_FOREACH_LANE(lane, mask)
         memset(interp_slots(f, &u->def, lane), 0, u->def.num_components * sizeof(nir_const_slot));
         interp_define(m, f, &u->def, mask);
         break;
      }
      case nir_insn_jump: break; // followed by the caller
      default: interp_fail("instruction kind %u (cooperative-matrix call)", i->kind);
      }
      // An instruction may have ended lanes, for instance a halt inside a called function, and the
      // next instruction must not run for them.
      mask &= m->alive;
   }
   // Set after the instructions, because this block's phis need the predecessor from which the
   // lane arrived. Ended lanes keep their old entry.
   INTERP_FOREACH_LANE(lane, mask)
   f->pred[lane] = block;
   return mask;
}

static bool lane_condition(interp_frame *f, const nir_value *cond, unsigned lane)
{
   return interp_read_u64(f, cond, lane, 0) != 0;
}

// ---- Structured control flow -------------------------------------------------------------------

static interp_mask exec_list(interp_machine *m, interp_frame *f, nir_seq_list *list,
                             interp_mask mask);

// Parks the lanes according to the jump and returns an empty mask, so the lists around it run
// nothing more for them. Broken lanes come back through the result of exec_loop; halted ones leave
// m->alive for good.
static interp_mask exec_jump(interp_machine *m, interp_frame *f, nir_jump_insn *j,
                             interp_mask mask)
{
   switch (j->type) {
   case nir_jump_break:
   case nir_jump_continue:
      if (m->loops.empty())
         interp_fail("%s outside a loop", j->type == nir_jump_break ? "break" : "continue");
      (j->type == nir_jump_break ? m->loops.back()->broken : m->loops.back()->continued) |= mask;
      break;
   case nir_jump_return: f->returned |= mask; break;
   case nir_jump_halt:
      m->alive &= ~mask;
      m->result->terminated |= mask;
      break;
   default: interp_fail("goto in a structured body");
   }
   return 0;
}

// Runs until no lane is left for another iteration. The context lives on this stack frame and is
// the last entry of m->loops while the loop runs, which is how a jump inside nested ifs finds the
// innermost loop.
static interp_mask exec_loop(interp_machine *m, interp_frame *f, nir_loop_node *loop,
                             interp_mask mask)
{
   interp_loop_ctx ctx;
   m->loops.push_back(&ctx);
   while (mask) {
      interp_mask next = exec_list(m, f, &loop->body, mask) | ctx.continued;
      ctx.continued = 0;
      next &= m->alive;
      if (!nir_seq_list_is_empty(&loop->continue_list))
         next = exec_list(m, f, &loop->continue_list, next);
      mask = next;
      if (m->steps > m->config->max_steps)
         interp_fail("step limit of %llu reached", (unsigned long long)m->config->max_steps);
   }
   m->loops.pop_back();
   // Only lanes that broke out go on after the loop. Those that returned or halted also left the
   // mask, but are not in broken.
   return ctx.broken & m->alive;
}

// Runs the nodes in order with a mask that shrinks as lanes jump away or end, and returns the
// lanes that fall off the end. It stops early when the mask is empty, which also makes an untaken
// branch cost nothing.
static interp_mask exec_list(interp_machine *m, interp_frame *f, nir_seq_list *list,
                             interp_mask mask)
{
   for (nir_seq_link *l = nir_seq_list_first(list); l && mask; l = nir_seq_link_next(l)) {
      nir_cf_item *node = nir_cf_from_link(l);
      switch (node->kind) {
      case nir_cf_block: {
         nir_bblock *b = nir_cf_as_block(node);
         mask = exec_block(m, f, b, mask);
         nir_insn *last = nir_block_last_insn(b);
         if (mask && last && last->kind == nir_insn_jump)
            mask = exec_jump(m, f, nir_insn_as_jump(last), mask);
         break;
      }
      case nir_cf_if: {
         nir_if_node *nif = nir_cf_as_if(node);
         // The condition is read for every active lane before either list runs. With mask 0b0111
         // and the condition true in lanes 0 and 2, taken is 0b0101 and the else list gets 0b0010;
         // if lane 0 then breaks, 0b0110 continues after the if.
         interp_mask taken = 0;
         INTERP_FOREACH_LANE(lane, mask)
         if (lane_condition(f, nif->condition.value, lane))
            taken |= 1ull << lane;
         const interp_mask out_then = exec_list(m, f, &nif->then_list, taken);
         const interp_mask out_else = exec_list(m, f, &nif->else_list, mask & ~taken);
         mask = (out_then | out_else) & m->alive;
         break;
      }
      case nir_cf_loop: mask = exec_loop(m, f, nir_cf_as_loop(node), mask); break;
      default: interp_fail("control-flow node of kind %u in a list", node->kind);
      }
   }
   return mask;
}

// ---- Unstructured control flow -----------------------------------------------------------------

// Lanes wait at blocks; the lanes waiting at the earliest block in structured order run first.
static void exec_unstructured(interp_machine *m, interp_frame *f, interp_mask mask)
{
   std::unordered_map<const nir_bblock *, uint32_t> order;
   uint32_t n = 0;
   for (nir_bblock *b = nir_impl_entry_block(f->impl); b; b = nir_block_walk_next(b))
      order[b] = n++;
   // The end block gets the highest number, so it is chosen only when each remaining lane waits
   // there, and that is the condition for returning below.
   order[f->impl->end_block] = n;
   nir_bblock *at[INTERP_MAX_LANES] = {};
   INTERP_FOREACH_LANE(lane, mask)
   at[lane] = nir_impl_entry_block(f->impl);
   for (;;) {
      mask &= m->alive;
      nir_bblock *block = nullptr;
      // Picking the earliest block lets lanes that are behind catch up. If lane 0 waits at block 3
      // and lane 1 at block 5, block 3 runs for lane 0 alone; should it lead to block 5, both run
      // that block together.
      INTERP_FOREACH_LANE(lane, mask)
      if (!block || order.at(at[lane]) < order.at(block))
         block = at[lane];
      if (!block || block == f->impl->end_block)
         return;
      interp_mask here = 0;
      INTERP_FOREACH_LANE(lane, mask)
      if (at[lane] == block)
         here |= 1ull << lane;
      here = exec_block(m, f, block, here);
      nir_insn *last = nir_block_last_insn(block);
      nir_jump_insn *j = last && last->kind == nir_insn_jump ? nir_insn_as_jump(last) : nullptr;
      // Halted lanes get no new position; clearing them from m->alive removes them from the mask
      // on the next pass.
      if (j && j->type == nir_jump_halt) {
         m->alive &= ~here;
         m->result->terminated |= here;
         continue;
      }
      nir_if_node *nif = j ? nullptr : nir_block_next_if(block);
      INTERP_FOREACH_LANE(lane, here)
      {
         nir_bblock *next = block->successors[0];
         // The two kinds of branch order their successors differently: a conditional goto goes to
         // successors[1] when its condition holds, an if goes to successors[0]. Other jumps and
         // plain fall-through keep successors[0].
         if (j && j->type == nir_jump_goto_if)
            next = lane_condition(f, j->condition.value, lane) ? block->successors[1]
                                                               : block->successors[0];
         else if (nif)
            next = lane_condition(f, nif->condition.value, lane) ? block->successors[0]
                                                                 : block->successors[1];
         // Each position stored in at must be a key of order, because order.at would otherwise
         // throw an exception that interp_run does not catch.
         if (!next || !order.count(next))
            interp_fail("block without a successor in an unstructured body");
         at[lane] = next;
      }
   }
}

void interp_run_body(interp_machine *m, interp_frame *f, interp_mask mask)
{
   if (f->impl->structured)
      exec_list(m, f, &f->impl->body, mask);
   else
      exec_unstructured(m, f, mask);
}

// ---- Entry -------------------------------------------------------------------------------------

static nir_func_record *entry_function(nir_shader_ir *shader)
{
   // Entry points without a body are passed over, and the first one with a body is used.
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_record *fn = nir_link_owner<nir_func_record>(l);
      if (fn->is_entrypoint && fn->impl)
         return fn;
   }
   return nullptr;
}

interp_result interp_run(nir_shader_ir *shader, const interp_config &config)
{
   interp_result result;
   interp_machine m;
   m.shader = shader;
   m.config = &config;
   m.result = &result;
   m.fp_mode = shader->info.float_controls_execution_mode;
   try {
      // Widened before multiplying: 65536 x 65536 x 1 would wrap to 0 in 32 bits, while here it is
      // 4294967296 and is reported as too large.
      const uint64_t lanes = (uint64_t)config.workgroup_size[0] * config.workgroup_size[1] *
                             config.workgroup_size[2];
      if (lanes == 0 || lanes > INTERP_MAX_LANES)
         interp_fail("a workgroup of %llu lanes (1 to %u run)", (unsigned long long)lanes,
                     INTERP_MAX_LANES);
      m.lanes = (unsigned)lanes;
      m.all = m.lanes == 64 ? ~0ull : (1ull << m.lanes) - 1;
      m.alive = m.all;
      // A size of 0 becomes 64, which covers any permitted workgroup; interp_subgroup_lanes then
      // trims the mask to the lanes that exist.
      m.subgroup_size = config.subgroup_size ? config.subgroup_size : 64;
      // A power of two shares no bit with its predecessor: 8 & 7 is 0, but 6 & 5 is 4 and is
      // refused.
      if (m.subgroup_size & (m.subgroup_size - 1) || m.subgroup_size > 64)
         interp_fail("subgroup size %u is not a power of two up to 64", config.subgroup_size);
      nir_func_record *fn = entry_function(shader);
      if (!fn)
         interp_fail("the shader has no entry function with a body");
      interp_memory_setup(&m);
      interp_patch_setup(&m);
      std::unique_ptr<interp_frame> frame = interp_new_frame(&m, fn->impl);
      // The entry frame and both tables must be in place before the body runs, since interp_define
      // compares against the one and indexes the others.
      m.entry_frame = frame.get();
      m.disagreed.assign(fn->impl->ssa_alloc, 0);
      m.executed.assign(fn->impl->ssa_alloc, 0);
      interp_run_body(&m, frame.get(), m.all);
      // Collection is reached when the body ran to its end; a stop jumps past it and past the
      // value lists below.
      interp_memory_collect(&m);
      interp_patch_collect(&m);
      for (uint32_t i = 0; i < fn->impl->ssa_alloc; i++) {
         if (m.disagreed[i])
            result.disagreeing_values.push_back(i);
         if (m.executed[i])
            result.executed_values.push_back(i);
      }
   } catch (const interp_stop &stop) {
      result.status = interp_stopped;
      result.message = stop.message;
   }
   // Filled in outside the try block, so a stopped run reports its demoted lanes and step count
   // too.
   result.demoted = m.helpers;
   result.steps = m.steps;
   return result;
}
