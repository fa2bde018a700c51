// Register allocation of the vec4 path: the register set, the interference graph of one program
// over it (virtual registers by their live ranges, the thread payload pinned to its registers),
// spill costs weighted by loop depth, and the rewrite of a spilled register into scratch reads
// before its readers and scratch writes after its writers.
#include "korva/backend/isa/pav_internal_error.h"
#include "korva/backend/vec4/ra/pav_vec4_reg_allocate.h"
#include "korva/backend/pav_compile_phases.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/vec4/ir/pav_vec4_analyses.h"
#include "korva/backend/vec4/ra/pav_vec4_payload.h"
#include "korva/backend/vec4/lower/pav_vec4_scratch.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"
#include "util/regalloc/register_allocate.h"

namespace {

// Maps virtual registers to hardware registers by colouring an interference graph, and spills to
// scratch memory when the colouring fails. The register set is built once per compiler and has to
// exist before any program is allocated. One call to pav_vec4_assign_registers makes one attempt:
// it either rewrites the operands and returns true, or returns false after spilling or failing the
// compile. Spilling adds registers and instructions and drops the analyses, so the next attempt
// starts from fresh liveness. Costs steer the choice towards registers that are rarely touched and
// outside loops.
constexpr unsigned REG_BYTES = 32;

// The observer and its data are shared by all compiles in the process, not held per compiler.
pav_vec4_ra_observer_fn observer;
void *observer_data;

regalloc_set *reg_set_of(const pav::vec4_visitor *v) {
  return static_cast<regalloc_set *>(v->compiler->vec4_reg_set);
}

const pav_vec4_insn *as_vec4(const nir_seq_link *l) {
  return static_cast<const pav_vec4_insn *>(static_cast<const pav_ir_insn *>(l));
}

bool is_vgrf(const pav_vec4_operand &r, uint32_t reg) { return r.file == PAV_VGRF && r.nr == reg; }

// A predicated SEL counts as a full write, since its predicate chooses between the sources and
// does not hold back channels.
bool unconditional(const pav_vec4_insn *insn) {
  return insn->predicate == PAV_PREDICATE_NONE || insn->opcode == PAV_OPCODE_SEL;
}

bool is_scratch_message(const pav_vec4_insn *insn) {
  return insn->opcode == PAV_OPCODE_GFX4_SCRATCH_READ || insn->opcode == PAV_OPCODE_GFX4_SCRATCH_WRITE;
}

// The 32-byte register of a value an operand starts in.
unsigned reg_index(const pav_vec4_operand &r) { return r.offset / REG_BYTES; }

[[noreturn]] void no_class(const pav::vec4_visitor *v, uint32_t reg) {
  pav_internal_error("vgrf%u of %u registers has no vec4 register class", reg, v->alloc.sizes[reg]);
}

// Two registers interfere when each one's range starts before the other's ends (the live
// ranges of pav_vec4_liveness_regs_interfere). The ranges are taken once per register and swept
// in the order they start, so each register meets only those that start before it ends instead
// of every other register: the same edges, without the quadratic walk over the channels' ranges
// that made the allocation attempts of long programs slow.
void add_range_interference(regalloc_graph *g, const pav_vec4_liveness *live, uint32_t n) {
  struct range {
    int32_t start, end;
    uint32_t reg;
  };
  std::vector<range> ranges;
  ranges.reserve(n);
  for (uint32_t r = 0; r < n; r++) {
    const int32_t first = int32_t(8 * live->alloc->offsets[r]), count = int32_t(8 * live->alloc->sizes[r]);
    // Registers of size zero own no slots and would yield an inverted range, so they never enter
    // the sweep.
    if (count > 0)
      ranges.push_back({pav_vec4_liveness_range_start(live, first, count),
                        pav_vec4_liveness_range_end(live, first, count), r});
  }
  // Equal starts are ordered by register number, so edges are added in the same order on every
  // run.
  std::sort(ranges.begin(), ranges.end(), [](const range &a, const range &b) {
    return a.start < b.start || (a.start == b.start && a.reg < b.reg);
  });
  // For a pair in this order, a.start <= b.start: b starting before a ends is the one half of
  // the test that the sweep stops on; the other half is tested as it stands.
  for (size_t i = 0; i < ranges.size(); i++)
    for (size_t j = i + 1; j < ranges.size() && ranges[j].start < ranges[i].end; j++)
      if (ranges[i].start < ranges[j].end)
        regalloc_graph_add_interference(g, ranges[i].reg, ranges[j].reg);
}

} // namespace

