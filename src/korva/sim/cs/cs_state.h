// What the command streamer's files share: a packet being carried out, the run's state, the
// fields of commands and state structures found by their ids in the tables generated from the
// hardware descriptions (cs_fields.cpp), the commands carried out (cs_batch.cpp, cs_mi.cpp, cs_draw.cpp,
// cs_walker.cpp) and the 3D state in force (cs_gfx_state.cpp); the 3D pipeline's stages
// (gfx/pipeline.h) build on them.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "korva/sim/eu/eu_dispatch.h"
#include "korva/sim/korva_sim.h"
#include "korva/sim/sim_commands.h"

namespace ksim::cs {

// The registers the command streamer itself reads and writes.
constexpr uint32_t PREDICATE_RESULT = 0x2418, TIMESTAMP = 0x2358;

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
   const korva_sim_cs_memory_map *map; // the same memory as read and write reach, or null
};

std::string hex(uint64_t v);
// The row of sim_generations that describes a generation (-1 for none).
int generation_row(int verx10);
// A field's value (0 when the command has no such field or the instance ends before it);
// in_place keeps an address or offset where it lies, with its low bits 0. Fields are named by
// their ids (fid::COMMAND::field).
uint64_t value(const packet &p, uint16_t field_id, uint32_t entry_dword = 0);
uint64_t in_place(const packet &p, uint16_t field_id, uint32_t entry_dword = 0);
const sim_struct *find_struct(int verx10, sim_struct_id id);
uint32_t struct_dwords(const sim_struct *st);
// A field of a structure instance of n dwords (0 when the structure has no such field).
uint64_t struct_field(const sim_struct *st, const uint32_t *dw, uint32_t n, uint16_t field_id,
                      bool address = false);
// A field of the latest instance of the state command it belongs to (0 without one).
uint64_t state_field(run_state &s, uint16_t field_id, bool address = false);
// The latest instance of a state command (nullptr without one), and whether there is one.
const std::vector<uint32_t> *latest_state(run_state &s, sim_command_id id);
bool has_state(run_state &s, sim_command_id id);
uint32_t reg(run_state &s, uint32_t offset);
// Samples the TIMESTAMP counter, as a read of its low word does.
uint64_t read_timestamp(run_state &s);
void set_reg(run_state &s, uint32_t offset, uint32_t v);
uint64_t reg64(run_state &s, uint32_t offset);
// The 64-bit count of samples that passed the depth and stencil tests, which PIPE_CONTROL's
// Write PS Depth Count stores.
constexpr uint32_t PS_DEPTH_COUNT = 0x2350;
void set_reg64(run_state &s, uint32_t offset, uint64_t v);
// count dwords of GPU memory (the address kept to the address space) through the run's memory
// map, else its read and write calls; false (saying nothing) where no buffer holds them.
bool run_read(run_state &s, uint64_t address, uint32_t *out, uint32_t count);
bool run_write(run_state &s, uint64_t address, const uint32_t *data, uint32_t count);
// The same, with the reason in *s.error.
bool mem_read(run_state &s, uint64_t address, uint32_t *out, uint32_t count);
bool mem_write(run_state &s, uint64_t address, const uint32_t *data, uint32_t count);
const ksim_eu_device *eu_device(int verx10);
// The walker's and the pixel shader's access to GPU memory and states through the run.
struct eu_memory {
   run_state *s;
};
// Points a dispatch's memory access and state readers at the run (through mem, which must
// outlive the dispatch).
void eu_memory_of(run_state &s, eu_memory *mem, ksim_eu_dispatch *e);
bool eu_read(void *user, uint64_t address, uint32_t *out, uint32_t count);
bool eu_write(void *user, uint64_t address, const uint32_t *data, uint32_t count);
bool eu_surface(void *user, uint64_t address, ksim_eu_surface *out, std::string *error);
bool eu_sampler(void *user, uint64_t address, ksim_eu_sampler *out, std::string *error);
// Rows from one array layer to the next of a generation-7 surface whose first level is
// height_m1 + 1 rows high (cs_surface_states.cpp).
uint32_t gfx7_array_pitch_rows(uint32_t height_m1, bool tight, uint32_t valign);

// The batch's commands (cs_batch.cpp, cs_mi.cpp): the generation's command table, a header's
// command and length, and the commands beyond plain loads and stores.
const sim_generation *generation(int verx10);
const sim_command *find_command(const sim_generation *gen, uint32_t engine, uint32_t h);
const sim_command *gen_command(int verx10, sim_command_id id);
const sim_field *field(const sim_command *c, uint16_t field_id);
uint32_t measure(const sim_command &c, uint32_t h, std::string *error);
bool predicate(run_state &s);
bool write64(run_state &s, uint64_t address, uint64_t v);
bool report_perf_count(run_state &s, const packet &p);
bool mi_math(run_state &s, const packet &p);
bool mi_predicate(run_state &s, const packet &p);
bool semaphore_holds(run_state &s, const packet &p, bool *holds);
bool post_sync(run_state &s, const packet &p);
bool pak_bitstream(run_state &s, const packet &p);

// Draws and walkers (cs_draw.cpp, cs_walker.cpp): the record of a 3DPRIMITIVE or GPGPU_WALKER,
// the walker's run, and the commands that set the compute state.
bool draw(run_state &s, const packet &p, bool walker);
bool run_walker(run_state &s, const packet &p, korva_sim_cs_draw *d);
bool compute_state(run_state &s, const packet &p);
bool read_dynamic(run_state &s, uint64_t offset, uint64_t bytes, std::vector<uint32_t> *out);

// The 3D state (cs_gfx_state.cpp): the latest instance of each state command, and the tables
// a draw reads through the pointers in force.
void record_gfx_state(run_state &s, const packet &p);
// A record of the 3D state in force for the draws until the next state command: a copy of g in
// a record that draws of earlier batches held and have all let go of, where there is one (its
// maps' nodes and vectors taking g's values in place), so that recording the state for a draw
// and letting go of it again do not allocate and free every command's copy.
std::shared_ptr<const korva_sim_gfx_state> recorded_gfx_state(const korva_sim_gfx_state &g);
std::vector<uint32_t> read_state(run_state &s, uint64_t address, uint32_t count);
// The state commands of one shader stage and the fields of them a draw reads.
struct stage_commands {
   sim_command_id stage, binding_table_pointers, sampler_state_pointers, constants;
   uint16_t binding_table_entry_count, sampler_count, binding_table_pointer, sampler_state_pointer,
      scratch_space_base_pointer;
};
// By stage, in the order of stage_index.
enum stage_index { STAGE_VS, STAGE_HS, STAGE_DS, STAGE_GS, STAGE_PS };
extern const stage_commands stage_state[5];
void read_draw_tables(run_state &s, korva_sim_draw_tables *t);

// Pipeline statistics (cs_statistics.cpp): the primitives of `vertices` vertices of a
// topology, and what a draw adds to the statistics registers.
uint64_t primitive_count(uint32_t topology, uint32_t vertices);
void advance_statistics(run_state &s, const korva_sim_cs_draw &d, bool walker);

} // namespace ksim::cs
