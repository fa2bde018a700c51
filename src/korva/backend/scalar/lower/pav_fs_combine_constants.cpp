// Constant combining: immediates that an instruction cannot take in their source (or that keep a
// generation-7 float instruction from co-issuing, when enough instructions share them) move into
// registers. Equal values and negations of each other share one load, constants are packed into
// as few registers as possible, and each is loaded once, write-mask-all, at a point dominating
// all its users.
//
// Everything the pass allocates lives in one memory context made for it and freed before it
// returns, whichever way it returns; an exhausted allocation stops the compile as every
// allocation of the compiler does.
#include "korva/backend/scalar/lower/pav_fs_combine_constants.h"

#include <algorithm>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

// Both starting sizes are no limits: grow doubles an array when it is full.
constexpr uint32_t VALUES_AT_START = 169;
constexpr uint32_t BOXES_AT_START = 254;
constexpr unsigned REG_SIZE = 32;
constexpr unsigned SLOTS_PER_REG = 16; // two bytes each
// Marks a slot register that has no virtual register behind it yet, and a constant that has not
// been placed.
constexpr uint32_t NO_REG = 0xffffffffu;

void *need(void *block) {
  if (!block)
    util_alloc_abort("constant combining");
  return block;
}

// A count of 0 still allocates one element, so the pointer is never null.
template <typename T> T *new_array(void *ctx, uint32_t count) {
  return static_cast<T *>(need(memctx_alloc_array(ctx, sizeof(T), count ? count : 1)));
}

// The array may move, so pointers into it do not survive a call. Candidates therefore name their
// box by index, and the rings of pointers between candidates are built only after collection has
// ended.
template <typename T> void grow(void *ctx, T **array, uint32_t *capacity) {
  *array = static_cast<T *>(need(memctx_realloc_array(ctx, *array, sizeof(T), *capacity * 2)));
  *capacity *= 2;
}

unsigned type_size(unsigned type) { return unsigned(pav_reg_type_byte_size(type)); }
// Relies on the register type numbering, in which the float types come first and end with HF.
bool is_float(unsigned type) { return type <= PAV_TYPE_HF; }
bool is_unsigned(unsigned type) {
  return type == PAV_TYPE_UQ || type == PAV_TYPE_UD || type == PAV_TYPE_UW || type == PAV_TYPE_UB;
}

// 64 bits are a case of their own because shifting a 64-bit value by 64 is undefined in C++.
uint64_t size_mask(unsigned bits) { return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1; }
uint64_t sign_bit(unsigned bits) { return uint64_t(1) << (bits - 1); }
// Only the top bit of the given size changes: 16-bit 0x3c00 (1.0) becomes 0xbc00 (-1.0).
uint64_t float_negation(uint64_t v, unsigned bits) { return (v ^ sign_bit(bits)) & size_mask(bits); }
// Unsigned subtraction wraps, so this is the two's complement at the given size: 1 becomes
// 0xffffffff at 32 bits. Zero and the most negative number map to themselves.
uint64_t int_negation(uint64_t v, unsigned bits) { return (uint64_t(0) - v) & size_mask(bits); }

// With the sign removed, a NaN is any pattern above infinity. Bytes would fall into the 64-bit
// case, so pav_combine_negations tests for size 8 before it calls this.
bool is_nan(uint64_t v, unsigned bits) {
  switch (bits) {
  case 16: return (v & 0x7fff) > 0x7c00;
  case 32: return (v & 0x7fffffff) > 0x7f800000;
  default: return (v & 0x7fffffffffffffffull) > 0x7ff0000000000000ull;
  }
}

// Immediates that hold one value for every channel (not the vector immediates).
bool is_scalar_imm(const pav_scalar_insn *insn, unsigned i) {
  if (i >= insn->sources)
    return false;
  const pav_scalar_reg &s = insn->src[i];
  return s.hw.file == PAV_IMMEDIATE_VALUE && s.hw.type != PAV_TYPE_VF && s.hw.type != PAV_TYPE_V &&
         s.hw.type != PAV_TYPE_UV;
}

uint32_t box_of(pav_combine_table *t, pav_scalar_insn *insn, uint32_t ip, pav_bblock *block,
                bool needs_register) {
  // Instructions are visited in order, so an instruction's box, if any, is the last one made.
  if (t->num_boxes && t->boxes[t->num_boxes - 1].insn == insn) {
    // One source that must move is enough to make the whole instruction need a register, whatever
    // its earlier candidates asked for.
    t->boxes[t->num_boxes - 1].needs_register |= needs_register;
    return t->num_boxes - 1;
  }
  if (t->num_boxes == t->boxes_capacity)
    grow(t->mem_ctx, &t->boxes, &t->boxes_capacity);
  t->boxes[t->num_boxes] = {insn, ip, block, needs_register};
  return t->num_boxes++;
}

