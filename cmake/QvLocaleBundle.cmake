# Locale bundles of lanlocator: one loadable library per language, <bin>/locales/lanlocator-<lang>.so,
# holding every text, dialog, menu, accelerator table and image under its numeric id.

include_guard(GLOBAL)

# qv_add_locale_bundle(LANG <lang> LANGUAGES <langid>[,<langid>...] SOURCE_DIR <dir> [IMAGE_DIR <dir>]
#                      [OUTPUT_DIRECTORY <dir>])
# Embeds SOURCE_DIR's strings.txt, dialog_<id>.ui, menu_<id>.json, accel_<id>.json and
# icon_/bitmap_<id>.png (also in SOURCE_DIR/images), after the shared images of IMAGE_DIR, which
# the language's own images replace. Defines target lanlocator_locale_<lang>; the bundle goes to
# OUTPUT_DIRECTORY, by default <bin>/locales where the programs look.
function(qv_add_locale_bundle)
  cmake_parse_arguments(B "" "LANG;LANGUAGES;SOURCE_DIR;IMAGE_DIR;OUTPUT_DIRECTORY" "" ${ARGN})
  if(NOT B_LANG OR NOT B_LANGUAGES OR NOT B_SOURCE_DIR)
    message(FATAL_ERROR "qv_add_locale_bundle: LANG, LANGUAGES and SOURCE_DIR are required")
  endif()
  if(NOT B_OUTPUT_DIRECTORY)
    set(B_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/locales)
  endif()
  set(shared_files "")
  if(B_IMAGE_DIR)
    file(GLOB shared_files CONFIGURE_DEPENDS ${B_IMAGE_DIR}/*.png)
    list(SORT shared_files)
  endif()
  file(GLOB own_files CONFIGURE_DEPENDS
    ${B_SOURCE_DIR}/strings.txt ${B_SOURCE_DIR}/*.ui ${B_SOURCE_DIR}/*.json
    ${B_SOURCE_DIR}/*.png ${B_SOURCE_DIR}/images/*.png)
  list(SORT own_files)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/lanlocator-${B_LANG}.cpp)
  add_custom_command(OUTPUT ${generated}
    COMMAND lanlocator_bundle_compiler ${generated} ${B_LANGUAGES} ${shared_files} ${own_files}
    DEPENDS lanlocator_bundle_compiler ${shared_files} ${own_files}
    COMMENT "Locale bundle lanlocator-${B_LANG}"
    VERBATIM)
  set(target lanlocator_locale_${B_LANG})
  add_library(${target} MODULE ${generated} ${CMAKE_SOURCE_DIR}/lanlocator/resources/bundle_exports.cpp)
  qv_target_headers(${target} PRIVATE FOLDER lanlocator/resources)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME lanlocator-${B_LANG}
    LIBRARY_OUTPUT_DIRECTORY ${B_OUTPUT_DIRECTORY})
endfunction()
