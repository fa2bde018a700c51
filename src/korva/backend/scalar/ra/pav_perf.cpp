// The performance model's walk and its two issue models. One instruction at a time: stall the
// front end until everything the instruction reads (and, unless it skips the check, everything it
// overwrites) is ready, charge its front-end and unit cycles, then record when its sources have
// been read and when its results are written. The clocks are unweighted; the elapsed time of the
// program adds each instruction's front-end advance times the weight of its loop depth.
#include <algorithm>
#include "korva/backend/scalar/ra/pav_perf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/ra/pav_fs_bank_conflicts.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/vec4/ir/pav_vec4_ir.h"
#include "korva/backend/scalar/ir/pav_reg_type_classes.h"
#include "korva/backend/vec4/translate/pav_vec4_visitor.h"
#include "util/mem/alloc_fail.h"

namespace {

constexpr unsigned kRegSize = 32;

// A partial register counts as a whole one: 33 bytes over 32 give 2, and 0 bytes give 0.
unsigned div_round_up(unsigned n, unsigned d) { return (n + d - 1) / d; }

unsigned type_size(unsigned t) { return unsigned(pav_reg_type_byte_size(t)); }

// The dependency identifier of register delta of an operand at byte offset `offset`; identifiers
// past the tracked range (a virtual register number above the general registers, an accumulator
// past the last) are not tracked.
unsigned dep_id(const korva_device_info *devinfo, unsigned file, unsigned nr, unsigned offset,
                unsigned delta) {
  // Identifiers index dep_ready directly, so each case bounds its sum by the start of the next
  // range before returning it. Without that, a large register number would alias an identifier of
  // another kind.
  unsigned id;
  switch (file) {
  case PAV_VGRF:
    // Virtual registers share the range 0-255 with general registers. Virtual register 5 at byte
    // offset 64 with delta 1 gives 5 + 2 + 1 = 8.
    id = nr + offset / kRegSize + delta;
    return id < PAV_PERF_DEP_MRF ? id : PAV_PERF_DEP_NONE;
  case PAV_GENERAL_REGISTER_FILE:
    id = nr + delta;
    return id < PAV_PERF_DEP_MRF ? id : PAV_PERF_DEP_NONE;
  case PAV_MESSAGE_REGISTER_FILE:
    // From generation 7 on, message registers are placed in the general register range, from
    // PAV_GEN7_MRF_HACK_START up, so an access through either file meets the same ready clock.
    if (devinfo->ver >= 7) {
      id = nr + offset / kRegSize + delta + PAV_GEN7_MRF_HACK_START;
      return id < PAV_PERF_DEP_MRF ? id : PAV_PERF_DEP_NONE;
    }
    // Bit 7 of the number is cleared before indexing, so number 0x82 at offset 0 and delta 0 gives
    // 256 + 2 = 258.
    id = PAV_PERF_DEP_MRF + (nr & ~0x80u) + offset / kRegSize + delta;
    return id < PAV_PERF_DEP_ADDRESS ? id : PAV_PERF_DEP_NONE;
  case PAV_ARCHITECTURE_REGISTER_FILE:
    // Every address register maps to the one identifier, whatever its number or delta, so a write
    // to one holds back the users of all of them.
    if (nr >= PAV_ARF_ADDRESS && nr < PAV_ARF_ACCUMULATOR)
      return PAV_PERF_DEP_ADDRESS;
    if (nr >= PAV_ARF_ACCUMULATOR && nr < PAV_ARF_FLAG) {
      id = PAV_PERF_DEP_ACCUM + (nr - PAV_ARF_ACCUMULATOR) + delta;
      return id < PAV_PERF_DEP_FLAG ? id : PAV_PERF_DEP_NONE;
    }
    // A flag register named as an operand ends here untracked. Flag dependencies come from the
    // flag callbacks of the two IR adapters instead.
    return PAV_PERF_DEP_NONE;
  default:
    return PAV_PERF_DEP_NONE;
  }
}

bool is_fixed(unsigned file) {
  return file == PAV_ARCHITECTURE_REGISTER_FILE || file == PAV_GENERAL_REGISTER_FILE;
}

// The registers an operand of `bytes` bytes covers: from its byte position within its first
// register, less the gap its stride leaves after the last element.
unsigned regs_covered(const pav_hw_reg &hw, unsigned offset, unsigned stride, unsigned bytes) {
  // An example of the gap: 64 bytes of a 4-byte type at stride 2, starting at byte 4, end in a
  // 4-byte hole. 4 + 64 - 4 = 64 gives 2 registers, where counting the hole would give 3.
  if (hw.file == PAV_IMMEDIATE_VALUE)
    return 0;
  // Uniforms are counted in 4-byte slots. Their count only sets how often the callers' loops run,
  // since dep_id has no identifier for that file.
  const unsigned unit = hw.file == PAV_UNIFORM ? 4 : kRegSize;
  unsigned pos;
  switch (hw.file) {
  case PAV_VGRF:
  case PAV_ATTR: pos = offset; break;
  case PAV_UNIFORM: pos = hw.nr * 4 + offset; break;
  default:
    pos = hw.nr * kRegSize + offset + (is_fixed(hw.file) ? hw.subnr : 0);
    break;
  }
  // Fixed registers carry an encoded stride that replaces the caller's: codes 0, 1, 2 and 3 mean
  // 0, 1, 2 and 4 elements.
  if (is_fixed(hw.file))
    stride = hw.hstride ? 1u << (hw.hstride - 1) : 0;
  unsigned pad = stride > 1 ? (stride - 1) * type_size(hw.type) : 0;
  // The gap may not exceed the operand itself, or the unsigned subtraction below could wrap round
  // to a huge count.
  if (pad > bytes)
    pad = bytes;
  return div_round_up(pos % unit + bytes - pad, unit);
}

// Adds a signed latency to a clock and clamps the result at both ends: 5 plus -8 gives 0, and a
// sum past UINT32_MAX stays there. The negation is done in 64 bits because INT32_MIN has no
// positive counterpart in 32.
uint32_t sat_add(uint32_t a, int32_t b) {
  if (b < 0)
    return a < uint32_t(-int64_t(b)) ? 0 : a - uint32_t(-int64_t(b));
  const uint64_t s = uint64_t(a) + uint32_t(b);
  return s > UINT32_MAX ? UINT32_MAX : uint32_t(s);
}

// Applies one instruction to the shared state. The front end's entry in unit_ready serves as the
// current time, so the calls have an order: all stalls, then execute once, then the marks, which
// count their latencies from the clock execute leaves behind.
struct issuer {
  pav_perf_state *s;
  const korva_device_info *devinfo;

