// The vec4 translation of texture instructions: message registers, lengths, headers and the
// texel-offset word by operation and generation, the fix-ups around the message, and the
// parameters the vec4-IR interpreter's texture unit decodes from the messages it models.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_op_info.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "vec4_translate_fixture.h"

namespace {

struct tex_src {
  uint32_t kind;
  nir_value *value;
};

struct tex_desc {
  uint32_t op;
  std::vector<tex_src> srcs;
  uint32_t dim = GLSL_SAMPLER_DIM_2D;
  uint32_t texture = 0, sampler = 0;
  nir_alu_type_code dest_type = nir_type_float32;
  uint8_t component = 0;
};

nir_tex_insn *tex(vec4_translate_fixture &f, const tex_desc &d) {
  nir_tex_insn *t = nir_tex_alloc(f.nir, unsigned(d.srcs.size()));
  t->op = d.op;
  t->sampler_dim = d.dim;
  t->texture_index = d.texture;
  t->sampler_index = d.sampler;
  t->dest_type = d.dest_type;
  t->tex_flags = d.component;
  for (size_t i = 0; i < d.srcs.size(); i++) {
    t->src[i].src.value = d.srcs[i].value;
    t->src[i].src_type = d.srcs[i].kind;
    if (d.srcs[i].kind == nir_tex_src_coord)
      t->coord_components = d.srcs[i].value->num_components;
    if (d.srcs[i].kind == nir_tex_src_comparator)
      t->shadow_compare = 1;
  }
  nir_value_setup(&t->insn, &t->def, nir_tex_instr_result_size(t), 32);
  nir_builder_emit_instr(&f.nb, &t->insn);
  return t;
}


const pav_vec4_insn *message(vec4_translate_fixture &f) {
  for (const pav_vec4_insn *i : f.insns())
    if (i->opcode != PAV_OPCODE_MOV && i->opcode != PAV_OPCODE_SEL &&
        i->opcode != PAV_OPCODE_FIND_LIVE_CHANNEL && i->opcode != PAV_OPCODE_BROADCAST &&
        i->opcode != PAV_OPCODE_TXF_MCS)
      return i;
  return nullptr;
}

// The moves into message registers, as "m<r>.<mask>" in order.
std::string mrf_writes(vec4_translate_fixture &f) {
  std::string s;
  for (const pav_vec4_insn *i : f.insns())
    if (i->opcode == PAV_OPCODE_MOV && i->dst.file == PAV_MESSAGE_REGISTER_FILE) {
      s += s.empty() ? "" : " ";
      s += vec4_text("m%u.", unsigned(i->dst.nr));
      for (unsigned c = 0; c < 4; c++)
        if (i->dst.writemask & (1u << c))
          s += "xyzw"[c];
    }
  return s;
}

TEST(Vec4Texture, MessagesByOperation) {
  struct row {
    const char *name;
    const char *device;
    std::function<tex_desc(vec4_translate_fixture &)> build;
    unsigned opcode, header, mlen;
    uint32_t offset_word;
    const char *writes;
  };
  const row rows[] = {
    // A plain lookup with the constant offset (1, -1): explicit level, offset word 0x1f0, a
    // header, parameters from m3.
    {"tex offset", "gen70",
     [](vec4_translate_fixture &f) {
       return tex_desc{nir_texop_tex, {{nir_tex_src_coord, f.input(0, 2)},
                                        {nir_tex_src_lod, f.constant({0})},
                                        {nir_tex_src_offset, f.constant({1, 0xffffffffu})}}};
     },
     PAV_OPCODE_TXL, 1, 3, 0x1f0, "m3.xy m3.zw m4.x"},
    // A txf of a buffer without a lod sends lod 0 in w.
    {"txf buffer", "gen75",
     [](vec4_translate_fixture &f) {
       tex_desc d{nir_texop_txf, {{nir_tex_src_coord, f.input(0, 1)}}};
       d.dim = GLSL_SAMPLER_DIM_BUF;
       d.dest_type = nir_type_int32;
       return d;
     },
     PAV_OPCODE_TXF, 0, 1, 0, "m2.x m2.yzw m2.w"},
    // A shadow txl: the comparator in (param + 1).x, the lod in y, two parameter registers.
    {"shadow txl", "gen75",
     [](vec4_translate_fixture &f) {
       return tex_desc{nir_texop_txl, {{nir_tex_src_coord, f.input(0, 2)},
                                        {nir_tex_src_comparator, f.constant({0x3f000000})},
                                        {nir_tex_src_lod, f.constant({0x3f800000})}}};
     },
     PAV_OPCODE_TXL, 0, 2, 0, "m2.xy m2.zw m3.x m3.y"},
    // Sampler 16 on 7.5 and (the generator's sampler-state pointer reaching it) on 7.0; sampler
    // 20 on 7.0 too: without the header the index would go out modulo 16.
    {"sampler 16 on 7.5", "gen75",
     [](vec4_translate_fixture &f) {
       tex_desc d{nir_texop_txl, {{nir_tex_src_coord, f.input(0, 2)}, {nir_tex_src_lod, f.constant({0})}}};
       d.sampler = 16;
       return d;
     },
     PAV_OPCODE_TXL, 1, 3, 0, "m3.xy m3.zw m4.x"},
    {"sampler 20 on 7.0", "gen70",
     [](vec4_translate_fixture &f) {
       tex_desc d{nir_texop_txl, {{nir_tex_src_coord, f.input(0, 2)}, {nir_tex_src_lod, f.constant({0})}}};
       d.sampler = 20;
       return d;
     },
     PAV_OPCODE_TXL, 1, 3, 0, "m3.xy m3.zw m4.x"},
    {"sampler 15 on 7.0", "gen70",
     [](vec4_translate_fixture &f) {
       tex_desc d{nir_texop_txl, {{nir_tex_src_coord, f.input(0, 2)}, {nir_tex_src_lod, f.constant({0})}}};
       d.sampler = 15;
       return d;
     },
     PAV_OPCODE_TXL, 0, 2, 0, "m2.xy m2.zw m3.x"},
    // A dynamic sampler index: a header on 7.5, none on 7.0 (at most 16 samplers a stage).
    {"dynamic sampler on 7.5", "gen75",
     [](vec4_translate_fixture &f) {
       return tex_desc{nir_texop_txl, {{nir_tex_src_coord, f.input(0, 2)},
                                        {nir_tex_src_lod, f.constant({0})},
                                        {nir_tex_src_sampler_offset, f.input(1, 1)}}};
     },
     PAV_OPCODE_TXL, 1, 3, 0, "m3.xy m3.zw m4.x"},
    {"dynamic sampler on 7.0", "gen70",
     [](vec4_translate_fixture &f) {
       return tex_desc{nir_texop_txl, {{nir_tex_src_coord, f.input(0, 2)},
                                        {nir_tex_src_lod, f.constant({0})},
                                        {nir_tex_src_sampler_offset, f.input(1, 1)}}};
     },
     PAV_OPCODE_TXL, 0, 2, 0, "m2.xy m2.zw m3.x"},
    // Gathers: component 1 of texture 3, whose bit is set in the remap mask, asks for blue.
    {"tg4 green to blue", "gen75",
     [](vec4_translate_fixture &f) {
       f.sampler_key.gather_component_remap_mask = 1u << 3;
       tex_desc d{nir_texop_tg4, {{nir_tex_src_coord, f.input(0, 2)}}};
       d.texture = 3;
       d.component = 1;
       return d;
     },
     PAV_OPCODE_TG4, 1, 2, 2u << 16, "m3.xy m3.zw"},
    {"tg4 green", "gen75",
     [](vec4_translate_fixture &f) {
       tex_desc d{nir_texop_tg4, {{nir_tex_src_coord, f.input(0, 2)}}};
       d.texture = 2;
       d.component = 1;
       return d;
     },
     PAV_OPCODE_TG4, 1, 2, 1u << 16, "m3.xy m3.zw"},
    // A gather with a non-constant offset sends it after the coordinate.
    {"tg4 offset", "gen75",
     [](vec4_translate_fixture &f) {
       return tex_desc{nir_texop_tg4, {{nir_tex_src_coord, f.input(0, 2)},
                                        {nir_tex_src_offset, f.input(1, 2)}}};
     },
     PAV_OPCODE_TG4_OFFSET, 1, 3, 0, "m3.xy m3.zw m4.xy"},
    {"txd", "gen75",
     [](vec4_translate_fixture &f) {
       return tex_desc{nir_texop_txd, {{nir_tex_src_coord, f.input(0, 2)},
                                        {nir_tex_src_ddx, f.input(1, 2)},
                                        {nir_tex_src_ddy, f.input(2, 2)}}};
     },
     PAV_OPCODE_TXD, 0, 2, 0, "m2.xy m2.zw m3.xz m3.yw"},
    {"txf_ms", "gen75",
     [](vec4_translate_fixture &f) {
       tex_desc d{nir_texop_txf_ms, {{nir_tex_src_coord, f.input(0, 2)},
                                      {nir_tex_src_ms_index, f.constant({3})}}};
       d.dim = GLSL_SAMPLER_DIM_MS;
       return d;
     },
     PAV_OPCODE_TXF_CMS, 0, 2, 0, "m2.xy m2.zw m2.xy m2.zw m3.x m3.y"},
    {"texture samples", "gen75",
     [](vec4_translate_fixture &) { return tex_desc{nir_texop_texture_samples, {}}; },
     PAV_OPCODE_SAMPLEINFO, 1, 1, 0, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    vec4_translate_fixture f(r.device);
    nir_tex_insn *t = tex(f, r.build(f));
    (void)t;
    f.translate();
    const pav_vec4_insn *m = message(f);
    ASSERT_NE(m, nullptr) << f.program_text();
    EXPECT_EQ(m->opcode, r.opcode) << f.program_text();
    EXPECT_EQ(m->header_size, r.header);
    EXPECT_EQ(m->mlen, r.mlen) << f.program_text();
    EXPECT_EQ(m->offset, r.offset_word);
    EXPECT_EQ(m->base_mrf, 2);
    EXPECT_EQ(mrf_writes(f), r.writes) << f.program_text();
    EXPECT_EQ(m->dst.writemask, r.opcode == PAV_OPCODE_SAMPLEINFO ? 1u : 15u);
  }
}

TEST(Vec4Texture, SizeQueries) {
  // txs: no layer fix-up on 7 (the vec4 path's generations); query_levels copies w everywhere.
  for (const char *device : {"gen70", "gen75"}) {
    SCOPED_TRACE(device);
    vec4_translate_fixture f(device);
    nir_tex_insn *t = tex(f, tex_desc{nir_texop_txs, {{nir_tex_src_lod, f.constant({1})}}, GLSL_SAMPLER_DIM_2D, 0, 0, nir_type_int32});
    f.output(0, &t->def);
    f.translate();
    EXPECT_EQ(f.opcodes().find("sel"), std::string::npos) << f.opcodes();
    // The size of level 1 of the interpreter's 16 x 8 texture.
    lane_outputs got;
    ASSERT_EQ(f.run_vec4({}, &got), "");
    EXPECT_EQ(got[0][0], (std::vector<uint32_t>{8, 4}));
  }
  vec4_translate_fixture g("gen75");
  nir_tex_insn *q = tex(g, tex_desc{nir_texop_query_levels, {{nir_tex_src_lod, g.constant({0})}}, GLSL_SAMPLER_DIM_2D, 0, 0, nir_type_int32});
  g.output(0, &q->def);
  g.translate();
  lane_outputs got;
  ASSERT_EQ(g.run_vec4({}, &got), "");
  EXPECT_EQ(got[0][1], (std::vector<uint32_t>{5}));
}

TEST(Vec4Texture, SamplesIdenticalIsZeroAfterTheControlFetch) {
  vec4_translate_fixture f("gen75");
  tex_desc d{nir_texop_samples_identical, {{nir_tex_src_coord, f.input(0, 2)}}};
  d.dim = GLSL_SAMPLER_DIM_MS;
  nir_tex_insn *t = tex(f, d);
  f.output(0, &t->def);
  f.translate();
  const std::string ops = f.opcodes();
  EXPECT_NE(ops.find("txf_mcs"), std::string::npos) << ops;
  EXPECT_EQ(ops.find("txf_cms"), std::string::npos) << ops;
  const pav_vec4_insn *last_mov = nullptr;
  for (const pav_vec4_insn *i : f.insns())
    if (i->opcode == PAV_OPCODE_MOV && i->src[0].file == PAV_IMMEDIATE_VALUE && i->dst.file == PAV_VGRF)
      last_mov = i;
  ASSERT_NE(last_mov, nullptr);
  EXPECT_EQ(last_mov->src[0].ud, 0u);
  for (const pav_vec4_insn *i : f.insns())
    if (i->opcode == PAV_OPCODE_TXF_MCS) {
      EXPECT_EQ(i->mlen, 1);
      EXPECT_EQ(i->src[2].ud, 0u);
    }
}

TEST(Vec4Texture, FetchParametersReachTheTextureUnit) {
  // A txf with integer coordinates and a lod, run: the texture unit decodes u, v and the lod
  // from the message and answers its known function of them.
  for (const char *device : {"gen70", "gen75"}) {
    SCOPED_TRACE(device);
    vec4_translate_fixture f(device);
    tex_desc d{nir_texop_txf, {{nir_tex_src_coord, f.input(0, 2)}, {nir_tex_src_lod, f.input(1, 1)}}};
    d.texture = 1;
    d.sampler = 0;
    nir_tex_insn *t = tex(f, d);
    f.output(0, &t->def);
    f.translate();
    lane_outputs got;
    vec4_interp_result r;
    ASSERT_EQ(f.run_vec4({{0, {{{3, 5, 0, 0}, {7, 2, 0, 0}}}}, {1, {{{1, 0, 0, 0}, {2, 0, 0, 0}}}}}, &got, &r), "");
    ASSERT_EQ(r.state().tex_requests.size(), 2u);
    for (unsigned h = 0; h < 2; h++) {
      const vec4_tex_request &q = r.state().tex_requests[h];
      EXPECT_EQ(q.opcode, unsigned(PAV_OPCODE_TXF));
      EXPECT_EQ(q.surface, 1u);
      EXPECT_EQ(q.coord[0], h ? 7.0f : 3.0f);
      EXPECT_EQ(q.coord[1], h ? 2.0f : 5.0f);
      EXPECT_EQ(q.coord[2], 0.0f);
      EXPECT_EQ(q.lod, h ? 2.0f : 1.0f);
      for (unsigned c = 0; c < 4; c++)
        EXPECT_EQ(std::bit_cast<float>(got[0][h][c]), vec4_fake_texel(q, c));
    }
  }
}

// A texture of w x h texels and its levels, each texel's words telling its level, position and
// component apart (floats between 0 and 1 when the texels are floats), and optionally a
// multisampled one: eight physical samples per pixel and a fragment mask that is not the
// identity.
interp_texture texel_texture(uint32_t w, uint32_t h, uint32_t levels, bool floats, bool multisampled = false) {
  interp_texture t;
  t.width = w;
  t.height = h;
  t.levels = multisampled ? 1 : levels;
  const uint32_t per_pixel = multisampled ? 8 : 1;
  for (uint32_t l = 0; l < t.levels; l++) {
    const uint32_t lw = std::max(w >> l, 1u), lh = std::max(h >> l, 1u);
    for (uint32_t y = 0; y < lh; y++)
      for (uint32_t x = 0; x < lw; x++)
        for (uint32_t s = 0; s < per_pixel; s++)
          for (uint32_t c = 0; c < 4; c++) {
            const uint32_t id = l << 20 | s << 16 | y << 8 | x << 2 | c;
            t.texels.push_back(floats ? std::bit_cast<uint32_t>(float(id % 997) / 997.0f) : id);
          }
  }
  if (multisampled) {
    t.samples = 8;
    for (uint32_t i = 0; i < w * h; i++)
      t.fragment_masks.push_back(0x01234567u ^ i);
  }
  return t;
}

uint32_t fbits(float f) {
  return std::bit_cast<uint32_t>(f);
}

// The texture cases run on both interpreters against the same texels: the texture unit of each
// decodes its own message (the IR instruction's sources; the vec4 message registers by message
// type and generation) and reads the same tables, so the vec4 translation's layout is checked
// by the results, not only by its moves.
TEST(Vec4Texture, TexelsAgreeWithTheIrInterpreter) {
  struct row {
    const char *name;
    const char *device;
    std::function<tex_desc(vec4_translate_fixture &)> build;
    lane_inputs in;
    bool floats = true, multisampled = false;
  };
  const lane_inputs uv = {{0, {{{fbits(0.30f), fbits(0.60f), 0, 0}, {fbits(0.90f), fbits(0.10f), 0, 0}}}}};
  const row rows[] = {
    // The constant offset (1, -1) on an explicit level.
    {"tex offset", "gen70",
     [](vec4_translate_fixture &f) {
       return tex_desc{nir_texop_tex, {{nir_tex_src_coord, f.input(0, 2)},
                                        {nir_tex_src_lod, f.constant({0})},
                                        {nir_tex_src_offset, f.constant({1, 0xffffffffu})}}};
     },
     uv},
    // txl from the second parameter register, at levels 1 and 2 (one lane rounding up).
    {"txl", "gen75",
     [](vec4_translate_fixture &f) {
       return tex_desc{nir_texop_txl, {{nir_tex_src_coord, f.input(0, 2)}, {nir_tex_src_lod, f.input(1, 1)}}};
     },
     {{0, {{{fbits(0.30f), fbits(0.60f), 0, 0}, {fbits(0.90f), fbits(0.10f), 0, 0}}}},
      {1, {{{fbits(1.0f), 0, 0, 0}, {fbits(1.6f), 0, 0, 0}}}}}},
    // A shadow txl: the reference before the lod.
    {"shadow txl", "gen75",
     [](vec4_translate_fixture &f) {
       return tex_desc{nir_texop_txl, {{nir_tex_src_coord, f.input(0, 2)},
                                        {nir_tex_src_comparator, f.input(1, 1)},
                                        {nir_tex_src_lod, f.constant({fbits(1.0f)})}}};
     },
     {{0, {{{fbits(0.30f), fbits(0.60f), 0, 0}, {fbits(0.90f), fbits(0.10f), 0, 0}}}},
      {1, {{{fbits(0.05f), 0, 0, 0}, {fbits(0.95f), 0, 0, 0}}}}}},
    // The same from generation 5, and on 4, where the lod goes in w of the coordinate's
    // register and every message has a header.
    {"shadow txl on 5", "gen50",
     [](vec4_translate_fixture &f) {
       return tex_desc{nir_texop_txl, {{nir_tex_src_coord, f.input(0, 2)},
                                        {nir_tex_src_comparator, f.input(1, 1)},
                                        {nir_tex_src_lod, f.constant({fbits(1.0f)})}}};
     },
     {{0, {{{fbits(0.30f), fbits(0.60f), 0, 0}, {fbits(0.90f), fbits(0.10f), 0, 0}}}},
      {1, {{{fbits(0.05f), 0, 0, 0}, {fbits(0.95f), 0, 0, 0}}}}}},
    {"txl on 4", "gen40",
     [](vec4_translate_fixture &f) {
       return tex_desc{nir_texop_txl, {{nir_tex_src_coord, f.input(0, 2)}, {nir_tex_src_lod, f.input(1, 1)}}};
     },
     {{0, {{{fbits(0.30f), fbits(0.60f), 0, 0}, {fbits(0.90f), fbits(0.10f), 0, 0}}}},
      {1, {{{fbits(2.0f), 0, 0, 0}, {fbits(1.0f), 0, 0, 0}}}}}},
    // A txf with a lod in w, one lane outside its level (zero).
    {"txf", "gen70",
     [](vec4_translate_fixture &f) {
       tex_desc d{nir_texop_txf, {{nir_tex_src_coord, f.input(0, 2)}, {nir_tex_src_lod, f.input(1, 1)}}};
       d.dest_type = nir_type_uint32;
       return d;
     },
     {{0, {{{3, 1, 0, 0}, {5, 0, 0, 0}}}}, {1, {{{1, 0, 0, 0}, {1, 0, 0, 0}}}}}, false},
    // A txf of a buffer without a lod: lod 0, and an index past the end reads zero.
    {"txf buffer", "gen75",
     [](vec4_translate_fixture &f) {
       tex_desc d{nir_texop_txf, {{nir_tex_src_coord, f.input(0, 1)}}};
       d.dim = GLSL_SAMPLER_DIM_BUF;
       d.dest_type = nir_type_uint32;
       return d;
     },
     {{0, {{{6, 0, 0, 0}, {9, 0, 0, 0}}}}}, false},
    // Samplers reached through the header: the texels do not depend on the sampler.
    {"sampler 20 on 7.0", "gen70",
     [](vec4_translate_fixture &f) {
       tex_desc d{nir_texop_txl, {{nir_tex_src_coord, f.input(0, 2)}, {nir_tex_src_lod, f.constant({0})}}};
       d.sampler = 20;
       return d;
     },
     uv},
    {"dynamic sampler on 7.5", "gen75",
     [](vec4_translate_fixture &f) {
       return tex_desc{nir_texop_txl, {{nir_tex_src_coord, f.input(0, 2)},
                                        {nir_tex_src_lod, f.constant({0})},
                                        {nir_tex_src_sampler_offset, f.input(1, 1)}}};
     },
     {{0, {{{fbits(0.30f), fbits(0.60f), 0, 0}, {fbits(0.90f), fbits(0.10f), 0, 0}}}},
      {1, {{{2, 0, 0, 0}, {2, 0, 0, 0}}}}}},
    // Gathers of component 1, with a constant and with a per-lane offset.
    {"tg4 green", "gen75",
     [](vec4_translate_fixture &f) {
       tex_desc d{nir_texop_tg4, {{nir_tex_src_coord, f.input(0, 2)}}};
       d.component = 1;
       d.dest_type = nir_type_uint32;
       return d;
     },
     uv, false},
    {"tg4 offset", "gen75",
     [](vec4_translate_fixture &f) {
       tex_desc d{nir_texop_tg4, {{nir_tex_src_coord, f.input(0, 2)}, {nir_tex_src_offset, f.input(1, 2)}}};
       d.dest_type = nir_type_uint32;
       return d;
     },
     {{0, {{{fbits(0.30f), fbits(0.60f), 0, 0}, {fbits(0.90f), fbits(0.10f), 0, 0}}}},
      {1, {{{1, 0xffffffffu, 0, 0}, {0xfffffffeu, 2, 0, 0}}}}},
     false},
    // The multisample fetch: sample 3 through the control data the translation fetches first.
    {"txf_ms", "gen75",
     [](vec4_translate_fixture &f) {
       tex_desc d{nir_texop_txf_ms, {{nir_tex_src_coord, f.input(0, 2)}, {nir_tex_src_ms_index, f.constant({3})}}};
       d.dim = GLSL_SAMPLER_DIM_MS;
       d.dest_type = nir_type_uint32;
       return d;
     },
     {{0, {{{1, 2, 0, 0}, {6, 3, 0, 0}}}}}, false, true},
    // The samples of a pixel whose fragment mask is not 0 are never all the same: false on
    // both, the control data still fetched.
    {"samples identical", "gen75",
     [](vec4_translate_fixture &f) {
       tex_desc d{nir_texop_samples_identical, {{nir_tex_src_coord, f.input(0, 2)}}};
       d.dim = GLSL_SAMPLER_DIM_MS;
       return d;
     },
     {{0, {{{1, 2, 0, 0}, {6, 3, 0, 0}}}}}, false, true},
    // Sizes of level 1: no layer fix-up on 7.
    {"txs", "gen70",
     [](vec4_translate_fixture &f) {
       return tex_desc{nir_texop_txs, {{nir_tex_src_lod, f.constant({1})}}, GLSL_SAMPLER_DIM_2D, 0, 0, nir_type_int32};
     },
     {}, false},
    {"query levels", "gen75",
     [](vec4_translate_fixture &f) {
       return tex_desc{nir_texop_query_levels, {{nir_tex_src_lod, f.constant({0})}}, GLSL_SAMPLER_DIM_2D, 0, 0,
                       nir_type_int32};
     },
     {}, false},
    {"texture samples", "gen75",
     [](vec4_translate_fixture &) {
       tex_desc d{nir_texop_texture_samples, {}};
       d.dim = GLSL_SAMPLER_DIM_MS;
       d.dest_type = nir_type_int32;
       return d;
     },
     {}, false, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    vec4_translate_fixture f(r.device);
    nir_tex_insn *t = tex(f, r.build(f));
    f.output(0, &t->def);
    f.textures[t->texture_index] = texel_texture(8, 4, 3, r.floats, r.multisampled);
    EXPECT_EQ(f.compare(r.in), "");
  }
}

using Vec4TextureDeathTest = testing::Test;

void translate_op(uint32_t op) {
  vec4_translate_fixture f("gen75");
  tex(f, tex_desc{op, {{nir_tex_src_coord, f.input(0, 2)}}});
  f.translate();
}

TEST(Vec4TextureDeathTest, OperationsOutsideTheVec4PathAreInternalErrors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::pair<uint32_t, const char *> ops[] = {
    {nir_texop_txb, "a txb"},
    {nir_texop_lod, "a lod query"},
    {nir_texop_txf_ms_fb, "a txf_ms_fb"},
    {nir_texop_txf_ms_mcs_korva, "a txf_ms_mcs_korva"},
  };
  for (const auto &[op, what] : ops)
    EXPECT_DEATH(translate_op(op), vec4_text("internal compiler error: %s reached the VS vec4 translation", what));
}

} // namespace
