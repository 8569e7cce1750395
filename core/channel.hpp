// The unbounded many-senders, one-receiver channel every module uses (a
// mutex, a condition variable and a deque; `recv`, `recv_timeout`,
// `try_recv`).
//
// It is the capture layer's channel, named here for the layers above it: the
// capturers at the bottom of the stack are handed senders of the recording
// session's channels, so both sides must share one type. The channel closes
// when its last sender goes; sends fail once the receiver is gone.
#pragma once

#include "capture/contract.hpp"

namespace orvel_core {

using orvel_capture::make_channel;
using orvel_capture::Receiver;
using orvel_capture::RecvError;
using orvel_capture::Sender;

}  // namespace orvel_core
