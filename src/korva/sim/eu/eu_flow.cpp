// Running a thread: fetch and decode (each instruction once per program), then control flow as
// generations 7 and 8 define it. Every channel has its own instruction pointer; an instruction
// executes for the channels whose pointer is the thread's. IF sends the channels whose
// predicate fails to its JIP, ELSE sends its channels to its JIP, BREAK, CONTINUE and HALT send
// the predicated channels to their UIP (a BREAK's UIP names the WHILE, past which its channels
// resume), and so does generation 8's GOTO, WHILE sends the predicated channels back. CALL and
// CALLA leave the return address in their destination and jump, RET returns there. After a branch the thread goes on to the
// next instruction when a channel waits there, otherwise to the JIP. JMPI moves the whole
// thread. A SEND goes to the message handler; one with end of thread ends the thread.
#include <stddef.h>
#include <string.h>
#include <time.h>

#include "korva/backend/isa/pav_eu_send.h"
#include "korva/sim/eu/eu_exec_mode.h"
#include "korva/sim/eu/eu_internal.h"
#include "korva/sim/xlate/xlate.h"

using namespace ksim::eu;

namespace {

bool any_at(const ksim_eu_thread &t, uint32_t at)
{
   const uint32_t width = t.width >= 32 ? UINT32_MAX : (1u << t.width) - 1;
   return (channels_at(t, at) & width) != 0;
}

// The channels of the instruction whose pointer is the thread's, each moved to `taken` when
// its predicate holds and past the instruction otherwise.
// The channels given (bit c for channel group + c) go to `to`.
void send_channels(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t channels, uint32_t to)
{
   for (uint32_t m = channels; m; m &= m - 1)
      t->pc[insn.group + (unsigned)__builtin_ctz(m)] = to;
}

// The channels given (bit c for channel c) go to `to`.
void send_pointers(ksim_eu_thread *t, uint32_t channels, uint32_t to)
{
   for (uint32_t m = channels; m; m &= m - 1)
      t->pc[__builtin_ctz(m)] = to;
}

// Returns the channels taken.
uint32_t branch(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t next, uint32_t taken, bool use_predicate)
{
   const uint32_t here = instruction_channels(*t, insn, insn.exec_size);
   const uint32_t go = use_predicate ? predicated(*t, insn, here) : here;
   send_channels(t, insn, go, taken);
   send_channels(t, insn, here & ~go, next);
   return go;
}

// Every channel at the instruction goes to `next`, and so does the thread.
void advance(ksim_eu_thread *t, uint32_t next)
{
   move_channels(t, t->ip, next);
   t->ip = next;
}

bool target(const ksim_eu_thread &t, int64_t jump, uint32_t *out, const char *what, std::string *error)
{
   const int64_t at = (int64_t)t.ip + jump;
   if (at < 0 || at >= KSIM_EU_MAX_PROGRAM || (at & 7)) {
      *error = std::string(what) + " to byte " + std::to_string(at) + ", outside the program";
      return false;
   }
   *out = (uint32_t)at;
   return true;
}

ksim_eu_result flow(const ksim_eu_device &d, ksim_eu_thread *t, const ksim_eu_insn &insn,
                    ksim_eu_program *prog, std::string *error);

// The size of the instruction at an offset (for a BREAK's resumption past its WHILE).
bool size_at(ksim_eu_program *prog, const ksim_eu_device &d, uint32_t offset, uint32_t *size,
             std::string *error);


// call, calla and ret. call and calla write the return address (the next instruction's offset)
// in dword 0 of their destination and the channels that call in dword 1, then every channel at
// the call jumps: call by its JIP, calla to its JIP as an offset from the program's start. ret
// takes the channels at it to the address in dword 0 of its source (as a call left it there).
ksim_eu_result subroutine(ksim_eu_thread *t, const ksim_eu_insn &insn, std::string *error)
{
   const uint32_t next = t->ip + insn.size;
   if (insn.opcode == PAV_OPCODE_RET) {
      ksim_eu_operand o = insn.src[0];
      o.type = PAV_TYPE_UD;
      o.vstride = 0, o.width = 1, o.hstride = 0;
      uint64_t to;
      if (!read_source_bits(*t, insn, o, 0, &to, error))
         return ksim_eu_result::error;
      if (to >= KSIM_EU_MAX_PROGRAM || (to & 7)) {
         *error = "ret to byte " + std::to_string(to) + ", outside the program";
         return ksim_eu_result::error;
      }
      advance(t, (uint32_t)to);
      return ksim_eu_result::next;
   }
   const int64_t at = insn.opcode == PAV_OPCODE_CALLA ? (int64_t)insn.jip : (int64_t)t->ip + insn.jip;
   if (at < 0 || at >= KSIM_EU_MAX_PROGRAM || (at & 7)) {
      *error = std::string(insn.name) + " to byte " + std::to_string(at) + ", outside the program";
      return ksim_eu_result::error;
   }
   ksim_eu_insn link = insn;
   link.dst.type = PAV_TYPE_UD;
   link.dst.hstride = 1;
   link.align16 = false;
   if (!write_dest_bits(t, link, 0, next, error) || !write_dest_bits(t, link, 1, channels_at_ip(*t), error))
      return ksim_eu_result::error;
   advance(t, (uint32_t)at);
   return ksim_eu_result::next;
}

// A send (`at_ip` the thread's channels at it) to the message handler: next when the thread
// goes on (the caller moves it past the send), ended for an end of thread.
[[gnu::always_inline]] inline ksim_eu_result send_message(ksim_eu_thread *t, const ksim_eu_insn &insn,
                                                           const ksim_eu_message_ops &msg, uint32_t at_ip,
                                                           std::string *error)
{
   // An align16 send of a SIMD4x2 message serves both halves of the thread (channels 0-3 and
   // 4-7), whatever its execution size; in align16 the destination's write mask is part of the
   // channel enables (a SIMD8 message of generation 7.0's vec4 path sends only the x channel of
   // each half).
   uint32_t mask;
   if (insn.align16) {
      mask = enabled_channels(*t, insn, insn.exec_size < 8 ? 8 : insn.exec_size, at_ip);
      mask &= (insn.dst.writemask & 0xfu) * 0x11111111u;
   } else {
      mask = fast_alu_channels(*t, insn, at_ip); // enabled_channels of its execution size
   }
   const uint32_t desc = insn.desc_in_reg ? (uint32_t)t->a0[0] | (uint32_t)t->a0[1] << 16 : insn.desc;
   // The thread spawner's message only ends the thread.
   if (!(insn.sfid == PAV_SFID_THREAD_SPAWNER && insn.eot) && !msg.send(msg.user, t, insn, desc, mask, error))
      return ksim_eu_result::error;
   if (insn.eot) {
      t->state = ksim_eu_state::ended;
      return ksim_eu_result::ended;
   }
   return ksim_eu_result::next;
}

ksim_eu_result step_with(const ksim_eu_device &d, ksim_eu_thread *t, const ksim_eu_insn &insn,
                         const ksim_eu_message_ops &msg, ksim_eu_program *prog, std::string *error)
{
   const uint32_t next = t->ip + insn.size;
   switch (insn.opcode) {
   case PAV_OPCODE_IF: case PAV_OPCODE_ELSE: case PAV_OPCODE_ENDIF: case PAV_OPCODE_WHILE:
   case PAV_OPCODE_BREAK: case PAV_OPCODE_CONTINUE: case PAV_OPCODE_HALT: case PAV_OPCODE_JMPI:
   case PAV_OPCODE_GOTO:
      return flow(d, t, insn, prog, error);
   case PAV_OPCODE_CALL: case PAV_OPCODE_CALLA: case PAV_OPCODE_RET:
      return subroutine(t, insn, error);
   case PAV_OPCODE_WAIT:
      // The notification register counts the gateway's notifications; none yet: wait.
      if (t->notification == 0) {
         t->state = ksim_eu_state::waiting;
         return ksim_eu_result::yielded;
      }
      t->notification--;
      advance(t, next);
      return ksim_eu_result::next;
   case PAV_OPCODE_SEND:
   case PAV_OPCODE_SENDC: {
      const ksim_eu_result r = send_message(t, insn, msg, channels_at_ip(*t), error);
      if (r == ksim_eu_result::next)
         advance(t, next);
      return r;
   }
   default:
      if (!execute_alu(d, t, insn, error))
         return ksim_eu_result::error;
      advance(t, next);
      return ksim_eu_result::next;
   }
}

ksim_eu_result flow(const ksim_eu_device &d, ksim_eu_thread *t, const ksim_eu_insn &insn,
                    ksim_eu_program *prog, std::string *error)
{
   const uint32_t next = t->ip + insn.size;
   uint32_t jip = 0, uip = 0;
   if (insn.opcode != PAV_OPCODE_JMPI && !target(*t, insn.jip, &jip, insn.name, error))
      return ksim_eu_result::error;
   const bool has_uip = insn.opcode == PAV_OPCODE_BREAK || insn.opcode == PAV_OPCODE_CONTINUE ||
                        insn.opcode == PAV_OPCODE_HALT || insn.opcode == PAV_OPCODE_GOTO;
   if (has_uip && !target(*t, insn.uip, &uip, insn.name, error))
      return ksim_eu_result::error;
   switch (insn.opcode) {
   case PAV_OPCODE_IF:
      // The channels whose predicate fails go to the JIP (the ELSE's successor or the ENDIF).
      branch(t, insn, jip, next, true);
      break;
   case PAV_OPCODE_ELSE:
      branch(t, insn, next, jip, false);
      break;
   case PAV_OPCODE_ENDIF:
      branch(t, insn, next, next, false);
      break;
   case PAV_OPCODE_WHILE:
      // The channels whose predicate holds (all of them without one) go back to the JIP.
      t->ip = branch(t, insn, next, jip, true) ? jip : next;
      return ksim_eu_result::next;
   case PAV_OPCODE_BREAK: {
      // From generation 7 the UIP names the WHILE; the channels resume past it.
      uint32_t resume = uip;
      if (d.info.ver >= 7) {
         uint32_t size;
         if (!size_at(prog, d, uip, &size, error))
            return ksim_eu_result::error;
         resume = uip + size;
      }
      branch(t, insn, next, resume, true);
      break;
   }
   case PAV_OPCODE_CONTINUE:
   case PAV_OPCODE_HALT:
      branch(t, insn, next, uip, true);
      break;
   case PAV_OPCODE_GOTO:
      // The channels whose predicate holds (all of them without one) go to the UIP, where they
      // join the others again; the thread goes on with those left, or to the JIP without any.
      branch(t, insn, next, uip, insn.pred_control != 0);
      break;
   case PAV_OPCODE_JMPI: {
      // The whole thread jumps, from the next instruction, when channel 0's predicate holds.
      if (!predicate(*t, insn, 0)) {
         advance(t, next);
         return ksim_eu_result::next;
      }
      const int32_t imm = (int32_t)(uint32_t)insn.src[1].imm;
      uint32_t to;
      // Widened before scaling: a pre-gen8 immediate counts instructions and a large one
      // must fail the bounds check, not overflow.
      const int64_t jump = (int64_t)insn.size + (d.info.ver >= 8 ? (int64_t)imm : (int64_t)imm * 8);
      if (!target(*t, jump, &to, "jmpi", error))
         return ksim_eu_result::error;
      advance(t, to);
      return ksim_eu_result::next;
   }
   default:
      break;
   }
   t->ip = any_at(*t, next) ? next : jip;
   return ksim_eu_result::next;
}

bool size_at(ksim_eu_program *prog, const ksim_eu_device &d, uint32_t offset, uint32_t *size,
             std::string *error)
{
   const ksim_eu_insn *i = program_insn(prog, d, offset, error);
   if (!i)
      return false;
   if (i->opcode != PAV_OPCODE_WHILE) {
      *error = "a BREAK whose UIP (byte " + std::to_string(offset) + ") is no WHILE but " + i->name;
      return false;
   }
   *size = i->size;
   return true;
}

} // namespace

