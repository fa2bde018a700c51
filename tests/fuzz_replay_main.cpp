// Runs a fuzz entry point once over every file of the folders (or files) named on the command
// line, as libFuzzer does with a corpus, for builds without libFuzzer. A file that crashes the
// entry point or trips a sanitizer fails the test that runs this program.
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::vector<std::filesystem::path> inputs_of(const char *arg)
{
   std::vector<std::filesystem::path> files;
   const std::filesystem::path path(arg);
   if (std::filesystem::is_directory(path)) {
      for (const auto &entry : std::filesystem::recursive_directory_iterator(path))
         if (entry.is_regular_file())
            files.push_back(entry.path());
      std::sort(files.begin(), files.end());
   } else {
      files.push_back(path);
   }
   return files;
}

} // namespace

int main(int argc, char **argv)
{
   size_t runs = 0;
   for (int i = 1; i < argc; i++) {
      if (!std::filesystem::exists(argv[i])) {
         fprintf(stderr, "%s: no such corpus\n", argv[i]);
         return 1;
      }
      for (const std::filesystem::path &file : inputs_of(argv[i])) {
         std::ifstream in(file, std::ios::binary);
         const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
         if (!in.eof() && in.fail()) {
            fprintf(stderr, "%s: unreadable\n", file.c_str());
            return 1;
         }
         // An empty vector's data() may be null; libFuzzer always passes a valid pointer.
         static const uint8_t none = 0;
         LLVMFuzzerTestOneInput(bytes.empty() ? &none : (const uint8_t *)bytes.data(), bytes.size());
         runs++;
      }
   }
   printf("%zu inputs run\n", runs);
   return runs ? 0 : 1;
}
