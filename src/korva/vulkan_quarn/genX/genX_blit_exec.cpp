// Blit execution on one generation: the blit engine's execute callback and the 3D form of a
// blit, one RECTLIST of three vertices instanced per layer with the whole 3D pipeline programmed
// from scratch (vertex data and state in the command buffer's dynamic state), after which the
// application's graphics state is marked dirty so that the next draw emits it again. Generation 8
// runs HiZ operations through 3DSTATE_WM_HZ_OP instead of a draw.
#include <bit>
#include <cfloat>
#include <cstring>

#include "compiler/ir/shader_enums.h"
#include "korva/backend/pav_program_info.h"
#include "korva/devinfo/korva_l3_urb.h"
#include "korva/devinfo/korva_tracepoints.h"
#include "korva/qsf/qsf_device.h"
#include "korva/vulkan_quarn/genX/genX_blit.h"
#include "korva/vulkan_quarn/genX/genX_cmd_buffer.h"
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_compute.h"
#include "korva/vulkan_quarn/genX/genX_pipeline.h"
#include "korva/vulkan_quarn/genX/genX_state.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/blit/ozk_blit.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_measure.h"

namespace {

// The execute callback settles the L3 configuration, selects the pipeline, flushes pending bits
// and then hands over to the compute or the 3D path. The 3D path runs a fixed sequence of small
// emitters that share the command buffer found through batch->driver_batch: each reserves its
// packet in the batch and, where needed, places a state block in dynamic state and points to it by
// offset. An emitter that gets no batch space skips its packet and the sequence continues. The
// number of varying inputs ties several of them together, since vertex data, vertex elements, URB
// entry size and pixel setup must agree on it.
ozk_cmdbuf *cmd_of(const blorp_batch *batch)
{
   return static_cast<ozk_cmdbuf *>(batch->driver_batch);
}

// Null when the operation has no fragment program, as the callers' checks allow for; blending is
// then skipped and no pixel kernel is enabled.
const pav_fragment_program_info *fs_of(const blorp_params *p)
{
   return static_cast<const pav_fragment_program_info *>(p->wm_prog_data);
}

// Null when there is no vertex program, in which case emit_vs leaves the stage's packet zeroed
// after the header.
const pav_vs_program_info *vs_of(const blorp_params *p)
{
   return static_cast<const pav_vs_program_info *>(p->vs_prog_data);
}

// Writes a packet whose dwords are all known; skipped when the batch has no room.
void emit_dwords(ozk_batch_cursor *batch, std::initializer_list<uint32_t> dw)
{
   if (uint32_t *p = ozk_batch_reserve_dwords(batch, (uint32_t)dw.size()))
      memcpy(p, dw.begin(), 4 * dw.size());
}

// A packet of n dwords, all zero after the header.
void emit_zeroed(ozk_batch_cursor *batch, uint32_t header, uint32_t n)
{
   // Clearing the whole packet matters because the reserved space is not known to be zero.
   if (uint32_t *p = ozk_batch_reserve_dwords(batch, n)) {
      memset(p, 0, 4 * n);
      p[0] = header;
   }
}

// Copies the bits through memcpy, which is defined behaviour where a pointer cast would break the
// aliasing rules.
uint32_t fbits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

// Packets that take a full address need the buffer as well as the offset; state pointer packets
// use the slice's offset directly. The buffer is the pool's current one at the time of the call.
ozk_gpu_addr dynamic_address(const ozk_cmdbuf *cmd, const ozk_state_slice &s)
{
   return {cmd->device->dynamic_state_pool.arena.current_bo, (uint64_t)(int64_t)s.offset};
}

// Writes an address field of one dword (generations 7 and 7.5) or two (generation 8).
uint32_t *put_address(ozk_batch_cursor *batch, uint32_t *p, ozk_gpu_addr a)
{
   const uint64_t v = OZK_GENX(batch_write_address)(batch, p, a.bo, a.offset);
   p[0] = (uint32_t)v;
#if KORVA_VERX10 >= 80
   // Only the low 16 bits of the upper half are kept, so the field holds a 48-bit address.
   p[1] = (uint32_t)(v >> 32) & 0xffff;
   return p + 2;
#else
   return p + 1;
#endif
}

// Counts the 16-byte inputs that follow the first one in the flat buffer. The buffer's size, the
// vertex elements and the URB entries all depend on this same number.
uint32_t flat_input_count(const blorp_params *p)
{
   return fs_of(p) ? fs_of(p)->num_varying_inputs : 0;
}

// Called only from the generation 8 HiZ path, hence the attribute for the other copies. The
// post-sync write goes to the device's workaround address, so its result is not used by the blit.
[[maybe_unused]] void emit_pipe_control_post_sync(ozk_cmdbuf *cmd, uint32_t depth_stall, const char *reason)
{
   ozk_pipe_control_fields pc = {};
   pc.depth_stall_enable = (uint8_t)depth_stall;
   pc.post_sync_operation = 1;
   pc.address = cmd->device->workaround_address;
   OZK_GENX(emit_pipe_control)(&cmd->batch, &pc, reason);
}

// The depth-cache flush before depth-buffer state changes on generations 7 and 7.5.
void emit_depth_flush(ozk_cmdbuf *cmd)
{
   OZK_GENX(cmd_buffer_emit_gfx7_depth_flush)(cmd);
}

// Step 1: the rectangle's three vertices and the flat inputs (the vertex inputs, then the
// fragment-input slots the program reads).
void emit_vertex_data(ozk_cmdbuf *cmd, const blorp_params *p, ozk_state_slice *verts,
                      ozk_state_slice *flat)
{
   *verts = ozk_cmdbuf_take_dynamic_state(cmd, 36, 64);
   if (verts->map) {
      // Three corners are enough for a RECTLIST: bottom right, bottom left and top left are given,
      // and the hardware derives the fourth at (x1, y0).
      const float x0 = (float)p->x0, y0 = (float)p->y0, x1 = (float)p->x1, y1 = (float)p->y1;
      const float v[9] = {x1, y1, p->z, x0, y1, p->z, x0, y0, p->z};
      memcpy(verts->map, v, sizeof(v));
   }
   // One 16-byte slot for the vertex inputs plus one per varying, so 2 varyings need 48 bytes.
   const uint32_t n = flat_input_count(p);
   *flat = ozk_cmdbuf_take_dynamic_state(cmd, 16 * (1 + n), 64);
   if (!flat->map)
      return;
   auto *out = static_cast<uint8_t *>(flat->map);
   memcpy(out, p->vs_inputs, 16);
   out += 16;
   const pav_fragment_program_info *fs = fs_of(p);
   // The input block and the vertex inputs after it are one run of bytes in the record.
   const uint8_t *inputs = reinterpret_cast<const uint8_t *>(p) + offsetof(blorp_params, inputs);
   // Slots the program does not read are skipped and the rest are packed together. If it reads
   // slots 0 and 2, input bytes 0 and 32 end up at buffer offsets 16 and 32. The bound on out
   // stops the copy at the end of the allocation even if more slots are marked than were counted.
   for (uint32_t k = 0; fs && k < 6 && out < static_cast<uint8_t *>(flat->map) + 16 * (1 + n); k++) {
      if (fs->urb_setup[VARYING_SLOT_VAR0 + k] < 0)
         continue;
      memcpy(out, inputs + 16 * k, 16);
      out += 16;
   }
}

void emit_vertex_buffers(ozk_cmdbuf *cmd, const ozk_state_slice &verts, const ozk_state_slice &flat)
{
   uint32_t *p = ozk_batch_reserve_dwords(&cmd->batch, 9);
   if (!p)
      return;
   memset(p, 0, 36);
   p[0] = 0x78080007;
   const uint32_t mocs = qsf_cache_control_for_usage(&cmd->device->qsf_dev, QSF_USAGE_VB, false);
   const ozk_state_slice *bufs[2] = {&verts, &flat};
   // A pitch of 12 steps through the three positions; a pitch of 0 makes every vertex read the
   // same flat inputs, so they are constant over the rectangle.
   const uint32_t pitch[2] = {12, 0};
   for (uint32_t i = 0; i < 2; i++) {
      uint32_t *e = p + 1 + 4 * i;
      const ozk_gpu_addr a = dynamic_address(cmd, *bufs[i]);
      e[0] = pitch[i] | 1u << 14 | mocs << 16 | i << 26;
#if KORVA_VERX10 >= 80
      put_address(&cmd->batch, e + 1, a);
      // Generation 8 takes the buffer's size, since its address already fills two dwords.
      e[3] = bufs[i]->size;
#else
      put_address(&cmd->batch, e + 1, a);
      // The older layouts take the address of the last byte, not one past it: a 36-byte buffer at
      // offset 0x100 ends at 0x123.
      put_address(&cmd->batch, e + 2, {a.bo, a.offset + bufs[i]->size - 1});
      e[3] = 0;
#endif
   }
}

void emit_vertex_elements(ozk_cmdbuf *cmd, uint32_t n)
{
   // Two fixed elements, then one per varying. With n = 1 there are 3 elements in 7 dwords, and
   // the header stores the length as 5, two less than the packet.
   const uint32_t e = 2 + n;
   uint32_t *p = ozk_batch_reserve_dwords(&cmd->batch, 1 + 2 * e);
   if (!p)
      return;
   p[0] = 0x78090000 | (2 * e - 1);
   constexpr uint32_t src = 1, zero = 2, one = 3, instance = 6;
   // Chooses the source of each of the four components, the first one in the highest bits.
   auto controls = [](uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3) {
      return c0 << 28 | c1 << 24 | c2 << 20 | c3 << 16;
   };
   auto element = [&](uint32_t i, uint32_t buffer, uint32_t offset, uint32_t format, uint32_t ctl) {
      p[1 + 2 * i] = offset | format << 16 | 1u << 25 | buffer << 26;
      p[2 + 2 * i] = ctl;
   };
#if KORVA_VERX10 >= 80
   element(0, 1, 0, 0x0, controls(src, zero, zero, zero));
#else
   // Here the instance number goes into the second component, which is how each instance reaches
   // its own layer. The generation 8 variant stores zero in that place and does not take the
   // number from this element.
   element(0, 1, 0, 0x0, controls(src, instance, zero, zero));
#endif
   (void)instance;
   // The position has three floats in buffer 0; the fourth component is filled with one.
   element(1, 0, 0, 0x40, controls(src, src, src, one));
   // Element 2 reads offset 16, right after the vertex inputs, and each later one 16 bytes
   // further, matching the packing in emit_vertex_data.
   for (uint32_t k = 2; k < e; k++)
      element(k, 1, 16 * (k - 1), 0x0, controls(src, src, src, src));
}

void emit_urb(ozk_cmdbuf *cmd, uint32_t n, bool has_fs)
{
   // Size in 64-byte units, rounded up, of 32 bytes for the first two elements plus 16 per
   // varying: n = 2 fills exactly one unit and n = 3 needs two. The L3 configuration passed below
   // must already be set, which the execute callback ensures.
   const uint32_t entry_size[4] = {has_fs ? (16 * n + 95) >> 6 : 1, 1, 1, 1};
   OZK_GENX(emit_urb_setup)(cmd->device, &cmd->batch, cmd->state.current_l3_config, 0, entry_size);
}

void emit_blend(ozk_cmdbuf *cmd, const blorp_params *p)
{
   const uint32_t m = p->num_draw_buffers;
#if KORVA_VERX10 >= 80
   // Generation 8 has one dword common to all targets before the 8-byte entries, which is why the
   // entry index below starts at 1.
   const uint32_t size = 4 + 8 * m;
#else
   const uint32_t size = 8 * m;
#endif
   const ozk_state_slice s = ozk_cmdbuf_take_dynamic_state(cmd, size, 64);
   if (!s.map)
      return; // the blend state is skipped with its pointers
   auto *dw = static_cast<uint32_t *>(s.map);
   const uint32_t wd = p->color_write_disable;
   // The mask holds red in bit 0; the state wants blue, green, red, alpha from the low bit.
   const uint32_t r = wd & 1, g = (wd >> 1) & 1, b = (wd >> 2) & 1, a = (wd >> 3) & 1;
#if KORVA_VERX10 >= 80
   dw[0] = 0;
   for (uint32_t i = 0; i < m; i++) {
      dw[1 + 2 * i] = b | g << 1 | r << 2 | a << 3;
      dw[2 + 2 * i] = 0xb;
   }
#else
   for (uint32_t i = 0; i < m; i++) {
      dw[2 * i] = 0;
      dw[2 * i + 1] = 0xb | b << 24 | g << 25 | r << 26 | a << 27;
   }
#endif
   // The 64-byte alignment keeps the offset's low bits clear, so the OR cannot alter the address.
   emit_dwords(&cmd->batch, {0x78240000, (uint32_t)s.offset | 1});
#if KORVA_VERX10 >= 80
   emit_dwords(&cmd->batch, {0x784d0000, 0x40000000});
#endif
}

void emit_cc_and_depth_stencil(ozk_cmdbuf *cmd, const blorp_params *p)
{
   const ozk_state_slice cc = ozk_cmdbuf_take_dynamic_state(cmd, 24, 64);
   if (cc.map) {
      memset(cc.map, 0, 24);
      // The stencil reference takes the top byte and the remaining fields stay zero.
      static_cast<uint32_t *>(cc.map)[0] = (uint32_t)p->stencil_ref << 24;
   }
   emit_dwords(&cmd->batch, {0x780e0000, (uint32_t)cc.offset | 1});

   const bool depth = p->depth.enabled, stencil = p->stencil.enabled;
#if KORVA_VERX10 >= 80
   // Generation 8 carries depth and stencil settings in the packet itself, while the older copies
   // put them in dynamic state and point to it.
   uint32_t dw1 = depth ? 0x1 : 0;
   if (stencil)
      dw1 |= 0x100000c;
   emit_dwords(&cmd->batch, {0x784e0001, dw1, stencil ? (uint32_t)p->stencil_mask << 16 : 0});
#else
   const ozk_state_slice ds = ozk_cmdbuf_take_dynamic_state(cmd, 12, 64);
   if (ds.map) {
      auto *dw = static_cast<uint32_t *>(ds.map);
      dw[0] = stencil ? 0x80140000 : 0;
      dw[1] = stencil ? (uint32_t)p->stencil_mask << 16 : 0;
      // HiZ operations reach this function as ordinary draws on the older generations, so
      // operation 2 needs its own depth setting here. On generation 8 they are diverted before
      // this point.
      dw[2] = depth ? (p->hiz_op == 2 ? 0x8c000000 : 0x04000000) : 0;
   }
   emit_dwords(&cmd->batch, {0x78250000, (uint32_t)ds.offset | 1});
#endif
}

// Writes empty constant state for five stages, so that buffers set up for the application's draws
// do not stay in force. The blit's own inputs travel through the flat vertex buffer instead. The
// packets differ only in the sub-opcode placed at bit 16.
void emit_constants(ozk_cmdbuf *cmd)
{
   const uint32_t sub[5] = {0x15, 0x19, 0x1a, 0x16, 0x17};
   for (uint32_t i = 0; i < 5; i++) {
#if KORVA_VERX10 >= 80
      emit_zeroed(&cmd->batch, 0x78000009 | sub[i] << 16, 11);
#else
      if (uint32_t *p = ozk_batch_reserve_dwords(&cmd->batch, 7)) {
         memset(p, 0, 28);
         p[0] = 0x78000005 | sub[i] << 16;
         p[3] = qsf_cache_control_for_usage(&cmd->device->qsf_dev, 0, false);
      }
#endif
   }
}

void emit_sampler(ozk_cmdbuf *cmd, uint32_t pointers_header)
{
   const ozk_state_slice s = ozk_cmdbuf_take_dynamic_state(cmd, 16, 32);
   if (s.map) {
      const uint32_t dw[4] = {0x00024000, 0, 0, 0x0007e492};
      memcpy(s.map, dw, 16);
   }
   // A zero header uploads the state without pointing any stage at it.
   if (pointers_header)
      emit_dwords(&cmd->batch, {pointers_header, (uint32_t)s.offset});
}

void emit_multisample(ozk_cmdbuf *cmd, uint32_t samples)
{
   OZK_GENX(emit_multisample_state)(&cmd->batch, samples, nullptr); // the standard positions
   // One mask bit per sample: 1 sample gives 0x1 and 4 samples give 0xf.
   emit_dwords(&cmd->batch, {0x78180000, (1u << samples) - 1});
}

void emit_vs(ozk_cmdbuf *cmd, const blorp_params *p)
{
   const pav_vs_program_info *vs = vs_of(p);
   // The packet stores the thread limit minus one, and the field starts at bit 25 on generation 7
   // but at bit 23 on 7.5 and 8.
   const uint32_t max = (uint32_t)cmd->device->info->max_vs_threads;
#if KORVA_VERX10 >= 80
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, 9);
   if (!dw)
      return;
   memset(dw, 0, 36);
   dw[0] = 0x78100007;
   if (vs) {
      dw[1] = p->vs_prog_kernel;
      dw[6] = vs->base.base.dispatch_grf_start_reg << 20 | vs->base.urb_read_length << 11;
      dw[7] = (max - 1) << 23 | 0x5;
   }
#else
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, 6);
   if (!dw)
      return;
   memset(dw, 0, 24);
   dw[0] = 0x78100004;
   if (vs) {
      dw[1] = p->vs_prog_kernel;
      dw[4] = vs->base.base.dispatch_grf_start_reg << 20 | vs->base.urb_read_length << 11;
      dw[5] = (max - 1) << (KORVA_VERX10 == 70 ? 25 : 23) | 1;
   }
