// Local common-subexpression elimination of the vec4 IR. Available expressions are kept in
// insertion order in a scratch memory context of the block; they die when a register they read
// is written or past its last use, and when the flag they depend on changes.
#include "korva/backend/vec4/opt/pav_vec4_cse.h"

#include <algorithm>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/vec4/ir/pav_vec4_analyses.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

// Accepts only unpredicated, non-message instructions whose result depends on their operands.
// Destinations in hardware registers are refused, except the null register, which lets comparisons
// made just for the flag take part.
bool is_expression(const pav_vec4_insn *insn) {
  if (insn->predicate || insn->mlen)
    return false;
  const pav_vec4_dst &d = insn->dst;
  if ((d.file == PAV_ARCHITECTURE_REGISTER_FILE || d.file == PAV_GENERAL_REGISTER_FILE) &&
      !pav_reg_is_null_arf(d))
    return false;
  switch (insn->opcode) {
  case PAV_OPCODE_MOV: case PAV_OPCODE_SEL: case PAV_OPCODE_NOT: case PAV_OPCODE_AND:
  case PAV_OPCODE_OR: case PAV_OPCODE_XOR: case PAV_OPCODE_SHR: case PAV_OPCODE_SHL:
  case PAV_OPCODE_ASR: case PAV_OPCODE_CMP: case PAV_OPCODE_CMPN: case PAV_OPCODE_ADD:
  case PAV_OPCODE_MUL: case PAV_OPCODE_MULH: case PAV_OPCODE_FRC: case PAV_OPCODE_RNDU:
  case PAV_OPCODE_RNDD: case PAV_OPCODE_RNDE: case PAV_OPCODE_RNDZ: case PAV_OPCODE_LINE:
  case PAV_OPCODE_PLN: case PAV_OPCODE_MAD: case PAV_OPCODE_LRP: case PAV_OPCODE_FIND_LIVE_CHANNEL:
  case PAV_OPCODE_BROADCAST: case PAV_OPCODE_UNPACK_UNIFORM:
  case PAV_OPCODE_TCS_SET_INPUT_URB_OFFSETS: case PAV_OPCODE_TCS_SET_OUTPUT_URB_OFFSETS:
  // The math opcodes only as instructions, never as messages (mlen 0 above).
  case PAV_OPCODE_RCP: case PAV_OPCODE_RSQ: case PAV_OPCODE_SQRT: case PAV_OPCODE_EXP2:
  case PAV_OPCODE_LOG2: case PAV_OPCODE_POW: case PAV_OPCODE_INT_QUOT: case PAV_OPCODE_INT_REM:
  case PAV_OPCODE_SIN: case PAV_OPCODE_COS:
    return true;
  default:
    return false;
  }
}

// The write masks are compared one way only: a may write fewer channels than b. A repeat writing x
// (1) fits a generator writing xy (3) because 1 & ~3 is 0, while the reverse leaves 2 and fails.
// Callers must therefore pass the repeat first.
bool fields_match(const pav_vec4_insn *a, const pav_vec4_insn *b) {
  return a->opcode == b->opcode && a->saturate == b->saturate && a->predicate == b->predicate &&
         a->predicate_inverse == b->predicate_inverse && a->cond_mod == b->cond_mod &&
         a->flag_subreg == b->flag_subreg && a->dst.type == b->dst.type &&
         a->offset == b->offset && a->mlen == b->mlen && a->base_mrf == b->base_mrf &&
         a->header_size == b->header_size && a->shadow_compare == b->shadow_compare &&
         a->no_mask == b->no_mask && a->size_written == b->size_written &&
         a->exec_size == b->exec_size && a->group == b->group &&
         (a->dst.writemask & ~b->dst.writemask) == 0;
}

// A VF immediate with the bytes of the channels outside mask cleared.
pav_vec4_src vf_in_channels(pav_vec4_src s, unsigned mask) {
  // Channel c sits in byte c: with only x in the mask, 0x40302010 becomes 0x00000010.
  for (unsigned c = 0; c < 4; c++)
    if (!(mask >> c & 1))
      s.ud &= ~(0xffu << (8 * c));
  return s;
}

struct pav_cse_entry : nir_seq_link {
  pav_vec4_insn *generator;
  pav_vec4_src tmp; // the bad file until the value is reused
};

