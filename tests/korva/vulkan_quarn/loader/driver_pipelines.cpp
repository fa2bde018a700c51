// Pipelines through the real Vulkan loader: the create loop's handles and results with the 32-
// and 64-bit flags, cache hits and creation feedback, pipeline-cache data read back into a new
// cache (and damaged data refused), VK_PIPELINE_COMPILE_REQUIRED, and the executables with their
// statistics and internal representations, VK_INCOMPLETE and truncation included. Prints "ok:"
// or "FAILED:" per check and "done" at the end; exits 1 when a check failed. Run with the
// generation times ten (70, 75 or 80) as its argument.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "loader_kit.h"
#include "loader_program.h"
#include "spirv_any_stage.h"

using loader_app::dfn;

namespace {

// Counts the checks that failed. check() adds to it and main() turns any value above zero into
// exit status 1.
int failures = 0;

// Records a result and carries on, so one run reports each failed check it reaches. The flush
// pushes each line out at once, so the output so far survives a crash inside a later driver call.
void check(const std::string &what, bool ok)
{
   printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
   fflush(stdout);
   if (!ok)
      failures++;
}

// For calls whose result the following steps depend on: anything but VK_SUCCESS, positive codes
// such as VK_INCOMPLETE included, ends the program on the spot with status 1 and without any
// cleanup.
void require(const char *what, VkResult r)
{
   if (r != VK_SUCCESS) {
      printf("FAILED: %s gives %d\n", what, (int)r);
      exit(1);
   }
}

// Set once by main() before the tests run; the helpers below all create and destroy their objects
// on it.
VkDevice device;
// Collects what module() makes. The modules stay alive across all the tests, since create infos
// are reused for several creations, and main() destroys them at the end.
std::vector<VkShaderModule> modules;

// The tests use separate ids (1 to 5, 10 to 12, and 100 upwards) so that one test's shaders are
// not another's. Reusing an id could turn an expected cache miss into a hit.
VkShaderModule module(uint32_t id)
{
   const std::vector<uint32_t> words = spirv_any_stage_words(id + 1);
   VkShaderModule m;
   require("vkCreateShaderModule", loader_kit::shader_module(device, words.data(), words.size() * 4, &m));
   modules.push_back(m);
   return m;
}

// With no data the cache starts empty: the size is 0 and the pointer null. Otherwise the driver is
// offered the bytes of an earlier cache_data() call.
VkPipelineCache cache(const std::vector<uint8_t> &data = {})
{
   VkPipelineCacheCreateInfo ci = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
   ci.initialDataSize = data.size();
   ci.pInitialData = data.empty() ? nullptr : data.data();
   VkPipelineCache c;
   require("vkCreatePipelineCache", dfn<PFN_vkCreatePipelineCache>("vkCreatePipelineCache")(device, &ci, nullptr, &c));
   return c;
}

// Asks for the size first and then for the bytes. Nothing may add to the cache between the two
// calls, or the buffer would be too small and require() would end the run on VK_INCOMPLETE.
std::vector<uint8_t> cache_data(VkPipelineCache c)
{
   auto get = dfn<PFN_vkGetPipelineCacheData>("vkGetPipelineCacheData");
   size_t size = 0;
   require("vkGetPipelineCacheData", get(device, c, &size, nullptr));
   std::vector<uint8_t> data(size);
   require("vkGetPipelineCacheData", get(device, c, &size, data.data()));
   return data;
}

// Calls fn(head, key_size, entry, size) for each record of cache data: the record's head at
// `head`, its key after it, its data of `size` bytes at `entry` (8-aligned).
template <typename F> void for_each_record(const std::vector<uint8_t> &data, F fn)
{
   // The standard pipeline-cache header takes the first 32 bytes, the record count the next 4, and
   // the first record starts at 36. Data shorter than that leaves the count at 0, so fn is never
   // called.
   uint32_t count = 0;
   if (data.size() >= 36)
      memcpy(&count, data.data() + 32, 4);
   size_t at = 36;
   // Only the 16-byte head is known to lie inside the data here. A callback must compare entry and
   // size with the data's size before it touches the key or the entry.
   for (uint32_t i = 0; i < count && at + 16 <= data.size(); i++) {
      uint32_t key_size, size;
      memcpy(&key_size, data.data() + at + 4, 4);
      memcpy(&size, data.data() + at + 8, 4);
      // Rounds up to the next multiple of 8. A record at 36 with a 21-byte key ends its key at 73,
      // so its entry is at 80; with 10 bytes of data it ends at 90, and the next head is at 92.
      const size_t entry = (at + 16 + key_size + 7) & ~size_t(7);
      fn(at, key_size, entry, size);
      at = (entry + size + 3) & ~size_t(3);
   }
}

// The records of cache data, whatever their order (which the records' padding, and so the
// data's size, depends on): each record's head and key bytes with its data.
std::multiset<std::string> records(const std::vector<uint8_t> &data)
{
   // A multiset compares equal whatever the insertion order, yet still counts duplicates, so a
   // record stored twice in one cache and once in the other makes a difference.
   std::multiset<std::string> out;
   for_each_record(data, [&](size_t head, uint32_t key_size, size_t entry, uint32_t size) {
      // A record that runs past the end is left out. Since the entry lies after the key, this one
      // test covers the key bytes too.
      if (entry + size > data.size())
         return;
      // Takes the head and the key but not the padding up to the entry, because that padding
      // varies with the record's position.
      std::string r(reinterpret_cast<const char *>(data.data() + head), 16 + key_size);
      r.append(reinterpret_cast<const char *>(data.data() + entry), size);
      out.insert(std::move(r));
   });
   return out;
}

void destroy(VkPipeline p)
{
   dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, p, nullptr);
}

