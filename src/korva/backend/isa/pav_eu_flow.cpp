// Flow-control emission and jump patching.
#include "korva/backend/isa/pav_eu_flow.h"

#include "korva/backend/isa/pav_compact.h"
#include "util/mem/memctx.h"

// Emits structured branches and loops as native instructions and fills in their jump distances.
// Openers push their instruction index on the if or loop stack; ENDIF and WHILE pop it and write
// distances back into the earlier instructions, so constructs must nest properly. The stacks hold
// indices, which stay valid if the store moves as it grows. From generation 6 on, ENDIF, BREAK,
// CONTINUE and HALT get their final distances from pav_eu_patch_jump_targets, run after emission.
// Most distances pass through pav_eu_set_jump, which notes an error for one its field can't hold.
void pav_eu_set_jump(pav_eu_codegen *p, pav_native_insn *insn, pav_insn_field f, int64_t units) {
  const korva_device_info *d = p->devinfo;
  // Generation 8 keeps 32-bit byte distances; the others 16-bit signed fields.
  const int64_t reach = d->ver >= 8 ? INT32_MAX : INT16_MAX;
  // A signed field reaches one unit further backwards than forwards: on generation 7, -32768
  // passes while 32768 is an error.
  if (units > reach || units < -reach - 1) {
    // Needed for the message alone, which speaks in bytes: 40000 units on generation 7 are
    // reported as 320000 bytes.
    const int64_t unit_bytes = d->ver >= 8 ? 1 : d->ver >= 5 ? 8 : 16;
    const uint32_t at = uint32_t((const uint8_t *)insn - (const uint8_t *)p->store);
    // Tested before the note below fills encode_error, so the flag is set only when the jump is
    // the first error recorded.
    if (!p->encode_error[0])
      p->jump_out_of_reach = true;
    pav_eu_note_encode_error(p, "a jump of %lld bytes from byte %u, beyond the %lld its field reaches",
                             (long long)(units * unit_bytes), at, (long long)(reach * unit_bytes));
  }
  // Emission carries on after an error; the recorded text is what makes pav_eu_check_encoding
  // report it later.
  pav_insn_set(d, insn, f, uint32_t(units));
}

namespace {

// Jump distance units per instruction: whole instructions on 4, 8-byte units on 5 to 7, bytes on 8.
int jump_scale(const korva_device_info *d) { return d->ver >= 8 ? 16 : d->ver >= 5 ? 2 : 1; }

pav_hw_reg null_d(bool scalar) {
  pav_hw_reg r = pav_retype(pav_null_reg(), PAV_TYPE_D);
  return scalar ? pav_scalar(r) : r;
}

// Takes the index of an IF or of an ELSE. if_stack and if_relay are parallel arrays under one
// depth, so they grow together, and a new entry starts with no relay (-1).
void push_if(pav_eu_codegen *p, int32_t index) {
  if (p->if_stack_depth == p->if_stack_array_size) {
    // Doubling relies on a starting size above zero.
    p->if_stack_array_size *= 2;
    p->if_stack = (int32_t *)memctx_realloc_array(p->mem_ctx, p->if_stack, sizeof(int32_t), uint32_t(p->if_stack_array_size));
    p->if_relay = (int32_t *)memctx_realloc_array(p->mem_ctx, p->if_relay, sizeof(int32_t), uint32_t(p->if_stack_array_size));
  }
  p->if_relay[p->if_stack_depth] = -1;
  p->if_stack[p->if_stack_depth++] = index;
}

void push_loop(pav_eu_codegen *p, int32_t index) {
  // if_depth_in_loop has a slot 0 for code outside loops, so it needs one slot more than
  // loop_stack. With size 4 and depth 3 the arrays grow now, because the push below writes
  // if_depth_in_loop[4].
  if (p->loop_stack_depth + 1 >= p->loop_stack_array_size) {
    p->loop_stack_array_size *= 2;
    p->loop_stack = (int32_t *)memctx_realloc_array(p->mem_ctx, p->loop_stack, sizeof(int32_t), uint32_t(p->loop_stack_array_size));
    p->if_depth_in_loop = (int32_t *)memctx_realloc_array(p->mem_ctx, p->if_depth_in_loop, sizeof(int32_t),
                                                          uint32_t(p->loop_stack_array_size));
  }
  p->loop_stack[p->loop_stack_depth++] = index;
  // The count restarts for the new loop, so a BREAK or CONTINUE in it counts just the IFs opened
  // inside that loop; the outer loop's count stays in its own slot.
  p->if_depth_in_loop[p->loop_stack_depth] = 0;
}

void set(pav_eu_codegen *p, pav_native_insn *insn, pav_insn_field f, uint32_t v) { pav_insn_set(p->devinfo, insn, f, v); }
void jump(pav_eu_codegen *p, pav_native_insn *insn, pav_insn_field f, int64_t units) { pav_eu_set_jump(p, insn, f, units); }

// Operands of IF and ELSE (scalar nulls for IF from generation 6).
void set_branch_operands(pav_eu_codegen *p, pav_native_insn *insn, bool scalar) {
  const korva_device_info *d = p->devinfo;
  // Up to generation 5 these are the operands of an addition to the instruction pointer. That is
  // what lets pav_eu_emit_endif turn the branch into an ADD by changing little more than the
  // opcode and dw[3].
  if (d->ver <= 5) {
    pav_eu_set_dest(p, insn, pav_ip_reg());
    pav_eu_set_src0(p, insn, pav_ip_reg());
    pav_eu_set_src1(p, insn, pav_imm_d(0));
  } else if (d->ver == 6) {
    pav_eu_set_dest(p, insn, pav_imm_w(0));
    set(p, insn, PAV_F_GEN6_JUMP_COUNT, 0);
    pav_eu_set_src0(p, insn, null_d(scalar));
    pav_eu_set_src1(p, insn, null_d(scalar));
  } else if (d->ver == 7) {
    pav_eu_set_dest(p, insn, null_d(scalar));
    pav_eu_set_src0(p, insn, null_d(scalar));
    pav_eu_set_src1(p, insn, pav_imm_w(0));
    set(p, insn, PAV_F_JIP, 0);
    set(p, insn, PAV_F_UIP, 0);
  } else {
    pav_eu_set_dest(p, insn, null_d(scalar));
    pav_eu_set_src0(p, insn, pav_imm_d(0));
    set(p, insn, PAV_F_JIP, 0);
    set(p, insn, PAV_F_UIP, 0);
  }
}

} // namespace

