// The vec4 thread payload and the conversion of the vec4 IR's operands to hardware regions.
#include "korva/backend/isa/pav_internal_error.h"
#include "korva/backend/vec4/ra/pav_vec4_payload.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

// Places the push constants and vertex attributes in the first general registers and later turns
// the operands of the vec4 IR into hardware regions. The payload layout records where the
// constants start and the first free register, and allocation depends on the latter. Lowering to
// hardware registers reads the recorded constant positions back, so the layout has to run first.
// It also takes virtual register numbers as they stand, which means they must already be hardware
// numbers. Regions of 64-bit sources go through a separate swizzle translation because one such
// channel spans two 32-bit ones.
constexpr unsigned REG_BYTES = 32;
constexpr unsigned DEP_TABLE_REGS = 128;

template <typename F> void for_each_insn(pav::vec4_visitor *v, F &&fn) {
  auto walk = [&](nir_seq_list *list) {
    for (nir_seq_link *n = nir_seq_list_first(list); n; n = nir_seq_link_next(n))
      fn(static_cast<pav_vec4_insn *>(static_cast<pav_ir_insn *>(n)));
  };
  // Once a control-flow graph exists the instructions are reached through its blocks; before that
  // they are still in the visitor's flat list.
  if (v->cfg) {
    for (int32_t b = 0; b < v->cfg->num_blocks; b++)
      walk(&v->cfg->blocks[b]->instructions);
  } else {
    walk(&v->instructions);
  }
}

bool is_64bit(unsigned type) { return pav_reg_type_byte_size(type) == 8; }

// The align1 opcodes of 64-bit data, whose sources keep their own swizzle and region.
bool is_align1_df(unsigned opcode) {
  switch (opcode) {
  case PAV_OPCODE_DOUBLE_TO_F32:
  case PAV_OPCODE_DOUBLE_TO_D32:
  case PAV_OPCODE_DOUBLE_TO_U32:
  case PAV_OPCODE_SINGLE_TO_DOUBLE:
  case PAV_OPCODE_PICK_LOW_32BIT:
  case PAV_OPCODE_PICK_HIGH_32BIT:
  case PAV_OPCODE_SET_LOW_32BIT:
  case PAV_OPCODE_SET_HIGH_32BIT:
    return true;
  default:
    return false;
  }
}

constexpr uint8_t swz(unsigned x, unsigned y, unsigned z, unsigned w) { return pav_swizzle4(x, y, z, w); }

// The swizzles that generation 7 also reads natively (through a vertical stride of 0).
bool in_gfx7_list(unsigned s) {
  static constexpr uint8_t list[] = {swz(0, 0, 0, 0), swz(1, 1, 1, 1), swz(2, 2, 2, 2), swz(3, 3, 3, 3),
                                     swz(0, 1, 0, 1), swz(1, 0, 1, 0), swz(2, 3, 2, 3), swz(3, 2, 3, 2)};
  for (uint8_t l : list)
    if (l == s)
      return true;
  return false;
}

[[noreturn]] void dep_table_overflow(unsigned reg) {
  pav_internal_error("register %u passes the vec4 dependency-control tables", reg);
}

// The latest writer of one register and the channels written so far by the run it belongs to; a
// null insn means that no run is open.
struct dep_entry {
  pav_vec4_insn *insn;
  unsigned channels;
};

} // namespace

// ---- Uniforms and push constants ----------------------------------------------------------

void pav_vec4_split_uniform_slots(pav::vec4_visitor *v) {
  for_each_insn(v, [](pav_vec4_insn *insn) {
    for (pav_vec4_src &s : insn->src)
      if (s.file == PAV_UNIFORM && s.nr < PAV_PUSH_RANGE_UNIFORM_BASE) {
        // The number must move before the offset is reduced: uniform 3 at offset 36 becomes
        // uniform 5 at offset 4. Numbers from the push range base up select a range instead of a
        // vec4, so they keep their byte offset.
        s.nr += s.offset / 16;
        s.offset = uint16_t(s.offset % 16);
      }
  });
}