// Owns everything that info points at. The pointers lead to this object's own members, so use it
// in place: a copy's info would still point into the object it was copied from.
struct graphics_desc {
   VkPipelineShaderStageCreateInfo stages[2] = {};
   VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
   VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
   loader_kit::target_64_state fixed;
   VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
   VkPipelineRenderingCreateInfo rendering = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
   // Overwritten by each create() call, so read the feedback before creating again with the same
   // object.
   VkPipelineCreationFeedback pipeline_fb = {}, stage_fb[2] = {};
   VkPipelineCreationFeedbackCreateInfo fb = {VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO};
   VkGraphicsPipelineCreateInfo info = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};

   graphics_desc(VkShaderModule vs, VkShaderModule fs)
   {
      loader_kit::vertex_fragment_stages(vs, fs, stages);
      ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
      rendering.colorAttachmentCount = 1;
      rendering.pColorAttachmentFormats = &format;
      // The chain runs from info to fb to rendering; the rendering formats stand in for a render
      // pass.
      fb.pNext = &rendering;
      fb.pPipelineCreationFeedback = &pipeline_fb;
      fb.pipelineStageCreationFeedbackCount = 2;
      fb.pPipelineStageCreationFeedbacks = stage_fb;
      info.pNext = &fb;
      info.stageCount = 2;
      info.pStages = stages;
      info.pVertexInputState = &vi;
      info.pInputAssemblyState = &ia;
      fixed.apply(&info);
   }
   // Hands the raw result back, since some callers expect VK_PIPELINE_COMPILE_REQUIRED and not
   // success.
   VkResult create(VkPipelineCache c, VkPipeline *out)
   {
      return dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, c, 1, &info, nullptr, out);
   }
};

using loader_kit::compute_info;

// The checks compare the flags for equality, so a stray extra bit fails them just as a missing one
// does.
constexpr uint32_t kValid = VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT;
constexpr uint32_t kHit = kValid | VK_PIPELINE_CREATION_FEEDBACK_APPLICATION_PIPELINE_CACHE_HIT_BIT;

// Runs four rounds: the flags given in the 32-bit field or in the chained 64-bit structure, each
// without and with early return. Only the middle one of three pipelines carries the fail flag, and
// no cache is passed that could satisfy it.
void create_loop()
{
   auto create = dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines");
   // Three new ids per round, 100 to 111 in all, so no round meets shaders from an earlier one.
   uint32_t id = 100;
   for (int flags2_only = 0; flags2_only < 2; flags2_only++)
      for (int early = 0; early < 2; early++) {
         VkComputePipelineCreateInfo infos[3] = {compute_info(module(id)), compute_info(module(id + 1)),
                                                 compute_info(module(id + 2))};
         id += 3;
         const VkPipelineCreateFlags middle =
            VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT |
            (early ? VK_PIPELINE_CREATE_EARLY_RETURN_ON_FAILURE_BIT : 0);
         VkPipelineCreateFlags2CreateInfo flags2 = {VK_STRUCTURE_TYPE_PIPELINE_CREATE_FLAGS_2_CREATE_INFO};
         flags2.flags = middle;
         if (flags2_only)
            infos[1].pNext = &flags2;
         else
            infos[1].flags = middle;
         VkPipeline out[3];
         const VkResult r = create(device, VK_NULL_HANDLE, 3, infos, nullptr, out);
         const std::string what = std::string("create loop") + (flags2_only ? ", 64-bit flags" : "") +
                                  (early ? ", early return" : "");
         check(what + ": VK_PIPELINE_COMPILE_REQUIRED", r == VK_PIPELINE_COMPILE_REQUIRED);
         // The middle pipeline fails with a null handle. Without early return the loop goes on and
         // builds the third; with it the loop stops there and the third handle must be null as
         // well.
         check(what + ": handles {valid, null, " + (early ? "null}" : "valid}"),
               out[0] && !out[1] && (early ? !out[2] : out[2] != VK_NULL_HANDLE));
         for (VkPipeline p : out)
            if (p)
               destroy(p);
      }
}