// The distances stay open until pav_eu_emit_endif, which finds this IF through the if stack.
// Channels enter the block by the flag, so the condition must have been evaluated before.
pav_native_insn *pav_eu_emit_if(pav_eu_codegen *p, unsigned execute_size) {
  const korva_device_info *d = p->devinfo;
  pav_native_insn *insn = pav_eu_next_insn(p, PAV_OPCODE_IF);
  // Operands come before the execution size: pav_eu_set_dest can shrink that size to the width of
  // a scalar destination, and the requested size has to win.
  set_branch_operands(p, insn, true);
  set(p, insn, PAV_F_EXEC_SIZE, execute_size);
  set(p, insn, PAV_F_QTR_CONTROL, 0);
  set(p, insn, PAV_F_PRED_CONTROL, PAV_PREDICATE_NORMAL);
  set(p, insn, PAV_F_MASK_CONTROL, 0);
  // Under single program flow this IF is later rewritten as an ADD, so no thread switch is asked
  // for.
  if (d->ver <= 5 && !p->single_program_flow)
    set(p, insn, PAV_F_THREAD_CONTROL, PAV_THREAD_SWITCH);
  push_if(p, int32_t(p->nr_insn - 1));
  // Read by BREAK and CONTINUE for their pop counts and by pav_eu_keep_jumps_in_reach to see
  // whether an IF is open at this loop level.
  p->if_depth_in_loop[p->loop_stack_depth]++;
  return &p->store[p->nr_insn - 1];
}

// The comparison of src0 and src1 is part of the IF itself, so no predicate is set here. The jump
// count is the generation 6 field, which ties this form to that generation.
pav_native_insn *pav_eu_emit_if_compare(pav_eu_codegen *p, unsigned conditional, pav_hw_reg src0, pav_hw_reg src1) {
  pav_native_insn *insn = pav_eu_next_insn(p, PAV_OPCODE_IF);
  pav_eu_set_dest(p, insn, pav_imm_w(0));
  set(p, insn, PAV_F_EXEC_SIZE, pav_eu_get_default_exec_size(p));
  set(p, insn, PAV_F_GEN6_JUMP_COUNT, 0);
  pav_eu_set_src0(p, insn, src0);
  pav_eu_set_src1(p, insn, src1);
  set(p, insn, PAV_F_COND_MODIFIER, conditional);
  push_if(p, int32_t(p->nr_insn - 1));
  return insn;
}

