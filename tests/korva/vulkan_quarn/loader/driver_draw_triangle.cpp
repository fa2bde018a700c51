// A triangle through the real Vulkan loader: builds a graphics pipeline of a vertex and a
// fragment shader (GLSL compiled by glslang at build time), records a draw of
// three vertices into a render pass on a 64x64 image, copies the image into a buffer, submits
// it, and prints who drew the triangle (korva-sim, when it rasterised the draw), the image read
// back as a small text picture with a checksum of its texels, then what korva-sim recorded for
// the draw: its parameters and the state in force decoded through the batch decoder. Prints
// "<step> <VkResult>" per step and "done" at the end; exits 1 at the first failure. With
// --pictures DIR the image is also written to DIR/triangle.png (its path printed).

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "korva/decode/korva_decode.h"
#include "korva/devinfo/korva_device_info.h"
#include "korva/sim/korva_sim.h"
#include "loader_kit.h"
#include "loader_program.h"
#include "picture_png.h"
#include "triangle_frag.spv.h"
#include "triangle_vert.spv.h"

using namespace loader_program;

namespace {

VkDevice device;

// A module of SPIR-V words (the shaders in shaders/, compiled by glslang at build time).
VkShaderModule module(const uint32_t *words, size_t size)
{
   VkShaderModule m = VK_NULL_HANDLE;
   step("create-shader-module", loader_kit::shader_module(device, words, size, &m));
   return m;
}

VkPipeline triangle_pipeline(VkRenderPass pass, VkPipelineLayout layout)
{
   const VkShaderModule modules[2] = {module(triangle_vert, sizeof(triangle_vert)),
                                      module(triangle_frag, sizeof(triangle_frag))};
   VkPipelineShaderStageCreateInfo stages[2];
   loader_kit::vertex_fragment_stages(modules[0], modules[1], stages);
   const loader_kit::target_64_pipeline p(stages, 2, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, layout, pass);
   VkPipeline pipeline = VK_NULL_HANDLE;
   step("create-graphics-pipeline", dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(
                                       device, VK_NULL_HANDLE, 1, &p.info, nullptr, &pipeline));
   for (const VkPipelineShaderStageCreateInfo &s : stages)
      dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, s.module, nullptr);
   return pipeline;
}

// The decoder reads state memory as the execbuffer's objects hold it after the run. A binding
// table reads as long as the stage's entry count, which korva-sim took from the stage's state.
struct decode_memory {
   const korva_sim_exec_record *rec;
   std::map<uint64_t, uint32_t> table_bytes; // binding-table address: its size
};

korva_decode_bo exec_memory(void *user, bool, uint64_t address)
{
   const decode_memory &m = *static_cast<const decode_memory *>(user);
   uint64_t size = 0;
   const void *map = korva_sim_exec_memory(*m.rec, address, &size);
   if (!map)
      return {};
   const auto table = m.table_bytes.find(address);
   if (table != m.table_bytes.end())
      size = std::min<uint64_t>(size, table->second);
   return {address, (uint32_t)std::min<uint64_t>(size, UINT32_MAX), map};
}

unsigned table_size(void *user, uint64_t address, uint64_t)
{
   const decode_memory &m = *static_cast<const decode_memory *>(user);
   const auto table = m.table_bytes.find(address);
   return table == m.table_bytes.end() ? 0 : table->second;
}

// Where each stage's binding table is (the pointer commands hold its offset from the surface
// state base) and how many entries it has.
void find_binding_tables(const korva_sim_cs_draw &d, decode_memory *m)
{
   static const char *const pointers[5] = {
      "3DSTATE_BINDING_TABLE_POINTERS_VS", "3DSTATE_BINDING_TABLE_POINTERS_HS",
      "3DSTATE_BINDING_TABLE_POINTERS_DS", "3DSTATE_BINDING_TABLE_POINTERS_GS",
      "3DSTATE_BINDING_TABLE_POINTERS_PS"};
   for (int stage = 0; stage < 5; stage++) {
      const auto it = d.gfx->packets.find(pointers[stage]);
      if (it == d.gfx->packets.end() || it->second.size() < 2 || !d.gfx->has_surface_base)
         continue;
      m->table_bytes[d.gfx->surface_base + it->second[1]] =
         4 * (uint32_t)d.tables.binding_tables[stage].size();
   }
}

