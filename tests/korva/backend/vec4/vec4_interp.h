// An interpreter of the vec4 IR for tests: the oracle of the vec4 passes and of the translation
// into the vec4 IR. It runs a program in SIMD4x2: channels 0-3 are the x, y, z and w components
// of the first vertex (patch, primitive), channels 4-7 those of the second. It is written from
// the instruction format and the meaning of each opcode alone and shares no code with the
// passes it checks (only the instruction records, the opcode numbers and the value rules of
// interp_rules.h, which the scalar-IR interpreter follows too).
//
// Operands. A source of channel ch (half h = ch / 4, component c = ch % 4) reads element
// 4h + swz(swizzle, c) of its register: at byte offset + element x type size of a virtual
// register, an attribute register (ATTR n: 32 bytes each) or a message register; a UNIFORM
// reads component swz(swizzle, c) of the vec4 at byte 16n + offset of the push constants, the
// same for both halves; an immediate gives every channel its value (VF: byte c, since an
// immediate has no swizzle).
// unpack_flags_simd4x2 writes f0.0's bits 0-3 into dword 0 and bits 4-7 into dword 4 of its
// destination (each half's x component).
// A destination writes the components of its write mask. Fixed registers (GRF, and VGRF after
// allocation, when the numbers are hardware registers) are read through their align16 region:
// element 4h x (vertical stride 0 or 4) + the swizzled component, from the sub-register on.
// A three-source instruction reads a fixed register of vertical stride 0 as one replicated
// 32-bit scalar at its sub-register (the swizzle is not applied).
// Message registers are 24 registers of their own (generation 6 has 24, earlier ones 16), or
// general registers 112 to 127 after allocation from generation 7. Execution size 4 covers one half (group 0 or 4), 8 both; at
// size 4 the channels address the operand's region from its first element whatever the group.
//
// Modifiers, flags and predicates: negate and abs; saturate and conversions by the shared
// rules; the flag register (f0.0, f0.1, f1.0, f1.1, 8 bits used each) is written per enabled
// channel under a conditional modifier; predicates read it regardless of the execution mask:
// normal (the channel's bit), .x to .w (the half's bit of that component), .any4h and .all4h
// (the half's four bits), each invertible.
//
// Below generation 8 a mul of two 32-bit integers into a register multiplies by the low 16 bits
// of source 1 (source 0 before generation 7), as the hardware does; into the accumulator it
// keeps the full product. mov_bytes converts the low byte of each 32-bit component.
//
// The accumulator (ARF 32) holds one 64-bit value per channel: mul writing it keeps the full
// product of integer operands; mach writes the high 32 bits of the signed (or unsigned, by the
// first source's type) 64-bit product and leaves the low ones in the accumulator; addc and subb
// leave the carry and borrow there. mac adds to it.
//
// Structured flow (if/else/endif, do/while, break, continue) keeps a mask per channel; an if
// whose condition holds in no channel jumps to its else or endif, a loop ends when no channel
// is left in it.
//
// Models: the push constants and attributes above; URB memory (entries by handle, 16-byte slots;
// a write's data register k goes to slot 2 x (global offset plus, with per-slot offsets, header
// dword 3 or 4) + k, the offsets counting 32-byte pairs of slots, except tcs_urb_write, whose
// offsets count slots; the handles of the two halves in header dwords 0 and 1; channel masks in
// bits 8-11 and 12-15 of header dword 5; an OWord write stores one 16-byte oword a half, its
// offsets counting owords; the header arithmetic of the geometry and tessellation visitors is
// vec4_interp_headers.h's), with vs_urb_write, gs_urb_write, gs_urb_write_allocate
// (a new handle from a counter), gs_thread_end, urb_read (offsets in slots), tcs_urb_write;
// the header's dword 2 of each URB entry's last write is kept (generation 6: the vertex's
// flags word), and so is the header of every ff_sync and thread end. ff_sync builds its header
// in its message register (dword 0 = source 1's dword 0, dword 1 = source 0's, an immediate
// giving its value), answers a new handle into dst.0 and the header's dword 0, and the
// streamed-vertex indices of the configuration into dwords 0 to 3 of source 1 when that is a
// register; gs_svb_set_dst_index puts dword sol_vertex of its source into dword 5 of its
// destination, and gs_svb_write stores the four dwords of source 0 (through its swizzle) as
// vertex dword 5 of its destination of binding sol_binding; per-thread scratch in 16-byte units from generation 6 (bytes
// before; a write stores the components of its write mask); pull constants by surface (pull_constant_load: byte offsets; pull_constant_load_gfx7:
// a byte offset of a 16-byte row per half, dwords 0 and 4 of source 1); an untyped-surface byte buffer
// (address per half in dword 0 and 4 of the payload's first register, data in the following
// ones; on generation 7 writes and atomics take one register per component, each half's value
// in dwords 0 and 4 of it; a surface index in a register is read from channel 0) with atomics; a fake texture unit that decodes each sampler message's parameters by its
// type and answers a known function of them, or reads the configured textures' texels; the timestamp (ARF 0xc0); zero_oob_push_regs after
// allocation, clearing the checked pushed registers its mask words leave out
// (vec4_interp_push.cpp); and tessellation-control
// instances run in lockstep, each up to the next barrier.
//
// The run stops with a message, never guessing, on an opcode or operand form it does not model
// (named), a read outside a register file or a model's memory, a read of VGRF bytes nothing
// wrote by an enabled channel, unbalanced flow, or the step limit.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "interp.h"
#include "korva/backend/vec4/ir/pav_vec4_ir.h"

