// Puts SPIR-V modules of any stage into pipelines through the real Vulkan loader, as an
// application would: a compute module into a compute pipeline, a graphics module into a
// graphics pipeline with the minimal partner stages it needs and one colour attachment, each
// with a pipeline layout made from the module's own descriptor declarations. For every module
// it prints, before creation, "begin <file>" (so that a run that dies names the module) and
// after it one line:
//
//   shader <file> <stage> <VkResult> <microseconds> <reports> <capabilities> <reason>
//
// where reports counts the messages on the driver's debug messengers that report a failed
// result, capabilities lists those the front end warned the device does not support ("-":
// none), and the reason is the first error message, else the first failure report (or "-"). The device enables every feature and
// extension it reports. Arguments: [--from N] FILE.{vert,tesc,tese,geom,frag,comp}.spv...
// (--from skips the first N files, for a run that resumes after a module that killed it).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loader_app.h"
#include "loader_kit.h"
#include "module_pipeline.h"
#include "spirv_descriptors.h"

#include "partner_tesc.spv.h"
#include "partner_tese.spv.h"
#include "partner_vert.spv.h"
#include "partner_frag.spv.h"

using loader_app::dfn;
using loader_app::ifn;
using namespace module_pipeline;

namespace {

// The error messages and the warnings the messenger received during one creation.
std::vector<std::string> g_errors, g_warnings;

VKAPI_ATTR VkBool32 VKAPI_CALL on_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                          VkDebugUtilsMessageTypeFlagsEXT,
                                          const VkDebugUtilsMessengerCallbackDataEXT *data, void *)
{
   if (!data || !data->pMessage)
      return VK_FALSE;
   if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)
      g_errors.push_back(data->pMessage);
   else if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT)
      g_warnings.push_back(data->pMessage);
   return VK_FALSE;
}

struct gpu {
   VkInstance instance = VK_NULL_HANDLE;
   VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
   VkPhysicalDevice pdev = VK_NULL_HANDLE;
   VkDevice device = VK_NULL_HANDLE;
};

VkDebugUtilsMessengerCreateInfoEXT messenger_info()
{
   VkDebugUtilsMessengerCreateInfoEXT mi = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
   mi.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                        VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
   mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                    VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                    VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
   mi.pfnUserCallback = on_message;
   return mi;
}

// An instance with a debug messenger, its one physical device, and a device with every core
// feature and every device extension the physical device reports.
bool open_gpu(gpu *g)
{
   loader_app::open();
   VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
   app.pApplicationName = "driver-compile-corpus";
   app.apiVersion = VK_API_VERSION_1_3;
   const char *instance_exts[] = {"VK_EXT_debug_utils"};
   VkInstanceCreateInfo ii = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
   ii.pApplicationInfo = &app;
   ii.enabledExtensionCount = 1;
   ii.ppEnabledExtensionNames = instance_exts;
   if (ifn<PFN_vkCreateInstance>("vkCreateInstance")(&ii, nullptr, &g->instance) != VK_SUCCESS)
      return false;
   loader_app::loader().instance = g->instance;
   const VkDebugUtilsMessengerCreateInfoEXT mi = messenger_info();
   ifn<PFN_vkCreateDebugUtilsMessengerEXT>("vkCreateDebugUtilsMessengerEXT")(g->instance, &mi, nullptr,
                                                                            &g->messenger);
   uint32_t n = 1;
   const VkResult er =
      ifn<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(g->instance, &n, &g->pdev);
   if (n != 1 || (er != VK_SUCCESS && er != VK_INCOMPLETE))
      return false;

   VkPhysicalDeviceVulkan13Features f13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
   VkPhysicalDeviceVulkan12Features f12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &f13};
   VkPhysicalDeviceVulkan11Features f11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES, &f12};
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &f11};
   ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(g->pdev, &features);

   uint32_t count = 0;
   auto enumerate = ifn<PFN_vkEnumerateDeviceExtensionProperties>("vkEnumerateDeviceExtensionProperties");
   enumerate(g->pdev, nullptr, &count, nullptr);
   std::vector<VkExtensionProperties> props(count);
   enumerate(g->pdev, nullptr, &count, props.data());
   std::vector<const char *> exts;
   for (const VkExtensionProperties &p : props)
      if (strcmp(p.extensionName, "VK_KHR_swapchain") != 0 &&
          strncmp(p.extensionName, "VK_EXT_display", 14) != 0)
         exts.push_back(p.extensionName);

   const float priority = 1.0f;
   VkDeviceQueueCreateInfo qi = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
   qi.queueCount = 1;
   qi.pQueuePriorities = &priority;
   VkDeviceCreateInfo di = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
   di.pNext = &features;
   di.queueCreateInfoCount = 1;
   di.pQueueCreateInfos = &qi;
   di.enabledExtensionCount = (uint32_t)exts.size();
   di.ppEnabledExtensionNames = exts.data();
   auto create = ifn<PFN_vkCreateDevice>("vkCreateDevice");
   if (create(g->pdev, &di, nullptr, &g->device) != VK_SUCCESS) {
      di.enabledExtensionCount = 0; // the core features alone
      if (create(g->pdev, &di, nullptr, &g->device) != VK_SUCCESS)
         return false;
   }
   loader_app::loader().device = g->device;
   return true;
}

