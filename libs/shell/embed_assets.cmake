# vexa_embed_assets(TARGET FUNCTION DIR): packs every file below DIR into TARGET at build time with
# the asset_pack tool: one brotli blob linked through an assembler .incbin (never a C array) and a
# generated `vexa::shell::AssetTable FUNCTION()` holding the entries, their perfect-hash index and
# the script hashes. A changed, added or removed file re-packs on the next build.
function(vexa_embed_assets target function dir)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${function})
  file(MAKE_DIRECTORY ${out})
  add_custom_command(
    OUTPUT ${out}/${function}.stamp
    BYPRODUCTS ${out}/${function}.cpp ${out}/${function}.S ${out}/${function}.blob
    COMMAND asset_pack --input ${dir} --output ${out} --name ${function}
    COMMAND ${CMAKE_COMMAND} -E touch ${out}/${function}.stamp
    DEPENDS asset_pack ${files}
    COMMENT "Packing ${dir} into ${function}()"
    VERBATIM)
  add_custom_target(${target}_${function}_pack DEPENDS ${out}/${function}.stamp)
  set_source_files_properties(${out}/${function}.S PROPERTIES OBJECT_DEPENDS ${out}/${function}.blob)
  target_sources(${target} PRIVATE ${out}/${function}.cpp ${out}/${function}.S)
  add_dependencies(${target} ${target}_${function}_pack)
endfunction()