namespace pav {
class vec4_visitor;
}

struct vec4_program {
  std::vector<uint32_t> vgrf_sizes;
  std::vector<const pav_vec4_insn *> insns;
  // After register allocation: VGRF numbers are hardware registers of the 128-register file.
  bool allocated = false;
};

// The instructions of the visitor's flat list (or of its blocks once the graph exists).
vec4_program vec4_program_of(const pav::vec4_visitor *v, bool allocated = false);

inline constexpr unsigned VEC4_INTERP_GRF_REGS = 128;
inline constexpr unsigned VEC4_INTERP_MRF_REGS = 24;

// A fake texture unit's answer for one half: the message's opcode, surface and sampler, and the
// parameters it decoded (coordinates, lod or bias, comparison, array index, sample).
struct vec4_tex_request {
  unsigned opcode, surface, sampler, half;
  float coord[4];   // u, v, r, array index (integers for txf and txf_cms as their bits)
  float lod;        // lod (txl, txf), bias (txb) or 0
  float shadow_ref; // the comparison value of shadow messages, else 0
};

struct vec4_interp_state {
  std::vector<std::vector<uint8_t>> vgrf;
  std::vector<std::vector<uint8_t>> vgrf_written;
  std::vector<uint8_t> grf = std::vector<uint8_t>(VEC4_INTERP_GRF_REGS * 32);
  std::vector<uint8_t> mrf = std::vector<uint8_t>(VEC4_INTERP_MRF_REGS * 32);
  uint8_t flags[4] = {}; // f0.0, f0.1, f1.0, f1.1: bit ch of each
  int64_t acc[8] = {};
  bool acc_written[8] = {};
  // URB entries by handle: 16-byte slots, grown as written; the slots each write touched.
  std::map<uint32_t, std::vector<uint8_t>> urb;
  uint32_t next_urb_handle = 0x100;
  std::vector<uint8_t> scratch;
  std::map<uint32_t, std::vector<uint8_t>> surfaces; // untyped buffers by binding index
  // Stream output: per binding the vertices written (four dwords each) at their index.
  std::map<uint32_t, std::map<uint32_t, std::vector<uint32_t>>> stream_out;
  // The header's dword 2 of the last write into each URB entry, by handle.
  std::map<uint32_t, uint32_t> urb_header_dword2;
  // The eight header dwords of each ff_sync and of the thread end as they were sent, and the
  // thread end's URB write flags.
  std::vector<std::vector<uint32_t>> ff_sync_headers;
  std::vector<uint32_t> thread_end_header;
  uint32_t thread_end_flags = 0;
  bool ended = false; // a thread end ran
  std::vector<vec4_tex_request> tex_requests;
};

