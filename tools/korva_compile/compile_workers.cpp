// korva-compile's compiling processes and the blocks they write. A block is
//   F\n, then per row of the file's TSV form "R <line>\n", then per kept text
//   "T <row> <executable> I|D <bytes>\n<text>\n", then E\n.

#include "compile_workers.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "sim_environment.h"

// Spreads the compiles of a file list over child processes of this same program and gathers their
// rows. run_workers deals file indices out to threads; each thread starts a child on its share,
// waits for it to end, then parses the blocks from the temporary file that was the child's
// standard output. In the child, write_worker_blocks compiles file by file and writes a block
// after each. A block carries no number or position of its own, so both sides depend on one block
// per file in argument order: the first block that is absent marks the file the child ended on.
extern char **environ;

namespace korva_compile {
namespace {

// `env` as the array posix_spawn takes (pointing into `env`).
std::vector<char *> env_array(std::vector<std::string> &env)
{
   // The pointers go to the strings' own buffers, so `env` must outlive the array and stay
   // unchanged while it is used; posix_spawn finds the end by the null entry.
   std::vector<char *> out;
   for (std::string &e : env)
      out.push_back(e.data());
   out.push_back(nullptr);
   return out;
}

// This process's environment without the preloaded libraries, for the programs it runs.
std::vector<std::string> plain_environment()
{
   std::vector<std::string> env;
   for (char **e = environ; *e; e++)
      if (strncmp(*e, "LD_PRELOAD=", 11))
         env.push_back(*e);
   return env;
}

// Runs a program with its output to `out_fd` (or /dev/null when -1) and its errors to `err_fd`
// (or this program's when -1); its wait status, or -1 when it cannot be started.
int run_program(const std::vector<std::string> &args, std::vector<std::string> env, int out_fd,
                int err_fd = -1)
{
   // argv borrows from `args` in the same way. `env` is taken by value because env_array needs
   // strings it may point into as non-const.
   std::vector<char *> argv;
   for (const std::string &a : args)
      argv.push_back((char *)a.c_str());
   argv.push_back(nullptr);
   std::vector<char *> envp = env_array(env);
   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   // These actions run in the child only: its descriptors 1 and 2 are replaced before the program
   // starts, and this process keeps its own output. Without an `err_fd` the child inherits
   // descriptor 2.
   if (out_fd >= 0)
      posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
   else
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
   if (err_fd >= 0)
      posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
   pid_t pid;
   // The search through PATH finds glslangValidator by its bare name; a name with a slash, such as
   // /proc/self/exe, is used as it stands.
   const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
   posix_spawn_file_actions_destroy(&actions);
   if (spawned != 0)
      return -1;
   // The started child has its own copies, so this process's are closed here. A caller that still
   // needs a descriptor passes a dup of it, as run_one_worker does.
   for (int fd : {out_fd, err_fd})
      if (fd >= 0)
         close(fd);
   int status = 0;
   if (waitpid(pid, &status, 0) < 0)
      return -1;
   // This is the raw wait status, to be taken apart with WIFEXITED, WIFSIGNALED and the like, not
   // an exit code.
   return status;
}

// A temporary file, open; its descriptor (or -1) and its path in `path`.
int temporary_file(std::string *path)
{
   char name[] = "/tmp/korva-compile-XXXXXX";
   const int fd = mkstemp(name);
   *path = name;
   return fd;
}

// glslangValidator's SPIR-V of a GLSL file; false with the reason in `error`.
bool glsl_to_spirv(const std::string &path, std::string *bytes, std::string *error)
{
   // `error` must be empty on entry, since the result is whether it still is at the end. `bytes`
   // changes only when the output file could be read.
   std::string out_path;
   const int fd = temporary_file(&out_path);
   if (fd < 0) {
      *error = "cannot make a temporary file for glslangValidator";
      return false;
   }
   // Only the name is needed: glslangValidator opens the path itself and writes over the empty
   // file.
   close(fd);
   const int status = run_program({"glslangValidator", "-V", "--target-env", "vulkan1.1", "-o", out_path, path},
                                  plain_environment(), -1);
   if (status == -1)
      *error = "glslangValidator is not installed";
   else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      *error = "glslangValidator refuses it";
   else if (!read_file(out_path, bytes))
      *error = "glslangValidator wrote nothing";
   unlink(out_path.c_str());
   return error->empty();
}

// The four bytes are SPIR-V's magic number 0x07230203 in little-endian order. Whatever does not
// start with them is handed to glslangValidator as GLSL.
bool is_spirv(const std::string &bytes)
{
   return bytes.size() >= 4 && !memcmp(bytes.data(), "\x03\x02\x23\x07", 4);
}

// The rows of TSV lines, one shader row per run of lines of the same shader.
std::vector<shader_row> rows_of_lines(const std::vector<tsv_line> &lines)
{
   std::vector<shader_row> rows;
   for (const tsv_line &l : lines) {
      // Only neighbouring lines are joined: lines for shaders a, a, b give two rows, the first
      // with two executables, while a, b, a gives three. Stage, time and refusal come from the
      // first line of a run.
      if (rows.empty() || rows.back().shader != l.shader)
         rows.push_back(shader_row{l.shader, l.stage, l.compile_ms, l.refusal, {}});
      // A refused line describes no executable, so its row keeps an empty list.
      if (!l.refusal.empty())
         continue;
      executable_row e;
      e.name = l.executable;
      e.simd = l.simd;
      memcpy(e.stats, l.stats, sizeof(e.stats));
      rows.back().executables.push_back(std::move(e));
   }
   return rows;
}

// Reads one block starting at `at`; false when the text ends (or breaks) before its end.
bool read_block(const std::string &text, size_t *at, std::vector<shader_row> *out)
{
   // Takes the next line without its newline and moves `at` past it; a last line with no newline
   // counts as cut off, and then neither `l` nor `at` changes.
   auto line = [&](std::string *l) {
      const size_t end = text.find('\n', *at);
      if (end == std::string::npos)
         return false;
      *l = text.substr(*at, end - *at);
      *at = end + 1;
      return true;
   };
   // The head line is put back here because write_worker_block leaves it out of the block.
   std::string l, tsv = std::string("shader\tstage\tcompile_ms\texecutable\tsimd\n"), error;
   if (!line(&l) || l != "F")
      return false;
   // Texts wait here until the block's end, because the executables they belong to exist only once
   // all R lines have been parsed.
   std::vector<std::pair<std::string, std::string>> texts; // "row exec kind", text
   while (line(&l) && l != "E") {
      if (l.rfind("R ", 0) == 0) {
         tsv += l.substr(2) + "\n";
         continue;
      }
      unsigned row = 0, exec = 0;
      char kind = 0;
      size_t bytes = 0;
      // The text is taken by its byte count, so it may hold newlines or lines that look like block
      // marks. After "T 0 1 D 5" the five bytes "abcd\n" are the text, and one more byte, the
      // newline that closes it, is skipped.
      if (sscanf(l.c_str(), "T %u %u %c %zu", &row, &exec, &kind, &bytes) != 4 || bytes > text.size() - *at)
         return false;
      texts.push_back({l, text.substr(*at, bytes)});
      *at += bytes + 1;
   }
   std::vector<tsv_line> lines;
   // When the text ran out, `l` still holds an earlier line, which is never "E", so a block cut
   // short fails here and `out` is left as it was.
   if (l != "E" || !read_tsv(tsv, &lines, &error))
      return false;
   *out = rows_of_lines(lines);
   for (const auto &[head, body] : texts) {
      unsigned row = 0, exec = 0;
      char kind = 0;
      sscanf(head.c_str(), "T %u %u %c", &row, &exec, &kind);
      // A text whose row or executable is not among the parsed rows is dropped.
      if (row < out->size() && exec < (*out)[row].executables.size())
         ((kind == 'I') ? (*out)[row].executables[exec].ir : (*out)[row].executables[exec].disasm) = body;
   }
   return true;
}

// The line of a compiling process's errors that says why it ended: the last one naming an
// error or a failed assertion, else the last one.
std::string last_reason(const std::string &errors)
{
   std::string last, reason;
   std::istringstream in(errors);
   for (std::string line; std::getline(in, line);) {
      if (line.empty())
         continue;
      last = line;
      if (line.find("error") != std::string::npos || line.find("Assertion") != std::string::npos)
         reason = line;
   }
   return reason.empty() ? last : reason;
}

// An exit status of 0 is possible here too, when a process ended normally but left a file without
// its block.
std::string describe_end(int status, const std::string &errors)
{
   std::string why = WIFSIGNALED(status)
                        ? "the compile ended its process (signal " + std::to_string(WTERMSIG(status)) + ")"
                        : "the compile ended its process (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
   const std::string reason = last_reason(errors);
   return reason.empty() ? why : why + ": " + reason;
}


// Compiles `files` in compiling processes one after the other until every file has its rows.
void run_one_worker(const worker_request &req, const std::vector<size_t> &files,
                    std::vector<std::vector<shader_row>> *rows_per_file)
{
   // Counts the files of this share that have rows. Each pass of the loop raises it by at least
   // one, by a block read or by a failure row, so the loop ends even if every file kills its
   // process.
   size_t done = 0;
   while (done < files.size()) {
      // Options are inserted at index 2, behind "--worker" and ahead of "--", so the files stay
      // last and one whose name starts with a dash is still read as a file. A compile option added
      // to compile_options has to be passed on here to reach the compiling process.
      std::vector<std::string> args = {"/proc/self/exe", "--worker", "--"};
      if (req.opts.time_only)
         args.insert(args.begin() + 2, "--time-only");
      if (req.opts.warm)
         args.insert(args.begin() + 2, "--warm");
      if (req.opts.cpu_time)
         args.insert(args.begin() + 2, "--cpu-time");
      if (req.opts.repeat != 1)
         args.insert(args.begin() + 2, {"--repeat", std::to_string(req.opts.repeat)});
      for (const auto &[id, value] : req.opts.spec)
         args.insert(args.begin() + 2, {"--spec", std::to_string(id) + "=" + std::to_string(value)});
      if (req.opts.subgroup)
         args.insert(args.begin() + 2, {"--subgroup", std::to_string(req.opts.subgroup)});
      if (req.opts.keep_ir)
         args.insert(args.begin() + 2, "--ir");
      if (req.opts.keep_disasm)
         args.insert(args.begin() + 2, "--disasm");
      for (size_t i = done; i < files.size(); i++)
         args.push_back(req.files[files[i]]);
      std::string out_path, err_path, text, errors;
      const int fd = temporary_file(&out_path), err = temporary_file(&err_path);
      // The generation travels in the environment instead of an option; an empty environment
      // counts as a process that cannot be started.
      std::vector<std::string> env = sim_environment(req.verx10);
      const int status = fd < 0 || err < 0 || env.empty() ? -1 : run_program(args, env, dup(fd), dup(err));
      // Both files are opened anew by path, so reading starts at their beginning wherever the
      // child's writing left the shared offset.
      read_file(out_path, &text);
      read_file(err_path, &errors);
      for (int f : {fd, err})
         if (f >= 0)
            close(f);
      unlink(out_path.c_str());
      unlink(err_path.c_str());
      fputs(errors.c_str(), stderr); // what the driver said stays the user's to see
      size_t at = 0;
      std::vector<shader_row> block;
      // Blocks are matched to files by position alone, and those finished before a crash are kept.
      while (done < files.size() && read_block(text, &at, &block))
         (*rows_per_file)[files[done++]] = std::move(block);
      // Once every file has its block, how the process ended no longer matters.
      if (done == files.size())
         break;
      // The first file without a block is the one blamed. With files a, b, c and a process that
      // dies in b, a keeps its rows, b gets this row and the next process starts at c.
      const std::string why =
         status == -1 ? "the compiling process cannot be started" : describe_end(status, errors);
      (*rows_per_file)[files[done]] = {shader_row{req.files[files[done]], "?", 0, why, {}}};
      done++;
      // A process that could not be started would most likely fail again, so all remaining files
      // get the same reason at once.
      if (status == -1)
         for (; done < files.size(); done++)
            (*rows_per_file)[files[done]] = {shader_row{req.files[files[done]], "?", 0, why, {}}};
   }
}

} // namespace

// An empty file is a success with an empty string; `out` is touched only on success.
bool read_file(const std::string &path, std::string *out)
{
   std::ifstream in(path, std::ios::binary);
   if (!in)
      return false;
   std::stringstream ss;
   ss << in.rdbuf();
   *out = ss.str();
   return true;
}

// Every failure becomes a refused row instead of an error return, so the file still yields a block
// and the ones after it keep their places.
std::vector<shader_row> compile_file(session *s, const std::string &path, const compile_options &opts)
{
   std::string bytes, error;
   if (!read_file(path, &bytes))
      return {shader_row{path, "?", 0, "cannot be read", {}}};
   // For GLSL, `bytes` holds the source up to here and the SPIR-V afterwards.
   if (!is_spirv(bytes) && !glsl_to_spirv(path, &bytes, &error))
      return {shader_row{path, "?", 0, error, {}}};
   if (bytes.size() % 4)
      return {shader_row{path, "?", 0, "not a whole number of SPIR-V words", {}}};
   std::vector<uint32_t> words(bytes.size() / 4);
   memcpy(words.data(), bytes.data(), bytes.size());
   return compile_module(s, path, words, opts);
}

void write_worker_block(const std::vector<shader_row> &rows, FILE *out)
{
   char *buf = nullptr;
   size_t len = 0;
   FILE *tsv = open_memstream(&buf, &len);
   write_tsv(tsv, rows);
   // Closing the stream brings `buf` and `len` up to date, so they are read only after it; the
   // buffer is then this function's to free.
   fclose(tsv);
   std::string text(buf, len);
   free(buf);
   fprintf(out, "F\n");
   size_t at = text.find('\n') + 1; // past the head line
   while (at < text.size()) {
      const size_t end = text.find('\n', at);
      fprintf(out, "R %s\n", text.substr(at, end - at).c_str());
      at = end + 1;
   }
   for (size_t r = 0; r < rows.size(); r++)
      for (size_t e = 0; e < rows[r].executables.size(); e++) {
         const executable_row &x = rows[r].executables[e];
         // An empty text gets no T line, and the reader leaves that field empty.
         for (const auto &[kind, body] : {std::pair<char, const std::string *>{'I', &x.ir}, {'D', &x.disasm}})
            if (!body->empty()) {
               fprintf(out, "T %zu %zu %c %zu\n", r, e, kind, body->size());
               fwrite(body->data(), 1, body->size(), out);
               fprintf(out, "\n");
            }
      }
   fprintf(out, "E\n");
   // A process that aborts loses what stdio still buffers, so without this flush a crash in the
   // next file would take this finished block with it.
   fflush(out);
}

void write_worker_blocks(session *s, const std::vector<std::string> &files, const compile_options &opts,
                         FILE *out)
{
   for (const std::string &f : files)
      write_worker_block(compile_file(s, f, opts), out);
}

// Stops at the first block that does not parse; nothing after it is looked at.
std::vector<std::vector<shader_row>> read_worker_blocks(const std::string &text)
{
   std::vector<std::vector<shader_row>> blocks;
   size_t at = 0;
   std::vector<shader_row> block;
   while (read_block(text, &at, &block))
      blocks.push_back(std::move(block));
   return blocks;
}

std::vector<shader_row> run_workers(const worker_request &req)
{
   // There are never more threads than files: 8 jobs for 3 files give 3. With no files one thread
   // runs on an empty share and ends at once.
   const unsigned n = std::max(1u, std::min<unsigned>(req.jobs, (unsigned)req.files.size()));
   std::vector<std::vector<size_t>> shares(n);
   // Dealing in turn gives shares that differ by at most one file: 5 files on 2 threads become 0,
   // 2, 4 and 1, 3.
   for (size_t i = 0; i < req.files.size(); i++)
      shares[i % n].push_back(i);
   // Sized before the threads start and not resized after, so each thread writes only the elements
   // of its own files and no lock is needed. The order of the result does not depend on which
   // thread ends first.
   std::vector<std::vector<shader_row>> per_file(req.files.size());
   std::vector<std::thread> threads;
   for (unsigned w = 0; w < n; w++)
      threads.emplace_back(run_one_worker, std::cref(req), std::cref(shares[w]), &per_file);
   for (std::thread &t : threads)
      t.join();
   std::vector<shader_row> rows;
   for (auto &f : per_file)
      for (shader_row &r : f)
         rows.push_back(std::move(r));
   return rows;
}

} // namespace korva_compile
