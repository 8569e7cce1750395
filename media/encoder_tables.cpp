#include "media/encoder_tables.hpp"

#include <x265.h>

#include <mutex>

#include "interfaces/media/module_api.h"

namespace orvel_media {

namespace {

struct OpenEncoders {
  std::mutex mutex;
  int count = 0;
};

// Never destroyed: an encoder may still be closing while the process exits.
OpenEncoders& open_encoders() {
  static auto* open = new OpenEncoders;
  return *open;
}

}  // namespace

EncoderInUse::EncoderInUse() {
  OpenEncoders& open = open_encoders();
  std::lock_guard lock(open.mutex);
  ++open.count;
}

EncoderInUse::~EncoderInUse() {
  OpenEncoders& open = open_encoders();
  std::lock_guard lock(open.mutex);
  --open.count;
}

bool release_encoder_tables() {
  OpenEncoders& open = open_encoders();
  // Held throughout, so that no encoder opens while the tables go.
  std::lock_guard lock(open.mutex);
  if (open.count > 0) return false;
  x265_cleanup();
  return true;
}

}  // namespace orvel_media

extern "C" __attribute__((visibility("default"))) bool orvel_media_release_encoder_tables() {
  return orvel_media::release_encoder_tables();
}
