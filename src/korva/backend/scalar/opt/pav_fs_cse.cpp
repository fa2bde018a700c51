// Local common-subexpression elimination of the scalar IR. Within a block, an instruction that
// computes what an earlier one already computed is replaced by a copy: the first computation
// (the generator) is made to write a fresh virtual register, followed by a copy into its old
// destination, and every repeat becomes a copy from that register. Available expressions are
// kept in insertion order in a linear allocator of the block; they die when a source is
// overwritten or past its last use, when the flags they depend on change, and at a halt. A
// source past its last read in the block can match no later repeat in it (a repeat reads the
// same registers), so the pass finds the last reads in the block itself rather than building
// the live variables of the whole program after every change.
#include "korva/backend/scalar/opt/pav_fs_cse.h"

#include <cstring>
#include <vector>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/ir/pav_scalar_opcode_classes.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/linalloc.h"
#include "util/mem/memctx.h"

namespace {

bool is_fixed(unsigned file) {
  return file == PAV_ARCHITECTURE_REGISTER_FILE || file == PAV_GENERAL_REGISTER_FILE;
}

// The register one component (its span at width) further on.
pav_scalar_reg next_component(const pav_scalar_reg &r, unsigned width) {
  return pav_scalar_reg_byte_offset(r, pav_reg_region_span_bytes(r, width));
}

} // namespace

bool pav_fs_payload_sources_in_order(const pav_scalar_insn *insn, unsigned file) {
  if (insn->sources == 0)
    return false;
  pav_scalar_reg r = insn->src[0];
  for (unsigned i = 0; i < insn->sources; i++) {
    const pav_scalar_reg &s = insn->src[i];
    const unsigned bytes = pav_scalar_insn_src_bytes_read(insn, i);
    if (s.hw.file != file || s.hw.abs || s.hw.negate || !pav_scalar_reg_is_contiguous(s) ||
        pav_scalar_regions_overlap(insn->dst, insn->size_written, s, bytes))
      return false;
    r.hw.type = s.hw.type;
    if (!pav_scalar_reg_equal(s, r))
      return false;
    r = pav_scalar_reg_byte_offset(r, bytes);
  }
  return true;
}

bool pav_fs_cse_is_coalescing_payload(const pav_fs_visitor *v, const pav_scalar_insn *insn) {
  if (insn->opcode != PAV_OPCODE_LOAD_PAYLOAD || pav_scalar_insn_writes_partially(insn) ||
      insn->saturate || insn->dst.hw.file != PAV_VGRF ||
      !pav_fs_payload_sources_in_order(insn, PAV_VGRF))
    return false;
  const pav_scalar_reg &s0 = insn->src[0];
  return s0.offset == 0 && s0.hw.nr < v->alloc.count &&
         v->alloc.sizes[s0.hw.nr] * 32u == insn->size_written;
}

