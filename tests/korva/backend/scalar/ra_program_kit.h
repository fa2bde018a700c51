// The programs of the register-allocation and scheduling tests: seeded random programs at any
// width (with a pressure option that makes them spill), a fixture holding a program twice (the
// original and the copy the passes transform) with the overlap checker installed, and the
// comparison of what both leave in the registers the program's last instruction reads.
#pragma once

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "ra_overlap_check.h"
#include "scalar_pass_fixture.h"

// Seeded random programs at one width: inputs from payload registers, working values of one
// and two channel sets (the wider ones written and read by halves), predicated writes, flag
// writes, ifs and loops with counters of their own, and a fence at the end reading every
// working value, which the comparison reads. With pressure set, more values stay live than the
// registers hold.
struct ra_program {
  std::string text;
  unsigned fence_sources = 0;
};

inline ra_program random_ra_program(uint64_t seed, unsigned width, bool pressure) {
  std::mt19937_64 rng(seed);
  auto pick = [&](unsigned n) { return unsigned(rng() % n); };
  const unsigned unit = width / 8;
  const unsigned narrow = pressure ? 150 / unit : 8, wide = 2;
  const unsigned first_wide = 300, counter = 400; // above the most working values
  const std::string w = "(" + std::to_string(width) + ") ";
  std::string t;
  for (unsigned k = 0; k < wide; k++)
    t += ".vgrf " + std::to_string(first_wide + k) + " " + std::to_string(2 * unit) + "\n";
  auto input = [&](unsigned k) {
    return "g" + std::to_string(2 + unit * k) + (unit > 1 ? "<8;8,1>:UD" : ":UD");
  };
  auto half = [&](unsigned k, unsigned h) {
    return "vgrf" + std::to_string(first_wide + k) + "+" + std::to_string(h * unit) + ".0:UD";
  };
  for (unsigned k = 0; k < narrow; k++)
    t += "add" + w + "vgrf" + std::to_string(k) + ":UD, " + input(k % 4) + ", " + std::to_string(k) + "u\n";
  for (unsigned k = 0; k < wide; k++)
    for (unsigned h = 0; h < 2; h++)
      t += "mov" + w + half(k, h) + ", " + input((k + h) % 4) + "\n";
  auto reg = [&]() -> std::string {
    const unsigned k = pick(narrow + 2 * wide);
    if (k < narrow)
      return "vgrf" + std::to_string(k) + ":UD";
    return half((k - narrow) / 2, (k - narrow) % 2);
  };
  auto operand = [&]() { return pick(4) == 0 ? std::to_string(pick(9)) + "u" : reg(); };
  unsigned depth = 0, loops = 0;
  std::vector<std::string> closers;
  static const char *const binary[] = {"add", "mul", "and", "or", "xor", "sel.l", "sel.ge"};
  const unsigned statements = pressure ? 60 : 45;
  for (unsigned s = 0; s < statements; s++) {
    const unsigned roll = pick(100);
    if (roll < 8 && depth < 3) {
      t += "cmp.g.f0.0" + w + "null:UD, " + reg() + ", " + operand() + "\n(+f0.0) if" + w + "\n";
      closers.push_back(pick(2) ? "else" + w + "\nmov" + w + reg() + ", " + operand() + "\nendif" + w + "\n"
                                : "endif" + w + "\n");
      depth++;
    } else if (roll < 14 && depth < 3) {
      const std::string c = "vgrf" + std::to_string(counter + loops++) + ":UD";
      t += "mov" + w + c + ", 0u\ndo" + w + "\nadd" + w + c + ", " + c + ", 1u\n";
      t += "cmp.ge.f1.0" + w + "null:UD, " + c + ", " + std::to_string(2 + pick(3)) + "u\n(+f1.0) break" + w + "\n";
      closers.push_back("while" + w + "\n");
      depth++;
    } else if (roll < 22 && depth > 0) {
      t += closers.back();
      closers.pop_back();
      depth--;
    } else if (roll < 32) {
      t += "(+f0.0) mov" + w + reg() + ", " + operand() + "\n";
    } else if (roll < 40) {
      t += "cmp.l.f0.0" + w + "null:UD, " + reg() + ", " + operand() + "\n";
    } else {
      t += std::string(binary[pick(7)]) + w + reg() + ", " + reg() + ", " + operand() + "\n";
    }
  }
  while (!closers.empty()) {
    t += closers.back();
    closers.pop_back();
  }
  ra_program p;
  std::string fence = "scheduling_fence" + w + "null:UD";
  if (pressure) {
    // More values than registers cannot all be read by one instruction: they are folded in
    // order into one value the fence reads.
    const std::string acc = "vgrf" + std::to_string(counter - 1) + ":UD";
    t += "mov" + w + acc + ", 7u\n";
    for (unsigned k = 0; k < narrow; k++)
      t += "mul" + w + acc + ", " + acc + ", 31u\nadd" + w + acc + ", " + acc + ", vgrf" +
           std::to_string(k) + ":UD\n";
    fence += ", " + acc;
    p.fence_sources++;
  } else {
    for (unsigned k = 0; k < narrow; k++, p.fence_sources++)
      fence += ", vgrf" + std::to_string(k) + ":UD";
  }
  for (unsigned k = 0; k < wide; k++)
    for (unsigned h = 0; h < 2; h++, p.fence_sources++)
      fence += ", " + half(k, h);
  p.text = t + fence + "\n";
  return p;
}

