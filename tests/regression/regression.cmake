# The table comparer and the whole-run regression cases. Every folder under
# regression/ with a deck.txt is one case, run by the real binary (see
# run_case.sh); a case without reference tables is skipped until
# tools/regenerate_references.sh has made them.
set(compare_dir ${CMAKE_SOURCE_DIR}/tools/compare_tables)
add_library(porosim_table_compare STATIC ${compare_dir}/TableCompare.cpp)
target_include_directories(porosim_table_compare PUBLIC ${compare_dir})
add_executable(compare_tables ${compare_dir}/compare_tables.cpp)
target_link_libraries(compare_tables PRIVATE porosim_table_compare)
set_target_properties(compare_tables PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(porosim_tests compare_tables)
if(TARGET test_regression)
  target_link_libraries(test_regression PRIVATE porosim_table_compare)
  add_dependencies(test_regression compare_tables)
  target_compile_definitions(test_regression PRIVATE COMPARE_TABLES_BINARY="$<TARGET_FILE:compare_tables>")
  # Debian's reference BLAS and LAPACK (libblas3, liblapack3), which a test
  # puts in place of the linked ones by LD_LIBRARY_PATH.
  target_compile_definitions(test_regression PRIVATE
    REFERENCE_BLAS_PATH="/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/blas:/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/lapack"
    LINKED_BLAS="${POROSIM_BLAS_LIBRARY}" LINKED_LAPACK="${POROSIM_LAPACK_LIBRARY}")
endif()

file(GLOB case_decks CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/regression/*/deck.txt)
foreach(deck IN LISTS case_decks)
  get_filename_component(case_dir ${deck} DIRECTORY)
  get_filename_component(case ${case_dir} NAME)
  add_test(NAME regression.${case}
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/regression/run_case.sh $<TARGET_FILE:porosim>
            $<TARGET_FILE:compare_tables> ${case_dir} ${CMAKE_CURRENT_BINARY_DIR}/regression/${case})
  set_tests_properties(regression.${case} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS regression)
endforeach()
# A restart variant needs its base run's results file: the base run is its fixture.
foreach(deck IN LISTS case_decks)
  get_filename_component(case_dir ${deck} DIRECTORY)
  get_filename_component(case ${case_dir} NAME)
  if(EXISTS ${case_dir}/restart_of)
    file(STRINGS ${case_dir}/restart_of base LIMIT_COUNT 1)
    string(STRIP "${base}" base)
    set_tests_properties(regression.${base} PROPERTIES FIXTURES_SETUP run.${base})
    set_tests_properties(regression.${case} PROPERTIES FIXTURES_REQUIRED run.${base})
  endif()
endforeach()
