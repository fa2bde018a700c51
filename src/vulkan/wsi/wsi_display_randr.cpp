// Displays driven by an X server: finding the kernel connector behind a RandR output and the
// display for an output, and taking a display away from the server through a RandR lease, whose
// descriptor then serves the display back-end until the display is released.

#include <cstdlib>
#include <cstring>
#include <new>

#include <X11/Xlib-xcb.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <unistd.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/wsi/wsi_display.h"
#include "vulkan/wsi/wsi_entrypoints.h"

// Maps between RandR outputs and display connectors in both directions, and leases a connector
// from the X server. The link is the CONNECTOR_ID property of an output, which holds the kernel's
// connector id; once found, the output is kept in the connector's randr_output, so later calls
// skip the search. Acquiring goes from connector to output, root window, CRTC and lease, and
// installs the leased descriptor as its last step. The output query goes the other way and
// refreshes the connector's modes from the server. The xcb replies are heap memory owned by the
// functions here, and pointers into a reply end with it.
static constexpr uint32_t WSI_DRM_OBJECT_CONNECTOR = 0xc0c0c0c0;

// The server speaks RandR 1.6 (leases) or later.
static bool wsi_randr_16(xcb_connection_t *conn)
{
   xcb_randr_query_version_reply_t *v =
      xcb_randr_query_version_reply(conn, xcb_randr_query_version(conn, 1, 6), nullptr);
   // Versions 1.6 and 2.0 pass and 1.5 fails; a missing reply counts as too old.
   const bool ok = v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 6));
   free(v);
   return ok;
}

// Returns 0 when the output has no usable id. The atom is kept in the caller's variable, so a loop
// over many outputs looks the name up once.
static uint32_t wsi_display_output_connector_id(xcb_connection_t *conn, xcb_atom_t *atom,
                                         xcb_randr_output_t output)
{
   if (*atom == 0) {
      // The 1 asks for the atom only if it already exists, and 12 is the length of the name. An
      // atom of 0 means that the server has never seen the name, so no output can carry the
      // property.
      xcb_intern_atom_reply_t *r =
         xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 1, 12, "CONNECTOR_ID"), nullptr);
      if (!r)
         return 0;
      *atom = r->atom;
      free(r);
      if (*atom == 0)
         return 0;
   }
   // The reply is dropped: the request matters here because it tells the server which RandR
   // version the client speaks.
   free(xcb_randr_query_version_reply(conn, xcb_randr_query_version(conn, 1, 6), nullptr));
   xcb_randr_get_output_property_reply_t *p = xcb_randr_get_output_property_reply(
      conn, xcb_randr_get_output_property(conn, output, *atom, XCB_ATOM_ANY, 0, 0xFFFFFFFF, 0, 0),
      nullptr);
   uint32_t id = 0;
   // The property must be a single 32-bit item. Any other shape leaves id at 0, which callers take
   // as not found.
   if (p && p->format == 32 && p->num_items == 1 &&
       xcb_randr_get_output_property_data_length(p) >= 4)
      memcpy(&id, xcb_randr_get_output_property_data(p), 4);
   free(p);
   return id;
}

static bool wsi_randr_has_output(xcb_randr_get_screen_resources_current_reply_t *res,
                                 xcb_randr_output_t output)
{
   const xcb_randr_output_t *outputs = xcb_randr_get_screen_resources_current_outputs(res);
   const int n = xcb_randr_get_screen_resources_current_outputs_length(res);
   for (int i = 0; i < n; i++)
      if (outputs[i] == output)
         return true;
   return false;
}

static xcb_randr_get_screen_resources_current_reply_t *wsi_randr_resources(xcb_connection_t *conn,
                                                                           xcb_window_t root)
{
   return xcb_randr_get_screen_resources_current_reply(
      conn, xcb_randr_get_screen_resources_current(conn, root), nullptr);
}

// Finds the root window of the screen that owns the output, which the lease and resource requests
// need. Returns 0 for an old server, an unknown output or a failed query; a failure on one screen
// ends the search.
static xcb_window_t wsi_display_output_root(xcb_connection_t *conn, xcb_randr_output_t output)
{
   if (!wsi_randr_16(conn))
      return 0;
   for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn)); it.rem;
        xcb_screen_next(&it)) {
      xcb_randr_get_screen_resources_current_reply_t *res = wsi_randr_resources(conn, it.data->root);
      if (!res)
         return 0;
      const bool has = wsi_randr_has_output(res, output);
      free(res);
      if (has)
         return it.data->root;
   }
   return 0;
}

