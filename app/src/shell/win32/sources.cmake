# The Win32 + WebView2 backend of the window shell, with the single-instance guard for Windows.
set(QUORVANE_WEBVIEW2_NATIVE
    ${PROJECT_SOURCE_DIR}/third_party/webview2/packages/microsoft.web.webview2/1.0.3719.77/build/native)
set(QUORVANE_WEBVIEW2_LOADER ${QUORVANE_WEBVIEW2_NATIVE}/x64/WebView2Loader.dll CACHE INTERNAL "")

add_library(quorvane_shell_backend STATIC
  ${CMAKE_CURRENT_LIST_DIR}/backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dpi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/icon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_missing_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview.cpp)
# Our EventToken.h forwards to MinGW's lower-case header; the SDK header is not ours to warn about.
target_include_directories(quorvane_shell_backend PRIVATE ${CMAKE_CURRENT_LIST_DIR}/include)
target_include_directories(quorvane_shell_backend SYSTEM PRIVATE ${QUORVANE_WEBVIEW2_NATIVE}/include)
target_link_libraries(quorvane_shell_backend
  PUBLIC quorvane_shell
  PRIVATE ole32 shell32 shlwapi advapi32 user32 gdi32 uuid)

# The loader is taken at run time from beside the executable; this puts it there.
function(quorvane_ship_webview2_loader target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUORVANE_WEBVIEW2_LOADER} $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()

# The program is defined later in app/; once it exists, it gets the loader beside it.
function(quorvane_ship_webview2_loader_to_program)
  if(TARGET quorvane)
    quorvane_ship_webview2_loader(quorvane)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${QUORVANE_APP_DIR} CALL quorvane_ship_webview2_loader_to_program)
