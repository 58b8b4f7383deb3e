# Benchmark of the storage engine (make bench-sdbm): a plain timed loop
# over the engine library, built only on request.
add_executable(sdbm_bench EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/sdbm_bench.cpp)
target_link_libraries(sdbm_bench PRIVATE ekvar_sdbm_engine)
set_target_properties(sdbm_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# The kill campaign (make bench-kills): writers killed at random moments and
# at every write call of their splits, the files checked afterwards.
add_executable(store_kills EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/store_kills.cpp
               ${PROJECT_SOURCE_DIR}/tests/store/kill_writes.cpp)
target_include_directories(store_kills PRIVATE ${PROJECT_SOURCE_DIR}/tests/store)
target_link_libraries(store_kills PRIVATE ekvar_sdbm_engine ${CMAKE_DL_LIBS})
set_target_properties(store_kills PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
