// The display back-end's record, its picture of the kernel's connectors (each a VkDisplayKHR)
// and their modes (each a VkDisplayModeKHR), the choice of a CRTC and primary plane for a
// connector, and the entry points that list displays, planes and modes, match modes, report
// plane capabilities and create display-plane surfaces.

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include <unistd.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include "util/log/log.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/device/instance.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/wsi/wsi_display.h"
#include "vulkan/wsi/wsi_entrypoints.h"

// Turns the kernel's connectors and modes into Vulkan displays and display modes and keeps them in
// lists that live as long as the back-end. Enumeration reads each connector once per descriptor,
// and the listing entry points then walk the stored records. Appends are serialised by list_mutex,
// while readers walk without a lock, relying on records being published complete and staying
// linked until wsi_display_finish. A CRTC and plane are chosen later, when
// wsi_display_connector_set_mode first needs them. wsi_display_init must have succeeded before the
// lists are used; without a back-end the entry points report nothing.
static constexpr uint32_t WSI_DRM_OBJECT_CONNECTOR = 0xc0c0c0c0;
static constexpr uint32_t WSI_DRM_OBJECT_CRTC = 0xcccccccc;
static constexpr uint32_t WSI_DRM_OBJECT_PLANE = 0xeeeeeeee;

// The order must follow the WSI_CONN_ constants, because a name's position here is also the slot
// that receives its property id. The CRTC and plane tables below work the same way.
static const char *const wsi_conn_prop_names[WSI_CONN_PROP_COUNT] = {
   "CRTC_ID", "DPMS", "HDR_OUTPUT_METADATA", "Colorspace"};
static const char *const wsi_crtc_prop_names[WSI_CRTC_PROP_COUNT] = {
   "MODE_ID", "ACTIVE", "GAMMA_LUT", "DEGAMMA_LUT", "CTM"};
static const char *const wsi_plane_prop_names[WSI_PLANE_PROP_COUNT] = {
   "CRTC_ID", "CRTC_X", "CRTC_Y", "CRTC_W", "CRTC_H",
   "SRC_X",   "SRC_Y",  "SRC_W",  "SRC_H",  "FB_ID"};
// The properties an object may lack (the others must all be present).
static const bool wsi_conn_prop_optional[WSI_CONN_PROP_COUNT] = {false, false, true, true};
// Colour properties vary between drivers, so lacking them is tolerated. Plane properties have no
// such table: all ten are required.
static const bool wsi_crtc_prop_optional[WSI_CRTC_PROP_COUNT] = {false, false, true, true, true};

// Returns null when the display back-end was not set up or has been finished, which is why callers
// test the result.
wsi_display_backend *wsi_display_backend_of(const wsi_device_state *wsi)
{
   return (wsi_display_backend *)wsi->backends[WSI_PLATFORM_DISPLAY];
}

// ---- the lists ------------------------------------------------------------------------------

void wsi_display_connector_append(wsi_display_backend *b, wsi_display_connector *c)
{
   // The mutex orders writers among themselves; readers do not take it.
   mtx_lock(&b->list_mutex);
   c->next.store(nullptr, std::memory_order_relaxed);
   // The release store pairs with the acquire loads in the foreach macros, so a reader that sees
   // the record also sees its fields. The next pointer must be cleared first, or a reader could
   // run past the new end.
   b->connectors_tail->store(c, std::memory_order_release);
   // The tail points at the link to fill next, not at the last record. An empty list therefore
   // needs no special case: the tail then points at the head.
   b->connectors_tail = &c->next;
   mtx_unlock(&b->list_mutex);
}

void wsi_display_mode_append(wsi_display_connector *c, wsi_display_mode *m)
{
   // Mode lists of all connectors share the back-end's single list_mutex, following the same
   // publishing order as the connector list.
   wsi_display_backend *b = c->backend;
   mtx_lock(&b->list_mutex);
   m->next.store(nullptr, std::memory_order_relaxed);
   c->modes_tail->store(m, std::memory_order_release);
   c->modes_tail = &m->next;
   mtx_unlock(&b->list_mutex);
}

#define wsi_display_foreach_connector(b, var)                                                  \
   for (wsi_display_connector *var = (b)->connectors.load(std::memory_order_acquire); var;      \
        var = var->next.load(std::memory_order_acquire))
#define wsi_display_foreach_mode(c, var)                                                       \
   for (wsi_display_mode *var = (c)->modes.load(std::memory_order_acquire); var;                \
        var = var->next.load(std::memory_order_acquire))

wsi_display_connector *wsi_display_connector_find(wsi_display_backend *b, uint32_t id)
{
   wsi_display_foreach_connector(b, c) {
      // Retired records are passed over, so asking again for a connector id after its foreign
      // display was released creates a fresh record and a new handle.
      if (c->id == id && !c->retired)
         return c;
   }
   return nullptr;
}