#endif
}

// The optional stages between vertex and pixel processing must be switched off explicitly, because
// whatever the application's pipeline programmed would otherwise still take part in the draw.
void emit_disabled_stages(ozk_cmdbuf *cmd)
{
#if KORVA_VERX10 >= 80
   emit_zeroed(&cmd->batch, 0x781b0007, 9);
   emit_zeroed(&cmd->batch, 0x781c0002, 4);
   emit_zeroed(&cmd->batch, 0x781d0007, 9);
   emit_zeroed(&cmd->batch, 0x781e0003, 5);
   emit_zeroed(&cmd->batch, 0x78110008, 10);
#else
   emit_zeroed(&cmd->batch, 0x781b0005, 7);
   emit_zeroed(&cmd->batch, 0x781c0002, 4);
   emit_zeroed(&cmd->batch, 0x781d0004, 6);
   emit_zeroed(&cmd->batch, 0x781e0001, 3);
   emit_zeroed(&cmd->batch, 0x78110005, 7);
#endif
   emit_dwords(&cmd->batch, {0x78120002, 0, 0x200, 0});
}

// Steps 19 to 23: rasterisation and the pixel stage.
void emit_pixel_stage(ozk_cmdbuf *cmd, const blorp_params *p)
{
   const pav_fragment_program_info *fs = fs_of(p);
   const uint32_t n = fs ? fs->num_varying_inputs : 0;
   // Inputs are read in pairs, with at least one pair: n = 0 to 2 gives 1, n = 3 gives 2 and n = 5
   // gives 3.
   const uint32_t L = n > 2 ? (n + 1) / 2 : 1;
   [[maybe_unused]] const bool multisample = p->num_samples >= 2;
   const bool src = p->src.enabled;
   const korva_device_info *info = cmd->device->info;

#if KORVA_VERX10 >= 80
   emit_zeroed(&cmd->batch, 0x78130002, 4);
   emit_dwords(&cmd->batch, {0x78500003, 0x10000, 0, 0, 0});
   // The value used without a program equals the formula with n = 0 and L = 1.
   emit_dwords(&cmd->batch, {0x781f0002, fs ? (n << 22 | L << 11 | 0x30000020) : 0x30000820, 0,
                             fs ? fs->flat_inputs : 0});
   emit_dwords(&cmd->batch, {0x78140000, 0});
#else
   emit_dwords(&cmd->batch, {0x78130005, p->depth_format << 12, multisample ? 0x300u : 0u, 0, 0, 0, 0});
   if (uint32_t *sbe = ozk_batch_reserve_dwords(&cmd->batch, 14)) {
      memset(sbe, 0, 56);
      sbe[0] = 0x781f000c;
      sbe[1] = fs ? (n << 22 | L << 11 | 1 << 4) : 0x810;
      sbe[11] = fs ? fs->flat_inputs : 0;
   }
   uint32_t wm1 = 0;
   // The older generations perform a HiZ operation as a draw with one of these bits set; values 3
   // and 4 share a bit, and a plain blit sets none.
   switch (p->hiz_op) {
   case 1:
      wm1 = 0x40000000;
      break;
   case 2:
      wm1 = 0x10000000;
      break;
   case 3:
   case 4:
      wm1 = 0x08000000;
      break;
   default:
      break;
   }
   if (multisample)
      wm1 |= 0x3;
   if (src)
      wm1 |= 0x02000000;
   if (fs)
      wm1 |= 0x20000000 | (uint32_t)fs->computed_depth_mode << 23;
   // The top bit is set for a multisampled target unless the program runs per sample.
   const uint32_t wm2 = multisample && !(fs && fs->persample_dispatch) ? 0x80000000 : 0;
   emit_dwords(&cmd->batch, {0x78140001, wm1, wm2});
#endif

   // At most one of the two flags can be set, as both test the same field; other values leave both
   // clear.
   const uint32_t fast_clear = p->fast_clear_op == 1 ? 1 : 0;
   const uint32_t resolve = p->fast_clear_op == 2 ? 1 : 0;
   ozk_blit_ps_dispatch d = {};
   // Without a program d stays all zero, so no dispatch width is enabled. Dropping SIMD8 is
   // requested only on generation 8, and there only for a fast clear or a resolve.
   if (fs)
      d = ozk_blit_ps_dispatch_for(fs, p->wm_prog_kernel, KORVA_VERX10 >= 80 && (fast_clear || resolve));
   // Kernel 0's start register goes in the highest of the three bytes: 2, 3 and 4 pack to
   // 0x00020304.
   const uint32_t grf = d.grf[0] << 16 | d.grf[1] << 8 | d.grf[2];
#if KORVA_VERX10 >= 80
   // This limit is per pixel-shader dispatcher and is stored minus two, unlike the older copies,
   // which store the device's fragment thread limit minus one.
   const uint32_t max = (uint32_t)info->max_threads_per_psd;
   emit_dwords(&cmd->batch, {0x7820000a, d.kernel[0], 0, src ? 0x08080000u : 0x00040000u, 0, 0,
                             d.enables | resolve << 6 | fast_clear << 8 | (max - 2) << 23, grf,
                             d.kernel[1], 0, d.kernel[2], 0});
   uint32_t extra = (uint32_t)src << 28;
   if (fs) {
      extra |= 0x80000000 | (n ? 0x100 : 0) | (fs->persample_dispatch ? 0x40 : 0) |
               (uint32_t)fs->computed_depth_mode << 26;
   }
   emit_dwords(&cmd->batch, {0x784f0000, extra});
#else
   const uint32_t max = (uint32_t)info->max_fs_threads;
   uint32_t dw4 = d.enables | resolve << 6 | fast_clear << 8 | (uint32_t)(fs && n) << 10;
#if KORVA_VERX10 == 70
   dw4 |= (max - 1) << 24;
#else
   dw4 |= (max - 1) << 23 | 0x1000;
#endif
   emit_dwords(&cmd->batch, {0x78200006, d.kernel[0], (uint32_t)src << 27, 0, dw4, grf,
                             d.kernel[1], d.kernel[2]});
#endif
   (void)info;
}

