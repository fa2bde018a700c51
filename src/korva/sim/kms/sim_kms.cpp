// The simulated mode-setting device of a primary node: resources, connectors, encoders, CRTCs and
// planes with their properties, property blobs, framebuffers with modifiers, atomic commits
// (test-only, non-blocking, page-flip events, mode sets), legacy property writes, client
// capabilities, DRM master, leases and vblank sequences. Requests are answered as the kernel
// answers them, in the kernel's records, so that libdrm's own mode-setting calls work unchanged.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "korva/sim/kms/sim_kms.h"

namespace ksim {

namespace {

// Keeps one kms_device per simulated device and answers mode-setting requests from it.
// build_device makes the objects and properties from the scenario's configuration, and kms_ioctl
// hands each request to a handler that reads or changes them. An atomic commit edits copies of the
// connectors, CRTCs and planes, has them checked as a whole, and writes them back only if that
// succeeds. Objects, properties, blobs and framebuffers draw their ids from one counter, next_id.
// The korva_sim_kms functions at the end take the state lock themselves, while the request
// handlers do not.
constexpr uint32_t OBJ_CONNECTOR = DRM_MODE_OBJECT_CONNECTOR;
constexpr uint32_t OBJ_CRTC = DRM_MODE_OBJECT_CRTC;
constexpr uint32_t OBJ_PLANE = DRM_MODE_OBJECT_PLANE;
constexpr uint32_t OBJ_FB = DRM_MODE_OBJECT_FB;

constexpr uint64_t MOD_LINEAR = 0;
// The top byte of a modifier names the vendor and the rest is that vendor's layout code, following
// the DRM modifier scheme.
constexpr uint64_t MOD_X_TILED = (1ull << 56) | 1;
constexpr uint64_t MOD_Y_TILED = (1ull << 56) | 2;

// The first character lands in the lowest byte, so "XR24" becomes 0x34325258. Being constexpr, it
// can supply case labels. It reads four characters, so the string must have at least that many.
constexpr uint32_t fourcc(const char *s)
{
   return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
          uint32_t(uint8_t(s[3])) << 24;
}

// Bytes per pixel of the formats the simulated planes know.
uint32_t format_cpp(uint32_t format)
{
   switch (format) {
   case fourcc("XR24"): case fourcc("AR24"): case fourcc("XB24"): case fourcc("AB24"):
   case fourcc("XR30"): case fourcc("AR30"): case fourcc("XB30"): case fourcc("AB30"):
      return 4;
   case fourcc("XB48"): case fourcc("XB4H"): case fourcc("AB48"): case fourcc("AB4H"):
      return 8;
   case fourcc("RG16"):
      return 2;
   // Zero means unknown, and add_fb2 refuses it. A scenario may list such a format for its planes,
   // but a client cannot create a framebuffer in it.
   default:
      return 0;
   }
}

// check_value demands exactly this size for an HDR_OUTPUT_METADATA blob.
constexpr size_t HDR_METADATA_SIZE = 32;
constexpr uint32_t MAX_ATOMIC_OBJECTS = 1024, MAX_ATOMIC_PROPS = 16384;

struct prop_spec {
   const char *name;
   uint32_t flags;
   uint64_t a, b; // range bounds, or the object type
};

const std::pair<uint64_t, const char *> dpms_enum[] = {
   {0, "On"}, {1, "Standby"}, {2, "Suspend"}, {3, "Off"}};
// The values need not be consecutive. check_value accepts just the listed ones, so Colorspace 9
// passes and 2 is refused.
const std::pair<uint64_t, const char *> colorspace_enum[] = {
   {0, "Default"}, {1, "SMPTE_170M_YCC"}, {9, "BT2020_RGB"}, {10, "BT2020_YCC"}};
const std::pair<uint64_t, const char *> plane_type_enum[] = {
   {0, "Overlay"}, {1, "Primary"}, {2, "Cursor"}};

// The bounds are kept only for range properties, and the object type only for object properties.
// Blob and enum properties start with no values. Ids follow the order of calls, so inserting a
// property shifts the ids of everything made after it.
uint32_t add_prop(kms_device *k, const char *name, uint32_t flags, uint64_t a = 0, uint64_t b = 0)
{
   kms_prop_def p;
   p.id = k->next_id++;
   p.name = name;
   p.flags = flags;
   if (flags & (DRM_MODE_PROP_RANGE | DRM_MODE_PROP_SIGNED_RANGE))
      p.values = {a, b};
   else if (flags & DRM_MODE_PROP_OBJECT)
      p.values = {a};
   const uint32_t id = p.id;
   k->props[id] = std::move(p);
   return id;
}

// Each entry goes into both lists: values is what check_value searches and what get_property
// counts, and enums adds the names.
template <size_t N>
uint32_t add_enum(kms_device *k, const char *name, uint32_t flags,
                  const std::pair<uint64_t, const char *> (&list)[N])
{
   const uint32_t id = add_prop(k, name, flags | DRM_MODE_PROP_ENUM);
   for (const auto &e : list) {
      k->props[id].values.push_back(e.first);
      k->props[id].enums.push_back({e.first, e.second});
   }
   return id;
}

// A name is not unique: CRTC_ID is defined once for connectors and once for planes. build_device
// therefore keeps the plane's id in a variable of its own instead of looking it up here.
uint32_t prop_id(const kms_device *k, const char *name)
{
   for (const auto &p : k->props)
      if (p.second.name == name)
         return p.first;
   return 0;
}

const kms_prop_def *prop_def(const kms_device *k, uint32_t id)
{
   auto it = k->props.find(id);
   return it == k->props.end() ? nullptr : &it->second;
}

// The data is copied, so the caller's buffer may go away afterwards. A null owner marks a blob
// held by the simulated kernel, which destroy_blob refuses to every client.
uint32_t new_blob(kms_device *k, const void *data, size_t size, render_file *owner)
{
   const uint32_t id = k->next_id++;
   kms_blob &b = k->blobs[id];
   b.data.assign((const uint8_t *)data, (const uint8_t *)data + size);
   b.owner = owner;
   return id;
}

// The configuration gives no sync positions, so the pulse is placed a quarter of the blanking
// after the display and made a quarter long. With hdisplay 1920 and htotal 2200, a quarter is 70,
// so the sync runs from 1990 to 2060.
drm_mode_modeinfo make_mode(const kms_mode_config &c)
{
   drm_mode_modeinfo m = {};
   m.clock = c.clock;
   m.hdisplay = c.hdisplay;
   m.htotal = c.htotal;
   const uint16_t hb = uint16_t((c.htotal - c.hdisplay) / 4);
   m.hsync_start = uint16_t(c.hdisplay + hb);
   m.hsync_end = uint16_t(m.hsync_start + hb);
   m.vdisplay = c.vdisplay;
   m.vtotal = c.vtotal;
   const uint16_t vb = uint16_t((c.vtotal - c.vdisplay) / 4);
   m.vsync_start = uint16_t(c.vdisplay + vb);
   m.vsync_end = uint16_t(m.vsync_start + vb);
   m.vscan = c.vscan;
   m.flags = c.flags;
   m.type = DRM_MODE_TYPE_DRIVER | (c.preferred ? DRM_MODE_TYPE_PREFERRED : 0);
   const uint64_t pixels = uint64_t(c.htotal) * c.vtotal;
   // The clock is in kHz, and adding half the divisor rounds to the nearest Hz: 148352 kHz over
   // 2200 x 1125 pixels is 59.94 Hz and gives 60. Zero totals give 0 instead of a division by
   // zero.
   m.vrefresh = pixels ? uint32_t((uint64_t(c.clock) * 1000 + pixels / 2) / pixels) : 0;
   snprintf(m.name, sizeof(m.name), "%ux%u", c.hdisplay, c.vdisplay);
   return m;
}

// The IN_FORMATS blob: every format with the linear, X-tiled and Y-tiled modifiers.
std::vector<uint8_t> in_formats_blob(const std::vector<uint32_t> &formats)
{
   const uint64_t mods[] = {MOD_LINEAR, MOD_X_TILED, MOD_Y_TILED};
   drm_format_modifier_blob h = {};
   h.version = FORMAT_BLOB_CURRENT;
   h.count_formats = uint32_t(formats.size());
   h.formats_offset = sizeof(h);
   h.count_modifiers = 3;
   // Modifier records hold 64-bit fields, so the format list is padded to a multiple of eight
   // bytes. Three formats take 12 bytes and are padded to 16, which puts the modifiers at offset
   // 40 after the 24-byte header.
   h.modifiers_offset = uint32_t(sizeof(h) + ((formats.size() * 4 + 7) & ~size_t(7)));
   std::vector<uint8_t> out(h.modifiers_offset + 3 * sizeof(drm_format_modifier));
   memcpy(out.data(), &h, sizeof(h));
   memcpy(out.data() + sizeof(h), formats.data(), formats.size() * 4);
   for (int i = 0; i < 3; i++) {
      drm_format_modifier m = {};
      // Bit i stands for format i, so three formats give 7. Shifting by 64 is undefined, hence the
      // separate case; the mask describes the first 64 formats at most.
      m.formats = formats.size() >= 64 ? ~0ull : (1ull << formats.size()) - 1;
      m.offset = 0;
      m.modifier = mods[i];
      memcpy(out.data() + h.modifiers_offset + size_t(i) * sizeof(m), &m, sizeof(m));
   }
   return out;
}

// A framebuffer made without the modifiers flag counts as linear. On a device that does not offer
// IN_FORMATS, only linear ones can be shown, even though add_fb2 also creates tiled ones.
bool plane_accepts(const kms_device *k, const kms_plane &p, const drm_mode_fb_cmd2 &fb)
{
   const auto it = std::find(p.formats.begin(), p.formats.end(), fb.pixel_format);
   if (it == p.formats.end())
      return false;
   const uint64_t modifier = (fb.flags & DRM_MODE_FB_MODIFIERS) ? fb.modifier[0] : MOD_LINEAR;
   if (!k->cfg.in_formats)
      return modifier == MOD_LINEAR;
   return modifier == MOD_LINEAR || modifier == MOD_X_TILED || modifier == MOD_Y_TILED;
}

// The order of creation decides the ids, and the positions tie objects together. Plane i belongs
// to CRTC i, and encoder i to connector i and to entry i of the configured connectors. Other
// methods index across these vectors, so they must keep the same order and length.
std::shared_ptr<kms_device> build_device(const device_config &d)
{
   auto k = std::make_shared<kms_device>();
   k->cfg = d.kms;
   if (k->cfg.plane_formats.empty())
      k->cfg.plane_formats = {fourcc("XR24"), fourcc("AR24"), fourcc("XR30")};
   const uint32_t atomic = DRM_MODE_PROP_ATOMIC;

   // Properties first, as the kernel makes them when the driver loads.
   add_enum(k.get(), "DPMS", 0, dpms_enum);
   add_prop(k.get(), "CRTC_ID", DRM_MODE_PROP_OBJECT | atomic, OBJ_CRTC);
   // Properties made without the atomic flag stay visible to clients that have not asked for the
   // atomic capability; visible_props hides the flagged ones from them.
   add_prop(k.get(), "HDR_OUTPUT_METADATA", DRM_MODE_PROP_BLOB);
   add_enum(k.get(), "Colorspace", 0, colorspace_enum);
   add_prop(k.get(), "vrr_capable", DRM_MODE_PROP_RANGE | DRM_MODE_PROP_IMMUTABLE, 0, 1);
   add_prop(k.get(), "ACTIVE", DRM_MODE_PROP_RANGE | atomic, 0, 1);
   add_prop(k.get(), "MODE_ID", DRM_MODE_PROP_BLOB | atomic);
   add_prop(k.get(), "GAMMA_LUT", DRM_MODE_PROP_BLOB);
   add_prop(k.get(), "DEGAMMA_LUT", DRM_MODE_PROP_BLOB);
   add_prop(k.get(), "CTM", DRM_MODE_PROP_BLOB);
   add_prop(k.get(), "VRR_ENABLED", DRM_MODE_PROP_RANGE, 0, 1);
   add_enum(k.get(), "type", DRM_MODE_PROP_IMMUTABLE, plane_type_enum);
   add_prop(k.get(), "FB_ID", DRM_MODE_PROP_OBJECT | atomic, OBJ_FB);
   // Planes get a CRTC_ID definition separate from the connectors' one. Its id is kept because
   // prop_id cannot tell the two apart.
   const uint32_t plane_crtc = add_prop(k.get(), "CRTC_ID", DRM_MODE_PROP_OBJECT | atomic, OBJ_CRTC);
   for (const char *n : {"SRC_X", "SRC_Y", "SRC_W", "SRC_H"})
      add_prop(k.get(), n, DRM_MODE_PROP_RANGE | atomic, 0, UINT32_MAX);
   // Signed bounds are stored as their two's complement in the unsigned fields, and check_value
   // casts them back before comparing.
   for (const char *n : {"CRTC_X", "CRTC_Y"})
      add_prop(k.get(), n, DRM_MODE_PROP_SIGNED_RANGE | atomic, uint64_t(int64_t(INT32_MIN)),
               uint64_t(INT32_MAX));
   for (const char *n : {"CRTC_W", "CRTC_H"})
      add_prop(k.get(), n, DRM_MODE_PROP_RANGE | atomic, 0, INT32_MAX);
   add_prop(k.get(), "IN_FORMATS", DRM_MODE_PROP_BLOB | DRM_MODE_PROP_IMMUTABLE);

   bool vrr_enabled = false;
   // The value 3 is "enabled" in set_kms_connector_key. One such connector makes VRR_ENABLED start
   // at 1 on every CRTC, not just on the one it uses.
   for (const auto &c : k->cfg.connectors)
      vrr_enabled |= c.vrr == 3;
   const int ncrtc = k->cfg.crtcs;
   for (int i = 0; i < ncrtc; i++) {
      kms_crtc c;
      c.id = k->next_id++;
      for (const char *n : {"ACTIVE", "MODE_ID", "GAMMA_LUT", "DEGAMMA_LUT", "CTM"})
         c.props.list.push_back({prop_id(k.get(), n), 0});
      c.props.list.push_back({prop_id(k.get(), "VRR_ENABLED"), vrr_enabled ? 1u : 0u});
      k->crtcs.push_back(c);
   }
   const std::vector<uint8_t> formats_blob = in_formats_blob(k->cfg.plane_formats);
   for (int i = 0; i < ncrtc; i++) {
      kms_plane p;
      p.id = k->next_id++;
      // Each plane can serve a single CRTC, the one at its own index: plane 2 has mask 4.
      p.possible_crtcs = 1u << i;
      p.formats = k->cfg.plane_formats;
      // A scenario can leave out plane properties by name. Code that writes FB_ID or CRTC_ID
      // directly must therefore expect find to return null for a plane.
      auto missing = [&](const char *n) {
         return std::find(k->cfg.plane_missing.begin(), k->cfg.plane_missing.end(), n) !=
                k->cfg.plane_missing.end();
      };
      p.props.list.push_back({prop_id(k.get(), "type"), 1});
      for (const char *n : {"FB_ID", "CRTC_ID", "SRC_X", "SRC_Y", "SRC_W", "SRC_H", "CRTC_X",
                            "CRTC_Y", "CRTC_W", "CRTC_H"}) {
         if (missing(n))
            continue;
         const uint32_t id = strcmp(n, "CRTC_ID") == 0 ? plane_crtc : prop_id(k.get(), n);
         p.props.list.push_back({id, 0});
      }
      if (k->cfg.in_formats && !missing("IN_FORMATS"))
         p.props.list.push_back({prop_id(k.get(), "IN_FORMATS"),
                                 new_blob(k.get(), formats_blob.data(), formats_blob.size(),
                                          nullptr)});
      k->planes.push_back(p);
   }
   for (size_t i = 0; i < k->cfg.connectors.size(); i++) {
      kms_encoder e;
      e.id = k->next_id++;
      // Any CRTC can drive any encoder: three CRTCs give mask 7.
      e.possible_crtcs = (1u << ncrtc) - 1;
      k->encoders.push_back(e);
   }
   for (size_t i = 0; i < k->cfg.connectors.size(); i++) {
      const kms_connector_config &cc = k->cfg.connectors[i];
      kms_connector c;
      c.id = k->next_id++;
      c.connected = cc.connected;
      c.mm_width = cc.mm_width;
      c.mm_height = cc.mm_height;
      for (const auto &m : cc.modes)
         c.modes.push_back(make_mode(m));
      if (cc.dpms)
         c.props.list.push_back({prop_id(k.get(), "DPMS"), 0});
      c.props.list.push_back({prop_id(k.get(), "CRTC_ID"), 0});
      if (cc.hdr) {
         c.props.list.push_back({prop_id(k.get(), "HDR_OUTPUT_METADATA"), 0});
         c.props.list.push_back({prop_id(k.get(), "Colorspace"), 0});
      }
      // A vrr of 0 leaves the property out, 1 adds it with value 0, and 2 or 3 adds it with value
      // 1.
      if (cc.vrr)
         c.props.list.push_back({prop_id(k.get(), "vrr_capable"), cc.vrr >= 2 ? 1u : 0u});
      k->connectors.push_back(c);
   }
   // Connectors the console lit: their CRTC (by index) shows a console framebuffer in the
   // connector's first mode.
   for (size_t i = 0; i < k->connectors.size(); i++) {
      kms_connector &c = k->connectors[i];
      if (!k->cfg.connectors[i].lit || c.modes.empty() || ncrtc == 0)
         continue;
      // With more connectors than CRTCs the choice wraps around: given two CRTCs, connector 2 uses
      // CRTC 0 again.
      kms_crtc &crtc = k->crtcs[i % size_t(ncrtc)];
      kms_plane &plane = k->planes[i % size_t(ncrtc)];
      // No client is recorded as owner of this framebuffer. rm_fb and get_resources compare the
      // owner with the calling file, so it belongs to no client's list.
      kms_fb fb;
      fb.cmd.width = c.modes[0].hdisplay;
      fb.cmd.height = c.modes[0].vdisplay;
      fb.cmd.pixel_format = fourcc("XR24");
      fb.cmd.pitches[0] = fb.cmd.width * 4;
      const uint32_t fb_id = k->next_id++;
      fb.cmd.fb_id = fb_id;
      k->fbs[fb_id] = fb;
      crtc.mode = c.modes[0];
      crtc.mode_valid = true;
      crtc.fb = fb_id;
      *crtc.props.find(prop_id(k.get(), "ACTIVE")) = 1;
      *crtc.props.find(prop_id(k.get(), "MODE_ID")) =
         new_blob(k.get(), &crtc.mode, sizeof(crtc.mode), nullptr);
      // As in apply_state, the mode is in place before the CRTC is activated.
      kms_crtc_activate(k.get(), &crtc);
      plane.crtc = crtc.id;
      plane.fb = fb_id;
      if (uint64_t *v = plane.props.find(prop_id(k.get(), "FB_ID")))
         *v = fb_id;
      if (uint64_t *v = plane.props.find(plane_crtc))
         *v = crtc.id;
      k->encoders[i].crtc = crtc.id;
      c.encoder = k->encoders[i].id;
      *c.props.find(prop_id(k.get(), "CRTC_ID")) = crtc.id;
   }
   return k;
}

// A file that is not a lessee sees every object; a lessee sees just the ids in its lease. Handlers
// turn an invisible object into ENOENT, the same answer as for an id that does not exist.
bool visible(const render_file *f, uint32_t id)
{
   return !f->lessee ||
          std::find(f->lease_objects.begin(), f->lease_objects.end(), id) != f->lease_objects.end();
}

// A lessee passes without holding master, even while master is taken away. For other files, taken
// overrides whatever k->master says.
bool is_master(const kms_device *k, const render_file *f)
{
   return f->lessee || (!k->taken && k->master == f);
}

// The result points into the vector and is valid only until that vector grows or is replaced.
// Several callers subtract data() from it to get the object's index.
template <typename T> T *find_id(std::vector<T> &v, uint32_t id)
{
   for (T &x : v)
      if (x.id == id)
         return &x;
   return nullptr;
}

// The pointers in a request refer to this process's own address space, so a cast is enough to
// reach the client's arrays.
template <typename T> T *from_user(uint64_t ptr)
{
   return reinterpret_cast<T *>(uintptr_t(ptr));
}

// Copies up to `capacity` items into a user array and returns how many exist.
template <typename T> uint32_t put_list(uint64_t ptr, uint32_t capacity, const std::vector<T> &items)
{
   // A null pointer or zero capacity copies nothing but still returns the full count, so a client
   // can ask for the sizes first and then call again with arrays. With three items and room for
   // two, two are copied and 3 is returned.
   if (ptr)
      for (size_t i = 0; i < items.size() && i < capacity; i++)
         from_user<T>(ptr)[i] = items[i];
   return uint32_t(items.size());
}

// The properties of an object that a client sees: atomic-only ones only with the capability.
void visible_props(const kms_device *k, const render_file *f, const kms_props &props,
                   std::vector<uint32_t> *ids, std::vector<uint64_t> *values)
{
   for (const auto &p : props.list) {
      const kms_prop_def *def = prop_def(k, p.first);
      if (!def || ((def->flags & DRM_MODE_PROP_ATOMIC) && !f->atomic))
         continue;
      // Ids and values are pushed together, so entry i of one list belongs to entry i of the
      // other.
      ids->push_back(p.first);
      values->push_back(p.second);
   }
}

// The properties of any object, with its type; null when the client cannot see it.
kms_props *object_props(kms_device *k, const render_file *f, uint32_t id, uint32_t *type)
{
   if (!visible(f, id))
      return nullptr;
   // The comma expressions store the type and then return the address. Encoders and framebuffers
   // are not searched, so their ids give null.
   if (kms_connector *c = find_id(k->connectors, id))
      return *type = OBJ_CONNECTOR, &c->props;
   if (kms_crtc *c = find_id(k->crtcs, id))
      return *type = OBJ_CRTC, &c->props;
   if (kms_plane *p = find_id(k->planes, id)) {
      // Planes stay hidden until the client turns on universal planes, so asking for a plane's
      // properties earlier ends in ENOENT.
      if (!f->universal_planes)
         return nullptr;
      return *type = OBJ_PLANE, &p->props;
   }
   return nullptr;
}

int get_resources(kms_device *k, render_file *f, drm_mode_card_res *r)
{
   std::vector<uint32_t> fbs, crtcs, connectors, encoders;
   // Only the client's own framebuffers are listed, so neither the console's nor another client's
   // show up.
   for (const auto &fb : k->fbs)
      if (fb.second.owner == f)
         fbs.push_back(fb.first);
   for (const auto &c : k->crtcs)
      if (visible(f, c.id))
         crtcs.push_back(c.id);
   for (size_t i = 0; i < k->connectors.size(); i++) {
      if (!visible(f, k->connectors[i].id))
         continue;
      connectors.push_back(k->connectors[i].id);
      // A lease cannot name encoders, so visibility is decided by the connector, and its encoder
      // is added by index.
      encoders.push_back(k->encoders[i].id);
   }
   r->count_fbs = put_list(r->fb_id_ptr, r->count_fbs, fbs);
   r->count_crtcs = put_list(r->crtc_id_ptr, r->count_crtcs, crtcs);
   r->count_connectors = put_list(r->connector_id_ptr, r->count_connectors, connectors);
   r->count_encoders = put_list(r->encoder_id_ptr, r->count_encoders, encoders);
   r->min_width = r->min_height = 1;
   r->max_width = r->max_height = 8192;
   return 0;
}

int get_connector(kms_device *k, render_file *f, drm_mode_get_connector *c)
{
   kms_connector *con = visible(f, c->connector_id) ? find_id(k->connectors, c->connector_id) : nullptr;
   if (!con)
      return ENOENT;
   // The connector's position gives both its encoder and its type id: the first connector is
   // HDMI-A 1.
   const size_t index = size_t(con - k->connectors.data());
   std::vector<uint32_t> encoders = {k->encoders[index].id}, ids;
   std::vector<uint64_t> values;
   visible_props(k, f, con->props, &ids, &values);
   // Modes are copied only into an array that holds them all, as the kernel does.
   if (c->count_modes >= con->modes.size())
      put_list(c->modes_ptr, c->count_modes, con->modes);
   c->count_modes = uint32_t(con->modes.size());
   c->count_encoders = put_list(c->encoders_ptr, c->count_encoders, encoders);
   // The first put_list replaces count_props with the number that exists. The client's capacity
   // has to be saved beforehand, or the values array would be filled to the wrong length.
   const uint32_t cap = c->count_props;
   c->count_props = put_list(c->props_ptr, cap, ids);
   put_list(c->prop_values_ptr, cap, values);
   c->encoder_id = con->encoder;
   c->connector_type = DRM_MODE_CONNECTOR_HDMIA;
   c->connector_type_id = uint32_t(index + 1);
   // 1 is connected and 2 is disconnected in the DRM interface.
   c->connection = con->connected ? 1 : 2;
   c->mm_width = con->mm_width;
   c->mm_height = con->mm_height;
   c->subpixel = 1; // unknown
   return 0;
}

int get_encoder(kms_device *k, drm_mode_get_encoder *e)
{
   kms_encoder *enc = find_id(k->encoders, e->encoder_id);
   if (!enc)
      return ENOENT;
   e->encoder_type = DRM_MODE_ENCODER_TMDS;
   e->crtc_id = enc->crtc;
   e->possible_crtcs = enc->possible_crtcs;
   e->possible_clones = 0;
   return 0;
}

int get_crtc(kms_device *k, render_file *f, drm_mode_crtc *c)
{
   kms_crtc *crtc = visible(f, c->crtc_id) ? find_id(k->crtcs, c->crtc_id) : nullptr;
   if (!crtc)
      return ENOENT;
   c->fb_id = crtc->fb;
   c->x = c->y = 0;
   c->gamma_size = 256;
   c->mode_valid = crtc->mode_valid;
   c->mode = crtc->mode;
   return 0;
}

int get_plane_resources(kms_device *k, render_file *f, drm_mode_get_plane_res *r)
{
   std::vector<uint32_t> ids;
   // All simulated planes are of type Primary, which a client does not see without the universal
   // planes capability, so the list is then empty.
   if (f->universal_planes)
      for (const auto &p : k->planes)
         if (visible(f, p.id))
            ids.push_back(p.id);
   r->count_planes = put_list(r->plane_id_ptr, r->count_planes, ids);
   return 0;
}

int get_plane(kms_device *k, render_file *f, drm_mode_get_plane *p)
{
   kms_plane *plane = visible(f, p->plane_id) && f->universal_planes
                         ? find_id(k->planes, p->plane_id)
                         : nullptr;
   if (!plane)
      return ENOENT;
   p->crtc_id = plane->crtc;
   p->fb_id = plane->fb;
   p->possible_crtcs = plane->possible_crtcs;
   p->gamma_size = 0;
   // Formats are copied all or not at all: room for two out of three copies none, yet the count
   // still comes back as 3.
   if (p->count_format_types >= plane->formats.size())
      put_list(p->format_type_ptr, p->count_format_types, plane->formats);
   p->count_format_types = uint32_t(plane->formats.size());
   return 0;
}

int get_property(kms_device *k, drm_mode_get_property *p)
{
   const kms_prop_def *def = prop_def(k, p->prop_id);
   if (!def)
      return ENOENT;
   memset(p->name, 0, sizeof(p->name));
   snprintf(p->name, sizeof(p->name), "%s", def->name.c_str());
   p->flags = def->flags;
   // As with plane formats, an array that is too small is left untouched and only the count is
   // updated.
   if (p->count_values >= def->values.size())
      put_list(p->values_ptr, p->count_values, def->values);
   p->count_values = uint32_t(def->values.size());
   // The enum count is cleared for other kinds of property, so a number left in the request is not
   // read as a list length.
   if (def->flags & (DRM_MODE_PROP_ENUM | DRM_MODE_PROP_BITMASK)) {
      if (p->count_enum_blobs >= def->enums.size() && p->enum_blob_ptr) {
         auto *out = from_user<drm_mode_property_enum>(p->enum_blob_ptr);
         for (size_t i = 0; i < def->enums.size(); i++) {
            out[i] = {};
            out[i].value = def->enums[i].first;
            snprintf(out[i].name, sizeof(out[i].name), "%s", def->enums[i].second.c_str());
         }
      }
      p->count_enum_blobs = uint32_t(def->enums.size());
   } else {
      p->count_enum_blobs = 0;
   }
   return 0;
}

int get_object_properties(kms_device *k, render_file *f, drm_mode_obj_get_properties *o)
{
   uint32_t type = 0;
   kms_props *props = object_props(k, f, o->obj_id, &type);
   if (!props || (o->obj_type != DRM_MODE_OBJECT_ANY && o->obj_type != type))
      return ENOENT;
   std::vector<uint32_t> ids;
   std::vector<uint64_t> values;
   visible_props(k, f, *props, &ids, &values);
   // The capacity is saved for the values array, because the next line overwrites count_props with
   // the full count.
   const uint32_t cap = o->count_props;
   o->count_props = put_list(o->props_ptr, cap, ids);
   put_list(o->prop_values_ptr, cap, values);
   return 0;
}

int get_blob(kms_device *k, drm_mode_get_blob *b)
{
   auto it = k->blobs.find(b->blob_id);
   if (it == k->blobs.end())
      return ENOENT;
   const auto &data = it->second.data;
   // The length always comes back as the blob's real size. A client can pass 0 to learn it and
   // call again with a buffer that large.
   if (b->length >= data.size() && b->data)
      memcpy(from_user<void>(b->data), data.data(), data.size());
   b->length = uint32_t(data.size());
   return 0;
}

int create_blob(kms_device *k, render_file *f, drm_mode_create_blob *b)
{
   // Accepts 1 byte up to 16 MiB. The upper bound is checked before new_blob allocates and copies.
   if (b->length == 0 || b->length > (1u << 24) || !b->data)
      return EINVAL;
   b->blob_id = new_blob(k, from_user<void>(b->data), b->length, f);
   return 0;
}

// Looks for the id in the blob properties of connectors and CRTCs. Planes need no scan, as their
// one blob property, IN_FORMATS, is immutable and its blob is not owned by a client.
bool blob_in_use(kms_device *k, uint32_t id)
{
   auto uses = [&](const kms_props &props) {
      for (const auto &p : props.list) {
         const kms_prop_def *def = prop_def(k, p.first);
         if (def && (def->flags & DRM_MODE_PROP_BLOB) && p.second == id)
            return true;
      }
      return false;
   };
   for (const auto &c : k->connectors)
      if (uses(c.props))
         return true;
   for (const auto &c : k->crtcs)
      if (uses(c.props))
         return true;
   return false;
}

int destroy_blob(kms_device *k, render_file *f, drm_mode_destroy_blob *b)
{
   auto it = k->blobs.find(b->blob_id);
   if (it == k->blobs.end())
      return ENOENT;
   // Covers blobs of other clients and those without an owner, such as IN_FORMATS.
   if (it->second.owner != f)
      return EPERM;
   // A blob a property still names lives on, owned by the kernel, as long as the kernel keeps
   // its reference; the client's id is gone either way.
   if (blob_in_use(k, b->blob_id))
      it->second.owner = nullptr;
   else
      k->blobs.erase(it);
   return 0;
}

int add_fb2(kms_device *k, render_file *f, drm_mode_fb_cmd2 *c)
{
   if (c->flags & ~uint32_t(DRM_MODE_FB_MODIFIERS | DRM_MODE_FB_INTERLACED))
      return EINVAL;
   const uint32_t cpp = format_cpp(c->pixel_format);
   if (!cpp || c->width == 0 || c->height == 0 || c->width > 8192 || c->height > 8192)
      return EINVAL;
   // Without the modifiers flag, every modifier field must be zero, including those of planes the
   // format does not use.
   if (!(c->flags & DRM_MODE_FB_MODIFIERS))
      for (uint64_t m : c->modifier)
         if (m)
            return EINVAL;
   // The handle is looked up in the calling file's own buffers, so a handle of another file gives
   // ENOENT.
   auto bo = f->bos.find(c->handles[0]);
   if (bo == f->bos.end())
      return ENOENT;
   if (c->pitches[0] < c->width * cpp)
      return EINVAL;
   const uint64_t modifier = (c->flags & DRM_MODE_FB_MODIFIERS) ? c->modifier[0] : MOD_LINEAR;
   if (modifier != MOD_LINEAR && modifier != MOD_X_TILED && modifier != MOD_Y_TILED)
      return EINVAL;
   // Tiled layouts round the height up to whole tiles; the linear one must fit exactly.
   const uint64_t rows = modifier == MOD_LINEAR ? c->height : ((c->height + 7u) & ~7u);
   // The last row needs only its pixels, not a full pitch. For 1920x1080 XR24 with pitch 7680 that
   // is 7680 * 1079 + 7680 = 8294400 bytes after the offset. The 64-bit casts keep the pitch
   // product from wrapping.
   if (uint64_t(c->offsets[0]) + uint64_t(c->pitches[0]) * (rows - 1) + c->width * cpp >
       bo->second->size)
      return EINVAL;
   kms_fb fb;
   // The client's request is kept as the framebuffer's description; check_state reads size, format
   // and modifier from it later.
   fb.cmd = *c;
   fb.owner = f;
   c->fb_id = k->next_id++;
   fb.cmd.fb_id = c->fb_id;
   k->fbs[c->fb_id] = fb;
   return 0;
}

void deliver_pending(kms_device *k, kms_crtc *c)
{
   // A CRTC turned off sends what was waiting for its vblanks.
   c->last_ns = kms_now_ns();
   kms_deliver(k, c);
   // Requests still queued for this CRTC after kms_deliver are dropped. The index moves on only
   // when nothing was erased, because erase shifts the next entry into the current slot.
   for (size_t i = 0; i < k->sequences.size();) {
      if (k->sequences[i].crtc == c->id)
         k->sequences.erase(k->sequences.begin() + long(i));
      else
         i++;
   }
}

// Removing a framebuffer that a plane shows turns the plane off, and the CRTC with its primary
// plane, as the kernel does.
void remove_fb(kms_device *k, uint32_t fb_id)
{
   for (kms_plane &p : k->planes) {
      if (p.fb != fb_id)
         continue;
      // The CRTC has to be found before p.crtc is cleared below.
      kms_crtc *crtc = find_id(k->crtcs, p.crtc);
      p.fb = 0;
      p.crtc = 0;
      if (uint64_t *v = p.props.find(prop_id(k, "FB_ID")))
         *v = 0;
      // The search runs by name within the plane's own list, since prop_id could return the
      // connectors' CRTC_ID instead.
      for (auto &pv : p.props.list)
         if (prop_def(k, pv.first)->name == "CRTC_ID")
            pv.second = 0;
      if (crtc) {
         // The vblank count is brought up to date while the CRTC is still active, and waiting
         // events go out before its state is cleared.
         kms_crtc_advance(k, crtc, kms_now_ns());
         deliver_pending(k, crtc);
         crtc->active = false;
         crtc->mode_valid = false;
         crtc->fb = 0;
         *crtc->props.find(prop_id(k, "ACTIVE")) = 0;
         *crtc->props.find(prop_id(k, "MODE_ID")) = 0;
      }
   }
   // The framebuffer is erased last, once no plane refers to it any more.
   k->fbs.erase(fb_id);
}

int rm_fb(kms_device *k, render_file *f, uint32_t *id)
{
   auto it = k->fbs.find(*id);
   // A framebuffer of another client is reported as missing rather than forbidden.
   if (it == k->fbs.end() || it->second.owner != f)
      return ENOENT;
   remove_fb(k, *id);
   return 0;
}

int set_client_cap(render_file *f, drm_set_client_cap *c)
{
   if (c->value > 1)
      return EINVAL;
   switch (c->capability) {
   case DRM_CLIENT_CAP_UNIVERSAL_PLANES: f->universal_planes = c->value; return 0;
   // Turning atomic on brings universal planes with it; turning it off again leaves universal
   // planes as they are.
   case DRM_CLIENT_CAP_ATOMIC:
      f->atomic = c->value;
      if (c->value)
         f->universal_planes = true;
      return 0;
   // Accepted so that clients asking for these carry on, but nothing is stored.
   case DRM_CLIENT_CAP_STEREO_3D:
   case DRM_CLIENT_CAP_ASPECT_RATIO:
      return 0;
   default:
      return EINVAL;
   }
}

// DPMS is the one property that legacy writes can change; any other gives EINVAL, as does a
// connector configured without DPMS. The value is only recorded: the CRTC stays as it is.
int set_property(kms_device *k, render_file *f, uint32_t object, uint32_t prop, uint64_t value)
{
   if (!is_master(k, f))
      return EACCES;
   uint32_t type = 0;
   kms_props *props = object_props(k, f, object, &type);
   if (!props)
      return ENOENT;
   uint64_t *v = props->find(prop);
   const kms_prop_def *def = prop_def(k, prop);
   if (!v || !def || def->name != "DPMS")
      return EINVAL;
   if (value > 3)
      return EINVAL;
   *v = value;
   return 0;
}

// ---- atomic commits -------------------------------------------------------------------------

struct atomic_state {
   // These are copies in the same order as the vectors of kms_device. check_state and apply_state
   // rely on index i meaning the same object in both.
   std::vector<kms_connector> connectors;
   std::vector<kms_crtc> crtcs;
   std::vector<kms_plane> planes;
};

// A property the object lacks reads as 0, just like one that is unset. Looking up by name works
// for CRTC_ID too, since one object's list holds only one of its two definitions.
uint64_t prop_value(const kms_device *k, const kms_props &props, const char *name)
{
   for (const auto &p : props.list)
      if (prop_def(k, p.first)->name == name)
         return p.second;
   return 0;
}

// Id 0 means no blob and passes, and size 0 accepts any length. The range test matters because the
// lookup uses 32 bits: 0x100000001 would otherwise match blob 1.
bool blob_sized(const kms_device *k, uint64_t id, size_t size)
{
   if (id == 0)
      return true;
   auto it = k->blobs.find(uint32_t(id));
   return id <= UINT32_MAX && it != k->blobs.end() && (size == 0 || it->second.data.size() == size);
}

// Checks one property value against its definition and the objects it may name.
int check_value(kms_device *k, const kms_prop_def &def, uint64_t value)
{
   // This test must come first, because vrr_capable and the plane type are also range and enum
   // properties and would pass below.
   if (def.flags & DRM_MODE_PROP_IMMUTABLE)
      return EINVAL;
   if (def.flags & DRM_MODE_PROP_RANGE)
      return value >= def.values[0] && value <= def.values[1] ? 0 : EINVAL;
   if (def.flags & DRM_MODE_PROP_SIGNED_RANGE) {
      // A CRTC_X of -10 arrives as 0xfffffffffffffff6; compared as unsigned, it would lie far
      // above the upper bound.
      const int64_t v = int64_t(value);
      return v >= int64_t(def.values[0]) && v <= int64_t(def.values[1]) ? 0 : EINVAL;
   }
   if (def.flags & DRM_MODE_PROP_ENUM)
      return std::find(def.values.begin(), def.values.end(), value) != def.values.end() ? 0
                                                                                         : EINVAL;
   if (def.flags & DRM_MODE_PROP_OBJECT) {
      if (value == 0)
         return 0;
      // Object properties name either a CRTC or a framebuffer, so whatever is not a CRTC is looked
      // up among the framebuffers.
      if (def.values[0] == OBJ_CRTC)
         return find_id(k->crtcs, uint32_t(value)) && value <= UINT32_MAX ? 0 : EINVAL;
      return k->fbs.count(uint32_t(value)) && value <= UINT32_MAX ? 0 : EINVAL;
   }
   if (def.flags & DRM_MODE_PROP_BLOB) {
      // Only these two blobs have a fixed size. Gamma tables and the color matrix get 0, which
      // accepts any length.
      const size_t size = def.name == "MODE_ID"               ? sizeof(drm_mode_modeinfo)
                          : def.name == "HDR_OUTPUT_METADATA" ? HDR_METADATA_SIZE
                                                              : 0;
      return blob_sized(k, value, size) ? 0 : EINVAL;
   }
   return EINVAL;
}

// The checks the kernel makes of the state a commit asks for. `touched` holds the CRTCs the
// commit concerns.
int check_state(kms_device *k, const atomic_state &s, const std::vector<uint32_t> &touched,
                uint32_t flags)
{
   for (size_t i = 0; i < s.crtcs.size(); i++) {
      const kms_crtc &now = s.crtcs[i], &was = k->crtcs[i];
      const uint64_t active = prop_value(k, now.props, "ACTIVE");
      const uint64_t mode = prop_value(k, now.props, "MODE_ID");
      // Modes are compared by blob id, not by content, so a new blob holding the same timings
      // still counts as a mode set.
      bool modeset = active != prop_value(k, was.props, "ACTIVE") ||
                     mode != prop_value(k, was.props, "MODE_ID");
      for (size_t c = 0; c < s.connectors.size(); c++) {
         const uint64_t crtc_now = prop_value(k, s.connectors[c].props, "CRTC_ID");
         const uint64_t crtc_was = prop_value(k, k->connectors[c].props, "CRTC_ID");
         // The old and the new CRTC both count. Moving a connector from CRTC A to CRTC B is a mode
         // set on each of them.
         const bool here = crtc_now == now.id || crtc_was == now.id;
         if (here && (crtc_now != crtc_was ||
                      prop_value(k, s.connectors[c].props, "HDR_OUTPUT_METADATA") !=
                         prop_value(k, k->connectors[c].props, "HDR_OUTPUT_METADATA") ||
                      prop_value(k, s.connectors[c].props, "Colorspace") !=
                         prop_value(k, k->connectors[c].props, "Colorspace")))
            modeset = true;
      }
      // A client has to allow mode sets explicitly, for test-only commits as well.
      if (modeset && !(flags & DRM_MODE_ATOMIC_ALLOW_MODESET))
         return EINVAL;
      if (active && mode == 0)
         return EINVAL;
   }
   for (const kms_plane &p : s.planes) {
      const uint64_t fb_id = prop_value(k, p.props, "FB_ID");
      const uint64_t crtc_id = prop_value(k, p.props, "CRTC_ID");
      // A plane needs both framebuffer and CRTC or neither. A CRTC without a framebuffer fails
      // here, and a framebuffer without a CRTC fails in the lookup below.
      if (!fb_id) {
         if (crtc_id)
            return EINVAL;
         continue;
      }
      const kms_crtc *crtc = nullptr;
      for (const kms_crtc &c : s.crtcs)
         if (c.id == crtc_id)
            crtc = &c;
      // The distance from the start of the vector is the CRTC's index, which is the bit number
      // used in possible_crtcs.
      if (!crtc || !(p.possible_crtcs & (1u << (crtc - s.crtcs.data()))) ||
          !prop_value(k, crtc->props, "ACTIVE"))
         return EINVAL;
      // The entry exists, since check_value looked up new ids and remove_fb clears removed ones
      // from the planes, so the brackets do not insert an empty framebuffer.
      const kms_fb &fb = k->fbs[uint32_t(fb_id)];
      if (!plane_accepts(k, p, fb.cmd))
         return EINVAL;
      const uint64_t sx = prop_value(k, p.props, "SRC_X"), sy = prop_value(k, p.props, "SRC_Y");
      const uint64_t sw = prop_value(k, p.props, "SRC_W"), sh = prop_value(k, p.props, "SRC_H");
      // SRC coordinates are 16.16 fixed point, so the framebuffer size is shifted to match: a
      // width of 1920 becomes 125829120.
      if (sx + sw > uint64_t(fb.cmd.width) << 16 || sy + sh > uint64_t(fb.cmd.height) << 16)
         return ENOSPC;
      // A primary plane covers the whole mode, without scaling.
      const auto blob = k->blobs.find(uint32_t(prop_value(k, crtc->props, "MODE_ID")));
      drm_mode_modeinfo mode = {};
      if (blob != k->blobs.end())
         memcpy(&mode, blob->second.data.data(), sizeof(mode));
      else
         mode = k->crtcs[size_t(crtc - s.crtcs.data())].mode;
      if (prop_value(k, p.props, "CRTC_X") || prop_value(k, p.props, "CRTC_Y") ||
          prop_value(k, p.props, "CRTC_W") != mode.hdisplay ||
          prop_value(k, p.props, "CRTC_H") != mode.vdisplay || (sw >> 16) != mode.hdisplay ||
          (sh >> 16) != mode.vdisplay)
         return EINVAL;
   }
   for (uint32_t id : touched) {
      for (size_t i = 0; i < s.crtcs.size(); i++) {
         if (s.crtcs[i].id != id)
            continue;
         // A test-only commit is checked against the state, not against commits in flight.
         if ((flags & DRM_MODE_ATOMIC_NONBLOCK) && !(flags & DRM_MODE_ATOMIC_TEST_ONLY) &&
             !k->crtcs[i].flips.empty())
            return EBUSY;
         // A CRTC that is off in the new state has no vblank that could carry the event.
         if ((flags & DRM_MODE_PAGE_FLIP_EVENT) && !prop_value(k, s.crtcs[i].props, "ACTIVE"))
            return EINVAL;
      }
   }
   return 0;
}

// Writes a state that has passed check_state into the device. CRTCs come first, then the planes
// that fill in their framebuffers, then connectors and encoders, and events last.
void apply_state(kms_device *k, render_file *f, atomic_state &s, const std::vector<uint32_t> &touched,
                 uint32_t flags, uint64_t user_data)
{
   const uint64_t now = kms_now_ns();
   for (size_t i = 0; i < s.crtcs.size(); i++) {
      kms_crtc &c = k->crtcs[i];
      // Time is advanced under the old state first, so vblanks that passed before the commit are
      // counted with the old mode.
      kms_crtc_advance(k, &c, now);
      const bool was_active = c.active;
      c.props = s.crtcs[i].props;
      const uint64_t mode = prop_value(k, c.props, "MODE_ID");
      const auto blob = k->blobs.find(uint32_t(mode));
      if (blob != k->blobs.end()) {
         memcpy(&c.mode, blob->second.data.data(), sizeof(c.mode));
         c.mode_valid = true;
      } else if (!mode) {
         c.mode_valid = false;
      }
      const bool active = prop_value(k, c.props, "ACTIVE");
      if (active && !was_active)
         kms_crtc_activate(k, &c);
      if (!active && was_active) {
         deliver_pending(k, &c);
         c.active = false;
      }
      // Cleared for every CRTC and set again by the plane loop, so a CRTC that has lost its plane
      // ends with framebuffer 0.
      c.fb = 0;
   }
   for (size_t i = 0; i < s.planes.size(); i++) {
      kms_plane &p = k->planes[i];
      p.props = s.planes[i].props;
      p.fb = uint32_t(prop_value(k, p.props, "FB_ID"));
      p.crtc = uint32_t(prop_value(k, p.props, "CRTC_ID"));
      if (kms_crtc *c = find_id(k->crtcs, p.crtc))
         c->fb = p.fb;
   }
   for (size_t i = 0; i < s.connectors.size(); i++) {
      kms_connector &c = k->connectors[i];
      c.props = s.connectors[i].props;
      const uint32_t crtc = uint32_t(prop_value(k, c.props, "CRTC_ID"));
      // Encoders are not part of the atomic state; their CRTC follows from the connector's
      // CRTC_ID.
      k->encoders[i].crtc = crtc;
      c.encoder = crtc ? k->encoders[i].id : 0;
   }
   if (flags & DRM_MODE_PAGE_FLIP_EVENT) {
      // Every CRTC the commit concerns gets an event of its own, all with the same user data.
      for (uint32_t id : touched)
         if (kms_crtc *c = find_id(k->crtcs, id))
            c->flips.push_back({f, user_data});
      kms_events_queued();
   }
}

// The log is filled in along the way, so a refused commit is recorded too, with as much as was
// read before the refusal.
int atomic_commit(kms_device *k, render_file *f, drm_mode_atomic *a, korva_sim_kms_commit *log)
{
   const uint32_t known = DRM_MODE_ATOMIC_FLAGS;
   log->flags = a->flags;
   log->user_data = a->user_data;
   if ((a->flags & ~known) || a->reserved)
      return EINVAL;
   // A test changes nothing, so there would be no flip to report.
   if ((a->flags & DRM_MODE_ATOMIC_TEST_ONLY) && (a->flags & DRM_MODE_PAGE_FLIP_EVENT))
      return EINVAL;
   if (!f->atomic)
      return EINVAL;
   if (!is_master(k, f))
      return EACCES;
   if (a->count_objs > MAX_ATOMIC_OBJECTS || (a->count_objs && (!a->objs_ptr || !a->count_props_ptr)))
      return EINVAL;
   const uint32_t *objs = from_user<uint32_t>(a->objs_ptr);
   const uint32_t *counts = from_user<uint32_t>(a->count_props_ptr);
   // The sum is 64 bits wide so that it cannot wrap: two counts of 0x80000000 add up to
   // 0x100000000 and are refused, where 32 bits would give 0.
   uint64_t total = 0;
   for (uint32_t i = 0; i < a->count_objs; i++)
      total += counts[i];
   if (total > MAX_ATOMIC_PROPS || (total && (!a->props_ptr || !a->prop_values_ptr)))
      return EINVAL;
   const uint32_t *props = from_user<uint32_t>(a->props_ptr);
   const uint64_t *values = from_user<uint64_t>(a->prop_values_ptr);

   // All edits below go to this copy, so any error can simply return and leave the device as it
   // was.
   atomic_state s = {k->connectors, k->crtcs, k->planes};
   std::vector<uint32_t> touched;
   // Collects each CRTC once and skips 0, which means no CRTC. A duplicate would queue two flip
   // events for the same CRTC.
   auto touch = [&](uint64_t crtc) {
      if (crtc && std::find(touched.begin(), touched.end(), uint32_t(crtc)) == touched.end())
         touched.push_back(uint32_t(crtc));
   };
   int error = 0;
   size_t at = 0;
   for (uint32_t i = 0; i < a->count_objs; i++) {
      const uint32_t id = objs[i];
      uint32_t type = 0;
      kms_props *target = nullptr;
      if (!visible(f, id)) {
      } else if (kms_connector *c = find_id(s.connectors, id)) {
         type = OBJ_CONNECTOR, target = &c->props;
      } else if (kms_crtc *c = find_id(s.crtcs, id)) {
         type = OBJ_CRTC, target = &c->props;
         touch(id);
      } else if (kms_plane *p = find_id(s.planes, id)) {
         type = OBJ_PLANE, target = &p->props;
      }
      // The index at runs across all objects, as their properties lie end to end: with counts 2
      // and 3, the second object starts at entry 2.
      for (uint32_t j = 0; j < counts[i]; j++, at++) {
         const kms_prop_def *def = prop_def(k, props[at]);
         log->props.push_back({id, type, def ? def->name : "?", values[at]});
         // After the first error the loop goes on only to log the remaining properties; their
         // values are no longer checked or applied.
         if (error)
            continue;
         uint64_t *v = target ? target->find(props[at]) : nullptr;
         if (!target)
            error = ENOENT;
         else if (!v || !def)
            error = ENOENT;
         else if ((error = check_value(k, *def, values[at])) == 0) {
            if (def->name == "CRTC_ID") {
               // Moving to another CRTC concerns the one left behind as well as the new one, so
               // the old value is noted before it is overwritten.
               touch(*v);
               touch(values[at]);
            }
            *v = values[at];
         }
      }
      // A commit that changes only FB_ID still concerns the CRTC showing the plane. This runs
      // after the plane's properties are written, so it sees the new CRTC.
      if (type == OBJ_PLANE && target)
         touch(prop_value(k, *target, "CRTC_ID"));
   }
   if (error)
      return error;
   // Connectors carry no mask of possible CRTCs, so the one of the encoder at the same index
   // decides.
   for (size_t c = 0; c < s.connectors.size(); c++) {
      const uint64_t crtc = prop_value(k, s.connectors[c].props, "CRTC_ID");
      if (crtc && !(k->encoders[c].possible_crtcs &
                    (1u << (find_id(s.crtcs, uint32_t(crtc)) - s.crtcs.data()))))
         return EINVAL;
   }
   if ((error = check_state(k, s, touched, a->flags)) != 0)
      return error;
   if (a->flags & DRM_MODE_ATOMIC_TEST_ONLY)
      return 0;
   apply_state(k, f, s, touched, a->flags, a->user_data);
   return 0;
}

// ---- vblank sequences -----------------------------------------------------------------------

kms_crtc *sequence_crtc(kms_device *k, render_file *f, uint32_t id, int *error)
{
   kms_crtc *c = visible(f, id) ? find_id(k->crtcs, id) : nullptr;
   *error = !c ? ENOENT : !c->active ? EINVAL : 0;
   // Brings the sequence number and its timestamp up to now before the caller reads them. A CRTC
   // that is off has no running count and gives EINVAL.
   if (c && c->active)
      kms_crtc_advance(k, c, kms_now_ns());
   return *error ? nullptr : c;
}

int get_sequence(kms_device *k, render_file *f, drm_crtc_get_sequence *g)
{
   int error;
   kms_crtc *c = sequence_crtc(k, f, g->crtc_id, &error);
   if (!c)
      return error;
   g->active = 1;
   g->sequence = c->seq;
   g->sequence_ns = int64_t(c->last_ns);
   return 0;
}

int queue_sequence(kms_device *k, render_file *f, drm_crtc_queue_sequence *q)
{
   if (q->flags & ~uint32_t(DRM_CRTC_SEQUENCE_RELATIVE | DRM_CRTC_SEQUENCE_NEXT_ON_MISS))
      return EINVAL;
   int error;
   kms_crtc *c = sequence_crtc(k, f, q->crtc_id, &error);
   if (!c)
      return error;
   uint32_t queued = 0;
   // The limit applies to one file across all CRTCs of the device, and a limit of 0 refuses every
   // request.
   for (const kms_sequence_event &s : k->sequences)
      queued += s.file == f;
   if (queued >= k->cfg.event_limit)
      return ENOMEM;
   // At sequence 100, a relative 2 means 102, while an absolute 90 has already passed. With the
   // next-on-miss flag that 90 becomes 101; without it, the event is delivered at once.
   uint64_t target = (q->flags & DRM_CRTC_SEQUENCE_RELATIVE) ? c->seq + q->sequence : q->sequence;
   if ((q->flags & DRM_CRTC_SEQUENCE_NEXT_ON_MISS) && target <= c->seq)
      target = c->seq + 1;
   // The client gets back the absolute number its event will wait for.
   q->sequence = target;
   k->sequences.push_back({f, c->id, target, q->user_data});
   if (target <= c->seq)
      kms_deliver(k, c); // a target already passed is reported at once
   else
      kms_events_queued();
   return 0;
}

// ---- master and leases ----------------------------------------------------------------------

int set_master(kms_device *k, render_file *f)
{
   // A lessee and the current master succeed without any change. Everyone else gets EBUSY while
   // another file holds master or it has been taken away.
   if (f->lessee || (!k->taken && k->master == f))
      return 0;
   if (k->taken || k->master)
      return EBUSY;
   k->master = f;
   return 0;
}

// Only the file holding master can give it up. The place then stays empty until set_master or the
// next opened file claims it.
int drop_master(kms_device *k, render_file *f)
{
   if (f->lessee)
      return 0;
   if (k->taken || k->master != f)
      return EINVAL;
   k->master = nullptr;
   return 0;
}

int auth_magic(kms_device *k, render_file *f, drm_auth *a)
{
   if (!is_master(k, f))
      return EACCES;
   // No authentication tokens are kept, so a nonzero one finds no match.
   return a->magic == 0 ? EINVAL : ENOENT;
}

int create_lease(kms_device *k, render_file *f, drm_mode_create_lease *l)
{
   // A lessee passes is_master, so it has to be excluded by name to keep it from leasing its
   // objects on.
   if (!is_master(k, f) || f->lessee)
      return EACCES;
   if (l->flags & ~uint32_t(O_CLOEXEC | O_NONBLOCK))
      return EINVAL;
   if (l->object_count == 0 || l->object_count > 64 || !l->object_ids)
      return EINVAL;
   std::vector<uint32_t> ids(from_user<uint32_t>(l->object_ids),
                             from_user<uint32_t>(l->object_ids) + l->object_count);
   for (uint32_t id : ids)
      if (!find_id(k->connectors, id) && !find_id(k->crtcs, id) && !find_id(k->planes, id))
         return ENOENT;
   // A lease is a further open file on the same device. The lessee flag limits it to lease_objects
   // and lets it act as master over them.
   auto lease = std::make_unique<render_file>();
   lease->device = f->device;
   lease->serial = ++st().files_opened;
   lease->primary = true;
   lease->lessee = true;
   lease->lease_objects = ids;
   lease->contexts[0] = new_context(dev_of(f));
   // The descriptor is bound to the raw pointer while the unique_ptr still owns the lease. On
   // failure the lease is destroyed on return; on success it moves to st().objects, and its
   // address stays the same.
   const int fd = make_socket_object(lease.get(), SOCK_SEQPACKET);
   if (fd < 0)
      return ENOMEM;
   if (!(l->flags & O_CLOEXEC))
      fcntl(fd, F_SETFD, 0);
   st().objects.push_back(std::move(lease));
   l->fd = uint32_t(fd);
   l->lessee_id = k->next_id++;
   return 0;
}

// The result says whether the word was understood, and the switch itself goes to out, which is
// left alone for an unknown word.
bool parse_on(const std::string &v, bool *out)
{
   if (v == "on" || v == "yes" || v == "true" || v == "1")
      return *out = true, true;
   if (v == "off" || v == "no" || v == "false" || v == "0")
      return *out = false, true;
   return false;
}

bool parse_u64(const std::string &v, uint64_t *out)
{
   char *end = nullptr;
   errno = 0;
   // Base 0 lets the prefix decide: "0x10" is 16 and "010" is 8. The test below also refuses empty
   // text, overflow and trailing characters.
   const unsigned long long n = strtoull(v.c_str(), &end, 0);
   if (v.empty() || errno || *end)
      return false;
   *out = n;
   return true;
}

// Every character of seps separates, and empty pieces are dropped, so "XR24, AR24" split at comma
// and space gives two words.
std::vector<std::string> words(const std::string &s, const char *seps)
{
   std::vector<std::string> out;
   std::string cur;
   for (char ch : s) {
      if (strchr(seps, ch)) {
         if (!cur.empty())
            out.push_back(cur);
         cur.clear();
      } else {
         cur += ch;
      }
   }
   if (!cur.empty())
      out.push_back(cur);
   return out;
}

} // namespace

// The pointer leads into the list, so writing through it changes the property; it stays valid only
// while the list is not changed.
uint64_t *kms_props::find(uint32_t prop)
{
   for (auto &p : list)
      if (p.first == prop)
         return &p.second;
   return nullptr;
}

kms_device *kms_of(int device)
{
   auto it = st().kms.find(device);
   return it == st().kms.end() ? nullptr : it->second.get();
}

// Every device is rebuilt from scratch, so earlier ids, commits and master no longer apply. The
// key is the index in the scenario, and a device without kms enabled gets no entry.
void kms_scenario_loaded()
{
   state &s = st();
   s.kms.clear();
   for (size_t i = 0; i < s.scn.devices.size(); i++)
      if (s.scn.devices[i].kms.enabled)
         s.kms[int(i)] = build_device(s.scn.devices[i]);
   s.kms_changed.notify_all();
}

// The first file to open the device becomes master without asking, as with a real primary node.
void kms_file_opened(render_file *f)
{
   kms_device *k = kms_of(f->device);
   if (k && !k->master && !k->taken)
      k->master = f;
}

// Removes every reference the device holds to the closing file, so that no later event or
// ownership test meets a dead pointer. Render nodes leave no such traces.
void kms_file_closed(render_file *f)
{
   kms_device *k = f->primary ? kms_of(f->device) : nullptr;
   if (!k)
      return;
   if (k->master == f)
      k->master = nullptr;
   // Otherwise korva_sim_kms_return_master would give master back to a file that is gone.
   if (k->taken_from == f)
      k->taken_from = nullptr;
   for (auto it = k->blobs.begin(); it != k->blobs.end();) {
      if (it->second.owner != f) {
         ++it;
      } else if (blob_in_use(k, it->first)) {
         // The blob is still set on a connector or CRTC, so it outlives its client and becomes the
         // kernel's.
         it->second.owner = nullptr;
         ++it;
      } else {
         it = k->blobs.erase(it);
      }
   }
   // The ids are gathered first because remove_fb erases from k->fbs, which would break a loop
   // running over it.
   std::vector<uint32_t> fbs;
   for (const auto &fb : k->fbs)
      if (fb.second.owner == f)
         fbs.push_back(fb.first);
   for (uint32_t id : fbs)
      remove_fb(k, id);
   for (kms_crtc &c : k->crtcs)
      c.flips.erase(std::remove_if(c.flips.begin(), c.flips.end(),
                                   [f](const kms_pending_flip &p) { return p.file == f; }),
                    c.flips.end());
   k->sequences.erase(std::remove_if(k->sequences.begin(), k->sequences.end(),
                                     [f](const kms_sequence_event &s) { return s.file == f; }),
                      k->sequences.end());
}

render_file::~render_file()
{
   kms_file_closed(this);
}

// This list and the cases of kms_ioctl must stay in step: a request listed only here would end
// there in EINVAL.
bool kms_request(unsigned long request)
{
   switch (request) {
   case DRM_IOCTL_MODE_GETRESOURCES: case DRM_IOCTL_MODE_GETCONNECTOR:
   case DRM_IOCTL_MODE_GETENCODER: case DRM_IOCTL_MODE_GETCRTC:
   case DRM_IOCTL_MODE_GETPLANERESOURCES: case DRM_IOCTL_MODE_GETPLANE:
   case DRM_IOCTL_MODE_GETPROPERTY: case DRM_IOCTL_MODE_OBJ_GETPROPERTIES:
   case DRM_IOCTL_MODE_GETPROPBLOB: case DRM_IOCTL_MODE_CREATEPROPBLOB:
   case DRM_IOCTL_MODE_DESTROYPROPBLOB: case DRM_IOCTL_MODE_ADDFB2: case DRM_IOCTL_MODE_RMFB:
   case DRM_IOCTL_MODE_ATOMIC: case DRM_IOCTL_MODE_SETPROPERTY:
   case DRM_IOCTL_MODE_OBJ_SETPROPERTY: case DRM_IOCTL_SET_CLIENT_CAP:
   case DRM_IOCTL_SET_MASTER: case DRM_IOCTL_DROP_MASTER: case DRM_IOCTL_AUTH_MAGIC:
   case DRM_IOCTL_CRTC_GET_SEQUENCE: case DRM_IOCTL_CRTC_QUEUE_SEQUENCE:
   case DRM_IOCTL_MODE_CREATE_LEASE:
      return true;
   default:
      return false;
   }
}

// False means the capability is not answered here, and value is then left unset.
bool kms_get_cap(render_file *f, uint64_t cap, uint64_t *value)
{
   if (!f->primary || !kms_of(f->device))
      return false;
   switch (cap) {
   case DRM_CAP_TIMESTAMP_MONOTONIC:
   case DRM_CAP_ADDFB2_MODIFIERS:
   case DRM_CAP_CRTC_IN_VBLANK_EVENT:
      *value = 1;
      return true;
   default:
      return false;
   }
}

int kms_ioctl(render_file *f, unsigned long request, void *arg)
{
   kms_device *k = f->primary ? kms_of(f->device) : nullptr;
   if (!k)
      return EACCES; // a render node: mode setting is not allowed there
   // Taking and dropping master carry no argument, so they are handled before the null check.
   if (request == DRM_IOCTL_SET_MASTER)
      return set_master(k, f);
   if (request == DRM_IOCTL_DROP_MASTER)
      return drop_master(k, f);
   if (!arg)
      return EFAULT;
   switch (request) {
   case DRM_IOCTL_MODE_GETRESOURCES: return get_resources(k, f, (drm_mode_card_res *)arg);
   case DRM_IOCTL_MODE_GETCONNECTOR: return get_connector(k, f, (drm_mode_get_connector *)arg);
   case DRM_IOCTL_MODE_GETENCODER: return get_encoder(k, (drm_mode_get_encoder *)arg);
   case DRM_IOCTL_MODE_GETCRTC: return get_crtc(k, f, (drm_mode_crtc *)arg);
   case DRM_IOCTL_MODE_GETPLANERESOURCES:
      return get_plane_resources(k, f, (drm_mode_get_plane_res *)arg);
   case DRM_IOCTL_MODE_GETPLANE: return get_plane(k, f, (drm_mode_get_plane *)arg);
   case DRM_IOCTL_MODE_GETPROPERTY: return get_property(k, (drm_mode_get_property *)arg);
   case DRM_IOCTL_MODE_OBJ_GETPROPERTIES:
      return get_object_properties(k, f, (drm_mode_obj_get_properties *)arg);
   case DRM_IOCTL_MODE_GETPROPBLOB: return get_blob(k, (drm_mode_get_blob *)arg);
   case DRM_IOCTL_MODE_CREATEPROPBLOB: return create_blob(k, f, (drm_mode_create_blob *)arg);
   case DRM_IOCTL_MODE_DESTROYPROPBLOB: return destroy_blob(k, f, (drm_mode_destroy_blob *)arg);
   case DRM_IOCTL_MODE_ADDFB2: return add_fb2(k, f, (drm_mode_fb_cmd2 *)arg);
   case DRM_IOCTL_MODE_RMFB: return rm_fb(k, f, (uint32_t *)arg);
   // Every commit is logged, failed ones included. The log keeps the latest 256 and drops the
   // oldest; the result is read back from it because log has been moved from.
   case DRM_IOCTL_MODE_ATOMIC: {
      korva_sim_kms_commit log;
      log.error = atomic_commit(k, f, (drm_mode_atomic *)arg, &log);
      k->commits.push_back(std::move(log));
      if (k->commits.size() > 256)
         k->commits.erase(k->commits.begin());
      return k->commits.back().error;
   }
   case DRM_IOCTL_MODE_SETPROPERTY: {
      auto *p = (drm_mode_connector_set_property *)arg;
      return set_property(k, f, p->connector_id, p->prop_id, p->value);
   }
   case DRM_IOCTL_MODE_OBJ_SETPROPERTY: {
      auto *p = (drm_mode_obj_set_property *)arg;
      return set_property(k, f, p->obj_id, p->prop_id, p->value);
   }
   case DRM_IOCTL_SET_CLIENT_CAP: return set_client_cap(f, (drm_set_client_cap *)arg);
   case DRM_IOCTL_AUTH_MAGIC: return auth_magic(k, f, (drm_auth *)arg);
   case DRM_IOCTL_CRTC_GET_SEQUENCE: return get_sequence(k, f, (drm_crtc_get_sequence *)arg);
   case DRM_IOCTL_CRTC_QUEUE_SEQUENCE: return queue_sequence(k, f, (drm_crtc_queue_sequence *)arg);
   case DRM_IOCTL_MODE_CREATE_LEASE: return create_lease(k, f, (drm_mode_create_lease *)arg);
   default: return EINVAL;
   }
}

// There are three outcomes: matched false means the key belongs to someone else, matched with true
// means it was stored, and matched with false means a bad value described in error.
bool set_kms_device_key(device_config *d, const std::string &key, const std::string &val,
                        std::string *error, bool *matched)
{
   *matched = true;
   kms_config &k = d->kms;
   bool b = false;
   uint64_t n = 0;
   if (key == "kms")
      return parse_on(val, &k.enabled) || (*error = "bad switch for kms", false);
   if (key == "kms_crtcs") {
      if (!parse_u64(val, &n) || n < 1 || n > 8)
         return *error = "kms_crtcs needs 1 to 8", false;
      k.crtcs = int(n);
      return true;
   }
   if (key == "plane_formats") {
      // A repeated key replaces the earlier list instead of adding to it. An empty list makes
      // build_device fall back to its three default formats.
      k.plane_formats.clear();
      for (const std::string &w : words(val, ", ")) {
         if (w.size() != 4)
            return *error = "bad format " + w, false;
         k.plane_formats.push_back(fourcc(w.c_str()));
      }
      return true;
   }
   if (key == "plane_in_formats")
      return parse_on(val, &k.in_formats) || (*error = "bad switch for plane_in_formats", false);
   if (key == "plane_missing") {
      k.plane_missing = words(val, ", ");
      return true;
   }
   if (key == "vblank_ns")
      return parse_u64(val, &k.vblank_ns) || (*error = "bad vblank_ns", false);
   if (key == "vblank_manual") {
      if (!parse_on(val, &b))
         return *error = "bad switch for vblank_manual", false;
      k.vblank_manual = b;
      return true;
   }
   if (key == "kms_event_limit") {
      if (!parse_u64(val, &n) || n > 4096)
         return *error = "bad kms_event_limit", false;
      k.event_limit = uint32_t(n);
      return true;
   }
   *matched = false;
   return false;
}

// Unlike the device keys, an unknown key is an error here, since there is no matched flag to pass
// it on.
bool set_kms_connector_key(kms_connector_config *c, const std::string &key,
                           const std::string &val, std::string *error)
{
   if (key == "connected")
      return parse_on(val, &c->connected) || (*error = "bad switch for connected", false);
   if (key == "hdr")
      return parse_on(val, &c->hdr) || (*error = "bad switch for hdr", false);
   if (key == "lit")
      return parse_on(val, &c->lit) || (*error = "bad switch for lit", false);
   if (key == "dpms")
      return parse_on(val, &c->dpms) || (*error = "bad switch for dpms", false);
   if (key == "vrr") {
      // The position in this array is the stored value, and build_device depends on it: 1 shows
      // the property as 0, 2 and up as 1, and 3 also enables VRR.
      const char *names[] = {"none", "off", "capable", "enabled"};
      for (int i = 0; i < 4; i++)
         if (val == names[i])
            return c->vrr = i, true;
      return *error = "bad vrr " + val, false;
   }
   if (key == "mm") {
      const auto w = words(val, " x");
      uint64_t a, b;
      if (w.size() != 2 || !parse_u64(w[0], &a) || !parse_u64(w[1], &b))
         return *error = "bad mm " + val, false;
      c->mm_width = uint32_t(a);
      c->mm_height = uint32_t(b);
      return true;
   }
   if (key == "mode") {
      // hdisplay vdisplay clock htotal vtotal [preferred] [vscan=N] [flags=N]
      const auto w = words(val, " ");
      uint64_t v[5];
      if (w.size() < 5)
         return *error = "bad mode " + val, false;
      // The clock, third in the line, may use 32 bits; the sizes and totals must fit the 16-bit
      // fields they are cast to.
      for (int i = 0; i < 5; i++)
         if (!parse_u64(w[size_t(i)], &v[i]) || v[i] > (i == 2 ? UINT32_MAX : 65535))
            return *error = "bad mode " + val, false;
      kms_mode_config m;
      m.hdisplay = uint16_t(v[0]);
      m.vdisplay = uint16_t(v[1]);
      m.clock = uint32_t(v[2]);
      m.htotal = uint16_t(v[3]);
      m.vtotal = uint16_t(v[4]);
      // make_mode divides total minus display into sync positions, and a negative difference would
      // wrap in its 16-bit fields.
      if (m.htotal < m.hdisplay || m.vtotal < m.vdisplay)
         return *error = "mode totals below the display size: " + val, false;
      for (size_t i = 5; i < w.size(); i++) {
         uint64_t x;
         if (w[i] == "preferred")
            m.preferred = true;
         else if (w[i].rfind("vscan=", 0) == 0 && parse_u64(w[i].substr(6), &x) && x < 65536)
            m.vscan = uint16_t(x);
         else if (w[i].rfind("flags=", 0) == 0 && parse_u64(w[i].substr(6), &x))
            m.flags = uint32_t(x);
         else
            return *error = "bad mode option " + w[i], false;
      }
      // Modes keep the order of the scenario, and a lit connector starts in the first one.
      c->modes.push_back(m);
      return true;
   }
   *error = "unknown connector key " + key;
   return false;
}

} // namespace ksim

