// The shader stage packets of a graphics pipeline: 3DSTATE_VS, the tessellation trio
// (3DSTATE_HS, 3DSTATE_TE, 3DSTATE_DS), 3DSTATE_GS, the pre-packed 3DSTATE_WM and 3DSTATE_PS
// (with 3DSTATE_PS_EXTRA on generation 8). Each points at its stage's kernel in the instruction
// pool and gives the dispatch parameters from the stage's program data; an absent stage gets
// its packet with every field 0.
#include "korva/vulkan_quarn/genX/genX_pipeline_util.h"

namespace {

ozk_logical_device *dev(const ozk_graphics_pipeline *p)
{
   return p->base.device;
}

// Maximum Number of Threads of a field of width bits: the limit minus one.
uint32_t max_threads(int32_t limit, unsigned width)
{
   // The subtraction is done in 64 bits, so no int32_t limit can overflow it before the clamp. A
   // limit of 128 in a 7-bit field gives 127.
   return ozk_field_clamp((int64_t)limit - 1, width);
}

// Dispatch GRF Start Register For URB Data and the URB read length at their bits.
uint32_t urb_dword(const pav_vue_program_info *vue, unsigned length_bits, unsigned grf_shift,
                   unsigned grf_bits)
{
   // The read length sits at bit 11 for both callers, the vertex and domain stages; only its width
   // differs, 6 bits against 7. The hull and geometry packets place their start register elsewhere
   // and build this dword themselves.
   return ozk_field_clamp(vue->urb_read_length, length_bits) << 11 |
          ozk_field_clamp(vue->base.dispatch_grf_start_reg, grf_bits) << grf_shift;
}

// User Clip Distance Cull Test Enable Bitmask and Clip Test Enable Bitmask (generation 8).
[[maybe_unused]] uint32_t clip_cull_dword(const pav_vue_program_info *vue)
{
   // Cull bits land in bits 0-7 and clip bits in bits 8-15: a cull mask of 0x0c with a clip mask
   // of 0x03 gives 0x30c. The callers are all in generation-8 branches, hence the unused marker
   // for the other builds.
   return ozk_field_mask(vue->cull_distance_mask, 8) | ozk_field_mask(vue->clip_distance_mask, 8) << 8;
}

constexpr bool reorder_trailing(const vk_rs_state *rs)
{
   // A null rasterisation state gives false, so the geometry packet then keeps its reorder bit
   // clear.
   return rs && rs->provoking_vertex == 1;
}

} // namespace

// ---- step 8 ------------------------------------------------------------------------------------

void OZK_GENX(pipeline_emit_vs)(ozk_graphics_pipeline *p)
{
   const ozk_kernel_bin *bin = p->shaders[OZK_STAGE_VS];
   const auto *vs = (const pav_vue_program_info *)ozk_pipeline_stage_prog(p, OZK_STAGE_VS);
   const int32_t limit = dev(p)->info->max_vs_threads;
#if KORVA_VERX10 < 80
   uint32_t *dw = ozk_pipeline_reserve(p, 6);
   if (!dw)
      return;
   dw[0] = 0x78100004;
   // The header is already in place here, so an absent stage still emits a packet of full length.
   // The remaining dwords are left as reserved, which relies on the reservation handing out zeroed
   // memory.
   if (!vs)
      return;
   dw[1] = ozk_stage_ksp(bin);
   dw[2] = ozk_stage_table_counts(bin);
   ozk_stage_write_scratch(&p->base.batch, dev(p), &dw[3], OZK_STAGE_VS, vs->base.total_scratch);
   dw[4] = urb_dword(vs, 6, 20, 5);
   // The thread field ends at bit 31 on both generations but grows downwards: 7 bits from bit 25
   // on generation 7, 9 bits from bit 23 on 7.5. Width and shift must change together.
   dw[5] = 1 | 1u << 10 |
           (KORVA_VERX10 == 70 ? max_threads(limit, 7) << 25 : max_threads(limit, 9) << 23);
#else
   uint32_t *dw = ozk_pipeline_reserve(p, 9);
   if (!dw)
      return;
   dw[0] = 0x78100007;
   if (!vs)
      return;
   ozk_stage_write_ksp64(&dw[1], ozk_stage_ksp(bin));
   dw[3] = ozk_stage_table_counts(bin);
   // The scratch helper fills its part of the packet through the pointer. Dwords 4 and 5 are left
   // to it here, and the next field written is dword 6.
   ozk_stage_write_scratch(&p->base.batch, dev(p), &dw[4], OZK_STAGE_VS, vs->base.total_scratch);
   dw[6] = urb_dword(vs, 6, 20, 5);
   dw[7] = 1 | 1u << 10 | (vs->dispatch_mode == 3 ? 1u : 0u) << 2 | max_threads(limit, 9) << 23;
   dw[8] = clip_cull_dword(vs);
#endif
}

