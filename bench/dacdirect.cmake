# dacdirect_bench: slider changes through the DAC Direct window against the same number of
# plain DACDirect calls, both on the simulated bench, in one run.
add_executable(dacdirect_bench ${CMAKE_CURRENT_LIST_DIR}/DACDirectBench.cpp)
set_target_properties(dacdirect_bench PROPERTIES AUTOMOC ON)
target_link_libraries(dacdirect_bench PRIVATE
  dacdirect device_core benchmark::benchmark Qt6::Widgets)
target_compile_definitions(dacdirect_bench PRIVATE SIMULATOR_LIBRARY="$<TARGET_FILE:pellux>")
add_dependencies(dacdirect_bench pellux)
