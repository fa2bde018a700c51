// The data port and the gateway for compute threads. A message's descriptor gives its lengths
// (message length 28:25, response length 24:20, header 19), its surface (the binding-table
// index in 7:0), its control (13:8) and type (17:14; 18:14 on generation 8). Binding-table
// index 254 is shared local memory, 253 and 255 are stateless (general-state base plus a 32-bit
// offset); any other index reads the binding-table entry and the RENDER_SURFACE_STATE it points
// at. A buffer surface holds (Width | Height << 7 | Depth << 21) + 1 bytes: reads past it give 0
// and writes past it are dropped, as the hardware's bounds checking does; a null surface reads
// 0 and takes no writes. Lanes are served in ascending order, so atomics that every lane
// contends for see each other's results in that order.
#include <string.h>

#include <atomic>

#include "korva/backend/isa/pav_eu_send.h"
#include "korva/sim/eu/eu_dataport.h"
#include "korva/sim/eu/eu_internal.h"

namespace ksim::eu {

std::string hex(uint64_t v)
{
   char buf[24];
   snprintf(buf, sizeof(buf), "0x%llx", (unsigned long long)v);
   return buf;
}

bool gpu_read_in_pieces(const ksim_eu_dispatch &d, uint64_t address, void *out, uint32_t bytes, std::string *error)
{
   uint32_t dw[64];
   uint8_t *o = (uint8_t *)out;
   while (bytes) {
      const uint64_t start = address & ~3ull;
      const uint32_t skip = (uint32_t)(address - start);
      const uint32_t n = (skip + bytes + 3) / 4 > 64 ? 64 : (skip + bytes + 3) / 4;
      if (!d.read(d.user, start & d.addr_mask, dw, n)) {
         *error = "no buffer holds " + std::to_string(4 * n) + " bytes at " + hex(start);
         return false;
      }
      const uint32_t take = 4 * n - skip < bytes ? 4 * n - skip : bytes;
      memcpy(o, (uint8_t *)dw + skip, take);
      o += take;
      address += take;
      bytes -= take;
   }
   return true;
}

memory_atomic_guard::memory_atomic_guard(bool concurrent, uint64_t address)
{
   static std::mutex locks[64];
   if (concurrent)
      held = std::unique_lock<std::mutex>(locks[address >> 3 & 63]);
}

bool gpu_write_in_pieces(const ksim_eu_dispatch &d, uint64_t address, const void *data, uint32_t bytes,
                         std::string *error)
{
   uint32_t dw[64];
   const uint8_t *in = (const uint8_t *)data;
   while (bytes) {
      const uint64_t start = address & ~3ull;
      const uint32_t skip = (uint32_t)(address - start);
      const uint32_t n = (skip + bytes + 3) / 4 > 64 ? 64 : (skip + bytes + 3) / 4;
      const uint32_t take = 4 * n - skip < bytes ? 4 * n - skip : bytes;
      // Partial dwords at either end are read, changed and written back.
      if ((skip || (skip + take) % 4) && !d.read(d.user, start & d.addr_mask, dw, n)) {
         *error = "no buffer holds " + std::to_string(4 * n) + " bytes at " + hex(start);
         return false;
      }
      memcpy((uint8_t *)dw + skip, in, take);
      if (!d.write || !d.write(d.user, start & d.addr_mask, dw, n)) {
         *error = "no buffer takes " + std::to_string(4 * n) + " bytes at " + hex(start);
         return false;
      }
      in += take;
      address += take;
      bytes -= take;
   }
   return true;
}

bool atomic_op(uint32_t aop, uint64_t old, uint64_t a, uint64_t b, bool q, uint64_t *out)
{
   const int64_t so = q ? (int64_t)old : (int32_t)old, sa = q ? (int64_t)a : (int32_t)a;
   switch (aop) {
   case 1: *out = old & a; return true;
   case 2: *out = old | a; return true;
   case 3: *out = old ^ a; return true;
   case 4: *out = a; return true;
   case 5: *out = old + 1; return true;
   case 6: *out = old - 1; return true;
   case 7: *out = old + a; return true;
   case 8: *out = old - a; return true;
   case 9: *out = a - old; return true;
   case 10: *out = so > sa ? old : a; return true;
   case 11: *out = so < sa ? old : a; return true;
   case 12: *out = old > a ? old : a; return true;
   case 13: *out = old < a ? old : a; return true;
   case 14: *out = old == a ? b : old; return true;
   case 15: *out = old - 1; return true;
   default: return false;
   }
}

namespace {

// A state the dispatch's reader `read` gives for an address, read into *scratch (*out pointing
// at it), and kept in `kept` (when there is one and its dwords lie in host memory).
template <class Kept, class State>
bool read_kept(message &m, Kept *kept, uint32_t dwords, uint64_t address,
               bool (*read)(void *, uint64_t, State *, std::string *), State *scratch, const State **out)
{
   const ksim_eu_dispatch &d = m.d();
   *out = scratch;
   if (!read || !read(d.user, address, scratch, m.error))
      return false;
   const uint8_t *host = kept && dwords && dwords <= kept_state_dwords::MAX_DWORDS ? gpu_mapped(d, address, 4 * dwords)
                                                                                   : nullptr;
   if (kept) {
      kept->valid = host != nullptr;
      if (host) {
         kept->fill++;
         kept->address = address;
         kept->host = host;
         memcpy(kept->dw, host, 4 * dwords);
         kept->state = *scratch;
         *out = &kept->state;
      }
   }
   return true;
}

} // namespace

bool binding_surface(message &m, uint32_t bti, ksim_eu_surface *scratch, const ksim_eu_surface **out)
{
   const ksim_eu_dispatch &d = m.d();
   // The entry and the state as this host thread read them for the dispatch, while memory
   // holds them.
   if (const kept_states::surface *kept = kept_binding(m, bti)) [[likely]] {
      *out = &kept->state;
      return true;
   }
   kept_states::surface *k = m.g->states ? &m.g->states->surfaces[bti % kept_states::WAYS] : nullptr;
   uint32_t entry;
   const uint64_t entry_at = d.binding_table + 4ull * bti;
   if (!gpu_read(d, entry_at, &entry, 4, m.error)) {
      *m.error = "binding-table entry " + std::to_string(bti) + ": " + *m.error;
      return false;
   }
   const uint8_t *entry_host = k ? gpu_mapped(d, entry_at, 4) : nullptr;
   if (!read_kept(m, entry_host ? k : nullptr, d.surface_state_dwords, d.surface_base + (entry & ~0x1fu), d.surface,
                  scratch, out)) {
      *m.error = "the surface state of binding-table entry " + std::to_string(bti) + ": " + *m.error;
      return false;
   }
   if (entry_host) {
      k->index = bti;
      k->entry = entry;
      k->entry_host = entry_host;
   } else if (k) {
      k->valid = false;
   }
   return true;
}

bool binding_surface(message &m, uint32_t bti, ksim_eu_surface *out)
{
   const ksim_eu_surface *s;
   if (!binding_surface(m, bti, out, &s))
      return false;
   if (s != out)
      *out = *s;
   return true;
}

bool sampler_state_at(message &m, uint32_t index, uint64_t address, ksim_eu_sampler *scratch,
                      const ksim_eu_sampler **out)
{
   const ksim_eu_dispatch &d = m.d();
   if (const kept_states::sampler *kept = kept_sampler(m, index, address)) [[likely]] {
      *out = &kept->state;
      return true;
   }
   kept_states::sampler *k = m.g->states ? &m.g->states->samplers[index % kept_states::WAYS] : nullptr;
   if (!read_kept(m, k, d.sampler_state_dwords, address, d.sampler, scratch, out)) {
      *m.error = "the sampler state of sampler " + std::to_string(index) + ": " + *m.error;
      return false;
   }
   return true;
}

bool sampler_state_at(message &m, uint32_t index, uint64_t address, ksim_eu_sampler *out)
{
   const ksim_eu_sampler *s;
   if (!sampler_state_at(m, index, address, out, &s))
      return false;
   if (s != out)
      *out = *s;
   return true;
}

uint64_t kept_states::next_kept_epoch()
{
   // Each host thread takes its numbers from a block of its own, given to it once.
   static std::atomic<uint64_t> blocks{0};
   thread_local uint64_t next = 0, end = 0;
   if (next == end) {
      next = blocks.fetch_add(1ull << 32, std::memory_order_relaxed) + 1;
      end = next + (1ull << 32) - 1;
   }
   return next++;
}

bool message::fail(const std::string &what)
{
   *error = what;
   return false;
}

bool message::payload_past()
{
   return fail("a message that reads past its " + std::to_string(mlen()) + " payload registers");
}

bool message::response_past()
{
   return fail("a message whose response runs past its " + std::to_string(rlen()) + " registers");
}

namespace {

// Where a message's accesses go; for a buffer, the host memory of all its bytes when the
// memory map holds them in one of its buffers (else null).
struct target {
   enum kind_t { memory, slm, null } kind = null;
   uint64_t base = 0, size = 0;
   uint8_t *host = nullptr;
};

// The bytes a 1D, 2D, 3D or cube surface's layout spans from its base: the rows of every slice
// (a cube's six faces per layer, an array's samples, a 3D surface's slices with room as large
// again for its smaller levels), each slice the array pitch apart (at least the first level's
// height), at the row pitch.
uint64_t surface_span_bytes(const ksim_eu_surface &s)
{
   const uint64_t height = s.type == 0 ? 1 : (uint64_t)s.height + 1;
   const uint64_t pitch_rows = s.array_pitch_rows > height ? s.array_pitch_rows : height;
   uint64_t slices = s.type == 2 ? 2 * ((uint64_t)s.depth + 1) : s.array ? (uint64_t)s.depth + 1 : 1;
   if (s.type == 3)
      slices *= 6;
   if (!s.interleaved)
      slices *= s.samples ? s.samples : 1;
   return ((uint64_t)s.pitch + 1) * pitch_rows * slices;
}

// The target of a surface's state, read for binding-table entry bti: a buffer (its host memory
// found once for the state kept for the dispatch) or the null surface.
bool surface_target(message &m, uint32_t bti, const ksim_eu_surface *state, target *out)
{
   const ksim_eu_surface &s = *state;
   if (s.type == 7) {
      out->kind = target::null;
      return true;
   }
   if (s.type > 4)
      return m.fail("an untyped access to binding-table entry " + std::to_string(bti) +
                    ", whose surface is of type " + std::to_string(s.type) + ", which is no surface type");
   if (s.type != 4) {
      // The data port addresses a 1D, 2D, 3D or cube surface's memory as bytes from its base,
      // as far as its layout reaches: every slice's rows at the row pitch.
      out->kind = target::memory;
      out->base = s.base;
      out->size = surface_span_bytes(s);
      return true;
   }
   out->kind = target::memory;
   out->base = s.base;
   out->size = (uint64_t)(s.width | s.height << 7 | s.depth << 21) + 1;
   if (m.g->states && state == &m.g->states->surfaces[bti % kept_states::WAYS].state) {
      kept_states::surface &k = m.g->states->surfaces[bti % kept_states::WAYS];
      if (k.buffer_fill != k.fill) {
         k.buffer_fill = k.fill;
         k.buffer_size = out->size;
         k.buffer_host = out->size <= UINT32_MAX ? gpu_mapped(m.d(), s.base, (uint32_t)out->size) : nullptr;
      }
      out->host = k.buffer_host;
   }
   return true;
}

// The targets that name no surface state: shared local memory and the stateless entries (false
// for the others).
bool stateless_target(const group_state &g, uint32_t bti, target *out)
{
   if (bti == 254) {
      out->kind = target::slm;
      out->size = g.slm.size();
      return true;
   }
   if (bti == 253 || bti == 255) {
      out->kind = target::memory;
      out->base = g.d->general_base;
      out->size = 1ull << 32;
      return true;
   }
   return false;
}

bool resolve(message &m, target *out)
{
   const uint32_t bti = m.bti();
   if (stateless_target(*m.g, bti, out))
      return true;
   const ksim_eu_surface *state;
   if (!binding_surface(m, bti, &m.g->scratch_surface, &state))
      return false;
   return surface_target(m, bti, state, out);
}

bool target_read(message &m, const target &tg, uint64_t offset, void *out, uint32_t bytes)
{
   if (tg.kind == target::null || offset + bytes > tg.size) {
      memset(out, 0, bytes);
      return true;
   }
   if (tg.kind == target::slm) {
      memcpy(out, m.g->slm.data() + offset, bytes);
      return true;
   }
   return gpu_read(m.d(), tg.base + offset, out, bytes, m.error);
}

bool target_write(message &m, const target &tg, uint64_t offset, const void *data, uint32_t bytes)
{
   if (tg.kind == target::null || offset + bytes > tg.size)
      return true;
   if (tg.kind == target::slm) {
      memcpy(m.g->slm.data() + offset, data, bytes);
      return true;
   }
   return gpu_write(m.d(), tg.base + offset, data, bytes, m.error);
}

// The lanes of a SIMD8 or SIMD16 message.
uint32_t lanes(uint32_t simd, uint32_t mask)
{
   return simd >= 32 ? mask : mask & ((1u << simd) - 1);
}

// Lane l's address in the payload after h header registers: a 32-bit offset per lane, or for
// A64 messages a 64-bit address per lane (packed qwords, two registers per eight lanes).
bool lane_address(message &m, uint32_t h, uint32_t l, bool a64, uint64_t *out)
{
   if (!a64) {
      uint32_t a;
      if (!m.payload(h + l / 8, l % 8, &a))
         return false;
      *out = a;
      return true;
   }
   uint32_t lo, hi;
   if (!m.payload(h + (2 * l) / 8, (2 * l) % 8, &lo) || !m.payload(h + (2 * l + 1) / 8, (2 * l + 1) % 8, &hi))
      return false;
   *out = (uint64_t)hi << 32 | lo;
   return true;
}

// The target of a message: its surface, or all of memory for A64 messages.
bool message_target(message &m, bool a64, target *tg)
{
   if (!a64)
      return resolve(m, tg);
   tg->kind = target::memory;
   tg->base = 0;
   tg->size = UINT64_MAX;
   return true;
}

// Whether slot s of a SIMD4x2 message runs: either half of the thread's eight channels.
bool slot_enabled(const message &m, uint32_t s)
{
   return (m.mask >> (4 * s) & 0xf) != 0;
}

// The SIMD4x2 form of the untyped read and write (SIMD mode 0): the thread's two halves are two
// slots, slot s with its address in dword 4s of the address register and its channels in dwords
// 4s to 4s + 3 of one data or response register, each channel in its own place.
bool untyped_rw_simd4x2(message &m, bool write)
{
   const uint32_t h = m.header() ? 1 : 0;
   target tg;
   if (!resolve(m, &tg))
      return false;
   for (uint32_t s = 0; s < 2; s++) {
      if (!slot_enabled(m, s))
         continue;
      uint32_t offset;
      if (!m.payload(h, 4 * s, &offset))
         return false;
      for (uint32_t k = 0; k < 4; k++) {
         if (m.control() >> k & 1)
            continue;
         const uint64_t at = (offset & ~3ull) + 4 * k;
         uint32_t v = 0;
         if (write) {
            if (!m.payload(h + 1, 4 * s + k, &v) || !target_write(m, tg, at, &v, 4))
               return false;
         } else if (!target_read(m, tg, at, &v, 4) || !m.respond(0, 4 * s + k, v)) {
            return false;
         }
      }
   }
   return true;
}

// Lanes from l on, enabled, whose 32-bit offsets (dword aligned, plus 4k) follow one another
// in a buffer, with their payload at hand: read or written with one access of memory, as each
// lane's own would, a read's dwords then answered in turn into `response`. An access that
// fails, or runs past the buffer, is left to the lanes one by one, which say why. The lanes it
// carried out: 0 for none, -1 when an answer failed.
int untyped_run(message &m, const target &tg, bool write, uint32_t simd, uint32_t h, uint32_t data, uint32_t response,
                uint32_t k, uint32_t l)
{
   // The enabled lanes from l on whose payload (their address, and a write's data) the message
   // holds: lane i's dword of payload register r + i / 8 lies at byte 32 r + 4 i of it.
   const uint32_t enabled = lanes(simd, m.mask) >> l;
   uint32_t n = enabled == UINT32_MAX ? 32 : (uint32_t)__builtin_ctz(~enabled);
   n = n < simd - l ? n : simd - l;
   const uint32_t held = ksim_eu_payload_registers(m.insn, m.mlen()); // payload registers the message holds
   const uint32_t last_reg = write ? (data > h ? data : h) : h;      // the later of the lanes' registers
   const uint32_t reach = held > last_reg ? 8 * (held - last_reg) : 0; // the lanes the registers hold
   const uint32_t room = reach > l ? reach - l : 0;
   n = n < room ? n : room;
   if (n < 2 || tg.kind != target::memory)
      return 0;
   m.take_payload();
   // The offsets and a write's data straight from the payload's copy.
   const uint8_t *offsets = m.sent + 32 * h + 4 * l;
   const auto offset = [offsets, k](uint32_t i) {
      uint32_t v;
      memcpy(&v, offsets + 4 * i, 4);
      return (uint64_t)(v & ~3u) + 4 * k;
   };
   const uint64_t first = offset(0);
   uint32_t run = 1;
   // Compared in 32 bits where the lanes' offsets cannot wrap around there.
   uint32_t base;
   memcpy(&base, offsets, 4);
   base &= ~3u;
   if (base <= UINT32_MAX - 4 * 32) {
      for (uint32_t v; run < n; run++) {
         memcpy(&v, offsets + 4 * run, 4);
         if ((v & ~3u) != base + 4 * run)
            break;
      }
   } else {
      while (run < n && offset(run) == first + 4 * run)
         run++;
   }
   if (run < 2 || first + 4 * run > tg.size)
      return 0;
   if (write)
      return gpu_write(m.d(), tg.base + first, m.sent + 32 * data + 4 * l, 4 * run, m.error) ? (int)run : 0;
   // Answered at once where every answer lies in the response's registers (straight from the
   // memory map's host memory when it holds them); else one by one, which says where an answer
   // runs past them.
   const ksim_eu_operand &dst = m.insn.dst;
   const uint32_t last = response + (l + run - 1) / 8;
   const bool whole = m.has_response() && dst.file == PAV_GENERAL_REGISTER_FILE && last < m.rlen() && dst.nr + last < 128;
   const uint32_t answers = 32 * (dst.nr + response) + 4 * l; // where they lie in the register file
   if (whole) {
      if (const uint8_t *host = gpu_mapped(m.d(), tg.base + first, 4 * run)) [[likely]] {
         memcpy(m.t->grf + answers, host, 4 * run);
         return (int)run;
      }
   }
   uint32_t values[32];
   if (!gpu_read(m.d(), tg.base + first, values, 4 * run, m.error))
      return 0;
   if (!m.has_response())
      return (int)run;
   if (whole) {
      memcpy(m.t->grf + answers, values, 4 * run);
      return (int)run;
   }
   for (uint32_t i = 0; i < run; i++)
      if (!m.respond(response + (l + i) / 8, (l + i) % 8, values[i]))
         return -1;
   return (int)run;
}

// A SIMD8 or SIMD16 untyped read or write of 32-bit offsets as its instruction gives it.
using untyped_form = ksim_eu_untyped_form;

untyped_form untyped_form_of(const message &m, bool write, uint32_t simd, uint32_t h)
{
   untyped_form f;
   f.write = write;
   f.simd = simd;
   f.regs = simd / 8;
   f.h = h;
   f.enabled = ~m.control() & 0xf;
   if (!f.enabled)
      return f;
   const uint32_t channels = channel_count(f.enabled);
   for (uint32_t k = 0; k < 4; k++)
      if (f.enabled >> k & 1)
         f.channel[f.channels++] = (uint8_t)k;
   const ksim_eu_operand &src = m.insn.src[0], &dst = m.insn.dst;
   const uint32_t sent = h + f.regs + (write ? channels * f.regs : 0);
   if (src.file != PAV_GENERAL_REGISTER_FILE || sent > m.mlen() || src.nr + sent > 128)
      return f;
   f.answers = !write && m.has_response();
   if (f.answers &&
       (dst.file != PAV_GENERAL_REGISTER_FILE || channels * f.regs > m.rlen() || dst.nr + channels * f.regs > 128))
      return f;
   f.fits = true;
   f.bytes = 4 * (simd + 31 - (uint32_t)__builtin_clz(f.enabled));
   f.offsets = 32 * (src.nr + h);
   f.data = 32 * (src.nr + h + f.regs);
   f.response = 32 * dst.nr;
   return f;
}

// The bytes of `regs` registers, in moves of sixteen bytes (a copy the compiler may otherwise make
// a string instruction of).
template <uint32_t regs> [[gnu::always_inline]] inline void copy_registers(uint8_t *to, const uint8_t *from)
{
#if defined(__SSE2__)
   for (uint32_t i = 0; i < 32 * regs; i += 16)
      _mm_storeu_si128((__m128i *)(to + i), _mm_loadu_si128((const __m128i *)(from + i)));
#else
   memcpy(to, from, 32 * regs);
#endif
}

// The common untyped read or write at once: SIMD8 or SIMD16 on a buffer or shared local memory,
// every lane enabled (of `mask`), the lanes' 32-bit offsets one dword after another, every
// enabled channel's dwords inside the buffer and, for a buffer, inside one buffer of the memory
// map, the payload and the response within the message's registers. Each channel's dwords are
// then copied in one piece, channel after channel, as the lanes' own accesses would copy them
// (the offsets are read before any answer lands, so a response over the payload reads where the
// thread sent it). False where the message is not such; nothing is done then.
template <uint32_t simd>
[[gnu::always_inline]] inline bool untyped_lanes(group_state &g, ksim_eu_thread *t, uint32_t mask, const target &tg, const untyped_form &f)
{
   constexpr uint32_t full = simd == 16 ? 0xffffu : 0xffu, regs = simd / 8;
   if (!f.fits || (mask & full) != full || tg.kind == target::null)
      return false;
   const uint8_t *offsets = t->grf + f.offsets;
   uint32_t base;
   memcpy(&base, offsets, 4);
   base &= ~3u;
   if (base > UINT32_MAX - 4 * 32)
      return false;
#if defined(__SSE2__)
   // Four lanes' offsets at a time, each less its lane's place past the first.
   alignas(16) static const uint32_t places[16] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60};
   const __m128i dwords = _mm_set1_epi32(~3), first = _mm_set1_epi32((int)base);
   __m128i follow = _mm_set1_epi32(-1);
   for (uint32_t l = 0; l < simd; l += 4) {
      const __m128i at = _mm_and_si128(_mm_loadu_si128((const __m128i *)(offsets + 4 * l)), dwords);
      follow = _mm_and_si128(
         follow, _mm_cmpeq_epi32(_mm_sub_epi32(at, _mm_load_si128((const __m128i *)(places + l))), first));
   }
   if (_mm_movemask_epi8(follow) != 0xffff)
      return false;
#else
   for (uint32_t l = 1; l < simd; l++) {
      uint32_t v;
      memcpy(&v, offsets + 4 * l, 4);
      if ((v & ~3u) != base + 4 * l)
         return false;
   }
#endif
   if ((uint64_t)base + f.bytes > tg.size)
      return false;
   uint8_t *host;
   if (tg.kind == target::slm)
      host = g.slm.data() + base;
   else if (f.write && !g.d->write)
      return false;
   else if (tg.host)
      host = tg.host + base;
   else if (!(host = gpu_mapped(*g.d, tg.base + base, f.bytes)))
      return false;
   const uint8_t *data = t->grf + f.data;
   uint8_t *response = t->grf + f.response;
   // A channel's registers at a time (a form that fits has a channel at least).
   if (f.write) {
      copy_registers<regs>(host + 4 * f.channel[0], data);
      for (uint32_t c = 1; c < f.channels; c++)
         copy_registers<regs>(host + 4 * f.channel[c], data + 32 * regs * c);
   } else if (f.answers) {
      copy_registers<regs>(response, host + 4 * f.channel[0]);
      for (uint32_t c = 1; c < f.channels; c++)
         copy_registers<regs>(response + 32 * regs * c, host + 4 * f.channel[c]);
   }
   return true;
}

[[gnu::always_inline]] inline bool untyped_whole(group_state &g, ksim_eu_thread *t, uint32_t mask, const target &tg,
                                                 const untyped_form &f)
{
   return f.simd == 16 ? untyped_lanes<16>(g, t, mask, tg, f) : untyped_lanes<8>(g, t, mask, tg, f);
}

// The target of a message where this host thread has it at hand: shared local memory, the
// stateless entries, or a buffer whose binding-table entry and state it kept with the host
// memory of its bytes found (false: kept_target or resolve find it).
[[gnu::always_inline]] inline bool target_at_hand(const group_state &g, uint32_t bti, target *tg)
{
   if (stateless_target(g, bti, tg))
      return true;
   const kept_states::surface *k = kept_binding(g, bti);
   if (!k || k->buffer_fill != k->fill || k->state.type != 4)
      return false;
   tg->kind = target::memory;
   tg->base = k->state.base;
   tg->size = k->buffer_size;
   tg->host = k->buffer_host;
   return true;
}

// The same where the binding-table entry and state are kept: any surface's (false: resolve reads
// them, and says what is wrong with them).
bool kept_target(message &m, target *tg)
{
   const uint32_t bti = m.bti();
   if (target_at_hand(*m.g, bti, tg))
      return true;
   const kept_states::surface *k = kept_binding(m, bti);
   return k && surface_target(m, bti, &k->state, tg);
}

// An untyped read or write whose form the decode cache worked out, every lane enabled, where its
// target is at hand and untyped_whole carries it out (false: nothing done).
[[gnu::always_inline]] inline bool untyped_at_hand(group_state &g, ksim_eu_thread *t, uint32_t desc, uint32_t mask,
                                                   const untyped_form &f)
{
   target tg;
   return target_at_hand(g, desc & 0xff, &tg) && untyped_whole(g, t, mask, tg, f);
}

// Untyped surface read (generation 7.0 type 5, later type 1 of the second data cache) and
// write (13, later 9): a 32-bit offset per lane, the enabled channels of the channel mask
// (a set bit disables a channel), one register per eight lanes per channel.
bool untyped_rw(message &m, bool write, bool a64)
{
   const uint32_t mode = m.control() >> 4 & 3;
   if (mode == 0 && !a64)
      return untyped_rw_simd4x2(m, write);
   if (mode == 0 || mode == 3)
      return m.fail("an untyped message of SIMD mode " + std::to_string(mode) + ", which korva-sim does not carry out");
   const uint32_t simd = mode == 1 ? 16 : 8, regs = simd / 8, h = m.header() ? 1 : 0;
   const uint32_t addr_regs = a64 ? 2 * regs : regs;
   target tg;
   if (!message_target(m, a64, &tg))
      return false;
   if (!a64 && untyped_whole(*m.g, m.t, m.mask, tg, untyped_form_of(m, write, simd, h)))
      return true;
   uint32_t channel = 0;
   for (uint32_t k = 0; k < 4; k++) {
      if (m.control() >> k & 1)
         continue;
      for (uint32_t l = 0; l < simd; l++) {
         if (!(lanes(simd, m.mask) >> l & 1))
            continue;
         if (!a64) {
            const int done = untyped_run(m, tg, write, simd, h, h + addr_regs + channel * regs, channel * regs, k, l);
            if (done < 0)
               return false;
            if (done > 0) {
               l += (uint32_t)done - 1;
               continue;
            }
         }
         uint64_t offset;
         if (!lane_address(m, h, l, a64, &offset))
            return false;
         offset = (a64 ? offset : offset & ~3ull) + 4 * k;
         if (write) {
            uint32_t v;
            if (!m.payload(h + addr_regs + channel * regs + l / 8, l % 8, &v) || !target_write(m, tg, offset, &v, 4))
               return false;
         } else {
            uint32_t v;
            if (!target_read(m, tg, offset, &v, 4) || !m.respond(channel * regs + l / 8, l % 8, v))
               return false;
         }
      }
      channel++;
   }
   return true;
}

// One lane's atomic at an offset of the target: the new value from the old one, which *old
// receives.
bool atomic_at(message &m, const target &tg, uint64_t offset, uint32_t aop, uint64_t a, uint64_t b, bool q,
               uint64_t *old)
{
   uint64_t now;
   const uint32_t size = q ? 8 : 4;
   *old = 0;
   const memory_atomic_guard guard(tg.kind == target::memory && m.g->concurrent, tg.base + offset);
   if (!target_read(m, tg, offset, old, size))
      return false;
   if (!atomic_op(aop, *old, a, b, q, &now))
      return m.fail("atomic operation " + std::to_string(aop) + ", which the data port does not have");
   return target_write(m, tg, offset, &now, size);
}

// The SIMD4x2 untyped atomic (generation 7.5 type 3): slot s's address in dword 4s of the
// address register, its operands in dwords 4s and 4s + 1 of the next one, its old value
// returned in dword 4s of the response register.
bool untyped_atomic_simd4x2(message &m, uint32_t aop)
{
   const uint32_t h = m.header() ? 1 : 0;
   target tg;
   if (!resolve(m, &tg))
      return false;
   for (uint32_t s = 0; s < 2; s++) {
      if (!slot_enabled(m, s))
         continue;
      uint32_t offset, a = 0, b = 0;
      if (!m.payload(h, 4 * s, &offset))
         return false;
      if (atomic_operands(aop) > 0 && !m.payload(h + 1, 4 * s, &a))
         return false;
      if (atomic_operands(aop) > 1 && !m.payload(h + 1, 4 * s + 1, &b))
         return false;
      uint64_t old;
      if (!atomic_at(m, tg, offset, aop, a, b, false, &old))
         return false;
      if ((m.control() >> 5 & 1) && !m.respond(0, 4 * s, (uint32_t)old))
         return false;
   }
   return true;
}

// Untyped atomic (7.0 type 6, later type 2; A64 type 18 on generation 8): an offset per lane,
// then the operand registers; the old value returned when bit 5 of the control asks for it.
bool untyped_atomic(message &m, bool a64, bool simd4x2 = false)
{
   const uint32_t aop = m.control() & 0xf;
   if (simd4x2)
      return untyped_atomic_simd4x2(m, aop);
   const bool q = a64 && (m.control() >> 4 & 1);
   // A64 atomics take their width from the instruction; the others from control bit 4.
   const uint32_t simd = a64 ? (m.insn.exec_size >= 16 ? 16 : 8) : (m.control() >> 4 & 1) ? 8 : 16;
   const uint32_t regs = simd / 8, h = m.header() ? 1 : 0, addr_regs = a64 ? 2 * regs : regs;
   const uint32_t data_regs = q ? 2 * regs : regs;
   const bool ret = m.control() >> 5 & 1;
   target tg;
   if (!message_target(m, a64, &tg))
      return false;
   const bool two = atomic_operands(aop) == 2;
   const bool none = atomic_operands(aop) == 0;
   for (uint32_t l = 0; l < simd; l++) {
      if (!(lanes(simd, m.mask) >> l & 1))
         continue;
      uint64_t offset;
      if (!lane_address(m, h, l, a64, &offset))
         return false;
      uint64_t a = 0, b = 0;
      auto operand = [&](uint32_t first, uint64_t *v) {
         uint32_t lo, hi = 0;
         if (q) {
            if (!m.payload(first + (2 * l) / 8, (2 * l) % 8, &lo) || !m.payload(first + (2 * l + 1) / 8, (2 * l + 1) % 8, &hi))
               return false;
         } else if (!m.payload(first + l / 8, l % 8, &lo)) {
            return false;
         }
         *v = (uint64_t)hi << 32 | lo;
         return true;
      };
      if (!none && !operand(h + addr_regs, &a))
         return false;
      if (two && !operand(h + addr_regs + data_regs, &b))
         return false;
      uint64_t old;
      if (!atomic_at(m, tg, offset, aop, a, b, q, &old))
         return false;
      if (ret) {
         if (q) {
            if (!m.respond((2 * l) / 8, (2 * l) % 8, (uint32_t)old) || !m.respond((2 * l + 1) / 8, (2 * l + 1) % 8, (uint32_t)(old >> 32)))
               return false;
         } else if (!m.respond(l / 8, l % 8, (uint32_t)old)) {
            return false;
         }
      }
   }
   return true;
}

// Byte scattered read (type 4) and write (12), and their A64 forms (16 and 26): bit 0 of the
// control is SIMD16, bits 3:2 the data size (1, 2 or 4 bytes); one dword of data per lane.
bool byte_scattered(message &m, bool write, bool a64)
{
   const uint32_t simd = (a64 ? m.control() >> 4 & 1 : m.control() & 1) ? 16 : 8;
   const uint32_t size_code = (m.control() >> 2) & 3;
   if (size_code == 3)
      return m.fail("a scattered message of 64-bit data, which korva-sim does not carry out");
   const uint32_t bytes = 1u << size_code;
   const uint32_t regs = simd / 8, h = m.header() ? 1 : 0, addr_regs = a64 ? 2 * regs : regs;
   target tg;
   if (!message_target(m, a64, &tg))
      return false;
   for (uint32_t l = 0; l < simd; l++) {
      if (!(lanes(simd, m.mask) >> l & 1))
         continue;
      uint64_t offset;
      if (!lane_address(m, h, l, a64, &offset))
         return false;
      uint32_t v = 0;
      if (write) {
         if (!m.payload(h + addr_regs + l / 8, l % 8, &v) || !target_write(m, tg, offset, &v, bytes))
            return false;
      } else if (!target_read(m, tg, offset, &v, bytes) || !m.respond(l / 8, l % 8, v)) {
         return false;
      }
   }
   return true;
}

// The per-thread scratch space of a stateless message: header dword 5's bits 31:10.
uint64_t scratch_offset(uint32_t header5)
{
   return header5 & ~0x3ffu;
}

// DWord scattered read (type 3) and write (type 11) of the data cache: control bits 1:0 the
// block size (2 for eight lanes, 3 for sixteen), a dword offset per lane, one dword of data per
// lane; stateless accesses reach the thread's scratch space from header dword 5.
bool dword_scattered(message &m, bool write)
{
   const uint32_t block = m.control() & 3;
   if (block < 2)
      return m.fail("a DWord scattered message of block size " + std::to_string(block) +
                    ", which korva-sim does not carry out");
   const uint32_t simd = block == 3 ? 16 : 8, h = m.header() ? 1 : 0, regs = simd / 8;
   target tg;
   if (!resolve(m, &tg))
      return false;
   uint64_t base = 0;
   if (m.bti() == 253 || m.bti() == 255) {
      uint32_t h5;
      if (!h)
         return m.fail("a stateless DWord scattered message without its header");
      if (!m.payload(0, 5, &h5))
         return false;
      base = scratch_offset(h5);
   }
   for (uint32_t l = 0; l < simd; l++) {
      if (!(lanes(simd, m.mask) >> l & 1))
         continue;
      uint32_t index, v = 0;
      if (!m.payload(h + l / 8, l % 8, &index))
         return false;
      const uint64_t at = base + 4ull * index;
      if (write) {
         if (!m.payload(h + regs + l / 8, l % 8, &v) || !target_write(m, tg, at, &v, 4))
            return false;
      } else if (!target_read(m, tg, at, &v, 4) || !m.respond(l / 8, l % 8, v)) {
         return false;
      }
   }
   return true;
}


// The dwords of a block write's data that it stores: those of the channels the message
// enables, dword n of the data (in its registers, eight a register) being channel n's, as a
// spill under control flow needs (what a disabled channel left in memory stays). A block of
// more dwords than the message has channels is stored whole when every channel is enabled;
// one that a disabled channel would cut is no form korva-sim carries out.
bool block_write_dwords(message &m, uint32_t dwords, uint64_t *out)
{
   const uint32_t channels = m.insn.exec_size >= 32 ? 32u : m.insn.exec_size;
   const uint32_t all = channels >= 32 ? UINT32_MAX : (1u << channels) - 1;
   const uint32_t enabled = m.mask & all;
   if (dwords <= channels) {
      *out = enabled;
      return true;
   }
   if (enabled == all) {
      *out = UINT64_MAX;
      return true;
   }
   return m.fail("a block write of " + std::to_string(dwords) + " dwords from a message of " +
                 std::to_string(channels) + " channels, not all of them enabled, which korva-sim does not carry out");
}

// OWord block read (types 0 and 1) and write (type 8): the header's dword 2 holds the offset
// in 16-byte units; the block size is in control bits 2:0 (1 OWord low or high, 2, 4 or 8). A
// write stores the dwords of the enabled channels (block_write_dwords).
bool oword_block(message &m, bool write)
{
   if (!m.header())
      return m.fail("an OWord block message without its header");
   const uint32_t code = m.control() & 7;
   static const uint32_t owords[5] = {1, 1, 2, 4, 8};
   if (code > 4)
      return m.fail("an OWord block size code of " + std::to_string(code));
   uint32_t off, h5;
   if (!m.payload(0, 2, &off) || !m.payload(0, 5, &h5))
      return false;
   target tg;
   if (!resolve(m, &tg))
      return false;
   uint64_t at = (uint64_t)off * 16;
   if (m.bti() == 253 || m.bti() == 255)
      at += scratch_offset(h5);
   const uint32_t first = code == 1 ? 4 : 0; // the high OWord of the register
   uint64_t stored = 0;
   if (write && !block_write_dwords(m, first + owords[code] * 4, &stored))
      return false;
   for (uint32_t k = 0; k < owords[code] * 4; k++) {
      const uint32_t slot = first + k;
      uint32_t v = 0;
      if (write) {
         if (!(stored >> slot & 1))
            continue;
         if (!m.payload(1 + slot / 8, slot % 8, &v) || !target_write(m, tg, at + 4 * k, &v, 4))
            return false;
      } else if (!target_read(m, tg, at + 4 * k, &v, 4) || !m.respond(slot / 8, slot % 8, v)) {
         return false;
      }
   }
   return true;
}

// OWord dual block read (type 2) and write (type 10), the SIMD4x2 form of the vec4 path: the
// header (dword 5 the scratch space of a stateless access), then a register of the two halves'
// offsets in 16-byte units (dwords 0 and 4), then for a write the data, each half's OWord in its
// four dwords. A read answers each half's OWord in its dwords; a write stores the channels the
// message enables. Control bits 1:0 give one OWord a half (0), the only size the vec4 path uses.
bool oword_dual_block(message &m, bool write)
{
   if (!m.header())
      return m.fail("an OWord dual block message without its header");
   if ((m.control() & 3) != 0)
      return m.fail("an OWord dual block message of " + std::to_string(m.control() & 3) +
                    " as its block size, which korva-sim does not carry out");
   uint32_t h5, off[2];
   if (!m.payload(0, 5, &h5) || !m.payload(1, 0, &off[0]) || !m.payload(1, 4, &off[1]))
      return false;
   target tg;
   if (!resolve(m, &tg))
      return false;
   const uint64_t base = m.bti() == 253 || m.bti() == 255 ? scratch_offset(h5) : 0;
   for (uint32_t e = 0; e < 8; e++) {
      const uint64_t at = base + 16ull * off[e / 4] + 4 * (e % 4);
      uint32_t v = 0;
      if (write) {
         if ((m.mask >> e & 1) && (!m.payload(2, e, &v) || !target_write(m, tg, at, &v, 4)))
            return false;
      } else if (!target_read(m, tg, at, &v, 4) || !m.respond(0, e, v)) {
         return false;
      }
   }
   return true;
}

// Scratch block read and write (descriptor bit 18): the offset in 32-byte registers in bits
// 11:0, the block size in 13:12 (generation 7: registers - 1; generation 8: log2 of them),
// bit 17 set for a write; the thread's scratch space from its header's dword 5. A write stores
// the dwords of the enabled channels (block_write_dwords).
bool scratch_block(message &m)
{
   const bool write = m.desc >> 17 & 1;
   const uint32_t code = m.desc >> 12 & 3;
   const uint32_t regs = m.ver >= 8 ? 1u << code : code + 1;
   uint32_t h5;
   if (!m.payload(0, 5, &h5))
      return false;
   const uint64_t at = m.d().general_base + scratch_offset(h5) + (uint64_t)(m.desc & 0xfff) * 32;
   uint64_t stored = 0;
   if (write && !block_write_dwords(m, regs * 8, &stored))
      return false;
   for (uint32_t r = 0; r < regs; r++) {
      uint32_t reg[8];
      if (write) {
         for (uint32_t e = 0; e < 8; e++)
            if (!m.payload(1 + r, e, &reg[e]))
               return false;
         const uint32_t row = (uint32_t)(stored >> (8 * r)) & 0xff;
         if (row == 0xff) {
            if (!gpu_write(m.d(), at + 32 * r, reg, 32, m.error))
               return false;
            continue;
         }
         for (uint32_t e = 0; e < 8; e++)
            if ((row >> e & 1) && !gpu_write(m.d(), at + 32 * r + 4 * e, &reg[e], 4, m.error))
               return false;
      } else {
         if (!gpu_read(m.d(), at + 32 * r, reg, 32, m.error))
            return false;
         for (uint32_t e = 0; e < 8; e++)
            if (!m.respond(r, e, reg[e]))
               return false;
      }
   }
   return true;
}

bool fence(message &m)
{
   for (uint32_t r = 0; r < m.rlen(); r++)
      for (uint32_t e = 0; e < 8; e++)
         if (!m.respond(r, e, 0))
            return false;
   return true;
}

// The gateway's barrier (subfunction 4): once every thread of the group has arrived, each one
// gets a notification, which its WAIT takes.
bool gateway(message &m)
{
   if ((m.desc & 7) != 4)
      return m.fail("gateway subfunction " + std::to_string(m.desc & 7) + ", which korva-sim does not carry out");
   group_state &g = *m.g;
   if (!g.d->barrier)
      return m.fail("a barrier message from a kernel whose interface descriptor has no barrier");
   if (++g.barrier_arrived < g.threads->size())
      return true;
   g.barrier_arrived = 0;
   for (ksim_eu_thread &t : *g.threads)
      t.notification++;
   return true;
}

std::string unknown(message &m)
{
   return "a message to shared function " + std::to_string(m.insn.sfid) + " of type " + std::to_string(m.type()) +
          " (descriptor " + hex(m.desc) + "), which korva-sim does not carry out";
}

// The first data cache: generation 7.0's whole data port; from 7.5 the block, scattered and
// scratch messages.
bool data_cache(message &m)
{
   if (m.desc >> 18 & 1)
      return scratch_block(m);
   switch (m.type()) {
   case 0: case 1: return oword_block(m, false);
   case 8: return oword_block(m, true);
   case 2: return oword_dual_block(m, false);
   case 10: return oword_dual_block(m, true);
   case 3: return dword_scattered(m, false);
   case 11: return dword_scattered(m, true);
   case 4: return byte_scattered(m, false, false);
   case 12: return byte_scattered(m, true, false);
   case 7: return fence(m);
   default: break;
   }
   if (m.ver == 7 && m.d().device->info.verx10 == 70) {
      switch (m.type()) {
      case 5: return untyped_rw(m, false, false);
      case 13: return untyped_rw(m, true, false);
      case 6: return untyped_atomic(m, false);
      default: break;
      }
   }
   return m.fail(unknown(m));
}

// The second data cache (generation 7.5 and 8): untyped messages, and on generation 8 the
// 64-bit-address ones.
bool data_cache_1(message &m)
{
   switch (m.type()) {
   case 1: return untyped_rw(m, false, false);
   case 9: return untyped_rw(m, true, false);
   case 2: return untyped_atomic(m, false);
   case 3: return untyped_atomic(m, false, true);
   case 5: return typed_read(m);
   case 13: return typed_write(m);
   case 6: return typed_atomic(m);
   case 7: return typed_atomic_simd4x2(m);
   default: break;
   }
   if (m.ver >= 8) {
      switch (m.type()) {
      case 16: return byte_scattered(m, false, true);
      case 26: return byte_scattered(m, true, true);
      case 17: return untyped_rw(m, false, true);
      case 25: return untyped_rw(m, true, true);
      case 18: return untyped_atomic(m, true);
      default: break;
      }
   }
   return m.fail(unknown(m));
}

// Whether a message of the generation is an untyped read or write of 32-bit offsets in SIMD8 or
// SIMD16, as data_cache and data_cache_1 take it, and its form.
bool untyped_message(const message &m, int verx10, untyped_form *out)
{
   bool write;
   if (m.insn.sfid == PAV_SFID_DATAPORT1 && verx10 >= 75 && (m.type() == 1 || m.type() == 9))
      write = m.type() == 9;
   else if (m.insn.sfid == PAV_SFID_DATAPORT_DATA && verx10 == 70 && !(m.desc >> 18 & 1) &&
            (m.type() == 5 || m.type() == 13))
      write = m.type() == 13;
   else
      return false;
   const uint32_t mode = m.control() >> 4 & 3;
   if (mode != 1 && mode != 2)
      return false;
   *out = untyped_form_of(m, write, mode == 1 ? 16 : 8, m.header() ? 1 : 0);
   return out->fits;
}

// The untyped reads and writes that can take untyped_whole, by instruction (untyped false for the
// other sends).
struct untyped_plan {
   bool untyped = false;
   untyped_form form;
};
thread_local send_forms<untyped_plan, 16> untyped_plans;

const untyped_plan &plan_of(const message &m)
{
   bool fresh;
   untyped_plan &p = untyped_plans.find(m, &fresh);
   if (fresh) [[unlikely]]
      p.untyped = untyped_message(m, m.d().device->info.verx10, &p.form);
   return p;
}

} // namespace

