/*
 * The native iOS-device capture layer: listing iPhones and iPads connected
 * by USB and streaming one device's screen.
 *
 * This system has no way to reach an iOS device's screen, so here device
 * discovery always comes back empty: the list holds no device and a capture
 * cannot start ("not found"). The entry points and their contracts stay, so
 * the layer above works unchanged against any implementation of them.
 *
 * Functions that can fail return null and copy a UTF-8 message of at most
 * capacity - 1 bytes into `error` (when not null and capacity >= 1), setting
 * its last byte to 0. Callers pass a zero-filled 512-byte buffer.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "interfaces/hevc/hevc_encoder.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of the device list: NUL-terminated UTF-8, at most 255 bytes each. */
typedef struct OrvelIosDeviceEntry {
  char unique_id[256]; /* empty when the device has none */
  char name[256];      /* "iOS 设备" when the device has none */
} OrvelIosDeviceEntry;

/*
 * One frame of a device: a BGRA plane (so its address is also an
 * OrvelPixelBuffer, as VideoFrame::pixel_buffer expects) that frees itself
 * with `release`, exactly once, from any thread.
 */
typedef struct OrvelIosPixelBuffer {
  OrvelPixelBuffer plane;
  void (*release)(struct OrvelIosPixelBuffer* buffer);
} OrvelIosPixelBuffer;

/*
 * Called on the capture queue, one frame at a time, with the context given
 * to orvel_ios_capture_start. The callee owns `buffer` and must release it.
 */
typedef void (*OrvelIosFrameCallback)(void* ctx, OrvelIosPixelBuffer* buffer, int32_t width, int32_t height);

/* A running capture; owned by the caller and freed by orvel_ios_capture_stop. */
typedef struct OrvelIosCapture OrvelIosCapture;

/* Lets the system offer screen-capture devices. */
void orvel_ios_allow_screen_capture_devices(void);

/* Allows screen-capture devices and runs one discovery, so devices appear sooner. */
void orvel_ios_warmup_devices(void);

/*
 * With `entries` not null and `capacity` >= 1: fills the first
 * min(count, capacity) entries and returns that number. Otherwise returns the
 * device count. A negative result means the devices could not be listed.
 */
int32_t orvel_ios_list_devices(OrvelIosDeviceEntry* entries, int32_t capacity);

/*
 * Opens the device with this unique id and starts streaming its frames to
 * `on_frame`. Null on failure, with the message in `error`.
 */
OrvelIosCapture* orvel_ios_capture_start(const char* unique_id, OrvelIosFrameCallback on_frame, void* ctx,
                                         char* error, size_t capacity);

/* True while the capture runs and neither stop nor a failure ended it; false for null. */
bool orvel_ios_capture_is_running(const OrvelIosCapture* capture);

/*
 * Stops the capture and frees it (null does nothing). When it returns, no
 * frame callback runs or will run, so the caller may free the context.
 */
void orvel_ios_capture_stop(OrvelIosCapture* capture);

#ifdef __cplusplus
}
#endif
