# What both transports share: the embedded page and the ordered outbox. Included from
# window/web and window/gtk; defined once.
include_guard(GLOBAL)

pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

# The page from ui/: its document, style sheets, modules and images; not its tests, its browser
# tests or node's modules.
set(BALGIN_PAGE_DIR ${CMAKE_SOURCE_DIR}/ui)
file(GLOB_RECURSE page_files RELATIVE ${BALGIN_PAGE_DIR} CONFIGURE_DEPENDS
  ${BALGIN_PAGE_DIR}/*.html ${BALGIN_PAGE_DIR}/*.css ${BALGIN_PAGE_DIR}/*.js
  ${BALGIN_PAGE_DIR}/*.mjs ${BALGIN_PAGE_DIR}/*.svg)
list(FILTER page_files EXCLUDE REGEX "(^|/)(node_modules|e2e)/|\\.test\\.m?js$")
list(SORT page_files)

set(page_xml "")
set(page_deps "")
foreach(file IN LISTS page_files)
  string(APPEND page_xml "    <file compressed=\"true\">${file}</file>\n")
  list(APPEND page_deps ${BALGIN_PAGE_DIR}/${file})
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/page/page.gresource.xml CONTENT
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<gresources>
  <gresource prefix=\"/dev/balgin/Balgin/page\">
${page_xml}  </gresource>
</gresources>
")
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/page/page_resource.c
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${BALGIN_PAGE_DIR} --generate-source
          --c-name balgin_page --target=${CMAKE_BINARY_DIR}/page/page_resource.c
          ${CMAKE_BINARY_DIR}/page/page.gresource.xml
  DEPENDS ${CMAKE_BINARY_DIR}/page/page.gresource.xml ${page_deps}
  COMMENT "Embedding the page from ${BALGIN_PAGE_DIR}")

add_library(balgin_window_common STATIC
  ${CMAKE_CURRENT_LIST_DIR}/page.cpp
  ${CMAKE_BINARY_DIR}/page/page_resource.c)
target_link_libraries(balgin_window_common PUBLIC PkgConfig::GIO nlohmann_json::nlohmann_json)
