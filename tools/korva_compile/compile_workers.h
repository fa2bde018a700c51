// korva-compile's compiling processes. The program it starts runs on korva-sim and compiles the
// files it is given, one after the other, writing each file's rows to its output as soon as
// they are done; the starting program runs several at once (-j) and gathers their rows. A
// compile that ends its process (an internal compiler error aborts) costs only that file: its
// row says how the process ended and a new process goes on with the files after it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "compile_rows.h"
#include "compile_session.h"

namespace korva_compile {

// What the compiling processes need of the command line.
struct worker_request {
   int verx10 = 80;
   unsigned jobs = 1;
   compile_options opts;
   std::vector<std::string> files; // SPIR-V files
};

// The rows of every file, in the files' order.
std::vector<shader_row> run_workers(const worker_request &req);

// A compiling process's work: the rows of each file of `files` written to `out` as a block.
void write_worker_blocks(session *s, const std::vector<std::string> &files,
                         const compile_options &opts, FILE *out);

// One file's rows as a block.
void write_worker_block(const std::vector<shader_row> &rows, FILE *out);

// The rows of each whole block of a compiling process's output, in order (a block cut short by
// the process's end is left out).
std::vector<std::vector<shader_row>> read_worker_blocks(const std::string &text);

// The whole file's bytes; false when it cannot be read.
bool read_file(const std::string &path, std::string *out);

// The rows of one file: read (a GLSL file through glslangValidator) and compiled.
std::vector<shader_row> compile_file(session *s, const std::string &path, const compile_options &opts);

} // namespace korva_compile
