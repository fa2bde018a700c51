// korva-sim's execution units: threads of generation 7, 7.5 and 8 native code. An instruction is
// decoded from its hardware fields into a plain record (`ksim_eu_insn`), then executed on a
// thread's registers: the general register file, the accumulators, flags, the address
// register and the control, state and notification registers, with regions, types, source
// modifiers, predication, condition modifiers and saturation as the instruction format
// defines them. Control flow follows per-channel instruction pointers, as these generations
// keep them (JIP and UIP). Messages (SEND) go to the shared functions through a message
// handler the caller supplies (the walker's, in eu_dispatch.cpp).
#pragma once

#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "korva/backend/isa/pav_compact.h"
#include "korva/backend/isa/pav_native_insn.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/devinfo/korva_device_info.h"
#include "korva/sim/eu/eu_exec_mode.h"
#include "korva/sim/eu/eu_send_form.h"

// A device as the execution units see it: its generation, the opcode table and the expansion
// tables of compacted instructions. Not movable once initialised (the tables point into it).
struct ksim_eu_device {
   korva_device_info info;
   pav_isa_info isa;
   pav_compact_tables compact;
   bool has_compact;
   ksim_eu_device() = default;
   ksim_eu_device(const ksim_eu_device &) = delete;
   ksim_eu_device &operator=(const ksim_eu_device &) = delete;
};
// verx10: 70, 75 or 80 (platform: the device's, for the generation-8 low-power differences).
void ksim_eu_device_init(ksim_eu_device *d, int verx10, int platform = 0);

// One operand. Regions are in elements; vstride UINT8_MAX is the indirect Vx1 / VxH form (one
// address subregister per row).
struct ksim_eu_operand {
   uint8_t file = 0;     // pav_reg_file (0 architecture, 1 general, 3 immediate)
   uint8_t type = 0;     // pav_reg_type
   uint8_t nr = 0;       // register number
   uint8_t subnr = 0;    // byte offset in the register
   bool indirect = false;
   uint8_t addr_subnr = 0; // address subregister (a0.n, 16-bit each)
   int16_t addr_imm = 0;   // byte offset added to the address
   uint8_t vstride = 0, width = 1, hstride = 0;
   uint8_t swizzle[4] = {0, 1, 2, 3}; // align16 components
   uint8_t writemask = 0xf;           // align16 destination
   bool negate = false, abs = false;
   bool replicate = false; // three-source scalar
   uint64_t imm = 0;
};

struct ksim_eu_thread;

