// What the test programs that run as Vulkan applications share: opening the real loader and
// looking up instance and device commands, exiting with status 2 when something the program
// cannot run without is missing (so a missing command reads differently from a failed one).
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "vulkan/vulkan.h"

namespace loader_app {

struct Loader {
   void *library = nullptr;
   PFN_vkGetInstanceProcAddr gipa = nullptr;
   VkInstance instance = VK_NULL_HANDLE;
   PFN_vkGetDeviceProcAddr gdpa = nullptr;
   VkDevice device = VK_NULL_HANDLE;
};

// The one loader of the program.
inline Loader &loader()
{
   static Loader l;
   return l;
}

// Opens libvulkan.so.1 (found through the usual library path) and takes its
// vkGetInstanceProcAddr.
inline void open()
{
   Loader &l = loader();
   l.library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
   if (!l.library) {
      fprintf(stderr, "cannot load libvulkan.so.1: %s\n", dlerror());
      exit(2);
   }
   l.gipa = (PFN_vkGetInstanceProcAddr)dlsym(l.library, "vkGetInstanceProcAddr");
   if (!l.gipa) {
      fprintf(stderr, "no vkGetInstanceProcAddr in the loader\n");
      exit(2);
   }
}

inline void close()
{
   Loader &l = loader();
   if (l.library)
      dlclose(l.library);
   l = Loader{};
}

// An instance-level (or global, before the instance exists) command.
template <typename PFN>
PFN ifn(const char *name)
{
   auto f = (PFN)loader().gipa(loader().instance, name);
   if (!f) {
      fprintf(stderr, "no %s\n", name);
      exit(2);
   }
   return f;
}

// A device-level command; the first call takes vkGetDeviceProcAddr from the instance.
template <typename PFN>
PFN dfn(const char *name)
{
   Loader &l = loader();
   if (!l.gdpa)
      l.gdpa = ifn<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr");
   auto f = (PFN)l.gdpa(l.device, name);
   if (!f) {
      fprintf(stderr, "no %s\n", name);
      exit(2);
   }
   return f;
}

} // namespace loader_app