using namespace ksim;

// Returns a copy made under the lock, so the caller can read it while further commits arrive. An
// unknown device gives an empty list.
std::vector<korva_sim_kms_commit> korva_sim_kms_commits(int device)
{
   std::lock_guard<std::mutex> held(st().lock);
   kms_device *k = kms_of(device);
   return k ? k->commits : std::vector<korva_sim_kms_commit>{};
}

void korva_sim_kms_commits_clear(int device)
{
   std::lock_guard<std::mutex> held(st().lock);
   if (kms_device *k = kms_of(device))
      k->commits.clear();
}

// The order is that of creation, so entry i matches connector, CRTC or plane i of the scenario.
template <typename T> static std::vector<uint32_t> ids_of(const std::vector<T> &v)
{
   std::vector<uint32_t> out;
   for (const T &x : v)
      out.push_back(x.id);
   return out;
}

std::vector<uint32_t> korva_sim_kms_connectors(int device)
{
   std::lock_guard<std::mutex> held(st().lock);
   kms_device *k = kms_of(device);
   return k ? ids_of(k->connectors) : std::vector<uint32_t>{};
}

std::vector<uint32_t> korva_sim_kms_crtcs(int device)
{
   std::lock_guard<std::mutex> held(st().lock);
   kms_device *k = kms_of(device);
   return k ? ids_of(k->crtcs) : std::vector<uint32_t>{};
}