// ---- step 9 ------------------------------------------------------------------------------------

namespace {

void emit_hs(ozk_graphics_pipeline *p, const pav_tcs_program_info *tcs)
{
   const ozk_kernel_bin *bin = p->shaders[OZK_STAGE_TCS];
   const int32_t limit = dev(p)->info->max_tcs_threads;
   // The field holds the instance count minus one in 4 bits, so a single instance is stored as 0.
   const uint32_t instances = ozk_field_clamp((int64_t)tcs->instances - 1, 4);
   // The start register is at bit 19 here, not at bit 20 as in the vertex and domain packets, and
   // no read length is given, so urb_dword does not fit.
   const uint32_t urb = ozk_field_clamp(tcs->base.base.dispatch_grf_start_reg, 5) << 19 |
                        (tcs->base.include_vue_handles ? 1u : 0u) << 24;
#if KORVA_VERX10 < 80
   uint32_t *dw = ozk_pipeline_reserve(p, 7);
   if (!dw)
      return;
   dw[0] = 0x781b0005;
   // Generations 7 and 7.5 keep the thread count in the low bits of the dword that also holds the
   // table counts. Generation 8 moves it to bit 8 of the next dword, beside the instance count.
   dw[1] = max_threads(limit, KORVA_VERX10 == 70 ? 7 : 8) | ozk_stage_table_counts(bin);
   dw[2] = instances | 1u << 29 | 1u << 31;
   dw[3] = ozk_stage_ksp(bin);
   ozk_stage_write_scratch(&p->base.batch, dev(p), &dw[4], OZK_STAGE_TCS, tcs->base.base.total_scratch);
   dw[5] = urb;
#else
   uint32_t *dw = ozk_pipeline_reserve(p, 9);
   if (!dw)
      return;
   dw[0] = 0x781b0007;
   dw[1] = ozk_stage_table_counts(bin);
   dw[2] = instances | max_threads(limit, 9) << 8 | 1u << 29 | 1u << 31;
   ozk_stage_write_ksp64(&dw[3], ozk_stage_ksp(bin));
   ozk_stage_write_scratch(&p->base.batch, dev(p), &dw[5], OZK_STAGE_TCS, tcs->base.base.total_scratch);
   dw[7] = urb;
#endif
}

void emit_te(ozk_graphics_pipeline *p, const pav_tes_program_info *tes, const vk_ts_state *ts)
{
   uint32_t *dw = ozk_pipeline_reserve(p, 4);
   if (!dw)
      return;
   // Only values 2 and 3 are triangle windings, and flipping bit 0 exchanges them: 2 becomes 3 and
   // 3 becomes 2. Values 0 and 1 pass through. A missing tessellation state counts as an
   // upper-left origin, so it swaps too.
   uint32_t topology = ozk_field_mask(tes->output_topology, 2);
   // The hardware's winding is that of an upper-left domain origin: the triangle windings swap
   // unless the origin is lower left.
   if (!(ts && ts->domain_origin == VK_TESSELLATION_DOMAIN_ORIGIN_LOWER_LEFT) && topology >= 2)
      topology ^= 1;
   dw[0] = 0x781c0002;
   dw[1] = 1 | ozk_field_mask(tes->domain, 2) << 4 | topology << 8 |
           ozk_field_mask(tes->partitioning, 2) << 12;
   // Both factors are written as raw single-precision bit patterns, not as integers.
   dw[2] = 0x427c0000; // Maximum Tessellation Factor Odd: 63.0
   dw[3] = 0x42800000; // Maximum Tessellation Factor Not Odd: 64.0
}

void emit_ds(ozk_graphics_pipeline *p, const pav_tes_program_info *tes)
{
   const ozk_kernel_bin *bin = p->shaders[OZK_STAGE_TES];
   const int32_t limit = dev(p)->info->max_tes_threads;
   const uint32_t compute_w = (tes->domain == 1 ? 1u : 0u) << 2; // triangle domain
   const uint32_t urb = urb_dword(&tes->base, 7, 20, 5);
#if KORVA_VERX10 < 80
   uint32_t *dw = ozk_pipeline_reserve(p, 6);
   if (!dw)
      return;
   dw[0] = 0x781d0004;
   dw[1] = ozk_stage_ksp(bin);
   dw[2] = ozk_stage_table_counts(bin);
   ozk_stage_write_scratch(&p->base.batch, dev(p), &dw[3], OZK_STAGE_TES, tes->base.base.total_scratch);
   dw[4] = urb;
   dw[5] = 1 | compute_w | 1u << 10 |
           (KORVA_VERX10 == 70 ? max_threads(limit, 7) << 25 : max_threads(limit, 9) << 21);
#else
   uint32_t *dw = ozk_pipeline_reserve(p, 9);
   if (!dw)
      return;
   dw[0] = 0x781d0007;
   ozk_stage_write_ksp64(&dw[1], ozk_stage_ksp(bin));
   dw[3] = ozk_stage_table_counts(bin);
   ozk_stage_write_scratch(&p->base.batch, dev(p), &dw[4], OZK_STAGE_TES, tes->base.base.total_scratch);
   dw[6] = urb;
   // The dispatch-mode flag is at bit 3, one higher than in the vertex packet, because bit 2 holds
   // the W computation flag here.
   dw[7] = 1 | compute_w | (tes->base.dispatch_mode == 3 ? 1u : 0u) << 3 | 1u << 10 |
           max_threads(limit, 9) << 21;
   dw[8] = clip_cull_dword(&tes->base);
#endif
}

} // namespace

