// libFuzzer program: korva-compile's TSV reader (what --compare reads) and its compiling
// processes' block reader, on any text; what the TSV reader accepts is compared with itself.
#include <cstdio>
#include <string>
#include <vector>

#include "compile_rows.h"
#include "compile_workers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   const std::string text((const char *)data, size);
   korva_compile::read_worker_blocks(text);
   std::vector<korva_compile::tsv_line> lines;
   std::string error;
   if (korva_compile::read_tsv(text, &lines, &error)) {
      FILE *null = fopen("/dev/null", "w");
      if (null) {
         korva_compile::print_comparison(null, lines, lines);
         fclose(null);
      }
   }
   return 0;
}
