// The kit of the message-lowering tests: one program built twice (the original, kept as a flat
// list, and the copy the lowering rewrites in its graph), run in the interpreter on the same
// inputs, memory, URB entries and fixed registers, with everything the messages leave behind
// compared: the registers named as outputs, the URB, the pixels written, the buffers, global
// regions, scratch and images; and
// each lowered send emitted through the code generator, with the disassembler's name of the
// message.
#pragma once

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korva/backend/scalar/lower/pav_fs_lower_sends.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"
#include "scalar_gen_fixture.h"
#include "scalar_interp_fixture.h"
#include "scalar_interp_messages.h"

struct lower_fixture {
  interp_fixture before;
  interp_fixture after;
  scalar_interp_memory memory;
  scalar_interp_config config;
  std::vector<uint32_t> outputs;

  lower_fixture(const char *device, unsigned width,
                zorn_shader_stage stage = ZORN_SHADER_FRAGMENT)
      : before(device, width, stage), after(device, width, stage) {
    config = before.config();
    // Fixed registers 0 to 7 hold the thread's data: deterministic bytes, the pixel enables in
    // dword 7 of g1 and g2 all set.
    std::mt19937 rng(7);
    config.grf_init.resize(8 * 32);
    for (auto &b : config.grf_init)
      b = uint8_t(rng());
    // g0's dword 0: the pixel enables in its low word before generation 6; from 6 on the
    // header's flag bits, which the write's own flags set, clear.
    const uint8_t enables = before.devinfo.ver < 6 ? 0xff : 0;
    config.grf_init[0] = config.grf_init[1] = enables;
    config.grf_init[2] = config.grf_init[3] = 0;
    for (unsigned r : {1u, 2u}) {
      config.grf_init[r * 32 + 28] = 0xff;
      config.grf_init[r * 32 + 29] = 0xff;
    }
  }

  // The same construction applied to both programs (so that register numbers agree).
  void build(const std::function<void(interp_fixture &)> &f) {
    f(before);
    f(after);
  }
  void fragment(const std::function<void(pav_fragment_program_info &, pav_fs_program_key &)> &f) {
    for (interp_fixture *x : {&before, &after})
      f(*x->data<pav_fragment_program_info>(), *x->key_as<pav_fs_program_key>());
  }
  void aa_dest_stencil(unsigned reg) {
    for (interp_fixture *x : {&before, &after}) {
      auto *p = new pav_fs_thread_payload();
      p->aa_dest_stencil_reg[0] = uint8_t(reg);
      x->v->payload = p;
    }
  }

  // Registers of both programs, filled with the same deterministic bytes.
  pav_scalar_reg input(unsigned regs, unsigned type = PAV_TYPE_UD) {
    pav_scalar_reg r = before.vgrf(regs, type);
    after.vgrf(regs, type);
    std::vector<uint8_t> bytes(regs * 32);
    std::mt19937 rng(r.hw.nr * 977 + 13);
    for (auto &b : bytes)
      b = uint8_t(rng());
    config.vgrf_init[r.hw.nr] = bytes;
    return r;
  }
  pav_scalar_reg output(unsigned regs, unsigned type = PAV_TYPE_UD) {
    pav_scalar_reg r = before.vgrf(regs, type);
    after.vgrf(regs, type);
    outputs.push_back(r.hw.nr);
    return r;
  }

  bool lower() {
    pav_backend_shader_ensure_cfg(after.v);
    return pav_fs_lower_logical_sends(after.v);
  }

  std::vector<pav_scalar_insn *> insns() {
    std::vector<pav_scalar_insn *> out;
    pav_fs_for_each_insn(after.v, [&](pav_scalar_insn *i) { out.push_back(i); });
    return out;
  }
  // The first (or n-th) instruction of an opcode after the lowering.
  pav_scalar_insn *find(unsigned opcode, unsigned n = 0) {
    for (pav_scalar_insn *i : insns())
      if (i->opcode == opcode && n-- == 0)
        return i;
    return nullptr;
  }