wsi_display_connector *wsi_display_connector_new(wsi_display_backend *b, uint32_t id, bool foreign)
{
   auto *c = (wsi_display_connector *)vk_zalloc(b->alloc, sizeof(wsi_display_connector), 8,
                                                VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
   if (!c)
      return nullptr;
   // Constructing in place starts the lifetime of the atomic members, which zeroed memory alone
   // does not do.
   new (c) wsi_display_connector{};
   c->backend = b;
   c->id = id;
   c->foreign = foreign;
   // The empty mode list has its tail at its own head. This and the fields above must be set
   // before the append, which makes the record visible to other threads.
   c->modes_tail = &c->modes;
   wsi_display_connector_append(b, c);
   return c;
}

void wsi_display_connector_destroy(wsi_display_backend *b, wsi_display_connector *c)
{
   // Does not unlink the connector, so it suits a caller that is discarding the whole list. The
   // next pointer is read before its mode is freed.
   for (wsi_display_mode *m = c->modes.load(); m;) {
      wsi_display_mode *next = m->next.load();
      vk_free(b->alloc, m);
      m = next;
   }
   vk_free(b->alloc, c->formats);
   vk_free(b->alloc, c);
}

// ---- modes ----------------------------------------------------------------------------------

bool wsi_display_mode_equal(const wsi_display_mode *m, const drmModeModeInfo *k)
{
   // The kernel uses both 0 and 1 for a mode that scans each line once, so the two are made equal:
   // vscan 0 matches vscan 1, but not 2. The preferred bit and the mode's name are not compared,
   // so a change in them does not produce a second record.
   const uint16_t a = m->vscan ? m->vscan : 1, b = k->vscan ? k->vscan : 1;
   return m->clock == k->clock && m->hdisplay == k->hdisplay &&
          m->hsync_start == k->hsync_start && m->hsync_end == k->hsync_end &&
          m->htotal == k->htotal && m->hskew == k->hskew && m->vdisplay == k->vdisplay &&
          m->vsync_start == k->vsync_start && m->vsync_end == k->vsync_end &&
          m->vtotal == k->vtotal && a == b && m->flags == k->flags;
}

double wsi_display_mode_refresh_mhz(const wsi_display_mode *m)
{
   // The clock is in kHz and the result in millihertz, the unit Vulkan uses. For a clock of 148500
   // with totals of 2200 by 1125, a frame has 2475000 pixels, giving 60 Hz and a result of 60000.
   const double scan = m->vscan > 1 ? m->vscan : 1;
   const double pixels = (double)m->htotal * (double)m->vtotal * scan;
   // A mode without totals yields 0 instead of dividing by zero.
   if (pixels == 0)
      return 0;
   return (double)m->clock * 1000.0 / pixels * 1000.0;
}

static uint32_t wsi_display_mode_refresh_u32(const wsi_display_mode *m)
{
   // Adding a half rounds to the nearest integer: a clock of 148352 with the same totals gives
   // about 59940.2, reported as 59940.
   return (uint32_t)(wsi_display_mode_refresh_mhz(m) + 0.5);
}

static wsi_display_mode *wsi_display_mode_new(wsi_display_connector *c, const drmModeModeInfo *k)
{
   auto *m = (wsi_display_mode *)vk_zalloc(c->backend->alloc, sizeof(wsi_display_mode), 8,
                                           VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
   if (!m)
      return nullptr;
   new (m) wsi_display_mode{};
   m->connector = c;
   m->valid.store(true);
   m->preferred = (k->type & DRM_MODE_TYPE_PREFERRED) != 0;
   m->clock = k->clock;
   m->hdisplay = k->hdisplay;
   m->hsync_start = k->hsync_start;
   m->hsync_end = k->hsync_end;
   m->htotal = k->htotal;
   m->hskew = k->hskew;
   m->vdisplay = k->vdisplay;
   m->vsync_start = k->vsync_start;
   m->vsync_end = k->vsync_end;
   m->vtotal = k->vtotal;
   m->vscan = k->vscan;
   m->flags = k->flags;
   // Appending comes last, once every field is filled, because readers may pick the mode up at
   // once.
   wsi_display_mode_append(c, m);
   return m;
}

// ---- properties -----------------------------------------------------------------------------

bool wsi_display_find_properties(wsi_display_connector *c, uint32_t count, const uint32_t *ids,
                                 const uint64_t *values, int fd, uint32_t object_type)
{
   uint32_t *slots;
   const char *const *names;
   const bool *optional = nullptr;
   uint32_t n;
   // The object type selects which slots are filled and which names are looked for. Anything that
   // is neither a connector nor a CRTC is handled as a plane.
   if (object_type == WSI_DRM_OBJECT_CONNECTOR) {
      slots = c->conn_props, names = wsi_conn_prop_names, n = WSI_CONN_PROP_COUNT;
      optional = wsi_conn_prop_optional;
   } else if (object_type == WSI_DRM_OBJECT_CRTC) {
      slots = c->crtc_props, names = wsi_crtc_prop_names, n = WSI_CRTC_PROP_COUNT;
      optional = wsi_crtc_prop_optional;
   } else {
      slots = c->plane_props, names = wsi_plane_prop_names, n = WSI_PLANE_PROP_COUNT;
   }
   // DRM never uses 0 as an object id, so 0 can mean a required property not yet found. Optional
   // ones start as absent instead, and so pass the final check if they never turn up. With DPMS
   // missing its slot stays 0 and the call fails; with Colorspace missing it still succeeds.
   for (uint32_t i = 0; i < n; i++)
      slots[i] = optional && optional[i] ? WSI_DISPLAY_PROP_ABSENT : 0;

   for (uint32_t p = 0; p < count; p++) {
      // A property that cannot be read is skipped; the check at the end decides whether it was
      // needed.
      drmModePropertyPtr prop = drmModeGetProperty(fd, ids[p]);
      if (!prop)
         continue;
      for (uint32_t i = 0; i < n; i++)
         if (strcmp(prop->name, names[i]) == 0)
            slots[i] = ids[p];
      if (strcmp(prop->name, "Colorspace") == 0) {
         // Enum values are looked up by name because their numbers are the driver's to choose. A
         // name that is not offered leaves its field as it was.
         for (int e = 0; e < prop->count_enums; e++) {
            if (strcmp(prop->enums[e].name, "Default") == 0)
               c->colorspace_default = (uint32_t)prop->enums[e].value;
            else if (strcmp(prop->enums[e].name, "BT2020_RGB") == 0)
               c->colorspace_bt2020_rgb = (uint32_t)prop->enums[e].value;
         }
      }
      // Stored as 2 for a non-zero value and 1 for zero, so that a property that was seen and is
      // off differs from a field still at 0. The same coding is used for VRR_ENABLED on the CRTC.
      if (strcmp(prop->name, "vrr_capable") == 0)
         c->vrr_capable = values[p] ? 2 : 1;
      if (strcmp(prop->name, "VRR_ENABLED") == 0)
         c->vrr_enabled = values[p] ? 2 : 1;
      drmModeFreeProperty(prop);
   }
   // The slots were overwritten at the start, so after a failure they hold a partial result and
   // must not be used.
   for (uint32_t i = 0; i < n; i++)
      if (slots[i] == 0)
         return false;
   return true;
}

// ---- connectors -----------------------------------------------------------------------------

wsi_display_connector *wsi_display_connector_read(wsi_device_state *state, int fd, uint32_t id)
{
   wsi_display_backend *b = wsi_display_backend_of(state);
   if (fd < 0 || !b)
      return nullptr;
   // This call makes the kernel probe the connector, which can be slow but gives fresh connection
   // state and modes. Later lookups in this code use the Current variant, which skips the probe.
   drmModeConnectorPtr kc = drmModeGetConnector(fd, id);
   if (!kc)
      return nullptr;
   // Reusing the record keeps a VkDisplayKHR already given to the application valid across
   // repeated reads.
   wsi_display_connector *c = wsi_display_connector_find(b, id);
   if (!c)
      c = wsi_display_connector_new(b, id, fd != b->fd);
   bool ok = c && wsi_display_find_properties(c, (uint32_t)kc->count_props, kc->props,
                                               kc->prop_values, fd, WSI_DRM_OBJECT_CONNECTOR);
   if (ok) {
      c->connected = kc->connection != DRM_MODE_DISCONNECTED;
      // Modes are refreshed by marking: all become invalid, those the kernel still reports are
      // revived, and new ones are added. If modes A and B are known and the kernel now lists B and
      // C, A stays in the list but is hidden, B keeps its handle and C is appended. Nothing is
      // freed, as the application may still hold a mode handle.
      wsi_display_foreach_mode(c, m)
         m->valid.store(false);
      for (int i = 0; i < kc->count_modes && ok; i++) {
         wsi_display_mode *found = nullptr;
         wsi_display_foreach_mode(c, m) {
            if (wsi_display_mode_equal(m, &kc->modes[i])) {
               found = m;
               break;
            }
         }
         if (found)
            found->valid.store(true);
         else
            ok = wsi_display_mode_new(c, &kc->modes[i]) != nullptr;
      }
   }
   drmModeFreeConnector(kc);
   // Null covers both lack of memory and missing required properties. A record created above
   // remains in the list even then, and a later read of the same id finds it.
   return ok ? c : nullptr;
}

VkResult wsi_display_enumerate(VkPhysicalDevice pdevice)
{
   wsi_device_state *state = wsi_state_of_physdev(pdevice);
   wsi_display_backend *b = wsi_display_backend_of(state);
   if (!b)
      return VK_SUCCESS;
   mtx_lock(&b->enum_mutex);
   VkResult result = VK_SUCCESS;
   // Without a descriptor there is nothing to read, which counts as success; records already in
   // the list, such as foreign displays, can still be reported.
   if (b->fd >= 0 && !b->connectors_read) {
      drmModeResPtr res = drmModeGetResources(b->fd);
      if (!res) {
         result = VK_ERROR_OUT_OF_HOST_MEMORY;
      } else {
         for (int i = 0; i < res->count_connectors && result == VK_SUCCESS; i++)
            if (!wsi_display_connector_read(state, b->fd, res->connectors[i]))
               result = VK_ERROR_OUT_OF_HOST_MEMORY;
         drmModeFreeResources(res);
         // Set once every connector has been read, so a failed pass is repeated by the next call.
         // Connectors read before the failure are then found by id and are not duplicated.
         if (result == VK_SUCCESS)
            b->connectors_read = true;
      }
   }
   mtx_unlock(&b->enum_mutex);
   return result;
}

// The CRTC a connector's current encoder drives, unless another connector or encoder claims it.
static uint32_t wsi_display_preferred_crtc(int fd, drmModeConnectorPtr kc, drmModeResPtr res)
{
   // A connector with no encoder is not being driven, so it has no CRTC to keep.
   if (!kc->encoder_id)
      return 0;
   drmModeEncoderPtr enc = drmModeGetEncoder(fd, kc->encoder_id);
   if (!enc)
      return 0;
   uint32_t crtc = enc->crtc_id;
   drmModeFreeEncoder(enc);
   if (!crtc)
      return 0;
   // If another connector uses the same encoder, both show the same picture, and taking over the
   // CRTC would affect the other screen too.
   for (int i = 0; i < res->count_connectors && crtc; i++) {
      if (res->connectors[i] == kc->connector_id)
         continue;
      drmModeConnectorPtr other = drmModeGetConnectorCurrent(fd, res->connectors[i]);
      if (other && other->encoder_id == kc->encoder_id)
         crtc = 0;
      drmModeFreeConnector(other);
   }
   // A different encoder fed by this CRTC is the other form of sharing, and also rules it out.
   // Both loops stop as soon as the CRTC has been given up.
   for (int i = 0; i < res->count_encoders && crtc; i++) {
      if (res->encoders[i] == kc->encoder_id)
         continue;
      drmModeEncoderPtr other = drmModeGetEncoder(fd, res->encoders[i]);
      if (other && other->crtc_id == crtc)
         crtc = 0;
      drmModeFreeEncoder(other);
   }
   return crtc;
}

static bool wsi_display_crtc_taken(wsi_display_backend *b, uint32_t crtc)
{
   // Looks at the back-end's own assignments, which the kernel does not know about until a mode is
   // actually set.
   wsi_display_foreach_connector(b, c) {
      if (c->crtc_id == crtc)
         return true;
   }
   return false;
}

static uint32_t wsi_display_free_crtc(wsi_display_backend *b, int fd, drmModeResPtr res)
{
   for (int i = 0; i < res->count_crtcs; i++) {
      drmModeCrtcPtr crtc = drmModeGetCrtc(fd, res->crtcs[i]);
      // A zero buffer_id means the kernel is scanning nothing out on this CRTC. The second test is
      // still needed, since a CRTC just assigned to another connector also shows no buffer yet.
      const bool free = crtc && crtc->buffer_id == 0 && !wsi_display_crtc_taken(b, res->crtcs[i]);
      drmModeFreeCrtc(crtc);
      if (free)
         return res->crtcs[i];
   }
   return 0;
}

static bool wsi_display_object_properties(wsi_display_connector *c, int fd, uint32_t id,
                                          uint32_t type)
{
   drmModeObjectPropertiesPtr props = drmModeObjectGetProperties(fd, id, type);
   if (!props) {
      util_log_emit(UTIL_LOG_ERROR, "ZORN",
                    "Failed to drmModeObjectGetProperties(obj=%d, type=0x%08x)", (int)id, type);
      return false;
   }
   const bool ok = wsi_display_find_properties(c, props->count_props, props->props,
                                               props->prop_values, fd, type);
   drmModeFreeObjectProperties(props);
   return ok;
}

static uint64_t wsi_display_plane_type(int fd, uint32_t plane)
{
   // The default cannot be 0, because that is the value of an overlay plane. The maximum value
   // matches no plane type, so a plane whose type is unknown is never taken for a primary one.
   uint64_t type = UINT64_MAX;
   drmModeObjectPropertiesPtr props = drmModeObjectGetProperties(fd, plane, WSI_DRM_OBJECT_PLANE);
   if (!props)
      return type;
   for (uint32_t i = 0; i < props->count_props; i++) {
      drmModePropertyPtr p = drmModeGetProperty(fd, props->props[i]);
      if (p && strcmp(p->name, "type") == 0)
         type = props->prop_values[i];
      drmModeFreeProperty(p);
   }
   drmModeFreeObjectProperties(props);
   return type;
}

static bool wsi_display_choose_plane(wsi_display_connector *c, int fd, drmModeResPtr res)
{
   // A plane names its usable CRTCs by position in the resource list, not by id, so the position
   // must be found first. With CRTCs 41 and 52 and crtc_id 52, the index is 1 and the tested bit
   // is 2: a mask of 3 fits, a mask of 1 does not.
   int index = -1;
   for (int i = 0; i < res->count_crtcs; i++)
      if (res->crtcs[i] == c->crtc_id)
         index = i;
   // The mask has 32 bits, and shifting by 32 or more would be undefined.
   if (index < 0 || index >= 32)
      return false;
   drmModePlaneResPtr planes = drmModeGetPlaneResources(fd);
   if (!planes)
      return false;
   uint32_t current = 0, possible = 0;
   for (uint32_t i = 0; i < planes->count_planes; i++) {
      drmModePlanePtr p = drmModeGetPlane(fd, planes->planes[i]);
      if (!p)
         continue;
      if (wsi_display_plane_type(fd, p->plane_id) == DRM_PLANE_TYPE_PRIMARY) {
         if (p->crtc_id == c->crtc_id)
            current = p->plane_id;
         if (p->possible_crtcs & (1u << index))
            possible = p->plane_id;
      }
      drmModeFreePlane(p);
   }
   drmModeFreePlaneResources(planes);
   // A primary plane already attached to this CRTC wins over one that merely could be, which
   // avoids moving planes between CRTCs. When several planes qualify, the last one listed is kept.
   c->plane_id = current ? current : possible;
   return c->plane_id != 0;
}

static void wsi_display_copy_plane_formats(wsi_display_connector *c, int fd)
{
   drmModePlanePtr p = drmModeGetPlane(fd, c->plane_id);
   // The old list goes first and the count is zeroed, so a failed lookup or allocation leaves a
   // consistent empty list and not a count without an array.
   vk_free(c->backend->alloc, c->formats);
   c->formats = nullptr;
   c->format_count = 0;
   if (!p)
      return;
   if (p->count_formats) {
      c->formats = (uint32_t *)vk_alloc(c->backend->alloc, sizeof(uint32_t) * p->count_formats,
                                        4, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
      if (c->formats) {
         memcpy(c->formats, p->formats, sizeof(uint32_t) * p->count_formats);
         c->format_count = p->count_formats;
      }
   }
   drmModeFreePlane(p);
}

bool wsi_display_connector_setup_crtc(wsi_display_connector *c)
{
   // The choice is made once and then kept, so repeated calls cost no kernel queries.
   if (c->crtc_id)
      return true;
   wsi_display_backend *b = c->backend;
   const int fd = b->fd;
   drmModeConnectorPtr kc = drmModeGetConnectorCurrent(fd, c->id);
   drmModeResPtr res = kc ? drmModeGetResources(fd) : nullptr;
   bool ok = kc && res;
   if (ok) {
      // Keeping the CRTC that already drives the connector comes first; an idle one is looked for
      // when there is none or it is shared.
      uint32_t crtc = wsi_display_preferred_crtc(fd, kc, res);
      if (!crtc)
         crtc = wsi_display_free_crtc(b, fd, res);
      // Must be stored before a plane is chosen, because wsi_display_choose_plane matches planes
      // against this field.
      c->crtc_id = crtc;
      ok = crtc && wsi_display_object_properties(c, fd, crtc, WSI_DRM_OBJECT_CRTC);
      // A plane chosen earlier is kept. Otherwise one is accepted only if all its required
      // properties can be found.
      if (ok && c->plane_id == 0) {
         ok = wsi_display_choose_plane(c, fd, res) &&
              wsi_display_object_properties(c, fd, c->plane_id, WSI_DRM_OBJECT_PLANE);
         if (!ok)
            c->plane_id = 0;
      }
      if (ok)
         wsi_display_copy_plane_formats(c, fd);
      else if (crtc == 0)
         c->crtc_id = 0;
   }
   drmModeFreeResources(res);
   drmModeFreeConnector(kc);
   return ok;
}

VkResult wsi_display_connector_set_mode(wsi_display_connector *c, wsi_display_mode *mode)
{
   // The same mode still needs the work below when no CRTC has been assigned.
   if (mode == c->current_mode && c->crtc_id)
      return VK_SUCCESS;
   const int fd = c->backend->fd;
   drmModeResPtr res = drmModeGetResources(fd);
   const int res_errno = errno;
   drmModeConnectorPtr kc = res ? drmModeGetConnectorCurrent(fd, c->id) : nullptr;
   if (!res || !kc) {
      // errno is collected before the free calls below, which could change it. The copy saved
      // right after the first query applies when that query was the one that failed.
      const int e = res ? errno : res_errno;
      drmModeFreeResources(res);
      return e == ENOMEM ? VK_ERROR_OUT_OF_HOST_MEMORY : VK_ERROR_SURFACE_LOST_KHR;
   }
   VkResult result = VK_SUCCESS;
   if (!wsi_display_connector_setup_crtc(c)) {
      result = VK_ERROR_SURFACE_LOST_KHR;
   } else if (mode != c->current_mode) {
      // Starts as a failure and is cleared when the kernel still lists the mode. A mode that has
      // disappeared since it was enumerated, for example after a monitor change, is thus refused.
      result = VK_ERROR_SURFACE_LOST_KHR;
      for (int i = 0; i < kc->count_modes; i++) {
         if (wsi_display_mode_equal(mode, &kc->modes[i])) {
            c->current_mode = mode;
            // Keeps the kernel's full description, including fields that wsi_display_mode leaves
            // out. The mode is merely recorded here; this function makes no change to what the
            // screen shows.
            c->kernel_mode = kc->modes[i];
            result = VK_SUCCESS;
            break;
         }
      }
   }
   drmModeFreeConnector(kc);
   drmModeFreeResources(res);
   return result;
}

// ---- set-up and teardown --------------------------------------------------------------------

VkResult wsi_display_init(wsi_device_state *state, const VkAllocationCallbacks *alloc, int fd)
{
   auto *b = (wsi_display_backend *)vk_zalloc(alloc, sizeof(wsi_display_backend), 8,
                                              VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
   if (!b)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   new (b) wsi_display_backend{};
   b->alloc = alloc;
   b->fd = fd;
   b->wake_fds[0] = b->wake_fds[1] = -1;
   b->master_retries = 3;
   b->master_retry_ns = 1000000000ull;
   if (fd != -1) {
      drm_auth_t auth = {0};
      // A harmless request that needs master rights: EACCES shows they are missing, and a display
      // descriptor without them cannot set modes, so the back-end then starts with no descriptor
      // at all.
      if (drmIoctl(fd, DRM_IOCTL_AUTH_MAGIC, &auth) != 0 && errno == EACCES) {
         b->fd = b->master_fd = b->syncobj_fd = -1;
      } else {
         b->master_fd = b->syncobj_fd = fd;
         if (fd >= 0) {
            // This capability also makes the kernel list primary planes, which
            // wsi_display_choose_plane depends on.
            drmSetClientCap(fd, DRM_CLIENT_CAP_ATOMIC, 1);
            // Master is given up while nothing is being shown, so that another process can take it
            // in the meantime.
            drmDropMaster(fd);
         }
      }
   } else {
      b->master_fd = b->syncobj_fd = -1;
   }
   // Must precede the first append, which writes through this pointer.
   b->connectors_tail = &b->connectors;
   // Counts the objects initialised so far, since the chain stops at the first failure. If
   // wait_cond fails, made is 3 and the three mutexes are destroyed; if enum_mutex fails, made is
   // 1 and just wait_mutex is.
   int made = 0;
   bool ok = mtx_init(&b->wait_mutex, mtx_plain) == thrd_success && ++made &&
             mtx_init(&b->enum_mutex, mtx_plain) == thrd_success && ++made &&
             mtx_init(&b->list_mutex, mtx_plain) == thrd_success && ++made &&
             util_mono_cond_init(&b->wait_cond) == thrd_success && ++made &&
             util_mono_cond_init(&b->hotplug_cond) == thrd_success && ++made;
   if (!ok) {
      if (made > 3)
         util_mono_cond_destroy(&b->wait_cond);
      if (made > 2)
         mtx_destroy(&b->list_mutex);
      if (made > 1)
         mtx_destroy(&b->enum_mutex);
      if (made > 0)
         mtx_destroy(&b->wait_mutex);
      vk_free(alloc, b);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   vk_list_init(&b->pending_fences);
   vk_list_init(&b->pending_flips);
   wsi_display_fill_surface_ops(&b->base);
   b->base.create_swapchain = wsi_display_create_swapchain;
   // Registered last, so a failed set-up leaves the slot untouched and wsi_display_backend_of does
   // not return a half-built record.
   state->backends[WSI_PLATFORM_DISPLAY] = &b->base;
   return VK_SUCCESS;
}

void wsi_display_finish(wsi_device_state *state, const VkAllocationCallbacks *alloc)
{
   wsi_display_backend *b = wsi_display_backend_of(state);
   if (!b)
      return;
   // The thread has to be gone first, because everything below is walked and freed without taking
   // the mutexes.
   wsi_display_stop_event_thread(b);
   // Retired connectors are still linked, so this pass frees them as well. Display and mode
   // handles are invalid from here on.
   for (wsi_display_connector *c = b->connectors.load(); c;) {
      wsi_display_connector *next = c->next.load();
      wsi_display_connector_destroy(b, c);
      c = next;
   }
   // Vblank fences whose events never came: their owners have given them up by now.
   vk_list_foreach_safe(&b->pending_fences, wsi_display_fence, link, f) {
      vk_list_remove(&f->link);
      vk_free(b->alloc, f);
   }
   vk_list_foreach_safe(&b->pending_flips, wsi_display_flip, link, f) {
      vk_list_remove(&f->link);
      vk_free(b->alloc, f);
   }
   util_mono_cond_destroy(&b->hotplug_cond);
   util_mono_cond_destroy(&b->wait_cond);
   mtx_destroy(&b->list_mutex);
   mtx_destroy(&b->enum_mutex);
   mtx_destroy(&b->wait_mutex);
   vk_free(alloc, b);
   // Clearing the slot turns a second finish into a no-op and makes later lookups see no back-end.
   state->backends[WSI_PLATFORM_DISPLAY] = nullptr;
}

void wsi_display_set_syncobj_fd(wsi_device_state *state, int fd)
{
   // Does nothing without a back-end. The descriptor replaces the one chosen at set-up, while fd
   // and master_fd keep their values.
   if (wsi_display_backend *b = wsi_display_backend_of(state))
      b->syncobj_fd = fd;
}

// ---- entry points ---------------------------------------------------------------------------

static VkExtent2D wsi_display_physical_resolution(wsi_display_connector *c)
{
   const wsi_display_mode *best = nullptr;
   wsi_display_foreach_mode(c, m) {
      // The first valid mode the monitor marks as preferred settles the answer, even if a larger
      // one exists.
      if (m->valid.load() && m->preferred)
         return {m->hdisplay, m->vdisplay};
   }
   wsi_display_foreach_mode(c, m) {
      if (!m->valid.load())
         continue;
      // Without a preferred mode the largest area wins, and the first of equals is kept. The cast
      // makes the product unsigned, because two 16-bit sizes multiplied as int could overflow.
      if (!best || (uint32_t)m->hdisplay * m->vdisplay > (uint32_t)best->hdisplay * best->vdisplay)
         best = m;
   }
   if (best)
      return {best->hdisplay, best->vdisplay};
   // A fallback for a display with no valid modes, so that the reported size is never zero.
   return {1024, 768};
}

static void wsi_display_fill_properties(wsi_display_connector *c, VkDisplayPropertiesKHR *p)
{
   p->display = wsi_display_connector_to_handle(c);
   p->displayName = nullptr;
   p->physicalResolution = wsi_display_physical_resolution(c);
   // The physical size is derived from the resolution by assuming 96 pixels per inch; it is not
   // the monitor's real size. 1920 by 1080 becomes 508 by 286 millimetres after rounding.
   const double mm_per_pixel = 25.4 / 96.0;
   p->physicalDimensions = {(uint32_t)(p->physicalResolution.width * mm_per_pixel + 0.5),
                            (uint32_t)(p->physicalResolution.height * mm_per_pixel + 0.5)};
   p->supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
   p->planeReorderPossible = VK_FALSE;
   p->persistentContent = VK_FALSE;
}

static bool wsi_display_listed(const wsi_display_connector *c)
{
   return c->connected && !c->retired;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDeviceDisplayProperties2KHR(
   VkPhysicalDevice physicalDevice, uint32_t *pPropertyCount, VkDisplayProperties2KHR *pProperties)
{
   if (wsi_display_enumerate(physicalDevice) != VK_SUCCESS) {
      *pPropertyCount = 0;
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   wsi_display_backend *b = wsi_display_backend_of(wsi_state_of_physdev(physicalDevice));
   uint32_t total = 0, written = 0;
   if (b) {
      wsi_display_foreach_connector(b, c) {
         if (!wsi_display_listed(c))
            continue;
         // Counting goes on after the array is full, which is how truncation is noticed. With
         // three displays and room for two, written is 2, total is 3 and the result is
         // VK_INCOMPLETE.
         if (pProperties && written < *pPropertyCount)
            wsi_display_fill_properties(c, &pProperties[written++].displayProperties);
         total++;
      }
   }
   *pPropertyCount = pProperties ? written : total;
   return pProperties && written < total ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDeviceDisplayPropertiesKHR(
   VkPhysicalDevice physicalDevice, uint32_t *pPropertyCount, VkDisplayPropertiesKHR *pProperties)
{
   // A count query needs no conversion, so it goes straight to the newer entry point.
   if (!pProperties)
      return wsi_GetPhysicalDeviceDisplayProperties2KHR(physicalDevice, pPropertyCount, nullptr);
   wsi_display_backend *b = wsi_display_backend_of(wsi_state_of_physdev(physicalDevice));
   const VkAllocationCallbacks *alloc =
      b ? b->alloc : &vk_physical_device_from_handle(physicalDevice)->instance->alloc;
   const uint32_t n = *pPropertyCount;
   // The two structures differ in layout, so results pass through a zeroed temporary array whose
   // pNext pointers are null. At least one element is requested, because a zero-sized allocation
   // may return null and look like a failure.
   auto *tmp = (VkDisplayProperties2KHR *)vk_zalloc(alloc, sizeof(VkDisplayProperties2KHR) * (n ? n : 1),
                                                    8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!tmp) {
      *pPropertyCount = 0;
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   for (uint32_t i = 0; i < n; i++)
      tmp[i].sType = VK_STRUCTURE_TYPE_DISPLAY_PROPERTIES_2_KHR;
   const VkResult result =
      wsi_GetPhysicalDeviceDisplayProperties2KHR(physicalDevice, pPropertyCount, tmp);
   // The count now holds the number of entries written, which is at most the caller's capacity.
   // VK_INCOMPLETE also carries valid entries to copy.
   if (result == VK_SUCCESS || result == VK_INCOMPLETE)
      for (uint32_t i = 0; i < *pPropertyCount; i++)
         pProperties[i] = tmp[i].displayProperties;
   vk_free(alloc, tmp);
   return result;
}

template <typename Write>
static VkResult wsi_display_list_planes(VkPhysicalDevice pdev, uint32_t *count, bool have_array,
                                        Write write)
{
   if (wsi_display_enumerate(pdev) != VK_SUCCESS) {
      *count = 0;
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   wsi_display_backend *b = wsi_display_backend_of(wsi_state_of_physdev(pdev));
   uint32_t total = 0, written = 0;
   if (b) {
      // Each connector record that is not retired stands for one plane, and its position is the
      // plane index. Disconnected connectors are included, so unplugging a monitor does not shift
      // the indices of the others.
      wsi_display_foreach_connector(b, c) {
         if (c->retired)
            continue;
         if (have_array && written < *count) {
            VkDisplayPlanePropertiesKHR p;
            // A plane has a current display while its connector is active; otherwise the handle is
            // null.
            p.currentDisplay = c->active ? wsi_display_connector_to_handle(c) : VK_NULL_HANDLE;
            p.currentStackIndex = 0;
            write(written++, p);
         }
         total++;
      }
   }
   *count = have_array ? written : total;
   return have_array && written < total ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDeviceDisplayPlanePropertiesKHR(
   VkPhysicalDevice physicalDevice, uint32_t *pPropertyCount,
   VkDisplayPlanePropertiesKHR *pProperties)
{
   return wsi_display_list_planes(physicalDevice, pPropertyCount, pProperties != nullptr,
                                  [&](uint32_t i, const VkDisplayPlanePropertiesKHR &p) {
                                     pProperties[i] = p;
                                  });
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetPhysicalDeviceDisplayPlaneProperties2KHR(
   VkPhysicalDevice physicalDevice, uint32_t *pPropertyCount,
   VkDisplayPlaneProperties2KHR *pProperties)
{
   return wsi_display_list_planes(physicalDevice, pPropertyCount, pProperties != nullptr,
                                  [&](uint32_t i, const VkDisplayPlanePropertiesKHR &p) {
                                     pProperties[i].displayPlaneProperties = p;
                                  });
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetDisplayPlaneSupportedDisplaysKHR(
   VkPhysicalDevice physicalDevice, uint32_t planeIndex, uint32_t *pDisplayCount,
   VkDisplayKHR *pDisplays)
{
   wsi_display_backend *b = wsi_display_backend_of(wsi_state_of_physdev(physicalDevice));
   wsi_display_connector *found = nullptr;
   uint32_t i = 0;
   if (b) {
      wsi_display_foreach_connector(b, c) {
         if (c->retired)
            continue;
         // Retired records are skipped before counting, as in wsi_display_list_planes, so both
         // functions give a plane the same index. With a retired record between two others, the
         // last one has index 1.
         if (i++ == planeIndex) {
            // A plane whose connector is disconnected exists but supports no display, so the call
            // succeeds with an empty list. An index past the end gives the same result.
            found = wsi_display_listed(c) ? c : nullptr;
            break;
         }
      }
   }
   uint32_t fill;
   const VkResult result = wsi_fill_count(pDisplayCount, pDisplays != nullptr, found ? 1 : 0, &fill);
   if (fill)
      pDisplays[0] = wsi_display_connector_to_handle(found);
   return result;
}

template <typename Write>
static VkResult wsi_display_list_modes(VkDisplayKHR display, uint32_t *count, bool have_array,
                                       Write write)
{
   wsi_display_connector *c = wsi_display_connector_from_handle(display);
   uint32_t total = 0, written = 0;
   wsi_display_foreach_mode(c, m) {
      // Modes the kernel no longer reports stay in the list for the sake of old handles, but are
      // neither counted nor shown.
      if (!m->valid.load())
         continue;
      if (have_array && written < *count) {
         VkDisplayModePropertiesKHR p;
         p.displayMode = wsi_display_mode_to_handle(m);
         p.parameters.visibleRegion = {m->hdisplay, m->vdisplay};
         p.parameters.refreshRate = wsi_display_mode_refresh_u32(m);
         write(written++, p);
      }
      total++;
   }
   *count = have_array ? written : total;
   return have_array && written < total ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetDisplayModePropertiesKHR(
   VkPhysicalDevice, VkDisplayKHR display, uint32_t *pPropertyCount,
   VkDisplayModePropertiesKHR *pProperties)
{
   return wsi_display_list_modes(display, pPropertyCount, pProperties != nullptr,
                                 [&](uint32_t i, const VkDisplayModePropertiesKHR &p) {
                                    pProperties[i] = p;
                                 });
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetDisplayModeProperties2KHR(
   VkPhysicalDevice, VkDisplayKHR display, uint32_t *pPropertyCount,
   VkDisplayModeProperties2KHR *pProperties)
{
   return wsi_display_list_modes(display, pPropertyCount, pProperties != nullptr,
                                 [&](uint32_t i, const VkDisplayModePropertiesKHR &p) {
                                    pProperties[i].displayModeProperties = p;
                                 });
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_CreateDisplayModeKHR(
   VkPhysicalDevice, VkDisplayKHR display, const VkDisplayModeCreateInfoKHR *pCreateInfo,
   const VkAllocationCallbacks *, VkDisplayModeKHR *pMode)
{
   // No flags are defined for this structure, so a non-zero value is rejected.
   if (pCreateInfo->flags)
      return VK_ERROR_INITIALIZATION_FAILED;
   wsi_display_connector *c = wsi_display_connector_from_handle(display);
   const VkDisplayModeParametersKHR &want = pCreateInfo->parameters;
   // Creates nothing: the handle returned is that of an existing mode, so equal requests get equal
   // handles and the allocator goes unused. Custom timings are not supported.
   wsi_display_foreach_mode(c, m) {
      if (!m->valid.load() || m->hdisplay != want.visibleRegion.width ||
          m->vdisplay != want.visibleRegion.height)
         continue;
      // The tolerance of under 10 millihertz absorbs rounding in the reported rate. A request for
      // 59940 matches a mode at 59940.2, while 60000 does not.
      if (std::fabs(wsi_display_mode_refresh_mhz(m) - (double)want.refreshRate) < 10.0) {
         *pMode = wsi_display_mode_to_handle(m);
         return VK_SUCCESS;
      }
   }
   return VK_ERROR_INITIALIZATION_FAILED;
}

static void wsi_display_plane_caps(VkDisplayModeKHR mode, VkDisplayPlaneCapabilitiesKHR *caps)
{
   const wsi_display_mode *m = wsi_display_mode_from_handle(mode);
   const VkExtent2D size = {m->hdisplay, m->vdisplay};
   caps->supportedAlpha = VK_DISPLAY_PLANE_ALPHA_OPAQUE_BIT_KHR;
   // Minimum and maximum are equal throughout, which tells the application that the image must
   // cover the whole mode at its exact size, with no offset, cropping or scaling.
   caps->minSrcPosition = caps->maxSrcPosition = {0, 0};
   caps->minDstPosition = caps->maxDstPosition = {0, 0};
   caps->minSrcExtent = caps->maxSrcExtent = size;
   caps->minDstExtent = caps->maxDstExtent = size;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetDisplayPlaneCapabilitiesKHR(
   VkPhysicalDevice, VkDisplayModeKHR mode, uint32_t, VkDisplayPlaneCapabilitiesKHR *pCapabilities)
{
   wsi_display_plane_caps(mode, pCapabilities);
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetDisplayPlaneCapabilities2KHR(
   VkPhysicalDevice, const VkDisplayPlaneInfo2KHR *pDisplayPlaneInfo,
   VkDisplayPlaneCapabilities2KHR *pCapabilities)
{
   wsi_display_plane_caps(pDisplayPlaneInfo->mode, &pCapabilities->capabilities);
   // Extension structures are found by walking the chain; those of other types are left as the
   // caller supplied them.
   for (auto *s = (VkBaseOutStructure *)pCapabilities->pNext; s; s = s->pNext)
      if (s->sType == VK_STRUCTURE_TYPE_SURFACE_PROTECTED_CAPABILITIES_KHR)
         ((VkSurfaceProtectedCapabilitiesKHR *)s)->supportsProtected = VK_FALSE;
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_CreateDisplayPlaneSurfaceKHR(
   VkInstance _instance, const VkDisplaySurfaceCreateInfoKHR *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkSurfaceKHR *pSurface)
{
   vk_instance_obj *instance = vk_instance_from_handle(_instance);
   // The caller's allocator takes precedence over the instance's, so the surface has to be freed
   // with that same choice.
   auto *s = (wsi_display_surface *)vk_zalloc(pAllocator ? pAllocator : &instance->alloc,
                                              sizeof(wsi_display_surface), 8,
                                              VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!s)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   // The platform tag is also the index of the back-end table, which ties the surface to this
   // back-end. The remaining fields are copied without being checked against the mode or plane.
   s->base.platform = WSI_PLATFORM_DISPLAY;
   s->display_mode = pCreateInfo->displayMode;
   s->plane_index = pCreateInfo->planeIndex;
   s->plane_stack_index = pCreateInfo->planeStackIndex;
   s->transform = pCreateInfo->transform;
   s->global_alpha = pCreateInfo->globalAlpha;
   s->alpha_mode = pCreateInfo->alphaMode;
   s->image_extent = pCreateInfo->imageExtent;
   *pSurface = (VkSurfaceKHR)(uintptr_t)s;
   return VK_SUCCESS;
}
