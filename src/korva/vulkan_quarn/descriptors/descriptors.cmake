# Descriptors and samplers: set layouts, pipeline layouts, pools, sets and updates; samplers.

# Descriptor-set layouts and pipeline layouts, descriptor pools, sets and updates.
zorn_add_area(LIB ozk_driver NAME ozk_descriptors
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ozk_descriptor_set_layout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_descriptor_set.cpp
  LIBS vk_runtime_generated korva_qsf korva_devinfo zorn_util)

# Samplers: release and the standard border-colour table, the same on every generation (creation
# is per generation, genX/genX_sampler.cpp).
zorn_add_area(LIB ozk_driver NAME ozk_samplers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ozk_sampler.cpp
  LIBS vk_runtime_generated korva_devinfo zorn_util)