namespace {

#if !defined(__SSE2__)
// The instruction pointers of four channels, by which of them are dispatched (bit k for the
// k-th): 0 for a dispatched channel, KSIM_EU_CHANNEL_OFF for any other.
struct channel_quads {
   uint32_t pc[16][4];
   constexpr channel_quads() : pc()
   {
      for (uint32_t m = 0; m < 16; m++)
         for (uint32_t k = 0; k < 4; k++)
            pc[m][k] = m >> k & 1 ? 0 : KSIM_EU_CHANNEL_OFF;
   }
};
constexpr channel_quads quads;
#endif

// What starting a thread sets past its zeroed registers: the width, the live channels' pointers
// and the state register's masks.
void start_channels(ksim_eu_thread *t, uint32_t width, uint32_t live)
{
   t->width = width;
   // The state register's dispatch mask (sr0.2) and vector mask (sr0.3): the channels dispatched.
   const uint32_t dispatched = width >= 32 ? live : live & ((1u << width) - 1);
#if defined(__SSE2__)
   // All ones (KSIM_EU_CHANNEL_OFF) in each lane whose bit is clear.
   const __m128i bits = _mm_set1_epi32((int)dispatched), lanes = _mm_set_epi32(8, 4, 2, 1);
   for (uint32_t q = 0; q < 8; q++)
      _mm_storeu_si128((__m128i *)(t->pc + 4 * q),
                       _mm_cmpeq_epi32(_mm_and_si128(bits, _mm_slli_epi32(lanes, (int)(4 * q))), _mm_setzero_si128()));
#else
   for (uint32_t q = 0; q < 8; q++)
      memcpy(t->pc + 4 * q, quads.pc[dispatched >> (4 * q) & 0xf], sizeof(quads.pc[0]));
#endif
   t->sr0[2] = dispatched;
   t->sr0[3] = dispatched;
   t->state = ksim_eu_state::running;
}

} // namespace