// The ELSE goes on the stack above its IF without popping it, so ENDIF finds both.
// if_depth_in_loop stays as it is, since the construct is still the same one.
void pav_eu_emit_else(pav_eu_codegen *p) {
  const korva_device_info *d = p->devinfo;
  pav_native_insn *insn = pav_eu_next_insn(p, PAV_OPCODE_ELSE);
  set_branch_operands(p, insn, false);
  set(p, insn, PAV_F_QTR_CONTROL, 0);
  set(p, insn, PAV_F_MASK_CONTROL, 0);
  if (d->ver <= 5 && !p->single_program_flow)
    set(p, insn, PAV_F_THREAD_CONTROL, PAV_THREAD_SWITCH);
  push_if(p, int32_t(p->nr_insn - 1));
}

namespace {

// if_relay and else_relay: the last relays of the IF's and the ELSE's parked channels (-1 for
// none); the channels of a relay go where the IF or ELSE would have sent them.
void patch_if_else(pav_eu_codegen *p, int32_t if_i, int32_t else_i, int32_t endif_i, int32_t if_relay,
                   int32_t else_relay) {
  const korva_device_info *d = p->devinfo;
  int br = jump_scale(d);
  pav_native_insn *if_insn = &p->store[if_i];
  pav_native_insn *endif_insn = &p->store[endif_i];
  set(p, endif_insn, PAV_F_EXEC_SIZE, pav_insn_get(d, if_insn, PAV_F_EXEC_SIZE));
  // Distance from instruction a to b in the generation's units: from 10 to 15 it is 5 on
  // generation 4, 10 on 5 to 7 and 80 on 8.
  auto dist = [&](int32_t a, int32_t b) { return int64_t(br) * (b - a); };
  if (else_i < 0) {
    if (d->ver <= 5) {
      set(p, if_insn, PAV_F_OPCODE, pav_opcode_desc(p->isa, PAV_OPCODE_IFF)->hw);
      // Without an ELSE the IF becomes an IFF that lands one instruction past the ENDIF and pops
      // nothing. On generation 5, from 10 with the ENDIF at 15, it is 10 + 2 = 12 units, which is
      // instruction 16.
      jump(p, if_insn, PAV_F_JUMP_COUNT, dist(if_i, endif_i) + br);
      set(p, if_insn, PAV_F_POP_COUNT, 0);
    } else if (d->ver == 6) {
      jump(p, if_insn, PAV_F_GEN6_JUMP_COUNT, dist(if_i, endif_i));
    } else if (if_relay >= 0) {
      // The IF's own JIP and UIP already name its first relay, so just the last relay is still
      // waiting for a target.
      jump(p, &p->store[if_relay], PAV_F_JIP, dist(if_relay, endif_i));
    } else {
      jump(p, if_insn, PAV_F_JIP, dist(if_i, endif_i));
      jump(p, if_insn, PAV_F_UIP, dist(if_i, endif_i));
    }
    return;
  }
  pav_native_insn *else_insn = &p->store[else_i];
  set(p, else_insn, PAV_F_EXEC_SIZE, pav_insn_get(d, if_insn, PAV_F_EXEC_SIZE));
  if (d->ver <= 5) {
    // The failing channels go to the ELSE itself here, not past it.
    jump(p, if_insn, PAV_F_JUMP_COUNT, dist(if_i, else_i));
    set(p, if_insn, PAV_F_POP_COUNT, 0);
    // The ELSE jumps over the ENDIF, so it does the pop of one that the ENDIF would have done.
    jump(p, else_insn, PAV_F_JUMP_COUNT, dist(else_i, endif_i) + br);
    set(p, else_insn, PAV_F_POP_COUNT, 1);
  } else if (d->ver == 6) {
    // The IF lands just after the ELSE, where the other block starts. With IF 10, ELSE 14 and
    // ENDIF 20 the counts are 8 + 2 = 10 and 12.
    jump(p, if_insn, PAV_F_GEN6_JUMP_COUNT, dist(if_i, else_i) + br);
    jump(p, else_insn, PAV_F_GEN6_JUMP_COUNT, dist(else_i, endif_i));
  } else if (d->ver == 7) {
    // Where relays exist, the last one takes over the jump to the first instruction after the
    // ELSE, and the IF's JIP keeps naming the first relay.
    if (if_relay >= 0)
      jump(p, &p->store[if_relay], PAV_F_JIP, dist(if_relay, else_i) + br);
    else
      jump(p, if_insn, PAV_F_JIP, dist(if_i, else_i) + br);
    // The UIP names the ENDIF; where that is beyond the field's reach it names the IF's first
    // target instead (the failing channels go by the JIP alone).
    const int64_t uip = dist(if_i, endif_i);
    // The jump runs forward, so the upper bound is enough. Testing it here keeps pav_eu_set_jump
    // from noting an error: 16383 instructions give 32766 units and fit, 16384 give 32768 and
    // don't.
    if (uip <= INT16_MAX)
      jump(p, if_insn, PAV_F_UIP, uip);
    else
      set(p, if_insn, PAV_F_UIP, pav_insn_get(d, if_insn, PAV_F_JIP));
    if (else_relay >= 0)
      jump(p, &p->store[else_relay], PAV_F_JIP, dist(else_relay, endif_i));
    else
      jump(p, else_insn, PAV_F_JIP, dist(else_i, endif_i));
  } else {
    // The ELSE jumps to the NOP emitted just before the ENDIF.
    jump(p, if_insn, PAV_F_JIP, dist(if_i, else_i) + 16);
    jump(p, if_insn, PAV_F_UIP, dist(if_i, endif_i));
    set(p, else_insn, PAV_F_BRANCH_CONTROL, 1);
    // With ELSE 14, NOP 19 and ENDIF 20, the JIP is 96 - 16 = 80 bytes, the NOP, and the UIP is
    // 96, the ENDIF.
    jump(p, else_insn, PAV_F_JIP, dist(else_i, endif_i) - 16);
    jump(p, else_insn, PAV_F_UIP, dist(else_i, endif_i));
  }
}

} // namespace