// The steps build on each other: the first creation fills app, later ones must hit in it, and its
// data then seeds the copy and the damaged cache.
void cache_hits_and_data()
{
   VkPipelineCache app = cache();
   graphics_desc g(module(1), module(2));
   VkPipeline a, b;
   require("graphics pipeline", g.create(app, &a));
   check("first creation: feedback valid, no hit",
         g.pipeline_fb.flags == kValid && g.stage_fb[0].flags == kValid && g.stage_fb[1].flags == kValid);
   require("graphics pipeline", g.create(app, &b));
   check("second creation: application cache hits",
         g.pipeline_fb.flags == kHit && g.stage_fb[0].flags == kHit && g.stage_fb[1].flags == kHit);
   VkComputePipelineCreateInfo c = compute_info(module(3));
   VkPipeline cp;
   auto create_compute = dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines");
   require("compute pipeline", create_compute(device, app, 1, &c, nullptr, &cp));
   // Destroyed before the next creation, so that one has to be served by the cache and not by a
   // pipeline that is still alive.
   destroy(cp);
   // With the fail flag, a pipeline found whole is no failure.
   c.flags = VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT;
   check("compute found in the cache despite the fail flag",
         create_compute(device, app, 1, &c, nullptr, &cp) == VK_SUCCESS && cp);
   destroy(cp);

   // The data read into a new cache: the binaries come back through the reader.
   const std::vector<uint8_t> data = cache_data(app);
   VkPipelineCache copy = cache(data);
   VkPipeline d;
   require("graphics pipeline", g.create(copy, &d));
   check("binaries read back from cache data are hits", g.pipeline_fb.flags == kHit);
   // The creation from copy was a hit and should have added nothing, so both caches must hold
   // equal records even if their order differs.
   check("the new cache holds the same records", records(cache_data(copy)) == records(data));

   // Every record's kernel size damaged: the reader refuses them and the stages compile again.
   std::vector<uint8_t> damaged = data;
   for_each_record(damaged, [&](size_t, uint32_t, size_t entry, uint32_t) {
      const uint32_t huge = 0x7fffffff;
      // The bound covers exactly the four bytes written, from entry + 4 up to entry + 8.
      if (entry + 8 <= damaged.size())
         memcpy(damaged.data() + entry + 4, &huge, 4);
   });
   VkPipelineCache bad = cache(damaged);
   VkPipeline e;
   check("damaged cache data: the pipeline is compiled", g.create(bad, &e) == VK_SUCCESS && e);
   // The valid bit alone means that the driver reported on the creation but took nothing from the
   // application's cache.
   check("damaged cache data: no hit", g.pipeline_fb.flags == kValid && g.stage_fb[0].flags == kValid);
   for (VkPipeline p : {a, b, d, e})
      destroy(p);

   // A miss with the fail flag.
   graphics_desc h(module(4), module(5));
   h.info.flags = VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT;
   // Starts as a non-null value, so the check below passes only if the driver itself writes the
   // null handle.
   VkPipeline f = (VkPipeline)1;
   check("a miss with the fail flag gives VK_PIPELINE_COMPILE_REQUIRED",
         h.create(app, &f) == VK_PIPELINE_COMPILE_REQUIRED && !f);
   for (VkPipelineCache c2 : {app, copy, bad})
      dfn<PFN_vkDestroyPipelineCache>("vkDestroyPipelineCache")(device, c2, nullptr);
}

