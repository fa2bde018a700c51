// Displays of an X server against a private Xvfb: its RandR outputs carry no kernel connector
// id, so an output names no display and acquisition through a lease fails.
#include <gtest/gtest.h>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/randr.h>

#include "display_fixture.h"
#include "x11_server.h"

namespace {

// The two commands' types, without the platform header that names them.
typedef VkResult(VKAPI_PTR *get_randr_output_display_fn)(VkPhysicalDevice, Display *,
                                                          unsigned long, VkDisplayKHR *);
typedef VkResult(VKAPI_PTR *acquire_xlib_display_fn)(VkPhysicalDevice, Display *, VkDisplayKHR);

class DisplayRandR : public display_fixture {
 protected:
   x11_server server;
   Display *dpy = nullptr;

   void SetUp() override
   {
      display_fixture::SetUp();
      ASSERT_TRUE(server.start(64, 32, 24)) << server.error();
      dpy = XOpenDisplay(server.display().c_str());
      ASSERT_NE(dpy, nullptr);
   }

   void TearDown() override
   {
      display_fixture::TearDown();
      if (dpy)
         XCloseDisplay(dpy);
      server.stop();
   }

   xcb_randr_output_t first_output()
   {
      xcb_connection_t *conn = XGetXCBConnection(dpy);
      const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
      xcb_randr_get_screen_resources_current_reply_t *res =
         xcb_randr_get_screen_resources_current_reply(
            conn, xcb_randr_get_screen_resources_current(conn, root), nullptr);
      xcb_randr_output_t out = 0;
      if (res && xcb_randr_get_screen_resources_current_outputs_length(res) > 0)
         out = xcb_randr_get_screen_resources_current_outputs(res)[0];
      free(res);
      return out;
   }
};

TEST_F(DisplayRandR, AnOutputWithoutAConnectorIdNamesNoDisplay)
{
   ASSERT_EQ(make_display_device(), VK_SUCCESS);
   const xcb_randr_output_t output = first_output();
   ASSERT_NE(output, 0u);
   VkDisplayKHR d = (VkDisplayKHR)(uintptr_t)1;
   EXPECT_EQ(fn<get_randr_output_display_fn>("vkGetRandROutputDisplayEXT")(pdevs[0], dpy,
                                                                              output, &d),
             VK_SUCCESS);
   EXPECT_EQ(d, VK_NULL_HANDLE);
   // No output of the server drives the kernel connector: it cannot be leased.
   EXPECT_EQ(fn<acquire_xlib_display_fn>("vkAcquireXlibDisplayEXT")(pdevs[0], dpy,
                                                                        displays()[0].display),
             VK_ERROR_INITIALIZATION_FAILED);
   EXPECT_EQ(backend()->fd, backend()->master_fd);
}

} // namespace