// Commands of which every instance sets one slot of a set, so each one counts.
bool sets_one_slot(const char *name)
{
   return !strcmp(name, "3DSTATE_VERTEX_BUFFERS") || !strcmp(name, "3DSTATE_SO_BUFFER") ||
          !strcmp(name, "3DSTATE_VF_INSTANCING");
}

// Decodes one packet whose address is not known: the decoder's address column (which would
// count from 0) is left out of every line.
void print_without_addresses(korva_decode_ctx *ctx, const std::vector<uint32_t> &dwords)
{
   char *text = nullptr;
   size_t size = 0;
   FILE *out = open_memstream(&text, &size);
   if (!out)
      fail("no memory for the decoder's text");
   FILE *fp = ctx->fp;
   ctx->fp = out;
   korva_decode_print_batch(ctx, dwords.data(), (uint32_t)(4 * dwords.size()), 0, false);
   ctx->fp = fp;
   fclose(out);
   for (char *line = text; *line;) {
      char *next = strchr(line, '\n');
      const size_t length = next ? (size_t)(next - line) : strlen(line);
      size_t skip = 0;
      if (length > 2 && line[0] == '0' && line[1] == 'x') {
         skip = 2;
         while (skip < length && isxdigit((unsigned char)line[skip]))
            skip++;
         skip = line[skip] == ':' ? skip + 1 : 0;
         while (skip && skip < length && line[skip] == ' ')
            skip++;
      }
      printf("%.*s\n", (int)(length - skip), line + skip);
      if (!next)
         break;
      line = next + 1;
   }
   free(text);
}

// The draw as korva-sim's command streamer ran it: the packets of the batch that set the state
// in force for it (the last instance of each command before the draw, and every instance of the
// commands that set one slot), in batch order with their GPU addresses, then the draw itself,
// decoded with the state they point at (viewports, scissors, blend, depth-stencil and colour
// calculator state, binding tables and their surface states, samplers).
void print_draw(const korva_sim_exec_record &rec, const korva_sim_cs_draw &d, uint32_t pci_id)
{
   // One word for what korva-sim did with the draw: rasterised it, recorded it with the state in
   // force without drawing a pixel, or skipped it (a predicate or conditional rendering).
   const char *outcome = !d.executed ? "skipped" : d.rasterized ? "rasterised" : "recorded";
   printf("draw %s: topology %u, %u vertices from %u, %u instances from %u, base vertex %d, "
          "at GPU address 0x%llx\n",
          outcome, d.topology, d.vertex_count, d.start_vertex, d.instance_count, d.start_instance,
          d.base_vertex, (unsigned long long)d.address);
   const std::vector<korva_sim_cs_packet> &packets = rec.walk.packets;
   size_t at = 0;
   while (at < packets.size() && packets[at].address != d.address)
      at++;
   if (at == packets.size())
      fail("the draw is not among the packets the command streamer read");
   std::map<std::string, size_t> last;
   std::vector<size_t> shown;
   for (size_t i = 0; i < at; i++) {
      const char *name = packets[i].name;
      if (sets_one_slot(name))
         shown.push_back(i);
      else if (d.gfx->packets.count(name))
         last[name] = i;
   }
   for (const auto &kv : last)
      shown.push_back(kv.second);
   shown.push_back(at);
   std::sort(shown.begin(), shown.end());

   korva_device_info info;
   if (!korva_device_info_from_pci_id(pci_id, false, &info))
      fail("no device description for the PCI id");
   decode_memory memory = {&rec, {}};
   find_binding_tables(d, &memory);
   korva_decode_ctx ctx;
   if (!korva_decode_ctx_init(&ctx, &info, stdout,
                              KORVA_DECODE_FULL | KORVA_DECODE_OFFSETS | KORVA_DECODE_FLOATS |
                                 KORVA_DECODE_SURFACES | KORVA_DECODE_SAMPLERS,
                              nullptr, exec_memory, table_size, &memory))
      fail("no hardware description for the generation");
   // State an earlier batch set (the device's first batch) comes first. korva-sim keeps its
   // dwords, not where they were, so it is printed without addresses.
   bool earlier = false;
   for (const auto &kv : d.gfx->packets) {
      if (last.count(kv.first) || sets_one_slot(kv.first.c_str()))
         continue;
      if (!earlier)
         printf("State in force from an earlier batch (no addresses: korva-sim keeps its dwords "
                "only):\n");
      earlier = true;
      print_without_addresses(&ctx, kv.second);
   }
   printf("The %zu of the %zu packets before the draw in this batch that set the state in force "
          "(the last of each command, and every one that sets one slot of a list), in batch "
          "order at their GPU addresses, then the draw:\n",
          shown.size() - 1, at);
   for (size_t i : shown) {
      const korva_sim_cs_packet &p = packets[i];
      korva_decode_print_batch(&ctx, p.data.data(), (uint32_t)(4 * p.data.size()), p.address,
                               false);
   }
   korva_decode_ctx_finish(&ctx);
   fflush(stdout);
}

