# tools/bench_report.py: the table for one repetition and for several, and the arguments it
# refuses, on a build folder of its own with a stand-in benchmark program.
zorn_add_script_test(NAME tools_bench_report LABEL tools
  COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/bench_report_test.py")
