// The validator's check of a finished program's jumps: every JIP and UIP lands on an instruction
// of the program, a BREAK's or CONTINUE's UIP on a WHILE, and an IF's JIP where its failing
// channels may wait (an ELSE, the instruction after one, or an ENDIF). A distance written beyond
// its field's reach reads back wrapped, and lands elsewhere.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "korva/backend/isa/pav_compact.h"
#include "korva/backend/isa/pav_disasm.h"
#include "korva/backend/isa/pav_validate.h"

namespace {

// The IR opcode of each instruction start in the range, by 8-byte slot: -2 where no instruction
// starts, -1 for an opcode without a row.
struct program_slots {
  uint32_t start, end;
  std::vector<int16_t> ir;
  std::vector<uint32_t> flow; // offsets of the instructions with jump fields

  int at(int64_t offset) const {
    if (offset < int64_t(start) || (offset - start) % 8 || uint64_t(offset - start) / 8 >= ir.size())
      return -2;
    return ir[size_t(offset - start) / 8];
  }
  // The opcode of the instruction before the one at `offset` (-2 for none).
  int before(int64_t offset) const {
    for (int64_t o = offset - 8; o >= int64_t(start) && o >= offset - 16; o -= 8)
      if (at(o) != -2)
        return at(o);
    return -2;
  }
};

bool read(const pav_isa_info *isa, const uint8_t *bytes, uint32_t off, uint32_t end, pav_native_insn *full,
          uint32_t *size) {
  if (off + 8 > end)
    return false;
  if (pav_insn_is_compacted(bytes + off)) {
    pav_compacted_insn c;
    memcpy(&c, bytes + off, 8);
    if (!pav_uncompact_insn(isa, full, &c))
      memset(full, 0, sizeof(*full));
    *size = 8;
    return true;
  }
  if (off + 16 > end)
    return false;
  memcpy(full, bytes + off, 16);
  *size = 16;
  return true;
}

int ir_of(const pav_isa_info *isa, const pav_native_insn &insn) {
  const pav_opcode_row *row = pav_opcode_desc_hw(isa, pav_insn_bits(&insn, 6, 0));
  return row ? row->ir : -1;
}

const char *target_error(const korva_device_info *d, const program_slots &s, int ir, int k, int64_t target) {
  const int there = s.at(target);
  // Generation 6's BREAK resumes past its WHILE, and an ENDIF without a later block end names the
  // instruction after it: either may be the range's end.
  if (target == int64_t(s.end) && ((d->ver == 6 && ir == PAV_OPCODE_BREAK && k == 1) || ir == PAV_OPCODE_ENDIF))
    return nullptr;
  if (there == -2)
    return "lands on no instruction of the program";
  if (d->ver < 7)
    return nullptr;
  if (k == 1 && (ir == PAV_OPCODE_BREAK || ir == PAV_OPCODE_CONTINUE) && there != PAV_OPCODE_WHILE)
    return "names no WHILE";
  if (k == 0 && ir == PAV_OPCODE_IF && there != PAV_OPCODE_ELSE && there != PAV_OPCODE_ENDIF &&
      s.before(target) != PAV_OPCODE_ELSE)
    return "names no ELSE or ENDIF";
  return nullptr;
}

} // namespace

bool pav_validate_jumps(const pav_isa_info *isa, const void *program, uint32_t start, uint32_t end,
                        pav_disasm_info *disasm, char *reason, size_t reason_size) {
  const korva_device_info *d = isa->devinfo;
  if (d->ver < 6 || start >= end)
    return true;
  const uint8_t *bytes = (const uint8_t *)program;
  program_slots s;
  s.start = start;
  s.end = end;
  s.ir.assign((end - start + 7) / 8, -2);
  for (uint32_t off = start, size = 0; off < end; off += size) {
    pav_native_insn full;
    if (!read(isa, bytes, off, end, &full, &size))
      break;
    const int ir = ir_of(isa, full);
    s.ir[(off - start) / 8] = int16_t(ir);
    int64_t targets[2];
    if (pav_insn_jump_targets(d, ir, &full, off, targets))
      s.flow.push_back(off);
  }
  bool ok = true;
  for (uint32_t off : s.flow) {
    pav_native_insn full;
    uint32_t size = 16;
    read(isa, bytes, off, end, &full, &size);
    const int ir = ir_of(isa, full);
    int64_t targets[2];
    pav_insn_jump_targets(d, ir, &full, off, targets);
    for (int k = 0; k < 2; k++) {
      if (targets[k] == -1 && k == 1)
        continue;
      const char *error = target_error(d, s, ir, k, targets[k]);
      if (!error)
        continue;
      char line[160];
      const int n = snprintf(line, sizeof(line), "\tERROR: %s to byte %lld %s\n", k ? "UIP" : "JIP",
                             (long long)targets[k], error);
      if (disasm)
        pav_disasm_insert_error(disasm, off, size, line);
      if (reason && reason_size && !reason[0])
        snprintf(reason, reason_size, "at byte %u: %.*s", off, n - 9, line + 8);
      ok = false;
    }
  }
  return ok;
}