// The 64x64 R8G8B8A8 image as 32 columns by 16 rows of characters, each the texel at the
// centre of its 2x4 block: '.' for black, else the letter of its strongest channel ('R', 'G',
// 'B'), in lower case when that channel is below one half; then the FNV-1a checksum of all the
// texels' bytes.
void print_picture(const uint8_t *texels)
{
   for (int row = 0; row < 16; row++) {
      char line[33];
      for (int col = 0; col < 32; col++) {
         const uint8_t *t = texels + 4 * ((4 * row + 2) * 64 + 2 * col + 1);
         const int strongest = t[1] > t[0] && t[1] >= t[2] ? 1 : t[2] > t[0] ? 2 : 0;
         const char letters[3] = {'R', 'G', 'B'};
         line[col] = !t[0] && !t[1] && !t[2] ? '.'
                     : t[strongest] >= 128  ? letters[strongest]
                                            : (char)(letters[strongest] - 'A' + 'a');
      }
      line[32] = 0;
      printf("  %s\n", line);
   }
   uint32_t hash = 2166136261u;
   for (uint32_t i = 0; i < 64 * 64 * 4; i++)
      hash = (hash ^ texels[i]) * 16777619u;
   printf("checksum of the 64x64 texels (FNV-1a): 0x%08x\n", hash);
}

} // namespace