// The RandR output of a connector, searched over every screen.
static xcb_randr_output_t wsi_display_find_output(xcb_connection_t *conn, uint32_t connector)
{
   if (!wsi_randr_16(conn))
      return 0;
   xcb_atom_t atom = 0;
   for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn)); it.rem;
        xcb_screen_next(&it)) {
      xcb_randr_get_screen_resources_current_reply_t *res = wsi_randr_resources(conn, it.data->root);
      if (!res)
         return 0;
      const xcb_randr_output_t *outputs = xcb_randr_get_screen_resources_current_outputs(res);
      const int n = xcb_randr_get_screen_resources_current_outputs_length(res);
      for (int i = 0; i < n; i++) {
         if (wsi_display_output_connector_id(conn, &atom, outputs[i]) == connector) {
            // outputs points into res, so the value is copied before res is freed.
            const xcb_randr_output_t found = outputs[i];
            free(res);
            return found;
         }
      }
      free(res);
   }
   return 0;
}

// A CRTC for the output: one showing exactly this output, else the first idle one that can.
static xcb_randr_crtc_t wsi_display_lease_crtc(xcb_connection_t *conn,
                                               xcb_randr_get_screen_resources_current_reply_t *res,
                                               xcb_randr_output_t output)
{
   const xcb_randr_crtc_t *crtcs = xcb_randr_get_screen_resources_current_crtcs(res);
   const int n = xcb_randr_get_screen_resources_current_crtcs_length(res);
   // An idle CRTC is only remembered, and the loop goes on, because a later one may already show
   // the output. If the first is idle and the second shows just this output, the second is
   // returned.
   xcb_randr_crtc_t idle = 0;
   for (int i = 0; i < n; i++) {
      xcb_randr_get_crtc_info_reply_t *info = xcb_randr_get_crtc_info_reply(
         conn, xcb_randr_get_crtc_info(conn, crtcs[i], res->config_timestamp), nullptr);
      if (!info)
         continue;
      const xcb_randr_output_t *current = xcb_randr_get_crtc_info_outputs(info);
      const int ncur = xcb_randr_get_crtc_info_outputs_length(info);
      // A CRTC that shows this output together with another does not match, since leasing it would
      // take the other output's picture away too.
      if (ncur == 1 && current[0] == output) {
         free(info);
         return crtcs[i];
      }
      // A mode of 0 means that the CRTC is switched off. The first such CRTC that lists the output
      // as possible is kept.
      if (!idle && info->mode == 0) {
         const xcb_randr_output_t *possible = xcb_randr_get_crtc_info_possible(info);
         const int np = xcb_randr_get_crtc_info_possible_length(info);
         for (int j = 0; j < np; j++)
            if (possible[j] == output)
               idle = crtcs[i];
      }
      free(info);
   }
   return idle;
}