bool pav_fs_cse_is_expression(const pav_fs_visitor *v, const pav_scalar_insn *insn) {
  if (pav_scalar_insn_writes_partially(insn))
    return false;
  if (is_fixed(insn->dst.hw.file) && !pav_reg_is_null_arf(insn->dst.hw))
    return false;
  switch (insn->opcode) {
  case PAV_OPCODE_MOV: case PAV_OPCODE_SEL: case PAV_OPCODE_NOT: case PAV_OPCODE_AND:
  case PAV_OPCODE_OR: case PAV_OPCODE_XOR: case PAV_OPCODE_SHR: case PAV_OPCODE_SHL:
  case PAV_OPCODE_ASR: case PAV_OPCODE_CMP: case PAV_OPCODE_CMPN: case PAV_OPCODE_ADD:
  case PAV_OPCODE_MUL: case PAV_OPCODE_MULH: case PAV_OPCODE_FRC: case PAV_OPCODE_RNDU:
  case PAV_OPCODE_RNDD: case PAV_OPCODE_RNDE: case PAV_OPCODE_RNDZ: case PAV_OPCODE_LINE:
  case PAV_OPCODE_PLN: case PAV_OPCODE_MAD: case PAV_OPCODE_LRP: case PAV_OPCODE_LINTERP:
  case PAV_OPCODE_PACK: case PAV_OPCODE_FIND_LIVE_CHANNEL: case PAV_OPCODE_FIND_LAST_LIVE_CHANNEL:
  case PAV_OPCODE_LOAD_LIVE_CHANNELS: case PAV_OPCODE_BROADCAST: case PAV_OPCODE_MOV_INDIRECT:
  case PAV_OPCODE_UNIFORM_PULL_CONST: case PAV_OPCODE_VARYING_PULL_CONST_LOGICAL:
  case PAV_OPCODE_TEX_LOGICAL: case PAV_OPCODE_TXD_LOGICAL: case PAV_OPCODE_TXF_LOGICAL:
  case PAV_OPCODE_TXL_LOGICAL: case PAV_OPCODE_TXS_LOGICAL: case PAV_OPCODE_TXB_LOGICAL:
  case PAV_OPCODE_TXF_CMS_LOGICAL: case PAV_OPCODE_TXF_CMS_W_LOGICAL:
  case PAV_OPCODE_TXF_UMS_LOGICAL: case PAV_OPCODE_TXF_MCS_LOGICAL: case PAV_OPCODE_LOD_LOGICAL:
  case PAV_OPCODE_TG4_LOGICAL: case PAV_OPCODE_TG4_OFFSET_LOGICAL:
    return true;
  case PAV_OPCODE_RCP: case PAV_OPCODE_RSQ: case PAV_OPCODE_SQRT: case PAV_OPCODE_EXP2:
  case PAV_OPCODE_LOG2: case PAV_OPCODE_POW: case PAV_OPCODE_INT_QUOT: case PAV_OPCODE_INT_REM:
  case PAV_OPCODE_SIN: case PAV_OPCODE_COS:
    // The message form (an operand in message registers) stays.
    return insn->mlen < 2;
  case PAV_OPCODE_LOAD_PAYLOAD:
    return !pav_fs_cse_is_coalescing_payload(v, insn);
  default:
    return pav_scalar_insn_payload_from_grf(insn) && !pav_insn_has_visible_effects(insn) &&
           !pav_insn_is_volatile(insn);
  }
}

namespace {

bool fields_match(const pav_scalar_insn *a, const pav_scalar_insn *b) {
  return a->opcode == b->opcode && a->no_mask == b->no_mask && a->exec_size == b->exec_size &&
         a->group == b->group && a->saturate == b->saturate && a->predicate == b->predicate &&
         a->predicate_inverse == b->predicate_inverse && a->cond_mod == b->cond_mod &&
         a->flag_subreg == b->flag_subreg && a->dst.hw.type == b->dst.hw.type &&
         a->offset == b->offset && a->mlen == b->mlen && a->sfid == b->sfid &&
         a->desc == b->desc && a->size_written == b->size_written &&
         a->base_mrf == b->base_mrf && a->check_deps == b->check_deps &&
         a->has_side_effects == b->has_side_effects && a->eot == b->eot &&
         a->header_size == b->header_size && a->shadow_compare == b->shadow_compare &&
         a->interp_noperspective == b->interp_noperspective && a->target == b->target &&
         a->sources == b->sources;
}

bool eq(const pav_scalar_reg &a, const pav_scalar_reg &b) { return pav_scalar_reg_equal(a, b); }

// The sign a float product takes from one factor, and the factor without it: source 0 by its
// negate bit, an immediate source 1 also by its value.
bool split_sign(pav_scalar_reg *r, bool immediate_value) {
  bool sign = r->hw.negate;
  r->hw.negate = 0;
  if (immediate_value && r->hw.file == PAV_IMMEDIATE_VALUE && r->hw.f < 0.0f) {
    r->hw.f = -r->hw.f;
    sign = !sign;
  }
  return sign;
}

} // namespace

bool pav_fs_cse_insns_match(const pav_scalar_insn *a, const pav_scalar_insn *b, bool *negate) {
  if (!fields_match(a, b))
    return false;
  const pav_scalar_reg *x = a->src, *y = b->src;
  if (a->opcode == PAV_OPCODE_MAD)
    return eq(x[0], y[0]) && ((eq(x[1], y[1]) && eq(x[2], y[2])) || (eq(x[2], y[1]) && eq(x[1], y[2])));
  if (a->opcode == PAV_OPCODE_MUL && a->dst.hw.type == PAV_TYPE_F) {
    pav_scalar_reg x0 = x[0], x1 = x[1], y0 = y[0], y1 = y[1];
    const bool sx0 = split_sign(&x0, false), sx1 = split_sign(&x1, true);
    const bool sy0 = split_sign(&y0, false), sy1 = split_sign(&y1, true);
    *negate = sx0 ^ sx1 ^ sy0 ^ sy1;
    // A saturated product clamps away its sign: the negation of one is no copy of the other.
    if ((sx0 ^ sx1) != (sy0 ^ sy1) && (a->saturate || b->saturate))
      return false;
    return (eq(x0, y0) && eq(x1, y1)) || (eq(x1, y0) && eq(x0, y1));
  }
  if (pav_insn_operands_commute(a))
    return (eq(x[0], y[0]) && eq(x[1], y[1])) || (eq(x[1], y[0]) && eq(x[0], y[1]));
  for (unsigned i = 0; i < a->sources; i++)
    if (!eq(x[i], y[i]))
      return false;
  return true;
}