// The copies of a value of insn's shape from t into dst, one per vec4 component group, each
// inserted before cursor (or after position when cursor is null).
void copy_result(pav::vec4_visitor *v, pav_bblock *block, const pav_vec4_insn *insn,
                 pav_vec4_src t, pav_vec4_dst dst, pav_ir_insn *cursor, pav_ir_insn *position) {
  const unsigned tsize = unsigned(pav_reg_type_byte_size(dst.type));
  // A copy covers one vec4 group: 8 channels of a 4-byte type make 32 bytes, so a result of 64
  // bytes needs two movs. The division rounds up, and a zero size yields none.
  const unsigned per_copy = insn->exec_size * tsize;
  const unsigned n = per_copy ? (insn->size_written + per_copy - 1) / per_copy : 0;
  for (unsigned j = 0; j < n; j++) {
    pav_vec4_src from = t;
    pav_vec4_dst to = dst;
    // One group is a vec4 of each vertex the instruction runs (one vec4 of a uniform).
    auto group = [&](unsigned file) { return file == PAV_UNIFORM ? 4u : std::max(4u, unsigned(insn->exec_size)); };
    // Offsets advance by whole groups: 8 * 4 = 32 bytes for a register at execution size 8, but 4
    // * 4 = 16 for a uniform, which has a single vec4.
    from.offset = uint16_t(from.offset + j * group(from.file) * unsigned(pav_reg_type_byte_size(from.type)));
    to.offset = uint16_t(to.offset + j * group(to.file) * tsize);
    pav_vec4_insn *mov = pav_vec4_make_mov(v, to, from);
    // The mov has to run for the same channels as the instruction it stands in for, or it would
    // write too many or too few of them.
    mov->exec_size = insn->exec_size;
    mov->group = insn->group;
    mov->no_mask = insn->no_mask;
    mov->size_written = per_copy;
    if (cursor)
      pav_insn_insert_before(cursor, block, mov);
    else
      pav_insn_insert_after(position, block, mov);
  }
}

// Decides whether expression g is still available after inst. It is also asked about g itself
// right after g is recorded, so an add that overwrites one of its own operands is dropped at once.
bool kills(const pav::vec4_visitor *v, const pav_vec4_liveness *l, const pav_vec4_insn *inst,
           const pav_vec4_insn *g, int32_t ip) {
  const korva_device_info *devinfo = v->devinfo;
  if (pav_vec4_insn_writes_flag(inst, devinfo)) {
    if (g->predicate || g->opcode == PAV_OPCODE_UNPACK_FLAGS_SIMD4X2)
      return true;
    // Reusing a flag-writing generator also reuses its flag, so another flag write in between ends
    // it. A matching instruction leaves the same flag and does not.
    if (pav_vec4_insn_writes_flag(g, devinfo) && !pav_vec4_cse_insns_match(inst, g))
      return true;
  }
  for (const pav_vec4_src &s : g->src) {
    // Offset and channels are ignored, so a write to an unrelated part of the same register also
    // ends the expression.
    if (s.file == inst->dst.file && s.nr == inst->dst.nr)
      return true;
    if (s.file == PAV_VGRF && s.nr < v->alloc.count) {
      // A register has eight 4-byte variables: base 3 and byte offset 16 give 8 * 3 + 16 / 4 = 28.
      // The count is cut at num_vars to keep the range query within the liveness data.
      const int32_t var = int32_t(8 * v->alloc.offsets[s.nr] + s.offset / 4);
      const int32_t n = var < l->num_vars ? (l->num_vars - var < 8 ? l->num_vars - var : 8) : 0;
      if (n > 0 && pav_vec4_liveness_range_end(l, var, n) < ip)
        return true;
    }
  }
  return false;
}

void drop_entry(nir_seq_link *e) {
  nir_seq_link_remove(e);
  memctx_free(e);
}

} // namespace

bool pav_vec4_cse_insns_match(const pav_vec4_insn *a, const pav_vec4_insn *b) {
  if (!fields_match(a, b))
    return false;
  const pav_vec4_src *x = a->src, *y = b->src;
  auto eq = [](const pav_vec4_src &p, const pav_vec4_src &q) { return pav_vec4_src_same(p, q); };
  // Sources 1 and 2 are the factors of the product and may trade places; source 0, the addend, may
  // not.
  if (a->opcode == PAV_OPCODE_MAD)
    return eq(x[0], y[0]) && ((eq(x[1], y[1]) && eq(x[2], y[2])) || (eq(x[2], y[1]) && eq(x[1], y[2])));
  // Bytes for channels that a does not write cannot affect its result, so two VF immediates
  // differing only in w match when a writes xyz.
  if (a->opcode == PAV_OPCODE_MOV && x[0].file == PAV_IMMEDIATE_VALUE && x[0].type == PAV_TYPE_VF)
    return eq(vf_in_channels(x[0], a->dst.writemask), vf_in_channels(y[0], a->dst.writemask));
  if (pav_insn_operands_commute(a))
    return (eq(x[0], y[0]) && eq(x[1], y[1])) || (eq(x[1], y[0]) && eq(x[0], y[1]));
  return eq(x[0], y[0]) && eq(x[1], y[1]) && eq(x[2], y[2]);
}

