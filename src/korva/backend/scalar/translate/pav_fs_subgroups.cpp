// The shared intrinsics of synchronisation, subgroups and derivatives: the memory side of
// barriers and the fragment interlock as fences, subgroup sizes and indices, ballots, votes,
// broadcasts, shuffles, quad operations, reductions and scans, and screen-space derivatives.
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/shader_enums.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/scalar/translate/pav_fs_intrinsics.h"
#include "compiler/ir/nir_intrinsic_indices.h"
#include "korva/backend/scalar/translate/pav_fs_intrinsics_internal.h"
#include "korva/backend/scalar/translate/pav_fs_push_registers.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"

using namespace pav_fs_intrinsic_helpers;

namespace {

// Memory modes of a barrier.
constexpr uint32_t MODE_SHADER_OUT = 0x8;
constexpr uint32_t MODE_IMAGE = 0x10;
constexpr uint32_t MODE_SSBO = 0x200;
// Counts in emit_memory_barrier only when the shader declares shared memory and its workgroup may
// span several threads.
constexpr uint32_t MODE_SHARED = 0x1000000;
// Raises the same flag as MODE_SSBO, so a barrier naming both modes gets no more fences than one
// naming either.
constexpr uint32_t MODE_GLOBAL = 0x2000000;

// Shared functions fences go to.
constexpr unsigned SFID_DATA_CACHE = 10;
// Used beside the data cache when verx10 is 70 and images are fenced; the other path sends its
// single fence to the data cache alone.
constexpr unsigned SFID_RENDER_CACHE = 5;

// The any/all predicates over groups of 8, 16 and 32 channels.
constexpr unsigned PREDICATE_ANY8H = 8;

// Flag 0.0 needs one bit per channel, so 32 channels take the UD view while 8 and 16 keep the type
// pav_flag_reg gives. emit_ballot and emit_vote both build their masks here, so nothing else may
// write this flag between their compare and the instruction that reads it.
pav_scalar_reg flag_reg(unsigned dispatch_width) {
  pav_scalar_reg f;
  pav_scalar_reg_from_hw(&f, pav_flag_reg(0, 0));
  return dispatch_width == 32 ? retyped(f, PAV_TYPE_UD) : f;
}

// Matches the W registers that hold channel indices; being signed, it can also express the -1 step
// of an exclusive scan.
pav_scalar_reg imm_w(int16_t value) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, pav_imm_w(value));
  return r;
}

pav_scalar_reg imm_uw(uint16_t value) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, pav_imm_uw(value));
  return r;
}

// Multiplies the stride instead of setting it, so a register of stride 1 becomes 2 for n = 2,
// while a uniform of stride 0 stays uniform. The argument is a copy, so the caller's register is
// untouched.
pav_scalar_reg strided(pav_scalar_reg r, unsigned n) {
  r.stride = uint8_t(r.stride * n);
  return r;
}

// Gives vote_feq its compare type. An integer compare would tell +0.0 from -0.0 and call two NaNs
// with the same bits equal, which a float compare does not.
unsigned float_type(unsigned bit_size) {
  switch (bit_size) {
  case 8: return PAV_TYPE_B;
  case 16: return PAV_TYPE_HF;
  case 64: return PAV_TYPE_DF;
  default: return PAV_TYPE_F;
  }
}

// Widths 8, 16 and 32 give 0, 1 and 2, the step emit_vote uses to pick among the group predicates.
unsigned log2_groups_of_8(unsigned width) { return width >= 32 ? 2 : width >= 16 ? 1 : 0; }

// The workgroup of a compute shader with a fixed size fits in one thread of the dispatch.
bool workgroup_in_one_thread(const pav_fs_translation_state *s) {
  const pav_fs_visitor *v = s->visitor;
  // A variable size is not known while compiling, so it counts as spanning threads. A fixed
  // workgroup of 16 invocations fits a dispatch of 16 but not one of 8.
  return v->stage == ZORN_SHADER_COMPUTE && !s->nir->info.workgroup_size_variable &&
         pav_cs_local_invocations(v) <= v->dispatch_width;
}

