// korva-sim's mode-setting device, as tests see it: what atomic commits asked for, the objects'
// property values, the blobs and framebuffers alive, and the controls a test holds over the
// display side (vblanks, DRM master taken by another client, connectors changing).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// One property an atomic commit set: the object, its type (0xc0c0c0c0 connector, 0xcccccccc
// CRTC, 0xeeeeeeee plane), the property's name and the value.
struct korva_sim_kms_prop_set {
   uint32_t object = 0;
   uint32_t object_type = 0;
   std::string name;
   uint64_t value = 0;
};

// An atomic commit as the kernel received it, with its answer (0 or a positive errno).
struct korva_sim_kms_commit {
   uint32_t flags = 0;
   uint64_t user_data = 0;
   std::vector<korva_sim_kms_prop_set> props;
   int error = 0;
};

// The commits of a device's mode-setting device so far (oldest first), and clearing them.
std::vector<korva_sim_kms_commit> korva_sim_kms_commits(int device);
void korva_sim_kms_commits_clear(int device);

// The object ids of a device, in the order the resources list them.
std::vector<uint32_t> korva_sim_kms_connectors(int device);
std::vector<uint32_t> korva_sim_kms_crtcs(int device);
std::vector<uint32_t> korva_sim_kms_planes(int device);

// The current value of a named property of an object; false when the object lacks it.
bool korva_sim_kms_prop(int device, uint32_t object, const char *name, uint64_t *value);

// Property blobs and framebuffers made by clients and not yet destroyed.
int korva_sim_kms_blob_count(int device);
int korva_sim_kms_fb_count(int device);
// The bytes of a blob; empty when there is none.
std::vector<uint8_t> korva_sim_kms_blob(int device, uint32_t id);

// One vblank on every active CRTC of the device (scenarios with `vblank_manual`), delivering the
// events it completes.
void korva_sim_kms_vblank(int device);
// The vblank count of a CRTC.
uint64_t korva_sim_kms_vblank_count(int device, uint32_t crtc);

// Another client takes DRM master away (a console switch); returning it gives it back to the
// descriptor that held it, when that is still open.
void korva_sim_kms_take_master(int device);
void korva_sim_kms_return_master(int device);

// Changes a connector (by index) as a hot-plug would: connected or not, and the modes it reports
// as {clock kHz, hdisplay, htotal, vdisplay, vtotal}; the first is preferred.
void korva_sim_kms_set_connector(int device, int index, bool connected,
                                 const std::vector<std::vector<uint32_t>> &modes);
