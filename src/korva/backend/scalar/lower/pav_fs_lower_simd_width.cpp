// SIMD-width lowering: every instruction wider than its generation lets it run becomes copies of
// the width it may have, each on its own channel group, ascending by group; sources that differ
// per channel group are moved apart first when a copy cannot read them in place (unzip) and
// results are moved back together after the copies when a copy cannot write them in place
// (zip). The same machinery widens the generation-4 sampler and pull messages that must run 16
// channels wide in a SIMD8 program.
#include "korva/backend/isa/pav_device_caps.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "korva/backend/scalar/lower/pav_fs_pass_walk.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/ir/pav_scalar_opcode_classes.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"

namespace {

unsigned min_u(unsigned a, unsigned b) { return a < b ? a : b; }
unsigned max_u(unsigned a, unsigned b) { return a > b ? a : b; }

bool is_bad(const pav_scalar_reg &r) { return r.hw.file == PAV_BAD_FILE; }

// Both results are capped by the execution size, so a math instruction may be split here but is
// not widened.
unsigned math_width(const korva_device_info *devinfo, const pav_scalar_insn *insn) {
  if (devinfo->ver == 6 || devinfo->verx10 == 40 || insn->dst.hw.type == PAV_TYPE_HF)
    return min_u(8, insn->exec_size);
  return min_u(16, insn->exec_size);
}

// Bytes of the residency mask a sparse texture operation writes behind its components.
unsigned residency_bytes(const pav_scalar_insn *insn) {
  // For these opcodes the residency source is not looked at, whatever it holds. For the other
  // sampler messages a nonzero immediate there means one extra register of 32 bytes.
  switch (insn->opcode) {
  case PAV_OPCODE_TXF_UMS_LOGICAL:
  case PAV_OPCODE_TXF_MCS_LOGICAL:
  case PAV_OPCODE_LOD_LOGICAL:
  case PAV_OPCODE_SAMPLEINFO_LOGICAL:
  case PAV_OPCODE_IMAGE_SIZE_LOGICAL:
    return 0;
  default:
    if (!pav_opcode_is_sampler_logical(insn->opcode))
      return 0;
  }
  if (insn->sources <= PAV_TEX_LOGICAL_SRC_RESIDENCY)
    return 0;
  const pav_scalar_reg &r = insn->src[PAV_TEX_LOGICAL_SRC_RESIDENCY];
  return r.hw.file == PAV_IMMEDIATE_VALUE && r.hw.ud != 0 ? 32 : 0;
}

// The flag bytes a source in the flag file covers (bit k: byte k, as the flag masks count).
uint32_t flag_bytes_of(const pav_scalar_reg &r) {
  if (r.hw.file != PAV_ARCHITECTURE_REGISTER_FILE ||
      (r.hw.nr != PAV_ARF_FLAG && r.hw.nr != PAV_ARF_FLAG + 1))
    return 0;
  // Four bytes per flag register: a UW at byte 2 of the second one starts at 4 + 2 = 6 and gives
  // mask 0xc0.
  const unsigned first = (r.hw.nr - PAV_ARF_FLAG) * 4 + r.hw.subnr + r.offset;
  const unsigned n = unsigned(pav_reg_type_byte_size(r.hw.type));
  uint32_t mask = 0;
  for (unsigned k = first; k < first + n && k < 32; k++)
    mask |= 1u << k;
  return mask;
}

bool src_needs_copy(const pav_fs_visitor *v, const pav_scalar_insn *insn, unsigned j, unsigned L) {
  const pav_scalar_reg &s = insn->src[j];
  if (is_bad(s) || pav_reg_is_null_arf(s.hw))
    return false;
  // The first copy would change flags that a later copy still has to read, so the old value is
  // saved up front.
  if (flag_bytes_of(s) & pav_scalar_insn_flags_written_mask(insn, v->devinfo))
    return true;
  // A source can be read in place if it repeats every L channels, or if it has one component and
  // the instruction is being split. Components lie exec channels apart: split from 16 to 8, a copy
  // would look for component 1 at channel 8, while it starts at 16.
  return !(pav_scalar_reg_is_periodic(s, L) ||
           (pav_scalar_insn_src_components(insn, j) == 1 && L <= insn->exec_size));
}

// When widening, the copy's group may lie below the instruction's; the region then stays where it
// is.
pav_scalar_reg offset_channels(const pav_scalar_reg &r, unsigned from, unsigned to) {
  return to > from ? pav_scalar_reg_horiz_offset(r, to - from) : r;
}

// Splits (or widens) insn into copies of width L.
void split(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *insn, unsigned L) {
  const unsigned exec = insn->exec_size;
  const unsigned M = max_u(exec, L);
  pav_scalar_builder ibld = pav_fs_builder_before(v, block, insn);
  ibld.dispatch_width = max_u(M, v->dispatch_width);
  // Rounded down to a multiple of the larger width: an instruction on group 8 that is widened to
  // 16 starts at group 0. The count below is then (8 + 15) / 16 = 1 copy.
  ibld.group = insn->group / M * M;
  const unsigned n = (exec + L - 1) / L;
  nir_seq_link *const zip_pos = insn->next; // stays after every copy
  const unsigned R = residency_bytes(insn);
  const unsigned dst_span = pav_reg_region_span_bytes(insn->dst, exec);
  // Number of components, with the residency register left out: SIMD16 float with four components
  // writes 256 + 32 bytes, and (288 - 32) / 64 = 4.
  const unsigned dst_size = dst_span ? (insn->size_written - R) / dst_span : 0;
  const bool dst_null = pav_reg_is_null_arf(insn->dst.hw) || is_bad(insn->dst);

  bool copy_src[256] = {};
  for (unsigned j = 0; j < insn->sources; j++)
    copy_src[j] = src_needs_copy(v, insn, j, L);
  bool dst_temp = false;
  if (!dst_null) {
    // A result of several components, or with a residency register, is laid out for exec channels
    // and cannot be written in place by a copy of another width. Widening would write past the
    // destination.
    dst_temp = dst_span < insn->size_written || L > exec;
    // An earlier copy could also overwrite what a later one reads. Sources that get unzipped are
    // exempt, as they are read beforehand, and so is an identical region with the same stride,
    // where a copy overwrites just the channels it reads.
    for (unsigned j = 0; j < insn->sources && !dst_temp; j++)
      dst_temp = !copy_src[j] &&
                 pav_scalar_regions_overlap(insn->dst, insn->size_written, insn->src[j],
                                            pav_scalar_insn_src_bytes_read(insn, j)) &&
                 !(pav_scalar_reg_same_hw(insn->dst, insn->src[j]) &&
                   insn->dst.stride == insn->src[j].stride);
  }
  // When widening from 8 to 16, just the 8 channels that exist are moved.
  const unsigned move_width = min_u(L, exec);

  // Runs from the last group down because a copy is inserted directly after insn, ahead of those
  // inserted before it.
  for (unsigned i = n; i-- > 0;) {
    const pav_scalar_builder cbld = pav_scalar_builder_group(&ibld, L, i);
    pav_scalar_builder before = pav_scalar_builder_group(&cbld, move_width, 0);
    before.cursor = insn;
    pav_scalar_builder zip = before;
    zip.cursor = zip_pos;

    pav_scalar_insn copy;
    pav_scalar_insn_copy(&copy, insn);
    copy.exec_size = uint8_t(L);
    // Only the copy for the last group, which ends up last in the block, may end the thread.
    copy.eot = insn->eot && i == n - 1;

    for (unsigned j = 0; j < insn->sources; j++) {
      const pav_scalar_reg src = offset_channels(insn->src[j], insn->group, cbld.group);
      if (!copy_src[j]) {
        // A periodic source keeps its original region; moving it on by the group would leave the
        // repeated pattern.
        copy.src[j] = pav_scalar_reg_is_periodic(insn->src[j], L) ? insn->src[j] : src;
        continue;
      }
      const unsigned comps = pav_scalar_insn_src_components(insn, j);
      const pav_scalar_reg tmp =
        pav_scalar_builder_vgrf_typed(v, L, insn->src[j].hw.type, comps ? comps : 1);
      // Components are exec channels apart in the source and L apart in the temporary: split from
      // 16 to 8, component 1 of the second copy is read from channel 24 and written to channel 8.
      for (unsigned k = 0; k < comps; k++)
        pav_scalar_builder_mov(&before, pav_scalar_reg_offset(tmp, L, k),
                               pav_scalar_reg_offset(src, exec, k));
      copy.src[j] = tmp;
    }

    const pav_scalar_reg dst = offset_channels(insn->dst, insn->group, cbld.group);
    if (!dst_temp) {
      copy.dst = dst;
    } else {
      const pav_scalar_reg tmp = pav_scalar_builder_vgrf_typed(v, L, insn->dst.hw.type,
                                                               dst_size + (R ? 1 : 0));
      // The zip moves are not predicated and copy disabled channels too, so the temporary must
      // first hold the old destination values.
      if (insn->predicate)
        for (unsigned k = 0; k < dst_size; k++)
          pav_scalar_builder_mov(&before, pav_scalar_reg_offset(tmp, L, k),
                                 pav_scalar_reg_offset(dst, exec, k));
      for (unsigned k = 0; k < dst_size; k++)
        pav_scalar_builder_mov(&zip, pav_scalar_reg_offset(dst, exec, k),
                               pav_scalar_reg_offset(tmp, L, k));
      if (R) {
        // One word is moved with channel masking off, since it stands for the whole group. The
        // mask has one bit per channel, so group / 8 is its byte position in the trailing
        // register: group 16 goes to byte 2.
        pav_scalar_builder one = pav_scalar_builder_group(&cbld, 1, 0);
        one.group = cbld.group;
        one.cursor = zip_pos;
        one.force_writemask_all = true;
        pav_scalar_reg from = pav_scalar_reg_offset(tmp, L, dst_size);
        from.hw.type = PAV_TYPE_UW;
        pav_scalar_reg to =
          pav_scalar_reg_byte_offset(insn->dst, insn->size_written - 32 + cbld.group / 8);
        to.hw.type = PAV_TYPE_UW;
        pav_scalar_builder_mov(&one, to, from);
      }
      copy.dst = tmp;
    }
    // Recomputed for width L: four float components at SIMD8 are 4 * 32 = 128 bytes, plus the
    // residency register, which does not shrink.
    copy.size_written = pav_reg_region_span_bytes(copy.dst, L) * dst_size + R;

    pav_scalar_builder at = cbld;
    at.cursor = insn->next; // directly after the instruction: the copies end ascending
    pav_scalar_builder_emit(&at, &copy);
    pav_scalar_insn_free_srcs(&copy);
  }
  // Removed last, because the unzip moves and the copies are placed relative to it.
  pav_fs_remove_insn(block, insn);
}

} // namespace

