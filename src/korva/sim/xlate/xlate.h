// korva-sim's translator: a decoded kernel (eu_decode_cache.cpp) translated once into host
// machine code and run there, the interpreter (eu/) kept as the reference and as the fallback
// for whatever the translator does not take. Three steps, each a file: the front end
// (xlate_translate.cpp) turns the kernel's decoded instructions into a plan of host operations
// or says why it leaves an instruction to the interpreter; the code generator (xlate_emit.cpp)
// emits the plan as x86 code through xbyak (i386 with SSE2, x86-64); the cache
// (xlate_cache.cpp) keeps translations by what shapes them and counts what fell back.
//
// A translation covers runs of consecutive instructions, each entered at any of its
// instructions and left at its end or at an instruction whose operands the code finds it cannot
// take (a float that is neither a normal number nor zero), which then runs on the interpreter
// with nothing of it written, or at a message that ends the thread or fails, or past a flow
// instruction (run by the interpreter's handler from the code), where the run loop enters the
// run the thread's pointer landed on. A thread's run goes from the interpreter into a translated
// run with its channels at the thread's pointer (every live one, or those of a thread whose
// channels have parted), and back; the code comes in two variants, one for threads whose
// channels the run's instructions write whole, one writing each instruction's channels through
// their mask (which a thread whose channels have parted runs, leaving it before each place
// other channels may wait at).
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "korva/sim/eu/eu.h"

// What a translated kernel holds for one of its instructions (by its place in the kernel).
struct ksim_xlate_entry {
   // The run from here on where every channel in `need` is live at the pointer (its instructions
   // then write all of their channels but where a predicate says otherwise), and where some are
   // not (each instruction writes the channels the live ones give it); null: the interpreter
   // runs it.
   const void *code = nullptr, *masked = nullptr;
   uint32_t need = 0;
   uint32_t run = 0; // the instructions left in the run
};

// What the code reads of its caller's run (the `run` argument points at it): nonzero where the
// thread's channels have parted, so that the code writing through the channels' masks leaves a
// run before each instruction other channels may wait at (but a flow instruction, whose
// handler finds them), for it to be entered there again with them.
struct ksim_xlate_run_head {
   uint32_t parted = 0;
};

// Runs translated code from `entry` on the thread's registers, `here` the thread's channels at
// its pointer: the place in the kernel of the first instruction it did not run (the run's end,
// or an instruction left to the interpreter), or of a message that did not let the thread go
// on. `run` is the caller's, handed to ksim_xlate_send for each message of the run.
typedef uint32_t (*ksim_xlate_fn)(ksim_eu_thread *t, const void *entry, const void *constants, uint32_t here,
                                  void *run);

// A message of a translated run (the kernel's instruction at place `insn`) sent as the
// interpreter sends it, the thread's channels at its pointer `here`; nonzero where the thread
// does not go on past it (it ended, or the message failed), which the caller of the run then
// finds in `run` (eu_flow.cpp).
extern "C" uint32_t ksim_xlate_send(void *run, ksim_eu_thread *t, uint32_t insn, uint32_t here);
// A common ALU form the code generator has no code of (the kernel's instruction at place
// `insn`), run by the interpreter's handler of it over the channels the interpreter gives it;
// nonzero where the handler leaves it to the general path (it wrote nothing), which the run
// then leaves to the interpreter.
extern "C" uint32_t ksim_xlate_common(void *run, ksim_eu_thread *t, uint32_t insn, uint32_t here);
// An ALU instruction without a common form (the kernel's instruction at place `insn`) run by the
// interpreter's general path over the thread's channels at its pointer `here`; nonzero where it
// failed, which the caller of the run then finds in `run` as a failed message (eu_flow.cpp).
extern "C" uint32_t ksim_xlate_general(void *run, ksim_eu_thread *t, uint32_t insn, uint32_t here);

// A flow instruction of a translated run (the kernel's instruction at place `insn`, the run's
// last), run by the interpreter's handler of it with the channels' pointers as the interpreter
// keeps them, `here` the thread's channels at its pointer as the run was entered; the thread's
// pointer is then where the run goes on. Nonzero where the handler failed, which the caller of
// the run then finds in `run` (eu_flow.cpp).
extern "C" uint32_t ksim_xlate_flow(void *run, ksim_eu_thread *t, uint32_t insn, uint32_t here);

