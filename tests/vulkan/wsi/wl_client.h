// The application side of the Wayland tests: a connection, the compositor and shell globals,
// and a surface (an xdg toplevel when the compositor has a shell, so that it is shown).
#pragma once

#include <chrono>
#include <cstring>
#include <thread>

#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

struct wl_test_client {
   wl_display *display = nullptr;
   wl_registry *registry = nullptr;
   wl_compositor *compositor = nullptr;
   xdg_wm_base *shell = nullptr;
   wl_surface *surface = nullptr;
   xdg_surface *shell_surface = nullptr;
   xdg_toplevel *toplevel = nullptr;
   bool configured = false;

   static void global(void *data, wl_registry *registry, uint32_t name, const char *iface,
                      uint32_t version)
   {
      auto *c = (wl_test_client *)data;
      if (!strcmp(iface, wl_compositor_interface.name))
         c->compositor = (wl_compositor *)wl_registry_bind(registry, name, &wl_compositor_interface,
                                                           version < 4 ? version : 4);
      else if (!strcmp(iface, xdg_wm_base_interface.name))
         c->shell = (xdg_wm_base *)wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
   }
   static void global_remove(void *, wl_registry *, uint32_t) {}
   static void ping(void *, xdg_wm_base *shell, uint32_t serial) { xdg_wm_base_pong(shell, serial); }
   static void configure(void *data, xdg_surface *s, uint32_t serial)
   {
      xdg_surface_ack_configure(s, serial);
      ((wl_test_client *)data)->configured = true;
   }
   static void toplevel_configure(void *, xdg_toplevel *, int32_t, int32_t, wl_array *) {}
   static void toplevel_close(void *, xdg_toplevel *) {}

   // Round trips until `done` holds; false when the connection fails or the deadline passes.
   template <typename Done>
   bool roundtrip_until(Done done, std::chrono::steady_clock::time_point deadline)
   {
      for (;;) {
         if (wl_display_roundtrip(display) < 0)
            return false;
         if (done())
            return true;
         if (std::chrono::steady_clock::now() > deadline)
            return false;
         std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
   }

   // Connects over display (already connected) and makes the surface; false on failure.
   bool start(wl_display *d)
   {
      static const wl_registry_listener registry_listener = {global, global_remove};
      static const xdg_wm_base_listener shell_listener = {ping};
      static const xdg_surface_listener surface_listener = {configure};
      static const xdg_toplevel_listener toplevel_listener = {toplevel_configure, toplevel_close};
      display = d;
      if (!display)
         return false;
      registry = wl_display_get_registry(display);
      wl_registry_add_listener(registry, &registry_listener, this);
      // A compositor on a loaded machine may still be setting up when its socket appears: its
      // globals and the toplevel's first configure (which may wait for its output) can come
      // later than the first round trip, so both are waited for, up to ten seconds.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      if (!roundtrip_until([this] { return compositor != nullptr; }, deadline))
         return false;
      surface = wl_compositor_create_surface(compositor);
      if (shell) {
         xdg_wm_base_add_listener(shell, &shell_listener, this);
         shell_surface = xdg_wm_base_get_xdg_surface(shell, surface);
         xdg_surface_add_listener(shell_surface, &surface_listener, this);
         toplevel = xdg_surface_get_toplevel(shell_surface);
         xdg_toplevel_add_listener(toplevel, &toplevel_listener, this);
         xdg_toplevel_set_title(toplevel, "zorn wsi test");
         wl_surface_commit(surface);
         if (!roundtrip_until([this] { return configured; }, deadline))
            return false;
      }
      return true;
   }

   // The application destroys its window (toplevel and wl_surface) but keeps the connection.
   void destroy_surface()
   {
      if (toplevel)
         xdg_toplevel_destroy(toplevel);
      if (shell_surface)
         xdg_surface_destroy(shell_surface);
      if (surface)
         wl_surface_destroy(surface);
      toplevel = nullptr;
      shell_surface = nullptr;
      surface = nullptr;
      wl_display_flush(display);
   }

   void stop()
   {
      if (toplevel)
         xdg_toplevel_destroy(toplevel);
      if (shell_surface)
         xdg_surface_destroy(shell_surface);
      if (surface)
         wl_surface_destroy(surface);
      if (shell)
         xdg_wm_base_destroy(shell);
      if (compositor)
         wl_compositor_destroy(compositor);
      if (registry)
         wl_registry_destroy(registry);
      if (display)
         wl_display_disconnect(display);
      *this = {};
   }
};