void add_candidate(pav_combine_table *t, pav_scalar_insn *insn, uint32_t ip, unsigned src,
                   bool one_imm_ok, pav_bblock *block, const korva_device_info *devinfo,
                   bool needs_register) {
  const uint32_t box = box_of(t, insn, ip, block, needs_register);
  if (t->num_values == t->values_capacity)
    grow(t->mem_ctx, &t->values, &t->values_capacity);
  const pav_scalar_reg &s = insn->src[src];
  const unsigned bytes = type_size(s.hw.type);
  pav_combine_value &c = t->values[t->num_values++];
  c.bit_size = uint8_t(8 * bytes);
  // Sizes below 8 bytes are read from the 32-bit field and cut to their own width, so bits above
  // the width cannot make two equal constants look different.
  c.value = (bytes == 8 ? pav_hw_reg_imm64(s.hw) : s.hw.ud) & size_mask(c.bit_size);
  c.insn_box = box;
  c.src = uint8_t(src);
  c.type = is_float(s.hw.type) ? PAV_COMBINE_FLOAT_ONLY : PAV_COMBINE_INT_ONLY;
  // A plain select only copies bits, so its immediate may be matched as an integer or as a float.
  // A condition modifier, saturation or a source modifier gives the bits a meaning, and the source
  // type then decides.
  if (insn->opcode == PAV_OPCODE_SEL && !insn->cond_mod && !insn->saturate && insn->sources >= 2 &&
      !insn->src[0].hw.negate && !insn->src[0].hw.abs && !insn->src[1].hw.negate &&
      !insn->src[1].hw.abs)
    c.type = PAV_COMBINE_EITHER;
  c.one_imm_ok = one_imm_ok;
  // Such a source cannot be served through a negated register. run clears its reached_by, which
  // leaves an exact match as the only way to share a load.
  c.never_negated =
    !pav_scalar_insn_accepts_src_modifiers(insn, devinfo) ||
    ((insn->opcode == PAV_OPCODE_SHR || insn->opcode == PAV_OPCODE_ASR) && is_unsigned(s.hw.type));
  c.can_reach = c.reached_by = 0;
  c.next_candidate = nullptr;
}

// The candidates of one instruction (the table of the sources that qualify, by opcode).
void collect(pav_combine_table *t, pav_scalar_insn *insn, uint32_t ip, pav_bblock *block,
             const korva_device_info *devinfo) {
  auto imm = [&](unsigned i) { return is_scalar_imm(insn, i); };
  auto add = [&](unsigned i, bool one_imm_ok) {
    pav_combine_add_candidate(t, insn, ip, i, one_imm_ok, block, devinfo);
  };
  switch (insn->opcode) {
  case PAV_OPCODE_POW:
  case PAV_OPCODE_INT_QUOT:
  case PAV_OPCODE_INT_REM:
    // Source 0 of a math instruction moves on every generation, source 1 only up to generation 7.
    if (imm(0))
      add(0, false);
    if (imm(1) && devinfo->ver <= 7)
      add(1, false);
    break;
  case PAV_OPCODE_MAD:
  case PAV_OPCODE_BFE:
  case PAV_OPCODE_BFI2:
  case PAV_OPCODE_LRP:
    for (unsigned i = 0; i < insn->sources && i < 3; i++)
      if (imm(i))
        add(i, false);
    break;
  case PAV_OPCODE_SEL:
    // An immediate in source 1 alone can stay, so there is nothing to do unless source 0 is one.
    if (!imm(0))
      break;
    // A select or a minimum or maximum may keep one of two immediates; a register source 1
    // stays where it is.
    if ((insn->cond_mod == PAV_CONDITIONAL_NONE || insn->cond_mod == PAV_CONDITIONAL_GE ||
         insn->cond_mod == PAV_CONDITIONAL_L) && imm(1)) {
      // With two immediates only one has to move, and it may be either: if source 1 gets the
      // register, run swaps the sources at its end. For other condition modifiers source 0 itself
      // is the one that moves.
      add(0, true);
      add(1, true);
    } else {
      add(0, false);
    }
    break;
  case PAV_OPCODE_SHR:
  case PAV_OPCODE_SHL:
  case PAV_OPCODE_ASR:
  case PAV_OPCODE_BFI1:
    if (imm(0))
      add(0, false);
    break;
  case PAV_OPCODE_MOV:
    // These float moves are legal as they stand, so they count only towards co-issue and may keep
    // their immediate if too few instructions share the value.
    if (devinfo->ver == 7 && insn->dst.hw.type == PAV_TYPE_F && imm(0) &&
        insn->src[0].hw.type == PAV_TYPE_F)
      pav_combine_add_candidate_coissue(t, insn, ip, 0, block, devinfo);
    break;
  case PAV_OPCODE_CMP:
  case PAV_OPCODE_ADD:
  case PAV_OPCODE_MUL:
    if (devinfo->ver == 7 && insn->dst.hw.type == PAV_TYPE_F && insn->sources >= 2 &&
        insn->src[0].hw.type == PAV_TYPE_F && imm(1))
      pav_combine_add_candidate_coissue(t, insn, ip, 1, block, devinfo);
    break;
  default:
    break;
  }
}