int pav_vec4_layout_push_constants(pav::vec4_visitor *v, int first_reg) {
  pav_program_info *pd = v->prog_data;
  // Eight 32-bit parameters fill a register, rounded up, so 10 parameters take 2 registers.
  const uint32_t params_regs = (pd->nr_params + 7) / 8;
  uint32_t total = params_regs;
  for (unsigned k = 0; k < 4; k++) {
    // Range starts are kept relative to the first constant register; lowering adds
    // dispatch_grf_start_reg to them.
    v->push_range_start[k] = total;
    total += pd->ubo_ranges[k].length;
  }
  v->push_reg_count = total;
  if (v->devinfo->ver <= 5 && v->push_reg_count == 0) {
    // The oldest generations need at least one register of constants.
    const uint32_t first = uint32_t(v->uniform_vec4_count) * 4;
    // The array has to reach past both the existing parameters and the four zeros written from
    // index first on.
    const uint32_t count = pd->nr_params + 4 > first + 4 ? pd->nr_params + 4 : first + 4;
    uint32_t *params = pd->params.get();
    params = static_cast<uint32_t *>(params ? memctx_realloc_array(nullptr, params, 4, count)
                                            : memctx_alloc_array(v->mem_ctx, 4, count));
    if (!params)
      util_alloc_abort("vec4 push parameters");
    for (unsigned i = 0; i < 4; i++)
      params[first + i] = 0;
    pd->params.set(params);
    pd->nr_params += 4;
    v->push_reg_count = 1;
  }
  // Lowering uses this as the base of every uniform operand, so it has to match the register the
  // constants really start in.
  pd->dispatch_grf_start_reg = uint32_t(first_reg);
  pd->push_read_length = v->push_reg_count;
  return first_reg + int(v->push_reg_count);
}

void pav_vec4_src_set_fixed(pav_vec4_src *s, pav_hw_reg hw) {
  // The modifiers are copied into hw first, because the assignment below overwrites them in the
  // source.
  hw.negate = s->negate;
  hw.abs = s->abs;
  static_cast<pav_hw_reg &>(*s) = hw;
  // The byte offset is already part of hw's register and subregister numbers; leaving it here
  // would count it twice.
  s->offset = 0;
  s->rel_addr = nullptr;
}

int pav_vec4_vs_map_attribute_registers(pav::vec4_vs_visitor *v, int first_reg) {
  for_each_insn(v, [&](pav_vec4_insn *insn) {
    for (pav_vec4_src &s : insn->src) {
      if (s.file != PAV_ATTR)
        continue;
      // An instruction split into halves (a 64-bit conversion on generation 7) reads the second
      // vertex's half of the register from its offset, four channels to a row.
      const bool half = insn->exec_size < 8;
      // With first_reg 3, attribute 2 at offset 16 becomes register 5, byte 16. The region still
      // depends on the operand's old type, offset and swizzle, so it is built in full before the
      // source is overwritten.
      pav_vec4_src_set_fixed(&s, pav_reg(PAV_GENERAL_REGISTER_FILE,
                                         uint32_t(first_reg) + s.nr + s.offset / REG_BYTES,
                                         s.offset % REG_BYTES, s.type,
                                         half ? PAV_VSTRIDE_4 : PAV_VSTRIDE_8,
                                         half ? PAV_WIDTH_4 : PAV_WIDTH_8, PAV_HSTRIDE_1,
                                         s.swizzle, PAV_WRITEMASK_XYZW));
    }
  });
  return first_reg + int(v->vs_prog_info->nr_attribute_slots);
}

void pav_vec4_vs_lay_out_payload(pav::vec4_vs_visitor *v) {
  // Constants start at register 1, keeping register 0 out of the layout, and the attributes begin
  // where the constants end.
  const int next = pav_vec4_layout_push_constants(v, 1);
  v->first_free_grf = pav_vec4_vs_map_attribute_registers(v, next);
}

bool pav_vec4_check_payload_fits(pav::vec4_visitor *v) {
  // The sign is tested before the unsigned comparison, where a negative value would look huge.
  // With a limit of 128, a first free register of 127 still passes and 128 fails.
  if (v->first_free_grf >= 0 && uint32_t(v->first_free_grf) < v->grf_limit)
    return true;
  pav_vec4_visitor_fail(v, "the thread payload takes %d of the %u general registers, leaving none to allocate",
                        v->first_free_grf, v->grf_limit);
  return false;
}

