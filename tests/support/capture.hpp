#pragma once
// Captures what a routine writes to an OutFile: the file is a temporary file, read
// back after a flush.
#include <string>

#include "common/out_file.hpp"
#include "support/test_files.hpp"

namespace veska::test {

class Captured {
public:
    explicit Captured(const char* name = "captured.txt") : path_(dir_.file(name)) { out.create(path_); }
    /// Everything written so far.
    std::string text()
    {
        out.flush();
        return read_file(path_);
    }
    OutFile out;

private:
    TempDir dir_;
    std::string path_;
};

}  // namespace veska::test
