// Comparing two runs, random inputs, and the differential check of a transformation.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <random>

#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_validate.h"
#include "interp.h"
#include "util/mem/memctx.h"

namespace {

// Declared separately because GCC does not accept the attribute after the declarator of a
// definition. With it the compiler checks the arguments against the format string.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
   // Longer text is cut to 511 characters, still terminated, so a long run message may appear
   // shortened in a difference.
   char buf[512];
   va_list ap;
   va_start(ap, fmt);
   vsnprintf(buf, sizeof(buf), fmt, ap);
   va_end(ap);
   return buf;
}

// Gives the first difference only, and empty text when the two agree. Sizes are compared first,
// which lets the loop index b by a's length.
std::string compare_bytes(const char *what, const std::vector<uint8_t> &a,
                          const std::vector<uint8_t> &b)
{
   if (a.size() != b.size())
      return format("%s: %zu bytes against %zu", what, a.size(), b.size());
   for (size_t i = 0; i < a.size(); i++)
      if (a[i] != b[i])
         return format("%s byte %zu: 0x%02x against 0x%02x", what, i, a[i], b[i]);
   return "";
}

} // namespace

// Returns a description of the first difference it meets, or empty text if it finds none. The
// order of the checks decides which difference is reported when there are several.
std::string interp_compare(const interp_result &a, const interp_result &b)
{
   // Two runs that failed with the same status and message pass this test and go on to have their
   // contents compared.
   if (a.status != b.status || a.message != b.message)
      return format("run status: \"%s\" against \"%s\"", a.message.c_str(), b.message.c_str());
   if (a.terminated != b.terminated || a.demoted != b.demoted)
      return format("terminated lanes 0x%" PRIx64 " against 0x%" PRIx64 ", demoted 0x%" PRIx64
                    " against 0x%" PRIx64,
                    a.terminated, b.terminated, a.demoted, b.demoted);
   // Unit-test outputs first: they name the lane and the value.
   for (const auto &[base, lanes] : a.unit_outputs) {
      auto it = b.unit_outputs.find(base);
      const size_t n = lanes.size();
      for (size_t lane = 0; lane < n; lane++) {
         const std::vector<uint64_t> &va = lanes[lane];
         static const std::vector<uint64_t> none;
         // An output or lane that the second run lacks is treated as one with no values, so it
         // shows up below as a difference in count.
         const std::vector<uint64_t> &vb =
            it != b.unit_outputs.end() && lane < it->second.size() ? it->second[lane] : none;
         // Values both sides have are compared before a missing one is reported: for {1, 2}
         // against {1}, index 0 agrees and index 1 reports 2 values against 1.
         for (size_t k = 0; k < std::max(va.size(), vb.size()); k++) {
            if (k >= va.size() || k >= vb.size())
               return format("output %u, lane %zu: %zu values against %zu", base, lane,
                             va.size(), vb.size());
            if (va[k] != vb[k])
               return format("output %u, lane %zu, value %zu: 0x%" PRIx64 " against 0x%" PRIx64,
                             base, lane, k, va[k], vb[k]);
         }
      }
   }
   // The loop above walks the first run's outputs only, so those found just in the second need a
   // pass of their own.
   for (const auto &[base, lanes] : b.unit_outputs)
      if (!a.unit_outputs.count(base))
         return format("output %u written only by the second run", base);
   for (size_t lane = 0; lane < a.outputs.size() && lane < b.outputs.size(); lane++) {
      for (size_t i = 0; i < a.outputs[lane].size(); i++) {
         if (a.outputs[lane][i] != b.outputs[lane][i])
            return format("output slot %zu, lane %zu, byte %zu: 0x%02x against 0x%02x",
                          i / INTERP_IO_SLOT_BYTES, lane, i % INTERP_IO_SLOT_BYTES,
                          a.outputs[lane][i], b.outputs[lane][i]);
      }
   }
   // Emitted vertices and primitive ends; the counts a shader passes along are its own
   // business (a lowering adds them), so they are not compared.
   for (size_t lane = 0; lane < std::max(a.geometry.size(), b.geometry.size()); lane++) {
      static const interp_geometry_lane nothing;
      // A lane beyond the end of one list counts as having emitted nothing, so a run with no
      // geometry record equals one whose lanes stayed idle.
      const interp_geometry_lane &ga = lane < a.geometry.size() ? a.geometry[lane] : nothing;
      const interp_geometry_lane &gb = lane < b.geometry.size() ? b.geometry[lane] : nothing;
      if (ga.vertices.size() != gb.vertices.size())
         return format("lane %zu emitted %zu vertices against %zu", lane, ga.vertices.size(),
                       gb.vertices.size());
      for (size_t v = 0; v < ga.vertices.size(); v++) {
         if (ga.vertices[v].stream != gb.vertices[v].stream)
            return format("lane %zu, emitted vertex %zu: stream %u against %u", lane, v,
                          ga.vertices[v].stream, gb.vertices[v].stream);
         const std::string what = format("lane %zu, emitted vertex %zu, output", lane, v);
         std::string d = compare_bytes(what.c_str(), ga.vertices[v].outputs, gb.vertices[v].outputs);
         if (!d.empty())
            return d;
      }
      if (ga.ends.size() != gb.ends.size())
         return format("lane %zu ended %zu primitives against %zu", lane, ga.ends.size(),
                       gb.ends.size());
      // Ends are matched in order, each by its stream and its vertex count, so the same vertices
      // cut into different primitives are still a difference.
      for (size_t e = 0; e < ga.ends.size(); e++)
         if (ga.ends[e].stream != gb.ends[e].stream || ga.ends[e].vertices != gb.ends[e].vertices)
            return format("lane %zu, primitive end %zu: stream %u after %u vertices against stream "
                          "%u after %u",
                          lane, e, ga.ends[e].stream, ga.ends[e].vertices, gb.ends[e].stream,
                          gb.ends[e].vertices);
   }
   // Buffers are paired by position and the label is taken from the first run. Both results
   // therefore need their buffers in the same order, as two runs of one configuration are meant to
   // have.
   for (size_t i = 0; i < a.ssbos.size() && i < b.ssbos.size(); i++) {
      const std::string what = format("ssbo (set %u, binding %u, element %u)", a.ssbos[i].set,
                                      a.ssbos[i].binding, a.ssbos[i].element);
      std::string d = compare_bytes(what.c_str(), a.ssbos[i].bytes, b.ssbos[i].bytes);
      if (!d.empty())
         return d;
   }
   for (size_t i = 0; i < a.globals.size() && i < b.globals.size(); i++) {
      const std::string what = format("global memory at 0x%" PRIx64, a.globals[i].address);
      std::string d = compare_bytes(what.c_str(), a.globals[i].bytes, b.globals[i].bytes);
      if (!d.empty())
         return d;
   }
   for (size_t i = 0; i < a.images.size() && i < b.images.size(); i++) {
      const std::vector<uint32_t> &ta = a.images[i].texels, &tb = b.images[i].texels;
      for (size_t k = 0; k < std::max(ta.size(), tb.size()); k++) {
         // A word missing on one side is printed as 0, so images of different sizes may be
         // reported as a value against 0x00000000.
         if (k >= ta.size() || k >= tb.size() || ta[k] != tb[k])
            return format("image %zu, texel word %zu: 0x%08x against 0x%08x", i, k,
                          k < ta.size() ? ta[k] : 0u, k < tb.size() ? tb[k] : 0u);
      }
   }
   return compare_bytes("shared memory", a.shared, b.shared);
}

