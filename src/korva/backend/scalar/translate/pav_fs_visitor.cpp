// The scalar visitor object: construction for every stage, tear-down, analysis invalidation,
// and the three analyses it caches (live variables, register pressure, performance estimate).
#include "korva/backend/scalar/translate/pav_fs_visitor.h"

#include <cstdlib>
#include <vector>

#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "util/mem/alloc_fail.h"

namespace {

// Sets up and tears down the scalar visitor and builds its analyses on demand. The public init
// functions differ in how they find the key and program data, and all end in init_common, which
// must run before the object is used, since it empties the analysis holders that the queries and
// the destructor test. Each query returns the held object or builds it first. The pressure record
// is computed from the live variables, so the two are dropped together. A dropped liveness object
// moves to a single spare slot, from which the next build takes it.
void init_common(pav_fs_visitor *v, const pav_compiler *compiler,
                 const pav_compile_request *request, const pav_program_key *key,
                 const pav_gs_compile_params *gs_params, pav_program_info *prog_data,
                 nir_shader_ir *shader, unsigned dispatch_width, bool track_pressure,
                 bool debug_enabled) {
  // The base part comes first: devinfo and the base's own prog_data are read further down and are
  // not assigned here.
  pav_backend_shader_init(v, compiler, request, shader, prog_data, debug_enabled);
  v->key = key;
  v->gs_params = gs_params;
  v->prog_data = prog_data;
  v->liveness_analysis = {v, nullptr};
  v->liveness_spare = nullptr;
  v->pressure_analysis = {v, nullptr};
  v->performance_analysis = {v, nullptr};

  v->depth_output = pav_bad_reg;
  v->stencil_output = pav_bad_reg;
  v->sample_mask_output = pav_bad_reg;
  for (pav_scalar_reg &r : v->output_regs)
    r = pav_bad_reg;
  v->dual_source_output = pav_bad_reg;
  v->pixel_x = pav_bad_reg;
  v->pixel_y = pav_bad_reg;
  v->pixel_z = pav_bad_reg;
  for (pav_scalar_reg &r : v->barycentric_regs)
    r = pav_bad_reg;
  v->gs_vertex_count = pav_bad_reg;
  v->gs_control_bits = pav_bad_reg;
  v->tcs_invocation_id = pav_bad_reg;

  v->track_pressure = track_pressure;
  v->pressure_before_ra = 0;
  v->dispatch_width = dispatch_width;
  v->reported_subgroup_size = pav_nir_reported_subgroup_size(shader, dispatch_width);
  v->max_dispatch_width = 32;

  v->first_free_grf = 0;
  v->fail_message = nullptr;
  v->payload = nullptr;
  v->failed = false;
  v->fb_write_source_depth = false;
  v->aa_stencil_runtime_check = false;
  // A member's address must not be formed through a null key, so no key gives no sampler key.
  v->sampler_key = key ? &key->sampler : nullptr;
  v->prog_data = v->pav_backend_shader::prog_data;
  v->uniform_count = 0;
  v->scratch_size = 0;
  v->push_slot_map = nullptr;
  v->grf_limit = v->devinfo->ver >= 7 ? 112 : 128;
  v->grf_count = 0;
  v->spilled = false;
  v->stats = {};
}

void free_liveness(pav_scalar_liveness *l) {
  if (l) {
    pav_scalar_liveness_destroy(l);
    delete l;
  }
}

// The dropped analysis becomes the spare, whose memory the next build reuses.
void drop_liveness(pav_fs_visitor *v) {
  if (pav_scalar_liveness *l = v->liveness_analysis.object) {
    // pav_fs_liveness empties the spare slot before it fills the holder, so this normally frees
    // nothing; it keeps an occupied slot from leaking when it is overwritten.
    free_liveness(v->liveness_spare);
    v->liveness_spare = l;
    v->liveness_analysis.object = nullptr;
  }
}

void drop_pressure(pav_fs_visitor *v) {
  if (pav_fs_pressure *p = v->pressure_analysis.object) {
    // The array comes from calloc and goes back through free, while the record itself comes from
    // new.
    free(p->regs_live_at_ip);
    delete p;
    v->pressure_analysis.object = nullptr;
  }
}

// The record enters the holder only once it is complete. Building it calls pav_fs_liveness, so the
// live variables end up cached as well.
pav_fs_pressure *ensure_pressure(pav_fs_visitor *v) {
  if (!v->pressure_analysis.object) {
    auto *p = new pav_fs_pressure;
    pav_fs_pressure_init(p, v);
    v->pressure_analysis.object = p;
  }
  return v->pressure_analysis.object;
}

} // namespace