  // Runs both programs; they must both run and leave the same results.
  testing::AssertionResult same_results(uint32_t exec_mask = ~0u) {
    scalar_interp_memory m1 = memory, m2 = memory;
    scalar_interp_config c1 = config, c2 = config;
    c1.exec_mask = c2.exec_mask = exec_mask;
    c1.memory = &m1;
    c2.memory = &m2;
    const scalar_interp_result a = scalar_interp_run(before.program(), c1);
    const scalar_interp_result b = scalar_interp_run(after.program(), c2);
    if (!a.ok)
      return testing::AssertionFailure() << "the original stops: " << a.message;
    if (!b.ok)
      return testing::AssertionFailure() << "the lowered program stops: " << b.message;
    for (uint32_t nr : outputs) {
      const auto &va = a.state.vgrf[nr], &vb = b.state.vgrf[nr];
      const auto &wa = a.state.vgrf_written[nr], &wb = b.state.vgrf_written[nr];
      for (size_t k = 0; k < va.size(); k++)
        if (wa[k] != wb[k] || (wa[k] && va[k] != vb[k]))
          return testing::AssertionFailure()
                 << "vgrf" << nr << " byte " << k << " differs: " << int(va[k]) << "/" << int(wa[k])
                 << " against " << int(vb[k]) << "/" << int(wb[k]);
    }
    if (a.state.urb != b.state.urb || a.state.urb_written != b.state.urb_written)
      return testing::AssertionFailure() << "the URB entries differ";
    if (a.state.fb_writes.size() != b.state.fb_writes.size())
      return testing::AssertionFailure() << a.state.fb_writes.size() << " pixels written against "
                                         << b.state.fb_writes.size();
    for (size_t i = 0; i < a.state.fb_writes.size(); i++) {
      const std::string x = pixel_text(a.state.fb_writes[i], b.state.fb_writes[i]);
      const std::string y = pixel_text(b.state.fb_writes[i], a.state.fb_writes[i]);
      if (x != y)
        return testing::AssertionFailure() << "pixel write " << i << ": " << x << " against " << y;
    }
    for (size_t i = 0; i < m1.ssbos.size(); i++)
      if (m1.ssbos[i].bytes != m2.ssbos[i].bytes)
        return testing::AssertionFailure() << "storage buffer " << i << " differs";
    for (size_t i = 0; i < m1.globals.size(); i++)
      if (m1.globals[i].bytes != m2.globals[i].bytes)
        return testing::AssertionFailure() << "global region " << i << " differs";
    if (m1.scratch != m2.scratch)
      return testing::AssertionFailure() << "the scratch differs";
    for (size_t i = 0; i < m1.images.size(); i++)
      if (m1.images[i].texels != m2.images[i].texels)
        return testing::AssertionFailure() << "image " << i << " differs";
    last_before = a;
    last_after = b;
    return testing::AssertionSuccess();
  }
  scalar_interp_result last_before, last_after;

  // A pixel as text, a colour component undefined in either record shown as "?".
  static std::string pixel_text(const scalar_interp_fb_pixel &p, const scalar_interp_fb_pixel &other) {
    char buf[64];
    std::string s;
    snprintf(buf, sizeof(buf), "rt%u px%u%s%s", p.target, p.pixel, p.last ? " last" : "",
             p.dual ? " dual" : "");
    s += buf;
    for (unsigned k = 0; k < (p.dual ? 8u : 4u); k++) {
      const bool defined = (p.color_defined >> k) & (other.color_defined >> k) & 1;
      snprintf(buf, sizeof(buf), defined ? " %08x" : " ?", p.color[k]);
      s += buf;
    }
    auto add = [&](const char *name, bool has, uint32_t v) {
      if (has) {
        snprintf(buf, sizeof(buf), " %s=%08x", name, v);
        s += buf;
      }
    };
    add("alpha", p.has_src0_alpha, p.src0_alpha);
    add("omask", p.has_omask, p.omask);
    add("z", p.has_src_depth, p.src_depth);
    add("dz", p.has_dst_depth, p.dst_depth);
    return s;
  }
};

// The disassembly of a lowered message emitted alone through the code generator of its device:
// payload at g10 (g112 with the end of thread), destination at g20, a register descriptor
// operand at g30.
inline std::string lowered_listing(const char *device, const pav_scalar_insn *msg,
                                   const pav_fragment_program_info *prog_data = nullptr) {
  gen_fixture g(device);
  if (prog_data)
    g.prog_data = *prog_data;
  g.width = msg->exec_size >= 8 ? msg->exec_size : 8;
  auto map = [](pav_scalar_reg r, uint32_t nr) {
    if (r.hw.file == PAV_VGRF)
      r.hw.nr = nr;
    return r;
  };
  std::vector<pav_scalar_reg> srcs;
  for (unsigned i = 0; i < msg->sources; i++)
    srcs.push_back(i == 0 ? map(msg->src[0], 30) : map(msg->src[i], (msg->eot ? 112 : 10) + 4 * (i - 1)));
  pav_scalar_insn tmp;
  pav_scalar_insn_init_with_srcs(&tmp, msg->opcode, msg->exec_size, map(msg->dst, 20),
                                 srcs.data(), unsigned(srcs.size()));
  pav_scalar_builder b = g.builder(g.width);
  pav_scalar_insn *insn = pav_scalar_builder_emit(&b, &tmp);
  pav_scalar_insn_free_srcs(&tmp);
  insn->group = 0;
  insn->sfid = msg->sfid;
  insn->desc = msg->desc;
  insn->mlen = msg->mlen;
  insn->base_mrf = msg->base_mrf;
  insn->header_size = msg->header_size;
  insn->check_deps = msg->check_deps;
  insn->has_side_effects = msg->has_side_effects;
  insn->is_volatile = msg->is_volatile;
  insn->size_written = msg->size_written;
  insn->target = msg->target;
  insn->last_rt = msg->last_rt;
  insn->eot = msg->eot;
  const uint32_t start = g.emit(g.width);
  EXPECT_TRUE(g.sound(start)) << g.listing(start);
  return g.listing(start);
}