void ksim_eu_thread_init(ksim_eu_thread *t, uint32_t width, uint32_t live)
{
   *t = ksim_eu_thread();
   start_channels(t, width, live);
}

namespace {

// Zeroes every register past the general ones but the accumulator when the kernel cannot read
// it (start_channels sets the width, the channels' pointers and the state).
void zero_state(ksim_eu_thread *t, bool reads_acc)
{
   memset(t->a0, 0, sizeof(t->a0));
   memset(t->flag, 0, sizeof(t->flag));
   if (reads_acc)
      memset((void *)t->acc, 0, sizeof(t->acc));
   memset(t->cr0, 0, sizeof(t->cr0));
   memset(t->sr0, 0, sizeof(t->sr0));
   t->notification = 0;
   memset(t->tm0, 0, sizeof(t->tm0));
   t->ip = 0;
   t->group_thread = 0;
}

// Zeroes the general registers of the mask (bit r % 32 of word r / 32 for register r).
void zero_registers(ksim_eu_thread *t, const uint32_t mask[4])
{
   // Thirty-two registers at a time (a 64-bit count of trailing zeros is a call on 32-bit x86).
   for (uint32_t w = 0; w < 4; w++)
      for (uint32_t m = mask[w]; m; m &= m - 1)
         memset(t->grf + 32 * (32 * w + (uint32_t)__builtin_ctz(m)), 0, 32);
}

} // namespace

void ksim_eu_thread_init(ksim_eu_thread *t, uint32_t width, uint32_t live, const ksim_eu_program &prog)
{
   const ksim_eu_kernel *k = prog.kernel.get();
   if (!k || !k->reads_known) {
      ksim_eu_thread_init(t, width, live);
      return;
   }
   zero_state(t, k->reads_acc);
   zero_registers(t, k->reads);
   // The caller may write any register after this.
   for (uint32_t &w : t->written)
      w = UINT32_MAX;
   start_channels(t, width, live);
}

void ksim_eu_thread_start(ksim_eu_thread *t, uint32_t width, uint32_t live, const ksim_eu_program &prog,
                          uint32_t payload_regs)
{
   const ksim_eu_kernel *k = prog.kernel.get();
   if (!k || !k->reads_known || !k->writes_known) {
      ksim_eu_thread_init(t, width, live, prog);
      return;
   }
   zero_state(t, k->reads_acc);
   // A thread whose every channel is live reads only the registers its instructions have not
   // written whole before; the caller writes the payload's registers whole.
   const uint32_t all = width >= 32 ? UINT32_MAX : (1u << width) - 1;
   const bool whole = k->first_reads_known && width >= k->first_reads_width && (live & all) == all;
   const uint32_t *reads = whole ? k->first_reads : k->reads;
   // The payload's registers of word w of the masks (made in registers: words stored one by one
   // and read back as a vector would wait for the stores).
   const auto payload = [payload_regs](uint32_t w) {
      const uint32_t first = 32 * w;
      return payload_regs <= first ? 0u : payload_regs - first >= 32 ? UINT32_MAX : (1u << (payload_regs - first)) - 1;
   };
   uint32_t zero[4];
   for (uint32_t w = 0; w < 4; w++)
      zero[w] = reads[w] & t->written[w] & ~payload(w);
   zero_registers(t, zero);
   // What is left written, and what the thread's instructions and its payload write.
   for (uint32_t w = 0; w < 4; w++)
      t->written[w] = (t->written[w] & ~zero[w]) | k->writes[w] | payload(w);
   start_channels(t, width, live);
}

bool ksim_eu_restart_plan(const ksim_eu_program &prog, const uint32_t kept[4], ksim_eu_restart *plan)
{
   const ksim_eu_kernel *k = prog.kernel.get();
   if (!k || !k->reads_known || !k->writes_known ||
       ((kept[0] & k->writes[0]) | (kept[1] & k->writes[1]) | (kept[2] & k->writes[2]) | (kept[3] & k->writes[3])))
      return false;
   plan->kernel = k;
   plan->reads_acc = k->reads_acc;
   plan->keeps_state = k->keeps_state;
   // In the compare mode each thread starts a run of its own, which looks at its channels'
   // pointers.
   plan->lagging = ksim_eu_get_exec_mode() != ksim_eu_exec_mode::compare;
   plan->count = 0;
   for (uint32_t w = 0; w < 4; w++)
      for (uint32_t m = k->reads[w] & k->writes[w]; m; m &= m - 1)
         plan->regs[plan->count++] = (uint8_t)(32 * w + (uint32_t)__builtin_ctz(m));
   return true;
}

