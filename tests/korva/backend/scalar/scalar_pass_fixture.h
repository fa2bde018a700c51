// The test kit of the scalar passes: a program assembled twice from dump text (the original, kept
// as a flat list, and the copy a pass transforms in its control-flow graph), the checks every
// pass run gets (the graph and its instruction numbers hold, the original and the result compute
// the same in the interpreter, a second run finds nothing left to do), the program compared with
// expected text, and seeded random structured programs.
#pragma once

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cfg_checker.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "scalar_interp_fixture.h"

// The instruction lines of a shader as the dump prints them, one per instruction.
inline std::vector<std::string> insn_lines(pav_fs_visitor *v) {
  std::vector<std::string> out;
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    std::string s = dump_line(v, insn);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
      s.pop_back();
    out.push_back(s);
  });
  return out;
}

inline std::string joined(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines)
    s += l + "\n";
  return s;
}

struct pass_fixture {
  interp_fixture before;
  interp_fixture after;

  explicit pass_fixture(const char *text, const char *device = "gen80", unsigned width = 8)
      : before(device, width), after(device, width) {
    before.assemble(text);
    after.assemble(text);
    pav_backend_shader_ensure_cfg(after.v);
  }

  pav_fs_visitor *v() { return after.v; }

  // Runs the pass on the transformed copy: the graph must hold afterwards, and a second run must
  // report no progress. Returns the first run's progress.
  bool run(const std::function<bool(pav_fs_visitor *)> &pass) {
    const bool progress = pass(after.v);
    EXPECT_EQ(cfg_check(after.v->cfg), "") << joined(insn_lines(after.v));
    EXPECT_FALSE(pass(after.v)) << "a second run still changes\n" << joined(insn_lines(after.v));
    EXPECT_EQ(cfg_check(after.v->cfg), "");
    return progress;
  }

  // For a pass that finds some work only on its next run (dead-code elimination across blocks):
  // runs it until it reports no progress, at most limit times, checking the graph after each run.
  // Returns the first run's progress.
  bool run_to_fixed_point(const std::function<bool(pav_fs_visitor *)> &pass, unsigned limit = 16) {
    const bool first = pass(after.v);
    EXPECT_EQ(cfg_check(after.v->cfg), "") << joined(insn_lines(after.v));
    bool more = first;
    for (unsigned k = 1; more && k < limit; k++) {
      more = pass(after.v);
      EXPECT_EQ(cfg_check(after.v->cfg), "") << joined(insn_lines(after.v));
    }
    EXPECT_FALSE(more) << "no fixed point after " << limit << " runs";
    return first;
  }

  // The program, line by line, against text assembled the same way.
  void expect_program(const char *text) {
    interp_fixture want(after.v->devinfo->verx10 >= 80 ? "gen80" : "gen70",
                        after.v->dispatch_width);
    want.assemble(text);
    EXPECT_EQ(joined(insn_lines(after.v)), joined(insn_lines(want.v)));
  }

  scalar_diff_result diff(scalar_diff_spec spec) {
    spec.verx10 = after.v->devinfo->verx10;
    return scalar_interp_diff(before.program(), after.program(), spec);
  }
};

// The original and the result run on random inputs in vgrf0 to vgrf(inputs - 1) with random
// channel masks; registers first_output to vgrfs - 1 and the flags must agree.
inline void expect_same_registers(pass_fixture &f, uint32_t vgrfs, unsigned inputs,
                                  unsigned first_output, uint64_t seed) {
  scalar_diff_spec spec;
  for (uint32_t r = 0; r < inputs; r++)
    spec.input_vgrfs.push_back(r);
  for (uint32_t r = first_output; r < vgrfs; r++)
    spec.output_vgrfs.push_back(r);
  spec.random_exec_mask = true;
  spec.compare_flags = true;
  spec.runs = 8;
  spec.seed = seed;
  const scalar_diff_result r = f.diff(spec);
  EXPECT_TRUE(r.same) << r.message << "\nafter:\n" << joined(insn_lines(f.v()));
}