void OZK_GENX(pipeline_emit_tess)(ozk_graphics_pipeline *p, const vk_ts_state *ts)
{
   const auto *tcs = (const pav_tcs_program_info *)ozk_pipeline_stage_prog(p, OZK_STAGE_TCS);
   const auto *tes = (const pav_tes_program_info *)ozk_pipeline_stage_prog(p, OZK_STAGE_TES);
   const bool gen8 = KORVA_VERX10 >= 80;
   // Tessellation is on only when both programs exist; one alone disables all three packets. The
   // last argument is the packet's length in dwords, and the low byte of each header is that
   // length minus two (9 dwords, 0x07), so the two must be changed together.
   if (!tes || !tcs) {
      ozk_pipeline_emit_zeroed(p, gen8 ? 0x781b0007 : 0x781b0005, gen8 ? 9 : 7);
      ozk_pipeline_emit_zeroed(p, 0x781c0002, 4);
      ozk_pipeline_emit_zeroed(p, gen8 ? 0x781d0007 : 0x781d0004, gen8 ? 9 : 6);
      return;
   }
   emit_hs(p, tcs);
   emit_te(p, tes, ts);
   emit_ds(p, tes);
}

// ---- step 10 -----------------------------------------------------------------------------------

void OZK_GENX(pipeline_emit_gs)(ozk_graphics_pipeline *p, const vk_rs_state *rs)
{
   const auto *gs = (const pav_gs_program_info *)ozk_pipeline_stage_prog(p, OZK_STAGE_GS);
   const uint32_t n = KORVA_VERX10 >= 80 ? 10 : 7;
   uint32_t *dw = ozk_pipeline_reserve(p, n);
   if (!dw)
      return;
   dw[0] = KORVA_VERX10 >= 80 ? 0x78110008 : 0x78110005;
   if (!gs)
      return;
   const ozk_kernel_bin *bin = p->shaders[OZK_STAGE_GS];
   const int32_t limit = dev(p)->info->max_gs_threads;
   const pav_vue_program_info &vue = gs->base;
   // The output vertex size is given in 32-byte units and stored in 16-byte units minus one: 3
   // becomes 2 * 3 - 1 = 5. The product is formed in 64 bits, so it cannot wrap before the clamp.
   const uint32_t urb = ozk_field_clamp(vue.base.dispatch_grf_start_reg, 4) |
                        (vue.include_vue_handles ? 1u : 0u) << 10 |
                        ozk_field_clamp(vue.urb_read_length, 6) << 11 |
                        ozk_field_mask(gs->output_topology, 6) << 17 |
                        ozk_field_clamp((int64_t)2 * gs->output_vertex_size_hwords - 1, 6) << 23;
   const uint32_t instance_control = ozk_field_clamp((int64_t)gs->invocations - 1, 5);
   // These bits sit at the same places on each generation. The thread count and the control data
   // format move, so they are added per generation below.
   const uint32_t dispatch = (reorder_trailing(rs) ? 1u : 0u) << 2 |
                             (gs->include_primitive_id ? 1u : 0u) << 4 |
                             ozk_field_mask(vue.dispatch_mode, 2) << 11 | instance_control << 15 |
                             ozk_field_clamp(gs->control_data_header_size_hwords, 4) << 20;
   const uint32_t format = ozk_field_mask(gs->control_data_format, 1);
#if KORVA_VERX10 < 80
   dw[1] = ozk_stage_ksp(bin);
   dw[2] = ozk_stage_table_counts(bin);
   ozk_stage_write_scratch(&p->base.batch, dev(p), &dw[3], OZK_STAGE_GS, vue.base.total_scratch);
   dw[4] = urb;
#if KORVA_VERX10 == 70
   // The 7-bit thread field starts at bit 25, which leaves bit 24 for the control data format. On
   // 7.5 the thread field is 8 bits wide and takes bit 24 over, so the format moves to bit 31 of
   // the next dword.
   dw[5] = 1 | dispatch | 1u << 10 | format << 24 | max_threads(limit, 7) << 25;
#else
   dw[5] = 1 | dispatch | 1u << 10 | max_threads(limit, 8) << 24;
   dw[6] = format << 31;
#endif
#else
   ozk_stage_write_ksp64(&dw[1], ozk_stage_ksp(bin));
   dw[3] = ozk_field_clamp(gs->vertices_in, 6) | ozk_stage_table_counts(bin);
   ozk_stage_write_scratch(&p->base.batch, dev(p), &dw[4], OZK_STAGE_GS, vue.base.total_scratch);
   dw[6] = urb;
   // Two threads share a slot on this generation: half the device's limit.
   dw[7] = 1 | dispatch | 1u << 10 | ozk_field_clamp((int64_t)limit / 2 - 1, 8) << 24;
   // A negative count means the number of emitted vertices is not known at compile time. A count
   // of 0 is still static: the flag at bit 30 is set with a count field of 0.
   const bool is_static = gs->static_vertex_count >= 0;
   dw[8] = (is_static ? ozk_field_clamp(gs->static_vertex_count, 11) : 0u) << 16 |
           (is_static ? 1u : 0u) << 30 | format << 31;
   dw[9] = clip_cull_dword(&vue);
#endif
}