// Reduces the intrinsic to a few flags, emits at most two fences from them, then ties these
// together with a scheduling fence where one is needed. Barriers take the flags from their memory
// modes; the two interlock intrinsics have no modes and set ugm and tgm outright.
void emit_memory_barrier(pav_fs_translation_state *s, const pav_scalar_builder *bld,
                         const nir_intrinsic_insn *in) {
  const unsigned op = in->intrinsic;
  bool ugm, tgm, urb = false, slm = false;
  unsigned opcode = PAV_OPCODE_MEMORY_FENCE;
  const bool end_interlock = op == nir_intrinsic_end_invocation_interlock;
  if (op == nir_intrinsic_barrier) {
    // Without a memory scope there is no memory to order, so not even the scheduling fence is
    // emitted.
    if (nir_intrinsic_memory_scope(in) == SCOPE_NONE)
      return;
    const uint32_t m = uint32_t(nir_intrinsic_memory_modes(in));
    ugm = (m & (MODE_SSBO | MODE_GLOBAL)) != 0;
    tgm = (m & MODE_IMAGE) != 0;
    urb = (m & MODE_SHADER_OUT) != 0;
    // Shared memory needs no fence where there is none, or where one thread runs the whole
    // workgroup.
    slm = (m & MODE_SHARED) != 0 && s->nir->info.shared_size != 0 && !workgroup_in_one_thread(s);
  } else {
    ugm = tgm = true;
    if (op == nir_intrinsic_begin_invocation_interlock)
      opcode = PAV_OPCODE_INTERLOCK;
  }
  // Fences are built 8 channels wide whatever the dispatch width, because one message serves the
  // whole thread.
  const pav_scalar_builder fence_bld = pav_scalar_builder_group(bld, 8, 0);
  pav_scalar_reg fences[2];
  unsigned count = 0;
  // Here image accesses need both caches fenced, so count becomes 2 and the scheduling fence below
  // has to join the results.
  if (tgm && s->devinfo->verx10 == 70) {
    fences[count++] = pav_fs_emit_fence(&fence_bld, opcode, SFID_DATA_CACHE, true);
    fences[count++] = pav_fs_emit_fence(&fence_bld, opcode, SFID_RENDER_CACHE, true);
  } else if (tgm || ugm || (urb && s->visitor->stage == ZORN_SHADER_TESS_CTRL) || slm) {
    // One data cache fence covers whichever of the flags are set. Output memory counts only in the
    // tessellation control stage; in other stages a barrier on outputs alone leaves count at 0.
    fences[count++] = pav_fs_emit_fence(&fence_bld, opcode, SFID_DATA_CACHE, end_interlock);
  }
  // A single fence stands by itself except at the end of an interlock. With count 0, as for shared
  // memory in a workgroup that one thread runs, the scheduling fence is still emitted, with no
  // sources.
  if (end_interlock || count != 1) {
    const pav_scalar_builder all = pav_scalar_builder_exec_all(&fence_bld);
    // One channel with the execution mask ignored, so the instruction takes effect even if channel
    // 0 is disabled.
    const pav_scalar_builder one = pav_scalar_builder_group(&all, 1, 0);
    pav_scalar_builder_emit_n(&one, PAV_OPCODE_SCHEDULING_FENCE, pav_scalar_reg_null_ud(), fences,
                              count);
  }
}

// Lets a compare write one flag bit per channel, then copies the flag as an integer into the
// destination. With channels 0 and 2 true and channel 1 false, the mask is 0b101.
void emit_ballot(pav_fs_translation_state *s, const pav_scalar_builder *bld,
                 const nir_intrinsic_insn *in, const pav_scalar_reg &dest) {
  const pav_scalar_reg value = retyped(pav_fs_nir_src_reg(s, &in->src[0]), PAV_TYPE_UD);
  const pav_scalar_reg flag = flag_reg(s->visitor->dispatch_width);
  const pav_scalar_builder ubld1 = no_mask_builder(bld, 1);
  // The compare writes flag bits of running channels only, so stale bits of disabled ones must be
  // cleared first or they would show up in the ballot.
  pav_scalar_builder_mov(&ubld1, flag, ud(0));
  pav_scalar_builder_cmp(bld, pav_scalar_reg_null_ud(), value, ud(0), PAV_CONDITIONAL_NZ);
  // A ballot wider than 32 bits is written as UQ, which zero-extends the flag into the upper half.
  pav_scalar_builder_mov(bld, retyped(dest, in->def.bit_size > 32 ? PAV_TYPE_UQ : PAV_TYPE_UD),
                         flag);
}