// A row of a pass's table of programs: what the pass makes of the program (null: unchanged), and
// whether the interpreter runs the two (the dispatch width is the row's).
// Two live-variable analyses of one program agree set for set and range for range.
inline void expect_same_liveness(const pav_scalar_liveness *got, const pav_scalar_liveness *want,
                                 int32_t num_blocks) {
  EXPECT_EQ(got->vgrf_count, want->vgrf_count);
  ASSERT_EQ(got->var_count, want->var_count);
  ASSERT_EQ(got->words_per_set, want->words_per_set);
  for (int32_t r = 0; r < want->vgrf_count && r < got->vgrf_count; r++) {
    EXPECT_EQ(got->var_base[r], want->var_base[r]) << "register " << r;
    EXPECT_EQ(got->vgrf_first_ip[r], want->vgrf_first_ip[r]) << "register " << r;
    EXPECT_EQ(got->vgrf_last_ip[r], want->vgrf_last_ip[r]) << "register " << r;
  }
  for (int32_t var = 0; var < want->var_count; var++) {
    EXPECT_EQ(got->var_vgrf[var], want->var_vgrf[var]) << "variable " << var;
    EXPECT_EQ(got->var_first_ip[var], want->var_first_ip[var]) << "variable " << var;
    EXPECT_EQ(got->var_last_ip[var], want->var_last_ip[var]) << "variable " << var;
  }
  for (int32_t b = 0; b < num_blocks; b++) {
    const pav_scalar_liveness_block &k = got->blocks[b], &f = want->blocks[b];
    const uint32_t *const got_sets[] = {k.def, k.use, k.live_in, k.live_out};
    const uint32_t *const want_sets[] = {f.def, f.use, f.live_in, f.live_out};
    for (int s = 0; s < 4; s++)
      for (int32_t w = 0; w < want->words_per_set; w++)
        EXPECT_EQ(got_sets[s][w], want_sets[s][w]) << "block " << b << " set " << s << " word " << w;
    for (int32_t var = 0; var < want->var_count; var++)
      for (bool at_end : {false, true})
        EXPECT_EQ(pav_scalar_liveness_write_reaches(got, b, var, at_end),
                  pav_scalar_liveness_write_reaches(want, b, var, at_end))
            << "block " << b << " variable " << var << (at_end ? " at the end" : " at the start");
    EXPECT_EQ(k.flag_def, f.flag_def) << "block " << b;
    EXPECT_EQ(k.flag_use, f.flag_use) << "block " << b;
    EXPECT_EQ(k.flag_live_in, f.flag_live_in) << "block " << b;
    EXPECT_EQ(k.flag_live_out, f.flag_live_out) << "block " << b;
  }
}

// An analysis agrees with a build of the program's live variables into a new record.
inline void expect_same_liveness_as_a_fresh_build(const pav_scalar_liveness *got, pav_fs_visitor *v) {
  pav_scalar_liveness fresh;
  pav_scalar_liveness_init(&fresh, v);
  expect_same_liveness(got, &fresh, v->cfg->num_blocks);
  pav_scalar_liveness_destroy(&fresh);
}

struct pass_table_row {
  const char *name;
  const char *program;
  const char *expected;
  bool runs = true;
  unsigned width = 8;
};

// Every row through run: progress exactly when the row expects a change, the expected text, and
// where it runs the registers from first_output on and the flags compared, vgrf0 to
// vgrf(inputs - 1) being the inputs.
inline void run_pass_table(const pass_table_row *rows, size_t n,
                           const std::function<bool(pav_fs_visitor *)> &pass, unsigned inputs,
                           unsigned first_output) {
  uint64_t seed = 1;
  for (size_t k = 0; k < n; k++) {
    const pass_table_row &c = rows[k];
    SCOPED_TRACE(c.name);
    pass_fixture f(c.program, "gen80", c.width);
    const uint32_t vgrfs = f.v()->alloc.count;
    EXPECT_EQ(f.run(pass), c.expected != nullptr);
    f.expect_program(c.expected ? c.expected : c.program);
    if (c.runs)
      expect_same_registers(f, vgrfs, inputs, first_output, seed++);
  }
}

// ---- Random structured programs -------------------------------------------------------------