// ---- The register set -----------------------------------------------------------------------

void pav_vec4_ra_build_reg_set(pav_compiler *compiler) {
  // Building again replaces an earlier set; the table pointer has to be cleared with it because it
  // points into the freed memory.
  if (compiler->vec4_reg_set)
    memctx_free(compiler->vec4_reg_set); // its class array lives in it
  compiler->vec4_reg_set = nullptr;
  compiler->vec4_reg_class_table = nullptr;
  const korva_device_info *devinfo = compiler->devinfo;
  // From generation 7 on, registers 112 to 127 are left out of the set and are never assigned.
  const unsigned regs = devinfo->ver >= 7 ? 112 : 128;
  regalloc_set *set = regalloc_set_create(compiler, regs, false);
  if (!set)
    util_alloc_abort("vec4 register set");
  if (devinfo->ver >= 6)
    regalloc_set_enable_round_robin(set);
  // The class array is allocated on the set, so freeing the set releases both.
  auto **classes = static_cast<regalloc_class **>(
      memctx_zalloc_array(set, sizeof(regalloc_class *), PAV_VEC4_REG_CLASS_COUNT));
  if (!classes)
    util_alloc_abort("vec4 register classes");
  for (unsigned s = 1; s <= PAV_VEC4_REG_CLASS_COUNT; s++) {
    regalloc_class *c = regalloc_class_create(set, s);
    if (!c)
      util_alloc_abort("vec4 register class");
    // A class of size s may start wherever s consecutive registers fit: with 112 registers, size 2
    // has bases 0 to 110. Class s is stored at index s - 1, and the allocator selects it the same
    // way.
    for (unsigned base = 0; base + s <= regs; base++)
      regalloc_class_add_reg(c, base);
    classes[s - 1] = c;
  }
  regalloc_set_finalize(set, nullptr);
  compiler->vec4_reg_set = set;
  compiler->vec4_reg_class_table = classes;
}

void pav_vec4_ra_set_observer(pav_vec4_ra_observer_fn fn, void *data) {
  observer = fn;
  observer_data = data;
}

// ---- Spill costs ----------------------------------------------------------------------------

bool pav_vec4_can_reuse_unspilled(const pav_vec4_insn *insn, unsigned i, uint32_t reg) {
  const pav_vec4_src &src = insn->src[i];
  // A read or write of another register of reg leaves this one unloaded.
  auto same = [&](const pav_vec4_operand &r) { return is_vgrf(r, reg) && reg_index(r) == reg_index(src); };
  // Records whether some earlier reader in the chain already needed the value, starting with the
  // earlier sources of this same instruction.
  bool read = false;
  for (unsigned j = 0; j < i; j++)
    read |= same(insn->src[j]);
  for (const nir_seq_link *l = nir_seq_link_prev(insn); l; l = nir_seq_link_prev(l)) {
    const pav_vec4_insn *prev = as_vec4(l);
    if (is_vgrf(prev->dst, reg)) {
      if (reg_index(prev->dst) != reg_index(src))
        return false;
      // The written value can be reused only if it covers every channel read: swizzle XYYY after a
      // write of .x leaves .y missing and needs a load.
      return unconditional(prev) &&
             (pav_vec4_swizzle_mask(src.swizzle) & ~prev->dst.writemask & 15u) == 0;
    }
    // Scratch messages for other spilled registers may stand between two readers, and they must
    // not break the chain.
    if (is_scratch_message(prev))
      continue;
    bool reads = false;
    for (const pav_vec4_src &s : prev->src)
      reads |= same(s);
    // The first instruction that neither reads nor writes the register ends the chain. A read, an
    // unrelated instruction and another read therefore cost two loads, which keeps the temporary's
    // live range short.
    if (!reads)
      return read;
    read = true;
  }
  return read;
}

