// The device queries that the device description has no field for.
#include "korva/backend/isa/pav_device_caps.h"

#include "korva/backend/isa/pav_opcodes.h"

bool pav_devinfo_has_pln(const korva_device_info *devinfo) {
  const uint32_t gen = pav_gen_bit(devinfo);
  for (unsigned i = 0; i < pav_opcode_table_rows; i++)
    if (pav_opcode_table[i].ir == PAV_OPCODE_PLN && (pav_opcode_table[i].gens & gen))
      return true;
  return false;
}