// Turns the vote into a flag with one bit per channel, then folds it with an any or all predicate
// on a one-channel move. vote_any and vote_all test the source against 0; the two equality votes
// compare it with one channel's value and ask whether all channels agree.
void emit_vote(pav_fs_translation_state *s, const pav_scalar_builder *bld,
               const nir_intrinsic_insn *in, const pav_scalar_reg &dest) {
  const unsigned width = s->visitor->dispatch_width;
  const bool any = in->intrinsic == nir_intrinsic_vote_any;
  const pav_scalar_builder ubld1 = no_mask_builder(bld, 1);
  // The any/all predicates read the flag of disabled channels too: start from the identity.
  if (width == 32)
    pav_scalar_builder_mov(&ubld1, flag_reg(32), ud(any ? 0 : 0xffffffffu));
  else
    pav_scalar_builder_mov(&ubld1, flag_reg(width), imm_uw(any ? 0 : 0xffff));
  const pav_scalar_reg null_d = pav_scalar_reg_null_d();
  if (in->intrinsic == nir_intrinsic_vote_any || in->intrinsic == nir_intrinsic_vote_all) {
    pav_scalar_builder_cmp(bld, null_d, pav_fs_nir_src_reg(s, &in->src[0]), imm_d(0),
                           PAV_CONDITIONAL_NZ);
  } else {
    pav_scalar_reg value = pav_fs_nir_src_reg(s, &in->src[0]);
    if (in->intrinsic == nir_intrinsic_vote_feq)
      value = retyped(value, float_type(in->src[0].value->bit_size));
    // The uniformized value comes from a live channel, so comparing with it is enough: if all
    // running channels equal that one, they equal each other.
    pav_scalar_builder_cmp(bld, null_d, value, pav_scalar_builder_uniformize(bld, value),
                           PAV_CONDITIONAL_Z);
  }
  const pav_scalar_reg r = pav_scalar_builder_vgrf(&ubld1, PAV_TYPE_D);
  // The result starts false and the predicated move overwrites it with -1, so both moves must stay
  // in this order. They run on one channel without the mask, which leaves the answer in component
  // 0.
  pav_scalar_builder_mov(&ubld1, r, imm_d(0));
  pav_scalar_insn *set = pav_scalar_builder_mov(&ubld1, r, imm_d(-1));
  // The predicates come in any/all pairs per group size, so the offset is two per size step plus
  // one for all. At 16 channels vote_all gives 8 + 2 + 1 = 11, and at 32 channels vote_any gives 8
  // + 4 = 12.
  set->predicate = uint8_t(PREDICATE_ANY8H + 2 * log2_groups_of_8(width) + (any ? 0 : 1));
  pav_scalar_builder_mov(bld, retyped(dest, PAV_TYPE_D), pav_scalar_reg_component(r, 0));
}

// Reads one channel's value for the whole subgroup. The channel number is made uniform first,
// since a broadcast has a single source channel, and the result is then copied from component 0 to
// the running channels.
void emit_read_invocation(pav_fs_translation_state *s, const pav_scalar_builder *bld,
                          const nir_intrinsic_insn *in, const pav_scalar_reg &dest) {
  const pav_scalar_reg value = pav_fs_nir_src_reg(s, &in->src[0]);
  pav_scalar_reg invocation = pav_fs_nir_src_reg(s, &in->src[1]);
  const pav_scalar_reg tmp = pav_scalar_builder_vgrf(bld, value.hw.type);
  const pav_fs_visitor *v = s->visitor;
  if (v->reported_subgroup_size == 0 || v->reported_subgroup_size > bld->dispatch_width) {
    // An invocation beyond the channels this thread runs reads within them.
    const pav_scalar_reg bounded = pav_scalar_builder_vgrf(bld, PAV_TYPE_UD);
    // The mask works because dispatch widths are powers of two: at width 16, invocation 21 becomes
    // 21 & 15 = 5.
    pav_scalar_builder_emit_2src(bld, PAV_OPCODE_AND, bounded, invocation,
                                 ud(v->dispatch_width - 1));
    invocation = bounded;
  }
  const pav_scalar_builder all = pav_scalar_builder_exec_all(bld);
  // Runs without the execution mask so that component 0 of tmp is written even when channel 0 is
  // disabled; the move below reads exactly that component.
  pav_scalar_builder_emit_2src(&all, PAV_OPCODE_BROADCAST, tmp, value,
                               pav_scalar_builder_uniformize(bld, invocation));
  pav_scalar_builder_mov(bld, retyped(dest, value.hw.type), pav_scalar_reg_component(tmp, 0));
}

