# Fails when the constant data of an object file in OBJECTS needs relocations: no relocation
# section may apply to its read-only data (.rodata*, or .data.rel.ro*, where the compiler puts
# constants that hold addresses). Sanitizer bookkeeping elsewhere in the object is allowed.
foreach(obj IN LISTS OBJECTS)
  execute_process(COMMAND readelf -S -W ${obj} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${obj}")
  endif()
  if(out MATCHES "\\.rela?\\.(rodata|data\\.rel\\.ro)")
    message(FATAL_ERROR "${obj} relocates its constant data:\n${out}")
  endif()
  if(NOT out MATCHES "\\.rodata")
    message(FATAL_ERROR "${obj} has no constant data section:\n${out}")
  endif()
endforeach()