  void stall(unsigned id) {
    // The comparison with PAV_PERF_DEP_NONE is also the bounds check, as dep_ready has exactly
    // that many entries. The clock only moves forward here.
    if (id < PAV_PERF_DEP_NONE && s->dep_ready[id] > s->unit_ready[PAV_PERF_UNIT_FRONT_END])
      s->unit_ready[PAV_PERF_UNIT_FRONT_END] = s->dep_ready[id];
  }
  void mark(unsigned id, int32_t latency) {
    // The new time replaces the old one rather than taking the later of the two, so when an
    // identifier is marked twice the last call decides.
    if (id < PAV_PERF_DEP_NONE)
      s->dep_ready[id] = sat_add(s->unit_ready[PAV_PERF_UNIT_FRONT_END], latency);
  }
  void execute(const pav_perf_desc &d) {
    uint32_t &fe = s->unit_ready[PAV_PERF_UNIT_FRONT_END];
    fe = sat_add(fe, d.df);
    s->issued += float(d.df) * s->weight;
    // PAV_PERF_UNIT_NONE equals the length of the unit arrays, so this return also keeps it from
    // being used as an index. Such an instruction costs front-end cycles alone.
    if (d.unit == PAV_PERF_UNIT_NONE)
      return;
    // A busy unit holds up the front end, and with it all that follows. With the clock at 10, df
    // 2, db 4 and the unit free at 20, the front end goes to 12, then to 20, and the unit is taken
    // until 24. The wait is not added to issued.
    if (s->unit_ready[d.unit] > fe)
      fe = s->unit_ready[d.unit];
    s->unit_ready[d.unit] = sat_add(fe, d.db);
    s->unit_busy[d.unit] += float(d.db) * s->weight;
  }
  // A written identifier's latency: accumulators la, flag bytes lf, everything else ld.
  void mark_written(unsigned id, const pav_perf_desc &d) {
    // Identifiers 301-364 lie past PAV_PERF_DEP_FLAG_END and so take ld, although they too come
    // from flag mask bits.
    if (id >= PAV_PERF_DEP_ACCUM && id < PAV_PERF_DEP_FLAG)
      mark(id, d.la);
    else if (id >= PAV_PERF_DEP_FLAG && id < PAV_PERF_DEP_FLAG_END)
      mark(id, d.lf);
    else
      mark(id, d.ld);
  }
};

// The first and last accumulator an instruction's channels use.
template <typename F> void for_each_accumulator(const korva_device_info *devinfo,
                                                const pav_ir_insn *insn, unsigned tx, F &&fn) {
  // Integers from generation 7 on count double, so the same channels reach further: 8 channels of
  // a 4-byte integer from group 0 end at 7 * 4 * 2 / 32 = 1 and use both accumulators, while 8
  // floats end at 28 / 32 = 0 and use one.
  const unsigned k = devinfo->ver < 7 || pav_type_is_floating(tx) ? 1 : 2;
  auto acc = [&](unsigned c) { return ((insn->group + c) * type_size(tx) * k / kRegSize) % 2; };
  // An execution size of 0 is treated as a single channel, which keeps exec_size - 1 from going
  // below zero.
  const unsigned last = insn->exec_size ? acc(insn->exec_size - 1u) : acc(0);
  for (unsigned j = acc(0); j <= last; j++)
    fn(PAV_PERF_DEP_ACCUM + j);
}

// The adjustment of the execution type both IRs share: 32 x 32-bit integer multiplication is
// costed as a 64-bit operation.
unsigned cost_exec_type(unsigned opcode, unsigned tx, unsigned src0_type, unsigned src1_type) {
  // Only equal source sizes qualify: D times D is costed as Q, which at execution size 8 raises sx
  // from 1 to 2, while D times W stays D.
  if ((opcode == PAV_OPCODE_MUL || opcode == PAV_OPCODE_MAD) && type_size(tx) == 4 &&
      !pav_type_is_floating(tx) && type_size(src0_type) == type_size(src1_type))
    return tx == PAV_TYPE_D ? PAV_TYPE_Q : PAV_TYPE_UQ;
  return tx;
}

// The model's walk over one instruction, with the IR-specific parts from `ir`.
template <typename IR> void issue(pav_perf_state *s, const korva_device_info *devinfo, const IR &ir) {
  // The IR adapter lists identifiers through callbacks, and the same lists serve first to stall
  // and later to mark. The cost is looked up before the state changes, and it depends on the
  // instruction alone, not on the clocks.
  const pav_ir_insn *insn = ir.insn;
  const pav_perf_insn_info info = ir.info();
  const pav_perf_desc d = pav_perf_calculate_desc(devinfo, &info);
  issuer is{s, devinfo};

  // Everything read must be ready.
  ir.for_each_src_id([&](unsigned id, bool) { is.stall(id); });
  // Implicit accumulator use does not appear among the sources, so it has to be added from the
  // channels the instruction covers.
  if (pav_insn_reads_acc_implicitly(insn))
    for_each_accumulator(devinfo, insn, info.tx, [&](unsigned id) { is.stall(id); });
  ir.for_each_mrf_id([&](unsigned id) { is.stall(id); });
  ir.for_each_flag_read_id([&](unsigned id) { is.stall(id); });

  // Everything overwritten must have been written, unless the instruction skips the check.
  const bool writes_acc = pav_insn_writes_acc(insn, devinfo);
  if (!insn->no_dep_check) {
    // dep_ready holds the end of payload reads as well as of writes, so this wait also keeps an
    // instruction from overwriting registers that an earlier message is still reading.
    ir.for_each_dst_id([&](unsigned id) { is.stall(id); });
    if (writes_acc)
      for_each_accumulator(devinfo, insn, info.tx, [&](unsigned id) { is.stall(id); });
    ir.for_each_flag_written_id([&](unsigned id) { is.stall(id); });
  }

  // From here on the front-end clock is the issue time that the marks count from. Sources are
  // marked before results, so a register that is both payload and destination ends with its result
  // latency, not with ls.
  is.execute(d);

  // Sources read: the payload in general registers, the message registers.
  if (ir.payload_from_grf())
    ir.for_each_src_id([&](unsigned id, bool payload) {
      // Other sources get no mark and count as read at issue. Replacing the old time loses no
      // pending write, since the stall on the same identifier has already brought the clock up to
      // it.
      if (payload)
        is.mark(id, d.ls);
    });
  ir.for_each_mrf_id([&](unsigned id) { is.mark(id, d.ls); });

  // Results written.
  ir.for_each_dst_id([&](unsigned id) { is.mark_written(id, d); });
  if (writes_acc)
    for_each_accumulator(devinfo, insn, info.tx, [&](unsigned id) { is.mark_written(id, d); });
  ir.for_each_flag_written_id([&](unsigned id) { is.mark_written(id, d); });
}

// The null register discards what is written to it, so no later instruction can depend on it.
bool writes_destination(const pav_hw_reg &dst) {
  return dst.file != PAV_BAD_FILE &&
         !(dst.file == PAV_ARCHITECTURE_REGISTER_FILE && dst.nr == PAV_ARF_NULL);
}

template <typename F> void for_each_mask_bit(uint32_t mask, F &&fn) {
  // Each round clears the lowest set bit, so __builtin_ctz is not called on zero, where it is
  // undefined. Mask 0x5 yields identifiers 293 and 295; bit 31 yields 324, still below
  // PAV_PERF_DEP_NONE.
  for (; mask; mask &= mask - 1)
    fn(PAV_PERF_DEP_FLAG + unsigned(__builtin_ctz(mask)));
}

// The scalar side of the walk. It offers the callbacks that issue() expects, under the same names
// as vec4_ir, and is built anew for each instruction; it borrows its pointers and owns nothing.
struct scalar_ir {
  const pav_fs_visitor *v;
  const korva_device_info *devinfo;
  const pav_scalar_insn *insn;
  // What the walk asks more than once: the bytes of the first sources, the flag masks.
  static constexpr unsigned kCached = 8;
  // Only the entries below the instruction's source count are filled, so src_bytes may be asked
  // only about sources that exist.
  uint32_t bytes[kCached];
  uint32_t flags_read, flags_written;