// Exchanges values within groups of four channels, where bit 0 of the lane is the horizontal
// neighbour and bit 1 the vertical one. Temporaries are filled ignoring the mask, and only the
// final move to the destination respects it.
void emit_quad_swap(pav_fs_translation_state *s, const pav_scalar_builder *bld,
                    const nir_intrinsic_insn *in, const pav_scalar_reg &dest) {
  const pav_scalar_reg value = pav_fs_nir_src_reg(s, &in->src[0]);
  const pav_scalar_reg d = retyped(dest, value.hw.type);
  const pav_scalar_builder all = pav_scalar_builder_exec_all(bld);
  if (in->intrinsic == nir_intrinsic_quad_swap_horizontal) {
    const pav_scalar_reg tmp = pav_scalar_builder_vgrf(bld, value.hw.type);
    if (s->devinfo->ver == 7) {
      // Two bits per lane, lowest lane first: 0xb1 reads lanes 1, 0, 3, 2.
      pav_scalar_builder_emit_2src(&all, PAV_OPCODE_QUAD_SWIZZLE, tmp, value, ud(0xb1));
    } else {
      const pav_scalar_builder half = no_mask_builder(bld, bld->dispatch_width / 2);
      // Two half-width moves of stride 2 do the swap: this one puts the odd channels into the even
      // slots, the next one the even channels into the odd slots. Together they fill tmp
      // completely.
      pav_scalar_builder_mov(&half, strided(tmp, 2),
                             strided(pav_scalar_reg_horiz_offset(value, 1), 2));
      pav_scalar_builder_mov(&half, strided(pav_scalar_reg_horiz_offset(tmp, 1), 2),
                             strided(value, 2));
    }
    pav_scalar_builder_mov(bld, d, tmp);
    return;
  }
  const bool vertical = in->intrinsic == nir_intrinsic_quad_swap_vertical;
  if (in->src[0].value->bit_size == 32) {
    const pav_scalar_reg tmp = pav_scalar_builder_vgrf(bld, value.hw.type);
    // In the same encoding 0x4e reads lanes 2, 3, 0, 1 and 0x1b reads lanes 3, 2, 1, 0.
    pav_scalar_builder_emit_2src(&all, PAV_OPCODE_QUAD_SWIZZLE, tmp, value,
                                 ud(vertical ? 0x4e : 0x1b));
    pav_scalar_builder_mov(bld, d, tmp);
    return;
  }
  const pav_scalar_reg index = pav_scalar_builder_vgrf(bld, PAV_TYPE_W);
  // Other bit sizes compute the partner channel and shuffle. Flipping bit 1 sends channel 5 to 7,
  // and flipping both low bits sends it to 6, so the partner stays in the same quad.
  pav_scalar_builder_emit_2src(bld, PAV_OPCODE_XOR, index,
                               s->system_value_regs[SYSTEM_VALUE_SUBGROUP_INVOCATION],
                               imm_w(vertical ? 2 : 3));
  pav_scalar_builder_emit_2src(bld, PAV_OPCODE_SHUFFLE, d, value, index);
}