struct ksim_eu_insn {
   uint32_t size = 16; // bytes the instruction takes (8 when compacted)
   uint8_t hw_opcode = 0;
   int16_t opcode = -1; // the back-end IR opcode of the row (pav_opcode), -1 without a row
   const char *name = "";
   uint8_t exec_size = 1;
   uint8_t group = 0;       // first channel
   bool align16 = false;
   bool no_mask = false;    // write regardless of the execution mask
   uint8_t pred_control = 0;
   bool pred_inverse = false;
   uint8_t cond_mod = 0;    // pav_cond_mod; the math function of math
   bool saturate = false;
   uint8_t flag_reg = 0, flag_subreg = 0;
   bool acc_write = false;
   bool branch_control = false;
   uint8_t thread_control = 0;
   uint8_t num_srcs = 0;
   bool three_src = false;
   // Generation 7.0 counts the execution size of an instruction with a double-precision operand
   // in 32-bit lanes, two per channel: exec_size holds the channels, and the regions of its
   // 32-bit operands are walked at the first lane of each channel's pair.
   bool paired_lanes = false;
   ksim_eu_operand dst, src[3];
   int32_t jip = 0, uip = 0; // bytes from this instruction
   // Sends.
   uint8_t sfid = 0;
   uint32_t desc = 0;   // the immediate descriptor
   bool desc_in_reg = false; // the descriptor is a0.0
   bool eot = false;
   // What the instruction alone decides for its messages, worked out where the decode cache
   // decodes its kernel (none elsewhere).
   ksim_eu_send_form send_form;
   // The common ALU form the instruction has (eu_alu_fast.cpp), 0 for none, its handler (the
   // loop of the form for its operands' shapes: immediates, scalars, contiguous or other
   // regions; null for none), and what it runs on, resolved when decoded: the byte offsets in
   // the register file of the destination's and each source's first element, and each source's
   // bytes from one channel's element to the next (0 for a scalar or an immediate).
   uint8_t fast_form = 0;
   bool (*fast)(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled) = nullptr;
   uint8_t fast_step[3] = {0, 0, 0};
   uint16_t fast_dst = 0;
   uint16_t fast_src[3] = {0, 0, 0};
   // The channels it writes of the thread's channels `at` at its pointer, as alu_channels
   // gives them: ((at | fast_all) >> fast_shift) & fast_range, then those whose predicate holds
   // when fast_predicated.
   uint32_t fast_all = 0, fast_range = 0;
   uint8_t fast_shift = 0;
   bool fast_predicated = false;
   // In a kernel of the decode cache: how many instructions from this one on, one after another,
   // have a common ALU form (0 when this one has none; the kernel's instructions lie in order),
   // and the handler that runs this one and the fast_chain - 1 after it together (null for
   // none), fast_chain_bytes long: float additions and multiplications each of which takes on
   // the result of the one before through another, into the same destination over the same
   // channels, the intermediate results left in registers. It writes nothing and returns false
   // when a lane's operand or result is neither a normal number nor zero (they then run one at
   // a time). Called only where the thread rounds to nearest.
   uint16_t fast_run = 0;
   uint8_t fast_chain = 0;
   uint8_t fast_chain_bytes = 0;
   bool (*fast_chain_run)(ksim_eu_thread *t, const ksim_eu_insn &first, uint32_t enabled) = nullptr;
   // In a kernel of the decode cache: the instruction has a common ALU form and writes the
   // channels the one before it (with a form too) writes, without a predicate (fast_all,
   // fast_shift and fast_range are that one's), so that a run of them reckons its channels once.
   bool fast_same_channels = false;
   // In a kernel of the decode cache, for an instruction with a common ALU form: the handler
   // that runs it (fast_chain_run when it starts a chain, else fast), the instruction after
   // those it runs (the kernel's, or one past its last) and their bytes; and for every
   // instruction the kernel's next one (null for its last). Set once the kernel holds all its
   // instructions, so that a run goes from one to the next without a lookup.
   bool (*step_run)(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled) = nullptr;
   const ksim_eu_insn *step_next = nullptr;
   uint8_t step_bytes = 0;
   const ksim_eu_insn *kernel_next = nullptr;
};

// Decodes the instruction at bytes, of which `available` may be read; false with error for an
// instruction that cannot be expanded or has no row on the device.
bool ksim_eu_decode(const ksim_eu_device &d, const void *bytes, uint32_t available,
                    ksim_eu_insn *out, std::string *error);

// What the accumulator holds per channel: integer forms keep their full width (the 64-bit
// product of mul and mach), float forms their value.
struct ksim_eu_acc {
   int64_t i = 0;
   double f = 0;
};

constexpr uint32_t KSIM_EU_CHANNEL_OFF = UINT32_MAX;

enum class ksim_eu_state : uint8_t { running, waiting, ended };

// A thread's registers and state. Starting a thread of a bound program (ksim_eu_thread_init)
// zeroes its fields one by one: a field added here is zeroed there too (but `written`).
struct ksim_eu_thread {
   uint8_t grf[128 * 32];
   uint16_t a0[16];
   uint32_t flag[2];
   ksim_eu_acc acc[64];
   uint32_t cr0[4], sr0[4];
   uint32_t notification;
   uint32_t tm0[4];   // the timestamp register as last read
   uint32_t width;    // dispatch width: 8, 16 or 32
   uint32_t ip;       // byte offset in the program
   uint32_t pc[32];   // each channel's instruction pointer, KSIM_EU_CHANNEL_OFF when not live
   ksim_eu_state state;
   uint32_t group_thread; // index within its thread group
   // The general registers that may hold anything but 0 (bit r % 32 of word r / 32 for register
   // r), for ksim_eu_thread_start: every one until a start knows better.
   uint32_t written[4] = {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};
};

// The registers of a send's payload that lie in the register file, of the `mlen` its message
// has: none for a payload outside the general registers or starting past r127, else mlen cut
// at r127. Whoever reads the payload (the data port, the compare mode's record) reads these.
inline uint32_t ksim_eu_payload_registers(const ksim_eu_insn &insn, uint32_t mlen)
{
   if (insn.src[0].file != PAV_GENERAL_REGISTER_FILE || insn.src[0].nr >= 128)
      return 0;
   const uint32_t room = 128u - insn.src[0].nr;
   return mlen < room ? mlen : room;
}

// Starts a thread: registers zeroed but the state register's dispatch and vector masks (sr0.2, sr0.3),
// which hold `live`; every channel of `live` at offset 0.
void ksim_eu_thread_init(ksim_eu_thread *t, uint32_t width, uint32_t live);

