// The decode cache: kernels decoded once, shared by every program that runs them. A kernel is
// decoded from its first byte, one instruction after another, for as far as its flow can reach
// without a computed jump: past every instruction but a thread's end, and to every JIP, UIP
// and immediate jump target that lies further on (at most KERNEL_BYTES). It keeps the bytes it
// was decoded from; a program that looks it up reads those bytes from memory again and takes
// the kernel only when they are the same, so that a kernel whose memory was written since (by
// the host through a mapping, which nothing here sees, or by the GPU) is decoded again. The
// cache is keyed by generation, platform and GPU address; looking up takes its lock once per
// program, never per instruction, and a kernel never changes once published.
#include <string.h>

#include <atomic>
#include <map>
#include <mutex>
#include <tuple>

#include "korva/backend/isa/pav_eu_send.h"
#include "korva/sim/eu/eu_dataport.h"
#include "korva/sim/eu/eu_internal.h"

using namespace ksim::eu;

namespace {

// The most bytes of a kernel decoded ahead; instructions past them are decoded on first use.
constexpr uint32_t KERNEL_BYTES = 1024 * 1024;
// The most kernels the cache holds; a full cache starts again empty (programs keep theirs).
constexpr size_t CACHE_KERNELS = 1024;

using kernel_key = std::tuple<int, int, uint64_t>;

struct decode_cache {
   std::mutex lock;
   std::map<kernel_key, std::shared_ptr<const ksim_eu_kernel>> kernels;
};

decode_cache &cache()
{
   static decode_cache *c = new decode_cache; // never destroyed: execbuffer threads may outlive exit
   return *c;
}

std::atomic<uint64_t> decoded{0};

// The program bytes of one instruction at an offset: 16 where they can be read, else 8.
bool fetch_insn(const ksim_eu_program &prog, uint32_t offset, uint8_t bytes[16], uint32_t *available)
{
   *available = 16;
   if (prog.fetch(prog.user, offset, bytes, 16))
      return true;
   *available = 8;
   return prog.fetch(prog.user, offset, bytes, 8);
}

// Whether memory holds the bytes the kernel was decoded from: compared in place where the
// program's memory shows them whole, else fetched in instructions' pieces.
bool same_bytes(const ksim_eu_program &prog, const ksim_eu_kernel &k)
{
   const uint32_t span = (uint32_t)k.bytes.size();
   if (const uint8_t *in_place = prog.view ? prog.view(prog.user, 0, span) : nullptr)
      return memcmp(in_place, k.bytes.data(), span) == 0;
   for (uint32_t at = 0; at < span;) {
      const uint32_t n = span - at >= 16 ? 16 : 8;
      uint8_t now[16];
      if (!prog.fetch(prog.user, at, now, n) || memcmp(now, k.bytes.data() + at, n) != 0)
         return false;
      at += n;
   }
   return true;
}

// Where the flow of an instruction at `at` can jump (-1 for none); false for a computed jump
// (ret, and jmpi by a register), whose target the instruction does not say.
bool jump_targets(const ksim_eu_device &d, const ksim_eu_insn &insn, uint32_t at, int64_t targets[2])
{
   targets[0] = targets[1] = -1;
   switch (insn.opcode) {
   case PAV_OPCODE_IF: case PAV_OPCODE_ELSE: case PAV_OPCODE_ENDIF: case PAV_OPCODE_WHILE:
   case PAV_OPCODE_BREAK: case PAV_OPCODE_CONTINUE: case PAV_OPCODE_HALT: case PAV_OPCODE_GOTO:
   case PAV_OPCODE_CALL:
      targets[0] = (int64_t)at + insn.jip;
      targets[1] = (int64_t)at + insn.uip;
      break;
   case PAV_OPCODE_CALLA:
      targets[0] = insn.jip;
      break;
   case PAV_OPCODE_JMPI:
      if (insn.src[1].file != PAV_IMMEDIATE_VALUE)
         return false;
      targets[0] = (int64_t)at + insn.size +
                   (d.info.ver >= 8 ? (int64_t)(int32_t)(uint32_t)insn.src[1].imm
                                    : (int64_t)(int32_t)(uint32_t)insn.src[1].imm * 8);
      break;
   case PAV_OPCODE_RET:
      return false;
   default:
      break;
   }
   return true;
}

// The furthest byte the flow of an instruction at `at` goes to (one past its target), or 0.
uint32_t jump_reach(const ksim_eu_device &d, const ksim_eu_insn &insn, uint32_t at)
{
   int64_t targets[2];
   jump_targets(d, insn, at, targets);
   uint32_t reach = 0;
   for (const int64_t t : targets)
      if (t >= 0 && t < KERNEL_BYTES && !(t & 7) && (uint32_t)t + 1 > reach)
         reach = (uint32_t)t + 1;
   return reach;
}

void mark_registers(uint32_t reads[4], uint32_t first, uint32_t last)
{
   for (uint32_t r = first; r <= last && r < 128; r++)
      reads[r / 32] |= 1u << (r % 32);
}

// Marks the general registers an instruction can read: a message's payload, else every element
// of its sources' regions and the four registers after the last (pln's second coordinate
// registers, the upper halves of align16 doubles and every other register that an opcode reads
// past its source's region lie there); false where it cannot tell (an indirect source, a
// descriptor in a register, a region outside the register file). *acc is set when it can read
// the accumulator.
bool mark_reads(const ksim_eu_insn &insn, uint32_t reads[4], bool *acc)
{
   // mac and sada2 add to the accumulator; any other instruction reads it only as a source.
   if (insn.opcode == PAV_OPCODE_MAC || insn.opcode == PAV_OPCODE_SADA2)
      *acc = true;
   for (const ksim_eu_operand &o : insn.src)
      if (o.file == PAV_ARCHITECTURE_REGISTER_FILE && (o.nr & 0xf0) == PAV_ARF_ACCUMULATOR)
         *acc = true;
   if (insn.opcode == PAV_OPCODE_SEND || insn.opcode == PAV_OPCODE_SENDC) {
      const ksim_eu_operand &o = insn.src[0];
      if (insn.desc_in_reg || (o.file == PAV_GENERAL_REGISTER_FILE && o.indirect))
         return false;
      const uint32_t mlen = insn.desc >> 25 & 0xf;
      if (o.file == PAV_GENERAL_REGISTER_FILE && mlen)
         mark_registers(reads, o.nr, o.nr + mlen - 1);
      return true;
   }
   static const ksim_eu_thread none{};
   for (const ksim_eu_operand &o : insn.src) {
      if (o.file != PAV_GENERAL_REGISTER_FILE)
         continue;
      if (o.indirect)
         return false;
      uint32_t first = o.nr, last = o.nr;
      for (unsigned c = 0; c < insn.exec_size; c++) {
         uint32_t at;
         std::string why;
         if (!grf_source_offset(none, insn, o, c, &at, &why))
            return false;
         first = at / 32 < first ? at / 32 : first;
         last = (at + 7) / 32 > last ? (at + 7) / 32 : last;
      }
      mark_registers(reads, first, last + 4);
   }
   return true;
}

// Marks the general registers an instruction can write: a message's response (no more than
// its response length, as the shared functions write), a call's link (two dwords), else every
// element of its destination's region (every instruction writes its channels' elements, and
// those alone, through grf_dest_offset); false where it cannot tell (an indirect destination, a
// descriptor in a register, a region outside the register file).
bool mark_writes(const ksim_eu_insn &insn, uint32_t writes[4])
{
   if (insn.dst.file != PAV_GENERAL_REGISTER_FILE)
      return true;
   if (insn.dst.indirect)
      return false;
   if (insn.opcode == PAV_OPCODE_SEND || insn.opcode == PAV_OPCODE_SENDC) {
      if (insn.desc_in_reg)
         return false;
      const uint32_t rlen = insn.desc >> 20 & 0x1f;
      if (rlen)
         mark_registers(writes, insn.dst.nr, insn.dst.nr + rlen - 1);
      return true;
   }
   ksim_eu_insn link;
   const bool call = insn.opcode == PAV_OPCODE_CALL || insn.opcode == PAV_OPCODE_CALLA;
   if (call) { // as subroutine() writes it
      link = insn;
      link.dst.type = PAV_TYPE_UD;
      link.dst.hstride = 1;
      link.align16 = false;
   }
   const ksim_eu_insn &w = call ? link : insn;
   const unsigned size = type_size(w.dst.type), channels = call ? 2 : w.exec_size;
   static const ksim_eu_thread none{};
   for (unsigned c = 0; c < channels; c++) {
      uint32_t at;
      std::string why;
      if (!grf_dest_offset(none, w, c, &at, &why))
         return false;
      mark_registers(writes, at / 32, (at + size - 1) / 32);
   }
   return true;
}

// The moves and plain arithmetic of an align1 instruction of elements of at most four bytes,
// which read their sources' region elements and nothing else, and write each executing
// channel's destination element and nothing else (readers also take comparisons and
// selections, whose writes depend on more than the channels executing).
bool plain_elements(const ksim_eu_insn &insn, bool writer)
{
   if (insn.align16 || insn.three_src || insn.paired_lanes || insn.num_srcs > 2 || type_size(insn.dst.type) > 4)
      return false;
   for (unsigned n = 0; n < insn.num_srcs; n++)
      if (type_size(insn.src[n].type) > 4)
         return false;
   switch (insn.opcode) {
   case PAV_OPCODE_MOV: case PAV_OPCODE_ADD: case PAV_OPCODE_MUL: case PAV_OPCODE_AND: case PAV_OPCODE_OR:
   case PAV_OPCODE_XOR: case PAV_OPCODE_NOT: case PAV_OPCODE_SHL: case PAV_OPCODE_SHR: case PAV_OPCODE_ASR:
      return true;
   case PAV_OPCODE_CMP: case PAV_OPCODE_CMPN: case PAV_OPCODE_SEL:
      return !writer;
   default:
      return false;
   }
}

// Sets, in bytes[r] (bit b for byte b of register r), the bytes of `size` from byte `at` of the
// register file on.
void mark_bytes(uint32_t bytes[128], uint32_t at, unsigned size)
{
   for (uint32_t b = at; b < at + size && b < 128 * 32; b++)
      bytes[b / 32] |= 1u << (b % 32);
}

// Whether an instruction of the straight run from the kernel's start ends it: flow, a wait or
// an end of thread (every one after it may run in another order, or not at all).
bool ends_straight_run(const ksim_eu_insn &insn)
{
   switch (insn.opcode) {
   case PAV_OPCODE_IF: case PAV_OPCODE_ELSE: case PAV_OPCODE_ENDIF: case PAV_OPCODE_WHILE:
   case PAV_OPCODE_BREAK: case PAV_OPCODE_CONTINUE: case PAV_OPCODE_HALT: case PAV_OPCODE_JMPI:
   case PAV_OPCODE_GOTO: case PAV_OPCODE_CALL: case PAV_OPCODE_CALLA: case PAV_OPCODE_RET: case PAV_OPCODE_WAIT:
      return true;
   case PAV_OPCODE_SEND: case PAV_OPCODE_SENDC:
      return insn.eot;
   default:
      return false;
   }
}

// The registers from its destination on that a send's response writes whole for each channel it
// executes, where its form says so: an untyped read of as many lanes as the instruction executes
// (each enabled channel's registers), and a sampler message of eight or sixteen lanes without a
// header (so that no channel is hidden: every channel's registers, as far as its response
// length); 0 for any other send and any other instruction.
uint32_t whole_response(const ksim_eu_insn &insn)
{
   const ksim_eu_send_form &f = insn.send_form;
   if ((insn.opcode != PAV_OPCODE_SEND && insn.opcode != PAV_OPCODE_SENDC) || insn.desc_in_reg || insn.eot ||
       f.desc != insn.desc || insn.group || insn.dst.file != PAV_GENERAL_REGISTER_FILE || insn.dst.indirect)
      return 0;
   uint32_t lanes, regs;
   if (f.kind == ksim_eu_send_form::untyped_rw) {
      const ksim_eu_untyped_form &u = f.of.untyped;
      if (u.write || !u.fits || !u.answers)
         return 0;
      lanes = u.simd;
      regs = u.channels * u.regs;
   } else if (f.kind == ksim_eu_send_form::sampler_message) {
      const ksim_eu_sampler_form &m = f.of.sampler;
      if (!m.ok || m.h || (m.mode != 1 && m.mode != 2))
         return 0;
      lanes = m.mode == 2 ? 16 : 8;
      const uint32_t rlen = insn.desc >> 20 & 0x1f;
      regs = 4 * lanes / 8 < rlen ? 4 * lanes / 8 : rlen;
   } else {
      return 0;
   }
   return insn.exec_size == lanes && insn.dst.nr + regs <= 128 ? regs : 0;
}

// Adds to need the registers of `reads` not yet written whole.
void need_unwritten(uint32_t need[4], const uint32_t reads[4], const uint32_t written[128])
{
   for (uint32_t w = 0; w < 4; w++)
      for (uint32_t m = reads[w]; m; m &= m - 1)
         if (written[32 * w + (uint32_t)__builtin_ctz(m)] != UINT32_MAX)
            need[w] |= m & -m;
}

// The kernel's first_reads (it knows the registers it reads): the straight run from its start,
// instruction by instruction, the bytes each plain instruction reads against those written
// whole before it; then the registers every other instruction can read.
void find_first_reads(ksim_eu_kernel *k)
{
   static const ksim_eu_thread none{};
   uint32_t written[128] = {}, need[4] = {};
   unsigned width = 0;
   size_t i = 0;
   for (; i < k->insns.size() && !ends_straight_run(k->insns[i]); i++) {
      const ksim_eu_insn &insn = k->insns[i];
      std::string why;
      if (plain_elements(insn, false)) {
         for (unsigned n = 0; n < insn.num_srcs; n++) {
            const ksim_eu_operand &o = insn.src[n];
            if (o.file != PAV_GENERAL_REGISTER_FILE)
               continue;
            for (unsigned c = 0; c < insn.exec_size; c++) {
               uint32_t at;
               if (!grf_source_offset(none, insn, o, c, &at, &why))
                  return;
               for (uint32_t b = at; b < at + type_size(o.type); b++)
                  if (!(written[b / 32] >> (b % 32) & 1))
                     need[b / 1024] |= 1u << (b / 32 % 32);
            }
         }
      } else {
         uint32_t reads[4] = {};
         bool acc = false;
         if (!mark_reads(insn, reads, &acc))
            return;
         need_unwritten(need, reads, written);
      }
      if (plain_elements(insn, true) && !insn.pred_control && insn.dst.file == PAV_GENERAL_REGISTER_FILE &&
          !insn.dst.indirect) {
         for (unsigned c = 0; c < insn.exec_size; c++) {
            uint32_t at;
            if (!grf_dest_offset(none, insn, c, &at, &why))
               return;
            mark_bytes(written, at, type_size(insn.dst.type));
         }
         // Without NoMask it writes the channels live at the start, which are at it.
         if (!insn.no_mask && insn.group + insn.exec_size > width)
            width = insn.group + insn.exec_size;
      } else if (const uint32_t regs = insn.pred_control ? 0 : whole_response(insn)) {
         // (A message that fails stops the thread: nothing after it reads.)
         mark_bytes(written, 32 * insn.dst.nr, 32 * regs);
         if (!insn.no_mask && insn.exec_size > width)
            width = insn.exec_size;
      }
   }
   for (; i < k->insns.size(); i++) {
      uint32_t reads[4] = {};
      bool acc = false;
      if (!mark_reads(k->insns[i], reads, &acc))
         return;
      need_unwritten(need, reads, written);
   }
   if (width > 32)
      return;
   memcpy(k->first_reads, need, sizeof(need));
   k->first_reads_width = (uint8_t)width;
   k->first_reads_known = true;
}

// Whether an instruction can change a thread's state past its general registers and
// accumulator (ksim_eu_kernel::keeps_state): flow and waits, messages to the gateway, a flag
// or architecture register written (the accumulator and the null register aside), or an
// architecture register read (a read of the timestamp keeps it), a math function aside.
bool changes_state(const ksim_eu_insn &insn)
{
   const bool send = insn.opcode == PAV_OPCODE_SEND || insn.opcode == PAV_OPCODE_SENDC;
   if (send ? insn.sfid == PAV_SFID_MESSAGE_GATEWAY : ends_straight_run(insn))
      return true;
   if (insn.cond_mod && insn.opcode != PAV_OPCODE_MATH)
      return true;
   const auto other_arf = [](const ksim_eu_operand &o) {
      return o.file == PAV_ARCHITECTURE_REGISTER_FILE && (o.nr & 0xf0) != PAV_ARF_NULL &&
             (o.nr & 0xf0) != PAV_ARF_ACCUMULATOR;
   };
   if (other_arf(insn.dst))
      return true;
   for (unsigned n = 0; n < insn.num_srcs && n < 3; n++)
      if (other_arf(insn.src[n]))
         return true;
   return false;
}

// The general registers the kernel's instructions can read and write, when every instruction
// its flow reaches is one of them (its decoding stopped where the flow's reach did, and every
// jump lands on one of its instructions).
void find_reads(const ksim_eu_device &d, ksim_eu_kernel *k, const std::vector<uint32_t> &offsets, bool whole)
{
   if (!whole)
      return;
   bool writes = true, keeps = true;
   for (size_t i = 0; i < k->insns.size(); i++) {
      const ksim_eu_insn &insn = k->insns[i];
      int64_t targets[2];
      if (!jump_targets(d, insn, offsets[i], targets) || !mark_reads(insn, k->reads, &k->reads_acc))
         return;
      writes = writes && mark_writes(insn, k->writes);
      keeps = keeps && !changes_state(insn);
      for (const int64_t t : targets)
         if (t >= 0 && (t >= KERNEL_BYTES || !kernel_insn(k, (uint32_t)t)))
            return;
   }
   k->reads_known = true;
   k->writes_known = writes;
   k->keeps_state = keeps;
   find_first_reads(k);
}

// Links each instruction of the kernel, which holds all of them now, to the next, and one with
// a common ALU form to the handler that runs it with the chain it starts (one within its run
// of forms: a chain's instructions all have forms) and to the instruction after them.
void link_steps(ksim_eu_kernel *k)
{
   ksim_eu_insn *const insns = k->insns.data();
   const size_t n = k->insns.size();
   for (size_t i = 0; i < n; i++) {
      ksim_eu_insn &insn = insns[i];
      insn.kernel_next = i + 1 < n ? &insns[i + 1] : nullptr;
      if (!insn.fast)
         continue;
      const bool chain = insn.fast_chain_run && insn.fast_chain >= 2 && insn.fast_chain <= insn.fast_run;
      insn.step_run = chain ? insn.fast_chain_run : insn.fast;
      insn.step_next = insns + i + (chain ? insn.fast_chain : 1);
      insn.step_bytes = (uint8_t)(chain ? insn.fast_chain_bytes : insn.size);
   }
}

std::shared_ptr<const ksim_eu_kernel> decode_kernel(const ksim_eu_device &d, const ksim_eu_program &prog)
{
   auto k = std::make_shared<ksim_eu_kernel>();
   std::vector<uint32_t> offsets;
   uint32_t at = 0, reach = 1;
   while (at < reach && at < KERNEL_BYTES) {
      uint8_t bytes[16];
      uint32_t available;
      ksim_eu_insn insn;
      std::string why;
      // An instruction that cannot be read or decoded ends the kernel: the program decodes it
      // on first use, and says why then, if a thread ever reaches it.
      if (!fetch_insn(prog, at, bytes, &available) || !ksim_eu_decode(d, bytes, available, &insn, &why))
         break;
      insn.send_form = send_form_of(d, insn);
      k->insns.push_back(insn);
      offsets.push_back(at);
      k->bytes.insert(k->bytes.end(), bytes, bytes + insn.size);
      const uint32_t next = at + insn.size;
      const bool ends = (insn.opcode == PAV_OPCODE_SEND || insn.opcode == PAV_OPCODE_SENDC) && insn.eot;
      if (!ends && next + 1 > reach)
         reach = next + 1;
      const uint32_t jump = jump_reach(d, insn, at);
      if (jump > reach)
         reach = jump;
      at = next;
   }
   for (size_t i = k->insns.size(); i-- > 0;) {
      ksim_eu_insn &insn = k->insns[i];
      const uint32_t after = i + 1 < k->insns.size() ? k->insns[i + 1].fast_run : 0;
      insn.fast_run = !insn.fast ? 0 : after < UINT16_MAX ? (uint16_t)(after + 1) : UINT16_MAX;
      if (i + 1 < k->insns.size())
         resolve_fast_chain(&insn, k->insns[i + 1]);
      if (i > 0)
         resolve_same_channels(&insn, k->insns[i - 1]);
   }
   link_steps(k.get());
   k->at.assign(at / 8 + 1, nullptr);
   for (size_t i = 0; i < offsets.size(); i++)
      k->at[offsets[i] / 8] = &k->insns[i];
   find_reads(d, k.get(), offsets, at >= reach);
   decoded.fetch_add(1, std::memory_order_relaxed);
   return k;
}

} // namespace