// A bit set of candidates.
struct candidate_set {
  uint32_t *words;
  uint32_t count;
  void fill() {
    // Bits past count in the last word are set too; has is only asked about indices below count.
    for (uint32_t w = 0; w < (count + 31) / 32; w++)
      words[w] = ~0u;
  }
  bool has(uint32_t i) const { return words[i / 32] >> (i % 32) & 1; }
  void clear(uint32_t i) { words[i / 32] &= ~(1u << (i % 32)); }
};

// Picks the form to load when a candidate accepts its negation. Float-only -1.0 (0xbf800000) gives
// 0x3f800000, while other candidates go by two's complement, so 0xffffffff gives 1. The most
// negative integer comes back unchanged.
uint64_t absolute_value(const pav_combine_value &c) {
  if (c.type == PAV_COMBINE_FLOAT_ONLY)
    return c.value & ~sign_bit(c.bit_size);
  return (c.value & sign_bit(c.bit_size)) ? int_negation(c.value, c.bit_size) : c.value;
}

struct solver {
  pav_combine_emit_value *values;
  uint32_t count;
  // There is no capacity check: run sizes the array for one value per candidate, and each
  // candidate leads to at most one append.
  void append(uint64_t value, unsigned bit_size) {
    values[count++] = {value, 0, 0, uint8_t(bit_size)};
  }
};

// The flow instructions that end a block and must stay last in it.
bool ends_block_flow(const pav_ir_insn *insn) {
  // An endif or a do stands at the start of its block, so code may follow it; the other flow
  // instructions have to stay behind anything added to the block.
  return pav_insn_is_flow_control(insn) && insn->opcode != PAV_OPCODE_ENDIF &&
         insn->opcode != PAV_OPCODE_DO;
}

bool starts_with(const pav_bblock *block, unsigned opcode) {
  const pav_ir_insn *first = pav_bblock_first_insn(block);
  return first && first->opcode == opcode;
}

// A write-mask-all load of one channel (two for a generation-8 half float) inserted before
// cursor in block.
void insert_load(pav_fs_visitor *v, pav_bblock *block, nir_seq_link *cursor, unsigned exec_size,
                 const pav_scalar_reg &dst, const pav_hw_reg &value) {
  pav_scalar_reg src;
  pav_scalar_reg_from_hw(&src, value);
  // The instruction comes from the shader's memory context, not the pass's, because it must
  // outlive the pass.
  auto *mov = static_cast<pav_scalar_insn *>(need(memctx_alloc(v->mem_ctx, sizeof(pav_scalar_insn))));
  pav_scalar_insn_init_1src(mov, PAV_OPCODE_MOV, exec_size, dst, src);
  memctx_set_destructor(mov, pav_scalar_insn_node_destructor);
  // The load writes even when its channel is disabled. A user may run with channels enabled that
  // were off at the load, and it still has to read the constant.
  mov->no_mask = 1;
  mov->group = 0;
  pav_insn_insert_before(cursor, block, mov);
}

pav_scalar_reg slot_reg(const pav_combine_imm &imm, unsigned type, unsigned extra_bytes) {
  pav_scalar_reg r;
  pav_scalar_reg_init(&r, PAV_VGRF, imm.reg_num, type);
  r.offset = uint16_t(imm.sub_offset + extra_bytes);
  // Stride 0 makes every channel of a user read the same element, so one loaded copy serves any
  // execution size.
  r.stride = 0;
  return r;
}

// The load of one constant: its bits as they are, whatever type its users read them as.
void emit_load(pav_fs_visitor *v, const pav_combine_imm &imm, pav_bblock *block,
               nir_seq_link *cursor) {
  const korva_device_info *devinfo = v->devinfo;
  switch (imm.size) {
  case 8:
    if (devinfo->ver >= 8) {
      insert_load(v, block, cursor, 1, slot_reg(imm, PAV_TYPE_Q, 0), pav_imm_q(int64_t(imm.value)));
    } else {
      // No 64-bit immediates: the two halves as dwords.
      insert_load(v, block, cursor, 1, slot_reg(imm, PAV_TYPE_UD, 0), pav_imm_ud(uint32_t(imm.value)));
      insert_load(v, block, cursor, 1, slot_reg(imm, PAV_TYPE_UD, 4),
                  pav_imm_ud(uint32_t(imm.value >> 32)));
    }
    break;
  case 4:
    // An integer move copies the 32 bits unconverted, which also holds for a constant whose users
    // read it as a float.
    insert_load(v, block, cursor, 1, slot_reg(imm, PAV_TYPE_D, 0), pav_imm_d(int32_t(uint32_t(imm.value))));
    break;
  case 2:
    insert_load(v, block, cursor, imm.half_float && devinfo->ver == 8 ? 2 : 1,
                slot_reg(imm, PAV_TYPE_W, 0), pav_imm_w(int16_t(uint16_t(imm.value))));
    break;
  default: // no byte immediates exist: a word holding the byte
    insert_load(v, block, cursor, 1, slot_reg(imm, PAV_TYPE_UB, 0), pav_imm_uw(uint8_t(imm.value)));
    break;
  }
}

