// The back-end compiler object of one device (generations 4 to 8), its configuration value for
// the shader disk cache, the per-stage key and program-data sizes, and relocation patching.
#pragma once

#include <cstdint>

#include "korva/backend/pav_nir_options.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/devinfo/korva_device_info.h"

inline constexpr unsigned PAV_NUM_STAGES = 15; // IR stage numbering: 0 vertex ... 14 kernel
inline constexpr unsigned PAV_NUM_SCALAR_REG_SETS = 3; // SIMD8, SIMD16, SIMD32

typedef void (*pav_shader_log_fn)(void *data, unsigned *id, const char *format, ...)
  __attribute__((format(printf, 3, 4)));

struct pav_compiler {
  const korva_device_info *devinfo;
  pav_isa_info isa;
  void *vec4_reg_set;        // generations below 8 only
  void *vec4_reg_class_table;
  void *scalar_reg_sets[PAV_NUM_SCALAR_REG_SETS];
  pav_shader_log_fn shader_debug_log;
  pav_shader_log_fn shader_perf_log;
  bool scalar_stage[PAV_NUM_STAGES];
  nir_compiler_options *nir_options[PAV_NUM_STAGES];
  bool precise_trig;
  bool push_range_slot_reserved;
  bool early_lowering_extra_pass;
  bool is_gen40;
  // Moved constants may live in the program's constant data (the driver's constant-data slot
  // serves them); false at creation, set by the driver.
  bool supports_shader_constants;
  // The scalar allocator spills this many more registers per round once it has spilled as
  // many (0: one at a time); 0 at creation, set by a client.
  uint32_t spilling_rate;
  // A program the ISA validator rejects fails its compile; a client that lists encodings on
  // purpose (the generators' own tests) keeps it instead. False at creation.
  bool keep_invalid_programs;
};

// A new compiler as a memory context of its own under parent (null: a root), or null when an
// allocation fails.
pav_compiler *pav_compiler_create(void *parent, const korva_device_info *devinfo);

// Bits 0 to 25: the switches that change generated code (see the table in the source).
uint64_t pav_compiler_config_value(const pav_compiler *compiler);

// Byte sizes of the per-stage program key (stages 0 to 5) and program data (0 to 5 and 14);
// 0 outside the contract.
uint32_t pav_program_key_size(unsigned stage);
uint32_t pav_program_info_size(unsigned stage);

// Relocations of a compiled program.
enum pav_reloc_kind : uint32_t {
  PAV_RELOC_U32 = 0,
  PAV_RELOC_MOV_IMM = 1, // any value but 0
};

struct pav_shader_reloc {
  uint32_t id;
  uint32_t kind;
  uint32_t offset; // bytes into the program
  uint32_t delta;
};

struct pav_reloc_value {
  uint32_t id;
  uint32_t value;
};

// The part of every stage's program data that relocation patching reads.
struct pav_program_info_common {
  uint32_t program_size; // bytes of the program the relocations apply to
  uint32_t num_relocs;
  const pav_shader_reloc *relocs;
};

// Patches the program in place: each relocation takes the first value of its id plus its delta;
// relocations without a value, or whose target lies outside program_size, are left alone.
void pav_apply_relocs(const pav_isa_info *isa, void *program, const pav_program_info_common *info,
                      const pav_reloc_value *values, uint32_t num_values);

// Register-set builders of the scalar and vec4 back ends, called by pav_compiler_create.
void pav_fs_ra_build_reg_sets(pav_compiler *compiler);
void pav_vec4_ra_build_reg_set(pav_compiler *compiler);