  scalar_ir(const pav_fs_visitor *v_, const korva_device_info *d, const pav_scalar_insn *i)
      : v(v_), devinfo(d), insn(i), flags_read(pav_scalar_insn_flags_read_mask(i, d)),
        flags_written(pav_scalar_insn_flags_written_mask(i, d)) {
    for (unsigned n = 0; n < i->sources && n < kCached; n++)
      bytes[n] = pav_scalar_insn_src_bytes_read(i, n);
  }
  unsigned src_bytes(unsigned n) const {
    return n < kCached ? bytes[n] : pav_scalar_insn_src_bytes_read(insn, n);
  }

  pav_perf_insn_info info() const {
    pav_perf_insn_info i = {};
    i.opcode = insn->opcode;
    i.dst_type = insn->dst.hw.type;
    i.sd = div_round_up(insn->size_written, kRegSize);
    // A missing source passes type 0, as cost_exec_type takes both types whatever the source
    // count.
    i.tx = cost_exec_type(insn->opcode, pav_scalar_insn_exec_type(insn),
                          insn->sources > 0 ? unsigned(insn->src[0].hw.type) : 0u,
                          insn->sources > 1 ? unsigned(insn->src[1].hw.type) : 0u);
    i.sx = div_round_up(insn->exec_size * type_size(i.tx), kRegSize);
    for (unsigned n = 0; n < insn->sources; n++) {
      // The widest source counts, not the sum: sources of 8, 64 and 32 bytes give ss = 2.
      const unsigned r = div_round_up(src_bytes(n), kRegSize);
      if (r > i.ss)
        i.ss = r;
    }
    i.sc = pav_insn_has_bank_conflict(&v->compiler->isa, insn) ? i.sd : 0;
    i.desc = insn->desc;
    i.sfid = insn->sfid;
    return i;
  }
  template <typename F> void for_each_src_id(F &&fn) const {
    for (unsigned n = 0; n < insn->sources; n++) {
      const pav_scalar_reg &r = insn->src[n];
      if (r.hw.file == PAV_IMMEDIATE_VALUE)
        continue;
      const bool payload = pav_scalar_insn_src_is_payload(insn, n);
      const unsigned count = regs_covered(r.hw, r.offset, r.stride, src_bytes(n));
      // Files without identifiers still reach the callback, with PAV_PERF_DEP_NONE, which stall
      // and mark ignore.
      for (unsigned j = 0; j < count; j++)
        fn(pav_perf_reg_dependency_id(devinfo, r, j), payload);
    }
  }
  template <typename F> void for_each_dst_id(F &&fn) const {
    if (!writes_destination(insn->dst.hw))
      return;
    const unsigned count =
        regs_covered(insn->dst.hw, insn->dst.offset, insn->dst.stride, insn->size_written);
    for (unsigned j = 0; j < count; j++)
      fn(pav_perf_reg_dependency_id(devinfo, insn->dst, j));
  }
  template <typename F> void for_each_mrf_id(F &&fn) const {
    // A base_mrf of -1 means that no message registers are used. Otherwise the message takes mlen
    // consecutive registers from there.
    if (insn->base_mrf == -1 || insn->mlen == 0)
      return;
    const pav_hw_reg m = pav_vec8_reg(PAV_MESSAGE_REGISTER_FILE, unsigned(insn->base_mrf), 0);
    for (unsigned j = 0; j < insn->mlen; j++)
      fn(pav_perf_hw_reg_dependency_id(devinfo, m, j));
  }
  template <typename F> void for_each_flag_read_id(F &&fn) const {
    for_each_mask_bit(flags_read, fn);
  }
  template <typename F> void for_each_flag_written_id(F &&fn) const {
    for_each_mask_bit(flags_written, fn);
  }
  bool payload_from_grf() const { return pav_scalar_insn_payload_from_grf(insn); }
};

// The execution type of a vec4 instruction, by the scalar IR's rule: its sources have no
// control operands.
unsigned vec4_exec_type(const pav_vec4_insn *insn) {
  // best stays at -1 if no source has a file, and pav_exec_type_finish then gets that value
  // together with the destination type.
  int best = -1;
  for (const pav_vec4_src &s : insn->src)
    if (s.file != PAV_BAD_FILE)
      best = pav_exec_type_widen(best, s.type);
  return pav_exec_type_finish(best, insn->dst.type);
}

// The vec4 side of the walk, with three fixed source slots in place of a source count. Unused
// slots are recognised by PAV_BAD_FILE.
struct vec4_ir {
  const korva_device_info *devinfo;
  const pav_vec4_insn *insn;

