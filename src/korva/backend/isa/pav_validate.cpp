// The validator's framework: the program walk, the per-instruction driver with its checks of
// unsupported instructions, invalid values, null sources and send restrictions, and the
// predicates the check groups share.
#include "korva/backend/isa/pav_validate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "korva/backend/isa/pav_compact.h"
#include "korva/backend/isa/pav_validate_internal.h"

// The length leaves out the terminator, hence the extra byte. A null text works because realloc
// then allocates. The piece must not point into t->text, which may move.
void pav_error_text_append(pav_error_text *t, const char *piece, uint32_t length) {
  char *grown = (char *)realloc(t->text, t->length + length + 1);
  // A failed realloc leaves the old block valid, so its result goes to a separate pointer and t
  // keeps its earlier lines.
  if (!grown)
    return; // the line is dropped: the validator only ever reports
  memcpy(grown + t->length, piece, length);
  t->length += length;
  grown[t->length] = '\0';
  t->text = grown;
}

namespace pav_validate_detail {

void error(pav_error_text *t, const char *message) {
  std::string line = std::string("\tERROR: ") + message + "\n";
  // The search takes the whole line with its newline, so a message that is only the beginning of
  // another still gets its own line. Repeats are dropped within one text; merge does not compare
  // lines across groups.
  if (t->text && strstr(t->text, line.c_str()))
    return;
  pav_error_text_append(t, line.c_str(), uint32_t(line.size()));
}

bool view::is_send() const { return row && (row->ir == PAV_OPCODE_SEND || row->ir == PAV_OPCODE_SENDC); }

bool view::dst_is_null() const {
  return get(PAV_F_DST_REG_FILE) == PAV_ARCHITECTURE_REGISTER_FILE && get(PAV_F_DST_REG_NR) == PAV_ARF_NULL;
}

unsigned view::dst_stride() const { return decode_stride(get(PAV_F_DST_HSTRIDE)); }

// The upper four bits of the number select the accumulators, so 0x20 to 0x2f match: 0x21 >> 4 is
// 2.
bool view::src_is_accumulator(int s) const {
  return src_file(s) == PAV_ARCHITECTURE_REGISTER_FILE && (src_nr(s) >> 4) == 2;
}

unsigned view::src_vstride(int s) const { return decode_stride(src_vstride_field(s)); }
unsigned view::src_hstride(int s) const { return decode_stride(src_hstride_field(s)); }

bool view::src_is_scalar(int s) const {
  if (src_vstride_field(s) != 0)
    return false;
  if (src_width_field(s) == 0 && src_hstride_field(s) == 0)
    return true;
  // Generation 7.0 reads one double as the dword pair <0;2,1>.
  return d->verx10 == 70 && type_size(src_type(s)) == 8 && src_width_field(s) == 1 &&
         src_hstride_field(s) == 1;
}

// An opcode without a row is accepted: row is then null and the source count 0. The types are
// decoded whatever the count, so callers test n before they use a source's type.
view make_view(const pav_isa_info *isa, const pav_native_insn *insn) {
  view v = {isa, isa->devinfo, insn, pav_opcode_desc_hw(isa, pav_insn_bits(insn, 6, 0)), pav_insn_num_sources(isa, insn),
            pav_insn_field_row(isa->devinfo), {}};
  // The groups ask the types again and again: they are decoded once.
  v.types[0] = pav_hw_type_to_reg_type(v.d, PAV_GENERAL_REGISTER_FILE, v.get(PAV_F_DST_HW_TYPE));
  // The register file is passed along because the meaning of a type encoding depends on it. An
  // encoding that names no type gives a negative value, which check_invalid_values reports.
  v.types[1] = pav_hw_type_to_reg_type(v.d, v.get(PAV_F_SRC0_REG_FILE), v.get(PAV_F_SRC0_HW_TYPE));
  v.types[2] = pav_hw_type_to_reg_type(v.d, v.get(PAV_F_SRC1_REG_FILE), v.get(PAV_F_SRC1_HW_TYPE));
  return v;
}

// The packed vector immediates V and UV do not count as integers here.
bool is_integer_type(int type) {
  switch (type) {
  case PAV_TYPE_Q: case PAV_TYPE_UQ: case PAV_TYPE_D: case PAV_TYPE_UD:
  case PAV_TYPE_W: case PAV_TYPE_UW: case PAV_TYPE_B: case PAV_TYPE_UB:
    return true;
  default:
    return false;
  }
}

} // namespace pav_validate_detail

