// Stream output of the last geometry stage's vertices as a draw's pipeline hands them on
// (stream_output.cpp): each stream's vertices are assembled into the primitives of the
// topology that reaches it and written whole through the stream's declarations.
#pragma once

#include <stdint.h>

#include <vector>

#include "korva/sim/cs/cs_state.h"

namespace ksim::cs {

// A stream-output buffer: 3DSTATE_SO_BUFFER's base, the bytes it holds from there and its pitch.
struct so_buffer {
   bool enabled = false;
   uint64_t base = 0, limit = 0;
   uint32_t pitch = 0;
};
so_buffer so_buffer_state(run_state &s, uint32_t i);

struct so_stage {
   bool enabled = false;
   so_buffer buffer[4];
   uint32_t topology = 0;
   bool trailing = false;     // Reorder Mode: a strip's odd triangles keep their last vertex last
   uint32_t render_stream = 0; // Render Stream Select: the stream the rasteriser takes
   struct stream {
      uint32_t buffers = 0, read_offset = 0;
      std::vector<uint16_t> decl;
      bool overflowed = false;
      uint64_t written = 0, needed = 0;
      // The primitive being assembled: the last two VUEs, a fan's first, and the count since
      // the last cut.
      std::vector<uint32_t> vue[3];
      uint32_t dwords = 0, count = 0;
      std::vector<uint32_t> first;
   } streams[4];
   uint64_t budget = 0;
};
// The stage for a draw whose last geometry stage hands on primitives of `topology`; enabled
// with 3DSTATE_STREAMOUT's SO Function Enable. False with *s.error for a topology whose
// primitives it does not assemble.
bool so_stage_of(run_state &s, uint32_t topology, so_stage *so);
// The next vertex of a stream; writes the primitive it completes.
bool so_vertex(run_state &s, so_stage &so, uint32_t stream, const uint32_t *vue, uint32_t dwords);
// Ends the strips being assembled (every stream).
void so_cut(so_stage &so);
void so_cut_stream(so_stage &so, uint32_t stream);
// Adds the primitives written and needed to SO_NUM_PRIMS_WRITTENn and SO_PRIM_STORAGE_NEEDEDn.
void so_finish(run_state &s, so_stage &so);

} // namespace ksim::cs