void emit_cc_viewport(ozk_cmdbuf *cmd, const blorp_batch *batch)
{
   const ozk_state_slice vp = ozk_cmdbuf_take_dynamic_state(cmd, 8, 32);
   if (vp.map) {
      // With unrestricted depth the range spans all finite floats, so depths outside 0 to 1 are
      // not clamped to it.
      const bool unrestricted = batch->context->config.unrestricted_depth;
      const uint32_t dw[2] = {unrestricted ? 0xff7fffffu : fbits(0.0f),
                              unrestricted ? 0x7f7fffffu : fbits(1.0f)};
      memcpy(vp.map, dw, 8);
   }
   emit_dwords(&cmd->batch, {0x78230000, (uint32_t)vp.offset});
}

void emit_draw(blorp_batch *batch, const blorp_params *p)
{
   ozk_cmdbuf *cmd = cmd_of(batch);
   const bool has_fs = fs_of(p) != nullptr;
   const uint32_t n = flat_input_count(p);

   ozk_state_slice verts, flat;
   emit_vertex_data(cmd, p, &verts, &flat);
   // The clear colour is in GPU memory and may not be known while recording, so the GPU copies it
   // over the first varying slot, 16 bytes into the flat buffer. This relies on that slot being
   // the program's clear colour input.
   if (p->dst_clear_color_as_input && p->dst.clear_color_addr.buffer) {
      const ozk_gpu_addr f = dynamic_address(cmd, flat);
      OZK_GENX(blit_gpu_memcpy)(batch, f.bo, f.offset + 16,
                                static_cast<ozk_kernel_bo *>(p->dst.clear_color_addr.buffer),
                                p->dst.clear_color_addr.offset, cmd->device->qsf_dev.ss_clear_value_size);
   }
   // Flushing after the copy and before the draw lets anything the copy left pending take effect
   // before the vertices are fetched.
   OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
   emit_vertex_buffers(cmd, verts, flat);
   emit_vertex_elements(cmd, n);
   emit_dwords(&cmd->batch, {0x680b0000});
#if KORVA_VERX10 >= 80
   emit_dwords(&cmd->batch, {0x784a0000, 0xa0000000});
   // One packet per vertex element, so the bound must match the 2 + n elements declared above.
   for (uint32_t i = 0; i < 2 + n; i++)
      emit_dwords(&cmd->batch, {0x78490001, i, 0});
   emit_dwords(&cmd->batch, {0x784b0000, 0xf});
#endif
   emit_urb(cmd, n, has_fs);
   if (has_fs)
      emit_blend(cmd, p);
   emit_cc_and_depth_stencil(cmd, p);
   emit_constants(cmd);
   if (p->src.enabled)
      emit_sampler(cmd, 0x782f0000);
   emit_multisample(cmd, p->num_samples);
   emit_vs(cmd, p);
   emit_disabled_stages(cmd);
   emit_pixel_stage(cmd, p);
   emit_cc_viewport(cmd, batch);

   // The table is built first because its offset is needed below; four stages get a zero pointer
   // and only the last packet receives the table.
   const uint32_t bt = OZK_GENX(blit_emit_binding_table)(batch, p);
   for (uint32_t h : {0x78260000u, 0x78270000u, 0x78280000u, 0x78290000u})
      emit_dwords(&cmd->batch, {h, 0});
   emit_dwords(&cmd->batch, {0x782a0000, bt});
   // With this flag set the depth and stencil buffers stay as they were already programmed.
   if (!(batch->flags & OZK_BLIT_BATCH_NO_DEPTH_STENCIL))
      OZK_GENX(blit_emit_depth_stencil_buffers)(batch, p);
   // The predicate applies to the draw alone; the state packets before it take effect whatever its
   // outcome.
   const uint32_t predicate = (batch->flags & OZK_BLIT_BATCH_PREDICATED) ? 0x100 : 0;
   emit_dwords(&cmd->batch, {0x7b000005 | predicate, 0xf, 3, 0, p->num_layers, 0, 0});
}

