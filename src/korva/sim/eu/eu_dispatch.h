// A GPGPU walker's dispatch on korva-sim's execution units: every thread group of the walk, its
// threads started with the compute payload (the thread header in g0 with the group ids, then
// the cross-thread and the thread's own constants from CURBE), run until they end, with shared
// local memory and a barrier per group; their messages reach the data port through the binding
// table and the surface states in memory, and the gateway.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "korva/sim/eu/eu.h"
#include "korva/sim/korva_sim.h"

// A surface state as the data port reads it (the fields of RENDER_SURFACE_STATE it uses).
struct ksim_eu_surface {
   uint32_t type = 7;   // 0 1D, 1 2D, 2 3D, 3 cube, 4 buffer, 7 null
   uint32_t format = 0; // the surface format code
   uint64_t base = 0;
   uint32_t width = 0, height = 0, depth = 0; // as the state holds them (each minus one)
   uint32_t pitch = 0;                        // minus one
   uint32_t tiling = 0;                       // 0 linear, 1 W, 2 X, 3 Y
   uint32_t qpitch = 0;                       // generation 8: array pitch in rows / 4 units
   bool array = false;                        // Surface Array
   uint32_t min_array_element = 0;
   uint32_t array_pitch_rows = 0;             // rows from one array layer to the next
   uint32_t mip_count = 0;                    // MIP Count / LOD
   uint32_t min_lod = 0;                      // Surface Min LOD
   float resource_min_lod = 0;                // Resource Min LOD: the view's lowest LOD past Surface Min LOD
   uint32_t halign = 4, valign = 2;           // the image alignment, in texels
   uint32_t samples = 1;                      // 1 << Number of Multisamples
   // The samples of a multisampled surface lie side by side in a grid of samples (depth and
   // stencil buffers, Multisampled Surface Storage Format 1), not each in a layer of its own.
   bool interleaved = false;
   bool slabs_3d = false;                     // a 3D surface lays its levels out as generation 7 does
   uint16_t channel_selects = 0x7654;         // red, green, blue, alpha selects (qsf_swizzle)
   uint8_t clear_color = 0;                   // the Red to Alpha Clear Color bits, red in bit 0
   // The bit-6 swizzle the memory applies to this surface's tiling, in the kernel's numbering
   // (0 none, 1 bit 9, 2 bits 9 and 10, 3 bits 9 and 11, 4 bits 9, 10 and 11; 6 and 7 as 1 and
   // 2, the physical bit 17 they add being unknown here).
   uint8_t bit6_swizzle = 0;

   bool operator==(const ksim_eu_surface &) const = default;
};

// A sampler state as the sampler reads it (the fields of SAMPLER_STATE it uses).
struct ksim_eu_sampler {
   uint32_t min_filter = 0, mag_filter = 0; // 0 nearest, 1 linear, 2 anisotropic
   uint32_t address[3] = {0, 0, 0};         // TCX, TCY, TCZ: 0 wrap, 1 mirror, 2 clamp, ...
   uint32_t mip_filter = 0;                 // 0 none, 1 nearest, 3 linear
   uint32_t max_anisotropy = 2;             // Maximum Anisotropy as the ratio, 2 to 16 (2:1 to 16:1)
   float lod_bias = 0;                      // Texture LOD Bias
   float min_lod = 0, max_lod = 0;          // Min LOD and Max LOD
   float base_level = 0;                    // Base Mip Level
   bool lod_preclamp = false; // the LOD is held within Min and Max LOD before the min/mag choice
   bool non_normalized = false;
   uint32_t shadow_function = 0; // the comparison that fails a texel: 0 always, 1 never, 2 less, ...
   bool cube_override = false;   // Cube Surface Control Mode: cube maps filter across their faces
   uint32_t border_color = 0; // offset from the dynamic-state base of SAMPLER_BORDER_COLOR_STATE
   // Where in it the four words for integer formats lie (bytes; the float ones lie at 0).
   uint32_t border_integer_offset = 0;
};

struct ksim_eu_dispatch {
   const ksim_eu_device *device = nullptr;
   korva_sim_cs_read_fn read = nullptr;
   korva_sim_cs_write_fn write = nullptr;
   void *user = nullptr;
   uint64_t addr_mask = UINT32_MAX;
   // The memory read and write reach, as host memory (null: every access calls them).
   const korva_sim_cs_memory_map *map = nullptr;
   uint64_t kernel = 0;          // GPU address of the kernel's first instruction
   uint64_t general_base = 0;    // the general-state base (stateless and scratch accesses)
   uint64_t binding_table = 0;   // GPU address of the binding table
   uint64_t surface_base = 0;    // binding-table entries are offsets from it
   uint32_t binding_table_entries = 0;
   uint32_t sampler_state = 0;   // offset from the dynamic-state base
   uint64_t dynamic_base = 0;    // the dynamic-state base (sampler states)
   uint32_t simd = 8;            // 8, 16 or 32
   uint32_t threads = 1;         // per group
   uint32_t right_mask = 0xff;   // the channel enables of a group's last thread
   uint32_t group_start[3] = {0, 0, 0};
   uint32_t groups[3] = {1, 1, 1};
   const std::vector<uint32_t> *curbe = nullptr;
   uint32_t cross_thread_regs = 0, per_thread_regs = 0;
   uint32_t slm_bytes = 0;
   bool barrier = false;
   uint64_t scratch_base = 0;     // offset from the general-state base
   uint32_t scratch_per_thread = 0;
   uint64_t cycle_limit = 1u << 24; // instructions of all threads of the dispatch
   // Reads the surface state at an offset from the surface-state base; false with error.
   bool (*surface)(void *user, uint64_t address, ksim_eu_surface *out, std::string *error) = nullptr;
   // Reads the sampler state at a GPU address; false with error.
   bool (*sampler)(void *user, uint64_t address, ksim_eu_sampler *out, std::string *error) = nullptr;
   // The dwords surface and sampler read at their address, whose state follows from them (for
   // the dispatch): a host thread keeps what it read for a dispatch and takes it again while
   // memory holds the same dwords there (0: every access calls them).
   uint32_t surface_state_dwords = 0, sampler_state_dwords = 0;
};

// Runs the dispatch; false with error (the instruction, or the message, that stopped it).
// *cycles: the instructions run.
bool ksim_eu_dispatch_run(const ksim_eu_dispatch &d, uint64_t *cycles, std::string *error);

// The shared-local-memory bytes of an interface descriptor's size code.
uint32_t ksim_eu_slm_bytes(int verx10, uint32_t code);