// gen decides only what the vertex executable should look like; the other expectations hold for
// each generation.
void executables(int gen)
{
   auto props = dfn<PFN_vkGetPipelineExecutablePropertiesKHR>("vkGetPipelineExecutablePropertiesKHR");
   auto stats = dfn<PFN_vkGetPipelineExecutableStatisticsKHR>("vkGetPipelineExecutableStatisticsKHR");
   auto reps = dfn<PFN_vkGetPipelineExecutableInternalRepresentationsKHR>(
      "vkGetPipelineExecutableInternalRepresentationsKHR");
   graphics_desc g(module(10), module(11));
   // Must be set at creation: the text representations queried below are expected only for a
   // pipeline made with it.
   g.info.flags = VK_PIPELINE_CREATE_CAPTURE_INTERNAL_REPRESENTATIONS_BIT_KHR;
   VkPipeline p;
   require("graphics pipeline", g.create(VK_NULL_HANDLE, &p));
   VkPipelineInfoKHR pi = {VK_STRUCTURE_TYPE_PIPELINE_INFO_KHR, nullptr, p};
   uint32_t n = 0;
   props(device, &pi, &n, nullptr);
   std::vector<VkPipelineExecutablePropertiesKHR> pr(n, {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_PROPERTIES_KHR});
   check("three executables", n == 3 && props(device, &pi, &n, pr.data()) == VK_SUCCESS);
   if (n == 3) {
      // 70 and 75 expect a vec4 vertex shader with subgroup size 1, 80 a SIMD8 one with size 8.
      const bool vec4 = gen < 80;
      check("vertex executable", strcmp(pr[0].name, "vertex") == 0 &&
                                    strcmp(pr[0].description, vec4 ? "vec4 vertex shader" : "SIMD8 vertex shader") == 0 &&
                                    pr[0].subgroupSize == (vec4 ? 1u : 8u));
      check("fragment executables", strcmp(pr[1].name, "SIMD8 fragment") == 0 &&
                                       strcmp(pr[2].name, "SIMD16 fragment") == 0 && pr[2].subgroupSize == 16);
   }
   // On input n is the room in the array, on output the number of entries written.
   n = 1;
   check("one slot of three: VK_INCOMPLETE", props(device, &pi, &n, pr.data()) == VK_INCOMPLETE && n == 1);

   // Index 1 is the SIMD8 fragment executable in the order checked above.
   VkPipelineExecutableInfoKHR ei = {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR, nullptr, p, 1};
   n = 0;
   stats(device, &ei, &n, nullptr);
   check("seven statistics of a fragment executable", n == 7);
   std::vector<VkPipelineExecutableStatisticKHR> st(8, {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_STATISTIC_KHR});
   n = 3;
   check("three of seven: VK_INCOMPLETE", stats(device, &ei, &n, st.data()) == VK_INCOMPLETE && n == 3 &&
                                             strcmp(st[2].name, "Loop Count") == 0);

   n = 0;
   reps(device, &ei, &n, nullptr);
   check("two internal representations when captured", n == 2);
   VkPipelineExecutableInternalRepresentationKHR r[2] = {
      {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INTERNAL_REPRESENTATION_KHR},
      {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INTERNAL_REPRESENTATION_KHR}};
   n = 2;
   // With pData still null this call only fills in names and sizes, from which the two buffers are
   // allocated.
   reps(device, &ei, &n, r);
   // The IR buffer gets its full size and the listing one byte less, so a single call shows one
   // text whole and the other cut.
   std::vector<char> ir(r[0].dataSize), listing(r[1].dataSize - 1);
   r[0].pData = ir.data();
   r[1].pData = listing.data();
   r[1].dataSize = listing.size();
   check("a listing buffer one byte short: VK_INCOMPLETE", reps(device, &ei, &n, r) == VK_INCOMPLETE);
   // The terminating zero is the last byte of the reported size, so finding it shows that nothing
   // was cut off.
   check("the IR text is whole", ir.back() == '\0' && strcmp(r[0].name, "Final NIR") == 0);
   check("the listing is cut", listing.size() > 0 && strcmp(r[1].name, "GEN Assembly") == 0);
   destroy(p);

   // A compute pipeline without the capture flag: it has one more statistic than the fragment
   // executable and must offer no text.
   VkComputePipelineCreateInfo c = compute_info(module(12));
   VkPipeline cp;
   require("compute pipeline", dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(device, VK_NULL_HANDLE,
                                                                                             1, &c, nullptr, &cp));
   VkPipelineExecutableInfoKHR ci = {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR, nullptr, cp, 0};
   n = 0;
   stats(device, &ci, &n, nullptr);
   check("eight statistics of a compute executable", n == 8);
   n = 0;
   reps(device, &ci, &n, nullptr);
   check("no internal representation without the capture flag", n == 0);
   destroy(cp);
}

} // namespace

int main(int argc, char **argv)
{
   const int gen = argc > 1 ? atoi(argv[1]) : 80;
   VkPhysicalDevicePipelineExecutablePropertiesFeaturesKHR exec = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PIPELINE_EXECUTABLE_PROPERTIES_FEATURES_KHR};
   // Vulkan requires this feature to be enabled on the device before executables may be queried.
   exec.pipelineExecutableInfo = VK_TRUE;
   const loader_program::gpu g =
      loader_program::open_gpu("pipelines", &exec, {"VK_KHR_pipeline_executable_properties"});
   device = g.device;

   create_loop();
   cache_hits_and_data();
   executables(gen);

   // Needs the device, so it comes before close_gpu().
   for (VkShaderModule m : modules)
      dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
   loader_program::close_gpu(g);
   printf("done\n");
   return failures ? 1 : 0;
}