void pav_vec4_spill_costs(pav::vec4_visitor *v, float *costs, bool *no_spill) {
  const uint32_t count = v->alloc.count;
  auto *elem_size = static_cast<uint8_t *>(calloc(count ? count : 1, 1));
  if (!elem_size)
    util_alloc_abort("vec4 spill costs");
  for (uint32_t r = 0; r < count; r++) {
    costs[r] = 0.0f;
    // Only registers of one or two hardware registers can be spilled.
    no_spill[r] = v->alloc.sizes[r] != 1 && v->alloc.sizes[r] != 2;
  }
  auto element = [&](uint32_t r, unsigned type) {
    const uint8_t size = uint8_t(pav_reg_type_byte_size(type));
    if (!elem_size[r])
      elem_size[r] = size;
    else if (elem_size[r] != size)
      no_spill[r] = true;
  };
  auto account = [&](const pav_vec4_insn *insn, const pav_vec4_operand &r, float scale) {
    const bool wide = pav_reg_type_byte_size(r.type) == 8;
    // A 64-bit access weighs 2.25 times a 32-bit one, so one inside two nested loops adds 225 to
    // the cost.
    costs[r.nr] += scale * (wide ? 2.25f : 1.0f);
    // Relative addressing, an access beyond the first register, or a 64-bit access that is not 8
    // wide also keeps the register from being spilled.
    if (r.rel_addr || r.offset >= REG_BYTES || (wide && insn->exec_size != 8))
      no_spill[r.nr] = true;
  };
  pav_backend_shader_ensure_cfg(v);
  float scale = 1.0f;
  for (int32_t b = 0; b < v->cfg->num_blocks; b++)
    for (const nir_seq_link *l = nir_seq_list_first(&v->cfg->blocks[b]->instructions); l; l = nir_seq_link_next(l)) {
      const pav_vec4_insn *insn = as_vec4(l);
      for (unsigned i = 0; i < 3; i++) {
        const pav_vec4_src &s = insn->src[i];
        // Once a register is marked its cost no longer matters, so the remaining accesses are not
        // added.
        if (s.file != PAV_VGRF || s.nr >= count || no_spill[s.nr])
          continue;
        if (!pav_vec4_can_reuse_unspilled(insn, i, s.nr))
          account(insn, s, scale);
        element(s.nr, s.type);
      }
      const pav_vec4_dst &d = insn->dst;
      if (d.file == PAV_VGRF && d.nr < count && !no_spill[d.nr]) {
        account(insn, d, scale);
        element(d.nr, d.type);
      }
      // The scale changes after the operands are counted, so a WHILE is still weighed as inside
      // its loop and a DO as outside. It holds across blocks because they are walked in program
      // order.
      switch (insn->opcode) {
      case PAV_OPCODE_DO:
        scale *= 10.0f;
        break;
      case PAV_OPCODE_WHILE:
        scale /= 10.0f;
        break;
      case PAV_OPCODE_GFX4_SCRATCH_READ:
      case PAV_OPCODE_GFX4_SCRATCH_WRITE:
      case PAV_OPCODE_MOV_FOR_SCRATCH:
        // Operands of scratch traffic are the temporaries of an earlier spill. Choosing one again
        // would only create another temporary just as short, and the attempts might never end.
        for (const pav_vec4_src &s : insn->src)
          if (s.file == PAV_VGRF && s.nr < count)
            no_spill[s.nr] = true;
        if (d.file == PAV_VGRF && d.nr < count)
          no_spill[d.nr] = true;
        break;
      default:
        break;
      }
    }
  free(elem_size);
}

namespace {

// Runs fn(costs, no_spill) over the spill costs of every virtual register.
template <typename F> void with_spill_costs(pav::vec4_visitor *v, F &&fn) {
  const uint32_t count = v->alloc.count;
  auto *costs = static_cast<float *>(malloc(sizeof(float) * (count ? count : 1)));
  auto *no_spill = static_cast<bool *>(malloc(count ? count : 1));
  if (!costs || !no_spill)
    util_alloc_abort("vec4 spill costs");
  pav_vec4_spill_costs(v, costs, no_spill);
  fn(costs, no_spill, count);
  free(costs);
  free(no_spill);
}

} // namespace

int pav_vec4_choose_spill_reg(pav::vec4_visitor *v, regalloc_graph *graph) {
  with_spill_costs(v, [&](const float *costs, const bool *no_spill, uint32_t count) {
    // Registers that must not be spilled are given no cost, which leaves them out of the choice.
    // Payload nodes lie past the virtual registers and get none either. The caller treats a
    // negative result as nothing left to spill.
    for (uint32_t r = 0; r < count && r < graph->count; r++)
      if (!no_spill[r])
        regalloc_graph_set_spill_cost(graph, r, costs[r]);
  });
  return regalloc_graph_best_spill_node(graph);
}