// Walks the block once. Each expression is either recorded in the list or replaced by a copy of an
// earlier one, and the list is then purged of whatever the instruction invalidated.
bool pav_vec4_opt_cse_block(pav::vec4_visitor *v, pav_bblock *block, const pav_vec4_liveness *l) {
  void *ctx = memctx_create(nullptr);
  if (!ctx)
    util_alloc_abort("vec4 common-subexpression elimination");
  nir_seq_list aeb;
  nir_seq_list_init(&aeb);
  bool progress = false;
  // start_ip is read just below, so the instruction numbers have to be brought up to date first.
  pav_cfg_settle_ips(block->cfg);
  int32_t ip = block->start_ip;

  for (nir_seq_link *n = nir_seq_list_first(&block->instructions); n; n = nir_seq_link_next(n)) {
    auto *inst = static_cast<pav_vec4_insn *>(static_cast<pav_ir_insn *>(n));
    if (is_expression(inst)) {
      const bool null_dst = pav_reg_is_null_arf(inst->dst);
      pav_cse_entry *found = nullptr;
      for (nir_seq_link *e = nir_seq_list_first(&aeb); e; e = nir_seq_link_next(e)) {
        auto *entry = static_cast<pav_cse_entry *>(e);
        // A generator that kept no result cannot serve a repeat that needs one.
        if (pav_reg_is_null_arf(entry->generator->dst) && !null_dst)
          continue;
        if (pav_vec4_cse_insns_match(inst, entry->generator)) {
          found = entry;
          break;
        }
      }
      if (!found) {
        const pav_vec4_src &s0 = inst->src[0];
        // An ordinary mov is already as cheap as the copy that would replace it, so only moves of
        // a VF immediate are recorded.
        if (inst->opcode != PAV_OPCODE_MOV ||
            (s0.file == PAV_IMMEDIATE_VALUE && s0.type == PAV_TYPE_VF)) {
          auto *entry = static_cast<pav_cse_entry *>(memctx_zalloc(ctx, sizeof(pav_cse_entry)));
          if (!entry)
            util_alloc_abort("vec4 common-subexpression elimination");
          entry->generator = inst;
          pav_vec4_src_init(&entry->tmp);
          nir_seq_list_push_tail(&aeb, entry);
        }
      } else {
        progress = true;
        pav_vec4_insn *g = found->generator;
        // Done at the first reuse only: later repeats find tmp set and share the same register. A
        // generator into the null register has no value to keep, and its repeats are just removed.
        if (found->tmp.file == PAV_BAD_FILE && !pav_reg_is_null_arf(g->dst)) {
          const uint32_t regs = (g->dst.offset % 32 + g->size_written + 31) / 32;
          pav_vec4_src t = pav_vec4_src_from_type(PAV_VGRF, pav_vgrf_alloc_new(&v->alloc, regs ? regs : 1), nullptr);
          t.type = inst->dst.type;
          // The temporary holds the channels the generator computes, and the copies read only
          // those: a conditional modifier sets no further flag channels, and no channel is read
          // that nothing wrote.
          t.swizzle = pav_vec4_swizzle_for_mask(g->dst.writemask) & 0xff;
          found->tmp = t;
          // The copy must be made while g->dst still names the old destination; the next statement
          // redirects it. Instructions between the generator and the repeat keep finding the value
          // where they expect it.
          copy_result(v, block, g, t, g->dst, nullptr, g);
          g->dst = pav_vec4_dst_from_src(t);
        }
        // A repeat into the null register wanted only the flag, which still holds the generator's
        // result since the entry survived the purge, so no copy is needed.
        if (!null_dst)
          copy_result(v, block, inst, found->tmp, inst->dst, inst, nullptr);
        // The predecessor exists because the generator stands earlier in this block. Stepping back
        // to it lets the loop continue after the removed instruction, and when a copy was inserted
        // it is that copy, whose write the purge below then takes into account.
        nir_seq_link *p = nir_seq_link_prev(inst);
        pav_insn_unlink(inst, block, false);
        inst = static_cast<pav_vec4_insn *>(static_cast<pav_ir_insn *>(p));
        n = p;
      }
    }
    nir_seq_link *next_entry;
    for (nir_seq_link *e = nir_seq_list_first(&aeb); e; e = next_entry) {
      // The link is read before the entry is possibly freed.
      next_entry = nir_seq_link_next(e);
      if (kills(v, l, inst, static_cast<pav_cse_entry *>(e)->generator, ip))
        drop_entry(e);
    }
    // Counts once per instruction the block had at the start; the inserted copies lie behind the
    // walk and are not counted.
    ip++;
  }
  // Frees the context together with the entries still in the list.
  memctx_free(ctx);
  return progress;
}

bool pav_vec4_opt_cse(pav::vec4_visitor *v) {
  pav_backend_shader_ensure_cfg(v);
  pav_cfg *cfg = v->cfg;
  if (cfg->num_blocks == 0)
    return false;
  // Computed once and shared by all the blocks, so the analyses may be dropped only after the last
  // block is done.
  const pav_vec4_liveness *l = pav_vec4_visitor_liveness(v);
  bool progress = false;
  for (int32_t b = 0; b < cfg->num_blocks; b++)
    progress |= pav_vec4_opt_cse_block(v, cfg->blocks[b], l);
  // New temporaries add variables as well as instructions, so both kinds of analysis are out of
  // date.
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSNS | PAV_ANALYSIS_VARIABLES);
  return progress;
}
