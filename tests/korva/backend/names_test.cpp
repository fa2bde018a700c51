// The back end's shared headers together in one translation unit (each one also compiles alone,
// see names.cmake): the record layouts the driver, the pipeline cache and the three compiler
// paths rely on, the analysis-mask values, the one opcode numbering and the device queries.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>

#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/isa/pav_device_caps.h"
#include "korva/backend/isa/pav_disasm.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/pav_program_info.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/prep/pav_nir_ubo_push_ranges.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/gen/pav_compile_entries.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/gen/pav_scalar_gen.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"
#include "korva/backend/vec4/ir/pav_vec4_ir.h"
#include "korva/backend/vec4/translate/pav_vec4_visitor.h"
#include "korva/backend/pav_vue_map.h"
#include "backend_devices.h"

namespace {

// Byte offset of a member of a record that derives from another (offsetof does not apply).
template <typename T, typename M>
size_t member_offset(const T &record, const M &member) {
  return size_t((const char *)&member - (const char *)&record);
}

// ---- Layouts -------------------------------------------------------------------------------

// The analysis bits, and the rule both IRs drop their live variables by.
static_assert(PAV_ANALYSIS_INSN_IDENTITY == 0x1 && PAV_ANALYSIS_INSN_DETAIL == 0x2 &&
              PAV_ANALYSIS_INSN_DATA_FLOW == 0x4 && PAV_ANALYSIS_VARIABLES == 0x8 &&
              PAV_ANALYSIS_BLOCKS == 0x10 && PAV_ANALYSIS_INSNS == 0x7);
static_assert((PAV_ANALYSIS_INSN_IDENTITY | PAV_ANALYSIS_INSN_DETAIL |
               PAV_ANALYSIS_INSN_DATA_FLOW) == PAV_ANALYSIS_INSNS);
static_assert(pav_analysis_drops_liveness(PAV_ANALYSIS_INSN_IDENTITY) &&
              pav_analysis_drops_liveness(PAV_ANALYSIS_INSN_DATA_FLOW) &&
              pav_analysis_drops_liveness(PAV_ANALYSIS_VARIABLES) &&
              !pav_analysis_drops_liveness(PAV_ANALYSIS_INSN_DETAIL) &&
              !pav_analysis_drops_liveness(PAV_ANALYSIS_BLOCKS) &&
              !pav_analysis_drops_liveness(PAV_ANALYSIS_INSN_DETAIL | PAV_ANALYSIS_BLOCKS));

// One numbering from 0 to 234.
static_assert(PAV_OPCODE_NOP == 76 && PAV_OPCODE_FB_WRITE == 77 && PAV_OPCODE_VIRTUAL_SEND == 90 &&
              PAV_OPCODE_LOAD_PAYLOAD == 122 && PAV_OPCODE_MEMORY_FENCE == 149 &&
              PAV_OPCODE_TCS_SRC0_0_1_0_IS_ZERO == 228 && PAV_OPCODE_READ_SR_REG == 234 &&
              PAV_NUM_OPCODES == 235 && PAV_NUM_NATIVE_OPCODES == 77);

static_assert(PAV_MRF_PAIRED_HALVES == 0x80 && PAV_PUSH_RANGE_UNIFORM_BASE == 0xfffc);

// Operands: three words of hardware operand, then the IR's own fields.
static_assert(sizeof(pav_hw_reg) == 12 && alignof(pav_hw_reg) == 4);
static_assert(sizeof(pav_scalar_reg) == 16 && offsetof(pav_scalar_reg, offset) == 12 &&
              offsetof(pav_scalar_reg, stride) == 14);

// The VUE map keeps one layout in every build: it travels inside program data.
static_assert(sizeof(pav_vue_map) == 256 && alignof(pav_vue_map) == 8);
static_assert(offsetof(pav_vue_map, separate_layout) == 8 &&
              offsetof(pav_vue_map, varying_slot) == 12 &&
              offsetof(pav_vue_map, slot_varying) == 124 && offsetof(pav_vue_map, slot_count) == 236 &&
              offsetof(pav_vue_map, position_slot_count) == 240 &&
              offsetof(pav_vue_map, patch_slot_count) == 244 &&
              offsetof(pav_vue_map, vertex_slot_count) == 248);

// Statistics: the ten words of one compiled program; the five figures handed to a generator.
static_assert(sizeof(pav_compile_stats) == 40 && offsetof(pav_compile_stats, max_dispatch_width) == 8 &&
              offsetof(pav_compile_stats, instructions) == 12 &&
              offsetof(pav_compile_stats, max_live_registers) == 36);
static_assert(offsetof(pav_shader_stats, promoted_constants) == sizeof(const char *));

// Program data within the contract sizes of every stage.
static_assert(offsetof(pav_vue_program_info, vue_map) == sizeof(pav_program_info) &&
              offsetof(pav_vue_program_info, include_vue_handles) == 344);
static_assert(offsetof(pav_tcs_program_info, instances) == 372 &&
              offsetof(pav_tcs_program_info, patch_threshold) == 376);
static_assert(sizeof(pav_vs_program_info) == 400 && sizeof(pav_tcs_program_info) == 384 &&
              sizeof(pav_tes_program_info) == 384 && sizeof(pav_gs_program_info) == 528 &&
              sizeof(pav_fragment_program_info) == 560 && sizeof(pav_compute_program_info) == 152);

// The sampler part of every key follows its first word.
static_assert(offsetof(pav_program_key, sampler) == 4 &&
              offsetof(pav_sampler_prog_key, gather_component_remap_mask) == 12);

// The header's list links come first, so that a list node is the instruction; the vec4
// operand is the three words of the hardware operand, its offset, then the relative address.
TEST(BackendNames, DerivedRecordLayouts) {
  pav_ir_insn insn = {};
  EXPECT_EQ((void *)static_cast<nir_seq_link *>(&insn), (void *)&insn);
  EXPECT_EQ(member_offset(insn, insn.annotation_ir), sizeof(nir_seq_link));
  pav_scalar_insn scalar = {};
  EXPECT_EQ(member_offset(scalar, scalar.dst), sizeof(pav_ir_insn));
  pav_vec4_src src = {};
  EXPECT_EQ(member_offset(src, src.offset), 12u);
  EXPECT_EQ(member_offset(src, src.rel_addr), 16u);
  pav_vec4_insn vec4 = {};
  EXPECT_EQ(member_offset(vec4, vec4.dst), sizeof(pav_ir_insn));
}

TEST(BackendNames, ProgramDataFitsTheContractSizes) {
  const struct {
    unsigned stage;
    size_t size;
  } cases[] = {
    {0, sizeof(pav_vs_program_info)},  {1, sizeof(pav_tcs_program_info)},
    {2, sizeof(pav_tes_program_info)}, {3, sizeof(pav_gs_program_info)},
    {4, sizeof(pav_fragment_program_info)}, {5, sizeof(pav_compute_program_info)},
  };
  for (const auto &c : cases) {
    EXPECT_LE(c.size, pav_program_info_size(c.stage)) << "stage " << c.stage;
    EXPECT_LE(c.size, PAV_MAX_PROGRAM_INFO_SIZE) << "stage " << c.stage;
  }
}

// The one-bit flags of the header are the 16-bit flag word the vec4 path reads by bit number:
// 0 predicate inversion, 1 accumulator write, 2 all channels, 5 saturate, 12-14 the flag
// subregister.
TEST(BackendNames, InstructionFlagBits) {
  pav_ir_insn probe = {};
  const size_t word = member_offset(probe, probe.predicate) + 1;
  auto flag_word = [&](void (*set)(pav_ir_insn *)) {
    pav_ir_insn insn;
    memset(&insn, 0, sizeof(insn));
    set(&insn);
    uint16_t bits;
    memcpy(&bits, (const uint8_t *)&insn + word, sizeof(bits));
    return bits;
  };
  EXPECT_EQ(flag_word([](pav_ir_insn *i) { i->predicate_inverse = 1; }), 1u << 0);
  EXPECT_EQ(flag_word([](pav_ir_insn *i) { i->writes_accumulator = 1; }), 1u << 1);
  EXPECT_EQ(flag_word([](pav_ir_insn *i) { i->no_mask = 1; }), 1u << 2);
  EXPECT_EQ(flag_word([](pav_ir_insn *i) { i->saturate = 1; }), 1u << 5);
  EXPECT_EQ(flag_word([](pav_ir_insn *i) { i->eot = 1; }), 1u << 11);
  EXPECT_EQ(flag_word([](pav_ir_insn *i) { i->flag_subreg = 7; }), 7u << 12);
  EXPECT_EQ(member_offset(probe, probe.header_size), word + 2);
}

TEST(BackendNames, BadRegister) {
  EXPECT_EQ(pav_bad_reg.hw.file, PAV_BAD_FILE);
  EXPECT_EQ(pav_bad_reg.hw.type, PAV_TYPE_UD);
  EXPECT_EQ(pav_bad_reg.stride, 1u);
  EXPECT_EQ(pav_bad_reg.offset, 0u);
  EXPECT_EQ(pav_bad_reg.hw.nr, 0u);
  EXPECT_EQ(pav_bad_reg.hw.hi, 0u);
}

// The 64-bit immediate spans words 2 and 3 of the 12-byte, 4-byte-aligned operand.
TEST(BackendNames, Imm64) {
  pav_hw_reg reg = pav_imm_ud(0);
  pav_hw_reg_set_imm64(reg, 0x123456789abcdef0ull);
  EXPECT_EQ(pav_hw_reg_imm64(reg), 0x123456789abcdef0ull);
  EXPECT_EQ(reg.ud, 0x9abcdef0u);
  EXPECT_EQ(reg.hi, 0x12345678u);
  EXPECT_EQ(reg.file, PAV_IMMEDIATE_VALUE);
}

// ---- Opcodes -------------------------------------------------------------------------------

// The enumerator of a printed name: capitals, runs of other characters one underscore.
std::string enumerator_for(const char *name) {
  std::string out;
  for (const char *c = name; *c; c++) {
    if (isalnum((unsigned char)*c))
      out += char(toupper((unsigned char)*c));
    else if (!out.empty() && out.back() != '_')
      out += '_';
  }
  while (!out.empty() && out.back() == '_')
    out.pop_back();
  return out;
}

TEST(BackendNames, VirtualOpcodesFollowTheirPrintedNames) {
  std::set<std::string> native;
  for (unsigned i = 0; i < pav_opcode_table_rows; i++)
    native.insert(pav_opcode_table[i].name);
  struct row {
    int value;
    const char *enumerator;
    const char *name;
  };
#define ROW(e, name, dst_write) {PAV_OPCODE_##e, #e, name},
  const row rows[] = {PAV_VIRTUAL_OPCODES(ROW)};
#undef ROW
  ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), size_t(PAV_NUM_OPCODES - PAV_NUM_NATIVE_OPCODES));
  std::set<std::string> seen;
  for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
    const row &r = rows[i];
    EXPECT_EQ(r.value, int(PAV_NUM_NATIVE_OPCODES + i)) << r.name;
    std::string want = enumerator_for(r.name);
    if (native.count(r.name))
      want = "VIRTUAL_" + want;
    EXPECT_EQ(want, r.enumerator) << r.name;
    EXPECT_TRUE(seen.insert(r.name).second) << r.name << " twice";
    EXPECT_STREQ(pav_virtual_opcode_name(r.value), r.name);
  }
  EXPECT_EQ(pav_virtual_opcode_name(PAV_OPCODE_NOP), nullptr);
  EXPECT_EQ(pav_virtual_opcode_name(PAV_NUM_OPCODES), nullptr);
  EXPECT_STREQ(pav_virtual_opcode_name(PAV_OPCODE_VIRTUAL_SEND), "send");
  EXPECT_STREQ(pav_virtual_opcode_name(PAV_OPCODE_TCS_SRC0_0_1_0_IS_ZERO), "tcs_src0<0,1,0>_is_zero");
}