void ksim_eu_thread_restart(ksim_eu_thread *t, uint32_t width, uint32_t live, const ksim_eu_restart &plan)
{
   if (!plan.keeps_state) {
      zero_state(t, plan.reads_acc);
   } else {
      // What the thread before ran changed nothing past the general registers but where its
      // flow went (and the accumulator, which is zeroed where the kernel reads it).
      if (plan.reads_acc)
         memset((void *)t->acc, 0, sizeof(t->acc));
      t->ip = 0;
   }
   for (uint32_t i = 0; i < plan.count; i++)
      memset(t->grf + 32 * plan.regs[i], 0, 32);
   if ((t->written[0] & t->written[1] & t->written[2] & t->written[3]) != UINT32_MAX)
      for (uint32_t &w : t->written)
         w = UINT32_MAX;
   // The thread before, of the same width and channels, left every channel that was not
   // dispatched off and the others together wherever its flow ended: a run loop that takes
   // them as lagging behind the thread's pointer (lagging_channels) moves them to it before
   // anything reads them.
   const uint32_t dispatched = width >= 32 ? live : live & ((1u << width) - 1);
   if (plan.keeps_state && plan.lagging && t->width == width && t->sr0[2] == dispatched) {
      t->state = ksim_eu_state::running;
      return;
   }
   start_channels(t, width, live);
}

ksim_eu_result ksim_eu_step(const ksim_eu_device &d, ksim_eu_thread *t, const ksim_eu_insn &insn,
                            const ksim_eu_message_ops &msg, std::string *error)
{
   // Without a program only the BREAK of generation 7 and later, which looks at its WHILE,
   // cannot be stepped.
   ksim_eu_program none;
   none.fetch = [](void *, uint32_t, void *, uint32_t) { return false; };
   return step_with(d, t, insn, msg, &none, error);
}

namespace {

// The hang check of a host thread: a host thread that runs threads for `window_ns` of its
// processor time without making progress (a thread it runs ending, a command the command
// streamer retires, a run of the pool starting) hangs the GPU. `progressed` is set where that
// progress happens, without a look at the clock, and the clock is looked at only every
// HANG_CHECK_INTERVAL instructions: then a host thread that progressed since the last look has
// its deadline moved to `window_ns` from then, and one that did not is past it or not.
struct hang_watch {
   uint64_t window_ns = 0; // 0: no hang check
   uint64_t deadline_ns = 0;
   uint32_t until = 0; // instructions to the next look at the clock
   bool progressed = false;
};
thread_local hang_watch watch;
// Instructions a host thread runs between two looks at the clock.
constexpr uint32_t HANG_CHECK_INTERVAL = 4096;

// The hang check of one ksim_eu_run: this host thread's watch, whose deadline and count of
// instructions to the next look at the clock are read once when the run starts and given back
// when it stops (a thread-local variable of a shared library costs a call at every use, and a
// store to the thread's registers could alias the watch).
// The deadline is read and moved in the watch itself, at the looks at the clock alone (a 64-bit
// copy made and given back at every run would wait on 32-bit x86 for the halves it was
// stored by).
struct hang_check {
   hang_watch *const w = &watch;
   const bool on = w->window_ns != 0;
   uint32_t until = w->until;
   ~hang_check()
   {
      if (on)
         w->until = until;
   }
   bool past()
   {
      if (!on || --until)
         return false;
      return look();
   }
   // A look at the clock now (a translated run that the count to the next look leaves no room
   // for looks early rather than leave its instructions to the interpreter).
   bool look()
   {
      until = HANG_CHECK_INTERVAL;
      const uint64_t now = ksim_eu_thread_cpu_ns();
      if (w->progressed) {
         w->progressed = false;
         w->deadline_ns = now + w->window_ns;
         return false;
      }
      return now >= w->deadline_ns;
   }
   // Whether the next n instructions can pass without a look at the clock, and their passing.
   bool room(uint32_t n) const { return !on || until > n; }
   void pass(uint32_t n)
   {
      if (on)
         until -= n;
   }
   void ended() { w->progressed = true; }
};

} // namespace

uint64_t ksim_eu_thread_cpu_ns()
{
   timespec now;
   clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
   return uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec);
}

void ksim_eu_set_hang_window(uint64_t window_ns)
{
   hang_watch &w = watch;
   w.window_ns = window_ns;
   w.deadline_ns = window_ns ? ksim_eu_thread_cpu_ns() + window_ns : 0;
   w.until = HANG_CHECK_INTERVAL;
   w.progressed = false;
}

uint64_t ksim_eu_hang_window()
{
   return watch.window_ns;
}

void ksim_eu_progress()
{
   watch.progressed = true;
}

