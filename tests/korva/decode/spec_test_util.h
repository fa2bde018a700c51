// Helpers of the description tests: loading a generation's embedded description, loading a
// document from text, and capturing what a load prints on standard error.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "korva/decode/korva_spec.h"
#include "korva/devinfo/korva_device_info.h"

namespace spec_test {

inline korva_device_info device(int verx10)
{
   korva_device_info d = {};
   d.verx10 = verx10;
   d.ver = verx10 / 10;
   return d;
}

inline korva_spec *load_embedded(int verx10)
{
   korva_device_info d = device(verx10);
   return korva_spec_load_embedded(&d);
}

inline korva_spec *load_text(const std::string &xml, const char *dir = nullptr)
{
   return korva_spec_load_document(xml.data(), (uint32_t)xml.size(), dir);
}

// Loads a document and returns what the load wrote on standard error; *spec gets the result.
inline std::string load_text_stderr(const std::string &xml, korva_spec **spec, const char *dir = nullptr)
{
   ::testing::internal::CaptureStderr();
   *spec = load_text(xml, dir);
   return ::testing::internal::GetCapturedStderr();
}

} // namespace spec_test
