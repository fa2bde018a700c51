// The scalar-IR interpreter's differential mode: a program and a transformed copy run on the same
// random inputs, and the first byte where their results differ is named by register and channel.
#include <cinttypes>
#include <cstdio>
#include <random>

#include "interp_rules.h"
#include "scalar_interp.h"

using interp_rules::random_bytes;

namespace {

// Assembles n bytes in little-endian order for the messages: 0x34, 0x12 gives 0x1234. Bytes past
// the end count as zero, so the shorter of two registers can be printed as well.
uint64_t element(const std::vector<uint8_t> &bytes, size_t at, unsigned n) {
  uint64_t v = 0;
  for (unsigned k = 0; k < n && at + k < bytes.size(); k++)
    v |= uint64_t(bytes[at + k]) << (8 * k);
  return v;
}

} // namespace

// Every early return leaves a message and does not set same; that covers bad specifications and
// stopped runs as well as real differences.
scalar_diff_result scalar_interp_diff(const scalar_program &a, const scalar_program &b,
                                      const scalar_diff_spec &spec) {
  scalar_diff_result res;
  char buf[400];
  if (a.dispatch_width != b.dispatch_width) {
    res.message = "the programs have different dispatch widths";
    return res;
  }
  // One generator feeds all runs, so a seed reproduces the whole sequence. Changing the order or
  // size of any draw changes all later inputs.
  std::mt19937_64 rng(spec.seed);
  const unsigned width = a.dispatch_width;
  const unsigned eb = spec.element_bytes ? spec.element_bytes : 4;
  for (unsigned run = 0; run < spec.runs; run++) {
    scalar_interp_config cfg;
    cfg.verx10 = spec.verx10;
    for (uint32_t nr : spec.input_vgrfs) {
      // The same random bytes initialise the register in both programs, so its size, counted in
      // 32-byte registers, must agree.
      if (nr >= a.vgrf_sizes.size() || nr >= b.vgrf_sizes.size() ||
          a.vgrf_sizes[nr] != b.vgrf_sizes[nr]) {
        snprintf(buf, sizeof(buf), "input vgrf%u does not have one size in both programs", nr);
        res.message = buf;
        return res;
      }
      cfg.vgrf_init[nr] = random_bytes(rng, size_t(a.vgrf_sizes[nr]) * 32);
    }
    cfg.grf_init = random_bytes(rng, size_t(spec.grf_input_regs) * 32);
    cfg.uniforms = random_bytes(rng, spec.uniform_bytes);
    cfg.attrs = random_bytes(rng, spec.attr_bytes);
    // Shifting a 32-bit value by 32 is undefined, hence the separate case; a width of 16 gives
    // 0xffff.
    const uint32_t all = width >= 32 ? ~0u : (1u << width) - 1;
    cfg.exec_mask = all;
    // Draws again until at least one channel within the dispatch width is enabled.
    if (spec.random_exec_mask)
      while ((cfg.exec_mask = uint32_t(rng()) & all) == 0) {
      }
    const scalar_interp_result ra = scalar_interp_run(a, cfg);
    const scalar_interp_result rb = scalar_interp_run(b, cfg);
    // If both programs stop, the first one is reported.
    const char *which = !ra.ok ? "the original" : !rb.ok ? "the transformed program" : nullptr;
    if (which) {
      snprintf(buf, sizeof(buf), "run %u (mask 0x%08x): %s stops: %s", run, cfg.exec_mask, which,
               (!ra.ok ? ra : rb).message.c_str());
      res.message = buf;
      return res;
    }
    for (uint32_t nr : spec.output_vgrfs) {
      if (nr >= ra.state.vgrf.size() || nr >= rb.state.vgrf.size()) {
        snprintf(buf, sizeof(buf), "output vgrf%u is missing from a program", nr);
        res.message = buf;
        return res;
      }
      const auto &va = ra.state.vgrf[nr], &vb = rb.state.vgrf[nr];
      const auto &wa = ra.state.vgrf_written[nr], &wb = rb.state.vgrf_written[nr];
      // The larger size is scanned; bytes beyond a program's written map count as unwritten there.
      const size_t n = va.size() > vb.size() ? va.size() : vb.size();
      for (size_t k = 0; k < n; k++) {
        const bool xa = k < wa.size() && wa[k], xb = k < wb.size() && wb[k];
        // A byte neither program wrote is ignored. One written by a single program is a difference
        // even if the values happen to match.
        if (!xa && !xb)
          continue;
        if (xa == xb && va[k] == vb[k])
          continue;
        // With 4-byte elements and width 8, byte 45 lies in element 11: register 1, channel 3,
        // component 1, byte 1 of the element.
        const size_t e = k / eb;
        const char *how = xa && xb ? "" : xa ? " (written by the original only)"
                                              : " (written by the transformed program only)";
        snprintf(buf, sizeof(buf),
                 "run %u (mask 0x%08x): vgrf%u register %zu channel %zu (component %zu, byte %zu "
                 "of %u-byte data) differs%s: original 0x%" PRIx64 ", transformed 0x%" PRIx64,
                 run, cfg.exec_mask, nr, k / 32, e % width, e / width, k % eb, eb, how,
                 element(va, e * eb, eb), element(vb, e * eb, eb));
        res.message = buf;
        return res;
      }
    }
    // Message registers are compared in full, without regard to which bytes were written.
    if (spec.compare_mrf)
      for (size_t k = 0; k < ra.state.mrf.size(); k++)
        if (ra.state.mrf[k] != rb.state.mrf[k]) {
          snprintf(buf, sizeof(buf),
                   "run %u (mask 0x%08x): m%zu byte %zu differs: original 0x%02x, transformed "
                   "0x%02x",
                   run, cfg.exec_mask, k / 32, k % 32, ra.state.mrf[k], rb.state.mrf[k]);
          res.message = buf;
          return res;
        }
    if (spec.compare_flags)
      for (unsigned bit = 0; bit < 64; bit++) {
        // The 64 bits are two flag registers of two 16-channel halves: bit 37 is f1.0 channel 5.
        const unsigned fa = (ra.state.flags[bit / 8] >> (bit % 8)) & 1;
        const unsigned fb = (rb.state.flags[bit / 8] >> (bit % 8)) & 1;
        if (fa != fb) {
          snprintf(buf, sizeof(buf),
                   "run %u (mask 0x%08x): flag f%u.%u channel %u differs: original %u, "
                   "transformed %u",
                   run, cfg.exec_mask, bit / 32, (bit / 16) % 2, bit % 16, fa, fb);
          res.message = buf;
          return res;
        }
      }
  }
  // Reached only when no run found a difference.
  res.same = true;
  return res;
}
