/*
 * The native HEVC movie encoder: a small C interface over one encoder object.
 *
 * Here it is backed by libavcodec's libx265 encoder and libavformat's
 * QuickTime muxer. The movie is fragmented (a fragment at every key frame,
 * an empty moov in front), so a movie whose process dies mid-recording still
 * plays up to its last complete fragment. The calling thread converts each
 * frame to BT.709 4:2:0 (with the object's helper threads) and the object's
 * own thread encodes it. The encoder is fed from a queue that another side
 * paces (glimara-encoder's ring): every frame appended is kept, and an
 * append waits until x265 has taken every frame before, so that the frames
 * waiting stay in that queue, where the side that paces sees them. The x265
 * preset follows the take's size and rate and the cores the process may use.
 *
 * Functions that can fail return false or null and copy a UTF-8 message of at
 * most capacity - 1 bytes into `error` (when not null and capacity >= 1),
 * setting its last byte to 0. Callers pass a zero-filled 512-byte buffer.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OrvelVtEncoderImpl OrvelVtEncoderImpl;

/*
 * The platform pixel buffer of this system: a BGRA plane owned by its
 * producer, handed over in VideoFrame::pixel_buffer and kept alive until the
 * frame's release runs. A stride of 0 or less means width * 4.
 */
typedef struct OrvelPixelBuffer {
  const uint8_t* bgra;
  int32_t width;
  int32_t height;
  int32_t stride;
} OrvelPixelBuffer;

/* Nothing touches the disk until the first usable frame. fps <= 0 means 60. */
OrvelVtEncoderImpl* orvel_vt_encoder_open(const char* path, int32_t fps, char* error, size_t capacity);

/*
 * Opens the encoder for a width x height canvas ahead of the first frame,
 * without touching the disk: x265 can take a second to open on a busy
 * machine, and a first frame that waited for it would freeze the start of
 * the movie. A first frame whose size rounded down to even sides is this
 * canvas then starts the movie at once; one of another size sets the movie
 * up as it would without this call. An encoder that the cores cannot keep
 * at full rate also runs x265 through the frames it holds before its first
 * packet, on black pictures the movie leaves out, so that the take's first
 * frames find it keeping pace. On failure the encoder stays as it was.
 */
bool orvel_vt_encoder_prepare(OrvelVtEncoderImpl* encoder, int32_t width, int32_t height, char* error,
                              size_t capacity);

bool orvel_vt_encoder_append_bgra(OrvelVtEncoderImpl* encoder, const uint8_t* bgra, int32_t width,
                                  int32_t height, int32_t stride, int64_t t_ns, char* error, size_t capacity);

bool orvel_vt_encoder_append_cvpixelbuffer(OrvelVtEncoderImpl* encoder, const OrvelPixelBuffer* buffer,
                                           int64_t t_ns, char* error, size_t capacity);

/* Encodes what is queued and closes the movie; waits for the encoder thread. */
bool orvel_vt_encoder_finish(OrvelVtEncoderImpl* encoder, char* error, size_t capacity);

/* Releases the object (null allowed); an unfinished movie is finished first. */
void orvel_vt_encoder_free(OrvelVtEncoderImpl* encoder);

/* Canvas size; 0 for null or before the first frame set the movie up. */
int32_t orvel_vt_encoder_width(const OrvelVtEncoderImpl* encoder);
int32_t orvel_vt_encoder_height(const OrvelVtEncoderImpl* encoder);

/* Frames appended so far; 0 for null. */
uint64_t orvel_vt_encoder_frames(const OrvelVtEncoderImpl* encoder);

#ifdef __cplusplus
}
#endif
