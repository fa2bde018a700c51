// The walk of the shader IR into vec4 instructions: the entry function, control flow, blocks,
// the per-instruction dispatch, constants, jumps and undefined values, and the rules by which an
// IR value becomes a vec4 register (register loads and stores folded into their users and
// producers).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/ir/nir_info.h"
#include "compiler/ir/vars/nir_registers.h"
#include "korva/backend/isa/pav_internal_error.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/vec4/translate/pav_vec4_translate.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

[[noreturn]] void internal_error(const pav::vec4_visitor *v, const char *what) {
  pav_vec4_internal_error(v, what);
}

pav_vec4_src bad_src() {
  pav_vec4_src s;
  pav_vec4_src_init(&s);
  return s;
}

// Gives null when the value comes from another kind of instruction, so callers can test kind and
// opcode in one condition.
nir_intrinsic_insn *intrinsic_producer(const nir_value *value) {
  nir_insn *p = nir_value_producer(value);
  return p->kind == nir_insn_intrinsic ? nir_insn_as_intrinsic(p) : nullptr;
}

const nir_load_const_insn *const_producer(const nir_operand *src) {
  nir_insn *p = nir_value_producer(src->value);
  return p->kind == nir_insn_load_const ? nir_insn_as_load_const(p) : nullptr;
}

// A virtual register of size registers as a destination of type UD writing xyzw.
pav_vec4_dst new_reg(pav::vec4_visitor *v, unsigned size, unsigned type) {
  return pav_vec4_dst_from_reg_type(PAV_VGRF, pav_vgrf_alloc_new(&v->alloc, size), type,
                                    PAV_WRITEMASK_XYZW);
}

// The declared register of a register access, typed DF when 64-bit, advanced by the access's
// base in vec4 slots of its type, with a relative address from the index source when indirect.
pav_vec4_operand register_of(pav::vec4_visitor *v, const nir_intrinsic_insn *access,
                             const nir_operand *decl_src, const nir_operand *index_src) {
  const nir_value *handle = decl_src->value;
  const nir_intrinsic_insn *decl = nir_reg_decl(const_cast<nir_value *>(handle));
  // Registers are looked up under the value index of their declaration, which therefore has to be
  // translated before the first access.
  pav_vec4_operand reg = v->ssa_regs[handle->index];
  if (reg.file == PAV_BAD_FILE)
    internal_error(v, "a register access before its declaration");
  if (nir_intrinsic_bit_size(decl) == 64)
    reg.type = PAV_TYPE_DF;
  const unsigned base = unsigned(nir_intrinsic_base(access));
  // A slot is eight elements of the register's type: base 1 advances 32 bytes for a 32-bit type
  // and 64 bytes for DF. The type has to be settled before this line for that reason.
  reg.offset = uint16_t(reg.offset + base * 8u * unsigned(pav_reg_type_byte_size(reg.type)));
  if (index_src) {
    // The operand keeps only a pointer to its address, so the address is allocated from the
    // visitor's memory context and outlives this call. get_src may come back here when the index
    // is itself loaded from a register.
    void *mem = memctx_alloc(v->mem_ctx, sizeof(pav_vec4_src));
    if (!mem)
      util_alloc_abort("vec4 relative address");
    auto *addr = static_cast<pav_vec4_src *>(mem);
    *addr = pav_vec4_visitor_get_src(v, index_src, PAV_TYPE_D, 1);
    reg.rel_addr = addr;
  }
  return reg;
}

// The store_reg (or store_reg_indirect) that stores the value as its data and is its only use.
const nir_intrinsic_insn *single_register_store(const nir_value *def) {
  if (nir_value_use_count(def) != 1)
    return nullptr;
  const nir_operand *use = nir_operand_from_use(def->uses.next);
  // An if condition has no parent instruction, so this test has to come before the parent is
  // fetched.
  if (nir_operand_is_if_condition(use))
    return nullptr;
  nir_insn *user = nir_operand_parent_insn(use);
  if (user->kind != nir_insn_intrinsic)
    return nullptr;
  const nir_intrinsic_insn *store = nir_insn_as_intrinsic(user);
  if (store->intrinsic != nir_intrinsic_store_reg &&
      store->intrinsic != nir_intrinsic_store_reg_indirect)
    return nullptr;
  // The value may instead be the store's index or its register handle. Only as source 0 is it the
  // data, and only then may its producer write the register directly.
  return use == &store->src[0] ? store : nullptr;
}