// ---- step 14 -----------------------------------------------------------------------------------

void OZK_GENX(pipeline_pack_wm)(ozk_graphics_pipeline *p, const vk_gfx_pipeline_state *state)
{
   uint32_t *dw = p->prepacked_wm;
   // The packet is built in the pipeline object instead of the batch. Clearing the whole array
   // first leaves defined contents when the function returns early for want of a fragment program.
   memset(dw, 0, sizeof(p->prepacked_wm));
   dw[0] = KORVA_VERX10 >= 80 ? 0x78140000 : 0x78140001;
   dw[1] = 0x80000040; // Statistics Enable, Line Antialiasing Region Width 1.0
   // Reset before the early return, so a pipeline without a fragment program does not force
   // dispatch.
   p->force_fragment_thread_dispatch = false;
   const pav_fragment_program_info *fs = ozk_pipeline_fs_prog(p);
   if (!fs)
      return;
   const vk_rs_state *rs = state->rs;
   // An explicit request for early tests wins over side effects: a shader with both gets 2, one
   // with side effects alone gets 1, and any other gets 0.
   const uint32_t early = fs->early_fragment_tests ? 2 : fs->has_side_effects ? 1 : 0;
   dw[1] |= (rs && rs->line.stipple.enable ? 1u : 0u) << 3 |
            ozk_field_mask(fs->barycentric_interp_modes, 6) << 11 | early << 21;
#if KORVA_VERX10 < 80
   // Alpha to coverage drops samples as a kill does, and needs the shader's alpha even when
   // no colour is written.
   const bool kills = ((p->base.flags | state->pipeline_flags) & OZK_CREATE_DS_FEEDBACK_LOOP) ||
                      fs->uses_kill || fs->uses_omask || (state->ms && state->ms->alpha_to_coverage_enable);
   dw[1] |= (fs->uses_sample_mask ? 1u : 0u) << 10 | (fs->uses_src_w ? 1u : 0u) << 19 |
            (fs->uses_src_depth ? 1u : 0u) << 20 | ozk_field_mask(fs->computed_depth_mode, 2) << 23 |
            (kills ? 1u : 0u) << 25;
   // The bit is set only for real multisampling with per-pixel dispatch. A missing multisample
   // state, or a sample count of 1, leaves it clear.
   const bool per_pixel = state->ms && state->ms->rasterization_samples > 1 && !fs->persample_dispatch;
   dw[2] = (per_pixel ? 1u : 0u) << 31;
   // Here kills also covers the sample mask output, alpha to coverage and the feedback loop. The
   // generation-8 condition below is narrower; there pipeline_emit_ps puts the computed depth
   // mode, the kill flag and the sample mask output in 3DSTATE_PS_EXTRA.
   p->force_fragment_thread_dispatch = kills || fs->computed_depth_mode != 0 || fs->has_side_effects;
#else
   p->force_fragment_thread_dispatch = fs->has_side_effects || fs->uses_kill;
#endif
}

