# Writes OUT, a source that holds the registry scripts given in SCRIPTS ("id=path;...") as the
# module's REGISTRY resources.
set(body "")
set(table "")
foreach(entry ${SCRIPTS})
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 id)
  list(GET parts 1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char script_${id}[] = {${bytes} 0};\n")
  string(APPEND table "    {${id}, \"REGISTRY\", script_${id}, ${size}},\n")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from the registry scripts; do not edit.
#include <cstring>

#include \"server/zq_data_resources.h\"

namespace {
${body}
const ZqResource resources[] = {
${table}};
} // namespace

const ZqResource* ZqFindResource(UINT id, const char* type) {
    for (const ZqResource& r : resources)
        if (r.id == id && std::strcmp(r.type, type) == 0) return &r;
    return nullptr;
}
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