// What the generator makes. With executable set, every register is written before it is read and
// every loop ends (a counter of its own, tested at the loop's top, so that a "cont" passes it
// too); the working registers are then read at the end by a scheduling fence, so that their last
// values stay live. Without it, reads of registers nothing wrote occur as well.
struct random_program_options {
  bool executable = true;
  unsigned statements = 40;
  unsigned max_depth = 3;
  bool repeats = true; // statements copied from earlier ones, for common subexpressions
};

inline constexpr unsigned RANDOM_INPUTS = 4;   // vgrf0 to vgrf3: one register each, read only
inline constexpr unsigned RANDOM_WORKING = 8;  // vgrf4 to vgrf11: one register each
inline constexpr unsigned RANDOM_WIDE = 12;    // vgrf12 and vgrf13: two registers each
inline constexpr unsigned RANDOM_COUNTERS = 16; // vgrf16 on: one loop counter per depth

class random_program {
public:
  random_program(uint64_t seed, random_program_options o) : rng_(seed), o_(o) {}

  std::string text() {
    out_ = ".vgrf 12 2\n.vgrf 13 2\n";
    if (o_.executable) {
      for (unsigned r = RANDOM_INPUTS; r < RANDOM_WIDE; r++)
        line("mov(8) vgrf" + std::to_string(r) + ":UD, vgrf" + std::to_string(r % RANDOM_INPUTS) +
             ":UD");
      for (unsigned r = RANDOM_WIDE; r < RANDOM_WIDE + 2; r++)
        for (unsigned half = 0; half < 2; half++)
          line("add(8) " + wide(r, half) + ":UD, vgrf" + std::to_string(half) + ":UD, " +
               std::to_string(r) + "u");
    }
    block(0, o_.statements);
    if (o_.executable) {
      std::string fence = "scheduling_fence(8) null:UD";
      for (unsigned r = RANDOM_INPUTS; r < RANDOM_WIDE; r++)
        fence += ", vgrf" + std::to_string(r) + ":UD";
      fence += ", " + wide(RANDOM_WIDE, 0) + ":UD, " + wide(RANDOM_WIDE, 1) + ":UD";
      fence += ", " + wide(RANDOM_WIDE + 1, 0) + ":UD, " + wide(RANDOM_WIDE + 1, 1) + ":UD";
      line(fence);
    }
    return out_;
  }

  // The registers a differential run fills and compares.
  static std::vector<uint32_t> inputs() { return {0, 1, 2, 3}; }
  static std::vector<uint32_t> outputs() {
    std::vector<uint32_t> v;
    for (uint32_t r = RANDOM_INPUTS; r < RANDOM_WIDE + 2; r++)
      v.push_back(r);
    return v;
  }

private:
  std::mt19937_64 rng_;
  random_program_options o_;
  std::string out_;
  std::vector<std::string> recent_;
  unsigned loop_depth_ = 0;

  unsigned pick(unsigned n) { return unsigned(rng_() % n); }
  bool chance(unsigned percent) { return pick(100) < percent; }
  // A line; only repeatable ones may be copied later (not the flow and the loop counters).
  void line(const std::string &s, bool repeatable = true) {
    out_ += s + "\n";
    if (!repeatable)
      return;
    recent_.push_back(s);
    if (recent_.size() > 6)
      recent_.erase(recent_.begin());
  }
  static std::string wide(unsigned r, unsigned half) {
    return "vgrf" + std::to_string(r) + "+" + std::to_string(half) + ".0";
  }
  std::string reg_read() {
    const unsigned k = pick(o_.executable ? 14 : 16);
    if (k < RANDOM_WIDE)
      return "vgrf" + std::to_string(k) + ":UD";
    if (k < RANDOM_WIDE + 2)
      return wide(k, pick(2)) + ":UD";
    return "vgrf" + std::to_string(k) + ":UD"; // never written: an undefined value
  }
  std::string operand() { return chance(25) ? std::to_string(pick(9)) + "u" : reg_read(); }
  std::string dst() {
    const unsigned k = RANDOM_INPUTS + pick(RANDOM_WIDE - RANDOM_INPUTS + 2);
    return k < RANDOM_WIDE ? "vgrf" + std::to_string(k) + ":UD" : wide(k, pick(2)) + ":UD";
  }