// Returns the width an instruction must have: smaller than its execution size asks for a split,
// larger for widening, equal for no change. min8 and min16 cannot widen; a bare 16 can, as for
// some generation 4 messages.
unsigned pav_fs_lowered_simd_width(const pav_fs_visitor *v, const pav_scalar_insn *insn) {
  const korva_device_info *devinfo = v->devinfo;
  const unsigned exec = insn->exec_size;
  const unsigned min8 = min_u(8, exec), min16 = min_u(16, exec);
  auto G = [&]() { return pav_scalar_insn_max_simd_width(v->compiler, insn); };
  auto S = [&]() { return pav_scalar_insn_sampler_simd_width(devinfo, insn); };
  switch (insn->opcode) {
  case PAV_OPCODE_MOV:
  case PAV_OPCODE_SEL:
  case PAV_OPCODE_NOT:
  case PAV_OPCODE_AND:
  case PAV_OPCODE_OR:
  case PAV_OPCODE_XOR:
  case PAV_OPCODE_SHR:
  case PAV_OPCODE_SHL:
  case PAV_OPCODE_ASR:
  case PAV_OPCODE_CMPN:
  case PAV_OPCODE_CSEL:
  case PAV_OPCODE_F32TO16:
  case PAV_OPCODE_F16TO32:
  case PAV_OPCODE_BFREV:
  case PAV_OPCODE_BFE:
  case PAV_OPCODE_ADD:
  case PAV_OPCODE_MUL:
  case PAV_OPCODE_AVG:
  case PAV_OPCODE_FRC:
  case PAV_OPCODE_RNDU:
  case PAV_OPCODE_RNDD:
  case PAV_OPCODE_RNDE:
  case PAV_OPCODE_RNDZ:
  case PAV_OPCODE_MAC:
  case PAV_OPCODE_MACH:
  case PAV_OPCODE_LZD:
  case PAV_OPCODE_FBH:
  case PAV_OPCODE_FBL:
  case PAV_OPCODE_CBIT:
  case PAV_OPCODE_SAD2:
  case PAV_OPCODE_MAD:
  case PAV_OPCODE_LRP:
  case PAV_OPCODE_PACK:
  case PAV_OPCODE_SEL_EXEC:
  case PAV_OPCODE_CLUSTER_BROADCAST:
  case PAV_OPCODE_ISUB_SAT:
  case PAV_OPCODE_USUB_SAT:
  case PAV_OPCODE_MOV_RELOC_IMM:
    return G();
  case PAV_OPCODE_BFI1:
  case PAV_OPCODE_BFI2:
    return devinfo->platform == KORVA_PLATFORM_TFL ? min_u(G(), 8) : G();
  case PAV_OPCODE_CMP:
    return devinfo->verx10 == 70 && !pav_reg_is_null_arf(insn->dst.hw) ? min_u(G(), 8) : G();
  case PAV_OPCODE_FB_WRITE_LOGICAL:
    // Source 1 is the second colour of dual-source blending, which limits the write to 8 channels.
    return insn->sources > 1 && !is_bad(insn->src[1]) ? min8 : min16;
  case PAV_OPCODE_RCP:
  case PAV_OPCODE_RSQ:
  case PAV_OPCODE_SQRT:
  case PAV_OPCODE_EXP2:
  case PAV_OPCODE_LOG2:
  case PAV_OPCODE_SIN:
  case PAV_OPCODE_COS:
    return math_width(devinfo, insn);
  case PAV_OPCODE_POW:
    return devinfo->ver < 7 ? min8 : math_width(devinfo, insn);
  case PAV_OPCODE_INT_QUOT:
  case PAV_OPCODE_INT_REM:
  case PAV_OPCODE_URB_READ_LOGICAL:
  case PAV_OPCODE_URB_WRITE_LOGICAL:
    return min8;
  case PAV_OPCODE_TEX_LOGICAL:
  case PAV_OPCODE_TXF_CMS_LOGICAL:
  case PAV_OPCODE_TXF_CMS_W_LOGICAL:
  case PAV_OPCODE_TXF_UMS_LOGICAL:
  case PAV_OPCODE_TXF_MCS_LOGICAL:
  case PAV_OPCODE_LOD_LOGICAL:
  case PAV_OPCODE_TG4_LOGICAL:
  case PAV_OPCODE_TG4_OFFSET_LOGICAL:
  case PAV_OPCODE_SAMPLEINFO_LOGICAL:
    return S();
  case PAV_OPCODE_TXF_LOGICAL:
  case PAV_OPCODE_TXS_LOGICAL:
    // Not capped by the execution size: on generation 4 a SIMD8 instruction is widened to 16.
    return devinfo->ver == 4 ? 16 : S();
  case PAV_OPCODE_TXL_LOGICAL:
  case PAV_OPCODE_TXB_LOGICAL:
    if (devinfo->ver == 4)
      return insn->sources > 1 && !is_bad(insn->src[1]) ? 8 : 16;
    return S();
  case PAV_OPCODE_TXD_LOGICAL:
  case PAV_OPCODE_TYPED_ATOMIC_LOGICAL:
  case PAV_OPCODE_TYPED_SURFACE_READ_LOGICAL:
  case PAV_OPCODE_TYPED_SURFACE_WRITE_LOGICAL:
    return min8;
  case PAV_OPCODE_TXF_CMS_W_GFX12_LOGICAL:
    return min16;
  case PAV_OPCODE_LOAD_PAYLOAD: {
    // Keeps a component within two registers per copy: sixteen DF channels span 128 bytes or 4
    // registers, and 16 / ((4 + 1) / 2) gives 8.
    const unsigned regs = (pav_reg_region_span_bytes(insn->dst, exec) + 31) / 32;
    return regs > 2 ? exec / ((regs + 1) / 2) : exec;
  }
  case PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL:
  case PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL:
  case PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL:
  case PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL:
  case PAV_OPCODE_BYTE_SCATTERED_WRITE_LOGICAL:
  case PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL:
  case PAV_OPCODE_DWORD_SCATTERED_WRITE_LOGICAL:
  case PAV_OPCODE_LINTERP:
  case PAV_OPCODE_UNIFORM_PULL_CONST:
  case PAV_OPCODE_PACK_HALF_2X16_SPLIT:
  case PAV_OPCODE_INTERP_SAMPLE:
  case PAV_OPCODE_INTERP_SHARED_OFFSET:
  case PAV_OPCODE_INTERP_PER_SLOT_OFFSET:
    return min16;
  case PAV_OPCODE_A64_UNTYPED_READ_LOGICAL:
  case PAV_OPCODE_A64_UNTYPED_WRITE_LOGICAL:
  case PAV_OPCODE_A64_BYTE_SCATTERED_READ_LOGICAL:
  case PAV_OPCODE_A64_BYTE_SCATTERED_WRITE_LOGICAL:
    return devinfo->ver < 9 ? min8 : min16;
  case PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL:
    return pav_devinfo_wide_a64_atomics(devinfo) ? min16 : min8;
  case PAV_OPCODE_QUAD_SWIZZLE:
    // Tested first, because a value equal in all channels makes the type and swizzle limits below
    // needless.
    if (pav_scalar_reg_is_periodic(insn->src[0], 1))
      return G();
    if (pav_reg_type_byte_size(insn->src[0].hw.type) == 4)
      return min8;
    if (insn->src[1].hw.file == PAV_IMMEDIATE_VALUE &&
        (insn->src[1].hw.ud == 0x44 || insn->src[1].hw.ud == 0xee))
      return min_u(4, exec);
    return G();
  case PAV_OPCODE_DDX_COARSE:
  case PAV_OPCODE_DDX_FINE:
  case PAV_OPCODE_DDY_COARSE:
  case PAV_OPCODE_DDY_FINE:
    return devinfo->ver == 4 || devinfo->ver == 6 || devinfo->verx10 == 70 ? min8 : min16;
  case PAV_OPCODE_VARYING_PULL_CONST_LOGICAL:
    return devinfo->ver == 4 ? 16 : min16;
  case PAV_OPCODE_MULH:
    return devinfo->ver <= 6 ? G() : min8;
  case PAV_OPCODE_MOV_INDIRECT: {
    const unsigned M = devinfo->ver >= 8 ? 64 : 32, W = devinfo->ver >= 8 ? 16 : 8;
    const unsigned elem = (insn->dst.stride ? insn->dst.stride : 1u) *
                          unsigned(pav_reg_type_byte_size(insn->dst.hw.type));
    // The destination region must fit in M bytes: before generation 8 a packed F gives 32 / 4 = 8
    // channels and a packed DF 4. The lower bound of 1 covers an element spacing larger than M,
    // where the division gives 0.
    return max_u(1, min_u(min_u(exec, M / elem), W));
  }
  default:
    return exec;
  }
}

bool pav_fs_lower_simd_width(pav_fs_visitor *v) {
  bool progress = false;
  pav_fs_for_each_insn_safe(v, [&](pav_bblock *block, pav_scalar_insn *insn) {
    const unsigned L = pav_fs_lowered_simd_width(v, insn);
    // A width of 0 is treated like no change; split divides by it.
    if (L == insn->exec_size || L == 0)
      return;
    split(v, block, insn, L);
    progress = true;
  });
  // Splitting adds instructions and temporaries, so the analyses of both are stale; the block
  // structure is untouched.
  if (progress)
    v->drop_analyses(pav_analysis_mask(PAV_ANALYSIS_INSNS | PAV_ANALYSIS_VARIABLES));
  return progress;
}