std::vector<uint32_t> korva_sim_kms_planes(int device)
{
   std::lock_guard<std::mutex> held(st().lock);
   kms_device *k = kms_of(device);
   return k ? ids_of(k->planes) : std::vector<uint32_t>{};
}

bool korva_sim_kms_prop(int device, uint32_t object, const char *name, uint64_t *value)
{
   std::lock_guard<std::mutex> held(st().lock);
   kms_device *k = kms_of(device);
   if (!k)
      return false;
   // A stand-alone client with both capabilities is used for the lookup, so that planes are found
   // too.
   render_file all;
   all.universal_planes = all.atomic = true;
   uint32_t type;
   kms_props *props = object_props(k, &all, object, &type);
   if (!props)
      return false;
   for (const auto &p : props->list) {
      if (prop_def(k, p.first)->name == name) {
         *value = p.second;
         return true;
      }
   }
   return false;
}

// Counts only blobs that a client still owns. IN_FORMATS, the console's mode and blobs kept alive
// by a property after their client let go are left out.
int korva_sim_kms_blob_count(int device)
{
   std::lock_guard<std::mutex> held(st().lock);
   kms_device *k = kms_of(device);
   int n = 0;
   if (k)
      for (const auto &b : k->blobs)
         n += b.second.owner != nullptr;
   return n;
}

