// The auxiliary-surface operations of image layout transitions: CCS resolves and ambiguates,
// the MCS partial resolve with its small fragment shader, and HiZ resolves, clears and
// ambiguates. All of them run in render batches only.
#pragma once

#include <cstdint>

#include "korva/blit/blorp_key.h"

struct blorp_batch;
struct blorp_surf;

// The MCS partial resolve's kernel key.
struct __attribute__((packed)) blorp_mcs_partial_resolve_key {
   blorp_key_head head; // "blorp", BLORP_SHADER_TYPE_MCS_PARTIAL_RESOLVE, render
   uint8_t indirect_clear_color;
   uint8_t int_format;
   uint32_t num_samples;
};
static_assert(sizeof(blorp_mcs_partial_resolve_key) == 22, "the partial-resolve key is 22 bytes");

// CCS resolve (qsf_aux_op 2), partial resolve (3) or ambiguate (4) of a level and layer range.
void blorp_run_ccs_aux_op(blorp_batch *batch, const blorp_surf *surf, uint32_t level,
                          uint32_t start_layer, uint32_t layer_count, uint32_t format,
                          uint32_t op);
void blorp_ccs_ambiguate_layer(blorp_batch *batch, const blorp_surf *surf, uint32_t level,
                               uint32_t layer);
void blorp_run_mcs_partial_resolve(blorp_batch *batch, const blorp_surf *surf, uint32_t format,
                                   uint32_t start_layer, uint32_t layer_count);
// HiZ fast clear (qsf_aux_op 1), resolve (2), partial resolve (3) or ambiguate (4): one
// operation per layer.
void blorp_run_hiz_op(blorp_batch *batch, const blorp_surf *surf, uint32_t level,
                      uint32_t start_layer, uint32_t layer_count, uint32_t op);