// Closes the innermost IF, with or without an ELSE. It needs an open IF: the stack is popped
// without a check for empty.
void pav_eu_emit_endif(pav_eu_codegen *p) {
  const korva_device_info *d = p->devinfo;
  auto top_is_else = [&] {
    if (p->if_stack_depth == 0)
      return false;
    // The stack doesn't record whether an entry is an IF or an ELSE; the opcode in the low seven
    // bits of the stored instruction tells.
    const pav_opcode_row *row = pav_opcode_desc_hw(p->isa, pav_insn_bits(&p->store[p->if_stack[p->if_stack_depth - 1]], 6, 0));
    return row && row->ir == PAV_OPCODE_ELSE;
  };
  // This has to precede the ENDIF's own append, so that the NOP sits directly in front of it.
  if (d->ver >= 8 && top_is_else())
    pav_eu_emit_nop(p);

  // Single program flow needs no ENDIF instruction, since its branches are plain additions to the
  // instruction pointer; endif_i then stays -1 and isn't used.
  bool spf = d->ver <= 5 && p->single_program_flow;
  int32_t endif_i = -1;
  if (!spf) {
    pav_eu_next_insn(p, PAV_OPCODE_ENDIF);
    endif_i = int32_t(p->nr_insn - 1);
  }

  p->if_depth_in_loop[p->loop_stack_depth]--;
  int32_t else_i = -1, else_relay = -1;
  // Read before the pop, because both arrays are indexed by the same depth.
  int32_t if_relay = p->if_relay[p->if_stack_depth - 1];
  int32_t if_i = p->if_stack[--p->if_stack_depth];
  const pav_opcode_row *row = pav_opcode_desc_hw(p->isa, pav_insn_bits(&p->store[if_i], 6, 0));
  // An ELSE on top means that the relay just read belongs to the ELSE; the IF lies one entry below
  // with its own relay.
  if (row && row->ir == PAV_OPCODE_ELSE) {
    else_i = if_i;
    else_relay = if_relay;
    if_relay = p->if_relay[p->if_stack_depth - 1];
    if_i = p->if_stack[--p->if_stack_depth];
  }

  if (spf) {
    // Single program flow: the branches become additions to the instruction pointer.
    uint32_t add = pav_opcode_desc(p->isa, PAV_OPCODE_ADD)->hw;
    // The ADD has to skip the block when the condition fails, the reverse of an IF's predicate,
    // hence the inverted predicate.
    pav_native_insn *if_insn = &p->store[if_i];
    set(p, if_insn, PAV_F_OPCODE, add);
    set(p, if_insn, PAV_F_PRED_INV, 1);
    int32_t next = int32_t(p->nr_insn);
    if (else_i >= 0) {
      pav_native_insn *else_insn = &p->store[else_i];
      set(p, else_insn, PAV_F_OPCODE, add);
      // Byte distances, 16 per instruction. With IF 4, ELSE 7 and next 9, the IF adds 64 to reach
      // 8, just past the ELSE, and the ELSE adds 32 to reach 9.
      if_insn->dw[3] = uint32_t((else_i - if_i + 1) * 16);
      else_insn->dw[3] = uint32_t((next - else_i) * 16);
    } else {
      if_insn->dw[3] = uint32_t((next - if_i) * 16);
    }
    return;
  }

  // Nothing is appended from here on, so pointers into the store hold to the end of the function.
  pav_native_insn *endif = &p->store[endif_i];
  if (d->ver <= 5) {
    pav_eu_set_dest(p, endif, null_d(false));
    pav_eu_set_src0(p, endif, null_d(false));
    pav_eu_set_src1(p, endif, pav_imm_d(0));
  } else if (d->ver == 6) {
    pav_eu_set_dest(p, endif, pav_imm_w(0));
    pav_eu_set_src0(p, endif, null_d(false));
    pav_eu_set_src1(p, endif, null_d(false));
  } else if (d->ver == 7) {
    pav_eu_set_dest(p, endif, null_d(false));
    pav_eu_set_src0(p, endif, null_d(false));
    pav_eu_set_src1(p, endif, pav_imm_w(0));
  } else {
    pav_eu_set_src0(p, endif, pav_imm_d(0));
  }
  set(p, endif, PAV_F_QTR_CONTROL, 0);
  set(p, endif, PAV_F_MASK_CONTROL, 0);
  if (d->ver <= 5) {
    set(p, endif, PAV_F_THREAD_CONTROL, PAV_THREAD_SWITCH);
    set(p, endif, PAV_F_JUMP_COUNT, 0);
    set(p, endif, PAV_F_POP_COUNT, 1);
  } else if (d->ver == 6) {
    set(p, endif, PAV_F_GEN6_JUMP_COUNT, 2);
  } else {
    set(p, endif, PAV_F_JIP, 2);
  }
  // Comes after the operands, because it copies the IF's execution size to the ENDIF and
  // pav_eu_set_dest may have narrowed that.
  patch_if_else(p, if_i, else_i, endif_i, if_relay, else_relay);
}