// ---- Spilling -------------------------------------------------------------------------------

void pav_vec4_spill_reg(pav::vec4_visitor *v, uint32_t reg) {
  pav_backend_shader_ensure_cfg(v);
  const uint32_t size = v->alloc.sizes[reg];
  // The spilled register takes the next unused scratch registers, size of them, and the counter
  // moves past them.
  const int slot = int(v->scratch_regs_used);
  v->scratch_regs_used += size;
  bool have_reuse = false;
  uint32_t reuse = 0;
  for (int32_t b = 0; b < v->cfg->num_blocks; b++) {
    pav_bblock *block = v->cfg->blocks[b];
    nir_seq_link *next = nullptr;
    for (nir_seq_link *l = nir_seq_list_first(&block->instructions); l; l = next) {
      // The successor is taken before anything is inserted, so a scratch write placed after this
      // instruction is not visited itself.
      next = nir_seq_link_next(l);
      auto *insn = static_cast<pav_vec4_insn *>(static_cast<pav_ir_insn *>(l));
      for (unsigned i = 0; i < 3; i++) {
        pav_vec4_src &s = insn->src[i];
        if (!is_vgrf(s, reg))
          continue;
        // The check runs on the temporary and not on reg, because earlier readers have already
        // been renamed to it. At the start of a block it finds no earlier reader, so a temporary
        // is not carried over from another block.
        if (!have_reuse || !pav_vec4_can_reuse_unspilled(insn, i, reuse)) {
          reuse = pav_vgrf_alloc_new(&v->alloc, size);
          have_reuse = true;
          pav_vec4_dst temp = pav_vec4_dst_from_reg_type(PAV_VGRF, reuse, s.type, PAV_WRITEMASK_XYZW);
          // Inserted messages take over the annotations of the instruction they serve.
          v->current_ir = insn->annotation_ir;
          v->current_note = insn->annotation;
          pav_vec4_emit_scratch_read(v, block, insn, temp, s, slot);
        }
        s.nr = reuse;
      }
      if (is_vgrf(insn->dst, reg)) {
        v->current_ir = insn->annotation_ir;
        v->current_note = insn->annotation;
        pav_vec4_emit_scratch_write(v, block, insn, slot);
        // This must be read after the scratch write is emitted, so that it names the register the
        // instruction writes by then; following readers can take the value from there without a
        // load.
        reuse = insn->dst.nr;
        have_reuse = true;
      }
    }
  }
  // Instructions were inserted and registers added, so liveness computed earlier no longer fits
  // the program.
  v->drop_analyses(pav_analysis_mask(0xf));
}

void pav_vec4_spill_all(pav::vec4_visitor *v) {
  with_spill_costs(v, [&](const float *costs, const bool *no_spill, uint32_t count) {
    // The count was taken before the first spill, so temporaries created along the way are not
    // spilled in turn; a cost of zero means that nothing needs loading or storing.
    for (uint32_t r = 0; r < count; r++)
      if (!no_spill[r] && costs[r] > 0.0f)
        pav_vec4_spill_reg(v, r);
  });
}

// ---- Allocation -----------------------------------------------------------------------------