// Reductions and both scans share one prefix scan over a scratch copy. A reduction then spreads
// the last channel of a cluster, which has accumulated the whole cluster, over its members; an
// exclusive scan shifts the input up one channel before scanning.
void emit_reduction(pav_fs_translation_state *s, const pav_scalar_builder *bld,
                    const nir_intrinsic_insn *in, const pav_scalar_reg &dest) {
  const unsigned op = unsigned(nir_intrinsic_reduction_op(in));
  const unsigned bits = in->src[0].value->bit_size;
  const unsigned type = pav_reg_type_for_nir_alu_type(
      s->devinfo, uint8_t(nir_alu_type_base(nir_alu_op_table[op].output_type) | bits));
  const pav_scalar_reg identity = pav_fs_reduction_identity_imm(bld, op, type);
  const unsigned opcode = pav_opcode_for_nir_reduction(op);
  const unsigned cmod = pav_cmod_for_nir_reduction(op);
  const unsigned width = s->visitor->dispatch_width;
  const pav_scalar_reg value = retyped(pav_fs_nir_src_reg(s, &in->src[0]), type);
  const pav_scalar_reg d = retyped(dest, type);

  // Channels that do not run hold the identity.
  pav_scalar_reg scan = pav_scalar_builder_vgrf(bld, type);
  const pav_scalar_builder all = pav_scalar_builder_exec_all(bld);
  // Ignoring the mask is what lets the identity reach disabled channels, so the scan can run
  // across them without changing the result.
  pav_scalar_builder_emit_2src(&all, PAV_OPCODE_SEL_EXEC, scan, value, identity);

  if (in->intrinsic == nir_intrinsic_reduce) {
    unsigned cluster = unsigned(nir_intrinsic_cluster_size(in));
    // A cluster size of 0 stands for the whole subgroup, and larger ones are cut to the channels
    // that exist.
    if (cluster == 0 || cluster > width)
      cluster = width;
    pav_scalar_builder_scan(bld, opcode, scan, cluster, cmod);
    const unsigned size = unsigned(pav_reg_type_byte_size(type));
    // Clusters of at least 64 bytes can be spread with plain moves, since a 64-byte group of
    // destination channels then lies inside one cluster.
    if (cluster * size >= 64) {
      // Each register's channels take the last channel of their cluster.
      const unsigned groups = width * size / 64;
      const unsigned g = width / groups;
      for (unsigned i = 0; i < groups; i++) {
        const pav_scalar_builder gb = pav_scalar_builder_group(bld, g, i);
        // Finds the cluster holding the group's first channel and takes its last channel. With 32
        // channels of 32 bits and clusters of 16 there are 2 groups of 16, and group 1 reads (16 /
        // 16 + 1) * 16 - 1 = 31.
        const unsigned c = (i * g / cluster + 1) * cluster - 1;
        pav_scalar_builder_mov(&gb, pav_scalar_reg_horiz_offset(d, i * g),
                               pav_scalar_reg_component(scan, c));
      }
    } else {
      // Small clusters share a 64-byte group, so the broadcast is told which channel to take, the
      // last, and how many channels form a cluster.
      const pav_scalar_reg srcs[3] = {scan, ud(cluster - 1), ud(cluster)};
      pav_scalar_builder_emit_n(bld, PAV_OPCODE_CLUSTER_BROADCAST, d, srcs, 3);
    }
    return;
  }
  if (in->intrinsic == nir_intrinsic_exclusive_scan) {
    const pav_scalar_reg shifted = pav_scalar_builder_vgrf(bld, type);
    const pav_scalar_reg index = pav_scalar_builder_vgrf(bld, PAV_TYPE_W);
    // Each channel is to read its lower neighbour. Channel 0 computes -1, which names no channel;
    // its slot is overwritten with the identity below.
    pav_scalar_builder_emit_2src(&all, PAV_OPCODE_ADD, index,
                                 s->system_value_regs[SYSTEM_VALUE_SUBGROUP_INVOCATION],
                                 imm_w(-1));
    pav_scalar_builder_emit_2src(&all, PAV_OPCODE_SHUFFLE, shifted, scan, index);
    const pav_scalar_builder one = pav_scalar_builder_group(&all, 1, 0);
    // Must follow the shuffle, which writes channel 0 too. For an add over 3, 5, 2 with channel 1
    // disabled, scan holds 3, 0, 2 and shifted becomes 0, 3, 0, so the prefix sums are 0, 3, 3 and
    // channel 2 gets 3.
    pav_scalar_builder_mov(&one, shifted, identity);
    scan = shifted;
  }
  pav_scalar_builder_scan(bld, opcode, scan, width, cmod);
  pav_scalar_builder_mov(bld, d, scan);
}

// Derivatives without a stated precision take the coarse form. The 0 for other operations is how
// the caller recognises that the intrinsic is not a derivative.
unsigned derivative_opcode(unsigned op) {
  switch (op) {
  case nir_intrinsic_ddx:
  case nir_intrinsic_ddx_coarse: return PAV_OPCODE_DDX_COARSE;
  case nir_intrinsic_ddx_fine: return PAV_OPCODE_DDX_FINE;
  case nir_intrinsic_ddy:
  case nir_intrinsic_ddy_coarse: return PAV_OPCODE_DDY_COARSE;
  case nir_intrinsic_ddy_fine: return PAV_OPCODE_DDY_FINE;
  default: return 0;
  }
}

} // namespace

