// The scalar IR of the back end: the register operand, the instruction header that the scalar
// and vec4 IRs share, the scalar instruction, and the builder that places new instructions; with
// the constructors, copy rules and per-instruction queries that the scalar passes, the register
// allocator, the scheduler and the code generator ask. One scalar instruction does the work of 8,
// 16 or 32 channels (the dispatch width).
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"
#include "korva/backend/isa/pav_native_insn.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_scalar_opcode_classes.h"

struct pav_bblock;
struct pav_compiler;
class pav_backend_shader;

// ---- Registers -----------------------------------------------------------------------------

// A register of the scalar IR: the hardware operand, the byte offset from the start of register
// nr (within the virtual register for VGRF, within the uniform area for UNIFORM), and the distance
// between consecutive channels in elements of the type (0: every channel reads the same element;
// 1: packed). A plain value, copied freely.
struct pav_scalar_reg {
  pav_hw_reg hw;
  uint16_t offset;
  uint8_t stride;
};
static_assert(sizeof(pav_scalar_reg) == 16);

constexpr pav_scalar_reg pav_scalar_reg_bad() {
  pav_scalar_reg r{};
  r.hw.type = PAV_TYPE_UD;
  r.hw.file = PAV_BAD_FILE;
  r.stride = 1;
  return r;
}

// The unused operand: file BAD, type UD, stride 1, every other field 0. Instructions without a
// destination have it there, and every unused source slot holds it.
inline constexpr pav_scalar_reg pav_bad_reg = pav_scalar_reg_bad();

// All fields 0, type UD, stride 1: the null architecture register.
void pav_scalar_reg_init_zeroed(pav_scalar_reg *r);
void pav_scalar_reg_init_bad(pav_scalar_reg *r);
// file, nr and type; stride 0 for UNIFORM, else 1.
void pav_scalar_reg_init(pav_scalar_reg *r, unsigned file, uint32_t nr, unsigned type);
void pav_scalar_reg_init_float(pav_scalar_reg *r, unsigned file, uint32_t nr);
// A copy of a hardware operand: offset 0, stride 1, but 0 for immediates other than VF, V and UV.
void pav_scalar_reg_from_hw(pav_scalar_reg *r, const pav_hw_reg &hw);

// Equal bits word, register number and region (or immediate) and offset; strides are not
// compared (the form the vec4 IR shares).
bool pav_scalar_reg_same_hw(const pav_scalar_reg &a, const pav_scalar_reg &b);
// pav_scalar_reg_same_hw and equal strides.
bool pav_scalar_reg_equal(const pav_scalar_reg &a, const pav_scalar_reg &b);
// a is -b, strides not compared: immediates of one bits word whose values are negations by type,
// or other registers whose bits words differ in negate alone; equal offsets.
bool pav_reg_negative_equals(const pav_scalar_reg &a, const pav_scalar_reg &b);
// pav_reg_negative_equals and equal strides.
bool pav_scalar_reg_negated_equal(const pav_scalar_reg &a, const pav_scalar_reg &b);
// The channels are adjacent: fixed registers by their region (<w;w,1>), MRF, VGRF and ATTR by a
// stride of 1, every other file always.
bool pav_scalar_reg_is_contiguous(const pav_scalar_reg &r);
// The bytes covered by n channels of r.
uint32_t pav_reg_region_span_bytes(const pav_scalar_reg &r, unsigned n);

// ---- Instructions --------------------------------------------------------------------------

// The instruction header of both back-end IRs. Its list links come first: the shader's
// instruction list until the control-flow graph exists, its block's list afterwards. In vec4
// instructions the predicate keeps the vec4 (align16) codes.
struct pav_ir_insn : nir_seq_link {
  const nir_insn *annotation_ir; // the shader-IR instruction it was emitted for, or null
  const char *annotation;        // shown in annotated dumps, or null
  uint8_t exec_size;             // channels: 1, 2, 4, 8, 16 or 32
  uint8_t group;                 // first channel within the dispatch: 0, 8, 16 or 24
  uint32_t offset;               // meaning fixed by the opcode: texel offset bits, scratch and URB offsets
  uint8_t mlen;                  // message length in registers
  int8_t base_mrf;               // first message register of an MRF message; -1 for none
  uint8_t target;                // render target of framebuffer writes
  uint8_t sfid;                  // shared function of a send (2: the sampler)
  uint32_t desc;                 // message descriptor of a send
  uint32_t size_written;         // bytes written to the destination
  uint32_t opcode;               // pav_opcode: native 0 to 76, virtual 77 to 234
  uint8_t cond_mod;              // pav_cond_mod
  uint8_t predicate;             // 0 none, 1 normal, 2 and up the any/all forms
  uint16_t predicate_inverse : 1;
  uint16_t writes_accumulator : 1;
  uint16_t no_mask : 1; // runs whatever the channel enables ("NoMask")
  uint16_t no_dep_clear : 1;
  uint16_t no_dep_check : 1;
  uint16_t saturate : 1;
  uint16_t shadow_compare : 1;
  uint16_t check_deps : 1; // the send is encoded as sendc
  uint16_t has_side_effects : 1;
  uint16_t is_volatile : 1;
  uint16_t predicate_trivial : 1; // the predicate enables every channel the execution mask enables
  uint16_t eot : 1;
  uint16_t flag_subreg : 3; // flag register n / 2, subregister n % 2
  uint16_t unused_flag : 1;
  uint8_t header_size; // header registers at the start of a message payload; 0: none
};

