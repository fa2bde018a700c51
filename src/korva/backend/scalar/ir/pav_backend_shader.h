// The base class of both back-end visitors (the scalar pav_fs_visitor and the vec4
// pav::vec4_visitor): what every compile of one shader at one dispatch width needs (compiler,
// device, shader IR, program data, memory context, instruction list, control-flow graph, the
// cached dominator tree, the virtual-register allocator and the failure state), the analysis
// invalidation mask, the opcode names and predicates both IRs share, the immediate operations and
// the small maps of translation.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/isa/pav_native_insn.h"
#include "korva/backend/pav_program_info.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"

// ---- Analysis invalidation -----------------------------------------------------------------

// What a pass changed, handed to drop_analyses; passes name the bits by constant.
enum pav_analysis_mask : uint32_t {
  PAV_ANALYSIS_INSN_IDENTITY = 0x1,  // instructions added, removed or reordered
  PAV_ANALYSIS_INSN_DETAIL = 0x2,    // instruction fields changed without changing data flow
  PAV_ANALYSIS_INSN_DATA_FLOW = 0x4, // sources or destinations changed
  PAV_ANALYSIS_VARIABLES = 0x8,      // virtual registers created, split or renumbered
  PAV_ANALYSIS_BLOCKS = 0x10,        // blocks or edges of the control-flow graph changed
  PAV_ANALYSIS_INSNS = 0x7,          // the three instruction bits
};

constexpr pav_analysis_mask operator|(pav_analysis_mask a, pav_analysis_mask b) {
  return pav_analysis_mask(uint32_t(a) | uint32_t(b));
}

// Both IRs drop their live variables when instructions, data flow or variables changed.
constexpr bool pav_analysis_drops_liveness(pav_analysis_mask mask) {
  return (mask & (PAV_ANALYSIS_INSN_IDENTITY | PAV_ANALYSIS_INSN_DATA_FLOW |
                  PAV_ANALYSIS_VARIABLES)) != 0;
}

// A lazily built analysis: the shader it analyses and the analysis, null until first asked for.
template <typename T>
struct pav_analysis_holder {
  pav_backend_shader *owner;
  T *object;
};

// ---- Virtual registers ---------------------------------------------------------------------

// Virtual register numbers index both arrays; registers are never freed one by one.
struct pav_vgrf_alloc {
  uint32_t *sizes;   // hardware registers per virtual register
  uint32_t *offsets; // the running sum of the sizes before each register
  uint32_t count;
  uint32_t total_size;
  uint32_t capacity;
};

// The number of a new virtual register of size hardware registers; the arrays grow to
// max(16, 2 x capacity) entries when full.
uint32_t pav_vgrf_alloc_new(pav_vgrf_alloc *alloc, uint32_t size);

// ---- The shader base -----------------------------------------------------------------------

// Virtual operations in slot order: the two destructors, dump_insn, dump_insns, drop_analyses.
class pav_backend_shader {
public:
  virtual ~pav_backend_shader();
  // Prints one instruction of the visitor's own IR.
  virtual void dump_insn(const pav_ir_insn *insn, FILE *stream) = 0;
  virtual void dump_insns(FILE *stream);
  virtual void drop_analyses(pav_analysis_mask mask);

  const pav_compiler *compiler;
  void *log_data; // handed back to the compiler's log callbacks
  const korva_device_info *devinfo;
  nir_shader_ir *nir;
  pav_program_info *prog_data;
  void *mem_ctx; // instructions, the control-flow graph and strings live in it
  nir_seq_list instructions; // until the control-flow graph exists
  pav_cfg *cfg;              // null until pav_backend_shader_ensure_cfg
  pav_analysis_holder<pav_idom_tree> idom_analysis;
  uint32_t stage; // 0 vertex, 1 tessellation control, 2 tessellation evaluation, 3 geometry,
                  // 4 fragment, 5 compute
  bool debug_enabled;
  pav_vgrf_alloc alloc;
  // The first failure of the compile (pav_fs_fail, pav_vec4_visitor_fail); both visitors and
  // the vec4 pass driver read this one pair.
  bool failed;
  const char *fail_message; // in mem_ctx; null until the compile fails

protected:
  pav_backend_shader() = default;
};

// Sets the base part: devinfo from the compiler, mem_ctx and log_data from the request, stage
// from the shader IR; empty instruction list and allocator, no graph, no dominator tree, not
// failed.
void pav_backend_shader_init(pav_backend_shader *shader, const pav_compiler *compiler,
                             const pav_compile_request *request, nir_shader_ir *nir,
                             pav_program_info *prog_data, bool debug_enabled);