  pav_perf_insn_info info() const {
    // The zero initialisation is what sets sc here: no bank conflict is looked for, so that term
    // adds nothing to a vec4 cost.
    pav_perf_insn_info i = {};
    i.opcode = insn->opcode;
    i.dst_type = insn->dst.type;
    i.sd = div_round_up(insn->size_written, kRegSize);
    i.tx = cost_exec_type(insn->opcode, vec4_exec_type(insn), insn->src[0].type,
                          insn->src[1].type);
    i.sx = div_round_up(insn->exec_size * type_size(i.tx), kRegSize);
    for (unsigned n = 0; n < 3; n++) {
      const unsigned r = div_round_up(pav_vec4_insn_bytes_read(insn, n), kRegSize);
      if (r > i.ss)
        i.ss = r;
    }
    i.desc = insn->desc;
    i.sfid = insn->sfid;
    return i;
  }
  unsigned id(const pav_vec4_operand &op, unsigned delta) const {
    return dep_id(devinfo, op.file, op.nr, op.offset, delta);
  }
  template <typename F> void for_each_src_id(F &&fn) const {
    for (unsigned n = 0; n < 3; n++) {
      const pav_vec4_src &r = insn->src[n];
      if (r.file == PAV_IMMEDIATE_VALUE || r.file == PAV_BAD_FILE)
        continue;
      // Stride 1 means no gap after the last element, but for a fixed register regs_covered takes
      // the stride from the register itself.
      const unsigned count = regs_covered(r, r.offset, 1, pav_vec4_insn_bytes_read(insn, n));
      // Every register source is reported as payload. Whether any of them is marked as read later
      // rests on payload_from_grf alone, where the scalar side also decides source by source.
      for (unsigned j = 0; j < count; j++)
        fn(id(r, j), true);
    }
  }
  template <typename F> void for_each_dst_id(F &&fn) const {
    if (!writes_destination(insn->dst))
      return;
    const unsigned count = regs_covered(insn->dst, insn->dst.offset, 1, insn->size_written);
    for (unsigned j = 0; j < count; j++)
      fn(id(insn->dst, j));
  }
  template <typename F> void for_each_mrf_id(F &&fn) const {
    if (insn->base_mrf == -1)
      return;
    const pav_hw_reg m = pav_vec8_reg(PAV_MESSAGE_REGISTER_FILE, unsigned(insn->base_mrf), 0);
    for (unsigned j = 0; j < insn->mlen; j++)
      fn(pav_perf_hw_reg_dependency_id(devinfo, m, j));
  }
  // The vec4 IR tracks one flag identifier: the predicate reads it, a conditional modifier
  // writes it (but not that of a select from generation 6 on, of csel, if and while).
  template <typename F> void for_each_flag_read_id(F &&fn) const {
    // With a single identifier, any predicated instruction waits for the latest flag write,
    // whichever flag register either of them names.
    if (insn->predicate != 0 || insn->opcode == PAV_OPCODE_UNPACK_FLAGS_SIMD4X2)
      fn(unsigned(PAV_PERF_DEP_FLAG));
  }
  template <typename F> void for_each_flag_written_id(F &&fn) const {
    const unsigned op = insn->opcode;
    if (insn->cond_mod != 0 && !(op == PAV_OPCODE_SEL && devinfo->ver >= 6) &&
        op != PAV_OPCODE_CSEL && op != PAV_OPCODE_IF && op != PAV_OPCODE_WHILE)
      fn(unsigned(PAV_PERF_DEP_FLAG));
  }
  bool payload_from_grf() const { return pav_vec4_insn_is_grf_send(insn); }
};

[[noreturn]] void bad_array_size(int32_t blocks) {
  fprintf(stderr, "internal compiler error: the performance model's block array of %d entries "
                  "is a bad array size\n", blocks);
  abort();
}

void init_estimate(pav_perf_estimate *estimate, const pav_backend_shader *shader,
                   pav_perf_issue_fn issue_fn, unsigned dispatch_width) {
  // A shader without a control flow graph counts as having no blocks and gets an estimate of
  // zeros.
  const int32_t blocks = shader->cfg ? shader->cfg->num_blocks : 0;
  if (blocks < 0 || blocks > (1 << 29) - 1)
    bad_array_size(blocks);
  // At least one entry is requested because calloc may return null for size zero, which the check
  // below would take for a failure. The estimate owns the array until pav_perf_analysis_destroy.
  estimate->block_latency =
      static_cast<uint32_t *>(calloc(blocks ? size_t(blocks) : 1u, sizeof(uint32_t)));
  if (!estimate->block_latency)
    util_alloc_abort("performance estimate");
  pav_perf_calculate(estimate, shader, issue_fn, dispatch_width);
}

} // namespace

