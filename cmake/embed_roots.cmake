# Writes OUTPUT, a C++ source holding every PEM certificate of ROOTS_DIR, so that the binary carries its
# own set of trusted roots and never reads the system's store. Run at build time by src/api.
file(GLOB certs ${ROOTS_DIR}/*.crt)
list(SORT certs)
if(NOT certs)
  message(FATAL_ERROR "no root certificates in ${ROOTS_DIR}")
endif()
set(pieces "")
foreach(cert ${certs})
  file(READ ${cert} pem)
  if(pem MATCHES "\\)pem\"")
    message(FATAL_ERROR "unexpected content in ${cert}")
  endif()
  string(APPEND pieces "    R\"pem(${pem})pem\",\n")
endforeach()
list(LENGTH certs count)
file(WRITE ${OUTPUT}.tmp "// Generated from ${ROOTS_DIR}; do not edit.
#include \"api/roots.hpp\"

#include <string_view>

namespace api {
namespace {

// One literal per certificate keeps every literal within the length compilers must accept.
constexpr std::string_view pieces[${count}] = {
${pieces}};

} // namespace

const std::string& root_certificates() {
    static const std::string all = [] {
        std::string pem;
        for (std::string_view piece : pieces) {
            pem += piece;
        }
        return pem;
    }();
    return all;
}

std::size_t root_certificate_count() { return ${count}; }

} // namespace api
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
