# The quorvane executable: start-up and assembly at the top of app/src.
if(WIN32)
  set(startup_platform ${QUORVANE_SRC_DIR}/startup_win32.cpp)
else()
  set(startup_platform ${QUORVANE_SRC_DIR}/startup_posix.cpp)
endif()
add_library(quorvane_program STATIC
  ${QUORVANE_SRC_DIR}/context.cpp
  ${QUORVANE_SRC_DIR}/assembly.cpp
  ${QUORVANE_SRC_DIR}/tray.cpp
  ${QUORVANE_SRC_DIR}/update_flow.cpp
  ${startup_platform})
target_include_directories(quorvane_program PUBLIC ${QUORVANE_SRC_DIR})
target_link_libraries(quorvane_program PUBLIC quorvane_common quorvane_config quorvane_local_page quorvane_access)
foreach(part access page_api shell printing update handoff)
  if(TARGET quorvane_${part})
    target_link_libraries(quorvane_program PUBLIC quorvane_${part})
  endif()
endforeach()
if(WIN32)
  target_link_libraries(quorvane_program PUBLIC shell32)
endif()

set(program_sources ${QUORVANE_SRC_DIR}/main.cpp)
if(WIN32)
  configure_file(${QUORVANE_APP_DIR}/windows/quorvane.rc.in ${CMAKE_CURRENT_BINARY_DIR}/quorvane.rc @ONLY)
  list(APPEND program_sources ${CMAKE_CURRENT_BINARY_DIR}/quorvane.rc)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/quorvane.rc PROPERTIES
    OBJECT_DEPENDS "${QUORVANE_APP_DIR}/icons/icon.ico;${QUORVANE_APP_DIR}/windows/quorvane.manifest")
endif()

add_executable(quorvane WIN32 ${program_sources})
target_link_libraries(quorvane PRIVATE quorvane_program)