nir_func_body *entry_body(const pav::vec4_visitor *v) {
  nir_func_body *body = nullptr;
  // Yields null when no function is marked as the entry point, which translate_shader turns into
  // an internal error.
  for (nir_seq_link *l = nir_seq_list_first(&v->nir->functions); l; l = nir_seq_link_next(l)) {
    const nir_func_record *f = nir_link_owner<nir_func_record>(l);
    if (f->is_entrypoint)
      body = f->impl;
  }
  return body;
}

// An else list of one block without instructions.
bool is_empty_list(nir_seq_list *list) {
  // A list with no node at all counts as empty too. Two or more nodes, or a single if or loop, do
  // not, even if nothing inside them emits code.
  nir_seq_link *first = nir_seq_list_first(list);
  if (!first || nir_seq_link_next(first))
    return !first;
  nir_cf_item *node = nir_cf_from_link(first);
  return node->kind == nir_cf_block && !nir_seq_list_first(&nir_cf_as_block(node)->instrs);
}

} // namespace

void pav_vec4_internal_error(const pav::vec4_visitor *v, const char *what) {
  pav_internal_error("%s reached the %s vec4 translation", what, glsl_stage_short_name(v->stage));
}

unsigned pav_vec4_size_swizzle(unsigned n) {
  // Indexed by the component count, with anything above 4 treated as 4. A count of 2 gives xyyy,
  // so channels past the end repeat y instead of reading a component the value lacks.
  static constexpr uint8_t swizzles[] = {
    pav_swizzle4(0, 0, 0, 0), pav_swizzle4(0, 0, 0, 0), pav_swizzle4(0, 1, 1, 1),
    pav_swizzle4(0, 1, 2, 2), pav_swizzle4(0, 1, 2, 3)};
  return swizzles[n < 4 ? n : 4];
}

// ---- Values ---------------------------------------------------------------------------------

pav_vec4_src pav_vec4_visitor_get_src(pav::vec4_visitor *v, const nir_operand *src, unsigned type,
                                      unsigned n) {
  pav_vec4_dst reg;
  // A value that comes from a register load is read from the declared register at the point of
  // use, not from a copy made at the load. A store to that register in between would therefore be
  // seen here.
  const nir_intrinsic_insn *load = intrinsic_producer(src->value);
  if (load && (load->intrinsic == nir_intrinsic_load_reg ||
               load->intrinsic == nir_intrinsic_load_reg_indirect)) {
    static_cast<pav_vec4_operand &>(reg) = register_of(
      v, load, &load->src[0],
      load->intrinsic == nir_intrinsic_load_reg_indirect ? &load->src[1] : nullptr);
  } else {
    reg = v->ssa_regs[src->value->index];
  }
  // Entries of ssa_regs start in the bad file, so this catches a value whose producer has not been
  // translated yet.
  if (reg.file == PAV_BAD_FILE)
    internal_error(v, "a value read before its definition");
  // Only the interpretation of the bits changes; no conversion is emitted. Callers must ask for a
  // type that matches what the producer wrote.
  reg.type = type & 15;
  pav_vec4_src s = pav_vec4_src_from_dst(reg);
  s.swizzle = pav_vec4_size_swizzle(n);
  return s;
}

pav_vec4_src pav_vec4_visitor_get_src_int(pav::vec4_visitor *v, const nir_operand *src,
                                          unsigned n) {
  return pav_vec4_visitor_get_src(v, src, PAV_TYPE_D, n);
}

pav_vec4_src pav_vec4_visitor_get_src_or_imm(pav::vec4_visitor *v, const nir_operand *src) {
  // Only component 0 is looked at. A 1-bit true becomes -1, all bits set, and an 8-bit 0xff is
  // sign-extended to -1 as well.
  if (const nir_load_const_insn *k = const_producer(src)) {
    const nir_const_slot &c = k->value[0];
    int32_t value;
    switch (k->def.bit_size) {
    case 1: value = (c.u8 & 1) ? -1 : 0; break;
    case 8: value = c.i8; break;
    case 16: value = c.i16; break;
    default: value = int32_t(c.u32); break;
    }
    return pav_vec4_src_from_hw_reg(pav_imm_d(value));
  }
  return pav_vec4_visitor_get_src(v, src, PAV_TYPE_D, 1);
}