// ---- Dependency control -------------------------------------------------------------------

void pav_vec4_mark_dependency_controls(pav::vec4_visitor *v) {
  pav_backend_shader_ensure_cfg(v);
  dep_entry grf[DEP_TABLE_REGS], mrf[DEP_TABLE_REGS];
  const bool gfx7 = v->devinfo->ver >= 7;
  for (int32_t b = 0; b < v->cfg->num_blocks; b++) {
    // Runs do not cross block boundaries, since a write in another block need not be the one that
    // executes just before this one.
    memset(grf, 0, sizeof(grf));
    memset(mrf, 0, sizeof(mrf));
    for (nir_seq_link *n = nir_seq_list_first(&v->cfg->blocks[b]->instructions); n; n = nir_seq_link_next(n)) {
      auto *insn = static_cast<pav_vec4_insn *>(static_cast<pav_ir_insn *>(n));
      bool wide = is_64bit(insn->dst.type) && insn->dst.file != PAV_BAD_FILE;
      for (const pav_vec4_src &s : insn->src) {
        if (s.file == PAV_BAD_FILE)
          continue;
        wide |= is_64bit(s.type);
        if (s.file == PAV_VGRF) {
          const unsigned reg = s.nr + s.offset / REG_BYTES;
          if (reg >= DEP_TABLE_REGS)
            dep_table_overflow(reg);
          // A read ends the run on that register: the reader has to wait for the writes before it,
          // so none of them may later be told to leave its dependency uncleared.
          grf[reg] = {};
        } else if (s.file == PAV_GENERAL_REGISTER_FILE) {
          // A fixed register source is not narrowed down to the entries it covers; every open run
          // on general registers is dropped instead.
          memset(grf, 0, sizeof(grf));
          break;
        }
      }
      // No hints across 64-bit data from generation 7 on, nor across messages, predicated or
      // math instructions on any generation.
      if ((gfx7 && wide) || insn->mlen > 0 || insn->predicate != PAV_PREDICATE_NONE || pav_insn_is_math(insn)) {
        memset(grf, 0, sizeof(grf));
        memset(mrf, 0, sizeof(mrf));
        continue;
      }
      dep_entry *table;
      switch (insn->dst.file) {
      case PAV_VGRF:
      case PAV_GENERAL_REGISTER_FILE:
        table = grf;
        break;
      case PAV_MESSAGE_REGISTER_FILE:
        table = mrf;
        break;
      default:
        continue;
      }
      const unsigned reg = insn->dst.nr + insn->dst.offset / REG_BYTES;
      if (reg >= DEP_TABLE_REGS)
        dep_table_overflow(reg);
      dep_entry &e = table[reg];
      const unsigned mask = insn->dst.writemask;
      // A run continues only at the same start and with channels not yet written. Writes of .x, .y
      // and .z to one register put no_dep_clear on the first two and no_dep_check on the last two;
      // another write of .x would overlap and start a new run with a mask of 1.
      if (e.insn && e.insn->dst.offset == insn->dst.offset && e.insn->dst.subnr == insn->dst.subnr &&
          !(e.channels & mask)) {
        e.insn->no_dep_clear = 1;
        insn->no_dep_check = 1;
        e.channels |= mask;
      } else {
        e.channels = mask;
      }
      // The newest writer is kept even when no pair was formed, because the next write can only
      // pair with it.
      e.insn = insn;
    }
  }
}

// ---- Hardware regions ---------------------------------------------------------------------

