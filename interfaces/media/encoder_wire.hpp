// What the application and glimara-encoder (media/encoder_main.cpp) say to
// each other over their socket pair: fixed-size records, one per message.
#pragma once

#include <cstdint>

namespace orvel_media {

struct EncoderRequest {
  enum class Kind : uint32_t {
    // Open x265 for a width x height canvas ahead of the first frame.
    Prepare = 1,
    // No more frames come: write out what the ring holds and end the movie.
    Finish = 2,
    // The movie to write: `path`, at `fps` frames a second. The first
    // request a started encoder waits for; one started ahead of its take
    // (a spare) learns its movie only then.
    Open = 3,
  };
  Kind kind;
  int32_t width;    // Prepare
  int32_t height;   // Prepare
  int32_t fps;      // Open
  char path[4096];  // Open: UTF-8, closed by a 0
};

struct EncoderReply {
  enum class Kind : uint32_t {
    Started = 1,   // the ring and the encoder are ready (or `text` says why not)
    Prepared = 2,  // the answer to Prepare
    Failed = 3,    // a frame could not be written; later frames are not
    Finished = 4,  // the movie is closed
    Opened = 5,    // the answer to Open
    Drained = 6,   // the encoder took the last frame that waited in the ring
  };
  Kind kind;
  int32_t ok;
  char text[504];  // UTF-8, closed by a 0
};

}  // namespace orvel_media
