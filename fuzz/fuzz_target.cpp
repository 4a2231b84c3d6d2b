// One libFuzzer target; VESKA_FUZZ_ENTRY names the harness entry point it drives.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string outcome = veska::fuzz::VESKA_FUZZ_ENTRY(data, size);
    // A stop is a correct outcome; a field written otherwise than decided is a finding.
    if (outcome.rfind("mismatch:", 0) == 0) {
        std::fprintf(stderr, "%s\n", outcome.c_str());
        std::abort();
    }
    return 0;
}