unsigned pav_perf_reg_dependency_id(const korva_device_info *devinfo, const pav_scalar_reg &reg,
                                    unsigned delta) {
  return dep_id(devinfo, reg.hw.file, reg.hw.nr, reg.offset, delta);
}

unsigned pav_perf_hw_reg_dependency_id(const korva_device_info *devinfo, const pav_hw_reg &reg,
                                       unsigned delta) {
  // The byte offset is passed as 0, so the register number and delta alone pick the identifier.
  return dep_id(devinfo, reg.file, reg.nr, 0, delta);
}

void pav_perf_issue_scalar(pav_perf_state *state, const pav_backend_shader *shader,
                           const pav_ir_insn *insn) {
  // Both casts are unchecked: the shader must be a pav_fs_visitor and its instructions
  // pav_scalar_insn. The caller ensures this by pairing the issue function with the right visitor.
  const auto *v = static_cast<const pav_fs_visitor *>(shader);
  issue(state, shader->devinfo,
        scalar_ir(v, shader->devinfo, static_cast<const pav_scalar_insn *>(insn)));
}

void pav_perf_issue_vec4(pav_perf_state *state, const pav_backend_shader *shader,
                         const pav_ir_insn *insn) {
  issue(state, shader->devinfo, vec4_ir{shader->devinfo, static_cast<const pav_vec4_insn *>(insn)});
}