// ---- step 15 -----------------------------------------------------------------------------------

namespace {

// Kernel start pointers and their GRF starts for the enabled dispatch widths.
struct ps_dispatch {
   bool simd8, simd16, simd32;
   // Both arrays are indexed by hardware slot, not by width. Which width occupies a slot depends
   // on the enabled combination, and a slot without one keeps the base address and GRF 0.
   uint32_t ksp[3];
   uint32_t grf[3];
};

ps_dispatch ps_dispatch_for(const ozk_kernel_bin *bin, const pav_fragment_program_info *fs)
{
   ps_dispatch d = {fs->dispatch_8 != 0, fs->dispatch_16 != 0, fs->dispatch_32 != 0, {}, {}};
   // With all three widths compiled, only SIMD32 stays enabled, and it then takes slot 0 through
   // the last branch below.
   if (fs->persample_dispatch) {
      // One width only: the widest compiled.
      d.simd8 = !d.simd16 && !d.simd32 && d.simd8;
      d.simd16 = !d.simd32 && d.simd16;
   }
   const uint32_t base = ozk_stage_ksp(bin);
   const uint32_t k16 = base + fs->prog_offset_16, k32 = base + fs->prog_offset_32;
   const uint32_t g8 = fs->base.dispatch_grf_start_reg, g16 = fs->dispatch_grf_start_reg_16,
                  g32 = fs->dispatch_grf_start_reg_32;
   d.ksp[0] = d.ksp[1] = d.ksp[2] = base;
   // With SIMD8 enabled, slot 0 is SIMD8, slot 1 is SIMD32 and slot 2 is SIMD16; the wider pair is
   // not in ascending order.
   if (d.simd8) {
      d.grf[0] = g8;
      if (d.simd32) {
         d.ksp[1] = k32;
         d.grf[1] = g32;
      }
      if (d.simd16) {
         d.ksp[2] = k16;
         d.grf[2] = g16;
      }
   } else if (d.simd16 && d.simd32) {
      // Without SIMD8 the pair stays in slots 1 and 2, and slot 0 is unused.
      d.ksp[1] = k32;
      d.ksp[2] = k16;
      d.grf[1] = g32;
      d.grf[2] = g16;
   } else if (d.simd16) {
      // A width enabled alone moves to slot 0, whichever it is.
      d.ksp[0] = k16;
      d.grf[0] = g16;
   } else if (d.simd32) {
      d.ksp[0] = k32;
      d.grf[0] = g32;
   }
   return d;
}

uint32_t grf_dword(const ps_dispatch &d)
{
   return ozk_field_clamp(d.grf[0], 7) << 16 | ozk_field_clamp(d.grf[1], 7) << 8 |
          ozk_field_clamp(d.grf[2], 7);
}

uint32_t dispatch_enables(const ps_dispatch &d)
{
   // These bits follow the width, not the slot: SIMD32 is bit 2 although its pointer may be in
   // slot 0 or 1. SIMD8 with SIMD16 gives 3.
   return (d.simd8 ? 1u : 0u) | (d.simd16 ? 1u : 0u) << 1 | (d.simd32 ? 1u : 0u) << 2;
}

bool push_constants_enabled(const ozk_kernel_bin *bin, const pav_fragment_program_info *fs)
{
   // The kernel is dereferenced when the program has no parameters, so it must exist whenever the
   // fragment program does.
   return fs->base.nr_params != 0 || bin->bind_map.push_ranges[0].length != 0;
}

[[maybe_unused]] bool dual_source_blend(const pav_fragment_program_info *fs, const vk_cb_state *cb)
{
   // The shader's second output alone is not enough: some attachment must also have blending
   // enabled with a factor that reads it.
   if (!fs->dual_src_blend || !cb)
      return false;
   for (uint32_t i = 0; i < cb->attachment_count && i < VK_MAX_COLOR_ATTACHMENTS; i++) {
      const vk_cb_attachment &a = cb->attachments[i];
      auto src1 = [](uint32_t f) {
         // Vulkan numbers the four second-source factors consecutively, so a range test covers
         // them.
         return f >= VK_BLEND_FACTOR_SRC1_COLOR && f <= VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
      };
      if (a.blend_enable && (src1(a.src_color_factor) || src1(a.dst_color_factor) ||
                             src1(a.src_alpha_factor) || src1(a.dst_alpha_factor)))
         return true;
   }
   return false;
}

} // namespace