using namespace pav_validate_detail;

namespace {

// Moves the group's lines to the end of into and frees the group's memory. The group is left
// empty, so its variable can be reused or merged again without a double free.
void merge(pav_error_text *into, pav_error_text *group) {
  if (!group->text)
    return; // the common case: the group found nothing
  pav_error_text_append(into, group->text, group->length);
  free(group->text);
  *group = {nullptr, 0};
}

// Hardware opcode 0 has a row on every device, the illegal one, so a null test alone would let it
// through.
pav_error_text check_unsupported(const view &v) {
  pav_error_text t = {};
  if (!v.row || v.row->ir == PAV_OPCODE_ILLEGAL)
    error(&t, "Instruction not supported on this Gen");
  return t;
}

// Reports at most one line: each error ends the check.
pav_error_text check_invalid_values(const view &v) {
  pav_error_text t = {};
  if (v.get(PAV_F_EXEC_SIZE) > 5) {
    error(&t, "invalid execution size");
    return t;
  }
  if (v.is_send())
    return t;
  // Three-source instructions have their types in fields of their own, so the general tests below
  // do not apply to them. Before generation 7 those types are not tested.
  if (v.n == 3) {
    if (v.get(PAV_F_ACCESS_MODE) == PAV_ALIGN_1) {
      error(&t, "Align1 mode not allowed on Gen < 10");
    } else if (v.d->ver >= 7 && (pav_3src_hw_type_to_reg_type(v.d, v.get(PAV_F_3SRC_DST_TYPE)) < 0 ||
                                 pav_3src_hw_type_to_reg_type(v.d, v.get(PAV_F_3SRC_SRC_TYPE)) < 0)) {
      error(&t, "invalid register type encoding");
    }
    return t;
  }
  if (v.d->ver >= 7) {
    // A source's file is tested only if the instruction has that source, so bits of an absent
    // operand raise no error. Three-source instructions have returned above, which is why n == 2
    // is enough for src1.
    if (v.get(PAV_F_DST_REG_FILE) == PAV_MESSAGE_REGISTER_FILE ||
        (v.n >= 1 && v.get(PAV_F_SRC0_REG_FILE) == PAV_MESSAGE_REGISTER_FILE) ||
        (v.n == 2 && v.get(PAV_F_SRC1_REG_FILE) == PAV_MESSAGE_REGISTER_FILE)) {
      error(&t, "invalid register file encoding");
      return t;
    }
  }
  if (v.dst_type() < 0 || (v.n >= 1 && v.src_type(0) < 0) || (v.n == 2 && v.src_type(1) < 0))
    error(&t, "invalid register type encoding");
  return t;
}

pav_error_text check_sources_not_null(const view &v) {
  pav_error_text t = {};
  if (v.n == 0 || v.n == 3)
    return t;
  // With indirect addressing the number field does not name a register, so src0 is tested only
  // when it is direct.
  if (!v.get(PAV_F_SRC0_ADDR_MODE) && v.get(PAV_F_SRC0_REG_FILE) == PAV_ARCHITECTURE_REGISTER_FILE &&
      v.get(PAV_F_SRC0_REG_NR) == PAV_ARF_NULL)
    error(&t, "src0 is null");
  if (v.n == 2 && v.get(PAV_F_SRC1_REG_FILE) == PAV_ARCHITECTURE_REGISTER_FILE &&
      v.get(PAV_F_SRC1_REG_NR) == PAV_ARF_NULL)
    error(&t, "src1 is null");
  return t;
}

pav_error_text check_send(const view &v) {
  pav_error_text t = {};
  if (!v.is_send())
    return t;
  if (v.get(PAV_F_SRC0_ADDR_MODE))
    error(&t, "send must use direct addressing");
  if (v.d->ver >= 7) {
    if (v.get(PAV_F_SRC0_REG_FILE) != PAV_GENERAL_REGISTER_FILE)
      error(&t, "send from non-GRF");
    // Bit 127 is the EOT flag. With it set, a payload starting at g111 fails and one at g112
    // passes.
    if (v.bits(127, 127) && v.get(PAV_F_SRC0_REG_NR) < 112)
      error(&t, "send with EOT must use g112-g127");
  }
  if (v.d->ver >= 8) {
    bool dst_null = v.dst_is_null();
    unsigned dst = v.get(PAV_F_DST_REG_NR), src = v.get(PAV_F_SRC0_REG_NR);
    unsigned rlen = v.bits(120, 116), mlen = v.bits(124, 121);
    // The response fills dst to dst + rlen - 1, so the first sum exceeds 127 when it reaches r127.
    // It then covers everything from dst up, and a payload that ends past dst overlaps it. With
    // dst 126, rlen 2 and src 120, mlen 7 gives 127 > 126, an error; mlen 6 gives 126 > 126, none.
    if (!dst_null && dst + rlen > 127 && src + mlen > dst)
      error(&t, "r127 must not be used for return address when there is a src and dest overlap");
  }
  return t;
}

// Folds a source type into the class it executes in: signedness is dropped, bytes widen to words
// and packed vectors take their element's class. UB gives W, VF gives F.
int exec_class(int type) {
  switch (type) {
  case PAV_TYPE_VF: return PAV_TYPE_F;
  case PAV_TYPE_Q: case PAV_TYPE_UQ: return PAV_TYPE_Q;
  case PAV_TYPE_D: case PAV_TYPE_UD: return PAV_TYPE_D;
  case PAV_TYPE_W: case PAV_TYPE_UW: case PAV_TYPE_B: case PAV_TYPE_UB: case PAV_TYPE_V: case PAV_TYPE_UV:
    return PAV_TYPE_W;
  default: return type; // NF, DF, F, HF, and a type that does not decode
  }
}

bool f_hf_pair(int a, int b) {
  return (a == PAV_TYPE_F && b == PAV_TYPE_HF) || (a == PAV_TYPE_HF && b == PAV_TYPE_F);
}

// Unlike exec_class this keeps the size: UB becomes B, not W. is_raw_move needs that to tell a
// byte copy from a widening.
int signed_form(int type) {
  switch (type) {
  case PAV_TYPE_UQ: return PAV_TYPE_Q;
  case PAV_TYPE_UD: return PAV_TYPE_D;
  case PAV_TYPE_UW: return PAV_TYPE_W;
  case PAV_TYPE_UB: return PAV_TYPE_B;
  default: return type;
  }
}

} // namespace

