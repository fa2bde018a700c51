// Partner stages of korva-compile's graphics pipelines.

#include "partner_stages.h"

#include <initializer_list>
#include <map>

namespace korva_compile {
namespace {

enum : uint32_t { MODEL_VERTEX = 0, MODEL_TESS_CONTROL = 1, MODEL_TESS_EVAL = 2, MODEL_GEOMETRY = 3 };

enum : uint32_t {
   MODE_SPACING_EQUAL = 1,
   MODE_SPACING_FRACTIONAL_EVEN = 2,
   MODE_SPACING_FRACTIONAL_ODD = 3,
   MODE_VERTEX_ORDER_CW = 4,
   MODE_VERTEX_ORDER_CCW = 5,
   MODE_POINT_MODE = 10,
   MODE_INPUT_POINTS = 19,
   MODE_INPUT_LINES = 20,
   MODE_INPUT_LINES_ADJACENCY = 21,
   MODE_TRIANGLES = 22,
   MODE_INPUT_TRIANGLES_ADJACENCY = 23,
   MODE_QUADS = 24,
   MODE_ISOLINES = 25,
   MODE_OUTPUT_VERTICES = 26,
};

// The first of `modes` the shader has, or `fallback`.
uint32_t first_mode_of(const entry_point &ep, std::initializer_list<uint32_t> modes, uint32_t fallback)
{
   for (uint32_t m : modes)
      if (has_mode(ep, m))
         return m;
   return fallback;
}

// The tessellation modes of the other tessellation stage: the shader's own where it has them,
// so that the two agree, else triangles, equal spacing and counter-clockwise order (the
// tessellation-control partner of an evaluation shader needs them only where the shader lacks
// them).
std::vector<std::pair<uint32_t, uint32_t>> tessellation_modes(uint32_t model, const entry_point &shader)
{
   std::vector<std::pair<uint32_t, uint32_t>> modes;
   const bool own = model == MODEL_TESS_EVAL;
   const std::initializer_list<uint32_t> groups[] = {
      {MODE_TRIANGLES, MODE_QUADS, MODE_ISOLINES},
      {MODE_SPACING_EQUAL, MODE_SPACING_FRACTIONAL_EVEN, MODE_SPACING_FRACTIONAL_ODD},
      {MODE_VERTEX_ORDER_CW, MODE_VERTEX_ORDER_CCW},
   };
   const uint32_t fallbacks[] = {MODE_TRIANGLES, MODE_SPACING_EQUAL, MODE_VERTEX_ORDER_CCW};
   for (size_t g = 0; g < 3; g++) {
      const uint32_t m = first_mode_of(shader, groups[g], 0);
      if (own && m)
         modes.push_back({m, 0});
      else if (!m)
         modes.push_back({fallbacks[g], 0});
   }
   if (own && has_mode(shader, MODE_POINT_MODE))
      modes.push_back({MODE_POINT_MODE, 0});
   if (model == MODEL_TESS_CONTROL)
      modes.push_back({MODE_OUTPUT_VERTICES, 3});
   return modes;
}

// A module's words with ids handed out in order; the bound is set by finish().
struct spirv_writer {
   std::vector<uint32_t> words = {0x07230203, 0x00010000, 0, 0, 0};
   uint32_t next_id = 1;
   uint32_t id() { return next_id++; }
   void op(uint32_t opcode, const std::vector<uint32_t> &operands)
   {
      words.push_back((uint32_t)(operands.size() + 1) << 16 | opcode);
      words.insert(words.end(), operands.begin(), operands.end());
   }
   std::vector<uint32_t> finish()
   {
      words[3] = next_id;
      return std::move(words);
   }
};

// One location the vertex shader copies from its input to its output.
struct passthrough {
   uint32_t at;    // the location
   location shape; // one slot of it
   uint32_t type = 0, input = 0, output = 0;
};

// The ids of the copies, a slot per location (64-bit values travel as 32-bit floats of as many
// components, which fills the same locations).
std::vector<passthrough> passthroughs(spirv_writer &w, const std::vector<location> &fed)
{
   std::vector<passthrough> copies;
   for (const location &l : fed)
      for (uint32_t i = 0; i < l.slots && l.location + i < 32; i++) {
         passthrough c{l.location + i, l};
         if (c.shape.kind == scalar_kind::float64)
            c.shape.kind = scalar_kind::float32;
         c.input = w.id();
         c.output = w.id();
         copies.push_back(c);
      }
   return copies;
}

// The types, pointer types and variables of the copies, each type declared once.
void declare_passthroughs(spirv_writer &w, std::vector<passthrough> &copies)
{
   if (copies.empty())
      return;
   const uint32_t scalars[3] = {w.id(), w.id(), w.id()}; // float, int, uint
   w.op(22, {scalars[0], 32});
   w.op(21, {scalars[1], 32, 1});
   w.op(21, {scalars[2], 32, 0});
   std::map<std::pair<uint32_t, uint32_t>, uint32_t> vectors;             // scalar, components
   std::map<std::pair<uint32_t, uint32_t>, uint32_t> pointers;            // storage, type
   auto pointer = [&](uint32_t storage, uint32_t type) {
      uint32_t &id = pointers[{storage, type}];
      if (!id) {
         id = w.id();
         w.op(32, {id, storage, type});
      }
      return id;
   };
   for (passthrough &c : copies) {
      const int k = c.shape.kind == scalar_kind::sint ? 1 : c.shape.kind == scalar_kind::uint ? 2 : 0;
      c.type = scalars[k];
      if (c.shape.components > 1) {
         uint32_t &v = vectors[{scalars[k], c.shape.components}];
         if (!v) {
            v = w.id();
            w.op(23, {v, scalars[k], c.shape.components});
         }
         c.type = v;
      }
      w.op(59, {pointer(1, c.type), c.input, 1});  // Input
      w.op(59, {pointer(3, c.type), c.output, 3}); // Output
   }
}

} // namespace

std::vector<uint32_t> partner_models(uint32_t model)
{
   switch (model) {
   case MODEL_TESS_CONTROL: return {MODEL_VERTEX, MODEL_TESS_EVAL};
   case MODEL_TESS_EVAL: return {MODEL_VERTEX, MODEL_TESS_CONTROL};
   case MODEL_GEOMETRY:
   case 4: // fragment
      return {MODEL_VERTEX};
   default: return {};
   }
}

std::vector<uint32_t> partner_module(uint32_t model, const entry_point &shader,
                                     const std::vector<location> &fed)
{
   spirv_writer w;
   const bool tess = model == MODEL_TESS_CONTROL || model == MODEL_TESS_EVAL;
   w.op(17, {1}); // Capability Shader
   if (tess)
      w.op(17, {3}); // Capability Tessellation
   w.op(14, {0, 1}); // Logical GLSL450
   const uint32_t main_fn = w.id(), void_type = w.id(), fn_type = w.id();
   std::vector<passthrough> copies;
   if (model == MODEL_VERTEX)
      copies = passthroughs(w, fed);
   std::vector<uint32_t> entry = {model, main_fn, 0x6e69616d, 0}; // "main"
   for (const passthrough &c : copies)
      entry.insert(entry.end(), {c.input, c.output});
   w.op(15, entry);
   if (tess)
      for (const auto &[mode, operand] : tessellation_modes(model, shader)) {
         if (mode == MODE_OUTPUT_VERTICES)
            w.op(16, {main_fn, mode, operand});
         else
            w.op(16, {main_fn, mode});
      }
   for (const passthrough &c : copies) {
      w.op(71, {c.input, 30, c.at});  // Location
      w.op(71, {c.output, 30, c.at}); // Location
   }
   w.op(19, {void_type});
   w.op(33, {fn_type, void_type});
   declare_passthroughs(w, copies);
   w.op(54, {void_type, main_fn, 0, fn_type});
   w.op(248, {w.id()});
   for (const passthrough &c : copies) {
      const uint32_t value = w.id();
      w.op(61, {c.type, value, c.input}); // OpLoad
      w.op(62, {c.output, value});        // OpStore
   }
   w.op(253, {});
   w.op(56, {});
   return w.finish();
}

VkPrimitiveTopology pipeline_topology(const entry_point &shader)
{
   switch (shader.model) {
   case MODEL_TESS_CONTROL:
   case MODEL_TESS_EVAL:
      return VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
   case MODEL_GEOMETRY:
      switch (first_mode_of(shader, {MODE_INPUT_POINTS, MODE_INPUT_LINES, MODE_INPUT_LINES_ADJACENCY,
                                     MODE_INPUT_TRIANGLES_ADJACENCY},
                            MODE_TRIANGLES)) {
      case MODE_INPUT_POINTS: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
      case MODE_INPUT_LINES: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
      case MODE_INPUT_LINES_ADJACENCY: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY;
      case MODE_INPUT_TRIANGLES_ADJACENCY: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY;
      default: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
      }
   default:
      return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
   }
}

} // namespace korva_compile
