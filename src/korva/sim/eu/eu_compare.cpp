// The compare mode: a thread segment run on the interpreter with its messages recorded, then by
// the second run (the translator's) from the same start with the record answering its messages,
// and the two compared (eu_compare.h). Where they differ (in a send too), both are run again from
// the start for fewer instructions, halving the count, to find the first instruction after which
// they differ.
#include "korva/sim/eu/eu_compare.h"

#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "korva/backend/isa/pav_native_insn.h"
#include "korva/sim/eu/eu_internal.h"
#include "korva/sim/xlate/xlate.h"

namespace {

// One message of the interpreter's run: which send made it and how, the message registers it
// read, and what answering it changed in the thread: whole general registers (those that
// changed and those of the response's length) and words of the registers after them.
struct send_record {
   const ksim_eu_insn *insn = nullptr;
   uint32_t ip = 0, desc = 0, mask = 0;
   bool ok = true;
   std::string error; // the handler's, where it failed
   uint8_t msg_first = 0, msg_regs = 0;
   uint32_t msg_at = 0;              // in bytes: the message registers, 32 bytes each
   uint32_t regs_at = 0, regs = 0;   // in bytes: a register number and its 32 bytes, each
   uint32_t words_at = 0, words = 0; // in bytes: a word index past the general registers and its value, each
};

enum class clock_use : uint8_t { off, record, replay };

constexpr size_t GRF_BYTES = sizeof(ksim_eu_thread::grf);
constexpr size_t TAIL_WORDS = (sizeof(ksim_eu_thread) - GRF_BYTES) / 4;
static_assert(offsetof(ksim_eu_thread, grf) == 0 && offsetof(ksim_eu_thread, a0) == GRF_BYTES &&
              sizeof(ksim_eu_thread) % 4 == 0, "the registers after the general ones are read as words");

// What a host thread's compare runs keep, reused from one segment to the next.
struct compare_state {
   const ksim_eu_message_ops *real = nullptr;
   std::vector<send_record> sends;
   std::vector<uint8_t> bytes;
   std::vector<uint64_t> times; // the timestamps the interpreter's run read
   size_t next_send = 0, next_time = 0;
   std::string mismatch; // the first send (or timestamp) of the second run unlike the record's
   uint32_t mismatch_ip = 0; // the offset of the send it concerns
   ksim_eu_thread start, before, other, probe;
};

thread_local compare_state *state_in_use = nullptr; // while a compare run records or replays
thread_local clock_use clock_now = clock_use::off;

std::atomic<ksim_eu_second_run_fn> second_run{nullptr};
std::atomic<uint64_t> compared{0}, skipped{0}, differed{0};
std::atomic<uint64_t> instructions{0}; // run by the compared segments' interpreted runs

// The first compare run arranges for the counts to reach the log at exit.
std::once_flag log_once;

// One line appended to the file KORVA_SIM_COMPARE_LOG names, if it names one (a single write, so
// that the lines of processes and host threads sharing the file stay whole).
void log_line(std::string line)
{
   const char *log_path = getenv("KORVA_SIM_COMPARE_LOG");
   if (!log_path || !*log_path)
      return;
   for (char &c : line)
      c = c == '\n' ? ' ' : c;
   line += '\n';
   const int fd = open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
   if (fd < 0)
      return;
   ssize_t n = write(fd, line.data(), line.size());
   (void)n;
   close(fd);
}

// The counts, and how much of the compared segments' work ran as translated code.
void log_counts()
{
   const ksim_eu_compare_counts c = ksim_eu_compare_counts_get();
   const ksim_xlate_stats x = ksim_xlate_get_stats();
   log_line("counts compared " + std::to_string(c.compared) + " interpreted " + std::to_string(c.skipped) +
            " differed " + std::to_string(c.differed) + " instructions_compared " +
            std::to_string(instructions.load(std::memory_order_relaxed)) + " of_them_translated " +
            std::to_string(x.ran) + " kernels_translated " + std::to_string(x.kernels) + " run_interpreted " +
            std::to_string(x.interpreted));
   // What the translated runs left to the interpreter, by reason, and each kernel's share.
   for (const auto &[why, count] : x.run_reasons)
      log_line("interpreted_by " + std::to_string(count) + " " + why);
   for (const ksim_xlate_kernel_share &k : x.kernel_shares)
      log_line("kernel_share " + std::to_string(k.translated) + " " + std::to_string(k.interpreted) + " " + k.name +
               (k.reasons.empty() ? std::string() : ": most for " + k.reasons[0].first));
}

void log_at_exit()
{
   if (const char *path = getenv("KORVA_SIM_COMPARE_LOG"); path && *path)
      ksim_xlate_count(true);
   atexit(log_counts);
}

// The translator's run: false, with nothing run, for a kernel it has no translation of.
bool translated_run(const ksim_eu_device &d, ksim_eu_program *prog, ksim_eu_thread *t, const ksim_eu_message_ops &msg,
                    uint64_t *budget, std::string *error, ksim_eu_result *result)
{
   *result = ksim_xlate_run(d, prog, t, msg, budget, error);
   return *result != ksim_eu_result::untranslated;
}

compare_state &host_state()
{
   thread_local compare_state s;
   return s;
}

void append(std::vector<uint8_t> &bytes, const void *p, size_t n)
{
   bytes.insert(bytes.end(), (const uint8_t *)p, (const uint8_t *)p + n);
}

uint32_t word_at(const ksim_eu_thread &t, size_t w)
{
   uint32_t v;
   memcpy(&v, (const uint8_t *)&t + GRF_BYTES + 4 * w, 4);
   return v;
}

std::string hex(uint64_t v)
{
   char buf[24];
   snprintf(buf, sizeof(buf), "0x%llx", (unsigned long long)v);
   return buf;
}

// A dword of the general registers, by its index: gR.D.
std::string register_name(unsigned dword)
{
   std::string name(1, 'g');
   name += std::to_string(dword / 8);
   name += '.';
   name += std::to_string(dword % 8);
   return name;
}

// The message registers a send reads: its source's, as many as the descriptor's length.
void message_registers(const ksim_eu_insn &insn, uint32_t desc, uint8_t *first, uint8_t *count)
{
   *first = insn.src[0].nr;
   const uint32_t mlen = (desc >> 25) & 0xf;
   *count = (uint8_t)ksim_eu_payload_registers(insn, mlen);
}

bool in_response(const ksim_eu_insn &insn, uint32_t desc, unsigned reg)
{
   const uint32_t rlen = (desc >> 20) & 0x1f;
   return insn.dst.file == PAV_GENERAL_REGISTER_FILE && reg >= insn.dst.nr && reg < insn.dst.nr + rlen;
}

bool record_send(void *user, ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t desc, uint32_t mask,
                 std::string *error)
{
   compare_state &s = *(compare_state *)user;
   send_record r;
   r.insn = &insn;
   r.ip = t->ip;
   r.desc = desc;
   r.mask = mask;
   message_registers(insn, desc, &r.msg_first, &r.msg_regs);
   r.msg_at = (uint32_t)s.bytes.size();
   if (r.msg_regs)
      append(s.bytes, t->grf + 32 * r.msg_first, 32u * r.msg_regs);
   s.before = *t;
   r.ok = s.real->send(s.real->user, t, insn, desc, mask, error);
   if (!r.ok)
      r.error = *error;
   r.regs_at = (uint32_t)s.bytes.size();
   for (unsigned reg = 0; reg < 128; reg++)
      if (in_response(insn, desc, reg) || memcmp(s.before.grf + 32 * reg, t->grf + 32 * reg, 32)) {
         const uint8_t nr = (uint8_t)reg;
         append(s.bytes, &nr, 1);
         append(s.bytes, t->grf + 32 * reg, 32);
         r.regs++;
      }
   r.words_at = (uint32_t)s.bytes.size();
   for (uint32_t w = 0; w < TAIL_WORDS; w++)
      if (const uint32_t v = word_at(*t, w); v != word_at(s.before, w)) {
         append(s.bytes, &w, 4);
         append(s.bytes, &v, 4);
         r.words++;
      }
   s.sends.push_back(std::move(r));
   return s.sends.back().ok;
}

// What differs between the send the second run makes and the record's; empty for none.
std::string unlike_record(const compare_state &s, const send_record &r, const ksim_eu_thread &t,
                          const ksim_eu_insn &insn, uint32_t desc, uint32_t mask)
{
   const ksim_eu_insn &was = *r.insn;
   if (&insn != &was && (insn.hw_opcode != was.hw_opcode || insn.sfid != was.sfid || insn.eot != was.eot ||
                         insn.desc != was.desc || insn.dst.nr != was.dst.nr || insn.src[0].nr != was.src[0].nr))
      return std::string("the send was made by another instruction (") + insn.name + ", descriptor " + hex(insn.desc) + ")";
   if (desc != r.desc)
      return "the send's descriptor: interpreted " + hex(r.desc) + ", translated " + hex(desc);
   if (mask != r.mask)
      return "the send's execution mask: interpreted " + hex(r.mask) + ", translated " + hex(mask);
   const uint8_t *msg = s.bytes.data() + r.msg_at;
   for (unsigned i = 0; i < 8u * r.msg_regs; i++) {
      uint32_t a, b;
      memcpy(&a, msg + 4 * i, 4);
      memcpy(&b, t.grf + 32 * r.msg_first + 4 * i, 4);
      if (a != b)
         return "the send's message register " + register_name(8u * r.msg_first + i) + ": interpreted " +
                hex(a) + ", translated " + hex(b);
   }
   return "";
}

bool replay_send(void *user, ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t desc, uint32_t mask,
                 std::string *error)
{
   compare_state &s = *(compare_state *)user;
   if (s.next_send >= s.sends.size()) {
      if (s.mismatch.empty()) {
         s.mismatch = std::string("the translated run made a send (") + insn.name + ", descriptor " + hex(desc) +
                      ") after the " + std::to_string(s.sends.size()) + " of the interpreter's";
         s.mismatch_ip = t->ip;
      }
      *error = s.mismatch;
      return false;
   }
   const send_record &r = s.sends[s.next_send++];
   std::string unlike = unlike_record(s, r, *t, insn, desc, mask);
   if (!unlike.empty()) {
      if (s.mismatch.empty()) {
         s.mismatch = std::move(unlike);
         s.mismatch_ip = r.ip;
      }
      *error = s.mismatch;
      return false;
   }
   for (uint32_t i = 0; i < r.regs; i++) {
      const uint8_t *p = s.bytes.data() + r.regs_at + 33 * i;
      memcpy(t->grf + 32 * p[0], p + 1, 32);
   }
   for (uint32_t i = 0; i < r.words; i++) {
      uint32_t w;
      const uint8_t *p = s.bytes.data() + r.words_at + 8 * i;
      memcpy(&w, p, 4);
      memcpy((uint8_t *)t + GRF_BYTES + 4 * w, p + 4, 4);
   }
   if (!r.ok)
      *error = r.error;
   return r.ok;
}

// One run of a segment from the compare state's start: the interpreter's (recording the messages
// it sends through the real handler, or answering them from the record) or the second run's
// (answered from the record). False where the second run has no translation.
enum class run_kind : uint8_t { record, interpret, second };

struct segment {
   ksim_eu_result result = ksim_eu_result::error;
   uint64_t used = 0;
   std::string error;
};

bool run_segment(compare_state &s, run_kind kind, ksim_eu_second_run_fn second, const ksim_eu_device &d,
                 ksim_eu_program *prog, ksim_eu_thread *t, uint64_t budget, segment *out)
{
   const ksim_eu_message_ops ops{kind == run_kind::record ? record_send : replay_send, &s};
   s.next_send = s.next_time = 0;
   state_in_use = &s;
   clock_now = kind == run_kind::record ? clock_use::record : clock_use::replay;
   uint64_t left = budget;
   bool ran = true;
   if (kind == run_kind::second)
      ran = second(d, prog, t, ops, &left, &out->error, &out->result);
   else
      out->result = ksim_eu_interpret(d, prog, t, ops, &left, &out->error);
   clock_now = clock_use::off;
   state_in_use = nullptr;
   out->used = budget - left;
   return ran;
}

bool stopped_by_hang_check(const segment &g)
{
   return g.result == ksim_eu_result::error && g.error.rfind("the thread was stopped by the hang check", 0) == 0;
}

const char *result_name(ksim_eu_result r)
{
   return r == ksim_eu_result::next      ? "next"
          : r == ksim_eu_result::ended   ? "ended"
          : r == ksim_eu_result::yielded ? "waits"
          : r == ksim_eu_result::error   ? "failed"
                                         : "untranslated";
}

// A part of the thread's state that both runs must leave the same: its name, where it lies and
// how large its elements are (4 or 8 bytes, or 16 for an accumulator channel's two forms).
struct state_part {
   const char *name;
   size_t offset, bytes, element;
};

#define PART(field, element) {#field, offsetof(ksim_eu_thread, field), sizeof(ksim_eu_thread::field), element}
const state_part state_parts[] = {
   PART(a0, 2), PART(flag, 4), PART(acc, 8), PART(cr0, 4), PART(sr0, 4), PART(notification, 4),
   PART(tm0, 4), PART(ip, 4), PART(pc, 4), PART(state, 1), PART(width, 4), PART(group_thread, 4),
};
#undef PART

uint64_t element_at(const ksim_eu_thread &t, size_t offset, size_t bytes)
{
   uint64_t v = 0;
   memcpy(&v, (const uint8_t *)&t + offset, bytes);
   return v;
}

// The first difference of two runs' threads and outcomes; empty for none.
std::string difference(const ksim_eu_thread &a, const segment &ga, const ksim_eu_thread &b, const segment &gb)
{
   auto values = [](uint64_t x, uint64_t y) { return ": interpreted " + hex(x) + ", translated " + hex(y); };
   if (ga.result != gb.result)
      return std::string("the result: interpreted ") + result_name(ga.result) + ", translated " + result_name(gb.result) +
             (gb.result == ksim_eu_result::error ? " (" + gb.error + ")" : "");
   for (unsigned i = 0; i < GRF_BYTES / 4; i++)
      if (const uint64_t x = element_at(a, 4 * i, 4), y = element_at(b, 4 * i, 4); x != y)
         return register_name(i) + values(x, y);
   for (const state_part &p : state_parts)
      for (size_t at = 0; at < p.bytes; at += p.element)
         if (const uint64_t x = element_at(a, p.offset + at, p.element), y = element_at(b, p.offset + at, p.element);
             x != y) {
            std::string name = p.name;
            if (p.bytes > p.element)
               name += p.offset == offsetof(ksim_eu_thread, acc)
                          ? " channel " + std::to_string(at / 16) + (at % 16 ? " (float)" : " (integer)")
                          : (p.offset == offsetof(ksim_eu_thread, pc) ? " channel " : ".") + std::to_string(at / p.element);
            return name + values(x, y);
         }
   if (ga.used != gb.used)
      return "the instructions run: interpreted " + std::to_string(ga.used) + ", translated " + std::to_string(gb.used);
   if (ga.result == ksim_eu_result::error && ga.error != gb.error)
      return "the error: interpreted \"" + ga.error + "\", translated \"" + gb.error + "\"";
   return "";
}

// The instruction at an offset, by name.
std::string instruction_at(const ksim_eu_device &d, ksim_eu_program *prog, uint32_t offset)
{
   std::string error;
   const ksim_eu_insn *i = ksim::eu::program_insn(prog, d, offset, &error);
   return "byte " + std::to_string(offset) + " (" + (i ? i->name : "?") + ")";
}

// Both runs again from the start for fewer instructions, halving the count, down to the first
// instruction after which they differ: its offset and the difference there.
std::string first_difference(compare_state &s, ksim_eu_second_run_fn second, const ksim_eu_device &d,
                             ksim_eu_program *prog, uint64_t used, std::string diff)
{
   uint64_t same = 0, differs = used; // runs of `same` instructions agree, of `differs` do not
   uint32_t at = s.start.ip;          // where the interpreter is after `same` instructions
   while (differs - same > 1) {
      const uint64_t mid = same + (differs - same) / 2;
      segment ga, gb;
      s.probe = s.start;
      run_segment(s, run_kind::interpret, second, d, prog, &s.probe, mid, &ga);
      s.other = s.start;
      s.mismatch.clear();
      run_segment(s, run_kind::second, second, d, prog, &s.other, mid, &gb);
      std::string now = !s.mismatch.empty() ? s.mismatch : difference(s.probe, ga, s.other, gb);
      if (now.empty()) {
         same = mid;
         at = s.probe.ip;
      } else {
         differs = mid;
         diff = std::move(now);
      }
   }
   return instruction_at(d, prog, at) + ": " + diff;
}

} // namespace

