#include "base/process.hpp"

#include <csignal>

namespace orvel_base {

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace orvel_base
