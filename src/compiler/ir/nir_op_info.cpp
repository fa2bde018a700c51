// Helpers over the operation tables.
#include "compiler/ir/nir_op_info.h"

// Masks off the size bits before naming, so int32 (0x22) and unsized int (0x02) both give "int".
const char *nir_alu_type_base_name(nir_alu_type_code code)
{
   switch (nir_alu_type_base(code)) {
   case nir_type_int: return "int";
   case nir_type_uint: return "uint";
   case nir_type_bool: return "bool";
   case nir_type_float: return "float";
   default: return "invalid";
   }
}