// Generation 8: constants of one block take 2-byte slots of shared registers; those used in one
// block only give their slots back after it.
struct slot_register {
  uint32_t reg_num;
  // A set bit is a free two-byte slot; bit 0 stands for bytes 0 and 1 of the register.
  uint16_t free_slots;
};

// The slots a constant takes: a half float fills both halves of a dword on generation 8.
unsigned slots_of(const pav_combine_imm *imm, const korva_device_info *devinfo) {
  // A byte would come out as zero slots, so it is given a whole one; 8 bytes take four.
  const unsigned slots = imm->size / 2 ? imm->size / 2 : 1;
  return imm->half_float && devinfo->ver == 8 ? 2 * slots : slots;
}

// First fit: registers are tried in order, and within each the aligned starts from the bottom. The
// search ends because a constant takes at most four slots and a fresh register has sixteen. A call
// adds at most one register, so an array with one entry per constant is large enough.
void place_in_slots(pav_fs_visitor *v, pav_combine_imm *imm, slot_register *regs,
                    uint32_t *num_regs) {
  const unsigned slots = slots_of(imm, v->devinfo);
  // The step is the alignment in slots. A 4-byte constant has the run 0b11 and tries starts 0, 2,
  // 4 and so on, so it never straddles a dword boundary.
  const unsigned step = imm->half_float ? 2 : (imm->size / 2 ? imm->size / 2 : 1);
  const uint32_t run = (1u << slots) - 1;
  for (uint32_t r = 0;; r++) {
    if (r == *num_regs)
      regs[(*num_regs)++] = {NO_REG, 0xffff};
    for (unsigned start = 0; start + slots <= SLOTS_PER_REG; start += step) {
      const uint32_t want = run << start;
      if ((regs[r].free_slots & want) != want)
        continue;
      if (regs[r].reg_num == NO_REG)
        regs[r].reg_num = pav_vgrf_alloc_new(&v->alloc, 1);
      regs[r].free_slots = uint16_t(regs[r].free_slots & ~want);
      imm->reg_num = regs[r].reg_num;
      imm->sub_offset = uint16_t(2 * start);
      return;
    }
  }
}

void free_slots(const korva_device_info *devinfo, pav_combine_imm *imm, slot_register *regs,
                uint32_t num_regs) {
  for (uint32_t r = 0; r < num_regs; r++) {
    if (regs[r].reg_num != imm->reg_num)
      continue;
    const unsigned slots = slots_of(imm, devinfo);
    // Gives back the same run that place_in_slots took: a 4-byte constant at byte 8 returns 3 <<
    // 4, which is slots 4 and 5.
    regs[r].free_slots = uint16_t(regs[r].free_slots | ((1u << slots) - 1) << (imm->sub_offset / 2));
    return;
  }
}

void assign_registers(pav_fs_visitor *v, pav_combine_imm *imms, uint32_t n, void *ctx) {
  // Before generation 8 the constants are laid one after another and no space is reused, so a
  // constant keeps its bytes for the whole program.
  if (v->devinfo->ver < 8) {
    uint32_t reg = pav_vgrf_alloc_new(&v->alloc, 1);
    unsigned offset = 0;
    for (uint32_t k = 0; k < n; k++) {
      pav_combine_imm &imm = imms[k];
      const unsigned align = imm.half_float ? 4 : imm.size;
      // Rounds up to the alignment: a 4-byte constant at offset 6 moves to 8. An 8-byte one at
      // offset 28 moves to 32, no longer fits and opens a new register at offset 0, which suits
      // every alignment.
      offset = (offset + align - 1) / align * align;
      if (offset + imm.size > REG_SIZE) {
        reg = pav_vgrf_alloc_new(&v->alloc, 1);
        offset = 0;
      }
      imm.reg_num = reg;
      imm.sub_offset = uint16_t(offset);
      offset += imm.size;
    }
    return;
  }
  slot_register *regs = new_array<slot_register>(ctx, n);
  uint32_t num_regs = 0;
  // The constants are in load-block order: each run of one block is placed in two rounds.
  for (uint32_t start = 0; start < n;) {
    uint32_t end = start;
    // Finding a block's constants as one run depends on the sort in run; in a program of one block
    // they all share it anyway.
    while (end < n && imms[end].block == imms[start].block)
      end++;
    // Constants used across blocks are placed first and keep their slots. Those of the second
    // round live only inside this block, so their slots go back afterwards and constants of later
    // blocks may take them.
    for (int round = 0; round < 2; round++)
      for (uint32_t k = start; k < end; k++)
        if (imms[k].single_block == (round == 1))
          place_in_slots(v, &imms[k], regs, &num_regs);
    for (uint32_t k = start; k < end; k++)
      if (imms[k].single_block)
        free_slots(v->devinfo, &imms[k], regs, num_regs);
    start = end;
  }
}

