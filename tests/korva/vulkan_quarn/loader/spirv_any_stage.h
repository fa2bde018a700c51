// A valid SPIR-V module that serves as any stage of a pipeline: one empty function named "main"
// per execution model (vertex, both tessellation stages, geometry, fragment and compute), each
// with the execution modes its model needs. Tests that care about pipeline creation rather than
// shader contents use it; the extra id bound makes modules of different ids differ in their
// bytes (and so in their hashes) without changing what they do.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

inline std::vector<uint32_t> spirv_any_stage_words(uint32_t extra_bound = 0)
{
   enum : uint32_t { kVoid = 7, kFn = 8, kFirstLabel = 9, kBound = 15 };
   std::vector<uint32_t> w = {0x07230203, 0x00010000, 0, kBound + extra_bound, 0};
   auto op = [&](uint32_t opcode, std::initializer_list<uint32_t> operands) {
      w.push_back((uint32_t)(operands.size() + 1) << 16 | opcode);
      w.insert(w.end(), operands);
   };
   const uint32_t main_name = 0x6e69616d; // "main", then a word of zeros
   for (uint32_t cap : {1u /* Shader */, 3u /* Tessellation */, 2u /* Geometry */})
      op(17, {cap});
   op(14, {0, 1}); // Logical GLSL450
   // Execution model m has its function at id m + 1.
   for (uint32_t model = 0; model < 6; model++)
      op(15, {model, model + 1, main_name, 0});
   op(16, {2, 26, 3});         // tessellation control: OutputVertices 3
   op(16, {3, 22});            // tessellation evaluation: Triangles
   op(16, {3, 1});             //   SpacingEqual
   op(16, {3, 5});             //   VertexOrderCcw
   op(16, {4, 19});            // geometry: InputPoints
   op(16, {4, 0, 1});          //   Invocations 1
   op(16, {4, 27});            //   OutputPoints
   op(16, {4, 26, 1});         //   OutputVertices 1
   op(16, {5, 7});             // fragment: OriginUpperLeft
   op(16, {6, 17, 1, 1, 1});   // compute: LocalSize 1 1 1
   op(19, {kVoid});
   op(33, {kFn, kVoid});
   for (uint32_t model = 0; model < 6; model++) {
      op(54, {kVoid, model + 1, 0, kFn}); // OpFunction
      op(248, {kFirstLabel + model});     // OpLabel
      op(253, {});                        // OpReturn
      op(56, {});                         // OpFunctionEnd
   }
   return w;
}