// Each step before the final assignment can fail without changing the back-end's descriptor. What
// may remain after a failure is the cached randr_output, which is valid for the next try.
VKAPI_ATTR VkResult VKAPI_CALL wsi_AcquireXlibDisplayEXT(VkPhysicalDevice physicalDevice,
                                                         _XDisplay *dpy, VkDisplayKHR display)
{
   wsi_device_state *wsi = wsi_state_of_physdev(physicalDevice);
   wsi_display_backend *b = wsi_display_backend_of(wsi);
   xcb_connection_t *conn = XGetXCBConnection(dpy);
   wsi_display_connector *c = wsi_display_connector_from_handle(display);
   // An open descriptor other than master_fd comes from an earlier acquisition, so a second one is
   // refused while it is in place.
   if (!b || (b->fd >= 0 && b->fd != b->master_fd))
      return VK_ERROR_INITIALIZATION_FAILED;
   // The connector may have been found through the kernel, with no output known yet, so the server
   // is searched by connector id.
   if (!c->randr_output) {
      c->randr_output = wsi_display_find_output(conn, c->id);
      if (!c->randr_output)
         return VK_ERROR_INITIALIZATION_FAILED;
   }
   const xcb_window_t root = wsi_display_output_root(conn, c->randr_output);
   if (!root)
      return VK_ERROR_INITIALIZATION_FAILED;
   xcb_randr_get_screen_resources_current_reply_t *res = wsi_randr_resources(conn, root);
   if (!res)
      return VK_ERROR_INITIALIZATION_FAILED;
   const xcb_randr_crtc_t crtc = wsi_display_lease_crtc(conn, res, c->randr_output);
   free(res);
   if (!crtc)
      return VK_ERROR_INITIALIZATION_FAILED;
   const xcb_randr_lease_t lease = xcb_generate_id(conn);
   const xcb_randr_output_t output = c->randr_output;
   // The lease covers one CRTC and one output, which is why a CRTC had to be chosen first.
   xcb_randr_create_lease_reply_t *reply = xcb_randr_create_lease_reply(
      conn, xcb_randr_create_lease(conn, root, lease, 1, 1, &crtc, &output), nullptr);
   if (!reply)
      return VK_ERROR_INITIALIZATION_FAILED;
   // The descriptor number lies in the reply's memory and is read before the free. From then on
   // this function owns fd and has to close it on failure.
   const int *fds = reply->nfd >= 1 ? xcb_randr_create_lease_reply_fds(conn, reply) : nullptr;
   const int fd = fds ? fds[0] : -1;
   free(reply);
   if (fd < 0)
      return VK_ERROR_INITIALIZATION_FAILED;
   // Client capabilities belong to an open descriptor, so the leased one needs its own request. It
   // comes before the property lookup because the kernel hides atomic properties from clients that
   // have not asked for them.
   drmSetClientCap(fd, DRM_CLIENT_CAP_ATOMIC, 1);
   // Stays false also when the connector cannot be read through the lease, so both failures close
   // the descriptor below.
   bool ok = false;
   if (drmModeConnectorPtr kc = drmModeGetConnectorCurrent(fd, c->id)) {
      ok = wsi_display_find_properties(c, (uint32_t)kc->count_props, kc->props, kc->prop_values,
                                       fd, WSI_DRM_OBJECT_CONNECTOR);
      drmModeFreeConnector(kc);
   }
   if (!ok) {
      close(fd);
      return VK_ERROR_INITIALIZATION_FAILED;
   }
   // Set last, when the connector's properties are known to be readable through this descriptor.
   b->fd = fd;
   return VK_SUCCESS;
}

// Converts a RandR mode into the kernel's form for comparison with the connector's records.
static drmModeModeInfo wsi_randr_mode(const xcb_randr_mode_info_t &m)
{
   // RandR has no counterpart for the remaining fields, such as vscan, so they stay zero.
   drmModeModeInfo k = {};
   // RandR gives the clock in Hz and the kernel in kHz, rounded here to the nearest: 148351648
   // becomes 148352. Cutting off the rest would give 148351, which would not equal the kernel's
   // record.
   k.clock = (m.dot_clock + 500) / 1000;
   k.hdisplay = m.width;
   k.hsync_start = m.hsync_start;
   k.hsync_end = m.hsync_end;
   k.htotal = m.htotal;
   k.hskew = m.hskew;
   k.vdisplay = m.height;
   k.vsync_start = m.vsync_start;
   k.vsync_end = m.vsync_end;
   k.vtotal = m.vtotal;
   k.flags = m.mode_flags;
   return k;
}