bool pav_vec4_df_region_is_native(const pav::vec4_visitor *v, const pav_vec4_insn *insn, unsigned i) {
  const pav_vec4_src &s = insn->src[i];
  const bool interleaved_attr =
      s.file == PAV_ATTR &&
      (v->stage == ZORN_SHADER_TESS_EVAL || (v->stage == ZORN_SHADER_GEOMETRY && v->prog_info->dispatch_mode != 2));
  // Z and W of a 64-bit vector lie 16 bytes past its start, where a region that repeats the same
  // data for both vertices does not reach.
  if ((pav_vec4_src_is_uniform(s) || interleaved_attr) && (pav_vec4_swizzle_mask(s.swizzle) & 0xc))
    return false;
  switch (s.swizzle) {
  // In these four swizzles the second pair picks the same elements as the first, two further on,
  // so one 64-bit swizzle pair can serve both rows of the region.
  case swz(0, 1, 2, 3):
  case swz(0, 0, 2, 2):
  case swz(1, 0, 3, 2):
  case swz(1, 1, 3, 3):
    return true;
  default:
    return v->devinfo->ver == 7 && in_gfx7_list(s.swizzle);
  }
}

void pav_vec4_hw_swizzle_for_src(const pav::vec4_visitor *v, pav_hw_reg *hw, const pav_vec4_insn *insn,
                                 unsigned i) {
  const pav_vec4_src &s = insn->src[i];
  if (s.file == PAV_IMMEDIATE_VALUE || s.file == PAV_BAD_FILE)
    return;
  if (!is_64bit(s.type) || is_align1_df(insn->opcode)) {
    hw->swizzle = s.swizzle;
    return;
  }
  // A row holds two 64-bit elements, half of the four channels a row has for 32-bit data.
  hw->width = PAV_WIDTH_2;
  unsigned s0 = pav_swz(s.swizzle, 0), s1 = pav_swz(s.swizzle, 1);
  const bool gfx7_list = in_gfx7_list(s.swizzle);
  // The four plainly native swizzles need no change of start or stride; the rest, including those
  // generation 7 reads natively, are adjusted here.
  if (!(pav_vec4_df_region_is_native(v, insn, i) && !gfx7_list)) {
    // Moving the start turns ZWZW into XYXY: from byte 16 the position becomes 32, which is byte 0
    // of the next register. Both of the first two channels have to lie in the upper half, as 2 is
    // taken off each.
    if (s0 >= 2) {
      // Two 64-bit elements on: 16 bytes, carried into the register number.
      const unsigned pos = hw->subnr + 16;
      hw->nr += pos / REG_BYTES;
      hw->subnr = pos % REG_BYTES;
      s0 -= 2;
      s1 -= 2;
    }
    if (v->devinfo->ver == 7 && gfx7_list)
      hw->vstride = PAV_VSTRIDE_0;
    // From byte 16 a single row of two elements fills the register to its end, so a nonzero
    // vertical stride would take the second row out of it.
    if (hw->subnr == 16)
      hw->vstride = PAV_VSTRIDE_0;
  }
  // Each 64-bit channel becomes its pair of 32-bit channels: s0 of 1 and s1 of 0 give ZWXY. Only
  // the first two channels fit, and the region supplies the rest.
  hw->swizzle = swz(2 * s0, 2 * s0 + 1, 2 * s1, 2 * s1 + 1);
}