// ---- Construction and tear-down ------------------------------------------------------------

void pav_fs_visitor_init(pav_fs_visitor *v, const pav_compiler *compiler,
                         const pav_compile_request *request, const pav_program_key *key,
                         pav_program_info *prog_data, nir_shader_ir *shader,
                         unsigned dispatch_width, bool track_pressure, bool debug_enabled) {
  init_common(v, compiler, request, key, nullptr, prog_data, shader, dispatch_width,
              track_pressure, debug_enabled);
}

void pav_fs_visitor_init_fragment(pav_fs_visitor *v, const pav_compiler *compiler,
                                  const pav_compile_request *request,
                                  const pav_fs_program_key *key,
                                  pav_fragment_program_info *prog_data, nir_shader_ir *shader,
                                  unsigned dispatch_width, bool track_pressure,
                                  bool debug_enabled) {
  // A null key or prog_data is passed on as null, not as the address of a base inside a null
  // object.
  init_common(v, compiler, request, key ? &key->base : nullptr, nullptr,
              prog_data ? &prog_data->base : nullptr, shader, dispatch_width, track_pressure,
              debug_enabled);
}

// params must not be null, because its key's address is taken unchecked; prog_data may be null.
void pav_fs_visitor_init_geometry(pav_fs_visitor *v, const pav_compiler *compiler,
                                  const pav_compile_request *request,
                                  const pav_gs_compile_params *params,
                                  pav_gs_program_info *prog_data, nir_shader_ir *shader,
                                  bool track_pressure, bool debug_enabled) {
  // The parameter record begins with the key.
  init_common(v, compiler, request, &params->key.base, params,
              prog_data ? &prog_data->base.base : nullptr, shader, 8, track_pressure,
              debug_enabled);
}

// Every pointer is cleared as it is freed, so that an explicit call followed by the C++
// destructor frees nothing twice.
void pav_fs_visitor_dtor(pav_fs_visitor *v) {
  delete v->payload;
  v->payload = nullptr;
  if (pav_perf_estimate *e = v->performance_analysis.object) {
    pav_perf_analysis_destroy(e);
    delete e;
    v->performance_analysis.object = nullptr;
  }
  drop_pressure(v);
  drop_liveness(v);
  // drop_liveness has only moved the live variables into the spare slot, so the spare has to be
  // freed after it, not before.
  free_liveness(v->liveness_spare);
  v->liveness_spare = nullptr;
  pav_backend_shader_dtor(v);
}

// Runs the destructor below and then releases the memory, so v must have come from new.
void pav_fs_visitor_delete(pav_fs_visitor *v) { delete v; }

pav_fs_visitor::~pav_fs_visitor() { pav_fs_visitor_dtor(this); }

void pav_fs_visitor::dump_insn(const pav_ir_insn *insn, FILE *stream) { pav_fs_dump_insn(this, insn, stream); }
void pav_fs_visitor::dump_insns(FILE *stream) { pav_fs_dump_insns(this, stream); }
void pav_fs_visitor::drop_analyses(pav_analysis_mask mask) { pav_fs_drop_analyses(this, mask); }

// ---- Analyses ------------------------------------------------------------------------------

void pav_fs_drop_analyses(pav_fs_visitor *v, pav_analysis_mask mask) {
  pav_backend_shader_drop_analyses(v, mask);
  if (pav_analysis_drops_liveness(mask)) {
    drop_liveness(v);
    // The counts were derived from the live ranges just dropped, so keeping them would describe
    // the old program.
    drop_pressure(v);
  }
  // The performance estimate lives until the destructor.
}

const pav_scalar_liveness *pav_fs_liveness(pav_fs_visitor *v) {
  if (!v->liveness_analysis.object) {
    pav_scalar_liveness *l = v->liveness_spare;
    // The slot is cleared as the object is taken, so that holder and spare never own the same one
    // and the destructor frees it once.
    v->liveness_spare = nullptr;
    if (l) {
      pav_scalar_liveness_rebuild(l, v);
    } else {
      l = new pav_scalar_liveness;
      pav_scalar_liveness_init(l, v);
    }
    v->liveness_analysis.object = l;
  }
  return v->liveness_analysis.object;
}