void pav_fs_cse_copy_result(const pav_scalar_builder *b, const pav_scalar_insn *insn,
                            pav_scalar_reg t, bool negate) {
  const unsigned written = pav_scalar_insn_dst_regs_written(insn);
  const unsigned per_component =
      (pav_reg_region_span_bytes(insn->dst, insn->exec_size) + 31) / 32;
  const unsigned width = b->dispatch_width;
  pav_scalar_insn copy;

  if (insn->opcode == PAV_OPCODE_LOAD_PAYLOAD || written != per_component) {
    const bool payload = insn->opcode == PAV_OPCODE_LOAD_PAYLOAD;
    const unsigned n = payload ? insn->sources : (per_component ? written / per_component : 0);
    const unsigned headers = payload ? insn->header_size : 0;
    auto *srcs = (pav_scalar_reg *)memctx_alloc_array(b->shader->mem_ctx, sizeof(pav_scalar_reg),
                                                      n ? n : 1);
    if (!srcs)
      util_alloc_abort("common-subexpression copy");
    uint32_t bytes = headers * 32;
    for (unsigned i = 0; i < n; i++) {
      if (i < headers) {
        srcs[i] = t;
        t.offset = uint16_t(t.offset + 32);
        continue;
      }
      if (payload)
        t.hw.type = insn->src[i].hw.type;
      // A part the repeat leaves alone (an unused source) stays unused in the copy.
      srcs[i] = payload && insn->src[i].hw.file == PAV_BAD_FILE ? pav_bad_reg : t;
      bytes += width * unsigned(pav_reg_type_byte_size(t.hw.type)) * insn->dst.stride;
      t = next_component(t, width);
    }
    pav_scalar_insn_init_with_srcs(&copy, PAV_OPCODE_LOAD_PAYLOAD, width, insn->dst, srcs, n);
    copy.header_size = uint8_t(headers);
    copy.size_written = bytes;
    memctx_free(srcs);
  } else {
    t.hw.negate = negate;
    pav_scalar_insn_init_1src(&copy, PAV_OPCODE_MOV, width, insn->dst, t);
  }
  pav_scalar_insn *emitted = pav_scalar_builder_emit(b, &copy);
  pav_scalar_insn_free_srcs(&copy);
  emitted->group = insn->group;
  emitted->no_mask = insn->no_mask;
}

namespace {

// What the tests of whether a later instruction kills the expression need of its generator,
// found once when the entry is made: the generator's sources and flag use do not change while
// it is available (only its destination, when a repeat first reuses it).
struct pav_cse_entry : nir_seq_link {
  pav_scalar_insn *origin_insn;
  pav_scalar_reg tmp;        // the bad register until the value is reused
  const uint32_t *src_bytes; // bytes each source of the generator reads
  int32_t last_use_ip;       // the earliest last use among its virtual-register sources
  uint64_t vgrf_sources;     // bit nr % 64 of each virtual-register source
  uint32_t other_files;      // bit file of each source of another file
  bool reads_flags;
  bool writes_flags;

