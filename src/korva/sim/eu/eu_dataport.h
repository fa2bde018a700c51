// The shared functions a compute thread's messages reach: the data port (untyped surface reads,
// writes and atomics, typed surface reads, writes and atomics, byte and DWord scattered reads
// and writes, OWord block and scratch block messages, shared local memory, stateless and 64-bit
// addresses, memory fences), the sampler and the gateway (barriers). Every surface access goes through the binding table and the surface state in
// memory, bounds included.
#pragma once

#include <stdint.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "korva/backend/isa/pav_native_insn.h"
#include "korva/sim/eu/eu_dispatch.h"

namespace ksim::eu {

// The surface and sampler states a host thread read for a dispatch, by binding-table index and
// by sampler index: each with its address and the dwords it was read from (and for a surface
// the binding-table entry that named it), taken again while memory holds those dwords there
// (so that a state or an entry written since is read again). The host memory of the dwords
// (the dispatch's memory map's) is kept with them: the map stays as it is for the dispatch.
struct kept_state_dwords {
   static constexpr uint32_t MAX_DWORDS = 32;
   bool valid = false;
   uint32_t index = 0, entry = 0;
   uint32_t fill = 0; // counts the states read into it, so that what was made of one knows it
   const uint8_t *entry_host = nullptr, *host = nullptr;
   uint64_t address = 0;
   alignas(16) uint32_t dw[MAX_DWORDS]; // (aligned: compared sixteen bytes at a time)
   // Whether memory holds the n dwords kept: the sizes of the states of these generations in
   // one piece, others in a loop.
   [[gnu::always_inline]] bool holds(uint32_t n) const
   {
#if defined(__SSE2__)
      if (n == 16) [[likely]]
         return same<16>();
      if (n == 4)
         return same<4>();
#endif
      return holds_any(n);
   }
   bool holds_any(uint32_t n) const
   {
      uint32_t diff = 0, i = 0;
#if defined(__SSE2__)
      // Eight dwords at a time, then four.
      __m128i any = _mm_setzero_si128();
      const auto differ = [this](uint32_t at) {
         return _mm_xor_si128(_mm_loadu_si128((const __m128i *)(host + 4 * at)), _mm_loadu_si128((const __m128i *)(dw + at)));
      };
      for (; i + 8 <= n; i += 8)
         any = _mm_or_si128(any, _mm_or_si128(differ(i), differ(i + 4)));
      if (i + 4 <= n) {
         any = _mm_or_si128(any, differ(i));
         i += 4;
      }
      diff = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) ^ 0xffff;
#endif
      for (; i < n; i++) {
         uint32_t v;
         memcpy(&v, host + 4 * i, 4);
         diff |= v ^ dw[i];
      }
      return diff == 0;
   }
#if defined(__SSE2__)
   template <uint32_t n> bool same() const
   {
      __m128i any = _mm_setzero_si128();
      for (uint32_t i = 0; i < n; i += 4)
         any = _mm_or_si128(any, _mm_xor_si128(_mm_loadu_si128((const __m128i *)(host + 4 * i)),
                                               _mm_load_si128((const __m128i *)(dw + i))));
      return _mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xffff;
   }
#endif
};
struct kept_states {
   static constexpr uint32_t WAYS = 8;
   struct surface : kept_state_dwords {
      ksim_eu_surface state;
      // For a buffer, its bytes and the host memory of all of them where one buffer of the
      // memory map holds them (null where none does), found for the state of fill
      // `buffer_fill`.
      uint32_t buffer_fill = 0;
      uint64_t buffer_size = 0;
      uint8_t *buffer_host = nullptr;
   };
   struct sampler : kept_state_dwords {
      ksim_eu_sampler state;
   };
   surface surfaces[WAYS];
   sampler samplers[WAYS];
   // The number clear gave these states, never given to others: what was made of them for
   // one dispatch (the sampler's kept messages) is not taken for another.
   uint64_t epoch = 0;
   kept_states() { clear(); }
   void clear()
   {
      for (surface &k : surfaces)
         k.valid = false;
      for (sampler &k : samplers)
         k.valid = false;
      epoch = next_kept_epoch();
   }
   static uint64_t next_kept_epoch();
};

