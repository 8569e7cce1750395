/*
 * The native HEVC movie encoder: a small C interface over one encoder object.
 *
 * Here it is backed by libavcodec's libx265 encoder and libavformat's
 * QuickTime muxer. The movie is fragmented (a fragment at every key frame,
 * an empty moov in front), so a movie whose process dies mid-recording still
 * plays up to its last complete fragment. The calling thread only copies each
 * frame in; the object's own threads convert it to BT.709 4:2:0 and encode
 * it. The calling thread never waits for them in real-time mode. The x265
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
 * up as it would without this call. A real-time encoder that the cores
 * cannot keep at full rate also runs x265 through the frames it holds before
 * its first packet, on black pictures the movie leaves out, so that the
 * take's first frames find it keeping pace. On failure the encoder stays as
 * it was.
 */
bool orvel_vt_encoder_prepare(OrvelVtEncoderImpl* encoder, int32_t width, int32_t height, char* error,
                              size_t capacity);

/*
 * Real time (the default): a frame that arrives while the encoder is still
 * busy with earlier ones is dropped and the call succeeds without appending.
 * Off: the call waits for room, so every frame is kept.
 */
void orvel_vt_encoder_set_real_time(OrvelVtEncoderImpl* encoder, bool real_time);

/*
 * Fed from a queue of its own that another side paces (glimara-encoder's
 * ring): every frame is kept, as with real time off, and a call waits until
 * x265 has taken every frame before, so that the frames waiting stay in that
 * queue where the side that paces sees them. prepare() still runs x265
 * through its first pictures where a real-time take would.
 */
void orvel_vt_encoder_feed_from_queue(OrvelVtEncoderImpl* encoder);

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

/* The capture time (as passed to the append calls) before which a real-time
 * encoder keeping one frame in several would drop a frame unseen; 0 when it
 * would take the next frame whenever it comes (and for null). */
int64_t orvel_vt_encoder_next_due_ns(const OrvelVtEncoderImpl* encoder);

/*
 * Keeps `cell` (a std::atomic<uint64_t> that outlives the encoder, or null
 * for none) at orvel_vt_encoder_next_due_ns from now on: after each append,
 * and as soon as the encoder has handed x265 every frame that waited, when
 * the next frame becomes due at once. A capturer that skips reading frames
 * until then reads the cell.
 */
void orvel_vt_encoder_set_due_cell(OrvelVtEncoderImpl* encoder, void* cell);

#ifdef __cplusplus
}
#endif
