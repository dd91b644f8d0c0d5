# cmake -DSKINS_DIR=<dir> -DSKIN_IDS=<a;b;...> -DOUTPUT=<file.cpp> -P EmbedSkins.cmake
#
# Writes the built-in skin manifests into one C++ source as byte arrays, in the order of
# SKIN_IDS, so the program carries them and reads nothing at run time.
set(body "// Generated from data/skins/<id>/skin.toml at build time; edit those files instead.\n")
string(APPEND body "#include \"ui/skins/embedded_skins.h\"\n\nnamespace skins {\nnamespace {\n")
set(entries "")
set(index 0)
foreach(id IN LISTS SKIN_IDS)
  file(READ "${SKINS_DIR}/${id}/skin.toml" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char kText${index}[] = {${bytes}};\n")
  string(APPEND entries "    {\"${id}\", std::string_view(kText${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "const EmbeddedSkin kSkins[] = {\n${entries}};\n}  // namespace\n\n")
string(APPEND body "std::span<const EmbeddedSkin> embedded_skin_texts() { return kSkins; }\n\n}  // namespace skins\n")
# Rewriting an unchanged file would rebuild its dependants for nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL body)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${body}")