namespace ksim::xlate {

// Why an instruction the translator took ran on the interpreter: the run it lies in was not
// entered, for the room the budget and the hang check left or for the rounding mode; the
// translated code left it to the interpreter, for its operands; it follows one the interpreter
// ran, before the next place a run is entered at; it lies outside the kernel (decoded on first
// use).
enum class kept : uint8_t { room, rounding, operands, after, outside, count };

// What ran of one kernel, counted when counting is on: the instructions run translated, and those
// run on the interpreter (each the translator did not take by instruction, its reason the
// translator's; the others by why they were not run translated).
struct kernel_counts {
   std::string name;
   std::vector<bool> taken;
   std::vector<std::string> why; // the translator's reason, for each it did not take
   std::atomic<uint64_t> translated{0};
   std::unique_ptr<std::atomic<uint64_t>[]> interpreted; // one per instruction
   std::atomic<uint64_t> kept_by[(size_t)kept::count] = {};
};

} // namespace ksim::xlate

struct ksim_xlate_code {
   ksim_xlate_fn enter = nullptr;
   std::vector<ksim_xlate_entry> entries; // one per instruction of the kernel
   std::vector<uint32_t> offsets;         // each instruction's byte offset, and one past the last
   // Each instruction that has a common form but no translated entry, where the interpreter's
   // run of common forms from it would take in an instruction that has one: run alone.
   std::vector<uint8_t> alone;
   const void *constants = nullptr;
   uint32_t translated = 0; // instructions that have code
   uint32_t called = 0;     // of them, those whose code calls ksim_xlate_common
   std::shared_ptr<ksim::xlate::kernel_counts> counts;
   std::shared_ptr<void> memory; // the code's pages and the constants
   size_t bytes = 0;             // what the translation keeps: those, its tables and itself
};

// The kernel's translation, made on first use and shared by every host thread (null when it has
// none): lock-free once made.
const ksim_xlate_code *ksim_xlate_kernel(const ksim_eu_kernel *k, const ksim_eu_device &d);
// The translation of the program's kernel, the program first bound to its cached kernel where
// it is not yet (null when the kernel has none).
const ksim_xlate_code *ksim_xlate_program(const ksim_eu_device &d, ksim_eu_program *prog);

// Runs a thread's segment as ksim_eu_run does, its translated runs as host code and the rest on
// the interpreter; ksim_eu_result::untranslated, with nothing run, for a program whose kernel
// has no translation.
ksim_eu_result ksim_xlate_run(const ksim_eu_device &d, ksim_eu_program *prog, ksim_eu_thread *t,
                              const ksim_eu_message_ops &msg, uint64_t *budget, std::string *error);

// What the translator did since the process started: instructions it translated and left to the
// interpreter (by reason, "opcode: reason"), and, when counting is on (KORVA_SIM_XLATE_STATS
// set, or ksim_xlate_count), instructions run translated, runs entered and the reasons runs
// were not entered or were left early. KORVA_SIM_XLATE_STATS=1 prints them at exit.
// Of the translated instructions, `called` run the interpreter's handler of their common form
// from the code (ksim_xlate_common), by the reason the generator has no code of them (`calls`).
// When counting is on, the instructions that ran: `ran` translated and `interpreted` on the
// interpreter, by reason (`run_reasons`, most first; a kernel without a translation's are
// "kernel without a translation"), and each kernel's share (`kernel_shares`, most
// interpreted first).
struct ksim_xlate_kernel_share {
   std::string name;
   uint64_t translated = 0, interpreted = 0;
   std::vector<std::pair<std::string, uint64_t>> reasons; // most first
};
struct ksim_xlate_stats {
   uint64_t kernels = 0, translated = 0, untranslated = 0, called = 0;
   size_t cached_bytes = 0; // what the translation cache counts of what it holds, against its bound
   uint64_t runs = 0, ran = 0, left_early = 0, not_entered = 0;
   std::vector<std::pair<std::string, uint64_t>> reasons; // the instructions left, by reason
   std::vector<std::pair<std::string, uint64_t>> calls;   // the instructions called, by reason
   uint64_t interpreted = 0;
   std::vector<std::pair<std::string, uint64_t>> run_reasons;
   std::vector<ksim_xlate_kernel_share> kernel_shares;
};
ksim_xlate_stats ksim_xlate_get_stats();
void ksim_xlate_count(bool on);
// The translation cache emptied (programs keep the translations they hold), for tests.
void ksim_xlate_cache_clear();

namespace ksim::xlate {

// What a thread's run did with translated code, counted when counting is on.
struct run_counts {
   uint64_t runs = 0, ran = 0, left_early = 0, not_entered = 0;
};
bool counting_on();
void count_runs(const run_counts &n);
// Instructions run on the interpreter for a kernel without a translation.
void count_untranslated(uint64_t n);

} // namespace ksim::xlate