// Expects one or two sources. The tests run in order of precedence and the first match wins: UB
// with UW gives W, D with W gives D, and F with D gives F up to generation 5 but D after it.
int pav_validate_detail::execution_type(const view &v) {
  int dst = v.dst_type();
  int s0 = exec_class(v.src_type(0));
  // A lone HF source takes the destination's type: HF to F executes as F.
  if (v.n == 1)
    return s0 == PAV_TYPE_HF ? dst : s0;
  int s1 = exec_class(v.src_type(1));
  // Has to precede the equality test: two HF sources with an F destination execute as F, where
  // equality would return HF.
  if (f_hf_pair(s0, s1) || f_hf_pair(s0, dst) || f_hf_pair(s1, dst))
    return PAV_TYPE_F;
  if (s0 == s1)
    return s0;
  if (s0 == PAV_TYPE_NF || s1 == PAV_TYPE_NF)
    return PAV_TYPE_NF;
  if (v.d->ver <= 5 && (s0 == PAV_TYPE_F || s1 == PAV_TYPE_F))
    return PAV_TYPE_F;
  if (s0 == PAV_TYPE_Q || s1 == PAV_TYPE_Q)
    return PAV_TYPE_Q;
  if (s0 == PAV_TYPE_D || s1 == PAV_TYPE_D)
    return PAV_TYPE_D;
  if (s0 == PAV_TYPE_W || s1 == PAV_TYPE_W)
    return PAV_TYPE_W;
  // What is left are pairs such as F with DF.
  return PAV_TYPE_DF;
}