void pav_eu_keep_jumps_in_reach(pav_eu_codegen *p) {
  const korva_device_info *d = p->devinfo;
  // Only where the innermost open construct is an IF or ELSE of the current loop level: there
  // nothing opened after it is still open, so the channels waiting ahead inside its block are
  // its parked ones alone.
  if (d->ver != 7 || p->if_stack_depth == 0 || p->if_depth_in_loop[p->loop_stack_depth] == 0)
    return;
  const int32_t top = p->if_stack_depth - 1;
  // The parker is the instruction whose JIP the waiting channels follow: the last relay, or the IF
  // or ELSE itself if there is none yet.
  const int32_t parker = p->if_relay[top] >= 0 ? p->if_relay[top] : p->if_stack[top];
  // Instructions (two units each) the next parking point may be from the parker, less room for
  // the widest expansion of one IR instruction, which the caller appends before asking again.
  constexpr int32_t reach = INT16_MAX / 2, room = 512;
  // nr_insn + 1 is where the second ELSE would go. The limit is 16383 - 512 = 15871 instructions:
  // for an IF at 100 the relay comes once nr_insn is 15970, a jump of 31742 units.
  if (int32_t(p->nr_insn) + 1 - parker < reach - room)
    return;
  // Read before the appends below, which may move the store.
  const pav_native_insn *opener = &p->store[p->if_stack[top]];
  // The relay must act on all channels of the block, so the caller's predicate, group and other
  // defaults are put aside and the opener's execution size and access mode are used; the pop below
  // restores them.
  pav_eu_push_state(p);
  pav_eu_default_exec_size(p, pav_insn_get(d, opener, PAV_F_EXEC_SIZE));
  pav_eu_default_access_mode(p, pav_insn_get(d, opener, PAV_F_ACCESS_MODE));
  pav_eu_default_channel_group(p, 0);
  pav_eu_default_predicate(p, PAV_PREDICATE_NONE);
  pav_eu_default_predicate_inverse(p, false);
  pav_eu_default_saturate(p, false);
  pav_eu_default_mask_control(p, 0);
  pav_eu_default_acc_write(p, false);
  // The first ELSE gets 4 units, two instructions on. The second gets 2, the next instruction,
  // until a later relay or patch_if_else overwrites it.
  for (int k = 0; k < 2; k++) {
    pav_native_insn *insn = pav_eu_next_insn(p, PAV_OPCODE_ELSE);
    set_branch_operands(p, insn, false);
    // The first ELSE parks the running channels just past the second, which the parked ones
    // reach first; its JIP goes on to the next parking point once that is known.
    set(p, insn, PAV_F_JIP, uint32_t((2 - k) * jump_scale(d)));
  }
  pav_eu_pop_state(p);
  const int32_t relay = int32_t(p->nr_insn - 1);
  // Looked up by index after the appends, so it points into the current store.
  pav_native_insn *from = &p->store[parker];
  const int64_t distance = int64_t(jump_scale(d)) * (relay - parker);
  jump(p, from, PAV_F_JIP, distance);
  // An IF's UIP names its first parking point too until its ENDIF.
  const pav_opcode_row *row = pav_opcode_desc_hw(p->isa, pav_insn_bits(from, 6, 0));
  if (row && row->ir == PAV_OPCODE_IF)
    jump(p, from, PAV_F_UIP, distance);
  // The next relay, or the ELSE's or ENDIF's patching, continues from this one.
  p->if_relay[top] = relay;
}

