// The configuration-file reader fed with arbitrary bytes: the input becomes the only .conf
// file of a configuration directory and is loaded for a set of options of every type. It
// serves the libFuzzer program and the corpus test alike.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

int driconf_fuzz_xml(const std::string &dir, const uint8_t *data, size_t size);