namespace {

// The channels of a thread whose pointers lag behind it: every live channel is at the thread's
// pointer, but the common ALU forms run since their pointers were last moved have not moved
// them (nothing those forms do reads them). They are moved, every live one, before anything
// else runs.
struct lagging_channels {
   ksim_eu_thread *t;
   uint32_t channels = 0;
   void settle()
   {
      if (!channels)
         return;
      channels = 0;
#if defined(__SSE2__)
      const __m128i off = _mm_set1_epi32((int)KSIM_EU_CHANNEL_OFF), ip = _mm_set1_epi32((int)t->ip);
      const unsigned n = pointer_channels(*t); // the stores below could alias the width
      for (unsigned c = 0; c < n; c += 4) {
         const __m128i p = _mm_loadu_si128((const __m128i *)(t->pc + c));
         const __m128i dead = _mm_cmpeq_epi32(p, off);
         _mm_storeu_si128((__m128i *)(t->pc + c), _mm_or_si128(_mm_and_si128(dead, p), _mm_andnot_si128(dead, ip)));
      }
#else
      for (unsigned c = 0; c < 32; c++)
         if (t->pc[c] != KSIM_EU_CHANNEL_OFF)
            t->pc[c] = t->ip;
#endif
   }
   ~lagging_channels() { settle(); }
};

// The instructions left to a run, kept in locals while it runs (a store to the registers
// could alias the caller's count) and given back when it stops: counted down in 32 bits (a
// 64-bit count costs more on 32-bit x86), a slice of at most 2^32 - 1 at a time.
// On 32-bit x86 the caller's count is read and written by halves, as the caller reads it back
// (dispatch): a 64-bit access to what two 32-bit stores just wrote, or the reverse, waits for
// the stores to reach the cache.
struct run_budget {
   uint64_t *budget;
   uint64_t rest;
   uint32_t slice = 0;
   run_budget(uint64_t *b) : budget(b)
   {
#if defined(__i386__)
      uint32_t lo, hi;
      memcpy(&lo, b, 4);
      memcpy(&hi, (const uint8_t *)b + 4, 4);
      rest = (uint64_t)hi << 32 | lo;
#else
      rest = *b;
#endif
      refill();
   }
   ~run_budget() { store(); }
   // What is left, given back to the caller's count.
   void store() const
   {
      const uint64_t left = rest + slice;
#if defined(__i386__)
      const uint32_t lo = (uint32_t)left, hi = (uint32_t)(left >> 32);
      memcpy(budget, &lo, 4);
      memcpy((uint8_t *)budget + 4, &hi, 4);
#else
      *budget = left;
#endif
   }
   void refill()
   {
      slice = rest > UINT32_MAX ? UINT32_MAX : (uint32_t)rest;
      rest -= slice;
   }
   bool any() const { return slice || rest; }
   // Takes one instruction (any() holds).
   void take()
   {
      if (!slice)
         refill();
      --slice;
   }
};

// The program's kernel table of decoded instructions, kept in locals while a run looks
// instructions up in it (a store to the registers could alias the kernel's vector), and looked
// at again after anything that can bind the program to its kernel (a decoding on first use, a
// BREAK looking at its WHILE).
struct kernel_table {
   ksim_eu_program *prog;
   const ksim_eu_insn *const *at = nullptr;
   uint32_t slots = 0;
   explicit kernel_table(ksim_eu_program *p) : prog(p) { refresh(); }
   void refresh()
   {
      const ksim_eu_kernel *k = prog->kernel.get();
      at = k ? k->at.data() : nullptr;
      slots = k ? (uint32_t)k->at.size() : 0;
   }
   // The instruction at an offset: the kernel's, else decoded on first use (null with error).
   const ksim_eu_insn *insn(const ksim_eu_device &d, uint32_t offset, std::string *error)
   {
      if (!(offset & 7) && offset / 8 < slots)
         if (const ksim_eu_insn *i = at[offset / 8])
            return i;
      const ksim_eu_insn *i = decode_on_first_use(prog, d, offset, error);
      refresh();
      return i;
   }
};

// IF, ELSE, ENDIF and WHILE of a thread whose live channels (`here`, within the instruction's
// channels from channel 0) are all at it, where it takes them all one way: where the thread
// goes on, every channel with it, as step_with leaves it. False where it parts them, or its JIP
// leaves the program, for step_with to take.
bool uniform_branch(const ksim_eu_thread &t, const ksim_eu_insn &insn, uint32_t here, uint32_t *to)
{
   const uint32_t range = insn.exec_size >= 32 ? UINT32_MAX : (1u << insn.exec_size) - 1;
   const int64_t jip = (int64_t)t.ip + insn.jip;
   if (insn.group || (here & ~range) || jip < 0 || jip >= KSIM_EU_MAX_PROGRAM || (jip & 7))
      return false;
   const uint32_t next = t.ip + insn.size;
   uint32_t go;
   switch (insn.opcode) {
   case PAV_OPCODE_IF: // the channels whose predicate holds go on, the others to the JIP
      go = predicated(t, insn, here);
      *to = go == here ? next : (uint32_t)jip;
      return go == here || go == 0;
   case PAV_OPCODE_ELSE:
      *to = (uint32_t)jip;
      return true;
   case PAV_OPCODE_ENDIF:
      *to = next;
      return true;
   case PAV_OPCODE_WHILE: // the channels whose predicate holds go back to the JIP
      go = predicated(t, insn, here);
      *to = go == here ? (uint32_t)jip : next;
      return go == here || go == 0;
   default:
      return false;
   }
}

// The kernel's translation as a run enters it: its instructions' places from the kernel's
// first, what its messages need (ksim_xlate_send) and what the last of them gave, and what the
// run did with it, counted when counting is on.
// A flow instruction of a run (ksim_xlate_flow) runs on the interpreter's handler with what the
// run loop keeps: its channels lagging behind the thread's pointer, its kernel table, and
// `flowed` set for the loop to find the thread where the handler left it.
struct translated_runs : ksim_xlate_run_head {
   const ksim_xlate_code *x;
   const ksim_eu_insn *base = nullptr;
   size_t count = 0;
   const ksim_eu_device *d;
   ksim_eu_program *prog;
   const ksim_eu_message_ops *msg;
   std::string *error;
   lagging_channels *lag;
   kernel_table *table;
   ksim_eu_result sent = ksim_eu_result::next;
   bool flowed = false;
   bool counting = false;
   ksim::xlate::run_counts n;
   // The kernel's counts (when counting), and why the next translated instruction the
   // interpreter runs is not run translated.
   ksim::xlate::kernel_counts *kc = nullptr;
   ksim::xlate::kept cause = ksim::xlate::kept::after;
   translated_runs(const ksim_xlate_code *code, const ksim_eu_device &dev, ksim_eu_program *p,
                   const ksim_eu_message_ops &m, std::string *e, lagging_channels *l, kernel_table *k)
      : x(code), d(&dev), prog(p), msg(&m), error(e), lag(l), table(k)
   {
      if (!x)
         return;
      base = p->kernel->insns.data();
      count = p->kernel->insns.size();
      counting = ksim::xlate::counting_on();
      kc = counting ? x->counts.get() : nullptr;
      counting = kc != nullptr;
   }
   ~translated_runs()
   {
      if (counting) {
         ksim::xlate::count_runs(n);
         kc->translated.fetch_add(n.ran, std::memory_order_relaxed);
      }
   }
   // Instructions from `insn` on run on the interpreter (counting).
   void interpreted(const ksim_eu_insn *insn, size_t k = 1)
   {
      for (size_t i = (size_t)(insn - base), end = i + k; i < end; i++) {
         if (i >= count)
            kc->kept_by[(size_t)ksim::xlate::kept::outside].fetch_add(1, std::memory_order_relaxed);
         else if (!kc->taken[i])
            kc->interpreted[i].fetch_add(1, std::memory_order_relaxed);
         else
            kc->kept_by[(size_t)cause].fetch_add(1, std::memory_order_relaxed);
         cause = ksim::xlate::kept::after;
      }
   }
};

} // namespace