// A move is raw when the source's bits reach the destination unchanged. UD to D qualifies; D to W
// does not, and neither does a saturating move.
bool pav_validate_detail::is_raw_move(const view &v) {
  if (v.ir() != PAV_OPCODE_MOV || v.get(PAV_F_SATURATE))
    return false;
  if (signed_form(v.dst_type()) != signed_form(v.src_type(0)))
    return false;
  // An immediate is decided by its type alone, without reading the modifier fields. A packed
  // vector immediate is expanded on the way, so it is no raw copy.
  if (v.get(PAV_F_SRC0_REG_FILE) == PAV_IMMEDIATE_VALUE) {
    int t = v.src_type(0);
    return t != PAV_TYPE_VF && t != PAV_TYPE_V && t != PAV_TYPE_UV;
  }
  return !v.get(PAV_F_SRC0_ABS) && !v.get(PAV_F_SRC0_NEGATE);
}

bool pav_validate_detail::is_mixed_float(const view &v) {
  if (v.d->ver < 8 || v.is_send() || !v.row || v.row->ndst == 0)
    return false;
  int dst = v.dst_type(), s0 = v.src_type(0);
  // With one source the src1 type belongs to no operand and must not enter the comparison.
  if (v.n == 1)
    return f_hf_pair(s0, dst);
  int s1 = v.src_type(1);
  return f_hf_pair(s0, s1) || f_hf_pair(s0, dst) || f_hf_pair(s1, dst);
}

bool pav_validate_detail::reads_accumulator(const view &v) {
  int ir = v.ir();
  // These opcodes read the accumulator implicitly, so none of their operands shows it.
  if (ir == PAV_OPCODE_MAC || ir == PAV_OPCODE_MACH || ir == PAV_OPCODE_SADA2)
    return true;
  return v.src_is_accumulator(0) || (v.n >= 2 && v.src_is_accumulator(1));
}

// This wrapper and the three below decode a fresh view on each call. They expect the full 16-byte
// form; a compacted instruction has to be expanded first.
int pav_inst_execution_type(const pav_isa_info *isa, const pav_native_insn *insn) {
  return execution_type(make_view(isa, insn));
}

bool pav_inst_is_raw_move(const pav_isa_info *isa, const pav_native_insn *insn) {
  return is_raw_move(make_view(isa, insn));
}

bool pav_inst_is_mixed_float(const pav_isa_info *isa, const pav_native_insn *insn) {
  return is_mixed_float(make_view(isa, insn));
}

bool pav_inst_reads_accumulator(const pav_isa_info *isa, const pav_native_insn *insn) {
  return reads_accumulator(make_view(isa, insn));
}