pav_native_insn *pav_eu_emit_do(pav_eu_codegen *p, unsigned execute_size) {
  // No DO instruction is emitted here: the loop starts at whatever comes next. The slot is
  // reserved so that the returned pointer lies within the store, but nothing is written to it.
  if (p->devinfo->ver >= 6 || p->single_program_flow) {
    push_loop(p, int32_t(p->nr_insn));
    pav_eu_reserve(p, p->nr_insn + 1);
    return &p->store[p->nr_insn];
  }
  pav_native_insn *insn = pav_eu_next_insn(p, PAV_OPCODE_DO);
  push_loop(p, int32_t(p->nr_insn - 1));
  pav_hw_reg null_f = pav_null_reg();
  pav_eu_set_dest(p, insn, null_f);
  pav_eu_set_src0(p, insn, null_f);
  pav_eu_set_src1(p, insn, null_f);
  set(p, insn, PAV_F_EXEC_SIZE, execute_size);
  set(p, insn, PAV_F_QTR_CONTROL, 0);
  set(p, insn, PAV_F_PRED_CONTROL, PAV_PREDICATE_NONE);
  return insn;
}

pav_native_insn *pav_eu_emit_while(pav_eu_codegen *p) {
  const korva_device_info *d = p->devinfo;
  int br = jump_scale(d);
  // Needs an open loop. do_i is the DO instruction where one was emitted, otherwise the first
  // instruction of the body.
  int32_t do_i = p->loop_stack[p->loop_stack_depth - 1];
  pav_native_insn *insn;
  int32_t w;
  if (d->ver >= 6) {
    insn = pav_eu_next_insn(p, PAV_OPCODE_WHILE);
    w = int32_t(p->nr_insn - 1);
    if (d->ver >= 8) {
      pav_eu_set_dest(p, insn, null_d(false));
      pav_eu_set_src0(p, insn, pav_imm_d(0));
      // The distance is negative: from a WHILE at 12 back to 5 it is -112 bytes here, and -14
      // units on generations 6 and 7.
      jump(p, insn, PAV_F_JIP, int64_t(16) * (do_i - w));
    } else if (d->ver == 7) {
      pav_eu_set_dest(p, insn, null_d(false));
      pav_eu_set_src0(p, insn, null_d(false));
      pav_eu_set_src1(p, insn, pav_imm_w(0));
      jump(p, insn, PAV_F_JIP, int64_t(2) * (do_i - w));
    } else {
      pav_eu_set_dest(p, insn, pav_imm_w(0));
      jump(p, insn, PAV_F_GEN6_JUMP_COUNT, int64_t(2) * (do_i - w));
      pav_eu_set_src0(p, insn, null_d(false));
      pav_eu_set_src1(p, insn, null_d(false));
    }
    set(p, insn, PAV_F_EXEC_SIZE, pav_eu_get_default_exec_size(p));
  } else if (p->single_program_flow) {
    insn = pav_eu_next_insn(p, PAV_OPCODE_ADD);
    w = int32_t(p->nr_insn - 1);
    pav_eu_set_dest(p, insn, pav_ip_reg());
    pav_eu_set_src0(p, insn, pav_ip_reg());
    // The loop is closed by adding a negative byte offset to the instruction pointer, 16 per
    // instruction.
    pav_eu_set_src1(p, insn, pav_imm_d((do_i - w) * 16));
    set(p, insn, PAV_F_EXEC_SIZE, 0);
  } else {
    insn = pav_eu_next_insn(p, PAV_OPCODE_WHILE);
    w = int32_t(p->nr_insn - 1);
    pav_native_insn *do_insn = &p->store[do_i];
    pav_eu_set_dest(p, insn, pav_ip_reg());
    pav_eu_set_src0(p, insn, pav_ip_reg());
    pav_eu_set_src1(p, insn, pav_imm_d(0));
    set(p, insn, PAV_F_EXEC_SIZE, pav_insn_get(d, do_insn, PAV_F_EXEC_SIZE));
    // The added 1 targets the instruction after the DO, so that the DO isn't executed again: on
    // generation 5, with DO 5 and WHILE 12, -12 units lead to 6.
    jump(p, insn, PAV_F_JUMP_COUNT, int64_t(br) * (do_i - w + 1));
    set(p, insn, PAV_F_POP_COUNT, 0);
    // BREAK and CONTINUE of this loop that no inner WHILE patched yet jump out of it or to it.
    for (int32_t i = w - 1; i > do_i; i--) {
      pav_native_insn *b = &p->store[i];
      const pav_opcode_row *row = pav_opcode_desc_hw(p->isa, pav_insn_bits(b, 6, 0));
      // A count of zero marks an exit that is still open. The distances written below cover at
      // least one instruction, so an exit patched by an inner loop is never zero and keeps its
      // target.
      if (!row || pav_insn_get(d, b, PAV_F_JUMP_COUNT) != 0)
        continue;
      if (row->ir == PAV_OPCODE_BREAK)
        jump(p, b, PAV_F_JUMP_COUNT, int64_t(br) * (w - i + 1));
      else if (row->ir == PAV_OPCODE_CONTINUE)
        jump(p, b, PAV_F_JUMP_COUNT, int64_t(br) * (w - i));
    }
  }
  set(p, insn, PAV_F_QTR_CONTROL, 0);
  p->loop_stack_depth--;
  return insn;
}