void OZK_GENX(pipeline_emit_ps)(ozk_graphics_pipeline *p, const vk_gfx_pipeline_state *state)
{
   const pav_fragment_program_info *fs = ozk_pipeline_fs_prog(p);
   const ozk_kernel_bin *bin = p->shaders[OZK_STAGE_FS];
   const korva_device_info *info = dev(p)->info;
#if KORVA_VERX10 < 80
   uint32_t *dw = ozk_pipeline_reserve(p, 8);
   if (!dw)
      return;
   dw[0] = 0x78200006;
   const uint32_t threads = KORVA_VERX10 == 70 ? max_threads(info->max_fs_threads, 8) << 24
                                               : max_threads(info->max_fs_threads, 9) << 23;
   // The thread count is stored before the test for a fragment program, so this packet carries it
   // even when the stage is absent. The later write to this dword must OR into it, or the count
   // would be lost.
   dw[4] = threads;
   if (!fs)
      return;
   const ps_dispatch d = ps_dispatch_for(bin, fs);
   dw[1] = d.ksp[0];
   dw[2] = ozk_stage_table_counts(bin);
   ozk_stage_write_scratch(&p->base.batch, dev(p), &dw[3], OZK_STAGE_FS, fs->base.total_scratch);
   dw[4] |= dispatch_enables(d) | (fs->uses_pos_offset ? 3u : 0u) << 3 |
            (dual_source_blend(fs, state->cb) ? 1u : 0u) << 7 | (fs->uses_omask ? 1u : 0u) << 9 |
            (fs->num_varying_inputs ? 1u : 0u) << 10 |
            (push_constants_enabled(bin, fs) ? 1u : 0u) << 11 |
            (KORVA_VERX10 == 75 ? 0xffu << 12 : 0u);
   dw[5] = grf_dword(d);
   dw[6] = d.ksp[1];
   dw[7] = d.ksp[2];
#else
   uint32_t *dw = ozk_pipeline_reserve(p, 12);
   // A failed reservation does not return here, so 3DSTATE_PS_EXTRA is still attempted.
   if (dw) {
      dw[0] = 0x7820000a;
      if (fs) {
         const ps_dispatch d = ps_dispatch_for(bin, fs);
         // Kernel offsets are 32-bit, so only the low dword of each start pointer is written;
         // dwords 2, 9 and 11 are left alone.
         dw[1] = d.ksp[0];
         dw[3] = ozk_stage_table_counts(bin) | (fs->uses_vector_mask ? 1u : 0u) << 30;
         ozk_stage_write_scratch(&p->base.batch, dev(p), &dw[4], OZK_STAGE_FS, fs->base.total_scratch);
         // The limit here is per pixel shader dispatcher and is stored minus two, unlike the minus
         // one of max_threads: 64 gives 62.
         dw[6] = dispatch_enables(d) | (fs->uses_pos_offset ? 3u : 0u) << 3 |
                 (push_constants_enabled(bin, fs) ? 1u : 0u) << 11 |
                 ozk_field_clamp((int64_t)info->max_threads_per_psd - 2, 9) << 23;
         dw[7] = grf_dword(d);
         dw[8] = d.ksp[1];
         dw[10] = d.ksp[2];
      }
   }
   uint32_t *extra = ozk_pipeline_reserve(p, 2);
   if (!extra)
      return;
   extra[0] = 0x784f0000; // 3DSTATE_PS_EXTRA
   if (!fs)
      return;
   // Alpha to coverage and the sample mask output do not count as kills here, unlike in the
   // generation 7 form of pipeline_pack_wm; the mask output has its own bit 29 below.
   const bool kills = ((p->base.flags | state->pipeline_flags) & OZK_CREATE_DS_FEEDBACK_LOOP) ||
                      fs->uses_kill;
   extra[1] = 1u << 31 | (fs->uses_sample_mask ? 1u : 0u) << 1 |
              (fs->persample_dispatch ? 1u : 0u) << 6 | (fs->num_varying_inputs ? 1u : 0u) << 8 |
              (fs->uses_src_w ? 1u : 0u) << 23 | (fs->uses_src_depth ? 1u : 0u) << 24 |
              ozk_field_mask(fs->computed_depth_mode, 2) << 26 | (kills ? 1u : 0u) << 28 |
              (fs->uses_omask ? 1u : 0u) << 29;
#endif
}