void pav_perf_calculate(pav_perf_estimate *estimate, const pav_backend_shader *shader,
                        pav_perf_issue_fn issue_fn, unsigned dispatch_width) {
  // The state is cleared once per program, not per block, so latencies still pending at the end of
  // a block delay the next one in program order. The weight must then be set to 1, or every
  // weighted sum would stay zero.
  pav_perf_state s;
  memset(&s, 0, sizeof(s));
  s.weight = 1.0f;
  uint32_t elapsed = 0;
  const pav_cfg *cfg = shader->cfg;
  const int32_t blocks = cfg ? cfg->num_blocks : 0;
  for (int32_t b = 0; b < blocks; b++) {
    const pav_bblock *block = cfg->blocks[b];
    const uint32_t elapsed0 = elapsed;
    for (nir_seq_link *l = nir_seq_list_first(&block->instructions); l; l = nir_seq_link_next(l)) {
      const auto *insn = static_cast<const pav_ir_insn *>(l);
      // The difference taken from this clock includes stalls and waits for units, not just the
      // instruction's own cycles. An advance of 6 adds 60 to the elapsed time inside one loop and
      // 600 inside two.
      const uint32_t clock0 = s.unit_ready[PAV_PERF_UNIT_FRONT_END];
      issue_fn(&s, shader, insn);
      // Fractions of a cycle are dropped after every instruction; deep loop weights can pass
      // the largest unsigned value, where the count stays.
      const float t = float(s.unit_ready[PAV_PERF_UNIT_FRONT_END] - clock0) * s.weight +
                      float(elapsed);
      // Converting a float of 2^32 or more to uint32_t is undefined, hence the test first. Once at
      // UINT32_MAX the count stays there, because that value becomes 2^32 as a float.
      elapsed = t >= 4294967296.0f ? UINT32_MAX : uint32_t(t);
      // The weight changes after the instruction has been charged, so the DO itself counts at the
      // outer weight and the WHILE at the inner one.
      if (insn->opcode == PAV_OPCODE_DO)
        s.weight *= 10.0f;
      else if (insn->opcode == PAV_OPCODE_WHILE)
        s.weight /= 10.0f;
    }
    // Entries are placed by block number, which must therefore lie below num_blocks.
    estimate->block_latency[block->num] = elapsed - elapsed0;
  }
  estimate->latency = elapsed;
  // A unit's weighted work can exceed the elapsed time, as the front end does not wait for the
  // last instructions to finish. Throughput divides by the larger: width 16 over 200 cycles gives
  // 0.08.
  float busiest = float(elapsed);
  // The bound leaves stalls out and starts from the issue cycles. PAV_PERF_UNIT_NONE remains when
  // no unit has more work than that; on a tie the earlier candidate stays.
  float bound = s.issued;
  uint8_t bound_unit = PAV_PERF_UNIT_NONE;
  for (unsigned u = 0; u < PAV_PERF_NUM_UNITS; u++) {
    const float busy = s.unit_busy[u];
    if (busy > busiest)
      busiest = busy;
    if (busy > bound) {
      bound = busy;
      bound_unit = uint8_t(u);
    }
  }
  estimate->issue_bound = bound;
  estimate->bound_unit = bound_unit;
  // A program without cycles (no blocks, or nothing that takes time) delivers nothing per cycle.
  estimate->throughput = busiest > 0.0f ? float(dispatch_width) * (1.0f / busiest) : 0.0f;
}

void pav_scalar_perf_analysis_init(pav_perf_estimate *estimate, pav_fs_visitor *v) {
  init_estimate(estimate, v, pav_perf_issue_scalar, v->dispatch_width);
}

void pav_vec4_perf_analysis_init(pav_perf_estimate *estimate, pav::vec4_visitor *v) {
  // The dispatch width is fixed at 8 here, where the scalar entry point takes it from the visitor.
  init_estimate(estimate, v, pav_perf_issue_vec4, 8);
}

void pav_perf_analysis_destroy(pav_perf_estimate *estimate) {
  // Only the array is freed, not the record. Clearing the pointer makes a second call harmless,
  // since free accepts null.
  free(estimate->block_latency);
  estimate->block_latency = nullptr;
}
