// A fixture for the texture lowering's tests: texture instructions built from a list of
// sources, per-lane coordinates over 2x2 quads, textures of distinct texels, and the check
// that the fake texture unit reads the same values before and after the pass.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "compiler/ir/nir_info.h"
#include "compiler/ir/lower/nir_tex_lowering.h"
#include "interp_test_build.h"

struct tex_src {
   uint32_t kind;
   nir_value *value;
};

class TexLoweringTest : public InterpTest {
 protected:
   void SetUp() override;

   // A texture instruction with these sources at the end of the entry block; its coordinate
   // count is the coordinate's width.
   nir_tex_insn *tex(uint32_t op, uint32_t dim, std::initializer_list<tex_src> srcs,
                     unsigned components = 4, nir_alu_type_code type = nir_type_float32,
                     bool array = false);
   nir_value *f32(float v);
   nir_value *vecf(std::initializer_list<float> v);
   nir_value *veci(std::initializer_list<int32_t> v, unsigned bit_size = 32);
   // base + x * dx + y * dy + q * dq per component, where lane = 4q + 2y + x.
   nir_value *lane_coord(std::vector<float> base, std::vector<float> dx, std::vector<float> dy,
                         std::vector<float> dq = {});
   // An integer coordinate: base + lane per component.
   nir_value *lane_icoord(std::vector<int32_t> base, std::vector<int32_t> step);
   // Every component of the value goes to the unit-test output of the base.
   void out(uint32_t base, nir_value *v) { output(where(), base, v); }
   // The block new instructions go to the end of (the entry block unless set).
   nir_bblock *place = nullptr;
   nir_bblock *where() { return place ? place : entry(); }

   // A texture of distinct float texels: level * 1000 + layer * 100 + y * 10 + x + z * 0.5 +
   // component / 8 (plus 10000 * index for the binding).
   static interp_texture texture(uint32_t binding, uint32_t w, uint32_t h, uint32_t layers = 1,
                                 uint32_t levels = 1, uint32_t depth = 1);
   interp_config config(unsigned lanes, std::vector<interp_texture> textures);

   // Runs the pass on a clone and compares the two runs ("" when they agree and the clone is
   // valid).
   std::string same_samples(const nir_tex_lowering_options &o, const interp_config &c);
   // Runs the pass on the shader itself; returns its progress.
   bool lower(const nir_tex_lowering_options &o);
   // The texture instructions of the entry body, in order.
   std::vector<nir_tex_insn *> texes();
   // The shader's unit-test outputs of a base after running it.
   std::vector<std::vector<uint64_t>> run_outputs(const interp_config &c, uint32_t base);
};

// The value of a source of a kind, or null.
nir_value *tex_src_value(const nir_tex_insn *t, uint32_t kind);
// The ALU instruction producing a value, or null.
nir_alu_insn *alu_of(nir_value *v);
float bits_float(uint64_t bits);
