// Whole-program fix-ups of the scalar pipeline that sit outside the repeated pass list: the
// push-constant layout of a shader's first compile, destinations for three-source instructions
// that have none, flag reads before the end of thread on the low-power generation-8 platform,
// the generation-4 send dependencies, and the compute compile's SIMD intrinsics.
#include <cstring>

#include "korva/backend/scalar/lower/pav_fs_pass_walk.h"
#include "korva/backend/scalar/gen/pav_fs_pipeline.h"
#include "korva/devinfo/korva_device_info.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

// ---- Constant locations --------------------------------------------------------------------

void pav_fs_assign_constant_locations(pav_fs_visitor *v) {
  const uint32_t slots = v->uniform_count;
  int *map = static_cast<int *>(memctx_alloc_array(v->mem_ctx, sizeof(int), slots ? slots : 1));
  if (!map)
    util_alloc_abort("push-slot map");
  for (uint32_t i = 0; i < slots; i++)
    map[i] = int(i);
  v->push_slot_map = map;

  // The registers the thread may receive pushed: the parameters first, then the ranges in order
  // while room is left. Parameters alone may exceed the limit, so a range never gets a negative
  // room, which would wrap in its 8-bit length.
  const uint32_t limit = v->devinfo->verx10 >= 60 ? 64 : 16;
  uint32_t taken = (v->prog_data->nr_params + 7) / 8;
  for (pav_ubo_range &range : v->prog_data->ubo_ranges) {
    if (taken + range.length > limit)
      range.length = uint8_t(taken < limit ? limit - taken : 0);
    taken += range.length;
  }
}

// ---- Three-source null destinations --------------------------------------------------------

void pav_fs_fixup_3src_null_dest(pav_fs_visitor *v) {
  bool changed = false;
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    if (!pav_insn_is_three_source(insn, v->compiler) || !pav_reg_is_null_arf(insn->dst.hw))
      return;
    const unsigned type = insn->dst.hw.type;
    pav_scalar_reg_init(&insn->dst, PAV_VGRF, pav_vgrf_alloc_new(&v->alloc, v->dispatch_width / 8),
                        type);
    changed = true;
  });
  if (changed)
    v->drop_analyses(PAV_ANALYSIS_INSN_DETAIL | PAV_ANALYSIS_VARIABLES);
}

// ---- Flag reads before the end of thread ---------------------------------------------------

namespace {

// A flag mask widened to whole 16-bit subregisters: either byte of a pair stands for both.
uint32_t whole_flag_subregs(uint32_t mask) {
  const uint32_t pairs = (mask | (mask >> 1)) & 0x55555555u;
  return pairs | (pairs << 1);
}

} // namespace

bool pav_fs_read_flags_before_eot(pav_fs_visitor *v) {
  if (v->devinfo->platform != KORVA_PLATFORM_SMR)
    return false;
  uint32_t pending = 0;
  for (int32_t b = 0; b < v->cfg->num_blocks; b++) {
    uint32_t current = 0;
    for (nir_seq_link *l = nir_seq_list_first(&v->cfg->blocks[b]->instructions); l;
         l = nir_seq_link_next(l)) {
      const auto *insn = static_cast<const pav_scalar_insn *>(l);
      current &= ~whole_flag_subregs(pav_scalar_insn_flags_read_mask(insn, v->devinfo));
      current |= whole_flag_subregs(pav_scalar_insn_flags_written_mask(insn, v->devinfo));
      if (insn->opcode == PAV_OPCODE_HALT || insn->opcode == PAV_OPCODE_HALT_TARGET) {
        pending |= current;
        current = 0;
      }
    }
    pending |= current;
    if ((pending & 0x0f) && (pending & 0xf0))
      break;
  }
  if (!pending)
    return false;

  pav_scalar_reg null;
  pav_scalar_reg_from_hw(&null, pav_retype(pav_null_reg(), PAV_TYPE_UD));
  pav_fs_for_each_insn_safe(v, [&](pav_bblock *block, pav_scalar_insn *insn) {
    if (!insn->eot)
      return;
    pav_scalar_builder b = pav_fs_builder_before(v, block, insn);
    b.dispatch_width = 1;
    b.force_writemask_all = true;
    for (unsigned f = 0; f < 2; f++) {
      if (!(pending & (0x0fu << (4 * f))))
        continue;
      pav_scalar_reg flag;
      pav_scalar_reg_from_hw(&flag, pav_retype(pav_flag_reg(f, 0), PAV_TYPE_UD));
      pav_scalar_builder_mov(&b, null, flag);
    }
  });
  v->drop_analyses(PAV_ANALYSIS_INSNS);
  return true;
}

// ---- Generation-4 send dependencies --------------------------------------------------------

namespace {

// One flag per register a message instruction writes, from its destination on: set while a
// write of that register may still be outstanding.
struct send_deps {
  bool needs[24];
  uint32_t first;
  unsigned count;