void pav_vec4_lower_to_hw_registers(pav::vec4_visitor *v) {
  const uint32_t push_start = v->prog_data->dispatch_grf_start_reg;
  for_each_insn(v, [&](pav_vec4_insn *insn) {
    for (unsigned i = 0; i < 3; i++) {
      pav_vec4_src &s = insn->src[i];
      pav_hw_reg hw;
      switch (s.file) {
      case PAV_VGRF: {
        // The number is already the allocated register here, and any offset of 32 bytes or more
        // carries into it.
        const uint32_t pos = s.nr * REG_BYTES + s.offset;
        hw = pav_reg(PAV_GENERAL_REGISTER_FILE, pos / REG_BYTES, pos % REG_BYTES, s.type, PAV_VSTRIDE_4,
                     PAV_WIDTH_4, PAV_HSTRIDE_1, s.swizzle, PAV_WRITEMASK_XYZW);
        break;
      }
      case PAV_UNIFORM: {
        uint32_t reg, sub;
        if (s.nr < PAV_PUSH_RANGE_UNIFORM_BASE) {
          // Two vec4s share a register: with constants starting at register 1, uniform 3 at offset
          // 4 is at byte 32 + 48 + 4 = 84, so register 2, byte 20. The vertical stride of 0 below
          // gives both vertices the same vec4.
          const uint32_t pos = push_start * REG_BYTES + s.nr * 16 + s.offset;
          reg = pos / REG_BYTES;
          sub = pos % REG_BYTES;
        } else {
          // The distance from the base selects one of the four pushed ranges, and the mask keeps
          // the index inside the array.
          reg = push_start + v->push_range_start[(s.nr - PAV_PUSH_RANGE_UNIFORM_BASE) & 3] + s.offset / REG_BYTES;
          sub = s.offset % REG_BYTES;
        }
        hw = pav_reg(PAV_GENERAL_REGISTER_FILE, reg, sub, s.type, PAV_VSTRIDE_0, PAV_WIDTH_4, PAV_HSTRIDE_1,
                     s.swizzle, PAV_WRITEMASK_XYZW);
        break;
      }
      case PAV_GENERAL_REGISTER_FILE:
        // A fixed 32-bit source is already a finished region, whereas a 64-bit one still has its
        // swizzle in 64-bit channels.
        if (!is_64bit(s.type))
          continue;
        hw = s;
        break;
      case PAV_BAD_FILE:
        hw = pav_retype(pav_null_reg(), s.type);
        break;
      default: // architecture registers and immediates; attributes are mapped by the payload
        continue;
      }
      // The new region starts without modifiers, so they are carried over from the operand; the
      // fixed case copied them along with the register.
      if (s.file == PAV_VGRF || s.file == PAV_UNIFORM) {
        hw.negate = s.negate;
        hw.abs = s.abs;
      }
      pav_vec4_hw_swizzle_for_src(v, &hw, insn, i);
      // When the execution size equals the region's width there is only one row, and the vertical
      // stride is set to follow on from it. The width is encoded as a power of two, so an
      // execution size of 4 matches a width field of 2.
      if (is_align1_df(insn->opcode) && insn->exec_size && !(insn->exec_size & (insn->exec_size - 1)) &&
          unsigned(__builtin_ctz(insn->exec_size)) == hw.width)
        hw.vstride = hw.width + hw.hstride;
      static_cast<pav_hw_reg &>(s) = hw;
      s.offset = 0;
      s.rel_addr = nullptr;
    }
    // Three-source instructions name a replicated scalar by its subregister, so the first swizzle
    // channel is folded in: byte 16 with swizzle Y becomes 20. This has to follow the source loop,
    // which sets the strides tested here.
    if (pav_insn_is_three_source(insn, v->compiler))
      for (pav_vec4_src &s : insn->src)
        if (s.file != PAV_BAD_FILE && s.file != PAV_IMMEDIATE_VALUE && s.vstride == PAV_VSTRIDE_0 &&
            !is_64bit(s.type))
          s.subnr = (s.subnr + 4 * pav_swz(s.swizzle, 0)) & 31;
    pav_vec4_dst &d = insn->dst;
    switch (d.file) {
    case PAV_VGRF:
    case PAV_MESSAGE_REGISTER_FILE: {
      const uint32_t pos = d.nr * REG_BYTES + d.offset;
      const pav_hw_reg hw = pav_reg(d.file == PAV_VGRF ? PAV_GENERAL_REGISTER_FILE : PAV_MESSAGE_REGISTER_FILE,
                                    pos / REG_BYTES, d.offset % REG_BYTES, d.type, PAV_VSTRIDE_8, PAV_WIDTH_8,
                                    PAV_HSTRIDE_1, PAV_SWIZZLE_XYZW, d.writemask);
      static_cast<pav_hw_reg &>(d) = hw;
      break;
    }
    case PAV_BAD_FILE: {
      pav_hw_reg hw = pav_retype(pav_null_reg(), d.type);
      // A null destination gets all channels enabled whatever mask the IR carried.
      hw.writemask = PAV_WRITEMASK_XYZW;
      static_cast<pav_hw_reg &>(d) = hw;
      break;
    }
    default:
      break;
    }
    d.offset = 0;
    d.rel_addr = nullptr;
  });
}