void pav_fs_pressure_init(pav_fs_pressure *record, pav_fs_visitor *owner) {
  // Fetched through the cache, so live variables built here serve later queries too.
  const pav_scalar_liveness *live = pav_fs_liveness(owner);
  const pav_cfg *cfg = owner->cfg;
  pav_cfg_settle_ips(cfg);
  // Without a graph or blocks this is -1, which makes count 0: the array then has its one extra
  // slot and add_range rejects every range.
  const int32_t last_ip = cfg && cfg->num_blocks ? cfg->blocks[cfg->num_blocks - 1]->end_ip : -1;
  const uint32_t count = uint32_t(last_ip + 1);
  // One slot past the last instruction: the counts are built as the changes from each
  // instruction to the next (a range adds its size at its first instruction and takes it away
  // after its last), then summed in order, so that each range costs two writes however long it
  // is.
  record->regs_live_at_ip = (uint32_t *)calloc(count + 1, sizeof(uint32_t));
  if (!record->regs_live_at_ip)
    util_alloc_abort("register pressure");
  uint32_t *regs = record->regs_live_at_ip;
  auto add_range = [&](int32_t first, int32_t last, uint32_t n) {
    if (first < 0)
      first = 0;
    // With last held to last_ip, the write at last + 1 reaches at most index count, the extra
    // slot.
    if (last > last_ip)
      last = last_ip;
    if (first > last)
      return;
    // For n = 2 over instructions 3 to 5, slot 3 gains 2 and slot 6 loses 2, and the running sum
    // gives 2 at 3, 4 and 5 and 0 at 6. The unsigned subtraction may wrap; the sum wraps back.
    regs[first] += n;
    regs[last + 1] -= n;
  };

  // Both limits are needed: sizes has alloc.count entries, while the live variables hold ranges
  // only for the first vgrf_count registers.
  for (uint32_t r = 0; r < owner->alloc.count && int32_t(r) < live->vgrf_count; r++)
    add_range(live->vgrf_first_ip[r], live->vgrf_last_ip[r], owner->alloc.sizes[r]);

  // A payload register is live from the thread's start up to (not including) its last read.
  const unsigned payload_regs = owner->first_free_grf;
  std::vector<int> last_use(payload_regs);
  if (payload_regs)
    pav_fs_payload_last_uses(owner, payload_regs, last_use.data());
  // A last read at instruction 4 covers 0 to 3. A last use of 0 or less gives an empty range and
  // adds nothing.
  for (unsigned reg = 0; reg < payload_regs; reg++)
    add_range(0, last_use[reg] - 1, 1);

  // Must follow all add_range calls, since it turns the changes into totals in place. The extra
  // slot is not summed and is no valid count.
  for (uint32_t ip = 1; ip < count; ip++)
    regs[ip] += regs[ip - 1];
}

uint32_t pav_fs_max_pressure(pav_fs_visitor *v) {
  const pav_fs_pressure *p = ensure_pressure(v);
  // Without a graph the record has a single slot, yet the walk below would follow the flat
  // instruction list and index past it.
  if (!v->cfg)
    return 0;
  uint32_t max = 0;
  uint32_t ip = 0;
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *) {
    if (p->regs_live_at_ip[ip] > max)
      max = p->regs_live_at_ip[ip];
    // The position in the walk serves as the instruction number, so the record must have been
    // built for the present instructions; a pass that adds some has to drop the analyses before
    // this is called.
    ip++;
  });
  return max;
}

const pav_fs_pressure *pav_fs_pressure_record(pav_fs_visitor *v) { return ensure_pressure(v); }

// The first call fixes the estimate for the visitor's lifetime, as pav_fs_drop_analyses leaves it
// in place.
pav_perf_estimate *pav_fs_performance(pav_fs_visitor *v) {
  if (!v->performance_analysis.object) {
    auto *e = new pav_perf_estimate;
    pav_scalar_perf_analysis_init(e, v);
    v->performance_analysis.object = e;
  }
  return v->performance_analysis.object;
}
