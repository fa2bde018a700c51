// Register coalescing of the vec4 path: a move of a virtual register that dies at the move is
// removed by making the instructions that computed the register (in the move's block, before
// it) write the move's destination directly, their channels remapped through the move's
// swizzle. Moves of a register onto itself go too.
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/vec4/ir/pav_vec4_analyses.h"
#include "korva/backend/vec4/opt/pav_vec4_passes.h"

namespace {

// Visits each block's moves in order and, for a candidate, scans backwards from it until every
// channel it reads has been written or something stands in the way. is_candidate and the live
// ranges decide whether a scan is worthwhile, writer_blocks judges the instructions that produce
// the value, and interferes judges those the value would have to be moved across. Nothing is
// modified until the scan has accounted for all channels; a second, forward walk from where it
// stopped then redirects the writers, and the move is unlinked.
pav_vec4_insn *as_insn(nir_seq_link *l) {
  return l ? static_cast<pav_vec4_insn *>(static_cast<pav_ir_insn *>(l)) : nullptr;
}

bool is_candidate(const pav_vec4_insn *mov) {
  const pav_vec4_src &s = mov->src[0];
  // The writers take over the destination as it stands, so a move that converts, negates, takes an
  // absolute value, is predicated or addresses indirectly does more than a rename could express.
  return mov->opcode == PAV_OPCODE_MOV &&
         (mov->dst.file == PAV_VGRF || mov->dst.file == PAV_MESSAGE_REGISTER_FILE) &&
         mov->predicate == PAV_PREDICATE_NONE && s.file == PAV_VGRF && s.type == mov->dst.type &&
         !s.abs && !s.negate && !s.rel_addr;
}

bool is_self_copy(const pav_vec4_insn *mov) {
  const pav_vec4_src &s = mov->src[0];
  if (mov->dst.file != s.file || mov->dst.nr != s.nr || mov->dst.offset != s.offset)
    return false;
  // Only written channels must map to themselves: with mask xy, swizzle xyxx qualifies although
  // its last two slots do not match.
  for (unsigned c = 0; c < 4; c++)
    if ((mov->dst.writemask & (1u << c)) && pav_swz(s.swizzle, c) != c)
      return false;
  return true;
}

bool sends(const pav_vec4_insn *insn) { return insn->mlen > 0; }

// Why a writer of the copied value cannot take the move's destination.
bool writer_blocks(const pav::vec4_visitor *v, const pav_vec4_insn *scan, const pav_vec4_insn *mov,
                   bool to_mrf, unsigned chans_needed) {
  if (to_mrf && (sends(scan) || (v->devinfo->ver == 6 && pav_insn_is_math(scan))))
    return true;
  if (scan->opcode == PAV_OPCODE_UNPACK_FLAGS_SIMD4X2)
    return true;
  // Clamping depends on the type, so a writer of another type is acceptable only if it is a raw
  // move, whose two types can be changed together when it is rewritten.
  if (mov->saturate && scan->dst.type != mov->dst.type &&
      !(scan->opcode == PAV_OPCODE_MOV && scan->dst.type == scan->src[0].type))
    return true;
  if (pav_reg_type_byte_size(scan->src[0].type) != pav_reg_type_byte_size(mov->src[0].type))
    return true;
  if (scan->size_written != mov->size_written)
    return true;
  if (!pav_vec4_insn_can_remap_channels(scan, v->devinfo, mov->dst.writemask, mov->src[0].swizzle,
                                        chans_needed))
    return true;
  // At most eight components may be written: 32 bytes of a 4-byte type or 64 bytes of an 8-byte
  // one pass, 64 bytes of a 4-byte type do not. The offsets must be equal because the rewriting
  // walk finds writers by that exact offset.
  const unsigned dst_size = unsigned(pav_reg_type_byte_size(scan->dst.type));
  if ((scan->size_written + dst_size - 1) / dst_size > 8 || scan->dst.offset != mov->src[0].offset)
    return true;
  return false;
}

// Whether an instruction between a writer and the move makes the rewrite unsafe.
bool interferes(const pav_vec4_insn *scan, const pav_vec4_insn *mov, bool to_mrf) {
  const unsigned src_bytes = pav_vec4_insn_bytes_read(mov, 0);
  // Another reader of the copied register would no longer find the value there once the writers
  // are redirected.
  for (unsigned i = 0; i < 3; i++)
    if (scan->src[i].file != PAV_BAD_FILE &&
        pav_reg_regions_intersect(scan->src[i], pav_vec4_insn_bytes_read(scan, i), mov->src[0],
                                  src_bytes))
      return true;
  // A write to the same destination channels in between would overwrite the value that now arrives
  // earlier; disjoint channels do no harm.
  if (pav_reg_regions_intersect(scan->dst, scan->size_written, mov->dst, mov->size_written) &&
      (scan->dst.writemask & mov->dst.writemask))
    return true;
  if (to_mrf && sends(scan)) {
    // A send reads its message registers implicitly, so no source operand shows it: base 2 with
    // length 3 covers registers 2, 3 and 4. A negative base means there is no such range.
    const int first = scan->base_mrf;
    if (first >= 0 && mov->dst.nr >= unsigned(first) && mov->dst.nr < unsigned(first + scan->mlen))
      return true;
  } else {
    // Readers of the destination still expect its old contents, which an earlier write would
    // destroy.
    for (unsigned i = 0; i < 3; i++)
      if (scan->src[i].file != PAV_BAD_FILE &&
          pav_reg_regions_intersect(scan->src[i], pav_vec4_insn_bytes_read(scan, i), mov->dst,
                                    mov->size_written))
        return true;
  }
  return false;
}

} // namespace