// Works on a copy, keeps each container's size and replaces the contents; whatever is not filled
// below keeps the template's value. One generator feeds all fills in sequence, so reordering them
// or adding one in between changes the data an existing seed stands for.
interp_config interp_randomise(const interp_config &config_template, uint64_t seed)
{
   interp_config c = config_template;
   std::mt19937_64 rng(seed);
   // The generator is captured by reference so that its state moves on from one buffer to the
   // next; a captured copy would not share its progress with the fills of v further down.
   auto fill = [&](std::vector<uint8_t> &bytes) {
      for (uint8_t &b : bytes)
         b = (uint8_t)rng();
   };
   for (interp_buffer &b : c.ssbos)
      fill(b.bytes);
   for (interp_buffer &b : c.ubos)
      fill(b.bytes);
   for (interp_global_region &g : c.globals)
      fill(g.bytes);
   fill(c.push_constants);
   fill(c.shared);
   for (std::vector<uint8_t> &in : c.inputs)
      fill(in);
   for (auto &[base, lanes] : c.divergent_inputs)
      for (std::vector<uint64_t> &comps : lanes)
         for (uint64_t &v : comps)
            v = rng();
   for (auto &[base, comps] : c.uniform_inputs)
      for (uint64_t &v : comps)
         v = rng();
   return c;
}

interp_differential interp_check_transform(nir_shader_ir *shader, void *mem_ctx,
                                           const interp_clone_fn &clone,
                                           const std::function<void(nir_shader_ir *)> &transform,
                                           const interp_config &config_template, unsigned runs,
                                           uint64_t seed)
{
   interp_differential out;
   // The transformation gets the copy, and the shader passed in stays as the reference for each
   // run.
   nir_shader_ir *copy = clone(mem_ctx, shader);
   if (!copy) {
      out.difference = "the shader could not be cloned";
      return out;
   }
   transform(copy);
   char *messages = nullptr;
   nir_validate_shader(copy, &messages);
   // A validation message is recorded but does not stop the check, so the result may hold both a
   // message and a difference.
   if (messages) {
      out.validation = messages;
      memctx_free(messages);
   }
   for (unsigned r = 0; r < runs; r++) {
      // Each run has a seed of its own: with seed 100, run 3 uses 103, and that input can be
      // repeated alone with seed 103 and one run.
      const interp_config cfg = interp_randomise(config_template, seed + r);
      const interp_result before = interp_run(shader, cfg);
      // A skipped run is not counted, so an empty difference with compared_runs at 0 means that
      // nothing was compared.
      if (before.status != interp_ok)
         continue; // the original does something that cannot be compared on this input
      // A failure here is not skipped: the first run was interp_ok, so interp_compare reports the
      // differing status.
      const interp_result after = interp_run(copy, cfg);
      const std::string d = interp_compare(before, after);
      if (!d.empty()) {
         out.difference = format("run %u (seed %" PRIu64 "): ", r, seed + r) + d;
         return out;
      }
      // Reached only when the two runs agree; the run that differs returns before it is counted.
      out.compared_runs++;
   }
   return out;
}

interp_differential interp_check_transform(nir_shader_ir *shader, void *mem_ctx,
                                           const std::function<void(nir_shader_ir *)> &transform,
                                           const interp_config &config_template, unsigned runs,
                                           uint64_t seed)
{
   // The lambda as third argument selects the overload above, which does the work with
   // nir_shader_clone as the way to copy.
   return interp_check_transform(
      shader, mem_ctx, [](void *ctx, nir_shader_ir *s) { return nir_shader_clone(ctx, s); },
      transform, config_template, runs, seed);
}