// A translated run's message: sent as the interpreter's loop sends it, at the thread's pointer
// moved to the message (the translated instructions before it leave the pointer behind).
extern "C" uint32_t ksim_xlate_send(void *run, ksim_eu_thread *t, uint32_t insn, uint32_t here)
{
   translated_runs &xl = *(translated_runs *)run;
   t->ip = xl.x->offsets[insn];
   xl.sent = send_message(t, xl.base[insn], *xl.msg, here, xl.error);
   return xl.sent != ksim_eu_result::next;
}

// A translated run's common form the generator has no code of, run by its handler over the
// channels the interpreter's loop gives it (the rounding mode is to nearest in a translated run).
extern "C" uint32_t ksim_xlate_common(void *run, ksim_eu_thread *t, uint32_t insn, uint32_t here)
{
   const ksim_eu_insn &i = ((translated_runs *)run)->base[insn];
   return !i.fast(t, i, fast_alu_channels(*t, i, here));
}

// A translated run's flow instruction, its last, run by the interpreter's handler. The run's
// channels `here` are the thread's live ones, their pointers lagging behind the thread's, or
// (channels that have parted) those whose pointers are at the run's first instruction still:
// either way moved to the flow instruction before the handler looks at them, but where the
// branch takes every live channel one way (the thread moves alone).
extern "C" uint32_t ksim_xlate_flow(void *run, ksim_eu_thread *t, uint32_t insn, uint32_t here)
{
   translated_runs &xl = *(translated_runs *)run;
   const ksim_eu_insn &i = xl.base[insn];
   const uint32_t at = xl.x->offsets[insn];
   xl.flowed = true;
   if (xl.lag->channels) {
      t->ip = at;
      if (uint32_t to; uniform_branch(*t, i, here, &to)) {
         t->ip = to;
         return 0;
      }
      xl.lag->settle();
   } else {
      send_pointers(t, here, at);
      t->ip = at;
   }
   xl.sent = step_with(*xl.d, t, i, *xl.msg, xl.prog, xl.error);
   xl.table->refresh();
   return xl.sent != ksim_eu_result::next;
}

namespace {

// Whether an instruction reads the channel-enable register or the instruction pointer, which
// the interpreter reads from the channels' pointers and the thread's.
bool reads_position(const ksim_eu_insn &insn)
{
   for (unsigned s = 0; s < insn.num_srcs && s < 3; s++)
      if (insn.src[s].file == PAV_ARCHITECTURE_REGISTER_FILE &&
          ((insn.src[s].nr & 0xf0) == 0x40 || (insn.src[s].nr & 0xf0) == 0xa0))
         return true;
   return false;
}

} // namespace

// A translated run's ALU instruction of no common form the generator has no code of, run by the
// interpreter's general path over the channels at the thread's pointer (its instructions write
// no register that changes how the run goes on). One that reads the channel enables or the
// instruction pointer has the thread's pointer, and its channels' at the pointer, moved to it
// first (the run leaves them behind; the run's end moves them on). One that fails fails as a
// message does: the thread's pointer at it, the error the run's, for the caller of the run to
// report as the interpreter reports it.
extern "C" uint32_t ksim_xlate_general(void *run, ksim_eu_thread *t, uint32_t insn, uint32_t here)
{
   translated_runs &xl = *(translated_runs *)run;
   const ksim_eu_insn &i = xl.base[insn];
   if (reads_position(i)) {
      t->ip = xl.x->offsets[insn];
      for (uint32_t m = here; m; m &= m - 1)
         t->pc[__builtin_ctz(m)] = t->ip;
   }
   if (execute_alu(*xl.d, t, i, here, xl.error))
      return 0;
   t->ip = xl.x->offsets[insn];
   xl.sent = ksim_eu_result::error;
   return 1;
}

