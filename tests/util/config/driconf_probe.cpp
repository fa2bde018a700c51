// Loads the driver configuration the way a driver does and prints two option values:
//
//   driconf_probe            prints "probe_exe=<0|1> probe_int=<n>"
//
// probe_exe is a boolean that configuration files set for matching executables; probe_int an
// integer any file may set. The environment chooses the files (DRIRC_CONFIGDIR, HOME).
#include <stdio.h>

#include "util/config/driconf.h"

int main()
{
   driconf_option_desc list[2] = {};
   list[0].desc = "set for matching executables";
   list[0].name = "probe_exe";
   list[0].type = DRICONF_BOOL;
   list[1].desc = "set by any file";
   list[1].name = "probe_int";
   list[1].type = DRICONF_INT;
   driconf_option_info info{};
   driconf_declare_options(&info, list, 2);
   driconf_load_params params{};
   params.driver_name = "quarn";
   driconf_option_cache cache{};
   driconf_load_config(&cache, &info, &params);
   printf("probe_exe=%d probe_int=%d\n", driconf_get_bool(&cache, "probe_exe") ? 1 : 0,
          driconf_get_int(&cache, "probe_int"));
   driconf_cache_destroy(&cache);
   driconf_info_destroy(&info);
   return 0;
}
