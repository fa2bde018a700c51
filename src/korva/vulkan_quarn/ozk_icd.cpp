// The loader's entry point into the driver; the other two live in the runtime.

#include "korva/vulkan_quarn/instance/ozk_instance.h"

extern "C" __attribute__((visibility("default"))) VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL
vk_icdGetInstanceProcAddr(VkInstance instance, const char *pName)
{
   return ozk_GetInstanceProcAddr(instance, pName);
}