namespace {

template <bool Translate>
ksim_eu_result run(const ksim_eu_device &d, ksim_eu_program *prog, ksim_eu_thread *t, const ksim_eu_message_ops &msg,
                   uint64_t *budget, std::string *error, const ksim_xlate_code *x,
                   const ksim_eu_next_thread *next = nullptr)
{
   t->state = ksim_eu_state::running;
   hang_check hang;
   run_budget left{budget};
   lagging_channels lag{t};
   kernel_table table(prog);
   translated_runs xl(x, d, prog, msg, error, &lag, &table);
   // A thread whose live channels are all at its pointer (as every thread starts) runs as one
   // whose channels lag behind it from the first instruction on.
   lag.channels = channels_together(*t);
   // The thread ended: the next one of ksim_eu_run_threads set up on the storage, its budget
   // the one the thread left, as a ksim_eu_run of its own would start it.
   const auto next_thread = [&] {
      if (!next)
         return false;
      // The ended thread's channel pointers are brought up to date only where it stays the
      // last: a start sets every channel's afresh.
      left.store();
      if (!next->start(next->user, t))
         return false;
      t->state = ksim_eu_state::running;
      // A start puts every live channel, the dispatched ones, at the first instruction with the
      // thread (channels_together's answer, without a look at each pointer).
      lag.channels = t->sr0[2];
      return true;
   };
   while (left.any()) {
      if (hang.past()) {
         lag.settle();
         *error = "the thread was stopped by the hang check at byte " + std::to_string(t->ip);
         return ksim_eu_result::error;
      }
      uint32_t at = t->ip;
      const ksim_eu_insn *insn = table.insn(d, at, error);
      if (!insn)
         return ksim_eu_result::error;
      left.take();
      // A common ALU form runs straight, without the dispatch by opcode (one the form leaves to
      // the general path goes there through step_with). When every live channel is at the
      // instruction, as in a thread whose channels have not parted, they go on to the next
      // with the thread's pointer and their own pointers follow later; so do they past a send
      // (no message looks at them).
      if (insn->fast && !lag.channels)
         lag.channels = channels_together(*t);
      // In a thread whose live channels are all at its pointer, the kernel's instructions that
      // follow one another run in this loop while they are common ALU forms or sends, each taken
      // from the budget and the hang check as the loop's top would, as long as they leave room
      // for it without a look at the clock. The common ALU forms that follow one another run in
      // one loop, when the budget and the hang check have room for them all (the first is taken
      // from them already): up to one the form leaves to the general path, which the next turn
      // of the outer loop meets again and leaves there. Those that make a chain run in one call
      // (the budget and the hang check count each). The forms write only general registers, so
      // the rounding mode stays as it is. Whatever leaves this loop with `insn` left to run goes
      // on below with it, at the thread's pointer.
      bool next_turn = false, general = false;
      // A thread whose channels have parted enters a translated run with those at its pointer
      // (`parted`): its instructions run for them, as the interpreter runs them, and their
      // pointers are moved past the run as it leaves. Only translated runs (and the flow that
      // ends them) run so; anything else goes on below.
      uint32_t here = lag.channels;
      bool parted = false;
      if constexpr (Translate) {
         const size_t i = (size_t)(insn - xl.base);
         // (With no channel at its pointer, as a flow instruction can leave it, the run's
         // instructions run for none, as the interpreter runs them.)
         if (!here && i < xl.count && xl.x->entries[i].code) {
            here = channels_at_ip(*t);
            parted = true;
         }
      }
      if (here || parted) {
         // The instructions past this one the loop may take without a look at the budget or the
         // clock (a look at the clock is due when the hang check's count reaches 0), kept in a
         // local while it runs; what it took is given back as it leaves.
         const uint32_t allowance = hang.on && hang.until - 1 < left.slice ? hang.until - 1 : left.slice;
         uint32_t allow = allowance;
         ksim_eu_result r = ksim_eu_result::next;
         // A translated run the hang check's count left no room for, where the budget has it:
         // `insn` given back, for the clock to be looked at first (`taken`: whether the
         // allowance took it, else the loop's top).
         bool look = false, taken = false;
         for (;;) {
            // A translated run from this instruction on, where the budget and the hang check have
            // room for all of it (its code writing whole channels where every channel its
            // instructions write is live, else through their masks): the instructions it ran are
            // taken from them; one it left to the interpreter (nothing of it written) goes to
            // the general path. Like the common forms it writes general registers only and runs
            // where the thread rounds to nearest.
            bool alone = false;
            if constexpr (Translate) {
               const size_t i = (size_t)(insn - xl.base);
               if (i < xl.count && xl.x->entries[i].code) {
                  const ksim_xlate_entry &e = xl.x->entries[i];
                  if (e.run - 1 <= allow && rounding_mode(*t) == 0) {
                     // A thread whose channels have parted runs the code through the masks,
                     // which leaves before each instruction other channels may wait at.
                     const void *code = !parted && (here & e.need) == e.need ? e.code : e.masked;
                     xl.parted = parted;
                     xl.cause = ksim::xlate::kept::after;
                     const uint32_t stop = xl.x->enter(t, code, xl.x->constants, here, &xl);
                     if (xl.sent != ksim_eu_result::next) {
                        // A message or flow instruction at `stop` that ended the thread or
                        // failed, the thread's pointer at it: taken from the budget with the
                        // instructions before it.
                        const uint32_t done = stop + 1 - (uint32_t)i;
                        if (xl.counting) {
                           xl.n.runs++;
                           xl.n.ran += done;
                           xl.n.left_early += done < e.run;
                        }
                        allow -= done - 1;
                        r = xl.sent;
                        xl.sent = ksim_eu_result::next;
                        xl.flowed = false;
                        at = t->ip;
                        insn = xl.base + stop;
                        if (parted)
                           send_pointers(t, here, at);
                        break;
                     }
                     const uint32_t done = stop - (uint32_t)i;
                     if (xl.counting) {
                        xl.n.runs++;
                        xl.n.ran += done;
                        xl.n.left_early += done < e.run;
                     }
                     if (xl.flowed) {
                        // The run ended with its flow instruction, the thread's pointer where
                        // its handler left it: the channels still together (lagging behind it),
                        // together again, or parted; the run at the pointer next, where the
                        // allowance has room for it (a thread whose channels have parted only
                        // into a translated run).
                        xl.flowed = false;
                        allow -= done - 1;
                        at = t->ip;
                        if (!lag.channels)
                           lag.channels = channels_together(*t);
                        here = lag.channels;
                        parted = !here;
                        next_turn = true;
                        const ksim_eu_insn *to = !(at & 7) && at / 8 < table.slots ? table.at[at / 8] : nullptr;
                        if (!allow || !to)
                           break;
                        if (parted) {
                           const size_t j = (size_t)(to - xl.base);
                           if (j >= xl.count || !xl.x->entries[j].code)
                              break;
                           here = channels_at_ip(*t);
                        }
                        insn = to;
                        allow--;
                        taken = true;
                        next_turn = false;
                        continue;
                     }
                     if (done < e.run)
                        xl.cause = ksim::xlate::kept::operands;
                     if (!done) {
                        general = true;
                        break;
                     }
                     allow -= done - 1;
                     t->ip = at = xl.x->offsets[stop];
                     insn = xl.base + stop - 1;
                     next_turn = true;
                     if (parted) {
                        send_pointers(t, here, at);
                        break;
                     }
                     if (!allow || !(insn = insn->kernel_next))
                        break;
                     allow--;
                     taken = true;
                     next_turn = false;
                     continue;
                  }
                  if (e.run - 1 > allow && hang.on && e.run + 2 < HANG_CHECK_INTERVAL && rounding_mode(*t) == 0 &&
                      (left.rest || left.slice - (allowance - allow) >= e.run)) {
                     look = true;
                     break;
                  }
                  if (xl.counting) {
                     xl.n.not_entered++;
                     xl.cause = e.run - 1 > allow ? ksim::xlate::kept::room : ksim::xlate::kept::rounding;
                  }
               }
               // The channels that have parted take nothing but translated runs here.
               if (parted)
                  break;
               alone = i < xl.count && xl.x->alone[i];
            }
            if (alone) {
               // A common form the translator leaves to the interpreter, a translated run in the
               // interpreter's run of common forms from it: alone, the translated run next.
               if (rounding_mode(*t) != 0 || !insn->fast(t, *insn, fast_alu_channels(*t, *insn, here))) {
                  general = true;
                  break;
               }
               if constexpr (Translate)
                  if (xl.counting)
                     xl.interpreted(insn);
               t->ip = at += insn->size;
            } else if (insn->fast) {
               const uint32_t run = insn->fast_run;
               if (!run || run - 1 > allow)
                  break;
               if (rounding_mode(*t) != 0) {
                  general = true;
                  break;
               }
               uint32_t ip = at;
               const ksim_eu_insn *i = insn, *const end = insn + run;
               uint32_t enabled = fast_alu_channels(*t, *i, here);
               for (;;) {
                  // The instruction with the chain it starts, else (a chain that left a lane to
                  // the instructions one at a time) the instruction alone.
                  if (i->step_run(t, *i, enabled)) {
                     ip += i->step_bytes;
                     i = i->step_next;
                  } else if (i->step_run != i->fast && i->fast(t, *i, enabled)) {
                     ip += i->size;
                     i++;
                  } else {
                     break;
                  }
                  if (i == end)
                     break;
                  if (!i->fast_same_channels)
                     enabled = fast_alu_channels(*t, *i, here);
               }
               if constexpr (Translate)
                  if (xl.counting)
                     xl.interpreted(insn, (size_t)(i - insn));
               if (i != end) {
                  const uint32_t done = (uint32_t)(i - insn);
                  if (!done) {
                     general = true;
                     break;
                  }
                  t->ip = at = ip;
                  allow -= done - 1;
                  next_turn = true;
                  break;
               }
               t->ip = at = ip;
               allow -= run - 1;
               insn = end - 1; // the run's last, whose kernel_next comes after it
            } else if (insn->opcode == PAV_OPCODE_SEND || insn->opcode == PAV_OPCODE_SENDC) {
               r = send_message(t, *insn, msg, here, error);
               if constexpr (Translate)
                  if (xl.counting)
                     xl.interpreted(insn);
               if (r != ksim_eu_result::next)
                  break;
               t->ip = at += insn->size;
            } else {
               break;
            }
            // The next instruction, when the allowance has room for it and the kernel holds it
            // (the kernel's next after one of its own, which lies at `at`).
            next_turn = true;
            if (!allow || !(insn = insn->kernel_next))
               break;
            allow--;
            taken = true;
            next_turn = false;
         }
         if (look && taken)
            allow++;
         left.slice -= allowance - allow;
         hang.pass(allowance - allow);
         if (look) {
            if (!taken)
               left.slice++;
            if (hang.look()) {
               lag.settle();
               *error = "the thread was stopped by the hang check at byte " + std::to_string(t->ip);
               return ksim_eu_result::error;
            }
            continue;
         }
         if (r != ksim_eu_result::next) {
            if (r == ksim_eu_result::error)
               *error = "byte " + std::to_string(at) + " (" + insn->name + "): " + *error;
            else if (r == ksim_eu_result::ended) {
               hang.ended();
               if (next_thread())
                  continue;
            }
            return r;
         }
      }
      if (next_turn)
         continue;
      if (insn->fast && !general) {
         uint32_t here = lag.channels;
         if (!here)
            here = channels_at_ip(*t);
         if (execute_fast_alu(t, *insn, fast_alu_channels(*t, *insn, here))) {
            if constexpr (Translate)
               if (xl.counting)
                  xl.interpreted(insn);
            if (lag.channels)
               t->ip = at + insn->size;
            else
               advance(t, at + insn->size);
            continue;
         }
      } else if (uint32_t to; lag.channels && uniform_branch(*t, *insn, lag.channels, &to)) {
         // A branch that keeps the channels together moves the thread alone.
         if constexpr (Translate)
            if (xl.counting)
               xl.interpreted(insn);
         t->ip = to;
         continue;
      }
      lag.settle();
      const ksim_eu_result r = step_with(d, t, *insn, msg, prog, error);
      if constexpr (Translate)
         if (xl.counting)
            xl.interpreted(insn);
      table.refresh();
      if (r == ksim_eu_result::error) {
         *error = "byte " + std::to_string(at) + " (" + insn->name + "): " + *error;
         return r;
      }
      if (r == ksim_eu_result::ended) {
         hang.ended();
         if (next_thread())
            continue;
      }
      if (r != ksim_eu_result::next)
         return r;
   }
   *error = "the thread ran past its cycle limit at byte " + std::to_string(t->ip);
   return ksim_eu_result::error;
}

} // namespace

ksim_eu_result ksim_eu_interpret(const ksim_eu_device &d, ksim_eu_program *prog, ksim_eu_thread *t,
                                 const ksim_eu_message_ops &msg, uint64_t *budget, std::string *error)
{
   return run<false>(d, prog, t, msg, budget, error, nullptr);
}

ksim_eu_result ksim::eu::run_translated(const ksim_eu_device &d, ksim_eu_program *prog, ksim_eu_thread *t,
                                        const ksim_eu_message_ops &msg, uint64_t *budget, std::string *error,
                                        const ksim_xlate_code *x)
{
   return run<true>(d, prog, t, msg, budget, error, x);
}

ksim_eu_result ksim::eu::run_threads(const ksim_eu_device &d, ksim_eu_program *prog, ksim_eu_thread *t,
                                     const ksim_eu_message_ops &msg, uint64_t *budget, std::string *error,
                                     const ksim_xlate_code *x, const ksim_eu_next_thread &next)
{
   return x ? run<true>(d, prog, t, msg, budget, error, x, &next) : run<false>(d, prog, t, msg, budget, error, x, &next);
}