bool pav_vec4_assign_registers(pav::vec4_visitor *v) {
  const pav_compile_phase_scope phase(PAV_PHASE_RA_SCHEDULE);
  // This has to come first, as the first free register is converted to unsigned below and a
  // negative value would ask for a huge graph.
  if (!pav_vec4_check_payload_fits(v))
    return false;
  regalloc_set *set = reg_set_of(v);
  const pav_vec4_liveness *live = pav_vec4_visitor_liveness(v);
  // Nodes 0 to n - 1 are the virtual registers, and nodes n to n + p - 1 stand for the payload
  // registers 0 to p - 1.
  const uint32_t n = v->alloc.count, p = uint32_t(v->first_free_grf);
  regalloc_graph *g = regalloc_graph_create(set, n + p);
  if (!g)
    util_alloc_abort("vec4 interference graph");
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t size = v->alloc.sizes[i];
    if (size < 1 || size > PAV_VEC4_REG_CLASS_COUNT)
      no_class(v, i);
    regalloc_graph_set_node_class(g, i, size - 1);
  }
  add_range_interference(g, live, n);
  for (int32_t b = 0; b < v->cfg->num_blocks; b++)
    for (const nir_seq_link *l = nir_seq_list_first(&v->cfg->blocks[b]->instructions); l; l = nir_seq_link_next(l)) {
      const pav_vec4_insn *insn = as_vec4(l);
      // Live ranges let a destination share a register with a source that ends at the same
      // instruction. Where the instruction would overwrite the source before it has finished
      // reading, an explicit edge forbids that.
      if (insn->dst.file != PAV_VGRF || insn->dst.nr >= n || !pav_vec4_insn_has_src_dst_hazard(insn))
        continue;
      for (const pav_vec4_src &s : insn->src)
        if (s.file == PAV_VGRF && s.nr < n)
          regalloc_graph_add_interference(g, insn->dst.nr, s.nr);
    }
  for (uint32_t j = 0; j < p; j++) {
    regalloc_graph_force_node_reg(g, n + j, j);
    // A payload register conflicts with every other node, so it stays reserved for the whole
    // program, even after its last read.
    for (uint32_t k = 0; k < n + p; k++)
      if (k != n + j)
        regalloc_graph_add_interference(g, n + j, k);
  }

  if (regalloc_graph_color(g)) {
    auto *hw = static_cast<uint32_t *>(memctx_alloc_array(g, sizeof(uint32_t), n ? n : 1));
    if (!hw)
      util_alloc_abort("vec4 register assignment");
    // Starting from the payload size counts those registers even when there are no virtual ones; a
    // register of size 2 placed at 20 raises the count to 22.
    v->grf_count = p;
    for (uint32_t i = 0; i < n; i++) {
      hw[i] = uint32_t(regalloc_graph_node_reg(g, i));
      if (hw[i] + v->alloc.sizes[i] > v->grf_count)
        v->grf_count = hw[i] + v->alloc.sizes[i];
    }
    // The observer sees the program before its operands are rewritten. The assignment array
    // belongs to the graph and is freed with it below, so it must not be kept.
    if (observer)
      observer(observer_data, v, {hw, n, p, set->count});
    auto rewrite = [&](pav_vec4_operand &r) {
      if (r.file != PAV_VGRF || r.nr >= n)
        return;
      // An offset past the first register carries into the number: a register placed at 20 and
      // accessed at offset 36 becomes 21 at offset 4. The operand's file stays virtual until the
      // lowering to hardware regions.
      r.nr = hw[r.nr] + r.offset / REG_BYTES;
      r.offset = uint16_t(r.offset % REG_BYTES);
    };
    for (int32_t b = 0; b < v->cfg->num_blocks; b++)
      for (nir_seq_link *l = nir_seq_list_first(&v->cfg->blocks[b]->instructions); l; l = nir_seq_link_next(l)) {
        auto *insn = static_cast<pav_vec4_insn *>(static_cast<pav_ir_insn *>(l));
        rewrite(insn->dst);
        for (pav_vec4_src &s : insn->src)
          rewrite(s);
      }
    memctx_free(g);
    return true;
  }

  const int r = pav_vec4_choose_spill_reg(v, g);
  if (v->spills_forbidden) {
    pav_vec4_visitor_fail(v, "Failure to register allocate.  Reduce number of live values to avoid this.");
  } else if (r < 0) {
    pav_vec4_visitor_fail(v, "no register to spill\n");
  } else {
    pav_vec4_spill_reg(v, uint32_t(r));
    v->spill_count++;
    // After more than 64 spilling attempts, several registers are spilled at a time to keep the
    // number of attempts down. The batch is 2 at count 65 and 4 at 80, and it stops growing at 64
    // from count 144 on.
    if (v->spill_count > 64) {
      const int shift = (v->spill_count - 64) / 16 + 1;
      const int total = 1 << (shift < 6 ? shift : 6);
      int last = r;
      for (int k = 1; k < total; k++) {
        // A zero cost takes the register just spilled out of the running, so the same graph can
        // name the next best one without being rebuilt.
        regalloc_graph_set_spill_cost(g, uint32_t(last), 0.0f);
        last = regalloc_graph_best_spill_node(g);
        if (last < 0)
          break;
        pav_vec4_spill_reg(v, uint32_t(last));
      }
    }
  }
  memctx_free(g);
  // False covers both a failed compile and a spill that calls for another attempt, so the caller
  // has to check the visitor's failure state before trying again.
  return false;
}
