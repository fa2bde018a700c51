// Readers of the shader disk cache fed with arbitrary bytes: each target takes one input,
// turns it into the files a reader meets, and runs the readers (and a writer) over them.
// They serve the libFuzzer programs and the corpus test alike.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// The input as one cache item, decoded by caches with and without compression.
int cache_fuzz_item(const uint8_t *data, size_t size);

// The input split into an index file and a data file of a Fossilize-format database in dir.
int cache_fuzz_foz(const std::string &dir, const uint8_t *data, size_t size);

// The input split into the index file and the data file of a database part in dir.
int cache_fuzz_db(const std::string &dir, const uint8_t *data, size_t size);

// A directory under /tmp made on first use, where the libFuzzer programs let the targets
// above write their files.
const std::string &cache_fuzz_scratch_dir();

// Joins two files into one fuzz input in the form the targets above split it.
std::vector<uint8_t> cache_fuzz_join(const std::vector<uint8_t> &index,
                                     const std::vector<uint8_t> &data);

// The keys blob of the cache that cache_fuzz_item decodes with.
std::vector<uint8_t> cache_fuzz_item_keys_blob();
