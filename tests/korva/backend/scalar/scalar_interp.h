// An interpreter of the scalar IR for tests: the oracle of the scalar passes and of the
// translation into the scalar IR. It runs a program of scalar instructions over 8, 16 or 32
// channels with an execution mask, and it is written from the instruction format and the
// operand rules alone: it shares no code with the register views, emitters and passes it checks
// (only the instruction and register records, the opcode numbers and, in the assembler, the
// opcode and type names).
//
// Register files: VGRF (per virtual register, by byte), FIXED_GRF (128 registers of 32 bytes),
// MRF (16 registers, 24 on generation 6, paired halves included), the flag registers f0 and f1 of the ARF (8 bytes; channel bit
// group + 16 x flag_subreg), the accumulators acc0 and acc1 read and written as plain
// registers of the operand's type (never through an instruction's implicit accumulator update,
// which stops the run), the null register (writes vanish), UNIFORM (bytes at number x 4 +
// offset), ATTR (bytes at the offset alone) and immediates of every type, V, UV and VF included.
// Fixed registers are read through their <vstride;width,hstride> region and sub-register; the
// other files through their byte offset and channel stride.
//
// Hardware behaviour the instruction rules leave open, chosen once here (for these tests and
// those of the later back-end issues):
// - The value rules (conversions, saturation, the flag after saturation, math precision, sel
//   with NaN) are those of interp_rules.h, which the vec4-IR interpreter shares. cmp writes all
//   ones (true) or zero into each enabled channel's destination element, whatever the
//   destination type.
// - Flag bits are written only for enabled channels; predicates read flag bits regardless of
//   the execution mask. .anyv/.allv combine the channel's bit in f0 and f1; .anyNh/.allNh the
//   bits of the aligned group of N channels (counted from channel 0 of the dispatch) holding
//   the channel.
// - Saturate clamps floats to [0, 1] (NaN gives 0) and integers to the destination type's
//   range. Float-to-integer conversion rounds toward zero and clamps to the destination range,
//   NaN giving 0; integer-to-float conversion rounds to nearest.
// - F arithmetic is IEEE single precision with denormals kept; HF is computed in single
//   precision and rounded to half when written; DF in double precision. rnd_mode writes its
//   immediate's low bits into the control register's rounding field (mask 0x30), as the code
//   generator does: 0 (and 4) round to nearest even, 3 toward zero, which then rounds every
//   float result (single-precision work is computed in double and truncated, double work in
//   software, halves truncated from single precision); the two directed modes stop. The math opcodes (rcp,
//   rsq, sqrt, exp2, log2, sin, cos, pow) are computed in double precision and rounded to the
//   destination type: exact where hardware is approximate. Integer division by zero stops.
// - sel.l/sel.ge of floats with one NaN source give the other source.
// - Shift counts use the low 5 bits (6 bits when the source or destination is 64-bit); 8- and
//   16-bit values are extended (zero for shr, sign for asr) before shifting.
// - Negating an operand of and, or, xor or not inverts it on generation 8; earlier generations
//   stop (the encoding means nothing there).
// - An ALU instruction reads the sources of all its channels before it writes any result, so a
//   destination overlapping a source at another offset reads the old values.
// - broadcast takes its channel index modulo the execution size.
// - undef emits nothing on hardware: it keeps the bytes it covers and marks them written.
// - A shuffle index beyond the dispatch width stops the run, or, where the configuration says
//   so, gives the channel an arbitrary value made from the index (hardware's address wraps
//   into another register): an exclusive scan shifts channel 0 in from index -1 and then
//   overwrites it.
// - find_live_channel writes the first (its last form: the last) enabled channel of its group,
//   counted from the group's start, into element 0 of its destination, as UD.
// - Structured flow: an if whose condition holds in no channel jumps to its else or endif; an
//   else with no channel to its endif; when a break, continue, halt, else or endif leaves no
//   channel active, execution jumps to the innermost loop's while, or outside loops to the next
//   halt_target. A predicated while keeps looping the channels whose predicate holds. halt
//   removes channels until the halt_target (at the top level), which enables the dispatch mask
//   again.
//
// Fragment and lowered messages (scalar_interp_sends.cpp): render-target writes into a list of
// written pixels, the pixel interpolator, URB reads and the buffer-size query; and the lowered
// forms of every modelled message (a "send" by shared function and descriptor, the message
// opcodes reading message registers of generations 4 to 6), decoded from the message tables.
//
// Fragment threads (scalar_interp_fragment.cpp, .h): one description of a thread's pixels gives
// its payload and attribute setup data and the IR interpreter's fragment inputs; pixel_x and
// pixel_y pick the x and y halves of the pixel-centre add, linterp evaluates a x + b y + d from
// setup values 0, 1 and 3, and with the configuration's fragment model the pixel interpolator
// answers with sample positions and offsets from the centre.
//
// Synchronisation and quads (scalar_interp_sync.cpp, scalar_interp_quads.cpp): memory_fence and
// interlock complete at once (memory is always coherent here) and write their destination, an
// ordering point the scheduling fence waits on; barrier hands its payload's dword 2 to the
// workgroup (scalar_interp_run_workgroup); a read of the timestamp register gives the configured
// tick (low dword, high dword, 0, 0) and advances it; ddx_coarse, ddx_fine, ddy_coarse and
// ddy_fine subtract within 2x2 quads of channels (bit 0 of the channel horizontal, bit 1
// vertical; coarse ones take the quad's first pair).
//
// Thread messages (scalar_interp_urb.cpp): urb_write_logical writes URB entries addressed by
// each channel's handle, at the instruction's offset plus the channel's per-slot offset (16-byte
// units), component k of the data into dword 4 x offset + k where the channel mask (bits 16 to
// 23, one per component) enables it; a component whose data bytes nothing wrote leaves its
// dword undefined (0xa5a5a5a5, not marked written) instead of stopping the run, as hardware
// sends whatever the registers hold; cs_terminate ends a compute thread. The message with the
// end-of-thread bit ends the thread: an instruction that would run after it stops the run.
//
// The run stops, with a message naming what it cannot execute, and never guesses: an opcode or
// operand form it does not model (named), an indirect operand, a read outside a
// register file, a read by an enabled channel of VGRF bytes nothing wrote (NoMask reads of
// disabled channels get the bytes as they are), unbalanced flow, or a step limit.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "korva/backend/scalar/ir/pav_scalar_ir.h"