// One thread group's shared state.
struct group_state {
   const ksim_eu_dispatch *d = nullptr;
   std::vector<uint8_t> slm;
   std::vector<ksim_eu_thread> *threads = nullptr;
   uint32_t barrier_arrived = 0;
   // Other groups of the dispatch run on other host threads at the same time.
   bool concurrent = false;
   // The states kept for the dispatch, where its runner keeps them (and clears them when the
   // host thread starts on another dispatch); null: every access reads them.
   kept_states *states = nullptr;
   // A state a message reads that is not kept (the group's messages run one at a time).
   ksim_eu_surface scratch_surface;
   ksim_eu_sampler scratch_sampler;
};

// One message of a thread as a shared function sees it: its descriptor's fields, its payload
// and its response registers.
struct message {
   group_state *g;
   ksim_eu_thread *t;
   const ksim_eu_insn &insn;
   uint32_t desc, mask;
   std::string *error;
   int ver;

   // The payload's copy (sent) is left unset until take_payload fills it.
   message(group_state *g, ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t desc, uint32_t mask,
           std::string *error, int ver)
      : g(g), t(t), insn(insn), desc(desc), mask(mask), error(error), ver(ver)
   {
   }

   const ksim_eu_dispatch &d() const { return *g->d; }
   uint32_t mlen() const { return desc >> 25 & 0xf; }
   uint32_t rlen() const { return desc >> 20 & 0x1f; }
   bool header() const { return desc >> 19 & 1; }
   uint32_t bti() const { return desc & 0xff; }
   uint32_t control() const { return desc >> 8 & 0x3f; }
   uint32_t type() const { return ver >= 8 ? desc >> 14 & 0x1f : desc >> 14 & 0xf; }

   bool fail(const std::string &what);
   // Dword e of payload register r.
   bool payload(uint32_t r, uint32_t e, uint32_t *out) {
      if (!peek(r, e, out)) [[unlikely]]
         return payload_past();
      return true;
   }
   // The same, false (saying nothing) past the payload.
   bool peek(uint32_t r, uint32_t e, uint32_t *out) {
      if (r >= mlen() || insn.src[0].nr + r >= 128 || insn.src[0].file != PAV_GENERAL_REGISTER_FILE) {
         *out = 0;
         return false;
      }
      take_payload();
      memcpy(out, sent + r * 32 + e * 4, 4);
      return true;
   }
   bool payload_past();
   bool response_past();
   // The payload as the thread sent it: the response may land on the payload's own registers
   // before the message has read all of them, so their contents are copied before either.
   uint8_t sent[16 * 32];
   bool sent_taken = false;
   void take_payload() {
      if (sent_taken) [[likely]]
         return;
      sent_taken = true;
      const uint32_t regs = ksim_eu_payload_registers(insn, mlen());
      // A register at a time: copies of a size the compiler knows.
      for (uint32_t r = 0; r < regs; r++)
         memcpy(sent + r * 32, t->grf + (insn.src[0].nr + r) * 32, 32);
   }
   bool has_response() const {
      return !(insn.dst.file == PAV_ARCHITECTURE_REGISTER_FILE && (insn.dst.nr & 0xf0) == 0);
   }
   bool respond(uint32_t r, uint32_t e, uint32_t v) {
      take_payload();
      if (!has_response())
         return true;
      if (r >= rlen() || insn.dst.nr + r >= 128 || insn.dst.file != PAV_GENERAL_REGISTER_FILE) [[unlikely]]
         return response_past();
      memcpy(t->grf + (insn.dst.nr + r) * 32 + e * 4, &v, 4);
      return true;
   }
};

// What a send decides from its instruction alone, worked out at its first message and kept by
// each host thread for the next ones, by the instruction: what it is made of (the descriptor,
// the first four bytes of the payload's and the response's operands, the shared function and
// the generation) is compared at every message, so that another instruction decoded in the same
// place makes its own.
struct send_key {
   const ksim_eu_insn *insn = nullptr;
   uint32_t desc = 0, unit = 0;
   uint64_t regs = 0;
};
template <class Form, uint32_t N> struct send_forms {
   send_key key[N];
   Form form[N];
   // The form kept for the message's instruction; *fresh where it is to be worked out (it is
   // kept from then on).
   static_assert((N & (N - 1)) == 0);
   Form &find(const message &m, bool *fresh)
   {
      const uint32_t at = (uint32_t)((uintptr_t)&m.insn >> 4) & (N - 1);
      uint32_t src, dst;
      memcpy(&src, &m.insn.src[0], 4);
      memcpy(&dst, &m.insn.dst, 4);
      const uint64_t regs = (uint64_t)src | (uint64_t)dst << 32;
      const uint32_t unit = (uint32_t)m.insn.sfid | (uint32_t)m.d().device->info.verx10 << 8;
      send_key &k = key[at];
      *fresh = false;
      if (k.insn == &m.insn && k.desc == m.desc && k.regs == regs && k.unit == unit) [[likely]]
         return form[at];
      *fresh = true;
      k = {&m.insn, m.desc, unit, regs};
      return form[at];
   }
};