// Puts the program back into the shader's list and builds its graph again.
void rebuild_cfg(pav_fs_visitor *v) {
  pav_cfg *cfg = v->cfg;
  // Blocks are emptied in ascending order and from the front, which keeps the program order. The
  // instructions have to leave the block lists before the graph that holds those lists is freed.
  for (int32_t b = 0; b < cfg->num_blocks; b++)
    while (nir_seq_link *l = nir_seq_list_first(&cfg->blocks[b]->instructions)) {
      nir_seq_link_remove(l);
      nir_seq_list_push_tail(&v->instructions, l);
    }
  v->drop_analyses(PAV_ANALYSIS_INSNS | PAV_ANALYSIS_VARIABLES | PAV_ANALYSIS_BLOCKS);
  // The pointer is cleared so that the graph is built anew from the instruction list rather than
  // taken as still present.
  v->cfg = nullptr;
  memctx_free(cfg);
  pav_backend_shader_ensure_cfg(v);
}

bool run(pav_fs_visitor *v, void *ctx) {
  const korva_device_info *devinfo = v->devinfo;
  pav_backend_shader_ensure_cfg(v);
  pav_cfg *cfg = v->cfg;

  // 1-2. The candidates.
  pav_combine_table table;
  table.mem_ctx = ctx;
  table.values_capacity = VALUES_AT_START;
  table.boxes_capacity = BOXES_AT_START;
  table.values = new_array<pav_combine_value>(ctx, table.values_capacity);
  table.boxes = new_array<pav_combine_insn_box>(ctx, table.boxes_capacity);
  table.num_values = table.num_boxes = 0;
  // Every instruction is numbered, with or without a candidate. The numbers are not updated when
  // loads are inserted; they serve only to order the uses.
  uint32_t ip = 0;
  for (int32_t b = 0; b < cfg->num_blocks; b++) {
    pav_bblock *block = cfg->blocks[b];
    for (nir_seq_link *l = nir_seq_list_first(&block->instructions); l; l = nir_seq_link_next(l))
      collect(&table, static_cast<pav_scalar_insn *>(l), ip++, block, devinfo);
  }
  const uint32_t n = table.num_values;
  if (n == 0)
    return false;
  // Collection is over and the array no longer moves, so pointers into it are stable from here on.
  pav_combine_value *cand = table.values;

  // 4. What may stand for each candidate.
  for (uint32_t i = 0; i < n; i++) {
    cand[i].can_reach = cand[i].reached_by =
      pav_combine_negations(cand[i].value, cand[i].bit_size, cand[i].type);
    // Only the incoming direction is closed: the value itself may still be loaded and read negated
    // by other candidates.
    if (cand[i].never_negated)
      cand[i].reached_by = 0;
  }
  // 5. Rings of one instruction's candidates (they are adjacent).
  for (uint32_t i = 0; i < n;) {
    uint32_t end = i + 1;
    while (end < n && cand[end].insn_box == cand[i].insn_box)
      end++;
    // A lone candidate keeps a null link. Two link to each other, and the last of three leads back
    // to the first.
    if (end - i > 1)
      for (uint32_t k = i; k < end; k++)
        cand[k].next_candidate = &cand[k + 1 < end ? k + 1 : i];
    i = end;
  }

  // 6. The values to load, chosen greedily.
  candidate_set remain{new_array<uint32_t>(ctx, (n + 31) / 32), n};
  remain.fill();
  solver sol{new_array<pav_combine_emit_value>(ctx, n), 0};
  auto next_of = [&](uint32_t i) { return uint32_t(cand[i].next_candidate - cand); };
  // First come the candidates that accept nothing but their exact bits, such as a NaN in a float
  // instruction or an integer 0. Their values are loaded in any case, so the later rounds should
  // find them already there. The size is compared too: a 16-bit 1 does not stand for a 32-bit 1.
  for (uint32_t i = 0; i < n; i++) {
    const pav_combine_value &c = cand[i];
    if (c.one_imm_ok || (c.reached_by & (PAV_COMBINE_FLOAT_NEG | PAV_COMBINE_INT_NEG)))
      continue;
    bool present = false;
    for (uint32_t k = 0; k < sol.count && !present; k++)
      present = sol.values[k].bit_size == c.bit_size && sol.values[k].value == c.value;
    if (!present)
      sol.append(c.value, c.bit_size);
    remain.clear(i);
  }
  // Next are the candidates that need a register but accept a negation. If no chosen value serves
  // one, its absolute value is added: -2.0 adds 2.0, which a later 2.0 or -2.0 then shares.
  for (uint32_t i = 0; i < n; i++) {
    if (!remain.has(i) || cand[i].one_imm_ok)
      continue;
    if (!pav_combine_reaching_value_exists(&cand[i], sol.values, sol.count))
      sol.append(absolute_value(cand[i]), cand[i].bit_size);
    remain.clear(i);
  }
  // Last are the pairs of which one immediate may stay. If either source is already served,
  // nothing is added; otherwise the value of the first one is. Both are then settled, so the pair
  // costs at most one load.
  for (uint32_t i = 0; i < n; i++) {
    if (!remain.has(i))
      continue;
    const uint32_t other = cand[i].next_candidate ? next_of(i) : i;
    if (!pav_combine_reaching_value_exists(&cand[i], sol.values, sol.count) &&
        !pav_combine_reaching_value_exists(&cand[other], sol.values, sol.count))
      sol.append(cand[i].value, cand[i].bit_size);
    remain.clear(i);
    remain.clear(other);
  }
  if (sol.count == 0)
    return false;

  // 7. The candidates each value serves.
  remain.fill();
  pav_combine_user *users = new_array<pav_combine_user>(ctx, n);
  uint32_t num_users = 0;
  for (uint32_t e = 0; e < sol.count; e++) {
    pav_combine_emit_value &ev = sol.values[e];
    ev.user_start = num_users;
    // Asking for either interpretation yields all negations the value has; the candidate's own
    // reached_by then narrows them to those its instruction can read.
    const uint8_t masks = pav_combine_negations(ev.value, ev.bit_size, PAV_COMBINE_EITHER);
    const uint64_t ineg = int_negation(ev.value, ev.bit_size);
    const uint64_t fneg = float_negation(ev.value, ev.bit_size);
    for (uint32_t i = 0; i < n; i++) {
      const pav_combine_value &c = cand[i];
      if (!remain.has(i) || c.bit_size != ev.bit_size)
        continue;
      const uint8_t m = masks & c.reached_by;
      // An exact match comes first, so no negation is used where none is needed. For a loaded
      // 32-bit 1, an integer candidate 0xffffffff matches as the integer negation and is read with
      // negate set.
      if (c.value == ev.value)
        users[num_users++] = {i, false, c.type};
      else if ((m & PAV_COMBINE_INT_NEG) && c.value == ineg)
        users[num_users++] = {i, true, PAV_COMBINE_INT_ONLY};
      else if ((m & PAV_COMBINE_FLOAT_NEG) && c.value == fneg)
        users[num_users++] = {i, true, PAV_COMBINE_FLOAT_ONLY};
      else
        continue;
      remain.clear(i);
      if (c.one_imm_ok && c.next_candidate)
        remain.clear(next_of(i)); // the other source keeps its immediate
    }
    ev.user_count = num_users - ev.user_start;
  }

  // 8. The promoted constants and where they must be loaded.
  const pav_idom_tree *idom = pav_backend_shader_idom(v);
  pav_combine_imm *imms = new_array<pav_combine_imm>(ctx, sol.count);
  pav_combine_use *uses = new_array<pav_combine_use>(ctx, num_users);
  uint32_t kept = 0;
  for (uint32_t e = 0; e < sol.count; e++) {
    const pav_combine_emit_value &ev = sol.values[e];
    // A value may end up with no users when values before it in the list have already served its
    // candidates.
    if (ev.user_count == 0)
      continue;
    pav_combine_imm imm = {};
    imm.value = ev.value;
    imm.size = uint8_t(ev.bit_size / 8);
    imm.first_ip = 0xffffffffu;
    imm.last_ip = 0;
    // Uses are stored at the same positions as the user records, so each constant has its own
    // slice of the one array.
    imm.uses = uses + ev.user_start;
    imm.reg_num = NO_REG;
    imm.order = e;
    for (uint32_t u = 0; u < ev.user_count; u++) {
      const pav_combine_user &user = users[ev.user_start + u];
      const pav_combine_value &c = cand[user.candidate];
      const pav_combine_insn_box &box = table.boxes[c.insn_box];
      imm.uses[imm.num_uses++] = {box.insn, c.src, user.negate, user.type};
      if (box.needs_register)
        imm.needs_register = true;
      else if (imm.coissue_uses < 0xffff)
        imm.coissue_uses++;
      if (u == 0) {
        imm.block = imm.first_use_block = box.block;
        imm.first_use = box.insn;
        imm.first_ip = imm.last_ip = box.ip;
        imm.single_block = true;
      } else {
        // The load block is narrowed to the nearest common dominator of the uses seen so far. With
        // uses in both arms of an if, it becomes a block ahead of the arms.
        pav_bblock *dom = pav_idom_tree_intersect(idom, imm.block, box.block);
        // This has to compare with the block from before the update below; after it, a use in
        // another block could go unnoticed.
        if (box.block != imm.block)
          imm.single_block = false;
        imm.block = dom;
        if (box.ip < imm.first_ip) {
          imm.first_ip = box.ip;
          imm.first_use = box.insn;
          imm.first_use_block = box.block;
        }
        if (box.ip > imm.last_ip)
          imm.last_ip = box.ip;
        if (dom != imm.first_use_block)
          imm.first_use = nullptr; // loaded at the end of the dominating block instead
      }
      if (box.insn->src[c.src].hw.type == PAV_TYPE_HF)
        imm.half_float = true;
    }
    // Co-issue alone pays for a load from four uses on.
    if (imm.needs_register || imm.coissue_uses > 3)
      imms[kept++] = imm;
  }
  if (kept == 0)
    return false;

  // 10-11. Order and registers.
  if (cfg->num_blocks > 1)
    std::sort(imms, imms + kept, pav_combine_imm_compare);
  assign_registers(v, imms, kept, ctx);

  // 12. The loads.
  bool rebuild = false;
  for (uint32_t k = 0; k < kept; k++) {
    const pav_combine_imm &imm = imms[k];
    pav_bblock *block = imm.block;
    nir_seq_link *cursor = nullptr;
    bool at_end = false;
    // first_use is set only when it lies in the load block itself, so a load right before it comes
    // ahead of all other uses.
    if (imm.first_use) {
      cursor = imm.first_use;
    } else if (starts_with(block, PAV_OPCODE_DO) && block->num + 1 < cfg->num_blocks) {
      pav_bblock *next = cfg->blocks[block->num + 1];
      if (starts_with(next, PAV_OPCODE_ENDIF) || starts_with(next, PAV_OPCODE_DO)) {
        at_end = true;
        rebuild = true; // the load now follows the do within its block
      } else {
        block = next;
        cursor = pav_bblock_first_insn(next);
      }
    } else {
      at_end = true;
    }
    if (at_end) {
      pav_ir_insn *last = pav_bblock_last_insn(block);
      // The load goes ahead of a closing branch, since code behind it would not belong to this
      // block. Without such a branch, inserting before the list's tail appends it.
      cursor = last && ends_block_flow(last) ? static_cast<nir_seq_link *>(last)
                                             : &block->instructions.tail;
    }
    emit_load(v, imm, block, cursor);
  }
  v->stats.promoted_constants = kept;

  // 13. The users read the registers.
  for (uint32_t k = 0; k < kept; k++) {
    const pav_combine_imm &imm = imms[k];
    for (uint32_t u = 0; u < imm.num_uses; u++) {
      const pav_combine_use &use = imm.uses[u];
      pav_scalar_reg &s = use.insn->src[use.src];
      unsigned type = s.hw.type;
      const unsigned bytes = type_size(type);
      // A select takes the type under which the match was made, because that type decides what
      // negate does: it flips the sign bit for F and gives the two's complement for D. A use that
      // fits either way keeps its type.
      if (use.insn->opcode == PAV_OPCODE_SEL) {
        if (use.type == PAV_COMBINE_INT_ONLY)
          type = pav_reg_type_for_bit_size(8 * bytes, PAV_TYPE_D);
        else if (use.type == PAV_COMBINE_FLOAT_ONLY)
          type = pav_reg_type_for_bit_size(8 * bytes, PAV_TYPE_F);
      } else if ((use.insn->opcode == PAV_OPCODE_SHL || use.insn->opcode == PAV_OPCODE_ASR) &&
                 use.negate) {
        type = pav_reg_type_for_bit_size(8 * bytes, PAV_TYPE_D);
      }
      pav_scalar_reg r;
      pav_scalar_reg_init(&r, PAV_VGRF, imm.reg_num, type);
      r.offset = imm.sub_offset;
      r.stride = 0;
      r.hw.negate = use.negate;
      // The source is replaced as a whole, so nothing of the old immediate remains; its type was
      // read before this point.
      s = r;
    }
  }

  // 14. Selects read their register in source 0.
  for (uint32_t b = 0; b < table.num_boxes; b++) {
    pav_scalar_insn *insn = table.boxes[b].insn;
    if (insn->opcode != PAV_OPCODE_SEL)
      continue;
    // If one source is negated under a new type, the other source and the destination follow it.
    // With mixed types the select would convert the value instead of copying its bits.
    if (insn->src[0].hw.negate) {
      insn->src[1].hw.type = insn->src[0].hw.type;
      insn->dst.hw.type = insn->src[0].hw.type;
    } else if (insn->src[1].hw.negate) {
      insn->src[0].hw.type = insn->src[1].hw.type;
      insn->dst.hw.type = insn->src[1].hw.type;
    }
    // Source 0 is still an immediate when its partner took the register, and an immediate may only
    // stand in source 1.
    if (insn->src[0].hw.file == PAV_IMMEDIATE_VALUE) {
      const pav_scalar_reg s0 = insn->src[0];
      insn->src[0] = insn->src[1];
      insn->src[1] = s0;
      // A predicated select picks by position, so the predicate is inverted with the swap:
      // choosing 1.0 over r5 becomes choosing r5 over 1.0 on the opposite condition. Minimum and
      // maximum do not depend on the order.
      if (!insn->cond_mod)
        insn->predicate_inverse = !insn->predicate_inverse;
    }
  }

  // 15.
  if (rebuild)
    rebuild_cfg(v);
  else
    v->drop_analyses(PAV_ANALYSIS_INSNS | PAV_ANALYSIS_VARIABLES);
  return true;
}

} // namespace