namespace {

// Shared by BREAK, CONTINUE and HALT. No distance is known yet: up to generation 5, BREAK and
// CONTINUE get theirs from the loop's WHILE, later generations from pav_eu_patch_jump_targets.
pav_native_insn *emit_loop_exit(pav_eu_codegen *p, int opcode, bool ip_dest) {
  const korva_device_info *d = p->devinfo;
  pav_native_insn *insn = pav_eu_next_insn(p, opcode);
  if (d->ver <= 5) {
    pav_eu_set_dest(p, insn, pav_ip_reg());
    pav_eu_set_src0(p, insn, pav_ip_reg());
    pav_eu_set_src1(p, insn, pav_imm_d(0));
  } else if (d->ver <= 7) {
    pav_eu_set_dest(p, insn, ip_dest ? pav_ip_reg() : null_d(false));
    pav_eu_set_src0(p, insn, ip_dest ? pav_ip_reg() : null_d(false));
    pav_eu_set_src1(p, insn, pav_imm_d(0));
  } else {
    pav_eu_set_dest(p, insn, ip_dest ? pav_ip_reg() : null_d(false));
    pav_eu_set_src0(p, insn, pav_imm_d(0));
  }
  set(p, insn, PAV_F_QTR_CONTROL, 0);
  set(p, insn, PAV_F_EXEC_SIZE, pav_eu_get_default_exec_size(p));
  return insn;
}

} // namespace

pav_native_insn *pav_eu_emit_break(pav_eu_codegen *p) {
  pav_native_insn *insn = emit_loop_exit(p, PAV_OPCODE_BREAK, false);
  // The jump leaves the IFs opened inside the loop without passing their ENDIFs, so it pops their
  // entries itself: 2 for a BREAK inside two nested IFs.
  if (p->devinfo->ver <= 5)
    set(p, insn, PAV_F_POP_COUNT, uint32_t(p->if_depth_in_loop[p->loop_stack_depth]));
  return insn;
}

pav_native_insn *pav_eu_emit_continue(pav_eu_codegen *p) {
  pav_native_insn *insn = emit_loop_exit(p, PAV_OPCODE_CONTINUE, true);
  if (p->devinfo->ver <= 5)
    set(p, insn, PAV_F_POP_COUNT, uint32_t(p->if_depth_in_loop[p->loop_stack_depth]));
  return insn;
}