#if KORVA_VERX10 >= 80
// Runs a HiZ operation without vertices, shaders or a primitive: the rectangle goes straight into
// the packet. The first packet starts the operation, the pipe control with a post-sync write
// follows, and an all-zero packet ends it. These three must stay in this order, and leaving out
// the last would keep the operation active for later rendering.
void emit_hiz_op(blorp_batch *batch, const blorp_params *p)
{
   ozk_cmdbuf *cmd = cmd_of(batch);
   const uint32_t kinds = ozk_blit_trace_kinds(cmd);
   if (kinds)
      korva_tp_emit_begin_blorp(&cmd->trace, kinds);
   if (cmd->measure)
      ozk_measure_record_event(cmd, blorp_op_to_snapshot_type(p->op), nullptr, 0);
   OZK_GENX(emit_multisample_state)(&cmd->batch, p->num_samples, nullptr);
   if (p->depth.enabled && p->hiz_op == 1)
      emit_cc_viewport(cmd, batch);
   emit_dwords(&cmd->batch, {0x78140000, 0});
   if (!(batch->flags & OZK_BLIT_BATCH_NO_DEPTH_STENCIL))
      OZK_GENX(blit_emit_depth_stencil_buffers)(batch, p);
   // Number of Multisamples, log2 of the count.
   uint32_t dw1 = (p->num_samples ? (uint32_t)std::countr_zero(p->num_samples) & 7 : 0) << 13;
   switch (p->hiz_op) {
   case 1:
      dw1 |= (uint32_t)p->depth.enabled << 30 | (uint32_t)p->stencil.enabled << 31 |
             (uint32_t)p->stencil_ref << 16 | (uint32_t)p->full_surface_hiz_op << 25;
      break;
   case 2:
      dw1 |= 1u << 28;
      break;
   case 4:
      dw1 |= 1u << 27;
      break;
   default:
      break;
   }
   // Each corner packs y into the upper and x into the lower 16 bits, so coordinates have to fit
   // 16 bits: (256, 128) becomes 0x00800100.
   emit_dwords(&cmd->batch, {0x78520003, dw1, p->y0 << 16 | p->x0, p->y1 << 16 | p->x1, 0xffff});
   emit_pipe_control_post_sync(cmd, 0, OZK_GENX_NAME "blit_emit_3d_draw");
   emit_dwords(&cmd->batch, {0x78520003, 0, 0, 0, 0});
   if (kinds)
      ozk_blit_trace_end(cmd, kinds, batch, p);
}
#endif

} // namespace