pav_vec4_dst pav_vec4_visitor_get_dst(pav::vec4_visitor *v, const nir_value *def) {
  // On this path no entry is recorded in ssa_regs, because the store is the value's only reader.
  // The returned mask is the store's, so a caller that widens it writes channels the store leaves
  // alone.
  if (const nir_intrinsic_insn *store = single_register_store(def)) {
    pav_vec4_dst dst;
    // The index of an indirect store is read here, at the value's producer and not at the store.
    // It must have its register by now, or get_src stops the compile.
    static_cast<pav_vec4_operand &>(dst) = register_of(
      v, store, &store->src[1],
      store->intrinsic == nir_intrinsic_store_reg_indirect ? &store->src[2] : nullptr);
    dst.writemask = nir_intrinsic_write_mask(store) & 15;
    return dst;
  }
  // Rounds up to whole 32-bit units: 1, 16 and 32 bits take one register, 64 bits take two.
  pav_vec4_dst dst = new_reg(v, (def->bit_size + 31u) / 32u, PAV_TYPE_UD);
  if (def->bit_size == 64)
    dst.type = PAV_TYPE_DF;
  v->ssa_regs[def->index] = dst;
  return dst;
}

pav_vec4_dst pav_vec4_visitor_get_dst_typed(pav::vec4_visitor *v, const nir_value *def,
                                            unsigned type) {
  pav_vec4_dst dst = pav_vec4_visitor_get_dst(v, def);
  // Only the returned copy is retyped. The recorded entry keeps its type, which does not matter to
  // get_src since it sets the type on each read.
  dst.type = type & 15;
  return dst;
}

pav_vec4_src pav_vec4_visitor_get_indirect_offset(pav::vec4_visitor *v,
                                                  const nir_intrinsic_insn *insn) {
  const int index = nir_io_offset_src_index(insn);
  if (index < 0)
    internal_error(v, "an access without an offset operand");
  const nir_operand *offset = &insn->src[index];
  // The bad file tells the caller that there is no register to add; the constant itself is not
  // returned here.
  if (const_producer(offset))
    return bad_src();
  return pav_vec4_visitor_get_src(v, offset, PAV_TYPE_UD, 1);
}

pav_vec4_src pav_vec4_visitor_setup_imm_df(pav::vec4_visitor *v, double value) {
  pav_vec4_src imm;
  if (v->devinfo->verx10 == 75) {
    const pav_vec4_dst reg = new_reg(v, 2, PAV_TYPE_DF);
    pav_vec4_insn *dim = pav_vec4_visitor_emit_op1(v, PAV_OPCODE_DIM, reg,
                                                   pav_vec4_src_from_hw_reg(pav_imm_df(value)));
    // The constant has to be complete in every channel, including those the current control flow
    // has switched off.
    dim->no_mask = 1;
    imm = pav_vec4_src_from_dst(reg);
  } else {
    uint64_t bits;
    memcpy(&bits, &value, 8);
    const pav_vec4_dst reg = new_reg(v, 2, PAV_TYPE_UD);
    // Each pass fills one of the two registers, at byte 0 and byte 32, with four channels of its
    // own group (0, then 4).
    for (unsigned n = 0; n < 2; n++) {
      pav_vec4_dst half = reg;
      half.offset = uint16_t(32 * n);
      for (unsigned part = 0; part < 2; part++) {
        half.writemask = part ? PAV_WRITEMASK_Y : PAV_WRITEMASK_X;
        // The low word goes to x and the high word to y. For 1.0, with bits 0x3ff0000000000000, x
        // gets 0 and y gets 0x3ff00000.
        const uint32_t word = uint32_t(bits >> (32 * part));
        pav_vec4_insn *mov =
          pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, half, pav_vec4_src_from_hw_reg(pav_imm_ud(word)));
        mov->exec_size = 4;
        mov->group = uint8_t(4 * n);
        mov->no_mask = 1;
      }
    }
    imm = pav_vec4_src_from_dst(reg);
    // The register was written as UD halves; read as DF, each xy pair is one double.
    imm.type = PAV_TYPE_DF;
  }
  // Only the first double is meant to be read, so every channel is pointed at it, whichever way it
  // was built.
  imm.swizzle = PAV_SWIZZLE_XXXX;
  return imm;
}