namespace {

// The lines of every rule the instruction breaks (no text when it breaks none).
pav_error_text instruction_errors(const pav_isa_info *isa, const pav_native_insn *insn) {
  const view v = make_view(isa, insn);
  pav_error_text text = {};
  pav_error_text group = check_unsupported(v);
  // The first two checks are gates. When either reports something, the rest is skipped, because it
  // relies on a known opcode and decodable fields, and the closing merge passes on just that
  // report.
  if (!group.text) {
    group = check_invalid_values(v);
    if (!group.text) {
      pav_error_text g = check_sources_not_null(v);
      merge(&text, &g);
      g = check_send(v);
      merge(&text, &g);
      pav_error_text (*const groups[])(const view &) = {
        operand_types,     region_parameters, mixed_float_mode,
        region_alignment,  vector_immediates, execution_64bit,
        instruction_rules, message_descriptors,
      };
      // Each group returns text of its own, which merge frees before g is assigned again.
      for (auto check : groups) {
        g = check(v);
        merge(&text, &g);
      }
    }
  }
  merge(&text, &group);
  return text;
}

// Keeps the first message of the first instruction that breaks a rule, as "at byte N: message".
void keep_first_reason(const pav_error_text &text, uint32_t offset, char *reason, size_t size) {
  // A filled buffer means an earlier reason was kept, so the buffer must start out as an empty
  // string.
  if (!reason || !size || reason[0] || !text.text)
    return;
  const char *message = text.text;
  while (*message == '\t' || *message == ' ')
    message++;
  if (strncmp(message, "ERROR: ", 7) == 0)
    message += 7;
  size_t length = strcspn(message, "\n");
  // For a first line "ERROR: src0 is null" at offset 32 the buffer gets "at byte 32: src0 is
  // null". snprintf cuts a long message to the buffer's size and terminates it.
  snprintf(reason, size, "at byte %u: %.*s", offset, int(length), message);
}

bool validate_instruction(const pav_isa_info *isa, const pav_native_insn *insn, uint32_t offset, uint32_t size,
                          pav_disasm_info *disasm, char *reason, size_t reason_size) {
  pav_error_text text = instruction_errors(isa, insn);
  bool ok = text.length == 0;
  // Each failing instruction goes to the disassembly, if there is one, while the reason buffer
  // takes only the first.
  if (!ok && disasm)
    pav_disasm_insert_error(disasm, offset, size, text.text);
  if (!ok)
    keep_first_reason(text, offset, reason, reason_size);
  free(text.text);
  return ok;
}

// Whether no rule reads the opcode's general-register numbers and scalar immediates: true for
// every two- and one-source instruction but the sends (whose rules read them) and flow control
// (whose operand fields may carry jump distances).
bool register_numbers_unread(int ir) {
  switch (ir) {
  case PAV_OPCODE_SEND: case PAV_OPCODE_SENDC: case PAV_OPCODE_JMPI: case PAV_OPCODE_BRD:
  case PAV_OPCODE_IF: case PAV_OPCODE_IFF: case PAV_OPCODE_BRC: case PAV_OPCODE_ELSE:
  case PAV_OPCODE_ENDIF: case PAV_OPCODE_DO: case PAV_OPCODE_WHILE: case PAV_OPCODE_BREAK:
  case PAV_OPCODE_CONTINUE: case PAV_OPCODE_HALT: case PAV_OPCODE_CALLA: case PAV_OPCODE_CALL:
  case PAV_OPCODE_RET: case PAV_OPCODE_GOTO: case PAV_OPCODE_WAIT:
    return false;
  // An opcode not listed counts as unread. One whose rules read register numbers or scalar
  // immediates has to be listed above, or a shape that passed would vouch for an instruction that
  // breaks such a rule.
  default:
    return true;
  }
}

// The instructions of one program walk that passed, by their bits with the register number of
// each direct general-register operand and the value of a scalar immediate cleared where no rule
// reads them (see above): an instruction that differs from one that passed only in those bits
// breaks no rule either, so the walk judges each such shape once. Slots are chosen by a hash of
// the bits; a slot holds the latest shape that passed there.
class passed_shapes {
public:
  explicit passed_shapes(const pav_isa_info *isa) : isa_(isa), fields_(pav_insn_field_row(isa->devinfo)) {}