void pav_combine_add_candidate(pav_combine_table *table, pav_scalar_insn *insn, uint32_t ip,
                               unsigned src, bool one_imm_ok, pav_bblock *block,
                               const korva_device_info *devinfo) {
  add_candidate(table, insn, ip, src, one_imm_ok, block, devinfo, true);
}

void pav_combine_add_candidate_coissue(pav_combine_table *table, pav_scalar_insn *insn,
                                       uint32_t ip, unsigned src, pav_bblock *block,
                                       const korva_device_info *devinfo) {
  add_candidate(table, insn, ip, src, false, block, devinfo, false);
}

uint8_t pav_combine_negations(uint64_t value, unsigned bit_size, unsigned interp) {
  const uint64_t v = value & size_mask(bit_size);
  uint8_t mask = 0;
  if (interp != PAV_COMBINE_INT_ONLY && bit_size != 8 && !is_nan(v, bit_size))
    mask |= PAV_COMBINE_FLOAT_NEG;
  // Zero and the most negative number are their own two's complement, so a negated read would add
  // nothing. At 32 bits and under either interpretation, 0x3f800000 gives both flags and 0 only
  // the float one.
  if (interp != PAV_COMBINE_FLOAT_ONLY && v != 0 && v != sign_bit(bit_size))
    mask |= PAV_COMBINE_INT_NEG;
  return mask;
}