// Refreshes a connector from the server's view of its output; false when out of memory.
static bool wsi_display_read_output(wsi_display_connector *c, xcb_connection_t *conn,
                                    xcb_window_t root, xcb_randr_output_t output)
{
   xcb_randr_get_screen_resources_current_reply_t *res = wsi_randr_resources(conn, root);
   xcb_randr_get_output_info_reply_t *info =
      res ? xcb_randr_get_output_info_reply(
               conn, xcb_randr_get_output_info(conn, output, res->config_timestamp), nullptr)
          : nullptr;
   // A missing reply is not an out of memory case: the connector keeps its old state and the
   // result is true.
   bool ok = true;
   if (res && info) {
      // A connection state that the server reports as unknown counts as connected.
      c->connected = info->connection != XCB_RANDR_CONNECTION_DISCONNECTED;
      // All modes are marked invalid first and those the server still lists become valid again
      // below. Records are not unlinked, so pointers to an old mode still lead to a record.
      for (wsi_display_mode *m = c->modes.load(); m; m = m->next.load())
         m->valid.store(false);
      const xcb_randr_mode_t *ids = xcb_randr_get_output_info_modes(info);
      const int n = xcb_randr_get_output_info_modes_length(info);
      const xcb_randr_mode_info_t *all = xcb_randr_get_screen_resources_current_modes(res);
      const int nall = xcb_randr_get_screen_resources_current_modes_length(res);
      for (int i = 0; i < n && ok; i++) {
         const xcb_randr_mode_info_t *mi = nullptr;
         // The output lists only mode ids; the timings are in the screen's mode table. An id
         // missing from that table is skipped.
         for (int j = 0; j < nall && !mi; j++)
            if (all[j].id == ids[i])
               mi = &all[j];
         if (!mi)
            continue;
         drmModeModeInfo k = wsi_randr_mode(*mi);
         wsi_display_mode *found = nullptr;
         // A RandR mode cannot express a vscan above 1, so such records are passed over instead of
         // being matched on the other timings alone.
         for (wsi_display_mode *m = c->modes.load(); m && !found; m = m->next.load())
            if (m->vscan <= 1 && wsi_display_mode_equal(m, &k))
               found = m;
         if (found) {
            found->valid.store(true);
            continue;
         }
         auto *m = (wsi_display_mode *)vk_zalloc(c->backend->alloc, sizeof(wsi_display_mode), 8,
                                                 VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
         if (!m) {
            ok = false;
            break;
         }
         // Zeroed memory is not yet an object; this starts the lifetime of the record and its
         // atomic members before they are stored to.
         new (m) wsi_display_mode{};
         m->connector = c;
         m->valid.store(true);
         // RandR puts the preferred modes first, so with num_preferred at 1 only index 0 is
         // marked.
         m->preferred = i < info->num_preferred;
         m->clock = k.clock;
         m->hdisplay = k.hdisplay;
         m->hsync_start = k.hsync_start;
         m->hsync_end = k.hsync_end;
         m->htotal = k.htotal;
         m->hskew = k.hskew;
         m->vdisplay = k.vdisplay;
         m->vsync_start = k.vsync_start;
         m->vsync_end = k.vsync_end;
         m->vtotal = k.vtotal;
         m->flags = k.flags;
         // The record joins the list once it is complete, as a walk over the list may reach it
         // from then on.
         wsi_display_mode_append(c, m);
      }
   }
   free(info);
   free(res);
   return ok;
}

// Reports a display that cannot be found as VK_SUCCESS with a null handle, so callers have to look
// at *pDisplay. Running out of memory while reading the modes ends the same way.
VKAPI_ATTR VkResult VKAPI_CALL wsi_GetRandROutputDisplayEXT(VkPhysicalDevice physicalDevice,
                                                            _XDisplay *dpy, unsigned long rrOutput,
                                                            VkDisplayKHR *pDisplay)
{
   wsi_display_backend *b = wsi_display_backend_of(wsi_state_of_physdev(physicalDevice));
   xcb_connection_t *conn = XGetXCBConnection(dpy);
   const xcb_randr_output_t output = (xcb_randr_output_t)rrOutput;
   *pDisplay = VK_NULL_HANDLE;
   const xcb_window_t root = b ? wsi_display_output_root(conn, output) : 0;
   if (!root)
      return VK_SUCCESS;
   wsi_display_connector *c = nullptr;
   // A connector already tied to this output saves the property request; retired records are
   // passed over.
   for (wsi_display_connector *it = b->connectors.load(); it && !c; it = it->next.load())
      if (it->randr_output == output && !it->retired)
         c = it;
   if (!c) {
      xcb_atom_t atom = 0;
      const uint32_t id = wsi_display_output_connector_id(conn, &atom, output);
      if (!id)
         return VK_SUCCESS;
      // The connector may be known by its kernel id without its output, so a new record is made
      // only when this lookup fails too.
      c = wsi_display_connector_find(b, id);
      if (!c)
         c = wsi_display_connector_new(b, id, false);
      if (!c)
         return VK_SUCCESS;
      c->randr_output = output;
   }
   if (wsi_display_read_output(c, conn, root, output))
      *pDisplay = wsi_display_connector_to_handle(c);
   return VK_SUCCESS;
}
