// The emission context of one program: the growing instruction store, the stack of default
// instruction states stamped into every new instruction, the if and loop stacks of flow
// control, the relocation list, and the binary dump and override of finished programs.
#pragma once

#include <cstdint>

#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/isa/pav_native_insn.h"
#include "korva/backend/isa/pav_opcodes.h"

// The state stamped into each new instruction.
struct pav_eu_default_state {
  // Byte 0.
  uint8_t exec_size : 3;
  uint8_t group : 5;
  // Byte 1.
  uint8_t compressed : 1;
  uint8_t mask_control : 1;
  uint8_t saturate : 1;
  uint8_t access_mode : 1;
  uint8_t predicate : 4;
  // Byte 2.
  uint8_t pred_inv : 1;
  uint8_t flag_subreg : 2; // register * 2 + subregister
  uint8_t acc_wr_control : 1;
  uint8_t pad : 4;
};
static_assert(sizeof(pav_eu_default_state) == 3);

inline constexpr unsigned PAV_EU_MAX_INSN_STACK = 5;

struct pav_eu_codegen {
  pav_native_insn *store;
  uint32_t store_size; // capacity in instructions
  uint32_t nr_insn;
  uint32_t next_insn_offset; // bytes
  void *mem_ctx;

  pav_eu_default_state stack[PAV_EU_MAX_INSN_STACK];
  pav_eu_default_state *current;
  // What appends stamped from the default state (every field of it, the opcode left clear),
  // kept by the state and operand form they were stamped for (key 0: nothing yet), in slots
  // chosen by a hash of the key: an append in a state met recently copies its stamp instead of
  // setting each field again.
  static constexpr unsigned STAMP_SLOTS = 32;
  pav_native_insn stamps[STAMP_SLOTS];
  uint32_t stamp_keys[STAMP_SLOTS];

  bool automatic_exec_sizes;
  bool single_program_flow;
  const pav_isa_info *isa;
  const korva_device_info *devinfo;

  // Open IF and ELSE instructions, and beside each the last relay of its parked channels (the
  // index of the relay's second ELSE; -1 for none), see pav_eu_keep_jumps_in_reach.
  int32_t *if_stack;
  int32_t *if_relay;
  int32_t if_stack_depth;
  int32_t if_stack_array_size;

  // Open loops, and the IFs opened inside each loop level.
  int32_t *loop_stack;
  int32_t *if_depth_in_loop;
  int32_t loop_stack_depth;
  int32_t loop_stack_array_size;

  pav_shader_reloc *relocs;
  uint32_t num_relocs;
  uint32_t reloc_array_size;

  // The first operand type the generation has no encoding for, as text; empty while every
  // operand so far encoded. The instruction still goes into the store with a wrong type field,
  // so a generator that finds this set must fail the compile instead of handing out the program.
  char encode_error[96];
  // That failure is a jump beyond its field: the same program at a narrower width may fit.
  bool jump_out_of_reach;
};

void pav_eu_codegen_init(const pav_isa_info *isa, pav_eu_codegen *p, void *mem_ctx);
// Records an encoding failure (only the first is kept).
void pav_eu_note_encode_error(pav_eu_codegen *p, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The hardware code of an operand type; a type the generation cannot encode is recorded as an
// encoding failure and yields all ones.
uint32_t pav_eu_encode_type(pav_eu_codegen *p, unsigned file, unsigned type);
uint32_t pav_eu_encode_3src_type(pav_eu_codegen *p, unsigned type);
// Raises an internal compiler error with the recorded encoding failure, if there is one.
void pav_eu_check_encoding(const pav_eu_codegen *p);
// Appends an instruction of the IR opcode stamped with the default state; the pointer is valid
// until the next append.
pav_native_insn *pav_eu_next_insn(pav_eu_codegen *p, int ir_opcode);
const pav_native_insn *pav_eu_take_program(pav_eu_codegen *p, uint32_t *size);
const pav_shader_reloc *pav_eu_take_relocs(pav_eu_codegen *p, uint32_t *count);
// Adds a relocation to the list.
void pav_eu_add_reloc(pav_eu_codegen *p, uint32_t id, uint32_t kind, uint32_t offset, uint32_t delta);
// The instruction at an index of the store.
inline pav_native_insn *pav_eu_insn(pav_eu_codegen *p, int32_t index) { return &p->store[index]; }
// Grows the store to hold at least n instructions (next power of two).
void pav_eu_reserve(pav_eu_codegen *p, uint32_t n);

// Default state.
void pav_eu_default_exec_size(pav_eu_codegen *p, unsigned value);
void pav_eu_default_channel_group(pav_eu_codegen *p, unsigned group);
void pav_eu_default_compressed(pav_eu_codegen *p, bool value);
void pav_eu_default_compression_mode(pav_eu_codegen *p, unsigned mode);
void pav_eu_default_mask_control(pav_eu_codegen *p, unsigned value);
void pav_eu_default_saturate(pav_eu_codegen *p, bool enable);
void pav_eu_default_access_mode(pav_eu_codegen *p, unsigned access_mode);
void pav_eu_default_predicate(pav_eu_codegen *p, unsigned pc);
void pav_eu_default_predicate_inverse(pav_eu_codegen *p, bool predicate_inverse);
void pav_eu_default_flag_reg(pav_eu_codegen *p, unsigned reg, unsigned subreg);
void pav_eu_default_acc_write(pav_eu_codegen *p, bool value);
unsigned pav_eu_get_default_exec_size(const pav_eu_codegen *p);
unsigned pav_eu_get_default_group(const pav_eu_codegen *p);
unsigned pav_eu_get_default_access_mode(const pav_eu_codegen *p);
void pav_eu_push_state(pav_eu_codegen *p);
void pav_eu_pop_state(pav_eu_codegen *p);

// Instruction-level channel group and compression.
void pav_insn_set_group(const korva_device_info *devinfo, pav_native_insn *insn, unsigned group);
void pav_insn_set_compression(const korva_device_info *devinfo, pav_native_insn *insn, bool on);

// Binary dump and override. The dump directory is KORVA_SHADER_BIN_DUMP_PATH, read once per
// process; the override directory is KORVA_SHADER_ASM_READ_PATH, read at every call.
bool pav_eu_shader_dump_dir(void);
void pav_eu_dump_shader_binary(const void *assembly, uint32_t start_offset, uint32_t end_offset,
                               const char *identifier);
bool pav_eu_try_binary_override(pav_eu_codegen *p, uint32_t start_offset, const char *identifier);

// Condition modifiers and vector-float swizzles.
unsigned pav_cmod_inverse(unsigned cmod);
unsigned pav_cmod_swapped(unsigned cmod);
uint32_t pav_swizzle_vf_immediate(unsigned type, uint32_t value, unsigned swizzle);
