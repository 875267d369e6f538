# The PostgreSQL server fixture (support/postgres_server): used by the archive's tests and by its
# benchmark, which is also built when the tests are not. Include once per directory that needs it.
if(NOT TARGET orvidane_postgres_server AND NOT WIN32)
  find_package(GTest REQUIRED)
  add_library(orvidane_postgres_server STATIC "${CMAKE_CURRENT_LIST_DIR}/postgres_server.cpp")
  target_include_directories(orvidane_postgres_server PUBLIC "${CMAKE_CURRENT_LIST_DIR}/..")
  target_link_libraries(orvidane_postgres_server PUBLIC Qt5::Core GTest::gtest PRIVATE orvidane_build_flags)
endif()