// Returns true once the intrinsic belongs to this group, even when translating it failed and
// pav_fs_fail recorded the error; false means that nothing was emitted.
bool pav_fs_emit_sync_subgroup_intrinsic(pav_fs_translation_state *s, const pav_scalar_builder *bld,
                                         nir_intrinsic_insn *in, const pav_scalar_reg &dest) {
  const unsigned op = in->intrinsic;
  switch (op) {
  case nir_intrinsic_barrier:
  case nir_intrinsic_begin_invocation_interlock:
  case nir_intrinsic_end_invocation_interlock: emit_memory_barrier(s, bld, in); return true;

  case nir_intrinsic_load_subgroup_size:
    pav_scalar_builder_mov(bld, retyped(dest, PAV_TYPE_D),
                           imm_d(int32_t(s->visitor->dispatch_width)));
    return true;
  case nir_intrinsic_load_subgroup_invocation:
    pav_scalar_builder_mov(bld, retyped(dest, PAV_TYPE_D),
                           s->system_value_regs[SYSTEM_VALUE_SUBGROUP_INVOCATION]);
    return true;
  case nir_intrinsic_first_invocation:
  case nir_intrinsic_last_invocation: {
    const pav_scalar_reg tmp = pav_scalar_builder_vgrf(bld, PAV_TYPE_UD);
    const pav_scalar_builder all = pav_scalar_builder_exec_all(bld);
    // The search has to write its result even if channel 0 is disabled, hence the unmasked builder
    // and the read of component 0.
    pav_scalar_builder_emit_dst(&all,
                                op == nir_intrinsic_first_invocation
                                    ? PAV_OPCODE_FIND_LIVE_CHANNEL
                                    : PAV_OPCODE_FIND_LAST_LIVE_CHANNEL,
                                tmp);
    pav_scalar_builder_mov(bld, retyped(dest, PAV_TYPE_UD), pav_scalar_reg_component(tmp, 0));
    return true;
  }

  case nir_intrinsic_ballot: emit_ballot(s, bld, in, dest); return true;
  case nir_intrinsic_vote_any:
  case nir_intrinsic_vote_all:
  case nir_intrinsic_vote_feq:
  case nir_intrinsic_vote_ieq: emit_vote(s, bld, in, dest); return true;

  case nir_intrinsic_read_first_invocation: {
    const pav_scalar_reg value = pav_fs_nir_src_reg(s, &in->src[0]);
    pav_scalar_builder_mov(bld, retyped(dest, value.hw.type),
                           pav_scalar_builder_uniformize(bld, value));
    return true;
  }
  case nir_intrinsic_read_invocation: emit_read_invocation(s, bld, in, dest); return true;
  case nir_intrinsic_shuffle: {
    const pav_scalar_reg value = pav_fs_nir_src_reg(s, &in->src[0]);
    pav_scalar_builder_emit_2src(bld, PAV_OPCODE_SHUFFLE, retyped(dest, value.hw.type), value,
                                 pav_fs_nir_src_reg(s, &in->src[1]));
    return true;
  }
  case nir_intrinsic_quad_broadcast: {
    const nir_load_const_insn *lane = pav_fs_const_producer(in->src[1].value);
    // The lane goes into the broadcast as an immediate, so a lane known only at run time ends in a
    // failure.
    if (!lane) {
      pav_fs_fail(s->visitor, "quad_broadcast of a lane that is not a constant");
      return true;
    }
    const pav_scalar_reg value = pav_fs_nir_src_reg(s, &in->src[0]);
    // The same broadcast as for small reduction clusters, here with clusters of 4: lane 2 gives
    // channels 4 to 7 the value of channel 6.
    const pav_scalar_reg srcs[3] = {value, ud(pav_fs_const_index(lane)), ud(4)};
    pav_scalar_builder_emit_n(bld, PAV_OPCODE_CLUSTER_BROADCAST, retyped(dest, value.hw.type),
                              srcs, 3);
    return true;
  }
  case nir_intrinsic_quad_swap_horizontal:
  case nir_intrinsic_quad_swap_vertical:
  case nir_intrinsic_quad_swap_diagonal: emit_quad_swap(s, bld, in, dest); return true;

  case nir_intrinsic_reduce:
  case nir_intrinsic_inclusive_scan:
  case nir_intrinsic_exclusive_scan: emit_reduction(s, bld, in, dest); return true;

  default: break;
  }
  if (const unsigned opcode = derivative_opcode(op)) {
    // The derivatives of a vector, one component after the other.
    const pav_scalar_reg value = retyped(pav_fs_nir_src_reg(s, &in->src[0]), PAV_TYPE_F);
    // Components lie one dispatch width apart, so both offsets must use the width of the builder
    // that emits the instruction.
    const unsigned w = bld->dispatch_width;
    for (unsigned c = 0; c < in->def.num_components; c++)
      pav_scalar_builder_emit_1src(bld, opcode, pav_scalar_reg_offset(retyped(dest, PAV_TYPE_F), w, c),
                                   pav_scalar_reg_offset(value, w, c));
    return true;
  }
  return false;
}
