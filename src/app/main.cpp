// VESKA entry point: the control input from a file or standard input, the listing on
// standard output.
#include "app/entry.hpp"
#include "veska_version.hpp"

namespace {
constexpr const char* version = sizeof(VESKA_GIT_DESCRIPTION) > 1 ? VESKA_VERSION " (" VESKA_GIT_DESCRIPTION ")"
                                                                  : VESKA_VERSION;
}

int main(int argc, char** argv) { return veska::run_main(argc, argv, version); }
