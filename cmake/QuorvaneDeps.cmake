# Header-only nlohmann/json from Debian, usable by the cross build too: only its own folder is
# put on the include path, never the rest of the host's /usr/include.
find_path(QUORVANE_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_nl ${CMAKE_BINARY_DIR}/third_party/nlohmann-include)
file(MAKE_DIRECTORY ${_nl})
file(CREATE_LINK ${QUORVANE_NLOHMANN_DIR}/nlohmann ${_nl}/nlohmann SYMBOLIC)
add_library(nlohmann_json_headers INTERFACE)
target_include_directories(nlohmann_json_headers SYSTEM INTERFACE ${_nl})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json_headers)

# libsodium: Ed25519 and BLAKE2b-512 for the update client's signature check. Linux takes Debian's
# libsodium-dev; Windows links straight against the x64 DLL of NuGet's libsodium package (restored
# by third_party/restore.sh), compiled with Debian's headers copied into a folder of their own so
# the rest of the host's /usr/include stays out of the cross build. The DLL ships beside every
# Windows program that needs it.
if(WIN32)
  set(_sodium_package ${PROJECT_SOURCE_DIR}/third_party/libsodium/packages/libsodium/1.0.22)
  set(QUORVANE_SODIUM_DLL ${_sodium_package}/runtimes/win-x64/native/libsodium.dll)
  if(NOT EXISTS ${QUORVANE_SODIUM_DLL})
    message(FATAL_ERROR "libsodium.dll is missing (${QUORVANE_SODIUM_DLL}): run third_party/restore.sh")
  endif()
  find_path(QUORVANE_SODIUM_HEADERS sodium.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
  if(NOT QUORVANE_SODIUM_HEADERS OR NOT IS_DIRECTORY ${QUORVANE_SODIUM_HEADERS}/sodium)
    message(FATAL_ERROR "libsodium's headers are missing: install Debian's libsodium-dev")
  endif()
  set(_sodium_include ${CMAKE_BINARY_DIR}/third_party/sodium-include)
  file(REMOVE_RECURSE ${_sodium_include})
  file(COPY ${QUORVANE_SODIUM_HEADERS}/sodium.h ${QUORVANE_SODIUM_HEADERS}/sodium DESTINATION ${_sodium_include})
  add_library(quorvane_sodium SHARED IMPORTED GLOBAL)
  set_target_properties(quorvane_sodium PROPERTIES
    IMPORTED_LOCATION ${QUORVANE_SODIUM_DLL}
    IMPORTED_IMPLIB ${QUORVANE_SODIUM_DLL}
    INTERFACE_INCLUDE_DIRECTORIES ${_sodium_include}
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${_sodium_include})
  # The installer ships it beside the program.
  set_property(GLOBAL APPEND PROPERTY QUORVANE_RUNTIME_FILES ${QUORVANE_SODIUM_DLL})
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QUORVANE_SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
  add_library(quorvane_sodium ALIAS PkgConfig::QUORVANE_SODIUM)
endif()

# SQLite: the sales journal's store. Linux takes Debian's libsqlite3-dev; Windows links straight
# against the x64 e_sqlite3.dll of NuGet's SQLite package (restored by third_party/restore.sh),
# compiled with Debian's sqlite3.h copied into a folder of its own. The DLL ships beside every
# Windows program that needs it, as libsodium's does.
if(WIN32)
  set(QUORVANE_SQLITE_DLL
    ${PROJECT_SOURCE_DIR}/third_party/sqlite/packages/sqlite/3.53.4/runtimes/win-x64/native/e_sqlite3.dll)
  if(NOT EXISTS ${QUORVANE_SQLITE_DLL})
    message(FATAL_ERROR "e_sqlite3.dll is missing (${QUORVANE_SQLITE_DLL}): run third_party/restore.sh")
  endif()
  find_file(QUORVANE_SQLITE_HEADER sqlite3.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
  if(NOT QUORVANE_SQLITE_HEADER)
    message(FATAL_ERROR "sqlite3.h is missing: install Debian's libsqlite3-dev")
  endif()
  set(_sqlite_include ${CMAKE_BINARY_DIR}/third_party/sqlite-include)
  file(REMOVE_RECURSE ${_sqlite_include})
  file(COPY ${QUORVANE_SQLITE_HEADER} DESTINATION ${_sqlite_include})
  add_library(quorvane_sqlite SHARED IMPORTED GLOBAL)
  set_target_properties(quorvane_sqlite PROPERTIES
    IMPORTED_LOCATION ${QUORVANE_SQLITE_DLL}
    IMPORTED_IMPLIB ${QUORVANE_SQLITE_DLL}
    INTERFACE_INCLUDE_DIRECTORIES ${_sqlite_include}
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${_sqlite_include})
  set_property(GLOBAL APPEND PROPERTY QUORVANE_RUNTIME_FILES ${QUORVANE_SQLITE_DLL})
else()
  pkg_check_modules(QUORVANE_SQLITE REQUIRED IMPORTED_TARGET GLOBAL sqlite3)
  add_library(quorvane_sqlite ALIAS PkgConfig::QUORVANE_SQLITE)
endif()

# Windows: every executable whose link closure reaches libsodium (or SQLite) gets the DLL copied beside it,
# once all targets of the build exist (the copies run before any of them is linked).
function(_quorvane_links_library target library out)
  set(seen "")
  set(pending ${target})
  set(found FALSE)
  while(pending AND NOT found)
    list(POP_FRONT pending current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      set(current ${aliased})
    endif()
    if(current STREQUAL library)
      set(found TRUE)
      break()
    endif()
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link ${links})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      list(APPEND pending ${link})
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(_quorvane_targets_in dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _quorvane_targets_in(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(quorvane_ship_dll library dll)
  _quorvane_targets_in(${PROJECT_SOURCE_DIR} targets)
  set(copies "")
  set(users "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    _quorvane_links_library(${target} ${library} links)
    if(links)
      list(APPEND users ${target})
      list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dll} $<TARGET_FILE_DIR:${target}>)
    endif()
  endforeach()
  if(users)
    # One target that places the DLL beside each of them; each of them depends on it.
    add_custom_target(${library}_dll ${copies} VERBATIM)
    foreach(target ${users})
      add_dependencies(${target} ${library}_dll)
    endforeach()
  endif()
endfunction()
if(WIN32)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL quorvane_ship_dll quorvane_sodium ${QUORVANE_SODIUM_DLL})
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL quorvane_ship_dll quorvane_sqlite ${QUORVANE_SQLITE_DLL})
endif()
