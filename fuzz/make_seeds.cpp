// Writes the seed corpora of the fuzz targets. Usage:
//   make_seeds <folder>    writes <folder>/<target>/<name> for every seed.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "seeds.hpp"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <folder>\n");
        return 2;
    }
    namespace fs = std::filesystem;
    for (const veska::fuzz::Seed& seed : veska::fuzz::all_seeds()) {
        const fs::path dir = fs::path(argv[1]) / seed.target;
        fs::create_directories(dir);
        std::ofstream out(dir / seed.name, std::ios::binary | std::ios::trunc);
        out.write(seed.bytes.data(), static_cast<std::streamsize>(seed.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "make_seeds: cannot write %s\n", (dir / seed.name).c_str());
            return 1;
        }
    }
    return 0;
}
