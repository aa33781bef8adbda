# Writes the embedded icon set: widgets/icon_names.inc (one ICON(Id, "name") line per icon, for the
# enumeration) and icon_data.cpp (the SVG texts in the same order).
#   cmake -DICON_DIR=<lucide icons> -DICONS=<name;name;...> -DOUT_DIR=<dir> -P embed_icons.cmake
set(names "")
set(data "")
foreach(icon ${ICONS})
  string(REPLACE "-" ";" parts "${icon}")
  set(id "")
  foreach(part ${parts})
    string(SUBSTRING "${part}" 0 1 first)
    string(SUBSTRING "${part}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    string(APPEND id "${first}${rest}")
  endforeach()
  if(NOT id MATCHES "^[A-Z][A-Za-z0-9]*$")
    message(FATAL_ERROR "icon name \"${icon}\" does not make an identifier")
  endif()
  file(READ "${ICON_DIR}/${icon}.svg" svg)
  if(svg MATCHES "\\)lucide\"")
    message(FATAL_ERROR "${icon}.svg contains the raw string delimiter")
  endif()
  string(APPEND names "ICON(${id}, \"${icon}\")\n")
  string(APPEND data "    R\"lucide(${svg})lucide\",\n")
endforeach()

file(WRITE "${OUT_DIR}/widgets/icon_names.inc.tmp" "${names}")
file(WRITE "${OUT_DIR}/icon_data.cpp.tmp"
     "// Generated from the lucide-static package by embed_icons.cmake; do not edit.\n"
     "#include <string_view>\n\n"
     "namespace widgets::detail {\n\n"
     "extern const std::string_view icon_sources[];\n"
     "const std::string_view icon_sources[] = {\n${data}};\n\n"
     "} // namespace widgets::detail\n")
# Only touch the outputs when they change, so that an unchanged set rebuilds nothing.
file(COPY_FILE "${OUT_DIR}/widgets/icon_names.inc.tmp" "${OUT_DIR}/widgets/icon_names.inc" ONLY_IF_DIFFERENT)
file(COPY_FILE "${OUT_DIR}/icon_data.cpp.tmp" "${OUT_DIR}/icon_data.cpp" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT_DIR}/widgets/icon_names.inc.tmp" "${OUT_DIR}/icon_data.cpp.tmp")