class pav_backend_shader;
struct pav_compiler;
struct scalar_interp_memory;
struct scalar_interp_fragment;
struct korva_device_info;

// A program: instructions in order, the size in registers of each virtual register, and the
// dispatch width (the execution mask's channels).
struct scalar_program {
  unsigned dispatch_width = 8;
  std::vector<uint32_t> vgrf_sizes;
  std::vector<const pav_scalar_insn *> insns;
};

// The instructions of a shader's flat list (or of its blocks once the graph exists) with its
// virtual-register sizes.
scalar_program scalar_program_of(const pav_backend_shader *shader, unsigned dispatch_width);

inline constexpr unsigned SCALAR_INTERP_GRF_REGS = 128;
inline constexpr unsigned SCALAR_INTERP_MRF_REGS = 24; // 16 but on generation 6

// One pixel of a render-target write (scalar_interp_sends.cpp): what the framebuffer receives.
// Colour components 0 to 3 are colour 0, 4 to 7 the second colour of a dual-source write; a
// component whose payload bytes nothing wrote is undefined.
struct scalar_interp_fb_pixel {
  unsigned target = 0;
  unsigned pixel = 0; // channel of the dispatch
  bool last = false;
  bool dual = false;
  uint32_t color[8] = {};
  uint8_t color_defined = 0;
  bool has_src0_alpha = false, has_omask = false, has_src_depth = false, has_dst_depth = false;
  uint32_t src0_alpha = 0, omask = 0, src_depth = 0, dst_depth = 0;
};

// What the render-target state tells the hardware of a write's payload beyond its descriptor
// and header: which optional entries it carries.
struct scalar_interp_rt_state {
  bool aa_stencil = false, omask = false, src_depth = false, dst_depth = false;
};

