// The simulated mode-setting device of one GPU (sim_kms*.cpp): its objects and properties, the
// blobs and framebuffers clients made, DRM master, leases, vblank counting and the events the
// kernel writes to a primary node's descriptor.
#pragma once

#include <drm.h>
#include <drm_mode.h>

#include <map>
#include <string>
#include <vector>

#include "korva/sim/korva_sim_kms.h"
#include "korva/sim/kernel/sim_internal.h"

namespace ksim {

struct kms_prop_def {
   uint32_t id = 0;
   std::string name;
   uint32_t flags = 0;                  // DRM_MODE_PROP_*
   std::vector<uint64_t> values;        // range bounds, or the object type
   std::vector<std::pair<uint64_t, std::string>> enums;
};

// Properties of one object: {property id, value} in the order the kernel lists them.
struct kms_props {
   std::vector<std::pair<uint32_t, uint64_t>> list;
   uint64_t *find(uint32_t prop);
};

struct kms_connector {
   uint32_t id = 0, encoder = 0; // the current encoder, 0 when none
   bool connected = true;
   std::vector<drm_mode_modeinfo> modes;
   uint32_t mm_width = 0, mm_height = 0;
   kms_props props;
};

struct kms_encoder {
   uint32_t id = 0, crtc = 0, possible_crtcs = 0;
};

struct kms_pending_flip {
   render_file *file;
   uint64_t user_data;
};

struct kms_crtc {
   uint32_t id = 0;
   uint32_t fb = 0;
   bool active = false;
   drm_mode_modeinfo mode = {};
   bool mode_valid = false;
   kms_props props;
   // Vblank counting: while active, the count advances once a period from `epoch_ns`.
   uint64_t seq = 0, last_ns = 0, epoch_ns = 0, epoch_seq = 0;
   std::vector<kms_pending_flip> flips; // page-flip events due at the next vblank
};

struct kms_plane {
   uint32_t id = 0, crtc = 0, fb = 0, possible_crtcs = 0;
   std::vector<uint32_t> formats;
   kms_props props;
};

struct kms_blob {
   std::vector<uint8_t> data;
   render_file *owner = nullptr; // null: made by the kernel
};

struct kms_fb {
   drm_mode_fb_cmd2 cmd = {};
   render_file *owner = nullptr;
};

struct kms_sequence_event {
   render_file *file;
   uint32_t crtc;
   uint64_t seq;
   uint64_t user_data;
};

struct kms_device {
   kms_config cfg;
   uint32_t next_id = 1;
   std::map<uint32_t, kms_prop_def> props;
   std::vector<kms_connector> connectors;
   std::vector<kms_encoder> encoders;
   std::vector<kms_crtc> crtcs;
   std::vector<kms_plane> planes;
   std::map<uint32_t, kms_blob> blobs;
   std::map<uint32_t, kms_fb> fbs;
   render_file *master = nullptr;
   bool taken = false;                 // another client holds master
   render_file *taken_from = nullptr;  // who held it before
   std::vector<kms_sequence_event> sequences;
   std::vector<korva_sim_kms_commit> commits;
};

kms_device *kms_of(int device);
// Whether a request belongs to mode setting (answered on primary nodes only).
bool kms_request(unsigned long request);
// A mode-setting request on a primary node (0 or a positive errno); held lock.
int kms_ioctl(render_file *f, unsigned long request, void *arg);
// The capabilities only a primary node reports; false when the capability is not one of them.
bool kms_get_cap(render_file *f, uint64_t cap, uint64_t *value);
// Rebuilds every device's mode-setting state for the loaded scenario.
void kms_scenario_loaded();
// A primary node opened: the first one becomes DRM master, as with the kernel.
void kms_file_opened(render_file *f);
// A primary node closed: it gives up master, its blobs, framebuffers and pending events.
void kms_file_closed(render_file *f);
bool set_kms_device_key(device_config *d, const std::string &key, const std::string &val,
                        std::string *error, bool *matched);
bool set_kms_connector_key(kms_connector_config *c, const std::string &key,
                           const std::string &val, std::string *error);

// Vblanks (sim_kms_vblank.cpp), held lock: brings a CRTC's count up to now and delivers what
// became due; wakes the vblank thread after new events were queued.
uint64_t kms_now_ns();
void kms_crtc_advance(kms_device *k, kms_crtc *c, uint64_t now);
void kms_crtc_activate(kms_device *k, kms_crtc *c);
void kms_deliver(kms_device *k, kms_crtc *c);
void kms_events_queued();
uint64_t kms_period_ns(const kms_device *k, const kms_crtc *c);
// Writes one event to a primary node's descriptor.
void kms_write_event(render_file *f, const void *event, size_t size);

} // namespace ksim