struct vec4_interp_config {
  unsigned verx10 = 70;
  uint8_t exec_mask = 0xff; // enabled channels
  uint64_t max_steps = 100000;
  std::map<uint32_t, std::vector<uint8_t>> vgrf_init; // count as written
  std::vector<uint8_t> grf_init;                      // the payload, from g0
  std::vector<uint8_t> uniforms;                      // push constants, 16 bytes a slot
  std::vector<uint8_t> attrs;                         // 32 bytes an attribute register
  uint8_t flags[4] = {};
  std::map<uint32_t, std::vector<uint8_t>> urb;       // URB entries before the run
  uint32_t streamed_vertex_indices[4] = {};           // what ff_sync answers in dwords 1 to 4
  std::map<uint32_t, std::vector<uint8_t>> pull_constants; // constant buffers by surface
  std::map<uint32_t, std::vector<uint8_t>> surfaces;  // untyped buffers by binding index
  uint32_t scratch_bytes = 0;
  uint64_t timestamp = 0x1234;
  // The size txs and sampleinfo answer: width, height, depth and levels.
  uint32_t texture_size[4] = {16, 8, 1, 5};
  // Textures by surface index. With any, sampler messages decode their parameters by message
  // type and generation and read these texels as the shader-IR interpreter's texture unit does
  // (the same tables, so both interpreters see the same texels), and a surface without a
  // texture stops the run; without, the unit answers vec4_fake_texel and texture_size.
  std::map<uint32_t, interp_texture> textures;
  // Tessellation control: instances run in lockstep; instance i sees its number in every
  // channel of ATTR register tcs_instance_attr (when set), written before the run.
  unsigned tcs_instances = 1;
  int tcs_instance_attr = -1;
  // The program data zero_oob_push_regs reads (vec4_interp_push.h): the pushed registers it
  // checks and the first of them.
  uint64_t range_check_push_regs = 0;
  unsigned push_start = 0;
};

struct vec4_interp_result {
  bool ok = false;
  std::string message;
  uint64_t steps = 0;
  std::vector<vec4_interp_state> instances; // one per tessellation-control instance
  vec4_interp_state &state() { return instances.at(0); }
};

vec4_interp_result vec4_interp_run(const vec4_program &program, const vec4_interp_config &config);

// The texel the fake texture unit returns for component c of a request: a known function of
// its parameters that the tests compute too.
float vec4_fake_texel(const vec4_tex_request &r, unsigned c);

// Element e (of the given size) of virtual register nr.
uint64_t vec4_interp_vgrf_element(const vec4_interp_state &s, uint32_t nr, unsigned bytes,
                                  unsigned e);

// ---- Differential helper --------------------------------------------------------------------

struct vec4_diff_spec {
  std::vector<uint32_t> input_vgrfs;  // the same random bytes in both programs
  std::vector<uint32_t> output_vgrfs; // compared element by element (written-ness included)
  unsigned uniform_bytes = 0;
  unsigned attr_bytes = 0;
  bool compare_flags = false;
  bool compare_urb = false;
  bool compare_mrf = false;      // the message registers, byte by byte
  bool random_exec_mask = false; // random non-zero masks, half by half
  unsigned element_bytes = 4;
  unsigned runs = 16;
  uint64_t seed = 1;
  unsigned verx10 = 70;
};

struct vec4_diff_result {
  bool same = false;
  // The first difference, naming the run, the register, the half and component, or why a run
  // stopped.
  std::string message;
};

vec4_diff_result vec4_interp_diff(const vec4_program &before, const vec4_program &after,
                                  const vec4_diff_spec &spec);