  // Whether a write of dst may overlap a source: a region overlaps only one of its own file,
  // and of a virtual register only its own number.
  bool may_overwrite_source(const pav_scalar_reg &dst) const {
    return dst.hw.file == PAV_VGRF ? (vgrf_sources >> (dst.hw.nr % 64)) & 1
                                   : (other_files >> dst.hw.file) & 1;
  }
};

// A builder inserting before cursor without renumbering: the caller counts what it inserts in
// the block's ips and pending shift, and the pass catches the later blocks up once at its end.
pav_scalar_builder builder_at(pav_fs_visitor *v, nir_seq_link *cursor,
                              const pav_scalar_insn *like) {
  return {v, nullptr, cursor, like->exec_size, like->group, bool(like->no_mask), like->annotation,
          like->annotation_ir};
}

void count_inserted(pav_bblock *block) {
  block->end_ip++;
  block->end_ip_delta++;
}

// A new available expression of generator g, from the block's linear allocator (entries are
// dropped with the block's memory, not one by one); last_use(nr) is the last ip at which
// virtual register nr is read (PAV_LIVENESS_NO_IP when unknown).
template <typename LastUse>
pav_cse_entry *new_entry(const pav_fs_visitor *v, const LastUse &last_use,
                         linalloc_context *lin, pav_scalar_insn *g) {
  auto *e = (pav_cse_entry *)linalloc_alloc(lin, sizeof(pav_cse_entry));
  auto *bytes = (uint32_t *)linalloc_alloc_array(lin, sizeof(uint32_t), g->sources ? g->sources : 1);
  if (!e || !bytes)
    util_alloc_abort("common-subexpression elimination");
  e->origin_insn = g;
  e->tmp = pav_bad_reg;
  e->last_use_ip = PAV_LIVENESS_NO_IP;
  e->vgrf_sources = 0;
  e->other_files = 0;
  for (unsigned i = 0; i < g->sources; i++) {
    const pav_scalar_reg &s = g->src[i];
    bytes[i] = pav_scalar_insn_src_bytes_read(g, i);
    if (s.hw.file == PAV_VGRF)
      e->vgrf_sources |= uint64_t(1) << (s.hw.nr % 64);
    else
      e->other_files |= 1u << s.hw.file;
    if (s.hw.file == PAV_VGRF && last_use(s.hw.nr) < e->last_use_ip)
      e->last_use_ip = last_use(s.hw.nr);
  }
  e->src_bytes = bytes;
  e->reads_flags = pav_scalar_insn_flags_read_mask(g, v->devinfo) != 0;
  e->writes_flags = pav_scalar_insn_flags_written_mask(g, v->devinfo) != 0;
  return e;
}

// Whether inst at number ip ends the expression: it changes flags the generator reads or
// writes otherwise, it overwrites a source, or a source is past its last use.
// inst_writes_flags: whether inst writes flag bytes (the same for every expression tested).
bool kills(const pav_scalar_insn *inst, bool inst_writes_flags, const pav_cse_entry *e,
           int32_t ip) {
  const pav_scalar_insn *g = e->origin_insn;
  if (inst_writes_flags) {
    bool scratch = false;
    if (e->reads_flags)
      return true;
    if (e->writes_flags && !pav_fs_cse_insns_match(inst, g, &scratch))
      return true;
  }
  if (e->last_use_ip < ip)
    return true;
  if (!e->may_overwrite_source(inst->dst))
    return false;
  for (unsigned i = 0; i < g->sources; i++)
    if (pav_scalar_regions_overlap(inst->dst, inst->size_written, g->src[i], e->src_bytes[i]))
      return true;
  return false;
}

template <typename LastUse>
bool cse_block(pav_fs_visitor *v, const LastUse &last_use, pav_bblock *block, int32_t *ip) {
  void *ctx = memctx_create(nullptr);
  linalloc_context *lin = ctx ? linalloc_create(ctx) : nullptr;
  if (!lin)
    util_alloc_abort("common-subexpression elimination");
  nir_seq_list aeb;
  nir_seq_list_init(&aeb);
  bool progress = false;

  for (nir_seq_link *n = nir_seq_list_first(&block->instructions); n; n = nir_seq_link_next(n)) {
    auto *inst = static_cast<pav_scalar_insn *>(n);
    if (pav_fs_cse_is_expression(v, inst)) {
      bool negate = false;
      const bool null_dst = pav_reg_is_null_arf(inst->dst.hw);
      pav_cse_entry *found = nullptr;
      for (nir_seq_link *e = nir_seq_list_first(&aeb); e; e = nir_seq_link_next(e)) {
        auto *entry = static_cast<pav_cse_entry *>(e);
        // Expressions of another opcode never match (the first test of the match, made here
        // without a call).
        if (entry->origin_insn->opcode != inst->opcode)
          continue;
        // A generator that kept no result cannot serve a repeat that needs one.
        if (pav_reg_is_null_arf(entry->origin_insn->dst.hw) && !null_dst)
          continue;
        if (pav_fs_cse_insns_match(inst, entry->origin_insn, &negate)) {
          found = entry;
          break;
        }
      }
      if (!found) {
        const pav_scalar_reg &s0 = inst->src[0];
        if (inst->opcode != PAV_OPCODE_MOV ||
            (s0.hw.file == PAV_IMMEDIATE_VALUE && s0.hw.type == PAV_TYPE_VF)) {
          nir_seq_list_push_tail(&aeb, new_entry(v, last_use, lin, inst));
        }
      } else {
        progress = true;
        pav_scalar_insn *g = found->origin_insn;
        if (found->tmp.hw.file == PAV_BAD_FILE && !pav_reg_is_null_arf(g->dst.hw)) {
          const uint32_t regs = pav_scalar_insn_dst_regs_written(g);
          pav_scalar_reg t;
          pav_scalar_reg_init(&t, PAV_VGRF, pav_vgrf_alloc_new(&v->alloc, regs), g->dst.hw.type);
          found->tmp = t;
          const pav_scalar_builder after = builder_at(v, g->next, g);
          pav_fs_cse_copy_result(&after, g, t, false);
          count_inserted(block);
          g->dst = t;
        }
        if (!null_dst) {
          const pav_scalar_builder before = builder_at(v, inst, inst);
          pav_fs_cse_copy_result(&before, inst, found->tmp, negate);
          count_inserted(block);
        }
        nir_seq_link *p = nir_seq_link_prev(inst);
        pav_insn_unlink(inst, block, true);
        inst = static_cast<pav_scalar_insn *>(p);
        n = p;
      }
    }

    if (inst->opcode == PAV_OPCODE_HALT || inst->opcode == PAV_OPCODE_HALT_TARGET) {
      nir_seq_list_init(&aeb);
    } else {
      nir_seq_link *next_entry;
      const bool writes_flags = pav_scalar_insn_flags_written_mask(inst, v->devinfo) != 0;
      for (nir_seq_link *e = nir_seq_list_first(&aeb); e; e = next_entry) {
        next_entry = nir_seq_link_next(e);
        if (kills(inst, writes_flags, static_cast<pav_cse_entry *>(e), *ip))
          nir_seq_link_remove(e);
      }
    }
    (*ip)++;
  }
  memctx_free(ctx);
  return progress;
}

// The last read of each virtual register in the block being walked, by ip: an entry of one
// register holds only while its block is the one walked.
struct block_reads {
  struct read {
    int32_t block;
    int32_t ip;
  };
  std::vector<read> last;
  int32_t block = -1;

