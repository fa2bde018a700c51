// The test kit of the vec4 optimisation passes: a program built twice by one builder, the pass
// run on one copy (twice, the second run reporting whether it still found work), the printed
// program before and after, and the vec4-IR interpreter's differential run of the untouched copy
// against the optimised one on random inputs.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "korva/backend/vec4/ir/pav_vec4_analyses.h"
#include "vec4_fixture.h"
#include "vec4_interp.h"
#include "vec4_ra_kit.h"

using vec4_builder = std::function<void(vec4_fixture &)>;
using vec4_pass = std::function<bool(pav::vec4_visitor *)>;

struct vec4_opt_result {
  std::string before, after; // one printed instruction a line
  bool progress = false;
  bool again = false;  // the second run's progress
  std::string diff;    // empty when the interpreter saw no difference
  std::string ips;     // empty when every block's instruction numbers follow on from the last
};

// Whether the graph's blocks number their instructions consecutively from 0.
inline std::string vec4_ip_check(const pav::vec4_visitor *v) {
  int32_t next = 0;
  for (int32_t b = 0; b < v->cfg->num_blocks; b++) {
    const pav_bblock *block = v->cfg->blocks[b];
    int32_t n = 0;
    for (nir_seq_link *l = nir_seq_list_first(&block->instructions); l; l = nir_seq_link_next(l))
      n++;
    if (block->start_ip != next || block->end_ip != next + n - 1)
      return "block " + std::to_string(b) + " numbers " + std::to_string(block->start_ip) + ".." +
             std::to_string(block->end_ip) + " for " + std::to_string(n) + " instructions from " +
             std::to_string(next);
    next += n;
  }
  return "";
}

inline std::string vec4_program_text(vec4_fixture &f) {
  std::string out;
  for (const pav_vec4_insn *insn : vec4_program_of(f.v).insns)
    out += f.dump(insn);
  return out;
}

inline pav_vec4_insn *emit2(vec4_fixture &f, unsigned op, const pav_vec4_dst &d, const pav_vec4_src &a,
                            const pav_vec4_src &b, unsigned cond = 0) {
  pav_vec4_insn *i = pav_vec4_visitor_emit_op2(f.v, op, d, a, b);
  i->cond_mod = uint8_t(cond);
  return i;
}
inline pav_vec4_insn *emit1(vec4_fixture &f, unsigned op, const pav_vec4_dst &d, const pav_vec4_src &a,
                            unsigned cond = 0) {
  pav_vec4_insn *i = pav_vec4_visitor_emit_op1(f.v, op, d, a);
  i->cond_mod = uint8_t(cond);
  return i;
}
inline pav_vec4_dst masked(pav_vec4_dst d, unsigned mask) {
  d.writemask = mask & 15u;
  return d;
}
inline pav_vec4_dst retyped_dst(pav_vec4_dst d, unsigned type) {
  d.type = type & 15u;
  return d;
}
inline pav_vec4_src retyped_src(pav_vec4_src s, unsigned type) {
  s.type = type & 15u;
  return s;
}
inline pav_vec4_src neg(pav_vec4_src s) {
  s.negate = !s.negate;
  return s;
}

// Builds the program twice on the device, runs the pass on the second copy and compares the two
// in the interpreter: every virtual register of the first copy is an input and, unless the
// comparison names its outputs or compares message registers, an output. The comparison's own
// execution-mask choice holds.
inline vec4_opt_result vec4_run_opt(const vec4_builder &build, const vec4_pass &pass,
                                    vec4_diff_spec spec = {}, const char *device = "gen70") {
  vec4_opt_result r;
  vec4_fixture ref(device), f(device);
  build(ref);
  build(f);
  pav_backend_shader_ensure_cfg(ref.v);
  pav_backend_shader_ensure_cfg(f.v);
  r.before = vec4_program_text(f);
  r.progress = pass(f.v);
  r.after = vec4_program_text(f);
  r.ips = vec4_ip_check(f.v);
  r.again = pass(f.v);
  if (spec.input_vgrfs.empty())
    for (uint32_t nr = 0; nr < ref.v->alloc.count; nr++)
      spec.input_vgrfs.push_back(nr);
  if (spec.output_vgrfs.empty() && !spec.compare_mrf)
    spec.output_vgrfs = spec.input_vgrfs;
  spec.verx10 = ref.devinfo.verx10;
  const vec4_diff_result d = vec4_interp_diff(vec4_program_of(ref.v), vec4_program_of(f.v), spec);
  if (!d.same)
    r.diff = d.message;
  return r;
}

// The checks every table case of a pass makes: the expected program (or none changed without
// progress), no progress on a second run, block numbering intact, and the interpreters agreeing
// where the case can be run.
inline void vec4_expect_case(const vec4_opt_result &r, const char *after, bool interpret) {
  if (!after) {
    EXPECT_FALSE(r.progress);
    EXPECT_EQ(r.after, r.before);
  } else {
    EXPECT_TRUE(r.progress);
    EXPECT_EQ(r.after, after);
  }
  EXPECT_FALSE(r.again);
  EXPECT_EQ(r.ips, "");
  if (interpret) {
    EXPECT_EQ(r.diff, "");
  }
}
