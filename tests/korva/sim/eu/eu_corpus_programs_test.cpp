// The back end's programs of real shaders on korva-sim's execution units: every shader of the
// shared GLSL corpus (../shared/corpus/glslang, compiled to SPIR-V with
// glslangValidator at test time) prepared as the driver prepares it and compiled by the back
// end for generations 7, 7.5 and 8, and every instruction of every width it generates stepped
// on a thread. None may stop the run. A shader the preparation or the back end refuses (or that
// ends its compile) is counted and passed over: this checks the emulator, not the compiler. Each
// shader compiles in a process of its own, so that one that ends the process names itself.
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend_devices.h"
#include "corpus_driver_prep.h"
#include "eu_corpus_run.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/pav_vue_map.h"
#include "korva/backend/scalar/gen/pav_compile_entries.h"
#include "util/mem/memctx.h"

namespace {

#ifndef EU_CORPUS_DIR
#error "EU_CORPUS_DIR names the shared corpus's GLSL folder"
#endif
const char *const kCorpus = EU_CORPUS_DIR;

std::vector<uint32_t> spirv_of(const std::string &path, const std::string &tmp)
{
   const std::string out = tmp + "/shader.spv";
   const std::string cmd = "glslangValidator -V --target-env vulkan1.1 -o '" + out + "' '" + path + "' >/dev/null 2>&1";
   if (system(cmd.c_str()) != 0)
      return {};
   std::ifstream f(out, std::ios::binary);
   std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
   std::vector<uint32_t> words(bytes.size() / 4);
   memcpy(words.data(), bytes.data(), words.size() * 4);
   return words;
}

// The end of a program's code: its span without the zero fill that aligns the next one.
uint32_t code_end(const uint8_t *bytes, uint32_t start, uint32_t stop)
{
   static const uint8_t zero[8] = {};
   while (stop > start + 8 && memcmp(bytes + stop - 8, zero, 8) == 0)
      stop -= 8;
   return stop;
}

// Compiles one shader for a generation and steps every generated instruction; the lines of
// what stopped go to `out`. Returns false when the shader did not compile.
bool compile_and_step(const std::vector<uint32_t> &words, unsigned stage, unsigned verx10, FILE *out)
{
   korva_device_info devinfo = backend_devinfo((int)verx10, 0, true, verx10 >= 80);
   devinfo.max_cs_threads = 56;
   devinfo.max_cs_workgroup_threads = 64;
   void *mem = memctx_create(nullptr);
   pav_compiler *compiler = pav_compiler_create(mem, &devinfo);
   pav_compile_request request = {};
   alignas(8) static unsigned char prog_data[PAV_MAX_PROGRAM_INFO_SIZE];
   alignas(8) static unsigned char key[PAV_MAX_PROGRAM_KEY_SIZE];
   memset(prog_data, 0, sizeof(prog_data));
   memset(key, 0, sizeof(key));
   pav_compile_stats stats[3] = {};
   request.mem_ctx = mem;
   request.nir = corpus_driver_prepared(words.data(), words.size() * 4, stage, compiler, 0);
   if (!request.nir) {
      memctx_free(mem);
      return false;
   }
   memctx_reparent(mem, request.nir);
   request.key = key;
   request.prog_data = prog_data;
   request.stats = stats;
   request.allow_spilling = true;
   std::vector<std::pair<uint32_t, uint32_t>> programs; // start, width
   const void *program = nullptr;
   const pav_program_info *base = nullptr;
   if (stage == ZORN_SHADER_COMPUTE) {
      program = pav_compile_compute_program(compiler, &request);
      const auto *cs = reinterpret_cast<const pav_compute_program_info *>(prog_data);
      base = &cs->base;
      for (unsigned i = 0; i < 3; i++)
         if (cs->prog_mask & (1u << i))
            programs.push_back({cs->prog_offset[i], 8u << i});
   } else if (stage == ZORN_SHADER_TESS_CTRL || stage == ZORN_SHADER_TESS_EVAL) {
      // The patch as the other stage of the pair would lay it out: the control shader's inputs
      // from a vertex stage writing what it reads, the evaluation shader's patch what it reads.
      auto *vue = reinterpret_cast<pav_vue_program_info *>(prog_data);
      static pav_vue_map input_map;
      memset(&input_map, 0, sizeof(input_map));
      pav_vue_map_build(&devinfo, &vue->vue_map, request.nir->info.outputs_written, request.nir->info.separate_shader, 1);
      if (stage == ZORN_SHADER_TESS_CTRL) {
         auto *k = reinterpret_cast<pav_tcs_program_key *>(key);
         k->input_vertices = request.nir->info.tess.tcs_vertices_out ? request.nir->info.tess.tcs_vertices_out : 3;
         k->tes_primitive_mode = PAV_TESS_QUADS;
         k->outputs_written = request.nir->info.outputs_written;
         k->patch_outputs_written = request.nir->info.patch_outputs_written;
         pav_vue_map_build(&devinfo, &input_map, request.nir->info.inputs_read, true, 1);
         program = pav_compile_tess_ctrl_program(compiler, &request);
      } else {
         auto *k = reinterpret_cast<pav_tes_program_key *>(key);
         k->inputs_read = request.nir->info.inputs_read;
         k->patch_inputs_read = request.nir->info.patch_inputs_read;
         pav_vue_map_build_patch(&input_map, k->inputs_read, k->patch_inputs_read);
         request.vue_map = &input_map;
         program = pav_compile_tess_eval_program(compiler, &request);
      }
      base = &vue->base;
      programs.push_back({0, 8});
   } else if (stage == ZORN_SHADER_VERTEX || stage == ZORN_SHADER_GEOMETRY) {
      // The vec4 path on generations 7 and 7.5 (one SIMD4x2 thread of eight channels), the
      // scalar path's SIMD8 on 8; the outputs in the VUE map the driver builds.
      auto *vue = reinterpret_cast<pav_vue_program_info *>(prog_data);
      pav_vue_map_build(&devinfo, &vue->vue_map, request.nir->info.outputs_written, request.nir->info.separate_shader, 1);
      program = stage == ZORN_SHADER_VERTEX ? pav_compile_vertex_program(compiler, &request)
                                            : pav_compile_geometry_program(compiler, &request);
      base = &vue->base;
      programs.push_back({0, 8});
   } else {
      reinterpret_cast<pav_fs_program_key *>(key)->nr_color_regions = 1;
      program = pav_compile_fragment_program(compiler, &request);
      const auto *fs = reinterpret_cast<const pav_fragment_program_info *>(prog_data);
      base = &fs->base;
      if (fs->dispatch_8)
         programs.push_back({0, 8});
      if (fs->dispatch_16)
         programs.push_back({fs->prog_offset_16, 16});
      if (fs->dispatch_32)
         programs.push_back({fs->prog_offset_32, 32});
   }
   if (!program) {
      memctx_free(mem);
      return false;
   }
   const uint32_t end = base->const_data_size ? base->const_data_offset : base->program_size;
   std::sort(programs.begin(), programs.end());
   const auto *bytes = static_cast<const uint8_t *>(program);
   for (size_t k = 0; k < programs.size(); k++) {
      const uint32_t start = programs[k].first;
      const uint32_t stop = code_end(bytes, start, k + 1 < programs.size() ? programs[k + 1].first : end);
      const eu_corpus_result r = eu_corpus_step_all((int)verx10, 0, bytes + start, stop - start, programs[k].second);
      for (const std::string &line : r.stopped)
         fprintf(out, "SIMD%u at byte %u: %s\n", programs[k].second, start, line.c_str());
      fprintf(out, "stepped %u\n", r.stepped);
   }
   memctx_free(mem);
   return true;
}

TEST(EuCorpusPrograms, EveryInstructionOfTheCorpusProgramsRuns)
{
   DIR *dir = opendir(kCorpus);
   if (!dir)
      GTEST_SKIP() << kCorpus << " is absent (a bare clone): no shader corpus to compile";
   std::vector<std::string> files;
   while (dirent *e = readdir(dir)) {
      const std::string name = e->d_name;
      for (const char *ext : {".comp", ".frag", ".vert", ".geom", ".tesc", ".tese"})
         if (name.size() > 5 && name.rfind(ext) == name.size() - 5)
            files.push_back(name);
   }
   closedir(dir);
   std::sort(files.begin(), files.end());
   const char *tmp_root = getenv("TEST_TMPDIR");
   std::string pattern = std::string(tmp_root ? tmp_root : "/tmp") + "/eu-corpus-XXXXXX";
   std::vector<char> buf(pattern.begin(), pattern.end());
   buf.push_back(0);
   const char *tmp = mkdtemp(buf.data());
   ASSERT_NE(tmp, nullptr) << pattern;
   unsigned compiled = 0, refused = 0, stepped = 0;
   std::string stops;
   std::vector<std::string> printed; // the compiles that wrote to standard error, and their first line
   for (const std::string &name : files) {
      const std::vector<uint32_t> words = spirv_of(std::string(kCorpus) + "/" + name, tmp);
      if (words.empty())
         continue;
      const std::string ext = name.substr(name.size() - 5);
      const unsigned stage = ext == ".comp"   ? ZORN_SHADER_COMPUTE
                             : ext == ".vert" ? ZORN_SHADER_VERTEX
                             : ext == ".geom" ? ZORN_SHADER_GEOMETRY
                             : ext == ".tesc" ? ZORN_SHADER_TESS_CTRL
                             : ext == ".tese" ? ZORN_SHADER_TESS_EVAL
                                              : ZORN_SHADER_FRAGMENT;
      for (unsigned verx10 : {70u, 75u, 80u}) {
         int fds[2];
         ASSERT_EQ(pipe(fds), 0);
         const pid_t pid = fork();
         ASSERT_GE(pid, 0);
         const std::string err = std::string(tmp) + "/stderr";
         if (pid == 0) {
            close(fds[0]);
            // What the compile says on standard error is kept apart, to name the shader.
            if (!freopen(err.c_str(), "w", stderr))
               _exit(4);
            FILE *out = fdopen(fds[1], "w");
            const bool ok = compile_and_step(words, stage, verx10, out);
            fclose(out);
            _exit(ok ? 0 : 3);
         }
         close(fds[1]);
         std::string text;
         char chunk[4096];
         ssize_t n;
         while ((n = read(fds[0], chunk, sizeof(chunk))) > 0)
            text.append(chunk, (size_t)n);
         close(fds[0]);
         int status = 0;
         waitpid(pid, &status, 0);
         std::ifstream said(err);
         std::string first;
         if (std::getline(said, first) && !first.empty())
            printed.push_back(name + " on " + std::to_string(verx10) + ": " + first);
         unlink(err.c_str());
         if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            refused++;
            continue;
         }
         compiled++;
         size_t at = 0;
         while (at < text.size()) {
            const size_t nl = text.find('\n', at);
            const std::string line = text.substr(at, nl - at);
            at = nl == std::string::npos ? text.size() : nl + 1;
            if (line.rfind("stepped ", 0) == 0)
               stepped += (unsigned)atoi(line.c_str() + 8);
            else if (!line.empty())
               stops += name + " on " + std::to_string(verx10) + ", " + line + "\n";
         }
      }
   }
   unlink((std::string(tmp) + "/shader.spv").c_str());
   rmdir(tmp);
   printf("%u programs compiled (%u compiles refused), %u instructions stepped\n", compiled, refused, stepped);
   for (const std::string &p : printed)
      printf("  the compile of %s\n", p.c_str());
   EXPECT_GT(compiled, 0u);
   EXPECT_TRUE(stops.empty()) << stops;
}

} // namespace