// The form the decode cache worked out for the message's instruction, where it did so for the
// message's descriptor and generation; null otherwise (the message's own table serves then).
inline const ksim_eu_send_form *decoded_form(const message &m)
{
   const ksim_eu_send_form &f = m.insn.send_form;
   return f.kind != ksim_eu_send_form::none && f.desc == m.desc && f.verx10 == m.d().device->info.verx10 ? &f
                                                                                                        : nullptr;
}
// What the decode cache keeps for a send of the device's (kind none for any other instruction).
ksim_eu_send_form send_form_of(const ksim_eu_device &device, const ksim_eu_insn &insn);

std::string hex(uint64_t v);
// GPU memory through the dispatch's readers: false with error where no buffer holds it. An
// access of whole dwords at a dword address into or from a buffer of dwords goes to the memory
// in one call, without copying (inline, so that the address stays out of memory on 32-bit x86);
// the others, and the failures, go in pieces of whole dwords.
bool gpu_read_in_pieces(const ksim_eu_dispatch &d, uint64_t address, void *out, uint32_t bytes, std::string *error);
bool gpu_write_in_pieces(const ksim_eu_dispatch &d, uint64_t address, const void *data, uint32_t bytes,
                         std::string *error);
inline bool whole_dwords(uint64_t address, const void *buffer, uint32_t bytes)
{
   return !(((uint32_t)address | (uint32_t)(uintptr_t)buffer | bytes) & 3) && bytes && bytes <= 256;
}
// The buffer of a memory map this host thread found last (korva_sim_cs_map's guess, checked
// against the map at hand), and whether a buffer holds a range.
extern thread_local uint32_t map_last_span __attribute__((tls_model("initial-exec")));
inline bool map_holds(const korva_sim_cs_span &s, uint64_t address, uint64_t bytes)
{
   return address >= s.address && address <= s.end && bytes <= s.end - address;
}