int main(int argc, char **argv)
{
   const char *pictures = argc == 3 && !strcmp(argv[1], "--pictures") ? argv[2] : nullptr;
   if (argc != 1 && !pictures) {
      fprintf(stderr, "usage: driver_draw_triangle [--pictures DIR]\n");
      return 2;
   }
   // The submission goes through vkQueueSubmit2.
   VkPhysicalDeviceVulkan13Features f13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
   f13.synchronization2 = VK_TRUE;
   const gpu g = open_gpu("draw-triangle", &f13);
   device = g.device;
   const VkPhysicalDevice pdev = g.pdev;
   VkPhysicalDeviceProperties props;
   ifn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(pdev, &props);

   // The image drawn into, with its memory and view.
   VkImageCreateInfo ici = loader_kit::target_64_image();
   ici.usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
   VkImage image = VK_NULL_HANDLE;
   step("create-image", dfn<PFN_vkCreateImage>("vkCreateImage")(device, &ici, nullptr, &image));
   VkMemoryRequirements req;
   dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, image, &req);
   VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
   mi.allocationSize = req.size;
   mi.memoryTypeIndex = memory_type(pdev, req.memoryTypeBits);
   VkDeviceMemory memory = VK_NULL_HANDLE;
   step("allocate-memory", dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mi, nullptr, &memory));
   step("bind-image-memory", dfn<PFN_vkBindImageMemory>("vkBindImageMemory")(device, image, memory, 0));
   const VkImageViewCreateInfo vci = loader_kit::colour_view(image, ici.format);
   VkImageView view = VK_NULL_HANDLE;
   step("create-image-view", dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vci, nullptr, &view));

   // One subpass writing the image, cleared first.
   const loader_kit::colour_pass_state rp(ici.format, VK_ATTACHMENT_LOAD_OP_CLEAR);
   VkRenderPass pass = VK_NULL_HANDLE;
   step("create-render-pass", dfn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rp.info, nullptr, &pass));
   VkFramebufferCreateInfo fbi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
   fbi.renderPass = pass;
   fbi.attachmentCount = 1;
   fbi.pAttachments = &view;
   fbi.width = fbi.height = 64;
   fbi.layers = 1;
   VkFramebuffer framebuffer = VK_NULL_HANDLE;
   step("create-framebuffer", dfn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fbi, nullptr, &framebuffer));

   VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
   VkPipelineLayout layout = VK_NULL_HANDLE;
   step("create-pipeline-layout", dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layout));
   const VkPipeline pipeline = triangle_pipeline(pass, layout);

   VkCommandPool pool = VK_NULL_HANDLE;
   const VkCommandBuffer cmd = begin_one_time(device, &pool);
   const VkClearValue clear = {{{0.0f, 0.0f, 0.0f, 1.0f}}};
   VkRenderPassBeginInfo rbi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
   rbi.renderPass = pass;
   rbi.framebuffer = framebuffer;
   rbi.renderArea = {{0, 0}, {64, 64}};
   rbi.clearValueCount = 1;
   rbi.pClearValues = &clear;
   dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
   dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
   dfn<PFN_vkCmdDraw>("vkCmdDraw")(cmd, 3, 1, 0, 0);
   dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cmd);
   // The image into a host-visible buffer.
   VkBufferCreateInfo bci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
   bci.size = 64 * 64 * 4;
   bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
   VkBuffer readback = VK_NULL_HANDLE;
   step("create-buffer", dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bci, nullptr, &readback));
   VkMemoryRequirements breq;
   dfn<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, readback, &breq);
   VkMemoryAllocateInfo bmi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
   bmi.allocationSize = breq.size;
   bmi.memoryTypeIndex = memory_type(pdev, breq.memoryTypeBits,
                                     VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
   VkDeviceMemory readback_memory = VK_NULL_HANDLE;
   step("allocate-memory", dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &bmi, nullptr, &readback_memory));
   step("bind-buffer-memory",
        dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, readback, readback_memory, 0));
   loader_kit::copy_attachment_to_buffer(cmd, image, readback, 64, 64);
   step("end-command-buffer", dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cmd));

   korva_sim_exec_log_clear();
   const VkFence fence = submit_and_wait(g, cmd);

   // The triangle is the draw of the submission with topology 4 (the load-operation clear and
   // the copy are rectangles).
   const std::vector<korva_sim_exec_record> log = korva_sim_exec_log();
   if (log.empty())
      fail("korva-sim recorded no draw");
   const korva_sim_cs_draw *triangle = nullptr;
   for (const korva_sim_cs_draw &d : log.back().draws)
      if (d.topology == 4)
         triangle = &d;
   if (!triangle || triangle->vertex_count != 3 || triangle->instance_count != 1)
      fail("the draw is not a list of one triangle");
   const korva_sim_cs_draw &draw = *triangle;
   printf("%s\n", draw.rasterized ? "korva-sim drew the triangle; the image read back:"
                                   : "korva-sim recorded the triangle without drawing it; the image read back:");
   void *texels = nullptr;
   step("map-memory", dfn<PFN_vkMapMemory>("vkMapMemory")(device, readback_memory, 0, VK_WHOLE_SIZE, 0, &texels));
   print_picture(static_cast<const uint8_t *>(texels));
   if (pictures) {
      const std::string path = std::string(pictures) + "/triangle.png";
      std::string error;
      if (!picture_write_png(path,
                             picture_from_texels(static_cast<const uint8_t *>(texels), 64, 64, 64 * 4,
                                                 picture_order::rgba),
                             &error))
         fail((path + ": " + error).c_str());
      printf("picture: %s\n", path.c_str());
   }
   print_draw(log.back(), draw, props.deviceID);

   wait_idle_and_release(g, fence, pool);
   dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
   dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
   dfn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
   dfn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
   dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
   dfn<PFN_vkDestroyImage>("vkDestroyImage")(device, image, nullptr);
   dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, memory, nullptr);
   dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, readback, nullptr);
   dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, readback_memory, nullptr);
   close_gpu(g);
   printf("done\n");
   return 0;
}
