// The back end's compile entries, one per stage, and the stage runners the vertex-pipeline
// entries share. Each entry returns the native program, or null with the failure text in the
// request's error_str (allocated in its memory context).
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/pav_program_info.h"

class pav_fs_visitor;

const void *pav_compile_vertex_program(const pav_compiler *compiler, pav_compile_request *request);
const void *pav_compile_tess_ctrl_program(const pav_compiler *compiler,
                                          pav_compile_request *request);
const void *pav_compile_tess_eval_program(const pav_compiler *compiler,
                                          pav_compile_request *request);
const void *pav_compile_geometry_program(const pav_compiler *compiler,
                                         pav_compile_request *request);
const void *pav_compile_fragment_program(const pav_compiler *compiler,
                                         pav_compile_request *request);
const void *pav_compile_compute_program(const pav_compiler *compiler,
                                        pav_compile_request *request);

// KORVA_DEBUG bit number debug_bit is set and the shader is not one the driver built itself.
bool pav_shader_debug_print_wanted(const nir_shader_ir *shader, uint64_t debug_bit);

// Stage runners of the scalar path: true on success; on failure the visitor holds the text.
bool pav_fs_run_vertex(pav_fs_visitor *v);
bool pav_fs_run_tess_ctrl(pav_fs_visitor *v);
bool pav_fs_run_tess_eval(pav_fs_visitor *v);
bool pav_fs_run_geometry(pav_fs_visitor *v);
bool pav_fs_run_fragment(pav_fs_visitor *v, bool allow_spilling, bool rep_send);
bool pav_fs_run_compute(pav_fs_visitor *v, bool allow_spilling);