// The bytes each source of the program's last instruction reads, with their written marks.
struct fence_values {
  std::vector<std::vector<uint8_t>> bytes, written;
};

inline fence_values read_fence(const scalar_interp_state &s, const pav_scalar_insn *fence, bool allocated) {
  fence_values out;
  for (unsigned k = 0; k < fence->sources; k++) {
    const pav_scalar_reg &r = fence->src[k];
    const unsigned bytes = fence->exec_size * 4;
    std::vector<uint8_t> b(bytes), m(bytes);
    for (unsigned i = 0; i < bytes; i++) {
      const uint32_t nr = allocated ? 0 : r.hw.nr;
      const size_t at = size_t(r.offset) + i;
      b[i] = s.vgrf[nr][at];
      m[i] = s.vgrf_written[nr][at];
    }
    out.bytes.push_back(b);
    out.written.push_back(m);
  }
  return out;
}

// Runs the program before allocation and the transformed one (allocated or not) on the same
// random payload under random channel masks; every byte the fence reads that the original wrote
// must agree.
inline void expect_same_results(interp_fixture &before, pav_fs_visitor *allocated, uint64_t seed,
                                unsigned runs = 4, bool is_allocated = true) {
  scalar_allocated_program hw;
  if (is_allocated)
    scalar_program_allocated(allocated, allocated->dispatch_width, &hw);
  else
    hw.program = scalar_program_of(allocated, allocated->dispatch_width);
  const scalar_program original = before.program();
  std::mt19937 rng{uint32_t(seed)};
  for (unsigned run = 0; run < runs; run++) {
    scalar_interp_config c = before.config(run == 0 ? ~0u : (rng() | 1u));
    c.grf_init.resize(32 * 2 + 32 * 4 * (allocated->dispatch_width / 8) + 32);
    for (uint8_t &b : c.grf_init)
      b = uint8_t(rng());
    c.max_steps = 1000000;
    const scalar_interp_result a = scalar_interp_run(original, c);
    const scalar_interp_result b = scalar_interp_run(hw.program, c);
    ASSERT_TRUE(a.ok) << a.message;
    ASSERT_TRUE(b.ok) << b.message << "\n" << joined(insn_lines(allocated));
    const fence_values fa = read_fence(a.state, original.insns.back(), false);
    const fence_values fb = read_fence(b.state, hw.program.insns.back(), is_allocated);
    ASSERT_EQ(fa.bytes.size(), fb.bytes.size());
    for (size_t k = 0; k < fa.bytes.size(); k++)
      for (size_t i = 0; i < fa.bytes[k].size(); i++) {
        if (!fa.written[k][i])
          continue;
        ASSERT_TRUE(fb.written[k][i] && fa.bytes[k][i] == fb.bytes[k][i])
            << "run " << run << " fence source " << k << " byte " << i << "\n"
            << joined(insn_lines(allocated));
      }
    EXPECT_EQ(memcmp(a.state.flags, b.state.flags, 8), 0) << "run " << run;
  }
}

struct ra_fixture {
  interp_fixture before, after;
  ra_checker checker;
  ra_fixture(const char *device, unsigned width, const std::string &text, unsigned payload)
      : before(device, width), after(device, width) {
    for (interp_fixture *f : {&before, &after}) {
      f->v->first_free_grf = payload;
      f->assemble(text.c_str());
      pav_backend_shader_ensure_cfg(f->v);
    }
    checker.snapshot(after.v);
  }
  // The assembler reads "send" as the hardware opcode; the lowered send of the IR is the
  // virtual one, whose source 1 is the payload of mlen registers.
  void virtual_sends() {
    for (interp_fixture *f : {&before, &after})
      pav_fs_for_each_insn(f->v, [&](pav_scalar_insn *i) {
        if (i->opcode == PAV_OPCODE_SEND)
          i->opcode = PAV_OPCODE_VIRTUAL_SEND;
      });
    checker.snapshot(after.v);
  }
  bool allocate(bool allow_spilling, bool spill_all) {
    const bool ok = pav_fs_assign_registers(after.v, allow_spilling, spill_all);
    if (ok) {
      EXPECT_EQ(checker.report.checked, 1u);
      EXPECT_EQ(checker.report.errors, "") << joined(insn_lines(after.v));
    }
    return ok;
  }
  unsigned count(unsigned opcode) {
    unsigned n = 0;
    pav_fs_for_each_insn(after.v, [&](pav_scalar_insn *i) { n += i->opcode == opcode; });
    return n;
  }
};

inline unsigned payload_for(unsigned width) { return 2 + 4 * (width / 8); }
