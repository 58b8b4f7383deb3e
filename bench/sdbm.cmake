# Benchmark of the storage engine (make bench-sdbm): a plain timed loop
# over the engine library, built only on request.
add_executable(sdbm_bench EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/sdbm_bench.cpp)
target_link_libraries(sdbm_bench PRIVATE ekvar_sdbm_engine)
set_target_properties(sdbm_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
