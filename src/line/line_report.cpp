#include "line/line_report.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace veska {

namespace {

/// The null device, opened once for every silent line of the process; an output
/// with nowhere to go.
int null_device()
{
    static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return fd;
}

}  // namespace

LineReport LineReport::silent()
{
    LineReport r;
    r.sink_ = std::make_shared<OutFile>();
    r.sink_->attach(null_device(), "silent listing");
    r.listing_ = r.sink_.get();
    return r;
}

}  // namespace veska
