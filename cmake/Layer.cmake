set(LUMAGRID_LAYER_DIR ${CMAKE_BINARY_DIR}/layers)
get_property(LUMAGRID_LAYER_LIBRARIES GLOBAL PROPERTY LUMAGRID_LAYER_LIBRARIES)
list(JOIN LUMAGRID_LAYER_LIBRARIES "," _layer_libs)

add_library(VkLayer_lumagrid SHARED core/plugins/gputgl/shim/LayerLibrary.cpp)
target_compile_options(VkLayer_lumagrid PRIVATE ${LUMAGRID_WARNINGS})
target_link_libraries(VkLayer_lumagrid PRIVATE
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,${_layer_libs}>" Threads::Threads ${CMAKE_DL_LIBS})
target_link_options(VkLayer_lumagrid PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
set_target_properties(VkLayer_lumagrid PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${LUMAGRID_LAYER_DIR})

configure_file(${CMAKE_SOURCE_DIR}/core/plugins/gputgl/shim/VkLayer_lumagrid.json.in
               ${LUMAGRID_LAYER_DIR}/VkLayer_lumagrid.json @ONLY)