// The register files. vgrf_written marks, byte by byte, what the program (or the caller) wrote.
struct scalar_interp_state {
  std::vector<std::vector<uint8_t>> vgrf;
  std::vector<std::vector<uint8_t>> vgrf_written;
  std::vector<uint8_t> grf = std::vector<uint8_t>(SCALAR_INTERP_GRF_REGS * 32);
  std::vector<uint8_t> mrf = std::vector<uint8_t>(SCALAR_INTERP_MRF_REGS * 32);
  std::vector<uint8_t> uniforms;
  std::vector<uint8_t> attrs;
  uint8_t flags[8] = {};
  // The accumulators acc0 and acc1 as plain registers, and which of their bytes were written.
  std::vector<uint8_t> acc = std::vector<uint8_t>(2 * 32);
  std::vector<uint8_t> acc_written = std::vector<uint8_t>(2 * 32);
  // URB entries by handle, and which of their dwords a write reached.
  std::map<uint32_t, std::vector<uint32_t>> urb;
  std::map<uint32_t, std::vector<uint8_t>> urb_written;
  // Every pixel render-target writes sent, in order.
  std::vector<scalar_interp_fb_pixel> fb_writes;
  // The instruction whose message ended the thread, or -1.
  int64_t eot_index = -1;
  // The timestamp register's tick count, the fences that completed, and dword 2 of the payload
  // of each barrier message the thread sent, in order (scalar_interp_sync.cpp).
  uint64_t timestamp = 0;
  unsigned fences = 0;
  std::vector<uint32_t> barriers;
  // The thread's scratch memory that fill and spill messages read and write
  // (scalar_interp_scratch.cpp), and which of its bytes were written.
  std::vector<uint8_t> scratch;
  std::vector<uint8_t> scratch_written;
};

struct scalar_interp_config {
  // The device generation x 10 (70, 75, 80): what the generation-dependent operand rules read.
  unsigned verx10 = 80;
  // Enabled channels of the dispatch (bits above the dispatch width are ignored); not 0.
  uint32_t exec_mask = 0xffffffffu;
  uint64_t max_steps = 100000;
  // Contents of virtual registers before the run, by number (bytes beyond a register's size are
  // an error); they count as written.
  std::map<uint32_t, std::vector<uint8_t>> vgrf_init;
  std::vector<uint8_t> grf_init; // the first bytes of the fixed registers
  std::vector<uint8_t> uniforms;
  std::vector<uint8_t> attrs;
  uint8_t flags[8] = {};
  // The memory of the logical messages (scalar_interp_messages.h), changed in place by the run;
  // without it every message stops the run.
  scalar_interp_memory *memory = nullptr;
  // Dwords of every URB entry; a write beyond them stops the run.
  unsigned urb_entry_dwords = 256;
  // URB entries by handle before the run (what URB reads find).
  std::map<uint32_t, std::vector<uint32_t>> urb_init;
  scalar_interp_rt_state rt;
  // A shuffle index beyond the dispatch width reads an arbitrary value instead of stopping.
  bool wild_shuffle_reads_garbage = false;
  // The timestamp register (ARF 0xc0) at the first read, and what each read adds to it.
  uint64_t timestamp = 0;
  uint64_t timestamp_step = 0;
  // Called when the thread sends a barrier message, with dword 2 of its payload; it returns
  // once the other threads of the workgroup reached the barrier too. Without it a barrier
  // stops the run.
  std::function<void(uint32_t)> barrier;
  // A fragment thread (scalar_interp_fragment.h): its pixel interpolator answers the
  // interpolator messages, and attributes are addressed in 16-byte setup values (number x 16 +
  // offset); without it the interpolator is a fake and attributes are bytes at their offset.
  const scalar_interp_fragment *fragment = nullptr;
};

struct scalar_interp_result {
  bool ok = false;
  std::string message; // why the run stopped, naming the instruction
  uint64_t steps = 0;
  scalar_interp_state state;
};

scalar_interp_result scalar_interp_run(const scalar_program &program,
                                       const scalar_interp_config &config);

