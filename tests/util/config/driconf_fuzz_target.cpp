// Fuzz target of the driver-configuration reader.
#include "driconf_fuzz_target.h"

#include <stdio.h>
#include <stdlib.h>

#include "util/config/driconf.h"

// Runs one full cycle of declare, load, get and destroy on the input. The return value is 0 even
// when the file cannot be written, so problems show up as crashes or sanitizer reports.
// DRIRC_CONFIGDIR and HOME stay changed afterwards; a caller that cares must restore them.
int driconf_fuzz_xml(const std::string &dir, const uint8_t *data, size_t size)
{
   const std::string path = dir + "/fuzz.conf";
   FILE *f = fopen(path.c_str(), "wb");
   if (!f)
      return 0;
   // Empty input may come with a null data pointer, so fwrite is skipped for it.
   const bool ok = size == 0 || fwrite(data, 1, size, f) == size;
   if (fclose(f) != 0 || !ok)
      return 0;

   // Names and types pair up by index, so both arrays and the count of 8 must change together.
   static const char *const names[] = {"b", "e", "i", "u", "f", "s", "opt_int", "opt_string"};
   static const driconf_type types[] = {DRICONF_BOOL,  DRICONF_ENUM,  DRICONF_INT,
                                        DRICONF_UINT64, DRICONF_FLOAT, DRICONF_STRING,
                                        DRICONF_INT,   DRICONF_STRING};
   driconf_option_desc list[8] = {};
   for (int i = 0; i < 8; i++) {
      list[i].desc = "fuzzed";
      list[i].name = names[i];
      list[i].type = types[i];
      if (types[i] == DRICONF_STRING)
         list[i].default_value._string = "default";
   }
   setenv("DRIRC_CONFIGDIR", dir.c_str(), 1);
   // Keeps the user's real home directory out of the load.
   setenv("HOME", (dir + "/no-home").c_str(), 1);
   driconf_option_info info{};
   driconf_declare_options(&info, list, 8);
   driconf_load_params params{};
   params.driver_name = "quarn";
   params.kernel_driver_name = "vexa";
   params.device_name = "tfl";
   params.application_name = "app";
   params.engine_name = "engine";
   driconf_option_cache cache{};
   driconf_load_config(&cache, &info, &params);
   driconf_get_bool(&cache, "b");
   driconf_get_int(&cache, "i");
   driconf_get_float(&cache, "f");
   driconf_cache_destroy(&cache);
   driconf_info_destroy(&info);
   return 0;
}