// A scalar instruction. Its source array belongs to it (max(sources, 3) entries, those beyond
// sources holding pav_bad_reg); instructions live in the shader's memory context with a
// destructor that frees the array (unless the array is the instruction's own slots, in its
// block: see pav_scalar_builder_emit).
struct pav_scalar_insn : pav_ir_insn {
  pav_scalar_reg dst; // pav_bad_reg when there is none
  pav_scalar_reg *src;
  uint8_t sources;
  uint8_t last_rt : 1;              // the framebuffer write that ends the render-target list
  uint8_t interp_noperspective : 1; // interpolation without perspective correction
  uint8_t unused_bits : 6;
  bool keep_trailing_zeros; // a sampler message whose trailing zero payload registers stay
};

// Constructors: opcode, exec_size, destination, sources, base_mrf -1 and size_written (the span
// of the destination for ARF, FIXED_GRF, MRF, VGRF and ATTR, else 0); everything else 0.
void pav_scalar_insn_init_op(pav_scalar_insn *i, unsigned opcode, unsigned exec_size);
void pav_scalar_insn_init_no_src(pav_scalar_insn *i, unsigned opcode, unsigned exec_size,
                                 const pav_scalar_reg &dst);
void pav_scalar_insn_init_1src(pav_scalar_insn *i, unsigned opcode, unsigned exec_size,
                               const pav_scalar_reg &dst, const pav_scalar_reg &s0);
void pav_scalar_insn_init_2src(pav_scalar_insn *i, unsigned opcode, unsigned exec_size,
                               const pav_scalar_reg &dst, const pav_scalar_reg &s0,
                               const pav_scalar_reg &s1);
void pav_scalar_insn_init_3src(pav_scalar_insn *i, unsigned opcode, unsigned exec_size,
                               const pav_scalar_reg &dst, const pav_scalar_reg &s0,
                               const pav_scalar_reg &s1, const pav_scalar_reg &s2);
void pav_scalar_insn_init_4src(pav_scalar_insn *i, unsigned opcode, unsigned exec_size,
                               const pav_scalar_reg &dst, const pav_scalar_reg s[4]);
void pav_scalar_insn_init_5src_nodst(pav_scalar_insn *i, unsigned opcode, unsigned exec_size,
                                     const pav_scalar_reg s[5]);
void pav_scalar_insn_init_with_srcs(pav_scalar_insn *i, unsigned opcode, unsigned exec_size,
                                    const pav_scalar_reg &dst, const pav_scalar_reg *s, unsigned n);

// A copy with a source array of its own; its list links mean nothing until it is inserted.
void pav_scalar_insn_copy(pav_scalar_insn *i, const pav_scalar_insn *from);
// n sources: the first min(old, n) kept, the others pav_bad_reg; nothing when n is unchanged.
void pav_scalar_insn_resize_srcs(pav_scalar_insn *i, unsigned n);
// Frees the source array (the instructions' destructor).
void pav_scalar_insn_free_srcs(pav_scalar_insn *i);

// ---- Builder -------------------------------------------------------------------------------

// Where and how new instructions are made. Every instruction emitted through it gets its group,
// annotation and IR instruction, and no_mask from force_writemask_all.
struct pav_scalar_builder {
  pav_backend_shader *shader;
  pav_bblock *block;    // null while the shader has no control-flow graph
  nir_seq_link *cursor; // new instructions go before it (a list's tail sentinel appends)
  uint32_t dispatch_width;
  uint32_t group;
  bool force_writemask_all;
  const char *annotation;
  const nir_insn *annotation_ir;
};

