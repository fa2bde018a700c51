// Pipeline executables: one per compiled width of each stage, recorded at creation with their
// statistics and, when the pipeline captures internal representations, the final IR and the
// assembly listing; and the three queries of VK_KHR_pipeline_executable_properties.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/ir/nir_print.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "util/mem/memctx.h"

namespace {

// Pipeline creation calls ozk_pipeline_add_executables for a stage; it pairs each compiled kernel
// with its code offset and statistics and has ozk_pipeline_print_push_ranges append a record to
// pipeline->executables. The three Vulkan queries later only read that array. A record's position
// in it is the executableIndex an application passes, so the append order is visible outside. The
// IR and assembly texts are made while recording, from the stage state, and the queries merely
// copy them out. All three queries fill the caller's array through out_array, which carries the
// count and the incomplete result.
constexpr uint64_t FLAG_CAPTURE_IR = VK_PIPELINE_CREATE_CAPTURE_INTERNAL_REPRESENTATIONS_BIT_KHR;

const char *const stage_long_names[] = {
   "vertex", "tessellation control", "tessellation evaluation", "geometry", "fragment", "compute",
   "task", "mesh", "raygen", "any hit", "closest hit", "miss", "intersection", "callable", "kernel",
};

// The stage number indexes the table directly, so the order of the names must follow the stage
// numbering; a number past the end gives "unknown" instead of reading outside the table.
const char *stage_long_name(uint32_t stage)
{
   return stage < sizeof(stage_long_names) / sizeof(stage_long_names[0]) ? stage_long_names[stage]
                                                                           : "unknown";
}

// The numbers are positions in stage_long_names: compute, task, mesh and kernel. These stages get
// the additional workgroup memory statistic.
bool is_compute_stage(uint32_t stage)
{
   return stage == 5 || stage == 6 || stage == 7 || stage == 14;
}

// Writes entries of a Vulkan two-call array: with no array only the total is counted; with
// one, entries past its capacity are dropped and the result says so.
template <typename T>
struct out_array {
   T *data;
   uint32_t capacity;
   // Without an array this is the total available; with one it is the number of entries written,
   // and never exceeds the capacity.
   uint32_t count = 0;
   bool dropped = false;
   // The caller's count is read only when there is an array, because in a pure count query it is
   // output only and may be uninitialised.
   out_array(T *d, const uint32_t *cap) : data(d), capacity(d ? *cap : 0) {}
   // Returns the next entry to fill, or null when nothing is to be written. Callers must keep
   // calling after a null, as that is how the total is counted. With three items, no array gives a
   // count of 3, while a capacity of 2 gives two entries, then null and dropped set.
   T *next()
   {
      if (!data) {
         count++;
         return nullptr;
      }
      if (count == capacity) {
         dropped = true;
         return nullptr;
      }
      return &data[count++];
   }
   // Overwrites the caller's capacity with the count, so it has to run on every path out of a
   // query, including those that found nothing.
   VkResult finish(uint32_t *out_count) const
   {
      *out_count = count;
      return dropped ? VK_INCOMPLETE : VK_SUCCESS;
   }
};

// The format must take a string, an integer and a string, in that order. Clearing first leaves no
// stale bytes after the text, and snprintf cuts a long text to fit while keeping its terminator.
void set_text(char (&dst)[VK_MAX_DESCRIPTION_SIZE], const char *format, const char *prefix,
              uint32_t width, const char *stage)
{
   memset(dst, 0, sizeof(dst));
   snprintf(dst, sizeof(dst), format, prefix, width, stage);
}

void copy_text(char (&dst)[VK_MAX_DESCRIPTION_SIZE], const char *text)
{
   memset(dst, 0, sizeof(dst));
   snprintf(dst, sizeof(dst), "%s", text);
}

// A compute pipeline has a single shader, so the stage is ignored there. A graphics pipeline gives
// null for a stage it has no shader for, and callers must allow for that.
const pav_program_info *prog_data_of(const ozk_pipeline_obj *pipeline, uint32_t stage)
{
   if (pipeline->type == OZK_PIPELINE_COMPUTE)
      return ((const ozk_compute_pipeline *)pipeline)->cs->prog_data;
   const ozk_kernel_bin *bin = ((const ozk_graphics_pipeline *)pipeline)->shaders[stage];
   return bin ? bin->prog_data : nullptr;
}

const ozk_pipe_exec *executable(const ozk_pipeline_obj *pipeline, uint32_t index)
{
   // The array's size is in bytes, hence the division. An index past the end yields null, which
   // also ends the loop in the properties query.
   const uint32_t count = pipeline->executables.size / sizeof(ozk_pipe_exec);
   return index < count ? (const ozk_pipe_exec *)pipeline->executables.data + index : nullptr;
}

// The push ranges of the stage's bind map, as the head of its assembly listing.
void print_push_ranges(FILE *f, const ozk_bind_map &map)
{
   bool any = false;
   for (const ozk_push_range &r : map.push_ranges)
      any |= r.length != 0;
   // A stage with no push ranges gets no heading, so its listing starts straight with the code.
   if (!any)
      return;
   fprintf(f, "Push constant ranges:\n");
   for (uint32_t i = 0; i < 4; i++) {
      const ozk_push_range &r = map.push_ranges[i];
      if (!r.length)
         continue;
      // Range lengths and starts count units of 32 bytes: a length of 2 prints as 64B.
      fprintf(f, "    RANGE%d (%dB): ", (int)i, r.length * 32);
      switch (r.set) {
      case OZK_BIND_SET_NULL:
         fprintf(f, "NULL");
         break;
      case OZK_BIND_SET_PUSH_CONSTANTS:
         fprintf(f, "Vulkan push constants and API params");
         break;
      case OZK_BIND_SET_DESCRIPTOR_BUFFER:
         fprintf(f, "Descriptor buffer for set %d (start=%dB)", (int)r.index, r.start * 32);
         break;
      case OZK_BIND_SET_SHADER_CONSTANTS:
         fprintf(f, "Inline shader constant data (start=%dB)", r.start * 32);
         break;
      default:
         fprintf(f, "UBO (set=%d binding=%d start=%dB)", r.set, (int)r.index, r.start * 32);
         break;
      }
      fprintf(f, "\n");
   }
   fprintf(f, "\n");
}

// Where the kernel starting at an offset ends: at the constant data, or for a fragment
// stage's narrower kernel at the wider one stored after it, so a listing shows one kernel.
uint32_t kernel_end(const ozk_pipe_stage_state *stage, const pav_program_info *prog, uint32_t start)
{
   // Constant data follows the code within the program, so disassembly has to stop before it or
   // data would be decoded as instructions.
   uint32_t end = prog->const_data_size ? prog->const_data_offset : prog->program_size;
   if (stage->stage == OZK_STAGE_FS) {
      const auto *fs = (const pav_fragment_program_info *)prog;
      // A width that was not compiled contributes 0, which can never be greater than start and so
      // is ignored below.
      const uint32_t later[2] = {fs->dispatch_16 ? fs->prog_offset_16 : 0,
                                 fs->dispatch_32 ? fs->prog_offset_32 : 0};
      // Keeps the nearest later kernel. With kernels at 0, 1024 and 2048 and constant data at
      // 4096, start 0 ends at 1024, start 1024 at 2048, and start 2048 at 4096.
      for (uint32_t offset : later)
         if (offset > start && offset < end)
            end = offset;
   }
   return end;
}

char *assembly_text(ozk_pipeline_obj *pipeline, const ozk_pipe_stage_state *stage,
                    const ozk_kernel_bin *bin, uint32_t code_offset)
{
   char *buffer = nullptr;
   size_t size = 0;
   FILE *f = open_memstream(&buffer, &size);
   if (!f)
      return nullptr;
   print_push_ranges(f, bin->bind_map);
   const uint32_t code_end = kernel_end(stage, bin->prog_data, code_offset);
   const ozk_logical_device *device = pipeline->device;
   ozk_device_backend(device)->disassemble(device->physical->compiler, stage->code, code_offset,
                                           code_end, f);
   // The stream must be closed before buffer is read, since open_memstream only guarantees the
   // pointer and size after a flush or close.
   fclose(f);
   // The stream's buffer comes from malloc and is freed here; the copy is made in the pipeline's
   // memory context so the record can keep pointing at it.
   char *text = buffer ? memctx_strdup(pipeline->mem_ctx, buffer) : nullptr;
   free(buffer);
   return text;
}

} // namespace