  // The instruction's shape: false when it has none (its bits are then not to be looked up).
  bool shape_of(const pav_native_insn &insn, pav_native_insn *shape) const {
    const pav_opcode_row *row = pav_opcode_desc_hw(isa_, pav_insn_bits(&insn, 6, 0));
    if (!row || row->ir == PAV_OPCODE_ILLEGAL)
      return false;
    *shape = insn;
    const int n = pav_insn_num_sources(isa_, &insn);
    // Such an instruction keeps all its bits and so matches only an exact repeat.
    if (n == 0 || n > 2 || !register_numbers_unread(row->ir))
      return true;
    // Only general registers lose their number. Architecture registers keep theirs, since the null
    // and accumulator tests read it.
    clear_direct_grf(shape, PAV_F_DST_REG_FILE, PAV_F_DST_ADDR_MODE, PAV_F_DST_REG_NR);
    clear_direct_grf(shape, PAV_F_SRC0_REG_FILE, PAV_F_SRC0_ADDR_MODE, PAV_F_SRC0_REG_NR);
    if (n == 2)
      clear_direct_grf(shape, PAV_F_SRC1_REG_FILE, PAV_F_SRC1_ADDR_MODE, PAV_F_SRC1_REG_NR);
    clear_scalar_immediate(shape, n == 2);
    return true;
  }

  bool passed(const pav_native_insn &shape) const {
    const unsigned slot = slot_of(shape);
    // Comparing all the bits makes a hash collision a plain miss instead of a false match.
    return used_[slot] && memcmp(&shapes_[slot], &shape, sizeof(shape)) == 0;
  }

  // For shapes that passed only. Overwriting another shape costs no more than checking that one
  // again later.
  void add(const pav_native_insn &shape) {
    const unsigned slot = slot_of(shape);
    shapes_[slot] = shape;
    used_[slot] = true;
  }

private:
  // 256 shapes of 16 bytes take 4 KB, which each walk holds on its stack.
  static constexpr unsigned SLOTS = 256;

  uint32_t field(const pav_native_insn &insn, pav_insn_field f) const {
    const pav_field_pos p = fields_[f];
    // A field the generation lacks reads as 0, so a missing address mode counts as direct.
    return p.exists ? pav_insn_bits(&insn, p.hi, p.lo) : 0;
  }

  void clear_direct_grf(pav_native_insn *shape, pav_insn_field file, pav_insn_field mode, pav_insn_field nr) const {
    const pav_field_pos p = fields_[nr];
    if (p.exists && field(*shape, file) == PAV_GENERAL_REGISTER_FILE && field(*shape, mode) == 0)
      pav_insn_set_bits(shape, p.hi, p.lo, 0);
  }

  // The value of an immediate last source of 32 bits or fewer that is no vector: no rule of these
  // instructions reads it (the vector immediates' rules read their type, the sends' their
  // descriptor).
  void clear_scalar_immediate(pav_native_insn *shape, bool src1) const {
    if (field(*shape, src1 ? PAV_F_SRC1_REG_FILE : PAV_F_SRC0_REG_FILE) != PAV_IMMEDIATE_VALUE)
      return;
    const int type = pav_hw_type_to_reg_type(isa_->devinfo, PAV_IMMEDIATE_VALUE,
                                             field(*shape, src1 ? PAV_F_SRC1_HW_TYPE : PAV_F_SRC0_HW_TYPE));
    if (type < 0 || type == PAV_TYPE_V || type == PAV_TYPE_UV || type == PAV_TYPE_VF ||
        pav_reg_type_byte_size(unsigned(type)) > 4)
      return;
    const pav_field_pos p = fields_[PAV_F_IMM_UD];
    if (p.exists)
      pav_insn_set_bits(shape, p.hi, p.lo, 0);
  }