// A copy of insn made in the shader's memory context and inserted before the cursor; the
// caller's temporary keeps its own source array. An emitted instruction is one block with its
// source slots, so that emitting allocates once and freeing the shader frees no source array.
pav_scalar_insn *pav_scalar_builder_emit(const pav_scalar_builder *b, const pav_scalar_insn *insn);
// A new instruction of n sources at the builder's width, as the constructors make it, emitted
// without a temporary.
pav_scalar_insn *pav_scalar_builder_emit_new(const pav_scalar_builder *b, unsigned opcode,
                                             const pav_scalar_reg &dst, const pav_scalar_reg *s,
                                             unsigned n);
pav_scalar_insn *pav_scalar_builder_mov(const pav_scalar_builder *b, const pav_scalar_reg &dst,
                                        const pav_scalar_reg &src);
// Whether an operand of a math instruction must first be moved into a register: generation 6
// takes no immediates, uniforms or source modifiers in math, generation 7 no immediates.
bool pav_scalar_math_operand_needs_move(const korva_device_info *devinfo,
                                        const pav_scalar_reg &s);
// A two-source instruction at the builder's width; pow, int_quot and int_rem first get operands
// the generation can take.
pav_scalar_insn *pav_scalar_builder_emit_2src(const pav_scalar_builder *b, unsigned opcode,
                                              const pav_scalar_reg &dst, const pav_scalar_reg &s0,
                                              const pav_scalar_reg &s1);
// A read of virtual register vgrf into the null register that waits for its outstanding writes.
pav_scalar_insn *pav_scalar_builder_resolve_send_dependency(const pav_scalar_builder *b,
                                                            uint32_t vgrf);

// ---- Queries -------------------------------------------------------------------------------

unsigned pav_scalar_insn_src_components(const pav_scalar_insn *i, unsigned n);
unsigned pav_scalar_insn_src_bytes_read(const pav_scalar_insn *i, unsigned n);
unsigned pav_scalar_insn_src0_bytes_read(const pav_scalar_insn *i);
// Registers (4-byte slots for UNIFORM) read through source n. A virtual register read by an
// instruction whose sources are all plain (every native one and most virtual ones, see
// pav_opcode_reads_plain_sources), the most common source by far, is counted here inline, from
// its span and the gap its stride leaves behind the last element (the general count finds the
// same); every other source goes to the general count.
unsigned pav_scalar_insn_src_regs_read_general(const pav_scalar_insn *i, unsigned n);
inline unsigned pav_scalar_insn_src_regs_read(const pav_scalar_insn *i, unsigned n) {
  const pav_scalar_reg &r = i->src[n];
  if (r.hw.file != PAV_VGRF || n >= i->sources || i->opcode >= PAV_NUM_OPCODES ||
      !(pav_opcode_queries.bits[i->opcode] & PAV_OPCODE_PLAIN_SOURCES))
    return pav_scalar_insn_src_regs_read_general(i, n);
  const unsigned t = unsigned(pav_reg_type_byte_size(r.hw.type));
  const unsigned elements = i->exec_size * r.stride;
  const unsigned s = (elements > 1 ? elements : 1) * t;
  if (s == 0)
    return 0;
  const unsigned gap = r.stride ? (r.stride - 1u) * t : 0;
  return (32u + r.offset % 32u + s - (s < gap ? s : gap) - 1) / 32u;
}
// Registers the destination covers: from its byte offset within its first register, over
// size_written bytes less the gap a stride leaves behind the last element (a fixed register's
// step is its horizontal stride). Inline: every pass that tracks writes asks it of every
// instruction.
inline unsigned pav_scalar_insn_dst_regs_written(const pav_scalar_insn *i) {
  const pav_scalar_reg &d = i->dst;
  const bool fixed =
      d.hw.file == PAV_ARCHITECTURE_REGISTER_FILE || d.hw.file == PAV_GENERAL_REGISTER_FILE;
  unsigned step;
  if (fixed)
    step = d.hw.hstride ? 1u << (d.hw.hstride - 1) : 0;
  else
    step = d.stride;
  const unsigned gap = (step > 1 ? step - 1 : 0) * unsigned(pav_reg_type_byte_size(d.hw.type));
  const unsigned start = fixed ? d.offset + d.hw.subnr : d.offset;
  const unsigned bytes = i->size_written;
  return (start % 32u + bytes - (bytes < gap ? bytes : gap) + 32u - 1) / 32u;
}
// Bit k: flag byte k (f0.0 bytes 0-1, f0.1 2-3, f1.0 4-5, f1.1 6-7). Without a predicate only
// a source in the flag registers reads flags, so an instruction with neither a predicate nor a
// source in the architecture registers is answered inline; the others by the general form.
uint32_t pav_scalar_insn_flags_read_mask_general(const pav_scalar_insn *i,
                                                 const korva_device_info *devinfo);