  explicit block_reads(uint32_t vgrfs) : last(vgrfs, read{-1, 0}) {}
  // Notes the reads of block number b, whose first instruction is numbered ip.
  void scan(const pav_bblock *bb, int32_t b, int32_t ip) {
    block = b;
    for (nir_seq_link *n = nir_seq_list_first(&bb->instructions); n; n = nir_seq_link_next(n), ip++) {
      const auto *insn = static_cast<const pav_scalar_insn *>(n);
      for (unsigned i = 0; i < insn->sources; i++)
        if (insn->src[i].hw.file == PAV_VGRF && insn->src[i].hw.nr < last.size())
          last[insn->src[i].hw.nr] = {b, ip};
    }
  }
  int32_t operator()(uint32_t nr) const {
    return nr < last.size() && last[nr].block == block ? last[nr].ip : PAV_LIVENESS_NO_IP;
  }
};

} // namespace

bool pav_fs_opt_cse_block(pav_fs_visitor *v, const pav_scalar_liveness *l, pav_bblock *block,
                          int32_t *ip) {
  return cse_block(v, [l](uint32_t nr) {
    return int32_t(nr) < l->vgrf_count ? l->vgrf_last_ip[nr] : PAV_LIVENESS_NO_IP;
  }, block, ip);
}

bool pav_fs_opt_cse(pav_fs_visitor *v) {
  pav_cfg *cfg = v->cfg;
  if (!cfg || cfg->num_blocks == 0)
    return false;
  bool progress = false;
  int32_t ip = 0;
  block_reads reads(v->alloc.count);
  for (int32_t b = 0; b < cfg->num_blocks; b++) {
    reads.scan(cfg->blocks[b], b, ip);
    progress |= cse_block(v, reads, cfg->blocks[b], &ip);
  }
  // Copies and removals shifted the later blocks' ips only as pending counts: one walk applies
  // them, instead of one per edit.
  pav_cfg_apply_ip_deltas(cfg);
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSNS | PAV_ANALYSIS_VARIABLES);
  return progress;
}