ksim_eu_send_form send_form_of(const ksim_eu_device &device, const ksim_eu_insn &insn)
{
   ksim_eu_send_form f;
   if ((insn.opcode != PAV_OPCODE_SEND && insn.opcode != PAV_OPCODE_SENDC) || insn.desc_in_reg)
      return f;
   const message m{nullptr, nullptr, insn, insn.desc, 0, nullptr, device.info.ver};
   f.verx10 = (uint8_t)device.info.verx10;
   f.desc = insn.desc;
   if (insn.sfid == PAV_SFID_SAMPLER) {
      f.kind = ksim_eu_send_form::sampler_message;
      f.of.sampler = sampler_form_of(m);
   } else {
      f.kind = untyped_message(m, device.info.verx10, &f.of.untyped) ? ksim_eu_send_form::untyped_rw
                                                                   : ksim_eu_send_form::other;
   }
   return f;
}

namespace {

// A message that does not take the untyped path at hand (send_message).
[[gnu::noinline]] bool send_message_of(group_state *g, ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t desc,
                                       uint32_t mask, std::string *error)
{
   message m{g, t, insn, desc, mask, error, g->d->device->info.ver};
   // The untyped reads and writes of every lane, straight to memory where their target is at
   // hand; else (nothing done) as the others.
   const ksim_eu_send_form *decoded = decoded_form(m);
   const untyped_form *form = nullptr;
   if (decoded) [[likely]] {
      form = decoded->kind == ksim_eu_send_form::untyped_rw ? &decoded->of.untyped : nullptr;
   } else {
      const untyped_plan &plan = plan_of(m);
      form = plan.untyped ? &plan.form : nullptr;
   }
   if (form) {
      target tg;
      const uint32_t full = form->simd == 16 ? 0xffffu : 0xffu;
      if ((mask & full) == full && kept_target(m, &tg) && untyped_whole(*g, t, mask, tg, *form))
         return true;
   }
   switch (insn.sfid) {
   case PAV_SFID_MESSAGE_GATEWAY: return gateway(m);
   case PAV_SFID_DATAPORT_DATA: return data_cache(m);
   case PAV_SFID_DATAPORT1:
      if (g->d->device->info.verx10 >= 75)
         return data_cache_1(m);
      break;
   case PAV_SFID_DATAPORT_WRITE: // generation 7.0's typed messages go to the render cache
      if (m.type() == 7) // the render cache's memory fence: the accesses before it are done
         return fence(m);
      if (g->d->device->info.verx10 == 70) {
         switch (m.type()) {
         case 5: return typed_read(m);
         case 13: return typed_write(m);
         case 6: return typed_atomic(m);
         default: break;
         }
      }
      break;
   case PAV_SFID_SAMPLER:
      return sampler_message(m);
   case PAV_SFID_DATAPORT_READ: // the sampler's data port and the constant cache serve OWord block reads
   case PAV_SFID_DATAPORT_CONST:
      if (m.type() == 0 || m.type() == 1)
         return oword_block(m, false);
      break;
   default:
      break;
   }
   return m.fail(unknown(m));
}

// An untyped read or write whose form the decode cache worked out for its descriptor: straight to
// memory where its target is at hand, else as any other message.
[[gnu::noinline]] bool untyped_send(group_state *g, ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t desc,
                                    uint32_t mask, std::string *error)
{
   if (untyped_at_hand(*g, t, desc, mask, insn.send_form.of.untyped)) [[likely]]
      return true;
   return send_message_of(g, t, insn, desc, mask, error);
}

} // namespace

namespace {

[[gnu::always_inline]] inline bool send_message_in(group_state *g, ksim_eu_thread *t, const ksim_eu_insn &insn,
                                                   uint32_t desc, uint32_t mask, std::string *error)
{
   // The untyped reads and writes and the sampler messages whose form the decode cache worked out
   // go their own way, before anything else of the message is made.
   const ksim_eu_send_form &f = insn.send_form;
   if (f.desc == desc && f.verx10 == g->d->device->info.verx10) {
      if (f.kind == ksim_eu_send_form::untyped_rw)
         return untyped_send(g, t, insn, desc, mask, error);
      if (f.kind == ksim_eu_send_form::sampler_message)
         return sampler_send(g, t, insn, desc, mask, error);
   }
   return send_message_of(g, t, insn, desc, mask, error);
}

} // namespace

bool send_message(group_state *g, ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t desc, uint32_t mask,
                  std::string *error)
{
   return send_message_in(g, t, insn, desc, mask, error);
}

bool send_message_of_group(void *g, ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t desc, uint32_t mask,
                           std::string *error)
{
   return send_message_in((group_state *)g, t, insn, desc, mask, error);
}

} // namespace ksim::eu
