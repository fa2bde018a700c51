// Xlib surfaces: a display is usable only when Xlib was set up for threads, and everything else
// goes through its XCB connection. Kept apart so that Xlib's macros stay in this file.

#include <atomic>
#include <cstdio>

#include <X11/Xlib-xcb.h>
#include <X11/Xlibint.h>

#include "vulkan/wsi/wsi_entrypoints.h"
#include "vulkan/wsi/wsi_x11.h"

namespace {
std::atomic<bool> thread_warning_printed{false};
}

bool wsi_x11_xlib_thread_check(_XDisplay *display)
{
   // XInitThreads installs the display's lock functions.
   if (display->lock_fns)
      return true;
   if (!thread_warning_printed.exchange(true))
      fputs("Xlib is not thread-safe.  This should never be the case starting with XLib 1.8.  "
            "Either upgrade XLib or call XInitThreads() from your app.\n",
            stderr);
   return false;
}

xcb_connection_t *wsi_x11_xlib_connection(_XDisplay *display)
{
   return XGetXCBConnection(display);
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_CreateXlibSurfaceKHR(
   VkInstance instance, const VkXlibSurfaceCreateInfoKHR *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkSurfaceKHR *pSurface)
{
   wsi_x11_surface *s = wsi_x11_new_surface(instance, pAllocator, WSI_PLATFORM_XLIB,
                                            pCreateInfo->dpy, XGetXCBConnection(pCreateInfo->dpy),
                                            (xcb_window_t)pCreateInfo->window);
   if (!s)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   *pSurface = (VkSurfaceKHR)(uintptr_t)s;
   return VK_SUCCESS;
}

VKAPI_ATTR VkBool32 VKAPI_CALL wsi_GetPhysicalDeviceXlibPresentationSupportKHR(
   VkPhysicalDevice physicalDevice, uint32_t queueFamilyIndex, Display *dpy, VisualID visualID)
{
   if (!wsi_x11_xlib_thread_check(dpy))
      return VK_FALSE;
   return wsi_x11_presentation_support(wsi_state_of_physdev(physicalDevice), queueFamilyIndex,
                                       XGetXCBConnection(dpy), (xcb_visualid_t)visualID);
}
