# The packages of a build: the Windows setup program (target "installer"), the Windows MSI package
# (target "msi"), the Debian package (target "deb"), and the release tool's signature check
# (target "quorvane-verify").
set(QUORVANE_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(QUORVANE_SUMATRA_EXE "" CACHE FILEPATH "The vendor's SumatraPDF.exe, installed as resources\\SumatraPDF.exe by the setup program")
set(QUORVANE_AUTHENTICODE_PKCS12 "" CACHE FILEPATH "PKCS#12 file to sign the program, uninstaller and setup program with (optional; password from QUORVANE_AUTHENTICODE_PASSWORD)")

if(WIN32)
  find_program(QUORVANE_MAKENSIS makensis NO_CMAKE_FIND_ROOT_PATH)
  find_program(QUORVANE_WIXL wixl NO_CMAKE_FIND_ROOT_PATH)
  find_program(QUORVANE_PYTHON3 python3 NO_CMAKE_FIND_ROOT_PATH)
  # The WebView2 loader the packages ship. No WebView2 runtime exists under Wine, so tests that run
  # release packages there ship the engine stand-in's loader instead; a test build only.
  set(QUORVANE_PACKAGED_WEBVIEW2_LOADER "" CACHE FILEPATH
    "WebView2Loader.dll to ship in the packages in place of the SDK's (test builds only; empty: the SDK's)")
  set(_packaged_loader ${QUORVANE_WEBVIEW2_LOADER})
  if(QUORVANE_PACKAGED_WEBVIEW2_LOADER)
    if(NOT QUORVANE_TEST_FAULTS)
      message(FATAL_ERROR "QUORVANE_PACKAGED_WEBVIEW2_LOADER is for test builds only (QUORVANE_TEST_FAULTS=ON)")
    endif()
    set(_packaged_loader ${QUORVANE_PACKAGED_WEBVIEW2_LOADER})
  endif()
  # Files that go beside quorvane.exe come from every part of the build through this property.
  set_property(GLOBAL APPEND PROPERTY QUORVANE_RUNTIME_FILES ${_packaged_loader} $<TARGET_FILE:quorvane-watcher>
    $<TARGET_FILE:quorvane-admin>)

  # A Windows package made by one of the packaging scripts from the program and the files beside it.
  function(quorvane_add_windows_package target script out runtime_files)
    add_custom_target(${target}
      COMMAND ${CMAKE_COMMAND}
        -D VERSION=${QUORVANE_VERSION}
        -D PROGRAM=$<TARGET_FILE:quorvane>
        -D RUNTIME_FILES=${runtime_files}
        -D SUMATRA=${QUORVANE_SUMATRA_EXE}
        -D ICON=${PROJECT_SOURCE_DIR}/app/icons/icon.ico
        -D WORK_DIR=${CMAKE_BINARY_DIR}/${target}
        -D OUT_FILE=${CMAKE_BINARY_DIR}/${out}
        -D PKCS12=${QUORVANE_AUTHENTICODE_PKCS12}
        ${ARGN}
        -P ${QUORVANE_PACKAGING_DIR}/windows/${script}
      BYPRODUCTS ${CMAKE_BINARY_DIR}/${out}
      COMMENT "Making ${out}"
      VERBATIM)
    add_dependencies(${target} quorvane quorvane-watcher quorvane-admin)
  endfunction()

  # Read once every directory has added its files.
  function(quorvane_add_installer_target)
    get_property(runtime_files GLOBAL PROPERTY QUORVANE_RUNTIME_FILES)
    list(REMOVE_DUPLICATES runtime_files)
    string(REPLACE ";" "|" runtime_files "${runtime_files}")
    quorvane_add_windows_package(installer build_installer.cmake quorvane-${QUORVANE_VERSION}-setup.exe
      "${runtime_files}" -D MAKENSIS=${QUORVANE_MAKENSIS})
    # The same files as an MSI package, for deployment by an administrator's tools.
    quorvane_add_windows_package(msi build_msi.cmake quorvane-${QUORVANE_VERSION}-x64.msi
      "${runtime_files}" -D WIXL=${QUORVANE_WIXL} -D PYTHON=${QUORVANE_PYTHON3})
  endfunction()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL quorvane_add_installer_target)
else()
  string(REPLACE "-" "~" _deb_version "${QUORVANE_VERSION}")
  set(_deb ${CMAKE_BINARY_DIR}/${QUORVANE_PACKAGE_NAME}_${_deb_version}_amd64.deb)
  add_custom_target(deb
    COMMAND ${QUORVANE_PACKAGING_DIR}/linux/build-deb.sh ${QUORVANE_VERSION} $<TARGET_FILE:quorvane>
      ${PROJECT_SOURCE_DIR}/app/icons ${_deb} ${CMAKE_BINARY_DIR}/deb $<TARGET_FILE:quorvane-watcher>
      $<TARGET_FILE:quorvane-admin>
      ${QUORVANE_PACKAGE_NAME}
    BYPRODUCTS ${_deb}
    COMMENT "Making ${QUORVANE_PACKAGE_NAME}_${_deb_version}_amd64.deb"
    VERBATIM)
  add_dependencies(deb quorvane quorvane-watcher quorvane-admin)

  add_executable(quorvane-verify ${QUORVANE_PACKAGING_DIR}/verify/verify_release.cpp)
  target_link_libraries(quorvane-verify PRIVATE quorvane_update)
endif()