// What a SEND asks of the shared functions: the message is read from and the response written
// to the thread's registers, for the channels of exec_mask. Returns false with error for a
// message it does not carry out. The end of the thread is the execution unit's own business.
struct ksim_eu_message_ops {
   bool (*send)(void *user, ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t desc,
                uint32_t exec_mask, std::string *error);
   void *user;
};

// Fetches program bytes: up to `bytes` at `offset` into out; false when none can be read.
typedef bool (*ksim_eu_fetch_fn)(void *user, uint32_t offset, void *out, uint32_t bytes);
// The program bytes [offset, offset + bytes) in host memory, where one piece of it holds them
// all (they are the bytes fetch reads there); null where none does.
typedef const uint8_t *(*ksim_eu_view_fn)(void *user, uint32_t offset, uint32_t bytes);

// A kernel decoded ahead, shared by every program that runs it (eu_decode_cache.cpp).
struct ksim_eu_kernel;

// The decoded program. With `cached` set, its first run takes the kernel at `address` from the
// decode cache: decoded once from the program's start for as far as its flow reaches, shared by
// every dispatch and draw that runs the same bytes at that address, and decoded again when its
// bytes in memory are no longer those it was decoded from. Instructions the kernel does not
// hold (and every instruction of a program without `cached`) are decoded on first use, into
// the program's own table.
struct ksim_eu_program {
   ksim_eu_fetch_fn fetch = nullptr;
   ksim_eu_view_fn view = nullptr; // null: the cache checks a kernel's bytes through fetch
   void *user = nullptr;
   bool cached = false;
   uint64_t address = 0;
   bool bound = false; // the cache was looked at
   std::shared_ptr<const ksim_eu_kernel> kernel;
   std::vector<int32_t> index; // by offset / 8: the instruction's slot + 1, 0 when not decoded
   std::deque<ksim_eu_insn> insns; // stable while more are decoded
};

// Looks the program's kernel up in the decode cache now, decoding it when the cache does not hold
// its bytes (a program with `cached` otherwise does so on its first run): a dispatch binds its
// program once before its host threads start.
void ksim_eu_program_bind(const ksim_eu_device &d, ksim_eu_program *prog);

// Starts a thread of a bound program as ksim_eu_thread_init does, but zeroes only the general
// registers its kernel can read, and the accumulator only when it can read that, when the kernel
// knows them (a thread's storage reused from one thread to the next then keeps what the threads
// before wrote where no instruction reads it).
void ksim_eu_thread_init(ksim_eu_thread *t, uint32_t width, uint32_t live, const ksim_eu_program &prog);

// Starts a thread of a bound program as the call above does, on storage whose general
// registers nothing but the instructions of the threads started on it (with this call or the
// calls above) and the caller's payload wrote: the payload of `payload_regs` registers from g0
// on, which the caller writes after this call. Of the registers the kernel can read it zeroes
// only those something may have written since they were last zeroed, when the kernel knows the
// registers its instructions can write (the storage's `written` keeps track of them); of a
// thread whose every channel is live, only those its instructions can read before they have
// written them whole, and none of the payload's, which the caller writes whole.
void ksim_eu_thread_start(ksim_eu_thread *t, uint32_t width, uint32_t live, const ksim_eu_program &prog,
                          uint32_t payload_regs);

// Starting the next thread of the program on the storage of one that ended (ksim_eu_run_threads),
// whose payload registers `kept` (bit r % 32 of word r / 32 for register r) the caller leaves as
// the last thread's payload left them, every other register of its payload written whole after
// the start: as ksim_eu_thread_init would start it, but zeroing of the general registers only
// those the kernel can both read and write (the others hold what init and the payloads before
// left, the same for this thread). ksim_eu_restart_plan works out once for the kernel what each
// such start zeroes, false, with nothing done, where the kernel does not know the registers it
// reads and writes or can write one of `kept` (the caller then starts each thread with init);
// ksim_eu_thread_restart starts a thread by the plan, for as long as the program's kernel is the
// plan's.
struct ksim_eu_restart {
   const ksim_eu_kernel *kernel = nullptr;
   bool reads_acc = false;
   // No instruction of the kernel changes what zero_state zeroes past the accumulator: each
   // start finds it as the one before left it, and stores none of it.
   bool keeps_state = false;
   // The threads run in one run loop, which takes their channels as lagging behind the thread
   // from each start on (every mode but the compare mode): with keeps_state, a start of the
   // same width and channels leaves the channels' pointers as the thread before left them.
   bool lagging = false;
   uint32_t count = 0;  // general registers zeroed
   uint8_t regs[128];   // their numbers
};
bool ksim_eu_restart_plan(const ksim_eu_program &prog, const uint32_t kept[4], ksim_eu_restart *plan);
void ksim_eu_thread_restart(ksim_eu_thread *t, uint32_t width, uint32_t live, const ksim_eu_restart &plan);

