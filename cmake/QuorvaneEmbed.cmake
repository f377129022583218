# quorvane_embed(OUT_VAR NAMESPACE SYMBOL FILE): generates a C++ source that holds FILE's bytes as
#   namespace NAMESPACE { extern const std::span<const unsigned char> SYMBOL; }
# and appends its path to OUT_VAR. It is regenerated whenever FILE changes.
set(QUORVANE_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake")

function(quorvane_embed out_var ns symbol file)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DNS=${ns} -DSYMBOL=${symbol} -P "${QUORVANE_EMBED_SCRIPT}"
    DEPENDS "${file}" "${QUORVANE_EMBED_SCRIPT}"
    COMMENT "Embedding ${file}"
    VERBATIM)
  # A table of bytes gains nothing from a unity build, and each names its table alike.
  set_source_files_properties("${out}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  set(${out_var} ${${out_var}} "${out}" PARENT_SCOPE)
endfunction()