void OZK_GENX(blit_emit_3d_draw)(blorp_batch *batch, const blorp_params *params)
{
#if KORVA_VERX10 >= 80
   // Only this generation has the dedicated path; in the other copies a HiZ operation continues
   // into emit_draw and is selected by bits in the pixel stage.
   if (params->hiz_op != 0) {
      emit_hiz_op(batch, params);
      return;
   }
#endif
   emit_draw(batch, params);
}

void OZK_GENX(blit_engine_execute)(blorp_batch *batch, const blorp_params *params)
{
   ozk_cmdbuf *cmd = cmd_of(batch);
   // An existing configuration is kept, and a default is chosen only when none is set yet, because
   // emit_urb passes this pointer on.
   if (!cmd->state.current_l3_config)
      OZK_GENX(cmd_buffer_config_l3)(cmd, korva_l3_default_config(cmd->device->info));
#if KORVA_VERX10 < 80
   // The stall is only queued here; the flush on either path below emits it before the blit's own
   // packets.
   if (params->src.clear_color_addr.buffer || params->dst.clear_color_addr.buffer)
      OZK_GENX(add_pending_pipe_bits)(cmd, OZK_PIPE_CS_STALL, "before blorp prep fast clear");
#endif
   // The compute path returns early, so the graphics state of the command buffer is not marked
   // dirty by it.
   if (batch->flags & BLORP_BATCH_USE_COMPUTE) {
      OZK_GENX(select_gpgpu_pipeline)(cmd);
      OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
      OZK_GENX(blit_emit_compute_dispatch)(batch, params);
      // The dispatch replaced the compute front end's state and the interface descriptor.
      cmd->state.compute_pipeline_dirty = true;
      cmd->state.push_constants_dirty |= OZK_COMPUTE_STAGE_BIT;
      return;
   }
   OZK_GENX(select_3d_pipeline)(cmd);
   // Pending bits must go out before the first blit packet, so that earlier work is flushed before
   // the state changes.
   OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
   emit_depth_flush(cmd);
   OZK_GENX(blit_emit_3d_draw)(batch, params);

   ozk_cmd_state &s = cmd->state;
   s.vb_dirty = ~0ull;
   // The masks are ORed in, so bits already set survive and bits missing from a mask, such as 1
   // and 3 here, keep their earlier value. Any state newly emitted by the draw path must also be
   // covered here, or the next application draw would run with the blit's value.
   s.gfx_dirty |= 0xfffffff5;
   s.push_constants_dirty |= 0x1f;
   vk_dyn_gfx_bitset &dirty = cmd->vk.dynamic_state.dirty;
   dirty.words[0] |= 0xfffff3ef;
   // Without a fragment program the mask leaves out two more bits, 20 and 22, which then keep
   // whatever value they had.
   dirty.words[1] |= params->wm_prog_data ? 0xfffffef9 : 0xffaffef9;
   dirty.words[2] = ~0u;
}