bool read_file(const char *path, std::vector<uint32_t> *words)
{
   FILE *f = fopen(path, "rb");
   if (!f)
      return false;
   std::vector<char> bytes;
   char buf[65536];
   size_t n;
   while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
      bytes.insert(bytes.end(), buf, buf + n);
   fclose(f);
   words->assign((bytes.size() + 3) / 4, 0);
   if (!bytes.empty())
      memcpy(words->data(), bytes.data(), bytes.size());
   return bytes.size() % 4 == 0 && !bytes.empty();
}

// The stage of a file named NAME.<stage>.spv, or 0.
VkShaderStageFlagBits stage_of(const std::string &path)
{
   static const struct {
      const char *suffix;
      VkShaderStageFlagBits stage;
   } table[] = {
      {".vert.spv", VK_SHADER_STAGE_VERTEX_BIT},
      {".tesc.spv", VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT},
      {".tese.spv", VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT},
      {".geom.spv", VK_SHADER_STAGE_GEOMETRY_BIT},
      {".frag.spv", VK_SHADER_STAGE_FRAGMENT_BIT},
      {".comp.spv", VK_SHADER_STAGE_COMPUTE_BIT},
   };
   for (const auto &row : table) {
      const size_t n = strlen(row.suffix);
      if (path.size() > n && path.compare(path.size() - n, n, row.suffix) == 0)
         return row.stage;
   }
   return (VkShaderStageFlagBits)0;
}

const char *stage_name(VkShaderStageFlagBits stage)
{
   switch (stage) {
   case VK_SHADER_STAGE_VERTEX_BIT: return "vert";
   case VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT: return "tesc";
   case VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT: return "tese";
   case VK_SHADER_STAGE_GEOMETRY_BIT: return "geom";
   case VK_SHADER_STAGE_FRAGMENT_BIT: return "frag";
   default: return "comp";
   }
}

// The message on one printable line (its line breaks and their indentation as " | "), at most
// 400 bytes.
std::string one_line(const std::string &s)
{
   std::string out;
   for (size_t i = 0; i < s.size() && out.size() < 400; i++) {
      if (s[i] != '\n') {
         out += s[i];
         continue;
      }
      while (i + 1 < s.size() && (s[i + 1] == ' ' || s[i + 1] == '\t'))
         i++;
      if (i + 1 < s.size())
         out += " | ";
   }
   return out.empty() ? "-" : out;
}

// The messages that report a failed creation's result (the driver ends each with its code).
unsigned failure_reports()
{
   unsigned n = 0;
   for (const auto *list : {&g_errors, &g_warnings})
      for (const std::string &m : *list)
         n += m.find("(VK_ERROR_") != std::string::npos ? 1 : 0;
   return n;
}