pav_native_insn *pav_eu_emit_halt(pav_eu_codegen *p) { return emit_loop_exit(p, PAV_OPCODE_HALT, false); }

namespace {

bool is_else_at(const pav_eu_codegen *p, uint32_t offset) {
  // Keeps the look at the instruction after a block end from reading beyond the emitted code.
  if (offset + 16 > p->next_insn_offset)
    return false;
  const auto *insn = (const pav_native_insn *)((const uint8_t *)p->store + offset);
  const pav_opcode_row *row = pav_opcode_desc_hw(p->isa, pav_insn_bits(insn, 6, 0));
  return row && row->ir == PAV_OPCODE_ELSE;
}

// The next block end of the instruction at `offset` as the target of its JIP, which a thread
// takes when none of its channels goes on past it: a relay of a long block (two ELSEs, of which
// only the second has channels waiting) is entered at its second ELSE, where the parked channels
// are woken or, with none parked, the thread goes on to the next relay or the block's end,
// rather than at its first, whose JIP would take the thread through the rest of the block with
// no channel enabled. 0 for none.
uint32_t jump_target_block_end(const pav_eu_codegen *p, uint32_t offset) {
  // Zero means no block end, so it is returned as it is and not taken for an instruction at offset
  // 0.
  const uint32_t e = pav_find_next_block_end(p, offset);
  return e && is_else_at(p, e) && is_else_at(p, e + 16) ? e + 16 : e;
}

} // namespace

void pav_eu_patch_jump_targets(pav_eu_codegen *p, uint32_t start_offset) {
  const korva_device_info *d = p->devinfo;
  // Up to generation 5 the distances were completed by ENDIF and WHILE.
  if (d->ver <= 5)
    return;
  // Offsets here are in bytes; dividing by scale gives the field's units, while br is one
  // instruction in those same units.
  int32_t scale = d->ver >= 8 ? 1 : 8;
  int32_t br = jump_scale(d);
  // Steps by 16 bytes, so the range must hold full-size instructions, not compacted ones.
  for (uint32_t off = start_offset; off + 16 <= p->next_insn_offset; off += 16) {
    pav_native_insn *insn = (pav_native_insn *)((uint8_t *)p->store + off);
    const pav_opcode_row *row = pav_opcode_desc_hw(p->isa, pav_insn_bits(insn, 6, 0));
    if (!row)
      continue;
    int32_t o = int32_t(off);
    switch (row->ir) {
    case PAV_OPCODE_ENDIF: {
      int32_t e = int32_t(jump_target_block_end(p, off));
      // With no enclosing block end the ENDIF goes on to the next instruction. Otherwise, on
      // generation 7, an ENDIF at byte 160 with the block end at 240 gets 80 / 8 = 10.
      int32_t distance = e ? (e - o) / scale : br;
      jump(p, insn, d->ver == 6 ? PAV_F_GEN6_JUMP_COUNT : PAV_F_JIP, distance);
      break;
    }
    case PAV_OPCODE_BREAK: {
      // Zero isn't handled for BREAK and CONTINUE, so the enclosing loop must be closed before
      // this pass.
      int32_t e = int32_t(jump_target_block_end(p, off));
      int32_t l = int32_t(pav_find_loop_end(p, off));
      jump(p, insn, PAV_F_JIP, (e - o) / scale);
      // Generation 6 aims one instruction past the loop end. For a BREAK at 320 with the loop end
      // at 480, the UIP is 22 there, 20 on generation 7 and 160 on 8.
      jump(p, insn, PAV_F_UIP, (l - o + (d->ver == 6 ? 16 : 0)) / scale);
      break;
    }
    case PAV_OPCODE_CONTINUE: {
      int32_t e = int32_t(jump_target_block_end(p, off));
      int32_t l = int32_t(pav_find_loop_end(p, off));
      jump(p, insn, PAV_F_JIP, (e - o) / scale);
      jump(p, insn, PAV_F_UIP, (l - o) / scale);
      break;
    }
    case PAV_OPCODE_HALT: {
      int32_t e = int32_t(jump_target_block_end(p, off));
      // Only the JIP of a HALT is written. Outside any block it takes the UIP's value, so the UIP
      // must hold its target before this pass.
      if (e)
        jump(p, insn, PAV_F_JIP, (e - o) / scale);
      else
        set(p, insn, PAV_F_JIP, pav_insn_get(d, insn, PAV_F_UIP));
      break;
    }
    default:
      break;
    }
  }
}