bool pav_vec4_opt_register_coalesce(pav::vec4_visitor *v) {
  pav_backend_shader_ensure_cfg(v);
  // Positions count the instructions as the live variables saw them, removed ones included.
  const pav_vec4_liveness *live = pav_vec4_visitor_liveness(v);
  int32_t ip = -1;
  bool progress = false;
  for (int32_t b = 0; b < v->cfg->num_blocks; b++) {
    pav_bblock *block = v->cfg->blocks[b];
    nir_seq_link *next;
    for (nir_seq_link *l = nir_seq_list_first(&block->instructions); l; l = next) {
      next = nir_seq_link_next(l);
      pav_vec4_insn *mov = as_insn(l);
      ip++;
      if (!is_candidate(mov))
        continue;
      if (is_self_copy(mov)) {
        pav_insn_unlink(mov, block, false);
        progress = true;
        continue;
      }
      const bool to_mrf = mov->dst.file == PAV_MESSAGE_REGISTER_FILE;
      const pav_vec4_src &src = mov->src[0];
      // Eight variables make up one 32-byte register: allocation offset 3 and byte offset 32 give
      // 8 x 3 + 8 = 32, so variables 32 to 39 are tested. Any use after the move rules it out.
      const int32_t first_var = int32_t(8 * v->alloc.offsets[src.nr] + src.offset / 4);
      if (pav_vec4_liveness_range_end(live, first_var, 8) > ip)
        continue;

      // These are source channels, not destination ones: a move to xy with swizzle zwzz needs z
      // and w, mask 12.
      unsigned needed = 0;
      for (unsigned c = 0; c < 4; c++)
        if (mov->dst.writemask & (1u << c))
          needed |= 1u << pav_swz(src.swizzle, c);
      unsigned left = needed;
      const unsigned src_bytes = pav_vec4_insn_bytes_read(mov, 0);
      pav_vec4_insn *start = nullptr;
      for (pav_vec4_insn *scan = as_insn(nir_seq_link_prev(mov)); scan;
           scan = as_insn(nir_seq_link_prev(scan))) {
        start = scan;
        if (pav_reg_regions_intersect(scan->dst, scan->size_written, src, src_bytes)) {
          if (writer_blocks(v, scan, mov, to_mrf, needed))
            break;
          // A predicated writer may leave its channels unchanged, so the search must continue to
          // an earlier, unconditional write.
          if (scan->predicate == PAV_PREDICATE_NONE)
            left &= ~scan->dst.writemask;
          // The writer that completes the set skips the interference test: it reads its sources
          // before writing, so it may itself read the move's destination.
          if (!left)
            break;
        }
        if (interferes(scan, mov, to_mrf))
          break;
      }
      // Channels remain when the scan hit an obstacle or the start of the block; the program is
      // still untouched then.
      if (left)
        continue;

      for (pav_vec4_insn *w = start; w && w != mov; w = as_insn(nir_seq_link_next(w))) {
        if (w->dst.file != PAV_VGRF || w->dst.nr != src.nr || w->dst.offset != src.offset)
          continue;
        // Moves the writer's channels to the positions the move would have put them in, for
        // instance from z and w to x and y.
        pav_vec4_insn_remap_channels(w, mov->dst.writemask, src.swizzle);
        w->dst.file = mov->dst.file;
        w->dst.nr = mov->dst.nr;
        w->dst.offset = mov->dst.offset;
        if (mov->saturate && w->dst.type != mov->dst.type) {
          w->dst.type = mov->dst.type;
          w->src[0].type = mov->src[0].type;
        }
        w->saturate |= mov->saturate;
      }
      pav_insn_unlink(mov, block, false);
      progress = true;
    }
  }
  // The live ranges are read throughout the loop, so they may be dropped only after it.
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSNS);
  return progress;
}
