// The words of a SPIR-V file (none when it cannot be read).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

inline std::vector<uint32_t> spirv_file_words(const std::string &path)
{
   std::vector<uint32_t> words;
   if (FILE *f = fopen(path.c_str(), "rb")) {
      uint32_t w;
      while (fread(&w, 4, 1, f) == 1)
         words.push_back(w);
      fclose(f);
   }
   return words;
}