// ---- The walk -------------------------------------------------------------------------------

void pav::vec4_visitor::translate_shader() {
  // Emitted ahead of everything else, so that the mode is in force for the whole body.
  pav_vec4_visitor_emit_float_mode(this);
  if (nir->num_uniforms)
    count_uniforms();
  nir_func_body *body = entry_body(this);
  // The preparation always leaves exactly one entry point; without one there is nothing that
  // could be compiled.
  if (!body)
    internal_error(this, "a shader without an entry point");
  translate_function(body);
}

// Sixteen units of num_uniforms make one vec4: 64 gives 4.
void pav::vec4_visitor::count_uniforms() { uniform_vec4_count = int32_t(nir->num_uniforms / 16); }

void pav::vec4_visitor::translate_function(nir_func_body *body) {
  // At least one entry is allocated, so a body without values does not ask for an empty array,
  // whose null result would look like a failed allocation.
  const uint32_t n = body->ssa_alloc ? body->ssa_alloc : 1;
  void *mem = memctx_alloc_array(mem_ctx, sizeof(pav_vec4_dst), n);
  if (!mem)
    util_alloc_abort("vec4 value registers");
  ssa_regs = static_cast<pav_vec4_dst *>(mem);
  // Entries start bad, so that reading a value nothing defined is caught rather than read as
  // register 0.
  for (uint32_t i = 0; i < n; i++)
    pav_vec4_dst_init(&ssa_regs[i]);
  translate_cf_list(&body->body);
}

// Nodes are visited in program order and nested lists by recursion. That order matters: a value's
// register has to be recorded before a later instruction reads it.
void pav::vec4_visitor::translate_cf_list(nir_seq_list *list) {
  for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
    nir_cf_item *node = nir_cf_from_link(l);
    switch (node->kind) {
    case nir_cf_if: translate_if(nir_cf_as_if(node)); break;
    case nir_cf_loop: translate_loop(nir_cf_as_loop(node)); break;
    case nir_cf_block: translate_block(nir_cf_as_block(node)); break;
    default: internal_error(this, "a function node in a body");
    }
  }
}

void pav::vec4_visitor::translate_if(nir_if_node *node) {
  const pav_vec4_src condition = pav_vec4_visitor_get_src(this, &node->condition, PAV_TYPE_D, 1);
  // The mov goes to the null register and exists only to set the flag for nonzero channels. The if
  // right after it depends on that flag, so nothing that writes the flag may come between them.
  pav_vec4_insn *mov = pav_vec4_visitor_emit_op1(
    this, PAV_OPCODE_MOV,
    pav_vec4_null_dst(PAV_TYPE_D),
    condition);
  mov->cond_mod = PAV_CONDITIONAL_NZ;
  pav_vec4_visitor_emit(this, pav_vec4_make_if(this, 2));
  translate_cf_list(&node->then_list);
  // Without this test an empty else branch would still cost an ELSE instruction.
  if (!is_empty_list(&node->else_list)) {
    pav_vec4_visitor_emit_op0(this, PAV_OPCODE_ELSE);
    translate_cf_list(&node->else_list);
  }
  pav_vec4_visitor_emit_op0(this, PAV_OPCODE_ENDIF);
}

void pav::vec4_visitor::translate_loop(nir_loop_node *node) {
  pav_vec4_visitor_emit_op0(this, PAV_OPCODE_DO);
  translate_cf_list(&node->body);
  // The while is emitted without a condition of its own, so the loop is left through the BREAK
  // that translate_jump emits.
  pav_vec4_visitor_emit_op0(this, PAV_OPCODE_WHILE);
}

void pav::vec4_visitor::translate_block(nir_bblock *block) {
  for (nir_seq_link *l = nir_seq_list_first(&block->instrs); l; l = nir_seq_link_next(l))
    translate_insn(nir_insn_from_link(l));
}