// The capabilities the front end warned the device does not support, comma-separated ("-":
// none).
std::string unsupported_capabilities()
{
   static const char kWarning[] = "Unsupported SPIR-V capability: SpvCapability";
   std::string out;
   for (const std::string &m : g_warnings) {
      const size_t at = m.find(kWarning);
      if (at == std::string::npos)
         continue;
      const size_t from = at + sizeof(kWarning) - 1;
      if (!out.empty())
         out += ',';
      out.append(m, from, m.find(' ', from) - from);
   }
   return out.empty() ? "-" : out;
}

// Why the creation failed: the first error message, else the first failure report.
std::string reason()
{
   if (!g_errors.empty())
      return one_line(g_errors[0]);
   for (const std::string &m : g_warnings)
      if (m.find("(VK_ERROR_") != std::string::npos)
         return one_line(m);
   return "-";
}

void compile_one(const gpu &g, VkRenderPass pass, const partners &p, const char *path)
{
   printf("begin %s\n", path);
   fflush(stdout);
   std::vector<uint32_t> words;
   const VkShaderStageFlagBits stage = stage_of(path);
   if (!stage || !read_file(path, &words)) {
      printf("shader %s %s unreadable 0 0 -\n", path, stage_name(stage));
      return;
   }
   const spirv_descriptors::resources res = spirv_descriptors::read(words.data(), words.size());
   layout_set layout(g.device, res);
   g_errors.clear();
   g_warnings.clear();
   const VkShaderModule module = module_of(g.device, words.data(), words.size() * 4);
   VkPipeline pipeline = VK_NULL_HANDLE;
   const auto start = std::chrono::steady_clock::now();
   const VkResult r = create_pipeline(g.device, pass, p, stage, module, words, layout.layout, &pipeline);
   const long long us = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
   if (getenv("CORPUS_PRINT_MESSAGES")) {
      for (const std::string &m : g_errors)
         printf("error: %s\n", one_line(m).c_str());
      for (const std::string &m : g_warnings)
         printf("warning: %s\n", one_line(m).c_str());
   }
   printf("shader %s %s %d %lld %u %s %s\n", path, stage_name(stage), (int)r, us,
          failure_reports(), unsupported_capabilities().c_str(), reason().c_str());
   fflush(stdout);
   dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(g.device, pipeline, nullptr);
   dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(g.device, module, nullptr);
}

} // namespace

int main(int argc, char **argv)
{
   int first = 1;
   long skip = 0;
   if (argc > 2 && strcmp(argv[1], "--from") == 0) {
      skip = strtol(argv[2], nullptr, 10);
      first = 3;
   }
   gpu g;
   if (!open_gpu(&g)) {
      printf("FAILED: no device\n");
      return 1;
   }
   partners p;
   p.vert = module_of(g.device, partner_vert, sizeof(partner_vert));
   p.tesc = module_of(g.device, partner_tesc, sizeof(partner_tesc));
   p.tese = module_of(g.device, partner_tese, sizeof(partner_tese));
   p.frag = module_of(g.device, partner_frag, sizeof(partner_frag));
   const VkRenderPass pass = colour_pass(g.device);
   for (int i = first + (int)skip; i < argc; i++)
      compile_one(g, pass, p, argv[i]);
   dfn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(g.device, pass, nullptr);
   for (VkShaderModule m : {p.vert, p.tesc, p.tese, p.frag})
      dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(g.device, m, nullptr);
   dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(g.device, nullptr);
   ifn<PFN_vkDestroyDebugUtilsMessengerEXT>("vkDestroyDebugUtilsMessengerEXT")(g.instance, g.messenger,
                                                                              nullptr);
   ifn<PFN_vkDestroyInstance>("vkDestroyInstance")(g.instance, nullptr);
   loader_app::close();
   printf("done\n");
   return 0;
}