// Appends one executable record for the kernel at code_offset; the push ranges themselves are
// printed by assembly_text. The statistics are copied into the record, and the texts stay null
// unless capture was requested and the stage still has its IR or code.
void ozk_pipeline_print_push_ranges(ozk_pipeline_obj *pipeline, const ozk_pipe_stage_state *stage,
                                    const ozk_kernel_bin *bin, const pav_compile_stats *stats,
                                    uint32_t code_offset)
{
   ozk_pipe_exec exec = {};
   exec.stage = stage->stage;
   exec.stats = *stats;
   const bool capture = pipeline->flags & FLAG_CAPTURE_IR;
   if (capture && stage->ir)
      exec.ir_text = nir_shader_print_to_string(stage->ir, pipeline->mem_ctx);
   if (capture && stage->code)
      exec.asm_text = assembly_text(pipeline, stage, bin, code_offset);
   // Should the array not grow, the pipeline stays usable without this executable.
   util_growarray_append(&pipeline->executables, exec);
}

// Stages other than fragment have one kernel at offset 0 and use the first statistics entry. A
// fragment program may hold up to three kernels, recorded from narrowest to widest. Where the
// binary has no statistics entry for a kernel, zeroed ones stand in, so the record exists all the
// same.
void ozk_pipeline_add_executables(ozk_pipeline_obj *pipeline, const ozk_pipe_stage_state *stage,
                                  const ozk_kernel_bin *bin)
{
   static const pav_compile_stats no_stats = {};
   if (stage->stage != OZK_STAGE_FS) {
      ozk_pipeline_print_push_ranges(pipeline, stage, bin, bin->num_stats ? &bin->stats[0] : &no_stats,
                                     0);
      return;
   }
   const auto *fs = (const pav_fragment_program_info *)bin->prog_data;
   const bool compiled[3] = {fs->dispatch_8 != 0, fs->dispatch_16 != 0, fs->dispatch_32 != 0};
   const uint32_t offsets[3] = {0, fs->prog_offset_16, fs->prog_offset_32};
   // Statistics are packed without gaps for widths that were not compiled, so they need an index
   // of their own. With only 16 and 32 compiled, w = 1 takes stats[0] and w = 2 takes stats[1],
   // while offsets is still indexed by w.
   uint32_t next = 0;
   for (uint32_t w = 0; w < 3; w++) {
      if (!compiled[w])
         continue;
      const pav_compile_stats *stats = next < bin->num_stats ? &bin->stats[next] : &no_stats;
      next++;
      ozk_pipeline_print_push_ranges(pipeline, stage, bin, stats, offsets[w]);
   }
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_GetPipelineExecutablePropertiesKHR(
   VkDevice, const VkPipelineInfoKHR *pPipelineInfo, uint32_t *pExecutableCount,
   VkPipelineExecutablePropertiesKHR *pProperties)
{
   const ozk_pipeline_obj *pipeline = ozk_pipeline_from_handle(pPipelineInfo->pipeline);
   out_array<VkPipelineExecutablePropertiesKHR> out(pProperties, pExecutableCount);
   for (uint32_t i = 0; const ozk_pipe_exec *e = executable(pipeline, i); i++) {
      VkPipelineExecutablePropertiesKHR *p = out.next();
      // Continuing rather than stopping lets a count query reach the full total.
      if (!p)
         continue;
      const uint32_t width = e->stats.dispatch_width;
      // Vulkan's shader stage bits follow the same numbering, for example fragment is stage 4 and
      // bit 0x10.
      p->stages = 1u << e->stage;
      // A dispatch width of 0 marks a vec4 kernel, reported with subgroup size 1 and labelled
      // "vec4".
      p->subgroupSize = width ? width : 1;
      const char *prefix = width ? "SIMD" : "vec";
      const uint32_t shown = width ? width : 4;
      // Only fragment stages can have several executables, so only their names carry the width:
      // "SIMD16 fragment" as against plain "vertex". The description has the width for every
      // stage.
      if (e->stage == OZK_STAGE_FS)
         set_text(p->name, "%s%d %s", prefix, shown, stage_long_name(e->stage));
      else
         copy_text(p->name, stage_long_name(e->stage));
      set_text(p->description, "%s%d %s shader", prefix, shown, stage_long_name(e->stage));
   }
   return out.finish(pExecutableCount);
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_GetPipelineExecutableStatisticsKHR(
   VkDevice, const VkPipelineExecutableInfoKHR *pExecutableInfo, uint32_t *pStatisticCount,
   VkPipelineExecutableStatisticKHR *pStatistics)
{
   const ozk_pipeline_obj *pipeline = ozk_pipeline_from_handle(pExecutableInfo->pipeline);
   out_array<VkPipelineExecutableStatisticKHR> out(pStatistics, pStatisticCount);
   const ozk_pipe_exec *e = executable(pipeline, pExecutableInfo->executableIndex);
   // An index without an executable reports zero statistics and success.
   if (!e)
      return out.finish(pStatisticCount);
   const pav_program_info *prog = prog_data_of(pipeline, e->stage);
   struct row {
      const char *name, *description;
      uint32_t value;
   };
   // Order matters: the workgroup memory row must stay last, because the count below leaves it out
   // by stopping at 7. The two memory rows come from the program data and read 0 when there is
   // none.
   const row rows[] = {
      {"Instruction Count", "Number of GEN instructions in the final generated shader executable.",
       e->stats.instructions},
      {"SEND Count",
       "Number of instructions in the final generated shader executable which access external "
       "units such as the constant cache or the sampler.",
       e->stats.sends},
      {"Loop Count", "Number of loops (not unrolled) in the final generated shader executable.",
       e->stats.loops},
      {"Cycle Count",
       "Estimate of the number of EU cycles required to execute the final generated executable.  "
       "This is an estimate only and may vary greatly from actual run-time performance.",
       e->stats.cycles},
      {"Spill Count",
       "Number of scratch spill operations.  This gives a rough estimate of the cost incurred due "
       "to spilling temporary values to memory.  If this is non-zero, you may want to adjust your "
       "shader to reduce register pressure.",
       e->stats.spills},
      {"Fill Count",
       "Number of scratch fill operations.  This gives a rough estimate of the cost incurred due "
       "to spilling temporary values to memory.  If this is non-zero, you may want to adjust your "
       "shader to reduce register pressure.",
       e->stats.fills},
      {"Scratch Memory Size",
       "Number of bytes of scratch memory required by the generated shader executable.  If this "
       "is non-zero, you may want to adjust your shader to reduce register pressure.",
       prog ? prog->total_scratch : 0},
      {"Workgroup Memory Size",
       "Number of bytes of workgroup shared memory used by this shader including any padding.",
       prog ? prog->total_shared : 0},
   };
   const uint32_t count = is_compute_stage(e->stage) ? 8 : 7;
   for (uint32_t i = 0; i < count; i++) {
      VkPipelineExecutableStatisticKHR *s = out.next();
      if (!s)
         continue;
      copy_text(s->name, rows[i].name);
      copy_text(s->description, rows[i].description);
      s->format = VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_UINT64_KHR;
      // The recorded values are 32 bits wide and are widened here to match the declared UINT64
      // format.
      s->value.u64 = rows[i].value;
   }
   return out.finish(pStatisticCount);
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_GetPipelineExecutableInternalRepresentationsKHR(
   VkDevice, const VkPipelineExecutableInfoKHR *pExecutableInfo,
   uint32_t *pInternalRepresentationCount,
   VkPipelineExecutableInternalRepresentationKHR *pInternalRepresentations)
{
   const ozk_pipeline_obj *pipeline = ozk_pipeline_from_handle(pExecutableInfo->pipeline);
   out_array<VkPipelineExecutableInternalRepresentationKHR> out(pInternalRepresentations,
                                                                pInternalRepresentationCount);
   const ozk_pipe_exec *e = executable(pipeline, pExecutableInfo->executableIndex);
   if (!e)
      return out.finish(pInternalRepresentationCount);
   bool truncated = false;
   // A missing text takes no slot, so a pipeline created without capture reports no
   // representations, and one with only a listing reports it first.
   const auto add = [&](const char *name, const char *description, const char *text) {
      if (!text)
         return;
      VkPipelineExecutableInternalRepresentationKHR *r = out.next();
      if (!r)
         return;
      copy_text(r->name, name);
      copy_text(r->description, description);
      r->isText = VK_TRUE;
      const size_t needed = strlen(text) + 1;
      // The caller sets pData and dataSize in each entry beforehand. A null pData asks only for
      // the size, terminator included.
      if (!r->pData) {
         r->dataSize = needed;
         return;
      }
      strncpy((char *)r->pData, text, r->dataSize);
      // A text of 99 characters needs 100 bytes: a 64-byte buffer gets the first 64, keeps its
      // dataSize and marks the query truncated, while a 128-byte buffer has its dataSize lowered
      // to 100.
      if (r->dataSize < needed)
         truncated = true;
      else
         r->dataSize = needed;
   };
   add("Final NIR", "Final NIR before going into the back-end compiler", e->ir_text);
   add("GEN Assembly", "Final GEN assembly for the generated shader binary", e->asm_text);
   const VkResult r = out.finish(pInternalRepresentationCount);
   // A text cut short makes the result incomplete even when every entry fitted into the array.
   return truncated ? VK_INCOMPLETE : r;
}