// The kernels the decode cache has decoded since the process started (every lookup whose bytes
// were not those of a kernel it held), for tests.
uint64_t ksim_eu_kernels_decoded();

// What running a thread came to: the next instruction is due (single steps only), the thread
// ended, it waits (a barrier's notification), or it failed; untranslated only from
// ksim_xlate_run (xlate/xlate.h), for a kernel without a translation, nothing run.
enum class ksim_eu_result : uint8_t { next, ended, yielded, error, untranslated };

// Programs are at most this large (a SIMD32 kernel of 100,000 straight-line statements takes a
// few MiB; the decode cache grows with what a program reaches, not with this bound).
constexpr uint32_t KSIM_EU_MAX_PROGRAM = 1u << 24;

// Runs the thread until it ends, waits or fails, at most `*budget` instructions (taken from the
// budget as they run). On error the message names the instruction's offset and what failed.
// Runs it as the execution mode says (eu_exec_mode.h).
ksim_eu_result ksim_eu_run(const ksim_eu_device &d, ksim_eu_program *prog, ksim_eu_thread *t,
                           const ksim_eu_message_ops &msg, uint64_t *budget, std::string *error);
// ksim_eu_run on the interpreter, whatever the mode: the reference.
ksim_eu_result ksim_eu_interpret(const ksim_eu_device &d, ksim_eu_program *prog, ksim_eu_thread *t,
                                 const ksim_eu_message_ops &msg, uint64_t *budget, std::string *error);

// Threads of one program run one after another on the same storage: each time the thread ends,
// the budget it left is stored in *budget and start(user, t) starts the next one there
// (ksim_eu_thread_init, ksim_eu_thread_start or ksim_eu_thread_restart, then its payload, as
// before a ksim_eu_run), or returns false where there is none (or where starting it failed,
// which the caller keeps account of). A start leaves the thread's live channels, its dispatch
// mask, all at its first instruction, or, by a restart's plan with `lagging`, together wherever
// the thread before ended, which the run loop moves to it before anything reads them; the ended
// thread's channel pointers are not brought up to date for it. What each thread does, uses and
// returns is what ksim_eu_run gives it; the run loop goes on from one thread to the next without
// being left (in the compare mode each thread is a ksim_eu_run of its own).
struct ksim_eu_next_thread {
   bool (*start)(void *user, ksim_eu_thread *t);
   void *user;
};
ksim_eu_result ksim_eu_run_threads(const ksim_eu_device &d, ksim_eu_program *prog, ksim_eu_thread *t,
                                   const ksim_eu_message_ops &msg, uint64_t *budget, std::string *error,
                                   const ksim_eu_next_thread &next);

// The hang check of the host thread that runs threads: once this host thread has used
// window_ns of its processor time (ksim_eu_thread_cpu_ns) without progress, every ksim_eu_run on
// it stops with an error, as a kernel's hang check stops a batch that makes no progress.
// Progress is a thread that ksim_eu_run ran ending, ksim_eu_progress (a command the command
// streamer retired) or a new window (a run of the host threads starting); a thread that never
// ends is stopped one window after the host thread's last progress, however long the batch
// has run. Processor time, not the wall clock, so that a loaded host does not make a batch look
// hung. Looked at every few thousand instructions; progress costs no look at the clock.
// 0: no hang check.
void ksim_eu_set_hang_window(uint64_t window_ns);
uint64_t ksim_eu_thread_cpu_ns();
// This host thread's window (0: none), which the host threads of a run take on.
uint64_t ksim_eu_hang_window();
// The host thread made progress.
void ksim_eu_progress();

// The time the timestamp register (tm0) holds when an instruction reads it: the host's monotonic
// clock in nanoseconds, which never goes back. Every way of running a thread reads it here (the
// compare mode gives its second run the times its first read).
uint64_t ksim_eu_timestamp_ns();

// Executes one decoded ALU, flow or send instruction at the thread's instruction pointer.
ksim_eu_result ksim_eu_step(const ksim_eu_device &d, ksim_eu_thread *t, const ksim_eu_insn &insn,
                            const ksim_eu_message_ops &msg, std::string *error);