void pav::vec4_visitor::translate_insn(nir_insn *insn) {
  // Set before the dispatch because builders made during the translation take the visitor's
  // current IR instruction as their annotation.
  current_ir = insn;
  switch (insn->kind) {
  case nir_insn_alu: translate_alu(nir_insn_as_alu(insn)); break;
  case nir_insn_tex: translate_texture(nir_insn_as_tex(insn)); break;
  case nir_insn_intrinsic: translate_intrinsic(nir_insn_as_intrinsic(insn)); break;
  case nir_insn_load_const: translate_load_const(nir_insn_as_load_const(insn)); break;
  case nir_insn_jump: translate_jump(nir_insn_as_jump(insn)); break;
  case nir_insn_undef: translate_undef(nir_insn_as_undef(insn)); break;
  // Derefs and calls are lowered away before the back end, and phis leave with the registers:
  // reaching one here means a preparation step is missing, and no translation would be right.
  case nir_insn_deref: internal_error(this, "a deref");
  case nir_insn_call: internal_error(this, "a call");
  case nir_insn_phi: internal_error(this, "a phi");
  default: internal_error(this, "an instruction of an unknown kind (a parallel copy?)");
  }
}

void pav::vec4_visitor::translate_jump(nir_jump_insn *insn) {
  switch (insn->type) {
  case nir_jump_break: pav_vec4_visitor_emit_op0(this, PAV_OPCODE_BREAK); break;
  case nir_jump_continue: pav_vec4_visitor_emit_op0(this, PAV_OPCODE_CONTINUE); break;
  // Returns, halts and gotos are lowered before the back end; a continue in their place would
  // silently run the wrong code.
  default: internal_error(this, "a jump other than break or continue");
  }
}

void pav::vec4_visitor::translate_undef(nir_undef_insn *insn) {
  // The register is allocated but never written here, so its content is arbitrary. The entry is
  // still needed: without it the first read would be reported as a value read before its
  // definition.
  ssa_regs[insn->def.index] = new_reg(this, (insn->def.bit_size + 31u) / 32u, PAV_TYPE_UD);
}

// Emits one mov for each distinct value and not one for each component. For (1, 2, 1, 1) the first
// mov writes xzw (mask 13) and the second writes y (mask 2).
void pav::vec4_visitor::translate_load_const(nir_load_const_insn *insn) {
  const nir_value &def = insn->def;
  const bool is64 = def.bit_size == 64;
  pav_vec4_dst reg = is64 ? new_reg(this, 2, PAV_TYPE_DF) : new_reg(this, 1, PAV_TYPE_D);
  const unsigned n = def.num_components;
  unsigned remaining = (1u << n) - 1;
  for (unsigned i = 0; i < n; i++) {
    if (!(remaining >> i & 1))
      continue;
    unsigned mask = 1u << i;
    for (unsigned j = i + 1; j < n; j++) {
      // Only 32-bit and 64-bit components are compared; those of other sizes stay unmerged and get
      // a mov each.
      bool same = false;
      if (def.bit_size == 32)
        same = insn->value[i].u32 == insn->value[j].u32;
      else if (is64)
        same = insn->value[i].f64 == insn->value[j].f64; // +0.0 and -0.0 together, NaN alone
      if (same && (remaining >> j & 1))
        mask |= 1u << j;
    }
    reg.writemask = mask & 15;
    // For a double this first emits the instructions that build the value in a temporary, which
    // the mov below then copies under the mask.
    const pav_vec4_src value = is64 ? pav_vec4_visitor_setup_imm_df(this, insn->value[i].f64)
                                    : pav_vec4_src_from_hw_reg(pav_imm_d(insn->value[i].i32));
    pav_vec4_visitor_emit_op1(this, PAV_OPCODE_MOV, reg, value);
    // Clears the whole group at once, so the loop skips components that an earlier mov has already
    // written.
    remaining &= ~mask;
  }
  // The loop leaves the mask of its last group in reg. The recorded entry has to cover all n
  // components again, for example 7 for three.
  reg.writemask = ((1u << n) - 1) & 15;
  ssa_regs[def.index] = reg;
}