namespace ksim::eu {

const ksim_eu_insn *decode_on_first_use(ksim_eu_program *prog, const ksim_eu_device &d, uint32_t offset,
                                        std::string *error)
{
   if (prog->cached && !prog->bound) {
      ksim_eu_program_bind(d, prog);
      if (const ksim_eu_insn *i = kernel_insn(prog->kernel.get(), offset))
         return i;
   }
   if (offset >= KSIM_EU_MAX_PROGRAM || (offset & 7)) {
      *error = "no instruction at byte " + std::to_string(offset);
      return nullptr;
   }
   const uint32_t slot = offset / 8;
   if (slot >= prog->index.size())
      prog->index.resize(slot + 64, 0);
   if (prog->index[slot])
      return &prog->insns[prog->index[slot] - 1];
   uint8_t bytes[16];
   uint32_t available;
   if (!fetch_insn(*prog, offset, bytes, &available)) {
      *error = "no program bytes at byte " + std::to_string(offset);
      return nullptr;
   }
   ksim_eu_insn insn;
   std::string why;
   if (!ksim_eu_decode(d, bytes, available, &insn, &why)) {
      *error = "byte " + std::to_string(offset) + ": " + why;
      return nullptr;
   }
   prog->insns.push_back(insn);
   prog->index[slot] = (int32_t)prog->insns.size();
   return &prog->insns.back();
}

} // namespace ksim::eu

void ksim_eu_program_bind(const ksim_eu_device &d, ksim_eu_program *prog)
{
   prog->bound = true;
   prog->kernel.reset();
   if (!prog->cached || !prog->fetch)
      return;
   const kernel_key key{d.info.verx10, d.info.platform, prog->address};
   decode_cache &c = cache();
   std::shared_ptr<const ksim_eu_kernel> held;
   {
      std::lock_guard<std::mutex> g(c.lock);
      auto it = c.kernels.find(key);
      if (it != c.kernels.end())
         held = it->second;
   }
   if (held && same_bytes(*prog, *held)) {
      prog->kernel = std::move(held);
      return;
   }
   std::shared_ptr<const ksim_eu_kernel> k = decode_kernel(d, *prog);
   // Without a first instruction there is nothing to keep (nor bytes to know it again by).
   if (k->insns.empty())
      return;
   {
      std::lock_guard<std::mutex> g(c.lock);
      if (c.kernels.size() >= CACHE_KERNELS)
         c.kernels.clear();
      c.kernels[key] = k;
   }
   prog->kernel = std::move(k);
}

uint64_t ksim_eu_kernels_decoded()
{
   return decoded.load(std::memory_order_relaxed);
}