// The host memory of [address, address + bytes) when the dispatch's map has one buffer that
// holds the dwords around it, as the readers would read them (and they do not wrap around the
// address space); null otherwise. The buffer found last is looked at here, the others through
// korva_sim_cs_map.
inline uint8_t *gpu_mapped(const ksim_eu_dispatch &d, uint64_t address, uint32_t bytes)
{
   const uint64_t at = address & d.addr_mask, first = at & ~3ull, dwords = (at - first + bytes + 3) / 4;
   if (!d.map || !bytes || 4 * dwords - 1 > d.addr_mask - first)
      return nullptr;
   const uint32_t last = map_last_span;
   uint8_t *host;
   if (last < d.map->count && map_holds(d.map->spans[last], first, 4 * dwords)) [[likely]] {
      const korva_sim_cs_span &s = d.map->spans[last];
      host = s.host ? s.host + (first - s.address) : nullptr;
   } else {
      host = korva_sim_cs_map(d.map, first, 4 * dwords);
   }
   return host ? host + (at - first) : nullptr;
}
// Through the dispatch's memory map first, where it has one.
inline bool gpu_read(const ksim_eu_dispatch &d, uint64_t address, void *out, uint32_t bytes, std::string *error)
{
   if (const uint8_t *host = gpu_mapped(d, address, bytes)) [[likely]] {
      // A dword, the common texel and lane, copied without a call.
      if (bytes == 4)
         memcpy(out, host, 4);
      else
         memcpy(out, host, bytes);
      return true;
   }
   if (whole_dwords(address, out, bytes) && d.read(d.user, address & d.addr_mask, (uint32_t *)out, bytes / 4))
      [[likely]]
      return true;
   return gpu_read_in_pieces(d, address, out, bytes, error);
}
inline bool gpu_write(const ksim_eu_dispatch &d, uint64_t address, const void *data, uint32_t bytes,
                      std::string *error)
{
   if (uint8_t *host = d.write ? gpu_mapped(d, address, bytes) : nullptr) [[likely]] {
      memcpy(host, data, bytes);
      return true;
   }
   if (whole_dwords(address, data, bytes) && d.write &&
       d.write(d.user, address & d.addr_mask, (const uint32_t *)data, bytes / 4)) [[likely]]
      return true;
   return gpu_write_in_pieces(d, address, data, bytes, error);
}
// The set bits of a 4-bit channel mask (without the library call a popcount is on 32-bit x86).
inline uint32_t channel_count(uint32_t mask4)
{
   return 0x4332322132212110ull >> (4 * (mask4 & 0xf)) & 0xf;
}
// The hardware atomic operations: the new value from the old one and the operands (64-bit
// when q); false for an operation the data port does not have.
bool atomic_op(uint32_t aop, uint64_t old, uint64_t a, uint64_t b, bool q, uint64_t *out);
// The operands an atomic operation takes: none for the increments and decrements, two for the
// compare-and-write, else one.
inline uint32_t atomic_operands(uint32_t aop)
{
   return aop == 5 || aop == 6 || aop == 15 ? 0 : aop == 14 ? 2 : 1;
}
// Held around an atomic's read, operation and write of GPU memory, so that the atomics of
// groups running on other host threads see it whole: one of a fixed set of locks, by address.
struct memory_atomic_guard {
   std::unique_lock<std::mutex> held;
   memory_atomic_guard(bool concurrent, uint64_t address);
};
// The state this host thread kept for a binding-table entry, where memory still holds the entry
// and the state's dwords as they were read (null: the entry is read again).
[[gnu::always_inline]] inline const kept_states::surface *kept_binding(const group_state &g, uint32_t bti)
{
   const kept_states::surface *k = g.states ? &g.states->surfaces[bti % kept_states::WAYS] : nullptr;
   if (!k || !k->valid || k->index != bti)
      return nullptr;
   uint32_t entry;
   memcpy(&entry, k->entry_host, 4);
   return entry == k->entry && k->holds(g.d->surface_state_dwords) ? k : nullptr;
}
inline const kept_states::surface *kept_binding(const message &m, uint32_t bti)
{
   return kept_binding(*m.g, bti);
}
// The same for the sampler state of sampler `index` at a GPU address.
inline const kept_states::sampler *kept_sampler(const message &m, uint32_t index, uint64_t address)
{
   const kept_states::sampler *k = m.g->states ? &m.g->states->samplers[index % kept_states::WAYS] : nullptr;
   return k && k->valid && k->address == address && k->holds(m.d().sampler_state_dwords) ? k : nullptr;
}
// The surface state of a binding-table entry.
bool binding_surface(message &m, uint32_t bti, ksim_eu_surface *out);
// The same where the caller reads it: *out the state kept for the dispatch, or `scratch` filled.
bool binding_surface(message &m, uint32_t bti, ksim_eu_surface *scratch, const ksim_eu_surface **out);
// The sampler state of sampler `index` at a GPU address.
bool sampler_state_at(message &m, uint32_t index, uint64_t address, ksim_eu_sampler *out);
// The same where the caller reads it: *out the state kept for the dispatch, or `scratch` filled.
bool sampler_state_at(message &m, uint32_t index, uint64_t address, ksim_eu_sampler *scratch,
                      const ksim_eu_sampler **out);

// Typed surface reads, writes and atomics (eu_typed.cpp), by the message type of the render
// cache (generation 7.0) or the second data cache.
bool typed_read(message &m);
bool typed_write(message &m);
bool typed_atomic(message &m);
bool typed_atomic_simd4x2(message &m); // generations 7.5 and 8
// The sampler's messages (eu_sampler.cpp), and the form of a message's instruction (g and t
// left unread).
bool sampler_message(message &m);
ksim_eu_sampler_form sampler_form_of(const message &m);
// The same for a send whose form the decode cache worked out for its descriptor.
bool sampler_send(group_state *g, ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t desc, uint32_t mask,
                  std::string *error);

bool send_message(group_state *g, ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t desc,
                  uint32_t mask, std::string *error);
// The same as a ksim_eu_message_ops's send, whose user is the group_state (without a call of
// the caller's own in between).
bool send_message_of_group(void *g, ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t desc, uint32_t mask,
                           std::string *error);

} // namespace ksim::eu