int korva_sim_kms_fb_count(int device)
{
   std::lock_guard<std::mutex> held(st().lock);
   kms_device *k = kms_of(device);
   int n = 0;
   if (k)
      for (const auto &fb : k->fbs)
         n += fb.second.owner != nullptr;
   return n;
}

std::vector<uint8_t> korva_sim_kms_blob(int device, uint32_t id)
{
   std::lock_guard<std::mutex> held(st().lock);
   kms_device *k = kms_of(device);
   if (!k || !k->blobs.count(id))
      return {};
   return k->blobs[id].data;
}

// The holder is remembered so that it can get master back. A second call does nothing; otherwise
// it would overwrite taken_from with null.
void korva_sim_kms_take_master(int device)
{
   std::lock_guard<std::mutex> held(st().lock);
   kms_device *k = kms_of(device);
   if (!k || k->taken)
      return;
   k->taken = true;
   k->taken_from = k->master;
   k->master = nullptr;
}

void korva_sim_kms_return_master(int device)
{
   std::lock_guard<std::mutex> held(st().lock);
   kms_device *k = kms_of(device);
   if (!k || !k->taken)
      return;
   k->taken = false;
   // If the earlier holder was closed in the meantime, this is null and master is free for the
   // next file.
   k->master = k->taken_from;
   k->taken_from = nullptr;
}

// Each entry lists clock, hdisplay, htotal, vdisplay and vtotal, an order different from the
// scenario's mode key. Entries with fewer than five numbers are skipped, and preferred goes only
// to entry 0. A CRTC that is already lit keeps its mode.
void korva_sim_kms_set_connector(int device, int index, bool connected,
                                 const std::vector<std::vector<uint32_t>> &modes)
{
   std::lock_guard<std::mutex> held(st().lock);
   kms_device *k = kms_of(device);
   if (!k || index < 0 || size_t(index) >= k->connectors.size())
      return;
   kms_connector &c = k->connectors[size_t(index)];
   c.connected = connected;
   c.modes.clear();
   for (size_t i = 0; i < modes.size(); i++) {
      if (modes[i].size() < 5)
         continue;
      kms_mode_config m;
      m.clock = modes[i][0];
      m.hdisplay = uint16_t(modes[i][1]);
      m.htotal = uint16_t(modes[i][2]);
      m.vdisplay = uint16_t(modes[i][3]);
      m.vtotal = uint16_t(modes[i][4]);
      m.preferred = i == 0;
      c.modes.push_back(make_mode(m));
   }
}