// For a 32-bit 1 and both flags this writes 1, 0x80000001 and 0xffffffff and returns 3. With the
// integer flag alone, 0xffffffff moves up to out[1].
unsigned pav_combine_reachable_values(uint64_t value, unsigned bit_size, unsigned mask,
                                      uint64_t out[3]) {
  unsigned count = 0;
  out[count++] = value & size_mask(bit_size);
  if (mask & PAV_COMBINE_FLOAT_NEG)
    out[count++] = float_negation(value, bit_size);
  if (mask & PAV_COMBINE_INT_NEG)
    out[count++] = int_negation(value, bit_size);
  return count;
}

// Works from the candidate's side: both negations undo themselves, so a loaded value that equals a
// negation of the candidate gives the candidate when it is negated.
bool pav_combine_reaching_value_exists(const pav_combine_value *candidate,
                                       const pav_combine_emit_value *values, unsigned count) {
  uint64_t reach[3];
  const unsigned k =
    pav_combine_reachable_values(candidate->value, candidate->bit_size, candidate->reached_by, reach);
  for (unsigned e = 0; e < count; e++) {
    if (values[e].bit_size != candidate->bit_size)
      continue;
    for (unsigned r = 0; r < k; r++)
      if (values[e].value == reach[r])
        return true;
  }
  return false;
}

bool pav_combine_imm_compare(const pav_combine_imm &a, const pav_combine_imm &b) {
  if (a.block->num != b.block->num)
    return a.block->num < b.block->num;
  if (a.last_ip != b.last_ip)
    return a.last_ip < b.last_ip;
  if (a.first_ip != b.first_ip)
    return a.first_ip < b.first_ip;
  // order differs for every constant, so no two compare equal and the result of std::sort, which
  // is not stable, is fixed.
  return a.order < b.order;
}

bool pav_fs_opt_combine_constants(pav_fs_visitor *v) {
  void *ctx = memctx_create(nullptr);
  if (!ctx)
    util_alloc_abort("constant combining");
  // run returns from several places, so the context is made and freed around it here.
  const bool progress = run(v, ctx);
  memctx_free(ctx);
  return progress;
}