// The threads of one workgroup (a compute workgroup, a tessellation-control patch) running the
// program in lockstep up to each barrier: thread 0 runs until its barrier message, then thread
// 1, and so on, and all go on past the barrier once every thread reached it. The configurations
// may share their memory (shared memory and buffers); their barrier hooks are replaced. A
// thread that ends while others wait at a barrier, or a run whose threads pass different
// numbers of barriers, fails every thread's result.
std::vector<scalar_interp_result>
scalar_interp_run_workgroup(const scalar_program &program,
                            const std::vector<scalar_interp_config> &threads);

// Element e (of size bytes) of virtual register nr in a state, as raw bits; component c of a
// value at width w is element c x w + channel for packed 4-byte data.
uint64_t scalar_interp_vgrf_element(const scalar_interp_state &s, uint32_t nr, unsigned bytes,
                                    unsigned e);

// Dword d of the URB entry of a handle, and whether a write reached it.
uint32_t scalar_interp_urb_dword(const scalar_interp_state &s, uint32_t handle, unsigned d);
bool scalar_interp_urb_written(const scalar_interp_state &s, uint32_t handle, unsigned d);

// ---- Allocated programs (scalar_interp_scratch.cpp) ------------------------------------------

// A program after register allocation, whose VGRF operands name hardware registers, in the form
// the interpreter runs: each instruction copied with its VGRF operands moved into one virtual
// register 0 of the 128 hardware registers (register n at byte 32 n of it), so that writes of
// one register reach every operand that overlaps it. The fill and spill messages move whole
// registers between it and the thread's scratch memory, channel by channel where masked.
struct scalar_allocated_program {
  std::vector<pav_scalar_insn> insns;
  std::vector<std::vector<pav_scalar_reg>> srcs;
  scalar_program program;
};
void scalar_program_allocated(const pav_backend_shader *shader, unsigned dispatch_width,
                              scalar_allocated_program *out);
// The bytes of registers hardware registers from reg in a run's state, and which were written.
std::vector<uint8_t> scalar_interp_hw_bytes(const scalar_interp_state &s, unsigned reg,
                                            unsigned bytes, std::vector<uint8_t> *written);

// ---- Differential mode ----------------------------------------------------------------------

// Runs a program and a transformed copy on the same random inputs and compares what they
// leave behind.
struct scalar_diff_spec {
  std::vector<uint32_t> input_vgrfs;  // filled with the same random bytes in both programs
  std::vector<uint32_t> output_vgrfs; // compared byte by byte (written-ness included)
  unsigned grf_input_regs = 0;        // fixed registers 0 to n - 1 random
  unsigned uniform_bytes = 0;         // random push constants
  unsigned attr_bytes = 0;            // random attributes
  bool compare_flags = false;
  bool compare_mrf = false; // the message registers, byte by byte
  bool random_exec_mask = false; // random non-zero masks instead of all channels
  unsigned element_bytes = 4;    // the data size used to name the differing channel
  unsigned runs = 16;
  uint64_t seed = 1;
  unsigned verx10 = 80;
};

struct scalar_diff_result {
  bool same = false;
  // The first difference ("run 3 (mask 0x..): vgrf4 register 1 channel 2 ...") or why a run
  // stopped.
  std::string message;
};

scalar_diff_result scalar_interp_diff(const scalar_program &a, const scalar_program &b,
                                      const scalar_diff_spec &spec);

// ---- Assembler ------------------------------------------------------------------------------

// Reads instruction lines in the text form of the scalar instruction dump into the shader's
// flat instruction list (listing prefixes "{ n}  n:" and indentation are skipped, as are empty
// lines, lines starting with '#' and the "Maximum" line). Virtual registers are allocated up to
// the largest number named, each as large as its largest access or as a ".vgrf N SIZE" line
// says. Beyond the dump's form it takes sub-registers and regions of fixed registers
// ("g2.4<0;1,0>:F"), the any/all predicate forms ("(+f0.0.any8h)") and lines without a
// destination (flow instructions, whose BAD destination the dump prints). Returns false with a
// message naming the line when a line cannot be read.
bool scalar_asm(pav_backend_shader *shader, unsigned dispatch_width, const char *text,
                std::string *error);