inline uint32_t pav_scalar_insn_flags_read_mask(const pav_scalar_insn *i,
                                                const korva_device_info *devinfo) {
  if (!i->predicate) {
    bool reads_arf = false;
    for (unsigned n = 0; n < i->sources; n++)
      reads_arf |= i->src[n].hw.file == PAV_ARCHITECTURE_REGISTER_FILE;
    if (!reads_arf)
      return 0;
  }
  return pav_scalar_insn_flags_read_mask_general(i, devinfo);
}
// The flag bytes written. Without a conditional modifier only a few virtual opcodes and a
// destination in the architecture registers write flags; that common case is answered inline,
// the others by the general form.
uint32_t pav_scalar_insn_flags_written_mask_general(const pav_scalar_insn *i,
                                                    const korva_device_info *devinfo);
inline uint32_t pav_scalar_insn_flags_written_mask(const pav_scalar_insn *i,
                                                   const korva_device_info *devinfo) {
  if (!i->cond_mod && i->dst.hw.file != PAV_ARCHITECTURE_REGISTER_FILE &&
      i->opcode < PAV_NUM_OPCODES &&
      !(pav_opcode_queries.bits[i->opcode] & PAV_OPCODE_OWN_FLAG_WRITES))
    return 0;
  return pav_scalar_insn_flags_written_mask_general(i, devinfo);
}
unsigned pav_scalar_insn_implied_mrf_count(const pav_scalar_insn *i);
// Whether the instruction leaves some bytes of the registers its destination covers as they
// were: a predicate that is not trivial (but for sel), a destination not at a register's start,
// narrower than a register or not contiguous; a send or undef with a full predicate writes its
// size_written bytes whole. Inline for the passes that ask it of every instruction.
inline bool pav_scalar_insn_writes_partially(const pav_scalar_insn *i) {
  const bool full_predicate = !i->predicate || i->predicate_trivial;
  if (!full_predicate && i->opcode != PAV_OPCODE_SEL)
    return true;
  if (i->dst.offset % 32u != 0)
    return true;
  if (full_predicate) {
    if (i->opcode == PAV_OPCODE_VIRTUAL_SEND)
      return false;
    if (i->opcode == PAV_OPCODE_UNDEF)
      return i->size_written < 32u;
  }
  if (i->exec_size * unsigned(pav_reg_type_byte_size(i->dst.hw.type)) < 32u)
    return true;
  switch (i->dst.hw.file) {
  case PAV_ARCHITECTURE_REGISTER_FILE:
  case PAV_GENERAL_REGISTER_FILE:
    return !pav_scalar_reg_is_contiguous(i->dst);
  case PAV_MESSAGE_REGISTER_FILE:
  case PAV_VGRF:
  case PAV_ATTR:
    return i->dst.stride != 1;
  default:
    return false;
  }
}
bool pav_scalar_insn_payload_from_grf(const pav_scalar_insn *i);
bool pav_scalar_insn_src_is_control(const pav_scalar_insn *i, unsigned n);
bool pav_scalar_insn_src_is_payload(const pav_scalar_insn *i, unsigned n);
bool pav_scalar_insn_dst_src_hazard(const pav_scalar_insn *i);
bool pav_scalar_insn_accepts_src_modifiers(const pav_scalar_insn *i,
                                           const korva_device_info *devinfo);
bool pav_scalar_insn_can_do_cmod(const pav_scalar_insn *i);
// The execution type: the widest data source type (B and V read as W, UB and UV as UW, VF as F;
// a float type wins a tie), the destination's without data sources; a 2-byte type unlike the
// destination's is read as the hardware widens it (HF as F, anything into an HF destination as
// D).
unsigned pav_scalar_insn_exec_type(const pav_scalar_insn *i);
// The steps of that rule, for the vec4 IR too: the widest so far (-1 before the first data
// source) after one more source type, and the execution type from the widest and the
// destination type.
int pav_exec_type_widen(int best, unsigned type);
unsigned pav_exec_type_finish(int best, unsigned dst_type);
bool pav_scalar_insn_is_plain_copy(const pav_scalar_insn *i);
// The widest execution size the instruction may keep.
unsigned pav_scalar_insn_sampler_simd_width(const korva_device_info *devinfo,
                                            const pav_scalar_insn *i);
unsigned pav_scalar_insn_max_simd_width(const pav_compiler *compiler, const pav_scalar_insn *i);