  bool any() const {
    for (unsigned i = 0; i < count; i++)
      if (needs[i])
        return true;
    return false;
  }
  void clear(uint32_t nr, bool also_next) {
    if (nr < first || nr >= first + count)
      return;
    needs[nr - first] = false;
    if (also_next && nr - first + 1 < count)
      needs[nr - first + 1] = false;
  }
  // What x reads no longer waits.
  void clear_sources_of(const pav_scalar_insn *x) {
    for (unsigned s = 0; s < x->sources; s++) {
      const unsigned file = x->src[s].hw.file;
      if (file == PAV_VGRF || file == PAV_GENERAL_REGISTER_FILE)
        clear(x->src[s].hw.nr, x->exec_size == 16);
    }
  }
};

send_deps deps_of(const pav_scalar_insn *insn) {
  send_deps d;
  d.first = insn->dst.hw.nr;
  d.count = pav_scalar_insn_dst_regs_written(insn);
  if (d.count > 24)
    d.count = 24;
  for (bool &n : d.needs)
    n = true;
  return d;
}

void resolve_all(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *before, const send_deps &d) {
  const pav_scalar_builder b = pav_fs_builder_before(v, block, before);
  for (unsigned i = 0; i < d.count; i++)
    if (d.needs[i])
      pav_scalar_builder_resolve_send_dependency(&b, d.first + i);
}

} // namespace

void pav_fs_gfx4_pre_send_dependency_workaround(pav_fs_visitor *v, pav_bblock *block,
                                                pav_scalar_insn *insn) {
  send_deps d = deps_of(insn);
  d.clear_sources_of(insn);
  const pav_ir_insn *first = pav_bblock_first_insn(block);
  for (nir_seq_link *l = insn->prev; l && l != &block->instructions.head; l = l->prev) {
    auto *scan = static_cast<pav_scalar_insn *>(l);
    // Control flow before this point may leave any write outstanding.
    if (scan == first && block->num != 0) {
      resolve_all(v, block, insn, d);
      return;
    }
    if (scan->dst.hw.file == PAV_VGRF) {
      const unsigned written = pav_scalar_insn_dst_regs_written(scan);
      for (unsigned r = 0; r < written; r++) {
        const uint32_t nr = scan->dst.hw.nr + r;
        if (nr < d.first || nr >= d.first + d.count || !d.needs[nr - d.first])
          continue;
        const pav_scalar_builder b = pav_fs_builder_before(v, block, insn);
        pav_scalar_builder_resolve_send_dependency(&b, nr);
        d.clear(nr, scan->exec_size == 16);
      }
    }
    d.clear_sources_of(scan);
    if (!d.any())
      return;
  }
}

void pav_fs_gfx4_post_send_dependency_workaround(pav_fs_visitor *v, pav_bblock *block,
                                                 pav_scalar_insn *insn) {
  send_deps d = deps_of(insn);
  const pav_ir_insn *last = pav_bblock_last_insn(block);
  const bool last_block = block->num == v->cfg->num_blocks - 1;
  for (nir_seq_link *l = insn->next; l && l != &block->instructions.tail; l = l->next) {
    auto *scan = static_cast<pav_scalar_insn *>(l);
    // Control flow after this point may read any register before the write lands.
    if (scan == last && !last_block) {
      resolve_all(v, block, scan, d);
      return;
    }
    d.clear_sources_of(scan);
    if (scan->dst.hw.file == PAV_VGRF) {
      const uint32_t nr = scan->dst.hw.nr;
      if (nr >= d.first && nr < d.first + d.count && d.needs[nr - d.first]) {
        const pav_scalar_builder b = pav_fs_builder_before(v, block, scan);
        pav_scalar_builder_resolve_send_dependency(&b, nr);
        d.needs[nr - d.first] = false;
      }
    }
    if (!d.any())
      return;
  }
}

void pav_fs_gfx4_send_dependency_workarounds(pav_fs_visitor *v) {
  bool progress = false;
  pav_fs_for_each_insn_safe(v, [&](pav_bblock *block, pav_scalar_insn *insn) {
    if (insn->mlen == 0 || insn->dst.hw.file != PAV_VGRF)
      return;
    pav_fs_gfx4_pre_send_dependency_workaround(v, block, insn);
    pav_fs_gfx4_post_send_dependency_workaround(v, block, insn);
    progress = true;
  });
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSNS);
}

// ---- SIMD intrinsics of compute shaders ----------------------------------------------------

bool pav_cs_simd_intrinsic_filter(const nir_insn *insn, const void *) {
  if (insn->kind != nir_insn_intrinsic)
    return false;
  const uint32_t op = nir_insn_as_intrinsic(const_cast<nir_insn *>(insn))->intrinsic;
  return op == nir_intrinsic_load_simd_width_korva || op == nir_intrinsic_load_subgroup_id;
}

nir_value *pav_cs_lower_simd_intrinsic(nir_build_ctx *b, nir_insn *insn, void *options) {
  const unsigned width = *static_cast<const unsigned *>(options);
  const nir_shader_info &info = b->shader->info;
  uint32_t value;
  if (nir_insn_as_intrinsic(insn)->intrinsic == nir_intrinsic_load_simd_width_korva) {
    value = width;
  } else {
    // One thread runs the whole workgroup only when its size is known and fits the width.
    const uint64_t invocations =
        uint64_t(info.workgroup_size[0]) * info.workgroup_size[1] * info.workgroup_size[2];
    if (info.workgroup_size_variable || invocations > width)
      return NIR_INSTR_UNCHANGED;
    value = 0;
  }
  nir_load_const_insn *c = nir_load_const_alloc(b->shader, 1, 32);
  c->value[0].u32 = value;
  nir_builder_emit_instr(b, &c->insn);
  return &c->def;
}