// ---- Device queries ------------------------------------------------------------------------

TEST(BackendNames, DeviceQueries) {
  for (const backend_device &d : backend_devices()) {
    const korva_device_info &info = d.info;
    SCOPED_TRACE(d.name);
    // The plane instruction: from generation 4.5 on in the opcode table.
    EXPECT_EQ(pav_devinfo_has_pln(&info), info.verx10 >= 45);
    EXPECT_FALSE(pav_devinfo_has_simd16_3src(&info));
    EXPECT_FALSE(pav_devinfo_writes_acc_before_eot(&info));
    EXPECT_FALSE(pav_devinfo_keeps_cube_trailing_zeros(&info));
    EXPECT_FALSE(pav_devinfo_clamps_array_image_size(&info));
    EXPECT_FALSE(pav_devinfo_wide_a64_atomics(&info));
    EXPECT_FALSE(pav_devinfo_has_64dw_block_messages(&info));
    EXPECT_FALSE(pav_devinfo_urb_header_half_float_ones(&info));
  }
}

// The disassembler's message names, exported for the send lowering.
TEST(BackendNames, DisassemblerMessageNames) {
  const pav_disasm_msg_name_tables &t = pav_disasm_msg_names;
  EXPECT_EQ(t.dc0.count, 32u);
  EXPECT_STREQ(t.dc0.names[0], "DC OWORD block read");
  EXPECT_STREQ(t.dc0.names[11], "DC DWORD scatterd write");
  EXPECT_EQ(t.dc0.names[9], nullptr);
  EXPECT_EQ(t.dc1.count, 32u);
  EXPECT_STREQ(t.dc1.names[2], "DC untyped atomic op");
  EXPECT_EQ(t.urb.count, 16u);
  EXPECT_STREQ(t.urb.names[0], "write HWord");
  EXPECT_EQ(t.sampler.count, 32u);
  EXPECT_STREQ(t.sampler.names[0], "sample");
  EXPECT_EQ(t.atomic_op.count, 16u);
  EXPECT_STREQ(t.atomic_op.names[7], "add");
}

} // namespace