// Frees the allocator's arrays and the cached dominator tree.
void pav_backend_shader_dtor(pav_backend_shader *shader);
// Records the first failure of the compile: fail_message becomes "<prefix><stage> compile failed:
// <message>\n" in mem_ctx (the stage's short name), printed to standard error under the debug
// flag; a later failure changes nothing.
void pav_backend_shader_vfail(pav_backend_shader *shader, const char *prefix, const char *format,
                              va_list args) __attribute__((format(printf, 3, 0)));
// Every instruction through dump_insn, in block order once the graph exists, each after its
// index ("%4d: ") unless the optimizer debug flag is set.
void pav_backend_shader_dump_insns(pav_backend_shader *shader, FILE *stream);
// Drops the dominator tree on PAV_ANALYSIS_BLOCKS.
void pav_backend_shader_drop_analyses(pav_backend_shader *shader, pav_analysis_mask mask);
// dump_insns into the file at path, or to standard error.
void pav_backend_shader_dump_to_path(pav_backend_shader *shader, const char *path);
void pav_backend_shader_ensure_cfg(pav_backend_shader *shader);
// Makes an application-chosen name safe as part of a dump file's name: separators and ".."
// become '_', so that the file cannot land outside the dump folder.
void pav_dump_name_make_safe(char *name);
// The dominator tree of the shader's graph, built on first use and cached in idom_analysis until
// drop_analyses drops it; the graph must exist.
const pav_idom_tree *pav_backend_shader_idom(pav_backend_shader *shader);

inline void pav_backend_shader::dump_insns(FILE *stream) { pav_backend_shader_dump_insns(this, stream); }
inline void pav_backend_shader::drop_analyses(pav_analysis_mask mask) {
  pav_backend_shader_drop_analyses(this, mask);
}

// ---- Opcodes -------------------------------------------------------------------------------

// The printed name of any opcode 0 to 234 on the device of isa.
const char *pav_opcode_name(const pav_isa_info *isa, unsigned opcode);

bool pav_insn_operands_commute(const pav_ir_insn *insn);
bool pav_insn_is_three_source(const pav_ir_insn *insn, const pav_compiler *compiler);
bool pav_insn_is_math(const pav_ir_insn *insn);
bool pav_insn_begins_nesting(const pav_ir_insn *insn);
bool pav_insn_ends_nesting(const pav_ir_insn *insn);
bool pav_insn_is_flow_control(const pav_ir_insn *insn);
bool pav_insn_reads_indexed_channel(const pav_ir_insn *insn);
bool pav_insn_accepts_src_modifiers(const pav_ir_insn *insn);
bool pav_insn_can_saturate(const pav_ir_insn *insn);
bool pav_insn_can_do_cmod(const pav_ir_insn *insn);
bool pav_insn_reads_acc_implicitly(const pav_ir_insn *insn);
bool pav_insn_writes_acc(const pav_ir_insn *insn, const korva_device_info *devinfo);
bool pav_insn_has_visible_effects(const pav_ir_insn *insn);
bool pav_insn_is_volatile(const pav_ir_insn *insn);

// ---- Registers and immediates --------------------------------------------------------------

bool pav_reg_is_imm_zero(const pav_hw_reg &reg);
bool pav_reg_is_imm_one(const pav_hw_reg &reg);
bool pav_reg_is_imm_minus_one(const pav_hw_reg &reg);
bool pav_reg_is_null_arf(const pav_hw_reg &reg);
bool pav_reg_is_accumulator(const pav_hw_reg &reg);

// Rewrite an immediate's value in place by type; false when the type has no such rewrite (and,
// for saturation, when the value did not change).
bool pav_imm_negate_in_place(unsigned type, pav_hw_reg *reg);
bool pav_imm_abs_in_place(unsigned type, pav_hw_reg *reg);
bool pav_imm_saturate_in_place(unsigned type, pav_hw_reg *reg);

// ---- Maps ----------------------------------------------------------------------------------

// The register type of a GLSL type's base kind (an array by its element type).
unsigned pav_reg_type_for_glsl_base(const glsl_type *type);
// The hardware math function of a math opcode (rcp 1 ... int_rem 13).
unsigned pav_math_function_for_opcode(unsigned opcode);
// The constant texel offsets of a texture source as 4-bit fields (component 0 in bits 11-8);
// false, bits untouched, when the source is not constant or a component lies outside -8..7.
bool pav_tex_const_offset_bits(const nir_tex_insn *tex, unsigned src, uint32_t *bits);
