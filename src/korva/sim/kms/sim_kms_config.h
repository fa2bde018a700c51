// What a scenario says about a device's display side: whether it has a primary node with a
// mode-setting device, its CRTCs and planes, and its connectors with their modes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace ksim {

// One display mode as a scenario gives it; the sync timings follow from the totals.
struct kms_mode_config {
   uint32_t clock = 0; // kHz
   uint16_t hdisplay = 0, htotal = 0, vdisplay = 0, vtotal = 0, vscan = 0;
   uint32_t flags = 0;
   bool preferred = false;
};

struct kms_connector_config {
   bool connected = true;
   std::vector<kms_mode_config> modes;
   bool hdr = false;         // "HDR_OUTPUT_METADATA" and "Colorspace"
   int vrr = 0;              // 0 no "vrr_capable", 1 not capable, 2 capable, 3 capable and enabled
   uint32_t mm_width = 0, mm_height = 0;
   bool lit = false;         // the console lights it: its CRTC is active with the first mode
   bool dpms = true;         // has a "DPMS" property
};

struct kms_config {
   bool enabled = false;     // the device has a primary node /dev/dri/card<n>
   int crtcs = 1;            // one primary plane each
   std::vector<uint32_t> plane_formats; // fourcc codes; empty: XR24, AR24, XR30
   bool in_formats = true;   // planes carry "IN_FORMATS"
   std::vector<std::string> plane_missing; // plane properties left out
   uint64_t vblank_ns = 0;   // vblank period of every CRTC; 0: from the CRTC's mode
   bool vblank_manual = false; // vblanks happen only when a test asks for one
   uint32_t event_limit = 64; // queued sequence events per file before ENOMEM
   std::vector<kms_connector_config> connectors;
};

} // namespace ksim
