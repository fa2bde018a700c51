// What the command streamer's files share: a packet being carried out, the run's state, and
// the fields of commands and state structures found by their names in the hardware
// descriptions (sim_cs.cpp); the draws that rasterise build on them (sim_cs_raster.cpp).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "korva/sim/eu/eu_dispatch.h"
#include "korva/sim/korva_sim.h"

namespace ksim {
struct sim_command;
struct sim_struct;
} // namespace ksim

namespace ksim::cs {

struct packet {
   const sim_command *c;
   const uint32_t *dw;
   uint32_t n;
   uint64_t address;
};

struct run_state {
   int verx10;
   korva_sim_cs_machine *m;
   korva_sim_cs_read_fn read;
   korva_sim_cs_write_fn write;
   void *user;
   uint64_t addr_mask;
   std::string *error;
};

std::string hex(uint64_t v);
// A field's value (0 when the command has no such field or the instance ends before it);
// in_place keeps an address or offset where it lies, with its low bits 0.
uint64_t value(const packet &p, const char *name, uint32_t entry_dword = 0);
uint64_t in_place(const packet &p, const char *name, uint32_t entry_dword = 0);
const sim_struct *find_struct(int verx10, const char *name);
uint32_t struct_dwords(const sim_struct *st);
// A field of a structure instance of n dwords (0 when the structure has no such field).
uint64_t struct_field(const sim_struct *st, const uint32_t *dw, uint32_t n, const char *name,
                      bool address = false);
// A field of the latest instance of a state command (0 without one).
uint64_t state_field(run_state &s, const std::string &command, const char *field_name,
                     bool address = false);
bool has_state(run_state &s, const std::string &command);
uint32_t reg(run_state &s, uint32_t offset);
void set_reg(run_state &s, uint32_t offset, uint32_t v);
uint64_t reg64(run_state &s, uint32_t offset);
void set_reg64(run_state &s, uint32_t offset, uint64_t v);
bool mem_read(run_state &s, uint64_t address, uint32_t *out, uint32_t count);
bool mem_write(run_state &s, uint64_t address, const uint32_t *data, uint32_t count);
// A vertex element (its two dwords of VERTEX_ELEMENT_STATE) with the state of the vertex buffer
// it reads, decoded once so that a draw fetches every vertex without looking state up again.
struct vertex_element {
   uint32_t format = 0, channels = 0, offset = 0;
   uint32_t control[4] = {0, 0, 0, 0};
   bool buffer = false; // a bound buffer that is not the null buffer
   bool per_instance = false;
   uint32_t step_rate = 0;
   uint64_t start = 0, bytes = 0, pitch = 0;
};
// The elements of the latest 3DSTATE_VERTEX_ELEMENTS, decoded (none without one).
std::vector<vertex_element> decode_vertex_elements(run_state &s);
// The element of a vertex and instance, with its component controls applied; false with
// *s.error for a format korva-sim does not fetch.
bool fetch_element(run_state &s, const vertex_element &e, uint32_t vertex, uint32_t instance, uint32_t out[4]);
const ksim_eu_device *eu_device(int verx10);
// The walker's and the pixel shader's access to GPU memory and states through the run.
struct eu_memory {
   run_state *s;
};
bool eu_read(void *user, uint64_t address, uint32_t *out, uint32_t count);
bool eu_write(void *user, uint64_t address, const uint32_t *data, uint32_t count);
bool eu_surface(void *user, uint64_t address, ksim_eu_surface *out, std::string *error);
bool eu_sampler(void *user, uint64_t address, ksim_eu_sampler *out, std::string *error);

// A RECTLIST draw: its rectangles through the pixel pipeline (sim_cs_raster.cpp).
bool draw_rectangles(run_state &s, korva_sim_cs_draw *d);
// The half-open rectangle {x0, y0, x1, y1} cut to scissor rectangle 0.
void clip_to_scissor(run_state &s, int32_t rect[4]);

// Depth and stencil buffers (sim_cs_depth.cpp): 3DSTATE_WM_HZ_OP, and the depth clear and
// stencil writes of the rectangle {x0, y0, x1, y1} drawn into layer `layer`. Every texel a
// fill writes takes one of the machine's cycle limit: the operation's own for 3DSTATE_WM_HZ_OP,
// the draw's *budget for a rectangle.
bool hz_op(run_state &s, const packet &p);
bool depth_stencil_rect(run_state &s, const int32_t rect[4], uint32_t layer, bool has_ps, uint64_t *budget);

// Pipeline statistics (sim_cs_statistics.cpp): the primitives of `vertices` vertices of a
// topology, and what a draw adds to the statistics registers.
uint64_t primitive_count(uint32_t topology, uint32_t vertices);
void advance_statistics(run_state &s, const korva_sim_cs_draw &d);

} // namespace ksim::cs
