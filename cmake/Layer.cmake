set(LUMAGRID_LAYER_DIR ${CMAKE_BINARY_DIR}/layers)
get_property(LUMAGRID_LAYER_LIBRARIES GLOBAL PROPERTY LUMAGRID_LAYER_LIBRARIES)
list(JOIN LUMAGRID_LAYER_LIBRARIES "," _layer_libs)

# The composition root: the start-up that joins the layer's own library to the profiler core and the
# data source. An object library, so every program that links it (the layer library below, the tests of
# the layer and of start-up) holds its binding.
add_library(lumagrid_layer OBJECT core/plugins/gputgl/shim/CompositionRoot.cpp core/plugins/gputgl/shim/ProfilerStartup.h)
target_compile_options(lumagrid_layer PRIVATE ${LUMAGRID_WARNINGS})
target_link_libraries(lumagrid_layer PUBLIC lumagrid_shim lumagrid_gpudataproducer lumagrid_profiler lumagrid_platform)

add_library(VkLayer_lumagrid SHARED core/plugins/gputgl/shim/LayerLibrary.cpp)
target_compile_options(VkLayer_lumagrid PRIVATE ${LUMAGRID_WARNINGS})
# Every layer library whole, once; then the same libraries as ordinary items, which bring their own
# dependencies (layer libraries stand on one another down the stack, so a link feature would repeat them).
set(_layer_archives "")
foreach(_lib IN LISTS LUMAGRID_LAYER_LIBRARIES)
  list(APPEND _layer_archives "$<TARGET_FILE:${_lib}>")
endforeach()
target_link_libraries(VkLayer_lumagrid PRIVATE
  -Wl,--whole-archive ${_layer_archives} -Wl,--no-whole-archive
  lumagrid_layer ${LUMAGRID_LAYER_LIBRARIES} Threads::Threads ${CMAKE_DL_LIBS})
set(_layer_exports ${CMAKE_SOURCE_DIR}/core/plugins/gputgl/shim/VkLayer_lumagrid.map)
target_link_options(VkLayer_lumagrid PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined -Wl,--version-script=${_layer_exports})
set_property(TARGET VkLayer_lumagrid APPEND PROPERTY LINK_DEPENDS ${_layer_exports})
set_target_properties(VkLayer_lumagrid PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${LUMAGRID_LAYER_DIR})

configure_file(${CMAKE_SOURCE_DIR}/core/plugins/gputgl/shim/VkLayer_lumagrid.json.in
               ${LUMAGRID_LAYER_DIR}/VkLayer_lumagrid.json @ONLY)
