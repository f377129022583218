# Header-only nlohmann/json from Debian, usable by the cross build too: only its own folder is
# put on the include path, never the rest of the host's /usr/include.
find_path(QUORVANE_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_nl ${CMAKE_BINARY_DIR}/third_party/nlohmann-include)
file(MAKE_DIRECTORY ${_nl})
file(CREATE_LINK ${QUORVANE_NLOHMANN_DIR}/nlohmann ${_nl}/nlohmann SYMBOLIC)
add_library(nlohmann_json_headers INTERFACE)
target_include_directories(nlohmann_json_headers SYSTEM INTERFACE ${_nl})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json_headers)