  static unsigned slot_of(const pav_native_insn &shape) {
    // The low bits of a product depend only on the low bits of its factors, so the high bits are
    // folded down before the remainder picks one of 256 slots. Without that, differences high in a
    // dword would not affect the slot.
    const uint32_t h = (shape.dw[0] * 0x9e3779b1u) ^ (shape.dw[1] * 0x85ebca77u) ^ (shape.dw[2] * 0xc2b2ae3du) ^
                       (shape.dw[3] * 0x27d4eb2fu);
    return (h ^ h >> 15 ^ h >> 23) % SLOTS;
  }

  const pav_isa_info *isa_;
  const pav_field_pos *fields_;
  // Not initialized: a slot's contents mean something only once used_ is set for it.
  pav_native_insn shapes_[SLOTS];
  bool used_[SLOTS] = {};
};

// Validates one instruction of a program walk, judging a shape that passed before without
// running the checks again.
bool validate_in_walk(passed_shapes &passed, const pav_isa_info *isa, const pav_native_insn *insn, uint32_t offset,
                      uint32_t size, pav_disasm_info *disasm, char *reason, size_t reason_size) {
  pav_native_insn shape;
  const bool has_shape = passed.shape_of(*insn, &shape);
  // shape is filled only when has_shape is true, hence the order of the two tests. A failing
  // instruction is not stored, so each repeat is checked and reported at its own offset.
  if (has_shape && passed.passed(shape))
    return true;
  const bool ok = validate_instruction(isa, insn, offset, size, disasm, reason, reason_size);
  if (ok && has_shape)
    passed.add(shape);
  return ok;
}

} // namespace

bool pav_validate_instruction(const pav_isa_info *isa, const pav_native_insn *insn, uint32_t offset, uint32_t size,
                              pav_disasm_info *disasm) {
  return validate_instruction(isa, insn, offset, size, disasm, nullptr, 0);
}

bool pav_validate_program(const pav_isa_info *isa, const void *program, uint32_t start, uint32_t end,
                          pav_disasm_info *disasm) {
  return pav_validate_program_reason(isa, program, start, end, disasm, nullptr, 0);
}

bool pav_validate_program_reason(const pav_isa_info *isa, const void *program, uint32_t start, uint32_t end,
                                 pav_disasm_info *disasm, char *reason, size_t reason_size) {
  // keep_first_reason writes only into an empty string, so text left from an earlier call would
  // suppress the new reason.
  if (reason && reason_size)
    reason[0] = 0;
  const uint8_t *bytes = (const uint8_t *)program;
  bool ok = true;
  passed_shapes passed(isa);
  // off advances in the body, by 8 for a compacted instruction and by 16 for a full one.
  for (uint32_t off = start; off < end;) {
    pav_native_insn full;
    if (off + 8 > end)
      break;
    if (pav_insn_is_compacted(bytes + off)) {
      pav_compacted_insn c;
      memcpy(&c, bytes + off, 8);
      if (pav_uncompact_insn(isa, &full, &c)) {
        // The &= operator evaluates its right side even after a failure, so the walk goes on and
        // reports later errors too. The expanded copy is judged, but offset and size describe the
        // 8 bytes in the program.
        ok &= validate_in_walk(passed, isa, &full, off, 8, disasm, reason, reason_size);
      } else {
        // No tables to expand it with: nothing on this generation is compacted.
        memset(&full, 0, sizeof(full));
        // All zero bits decode as hardware opcode 0, the illegal row, so this reports the
        // instruction as unsupported.
        ok &= validate_in_walk(passed, isa, &full, off, 8, disasm, reason, reason_size);
      }
      off += 8;
    } else {
      if (off + 16 > end)
        break;
      memcpy(&full, bytes + off, 16);
      ok &= validate_in_walk(passed, isa, &full, off, 16, disasm, reason, reason_size);
      off += 16;
    }
  }
  // The jump check takes the whole program rather than one instruction, and it runs even when the
  // walk has found errors.
  ok &= pav_validate_jumps(isa, program, start, end, disasm, reason, reason_size);
  return ok;
}