uint64_t ksim_eu_timestamp_ns()
{
   if (clock_now != clock_use::off) {
      compare_state &s = *state_in_use;
      if (clock_now == clock_use::replay && s.next_time < s.times.size())
         return s.times[s.next_time++];
      if (clock_now == clock_use::replay && s.mismatch.empty()) {
         s.mismatch = "the translated run read the timestamp more often than the interpreter's " +
                      std::to_string(s.times.size()) + " times";
         s.mismatch_ip = s.start.ip;
      }
   }
   const uint64_t now = (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
   if (clock_now == clock_use::record)
      state_in_use->times.push_back(now);
   return now;
}

void ksim_eu_compare_set_second_run(ksim_eu_second_run_fn run)
{
   second_run.store(run, std::memory_order_relaxed);
}

ksim_eu_compare_counts ksim_eu_compare_counts_get()
{
   ksim_eu_compare_counts c;
   c.compared = compared.load(std::memory_order_relaxed);
   c.skipped = skipped.load(std::memory_order_relaxed);
   c.differed = differed.load(std::memory_order_relaxed);
   return c;
}

ksim_eu_result ksim_eu_compare_run(const ksim_eu_device &d, ksim_eu_program *prog, ksim_eu_thread *t,
                                   const ksim_eu_message_ops &msg, uint64_t *budget, std::string *error)
{
   std::call_once(log_once, log_at_exit);
   compare_state &s = host_state();
   s.start = *t;
   s.real = &msg;
   s.sends.clear();
   s.bytes.clear();
   s.times.clear();
   segment ga;
   run_segment(s, run_kind::record, nullptr, d, prog, t, *budget, &ga);
   *budget -= ga.used;
   if (ga.result == ksim_eu_result::error)
      *error = ga.error;
   ksim_eu_second_run_fn second = second_run.load(std::memory_order_relaxed);
   if (!second)
      second = translated_run;
   segment gb;
   s.other = s.start;
   s.mismatch.clear();
   bool translated = false;
   if (stopped_by_hang_check(ga) ||
       !(translated = run_segment(s, run_kind::second, second, d, prog, &s.other, *budget + ga.used, &gb)) ||
       stopped_by_hang_check(gb)) {
      // A kernel without a translation runs on the interpreter alone.
      if (!translated && !stopped_by_hang_check(ga) && ksim::xlate::counting_on())
         ksim::xlate::count_untranslated(ga.used);
      skipped.fetch_add(1, std::memory_order_relaxed);
      return ga.result;
   }
   compared.fetch_add(1, std::memory_order_relaxed);
   instructions.fetch_add(ga.used, std::memory_order_relaxed);
   // A send unlike the record's (or one missing) comes of an instruction before it that left
   // another value: the runs are repeated to name that one, and the send after it.
   std::string diff, send, send_diff;
   if (!s.mismatch.empty()) {
      send_diff = s.mismatch;
      send = instruction_at(d, prog, s.mismatch_ip);
   } else if (s.next_send < s.sends.size()) {
      send_diff = "the translated run did not make this send";
      send = instruction_at(d, prog, s.sends[s.next_send].ip);
   }
   if (!send.empty()) {
      diff = first_difference(s, second, d, prog, ga.used, send_diff);
      if (diff != send + ": " + send_diff)
         diff += diff.rfind(send + ": ", 0) == 0 ? "; " + send_diff : "; then " + send + ": " + send_diff;
   } else if (std::string state = difference(*t, ga, s.other, gb); !state.empty()) {
      diff = first_difference(s, second, d, prog, ga.used, std::move(state));
   } else {
      return ga.result;
   }
   *error = diff + " (the translated run differs from the interpreted, in " +
            (prog->cached ? "the kernel at " + hex(prog->address) : std::string("the program")) +
            ", in its thread's run from byte " + std::to_string(s.start.ip) + ", generation " +
            std::to_string(d.info.verx10) + ", SIMD" + std::to_string(t->width) + ")";
   differed.fetch_add(1, std::memory_order_relaxed);
   log_line("differs " + *error);
   return ksim_eu_result::error;
}
