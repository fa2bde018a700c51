# Anonymous files and build-id lookup.
zorn_add_area(LIB zorn_util NAME util_files SOURCES anon_file.cpp build_id.cpp LIBS ${CMAKE_DL_LIBS})
