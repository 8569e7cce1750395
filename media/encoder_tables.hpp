// What x265 keeps between encoders.
//
// x265 computes cost tables the first time an encoder meets each quantiser
// (at 1080p some 6 MB of them) and keeps them for the life of the process:
// closing an encoder leaves them. Only x265_cleanup gives them back, and only
// while no encoder is open, so every encoder of the module is counted.
#pragma once

namespace orvel_media {

// Held for as long as an x265 encoder of the module may exist.
class EncoderInUse {
 public:
  EncoderInUse();
  ~EncoderInUse();
  EncoderInUse(const EncoderInUse&) = delete;
  EncoderInUse& operator=(const EncoderInUse&) = delete;
};

// With no encoder open, hands x265's kept tables back to the allocator; the
// next encoder computes them again as the first one did. False when an
// encoder is open (nothing is released then).
bool release_encoder_tables();

}  // namespace orvel_media
