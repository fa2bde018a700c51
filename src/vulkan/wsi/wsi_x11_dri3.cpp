// DRI3 helpers of the X11 swapchain: whether the server's GPU is this device, the modifiers a
// window takes, their digest, and the explicit-sync requests of DRI3 1.4 and Present 1.4,
// encoded here because the system's XCB libraries stop at earlier versions.

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <xcb/dri3.h>
#include <xcb/present.h>
#include <xcb/xcbext.h>

#include "util/os/blake3_digest.h"
#include "util/containers/le_bytes.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/wsi/wsi_x11_swapchain.h"

bool wsi_x11_check_same_gpu(const wsi_device_state *wsi, xcb_connection_t *conn)
{
   xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
   if (!screen)
      return true;
   xcb_dri3_open_reply_t *reply =
      xcb_dri3_open_reply(conn, xcb_dri3_open(conn, screen->root, 0), nullptr);
   if (!reply)
      return true;
   if (reply->nfd != 1) {
      free(reply);
      return true;
   }
   const int fd = xcb_dri3_open_reply_fds(conn, reply)[0];
   free(reply);
   fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
   const bool same = !wsi->can_present_on_device || wsi->can_present_on_device(wsi->pdevice, fd);
   close(fd);
   return same;
}

// One list of the reply copied into allocator memory; null when empty or out of memory.
static uint64_t *copy_modifiers(const uint64_t *src, uint32_t count,
                                const VkAllocationCallbacks *alloc)
{
   if (count == 0)
      return nullptr;
   auto *out = (uint64_t *)vk_alloc(alloc, sizeof(uint64_t) * count, 8,
                                    VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (out)
      memcpy(out, src, sizeof(uint64_t) * count);
   return out;
}

void wsi_x11_get_drawable_modifiers(bool has_dri3_modifiers, xcb_connection_t *conn,
                                    xcb_window_t window, uint8_t depth, uint64_t *lists[2],
                                    uint32_t counts[2], uint32_t *list_count,
                                    const VkAllocationCallbacks *alloc)
{
   *list_count = 0;
   lists[0] = lists[1] = nullptr;
   counts[0] = counts[1] = 0;
   if (!has_dri3_modifiers)
      return;
   xcb_dri3_get_supported_modifiers_reply_t *reply = xcb_dri3_get_supported_modifiers_reply(
      conn, xcb_dri3_get_supported_modifiers(conn, window, depth, 32), nullptr);
   if (!reply)
      return;
   const uint32_t nwin = reply->num_window_modifiers, nscr = reply->num_screen_modifiers;
   // The counts are the server's word: lists longer than the reply carries are refused.
   if (((uint64_t)nwin + nscr) * 2 > reply->length) {
      free(reply);
      return;
   }
   const uint64_t *win = xcb_dri3_get_supported_modifiers_window_modifiers(reply);
   const uint64_t *scr = xcb_dri3_get_supported_modifiers_screen_modifiers(reply);
   uint32_t n = 0;
   bool failed = false;
   if (nwin) {
      lists[n] = copy_modifiers(win, nwin, alloc);
      counts[n] = nwin;
      failed |= !lists[n++];
   }
   if (nscr) {
      lists[n] = copy_modifiers(scr, nscr, alloc);
      counts[n] = nscr;
      failed |= !lists[n++];
   }
   free(reply);
   if (failed) {
      for (uint32_t i = 0; i < n; i++)
         vk_free(alloc, lists[i]);
      lists[0] = lists[1] = nullptr;
      counts[0] = counts[1] = 0;
      n = 0;
   }
   *list_count = n;
}

void wsi_x11_hash_modifier_params(const wsi_drm_image_params *params, uint8_t digest[32])
{
   // The digest covers the list count, each list's index and modifiers, and same_gpu.
   uint32_t size = 4 + 1;
   for (uint32_t l = 0; l < params->num_modifier_lists; l++)
      size += 4 + 8 * params->num_modifiers[l];
   uint8_t local[512];
   uint8_t *bytes = size <= sizeof(local) ? local : (uint8_t *)malloc(size);
   if (!bytes) {
      memset(digest, 0, 32);
      return;
   }
   uint8_t *p = bytes;
   memcpy(p, &params->num_modifier_lists, 4);
   p += 4;
   for (uint32_t l = 0; l < params->num_modifier_lists; l++) {
      memcpy(p, &l, 4);
      p += 4;
      memcpy(p, params->modifiers[l], 8 * (size_t)params->num_modifiers[l]);
      p += 8 * (size_t)params->num_modifiers[l];
   }
   *p++ = params->same_gpu ? 1 : 0;
   util_blake3_digest(bytes, (size_t)(p - bytes), digest);
   if (bytes != local)
      free(bytes);
}

// ---------------------------------------------------------------------------------------------
// Requests of DRI3 1.4 and Present 1.4, in the byte order of this (little-endian) client

namespace {

// Sends one request of an extension: the 4-byte header (major opcode filled in by XCB, minor
// opcode, length) followed by the body, padded to whole words.
uint32_t send_ext_request(xcb_connection_t *conn, xcb_extension_t *ext, uint8_t opcode,
                          void *request, size_t size, bool checked, int32_t fd)
{
   struct iovec parts[4] = {};
   parts[2].iov_base = request;
   parts[2].iov_len = size;
   const xcb_protocol_request_t proto = {1, ext, opcode, 1};
   const int flags = checked ? XCB_REQUEST_CHECKED : 0;
   if (fd >= 0) {
      int fds[1] = {fd};
      return xcb_send_request_with_fds(conn, flags, parts + 2, &proto, 1, fds);
   }
   return xcb_send_request(conn, flags, parts + 2, &proto);
}

} // namespace

xcb_void_cookie_t wsi_x11_dri3_import_syncobj_checked(xcb_connection_t *conn, uint32_t syncobj,
                                                      xcb_drawable_t drawable, int32_t fd)
{
   uint8_t req[12] = {};
   util_put_le32(req + 4, syncobj);
   util_put_le32(req + 8, drawable);
   return {send_ext_request(conn, &xcb_dri3_id, WSI_X11_DRI3_IMPORT_SYNCOBJ, req, sizeof(req),
                            true, fd)};
}

void wsi_x11_dri3_free_syncobj(xcb_connection_t *conn, uint32_t syncobj)
{
   uint8_t req[8] = {};
   util_put_le32(req + 4, syncobj);
   send_ext_request(conn, &xcb_dri3_id, WSI_X11_DRI3_FREE_SYNCOBJ, req, sizeof(req), false, -1);
}

void wsi_x11_present_pixmap_synced(xcb_connection_t *conn, const wsi_x11_pixmap_synced *r)
{
   // The layout of PresentPixmap with its two fences replaced by two sync objects and their
   // timeline points; no notifies follow.
   uint8_t req[88] = {};
   util_put_le32(req + 4, r->window);
   util_put_le32(req + 8, r->pixmap);
   util_put_le32(req + 12, r->serial);
   util_put_le32(req + 16, r->valid);
   util_put_le32(req + 20, r->update);
   util_put_le16(req + 24, (uint16_t)r->x_off);
   util_put_le16(req + 26, (uint16_t)r->y_off);
   util_put_le32(req + 28, r->target_crtc);
   util_put_le32(req + 32, r->acquire_syncobj);
   util_put_le32(req + 36, r->release_syncobj);
   util_put_le64(req + 40, r->acquire_point);
   util_put_le64(req + 48, r->release_point);
   util_put_le32(req + 56, r->options);
   util_put_le64(req + 64, r->target_msc);
   util_put_le64(req + 72, r->divisor);
   util_put_le64(req + 80, r->remainder);
   send_ext_request(conn, &xcb_present_id, WSI_X11_PRESENT_PIXMAP_SYNCED, req, sizeof(req),
                    false, -1);
}
