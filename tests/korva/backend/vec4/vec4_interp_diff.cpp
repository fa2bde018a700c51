// The differential helper of the vec4-IR interpreter: a program and its transformed copy run on
// the same random inputs, and the first channel whose result differs is named.
#include <cstdio>
#include <cstring>
#include <random>

#include "interp_rules.h"
#include "vec4_interp.h"

using interp_rules::random_bytes;

namespace {

const char channel_letter[4] = {'x', 'y', 'z', 'w'};

} // namespace

// Both programs run on one configuration per round, so a difference can only come from the
// programs. The function returns at the first mismatch, and same is set only after every round has
// passed; with spec.runs at 0 nothing is compared and the result is same.
vec4_diff_result vec4_interp_diff(const vec4_program &before, const vec4_program &after,
                                  const vec4_diff_spec &spec) {
  vec4_diff_result out;
  // Seeded once for all runs: each run continues the stream, so adding or reordering a draw
  // changes the inputs of everything drawn after it.
  std::mt19937_64 rng(spec.seed);
  char buf[400];
  for (unsigned run = 0; run < spec.runs; run++) {
    vec4_interp_config cfg;
    cfg.verx10 = spec.verx10;
    if (spec.random_exec_mask) {
      const unsigned halves = 1 + unsigned(rng() % 3); // 1, 2 or both
      // halves is 1 to 3, so the mask is never 0: 1 gives 0x0f, 2 gives 0xf0 and 3 gives 0xff.
      cfg.exec_mask = uint8_t((halves & 1 ? 0x0f : 0) | (halves & 2 ? 0xf0 : 0));
    }
    for (uint32_t nr : spec.input_vgrfs) {
      if (nr >= before.vgrf_sizes.size()) {
        out.message = "input vgrf" + std::to_string(nr) + " does not exist";
        return out;
      }
      // Sizes count registers of 32 bytes, taken from the program before the change: a vgrf of 2
      // gets 64 random bytes.
      cfg.vgrf_init[nr] = random_bytes(rng, size_t(before.vgrf_sizes[nr]) * 32);
    }
    cfg.uniforms = random_bytes(rng, spec.uniform_bytes);
    cfg.attrs = random_bytes(rng, spec.attr_bytes);
    const auto flags = random_bytes(rng, 4);
    memcpy(cfg.flags, flags.data(), 4);
    vec4_interp_result a = vec4_interp_run(before, cfg);
    vec4_interp_result b = vec4_interp_run(after, cfg);
    // When both programs stop, the original is the one named, because a.ok is tested first.
    if (!a.ok || !b.ok) {
      snprintf(buf, sizeof(buf), "run %u: the %s program stopped: %s", run, a.ok ? "transformed" : "original",
               (a.ok ? b : a).message.c_str());
      out.message = buf;
      return out;
    }
    const vec4_interp_state &sa = a.state(), &sb = b.state();
    const unsigned eb = spec.element_bytes ? spec.element_bytes : 4;
    for (uint32_t nr : spec.output_vgrfs) {
      if (nr >= sa.vgrf.size() || nr >= sb.vgrf.size()) {
        out.message = "output vgrf" + std::to_string(nr) + " does not exist in both programs";
        return out;
      }
      // Only the bytes present in both copies are compared, so a transformation may resize the
      // vgrf.
      const size_t n = std::min(sa.vgrf[nr].size(), sb.vgrf[nr].size());
      for (size_t at = 0; at + eb <= n; at += eb) {
        // The written mark of an element's first byte stands for the whole element. Two unwritten
        // elements match whatever they hold; one written and one unwritten differ even with equal
        // bits.
        const bool wa = sa.vgrf_written[nr][at], wb = sb.vgrf_written[nr][at];
        uint64_t va = 0, vb = 0;
        memcpy(&va, sa.vgrf[nr].data() + at, eb);
        memcpy(&vb, sb.vgrf[nr].data() + at, eb);
        if (wa == wb && (!wa || va == vb))
          continue;
        // With 4-byte elements, byte 56 is register 1, element 6, so half 1 and component z.
        const size_t element = (at % 32) / eb, per_half = 16 / eb;
        snprintf(buf, sizeof(buf),
                 "run %u (mask 0x%02x): vgrf%u register %zu half %zu component %c: %s%llx against %s%llx",
                 run, cfg.exec_mask, nr, at / 32, element / per_half,
                 channel_letter[(element % per_half) * 4 / per_half],
                 wa ? "" : "unwritten ", (unsigned long long)va, wb ? "" : "unwritten ",
                 (unsigned long long)vb);
        out.message = buf;
        return out;
      }
    }
    if (spec.compare_flags)
      for (unsigned f = 0; f < 4; f++)
        for (unsigned ch = 0; ch < 8; ch++)
          if (((sa.flags[f] ^ sb.flags[f]) >> ch) & 1) {
            // Flag byte 3 prints as f1.1, and channel 6 as half 1 component z.
            snprintf(buf, sizeof(buf), "run %u (mask 0x%02x): flag f%u.%u half %u component %c", run,
                     cfg.exec_mask, f / 2, f % 2, ch / 4, channel_letter[ch % 4]);
            out.message = buf;
            return out;
          }
    if (spec.compare_mrf)
      for (size_t at = 0; at < sa.mrf.size(); at += 4)
        if (memcmp(sa.mrf.data() + at, sb.mrf.data() + at, 4) != 0) {
          // Byte 100 is reported as m3 dword 1.
          snprintf(buf, sizeof(buf), "run %u (mask 0x%02x): m%zu dword %zu differs", run,
                   cfg.exec_mask, at / 32, (at % 32) / 4);
          out.message = buf;
          return out;
        }
    if (spec.compare_urb && sa.urb != sb.urb) {
      snprintf(buf, sizeof(buf), "run %u (mask 0x%02x): the URB entries differ", run, cfg.exec_mask);
      out.message = buf;
      return out;
    }
  }
  out.same = true;
  return out;
}
