// The channel of the base library, named here for the layers above it: the
// capturers at the bottom of the stack are handed senders of the recording
// session's channels, so both sides share one type. The channel closes when
// its last sender goes; sends fail once the receiver is gone.
#pragma once

#include "base/channel.hpp"

namespace orvel_core {

using orvel_base::make_channel;
using orvel_base::Receiver;
using orvel_base::RecvError;
using orvel_base::Sender;

}  // namespace orvel_core
