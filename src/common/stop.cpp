/*
 * Throws the message as a RunStop, so stop never returns.
 */
#include "common/stop.hpp"

namespace veska {

void stop(std::string message) { throw RunStop(std::move(message)); }

}  // namespace veska