  void statement() {
    static const char *const binary[] = {"add", "mul", "and", "or", "xor", "shl", "shr", "sel.l",
                                         "sel.ge"};
    if (o_.repeats && !recent_.empty() && chance(20)) {
      line(recent_[pick(unsigned(recent_.size()))]);
      return;
    }
    switch (pick(6)) {
    case 0: // a predicated write: partial, the old value stays live through it
      line("(+f0.0) mov(8) " + dst() + ", " + operand());
      break;
    case 1: // a flag write, kept only for the flag
      line("cmp.l.f0.0(8) null:UD, " + reg_read() + ", " + operand());
      break;
    case 2:
      line("cmp.ge.f0.0(8) " + dst() + ", " + reg_read() + ", " + operand());
      break;
    case 3:
      line("mov(8) " + dst() + ", " + operand());
      break;
    default:
      line(std::string(binary[pick(9)]) + "(8) " + dst() + ", " + reg_read() + ", " + operand());
      break;
    }
  }

  void condition() { line("cmp.g.f0.1(8) null:UD, " + reg_read() + ", " + operand()); }

  void block(unsigned depth, unsigned budget) {
    while (budget > 0) {
      const unsigned k = pick(100);
      if (depth < o_.max_depth && k < 12 && budget > 3) {
        const unsigned inner = 1 + pick(budget / 2);
        condition();
        line("(+f0.1) if(8)", false);
        block(depth + 1, inner - 1);
        if (chance(40)) {
          line("else(8)", false);
          block(depth + 1, pick(3));
        }
        line("endif(8)", false);
        budget -= inner;
      } else if (depth < o_.max_depth && k < 20 && budget > 4) {
        const unsigned inner = 2 + pick(budget / 2);
        const std::string counter = "vgrf" + std::to_string(RANDOM_COUNTERS + loop_depth_) + ":UD";
        line("mov(8) " + counter + ", 0u", false);
        line("do(8)", false);
        loop_depth_++;
        line("add(8) " + counter + ", " + counter + ", 1u", false);
        line("cmp.ge.f1.0(8) null:UD, " + counter + ", " + std::to_string(2 + pick(3)) + "u", false);
        line("(+f1.0) break(8)", false);
        block(depth + 1, inner);
        if (chance(50)) { // a last statement the while folds in
          condition();
          line("(+f0.1) if(8)", false);
          line("break(8)", false);
          line("endif(8)", false);
        }
        loop_depth_--;
        line("while(8)", false);
        budget -= inner;
      } else if (loop_depth_ > 0 && k < 26) {
        condition();
        line("(+f0.1) if(8)", false);
        line(chance(50) ? "break(8)" : "cont(8)", false);
        line("endif(8)", false);
        budget--;
      } else if (k < 29) {
        condition();
        line("(+f0.1) if(8)", false);
        if (chance(50))
          line("else(8)", false);
        line("endif(8)", false);
        budget--;
      } else {
        statement();
        budget--;
      }
    }
  }
};

// Every pass checked on random programs: the graph holds, a second run does nothing, and the
// program computes what it did.
inline void check_on_random_programs(const std::function<bool(pav_fs_visitor *)> &pass,
                                     unsigned programs, bool to_fixed_point = false) {
  unsigned progressed = 0;
  for (uint64_t seed = 1; seed <= programs; seed++) {
    random_program gen(seed, {});
    const std::string text = gen.text();
    SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + text);
    pass_fixture f(text.c_str());
    progressed += to_fixed_point ? f.run_to_fixed_point(pass) : f.run(pass);
    scalar_diff_spec spec;
    spec.input_vgrfs = random_program::inputs();
    spec.output_vgrfs = random_program::outputs();
    spec.random_exec_mask = true;
    spec.runs = 6;
    spec.seed = seed;
    const scalar_diff_result r = f.diff(spec);
    ASSERT_TRUE(r.same) << r.message << "\nafter:\n" << joined(insn_lines(f.v()));
  }
  EXPECT_GT(progressed, programs / 4); // the programs give the pass work
}
