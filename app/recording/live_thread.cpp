// The body of the "orvel-live" thread: one take from the disk-space check to
// session.json.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "app/diag.hpp"
#include "app/recording/bundle.hpp"
#include "app/recording/disk_room.hpp"
#include "app/recording/live_session.hpp"
#include "app/recording/recording_stage.hpp"
#include "app/recording/recovery.hpp"
#include "app/recording/sinks.hpp"
#include "capture/camera.hpp"
#include "capture/mic.hpp"
#include "capture/screen_stream.hpp"
#include "capture/system_audio.hpp"
#include "capture/windows.hpp"
#include "core/events_db.hpp"

namespace orvel_app::live {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel_capture::CaptureError;
using orvel_capture::CaptureRect;
using orvel_capture::ClockInstant;
using orvel_capture::MacCameraCapturer;
using orvel_capture::MacIosDeviceCapturer;
using orvel_capture::MacScreenCapturer;
using orvel_capture::MicCapturer;
using orvel_capture::SessionClock;
using orvel_capture::SystemAudioCapturer;
using orvel_capture::TrackKind;
using orvel_core::SessionError;
using SteadyClock = std::chrono::steady_clock;

// The longest wait for a command; bounds how stale the status can get.
constexpr auto kCommandWait = 250ms;
// Frame rates are measured over at least this long.
constexpr auto kFpsInterval = 400ms;
// The bundle folder is walked at most this often.
constexpr auto kSizeInterval = 2s;
// The rows one turn of the loop writes, in one transaction: on a folder
// where a write takes longer than a frame, a drain that ran until the
// channels were empty never ended, and neither a command nor the stop was
// read meanwhile.
constexpr size_t kDrainBatchRows = 512;

// Below this much free space the disk counts as full, even before a write fails.
constexpr uint64_t kDiskFloorBytes = 1ull << 20;
// How often a recorded window is looked for.
constexpr auto kWindowCheckInterval = 500ms;

constexpr uint32_t kSystemAudioRate = orvel_capture::system_audio::kTrackRate;
constexpr uint16_t kSystemAudioChannels = 2;

void print_line(std::string_view prefix, std::string_view message) {
  std::fprintf(stderr, "%.*s%.*s\n", static_cast<int>(prefix.size()), prefix.data(),
               static_cast<int>(message.size()), message.data());
}

std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::move(text)); }

class Take {
 public:
  Take(LiveConfig config, CommandReceiver commands, ReadySender ready, SharedLiveStatus status,
       SharedCameraPreview preview, const LivePlatform& platform)
      : config_(std::move(config)),
        platform_(platform),
        commands_(std::move(commands)),
        ready_(std::move(ready)),
        status_(std::move(status)),
        preview_(std::move(preview)),
        ios_source_(config_.source.is<LiveSource::IosDevice>()) {}

  TakeResult run() {
    if (auto started = start(); !started) return failure(std::move(started.error()));
    serve();
    return finish();
  }

 private:
  // -------------------------------------------------------------------------
  // Start

  std::expected<void, std::string> start() {
    const fs::path& bundle = config_.bundle;

    auto free = orvel_capture::free_disk_space(bundle);
    if (!free) return report_failure(SessionError::io(free.error()).text());
    const uint64_t required = required_disk_bytes(config_, planned_canvas(config_.source));
    if (required > *free)
      return report_failure(SessionError::disk_space_insufficient(required, *free).text());

    std::error_code ec;
    fs::create_directories(bundle, ec);
    if (ec) return report_failure(SessionError::io(orvel_capture::IoError::from_code(ec)).text());
    active_.emplace(bundle);
    if (config_.on_setting_room_aside) config_.on_setting_room_aside(true);
    reserved_ = reserve_closing_room(bundle);
    if (config_.on_setting_room_aside) config_.on_setting_room_aside(false);

    auto writer = orvel_core::EventWriter::create(bundle);
    if (!writer) return report_failure(writer.error().text());
    writer_.emplace(std::move(*writer));
    // Each turn's batch is flushed whole (drain).
    writer_->set_batch_rows(kDrainBatchRows + 1);
    (void)recovery::write_recording_lock(bundle);
    stopwatch_.mark("writer");

    screen_slot_ = EncoderSlot::screen(bundle);
    (void)writer_->set_track_meta(orvel_core::track_db_id(TrackKind::Screen), kScreenFps, std::nullopt,
                                  std::nullopt);
    camera_slot_ = EncoderSlot::camera(bundle);

    if (config_.record_camera) start_camera();
    stopwatch_.mark("camera");

    if (auto started = start_capture(); !started) {
      abandon_start();
      return report_failure(std::move(started.error()));
    }
    stopwatch_.mark("capture start");

    std::optional<std::string> warning;
    if (screen_) {
      if (auto text = screen_->event_warning()) warning = std::string(*text);
    }
    if (warning) print_line("Warning: ", *warning);
    const bool camera_failed = config_.record_camera && !camera_;
    status_->update([&](LiveTelemetry& s) {
      if (warning) s.capture_warning = warning;
      s.camera_failed = camera_failed;
    });

    stopwatch_.mark("ready");
    ready_->send(ReadyMessage{});
    ready_.reset();
    return {};
  }

  std::unexpected<std::string> report_failure(std::string text) {
    if (ready_) {
      ready_->send(std::unexpected(text));
      ready_.reset();
    }
    return failure(std::move(text));
  }

  void start_camera() {
    (void)writer_->set_track_meta(orvel_core::track_db_id(TrackKind::Camera), kCameraFps, std::nullopt,
                                  std::nullopt);
    const auto [width, height] = config_.camera_max_size();
    camera_.emplace(config_.camera_device, width, height, platform_.camera);
    auto started = camera_->start(
        camera_frame_sink(camera_timeline_tx_, camera_on_, preview_, camera_slot_, status_->picture_cut()));
    if (!started) {
      note_camera_failure(started.error());
      camera_.reset();
    }
  }

  void note_camera_failure(const CaptureError& error) {
    print_line("The camera did not start (the other tracks go on): ", error.text());
    status_->update([&](LiveTelemetry& s) {
      s.camera_error = "camera did not open: " + error.text();
      s.camera_failed = true;
    });
  }

  // From the warm-up to the running capturers. On failure the caller tears
  // down what was started.
  std::expected<void, std::string> start_capture() {
    const fs::path& bundle = config_.bundle;
    const bool wants_stream = config_.record_screen || config_.record_system_audio;

    if (ios_source_) {
      auto native = platform_.ios ? platform_.ios : orvel_capture::ios::system_native_layer();
      native->allow_screen_capture_devices();
      native->warmup_devices();
      stopwatch_.mark("ios devices");
    } else if (wants_stream) {
      if (auto warm = MacScreenCapturer::warmup(); !warm) return failure(warm.error().text());
      stopwatch_.mark("screen warmup");
      if (config_.source.is<LiveSource::Display>()) {
        recording_stage::apply(config_.stage);
        stopwatch_.mark("stage apply");
      }
    }

    // The movie's encoder opens while the take is still starting, not on the
    // capture thread at the first frame: on a busy machine that held the
    // first frame for up to a second and a half, a frozen start of the movie.
    if (config_.record_screen && !ios_source_) {
      const auto [width, height] = planned_canvas(config_.source);
      screen_slot_->try_use([&](VtMovEncoder& encoder) {
        if (auto prepared = encoder.prepare(width, height); !prepared)
          print_line("The video encoder could not open early (it opens again at the first frame): ",
                     prepared.error().text());
      });
      stopwatch_.mark("encoder");
    }

    t0_ = ClockInstant::now();
    clock_ = SessionClock(t0_);
    if (camera_) camera_->begin(t0_);

    if (!ios_source_ && wants_stream) {
      screen_.emplace(*clock_, config_.include_menu_bar, config_.leave_out_own_windows,
                      config_.source.is<LiveSource::Window>());
      if (config_.record_screen) {
        if (const auto* window = config_.source.get_if<LiveSource::Window>()) {
          auto pid = orvel_capture::window_owner_pid(window->id);
          if (pid && *pid > 0) screen_->set_target_pid(*pid);
        }
        auto attached = screen_->attach_events(event_sink(events_tx_, config_.record_key_presses));
        if (!attached) return failure(attached.error().text());
      }
      stopwatch_.mark("attach events");
    }

    if (config_.record_mic) {
      mic_.emplace(bundle / "audio_mic.wav", t0_, mic_mute_, timeline_tx_);
      mic_->set_trouble_hook(track_trouble("microphone track could not be written: "));
      if (auto started = mic_->start(); !started) return failure(started.error().text());
      if (auto format = mic_->format()) {
        (void)writer_->set_track_meta(orvel_core::track_db_id(TrackKind::Mic), std::nullopt,
                                      format->sample_rate, format->channels);
      }
    }
    stopwatch_.mark("mic");

    if (config_.record_system_audio && !ios_source_) {
      (void)writer_->set_track_meta(orvel_core::track_db_id(TrackKind::System), std::nullopt,
                                    kSystemAudioRate, kSystemAudioChannels);
      system_audio_ = std::make_shared<Locked<SystemAudioCapturer>>(
          bundle / "audio_sys.wav", *clock_, system_audio_mute_, std::optional<TimelineSender>(timeline_tx_));
      system_audio_->capturer.set_trouble_hook(track_trouble("system audio track could not be written: "));
      if (auto started = system_audio_->capturer.start(); !started) return failure(started.error().text());
    }
    stopwatch_.mark("sys audio");

    // The capturer skips reading the frames the movie's encoder would drop
    // unseen: on a machine that keeps one frame in several, reading the
    // others took CPU time the encoder lacked.
    auto frame_due = std::make_shared<std::atomic<uint64_t>>(0);
    auto frames = screen_frame_sink(timeline_tx_, screen_slot_, frame_counter_, disk_full_, frame_due,
                                    movie_lost_, status_->picture_cut(), t0_.as_ns());
    if (ios_source_) {
      const auto& device = *config_.source.get_if<LiveSource::IosDevice>();
      ios_.emplace(device.unique_id, *clock_, platform_.ios, platform_.ios_first_frame_wait);
      if (auto started = ios_->start_frames(std::move(frames)); !started)
        return failure(started.error().text());
    } else if (screen_) {
      if (config_.record_screen) screen_->set_frame_due(frame_due);
      if (system_audio_) {
        screen_->set_audio_sink(system_audio_sink(system_audio_));
        screen_->set_audio_app(config_.system_audio_app);
      }
      auto started = config_.record_screen ? screen_->start(config_.source, std::move(frames), ignore_event())
                                           : screen_->start_audio_only(config_.source);
      if (!started) return failure(started.error().text());
    } else if (wants_stream) {
      return failure(std::string(kScreenCapturerMissing));
    }
    return {};
  }

  // What an audio track's writer calls when its file refuses samples: the
  // take ends as it does when the movie finds the disk full, and for any
  // other failure with the track named.
  std::function<void(const CaptureError&)> track_trouble(std::string what) {
    return [disk_full = disk_full_, status = status_, what = std::move(what)](const CaptureError& error) {
      print_line(what, error.text());
      if (error.kind() == CaptureError::Kind::DiskFull) {
        disk_full->store(true);
      } else {
        status->record_error(what + error.text());
      }
    };
  }

  // A start that failed after the bundle was made: everything stops and the
  // bundle goes (but for its title when it had one).
  void abandon_start() {
    if (system_audio_) {
      std::lock_guard lock(system_audio_->mutex);
      (void)system_audio_->capturer.stop();
    }
    if (mic_) (void)mic_->stop();
    screen_.reset();
    ios_.reset();
    camera_.reset();
    system_audio_.reset();
    mic_.reset();
    // The movies and the database close before their folder goes.
    screen_slot_.reset();
    camera_slot_.reset();
    writer_.reset();
    discard_bundle(config_.keep_title, config_.bundle);
  }

  // -------------------------------------------------------------------------
  // Recording

  void serve() {
    auto last_fps_at = SteadyClock::now();
    uint64_t last_fps_frames = 0;
    float fps = 0;
    auto last_size_at = last_fps_at;
    uint64_t bundle_bytes = 0;
    IosWatchdog watchdog(platform_.ios_silence_limit);
    auto last_window_check = last_fps_at;
    const auto* window = config_.source.get_if<LiveSource::Window>();

    bool backlog = false;
    for (;;) {
      // A backlog is written on at once, a batch a turn, with the commands
      // read between the batches.
      auto command = commands_.recv_timeout(backlog ? 0ms : kCommandWait);
      if (command) {
        if (!apply(*command)) break;
      } else if (command.error() == orvel_core::RecvError::Closed) {
        break;
      }

      backlog = drain(kDrainBatchRows);

      if (camera_) {
        auto setup = camera_->take_setup_result();
        if (setup && !*setup) note_camera_failure(setup->error());
      }

      const auto now = SteadyClock::now();
      const uint64_t frames = frame_counter_->load();
      if (now - last_fps_at >= kFpsInterval) {
        const double seconds = std::max(std::chrono::duration<double>(now - last_fps_at).count(), 0.001);
        const uint64_t new_frames = frames >= last_fps_frames ? frames - last_fps_frames : 0;
        fps = static_cast<float>(static_cast<double>(new_frames) / seconds);
        last_fps_at = now;
        last_fps_frames = frames;
      }
      const uint64_t recorded = pauses_.recorded_ms(clock_->t_ms());
      if (now - last_size_at >= kSizeInterval) {
        // The room set aside is not part of what the take recorded.
        bundle_bytes = bundle_size(config_.bundle);
        if (reserved_) bundle_bytes -= std::min(bundle_bytes, kClosingRoomBytes);
        last_size_at = now;
        auto free = orvel_capture::free_disk_space(config_.bundle);
        if (free && *free < kDiskFloorBytes) disk_full_->store(true);
      }
      // An encoder that stalled is found between frames too: the capturer
      // may be holding its frames back for it.
      if (screen_slot_ && !movie_lost_->load()) {
        screen_slot_->try_use([&](VtMovEncoder& encoder) {
          if (encoder.check_lost()) {
            print_line("The video encoder stopped taking frames: ", "the take ends with what it holds");
            movie_lost_->store(true);
          }
        });
      }
      if (disk_full_->load()) status_->record_end(TakeEnd::DiskFull, std::string(kDiskFull));
      if (movie_lost_->load()) status_->record_end(TakeEnd::EncoderLost, std::string(kEncoderLost));
      if (window && config_.record_screen && now - last_window_check >= kWindowCheckInterval) {
        last_window_check = now;
        if (!orvel_capture::window_exists(window->id))
          status_->record_end(TakeEnd::WindowClosed, std::string(kWindowClosed));
      }
      follow_system_audio();
      if (ios_ && !pauses_.paused() && watchdog.lost(frames, now, [&] { return ios_->is_running(); })) {
        status_->record_error(std::string(kIosDisconnected));
      }

      const uint64_t events = writer_->event_count();
      status_->update([&](LiveTelemetry& s) {
        s.recorded_ms = recorded;
        s.bundle_bytes = bundle_bytes;
        s.event_count = events;
        s.screen_frames = frames;
        s.fps = fps;
        s.system_audio_lost = audio_lost_since_.has_value();
      });
    }
  }

  // Notes when the sound server goes and comes back: the stretch between is
  // silence in the track and a gap in session.json.
  void follow_system_audio() {
    if (!screen_ || !system_audio_) return;
    const bool lost = screen_->system_audio_lost();
    if (lost && !audio_lost_since_) {
      audio_lost_since_ = clock_->t_ms();
      print_line("System audio interrupted: ",
                 "sound server lost; the track is filled with silence until it returns");
    } else if (!lost && audio_lost_since_) {
      audio_gaps_.push_back({*audio_lost_since_, clock_->t_ms()});
      audio_lost_since_.reset();
    }
  }

  // The session time of the command's press: when it was given, not when
  // this thread got to it; never before an earlier press nor after now.
  uint64_t pressed_ms(const LiveCommand& command) {
    const uint64_t now = clock_->t_ms();
    uint64_t at = command.at_ns == 0 ? now : clock_->t_ms_at(ClockInstant::from_ns(command.at_ns));
    at = std::clamp(at, last_press_ms_, std::max(now, last_press_ms_));
    last_press_ms_ = at;
    return at;
  }

  // False for Stop.
  bool apply(const LiveCommand& command) {
    switch (command.kind) {
      case LiveCommand::Kind::Pause:
        pauses_.pause(pressed_ms(command));
        break;
      case LiveCommand::Kind::Resume:
        pauses_.resume(pressed_ms(command));
        break;
      case LiveCommand::Kind::Stop:
        // A stop given through another sender than the handle's marks the
        // picture's end here.
        (void)status_->cut_picture(command.at_ns == 0 ? ClockInstant::now().as_ns() : command.at_ns);
        return false;
      case LiveCommand::Kind::SetMicMuted:
        mic_mute_->store(command.flag);
        break;
      case LiveCommand::Kind::SetSystemAudioMuted:
        system_audio_mute_->store(command.flag);
        break;
      case LiveCommand::Kind::SetCameraEnabled:
        camera_on_->store(command.flag);
        break;
    }
    return true;
  }

  // Writes up to `limit` queued rows in one transaction; whether rows were
  // left queued.
  bool drain(size_t limit) {
    size_t taken = drain_events(events_rx_, *writer_, limit);
    if (taken < limit) taken += drain_samples(timeline_rx_, *writer_, limit - taken);
    // Camera samples come on their own channel so that the frames the camera
    // movie received can be counted on the way.
    while (taken < limit) {
      auto sample = camera_timeline_rx_.try_recv();
      if (!sample) break;
      ++taken;
      const auto* video = std::get_if<orvel_capture::TimelineSample::Video>(&sample->value);
      if (video == nullptr) continue;
      camera_frames_ = std::max(camera_frames_, video->idx + 1);
      if (auto appended = writer_->append_video_sample(video->track, video->idx, video->t_ns); !appended)
        print_line("Could not write a timeline sample: ", appended.error().text());
    }
    if (writer_->pending_rows() > 0) {
      if (auto flushed = writer_->flush(); !flushed)
        print_line("Could not write a timeline sample: ", flushed.error().text());
    }
    return taken >= limit;
  }

  // Writes everything queued, batch by batch: what the capturers sent
  // before they stopped is all kept.
  void drain_all() {
    while (drain(kDrainBatchRows)) {
    }
  }

  // -------------------------------------------------------------------------
  // Stop

  TakeResult finish() {
    const fs::path& bundle = config_.bundle;
    // The take ends at the press (or now, for a channel that closed): the
    // frame sinks already refuse what came after it.
    const uint64_t cut_ns = status_->cut_picture(ClockInstant::now().as_ns());
    const uint64_t end_ms = std::max(clock_->t_ms_at(ClockInstant::from_ns(cut_ns)), last_press_ms_);
    const uint64_t recorded_ms = pauses_.recorded_ms(end_ms);
    pauses_.close(end_ms);

    // The picture stops first, whatever the disk is doing: what the screen
    // showed after the press is no part of the take. The frames and samples
    // already sent stay in the channels until the drain below.
    std::optional<CaptureRect> rect;
    if (ios_) {
      rect = ios_->capture_rect();
    } else if (screen_) {
      rect = screen_->capture_rect();
    }
    if (ios_) {
      if (auto stopped = ios_->stop(); !stopped) status_->record_error(stopped.error().text());
    }
    if (screen_) {
      if (auto stopped = screen_->stop(); !stopped) status_->record_error(stopped.error().text());
    }
    if (camera_) {
      if (auto stopped = camera_->stop(); !stopped)
        print_line("The camera did not stop: ", stopped.error().text());
    }
    // The room set aside at the start goes to the closing writes.
    release_closing_room(bundle);

    if (system_audio_) {
      std::lock_guard lock(system_audio_->mutex);
      // A server still gone at the end: the track runs on in silence to the
      // end of the picture.
      if (audio_lost_since_) system_audio_->capturer.fill_silence_until(clock_->t_ns());
      if (auto stopped = system_audio_->capturer.stop(); !stopped) {
        status_->record_error("system audio: " + stopped.error().text());
        // A writer stopped by a full disk left its sizes unwritten.
        recovery::repair_wav_header(bundle / "audio_sys.wav");
        if (auto cut = system_audio_->capturer.cut_at_ns(); cut && *cut / 1'000'000 < end_ms)
          system_audio_cut_ms_ = *cut / 1'000'000;
      }
    }
    if (audio_lost_since_) {
      audio_gaps_.push_back({*audio_lost_since_, end_ms});
      audio_lost_since_.reset();
    }
    // Sound the disk never took is missing from the track: session.json
    // marks it as it marks the stretches the sound server was gone.
    if (system_audio_cut_ms_) add_audio_gap({*system_audio_cut_ms_, end_ms});
    if (mic_) {
      if (auto stopped = mic_->stop(); !stopped) {
        status_->record_error(stopped.error().text());
        recovery::repair_wav_header(bundle / "audio_mic.wav");
      }
    }

    drain_all();

    uint64_t camera_frames = 0;
    if (camera_) {
      (void)camera_->stop();
      drain_all();
      auto encoder = take_encoder(std::move(camera_slot_));
      if (!encoder) {
        status_->record_error(encoder.error());
      } else if (encoder->dimensions()) {
        camera_frames = camera_frames_;
        if (auto done = std::move(*encoder).finish(); !done) status_->record_error(done.error().text());
      }
    }

    auto screen = take_encoder(std::move(screen_slot_));
    if (!screen) {
      status_->record_error(screen.error());
      return failure(std::move(screen.error()));
    }
    uint32_t canvas_width = 1920;
    uint32_t canvas_height = 1080;
    uint64_t screen_frames = 0;
    if (auto dims = screen->dimensions()) {
      canvas_width = dims->first;
      canvas_height = dims->second;
      screen_frames = frame_counter_->load();
      if (auto done = std::move(*screen).finish(); !done) {
        // What reached the disk before the failure still plays: the movie
        // stays in the take unless not one fragment of it was written.
        // Either way the user is told the movie is short, never that all
        // of it was saved.
        if (done.error().kind() == CaptureError::Kind::DiskFull) {
          status_->record_end(TakeEnd::DiskFull, std::string(kDiskFull));
        } else {
          status_->record_end(TakeEnd::EncoderLost, std::string(kEncoderLost));
        }
        status_->record_error(done.error().text());
        if (recovery::movie_file_has_samples(bundle / "screen.mov") == false) screen_frames = 0;
      }
    } else {
      { auto unused = std::move(*screen); }
      std::error_code ec;
      fs::remove(bundle / "screen.mov", ec);
    }

    orvel_core::SessionManifest manifest;
    if (screen_frames > 0) manifest.tracks.push_back({TrackKind::Screen, "screen.mov"});
    if (camera_frames > 0) manifest.tracks.push_back({TrackKind::Camera, "camera.mov"});
    if (config_.record_mic) manifest.tracks.push_back({TrackKind::Mic, "audio_mic.wav"});
    if (config_.record_system_audio && !ios_source_)
      manifest.tracks.push_back({TrackKind::System, "audio_sys.wav"});

    drain_all();

    manifest.canvas_width = canvas_width;
    manifest.canvas_height = canvas_height;
    manifest.capture_rect = rect.value_or(
        CaptureRect{0, 0, static_cast<double>(canvas_width), static_cast<double>(canvas_height)});
    manifest.pauses = pauses_.pauses();
    manifest.from_ios_device = ios_source_;
    manifest.audio_gaps = audio_gaps_;

    // The last rows are tried now, with the room set aside given back, so
    // that all the database dropped is known.
    (void)writer_->flush();
    std::optional<orvel_core::Pause> events_missing;
    if (const auto lost = writer_->lost_ms()) {
      events_missing = orvel_core::Pause{lost->first, lost->second};
      print_line("Events and timeline samples could not be written, in ms: ",
                 std::to_string(lost->first) + ".." + std::to_string(lost->second));
    }
    const uint64_t events = writer_->event_count();
    orvel_core::SessionWriter session(std::move(*writer_), bundle);
    writer_.reset();
    if (auto written = std::move(session).finish(manifest); !written) {
      // The database could not be closed cleanly (a full disk, say); its
      // journal is replayed when it is next opened. The take is still described.
      status_->record_error(written.error().text());
      if (auto again = orvel_core::write_session_file(bundle, orvel_core::encode_session_json(manifest));
          !again)
        return failure(written.error().text());
    }

    (void)recovery::clear_recording_lock(bundle);

    const uint64_t bytes = bundle_size(bundle);
    status_->update([&](LiveTelemetry& s) {
      s.bundle_bytes = bytes;
      s.event_count = events;
      s.screen_frames = screen_frames;
      s.finished = true;
    });
    LiveResult result;
    result.bundle = bundle;
    result.duration = std::chrono::milliseconds(recorded_ms);
    result.bundle_bytes = bytes;
    result.event_count = events;
    result.screen_frames = screen_frames;
    result.camera_frames = camera_frames;
    result.ended_by = status_->telemetry().ended_by;
    result.audio_gaps = std::move(audio_gaps_);
    result.system_audio_cut_ms = system_audio_cut_ms_;
    result.events_missing = events_missing;
    result.first_error = status_->telemetry().last_error;
    return result;
  }

  // Adds `gap` to the gaps, merged with those it touches, in time order.
  void add_audio_gap(orvel_core::Pause gap) {
    std::vector<orvel_core::Pause> merged;
    for (const auto& g : audio_gaps_) {
      if (g.end_ms < gap.start_ms || g.start_ms > gap.end_ms) {
        merged.push_back(g);
      } else {
        gap = {std::min(g.start_ms, gap.start_ms), std::max(g.end_ms, gap.end_ms)};
      }
    }
    merged.push_back(gap);
    std::sort(merged.begin(), merged.end(),
              [](const auto& a, const auto& b) { return a.start_ms < b.start_ms; });
    audio_gaps_ = std::move(merged);
  }

  // -------------------------------------------------------------------------
  // State. Declared in the order of release reversed: the capturers go
  // first, then the sinks' shared pieces, the channels and the database.

  LiveConfig config_;
  const LivePlatform& platform_;
  CommandReceiver commands_;
  // Present until the one ready message has gone.
  std::optional<ReadySender> ready_;
  SharedLiveStatus status_;
  SharedCameraPreview preview_;
  const bool ios_source_;
  diag::Stopwatch stopwatch_{"live::start"};

  // Marks the bundle as this process's own while the take runs, so that
  // crash recovery leaves it alone.
  std::optional<recovery::ActiveBundle> active_;
  std::optional<orvel_core::EventWriter> writer_;

  std::pair<EventSender, EventReceiver> events_ = orvel_core::make_channel<CaptureEvent>();
  EventSender& events_tx_ = events_.first;
  EventReceiver& events_rx_ = events_.second;
  std::pair<TimelineSender, TimelineReceiver> timeline_ = orvel_core::make_channel<TimelineSample>();
  TimelineSender& timeline_tx_ = timeline_.first;
  TimelineReceiver& timeline_rx_ = timeline_.second;
  std::pair<TimelineSender, TimelineReceiver> camera_timeline_ = orvel_core::make_channel<TimelineSample>();
  TimelineSender& camera_timeline_tx_ = camera_timeline_.first;
  TimelineReceiver& camera_timeline_rx_ = camera_timeline_.second;

  SharedEncoderSlot screen_slot_;
  SharedEncoderSlot camera_slot_;
  SharedFrameCounter frame_counter_ = std::make_shared<std::atomic<uint64_t>>(0);
  SharedCameraSwitch camera_on_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> mic_mute_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> system_audio_mute_ = std::make_shared<std::atomic<bool>>(false);
  // Frames the camera movie received: the highest index seen plus one.
  uint64_t camera_frames_ = 0;
  // Room for the closing writes is set aside in the bundle.
  bool reserved_ = false;
  // Raised by the screen sink when a frame could not be written for want of room.
  SharedFlag disk_full_ = std::make_shared<std::atomic<bool>>(false);
  // The screen movie's encoder went mid-take: the take ends with what it holds.
  SharedFlag movie_lost_ = std::make_shared<std::atomic<bool>>(false);
  // Session time at which the sound server went, while it is gone.
  std::optional<uint64_t> audio_lost_since_;
  std::vector<orvel_core::Pause> audio_gaps_;
  // Where the system-audio track's sound ends when the disk took no more.
  std::optional<uint64_t> system_audio_cut_ms_;

  ClockInstant t0_{};
  // The session time of the last press read (Pause, Resume).
  uint64_t last_press_ms_ = 0;
  // Set when capture begins (t0).
  std::optional<SessionClock> clock_;
  PauseLog pauses_;

  std::shared_ptr<Locked<SystemAudioCapturer>> system_audio_;
  std::optional<MicCapturer> mic_;
  std::optional<MacCameraCapturer> camera_;
  std::optional<MacIosDeviceCapturer> ios_;
  std::optional<MacScreenCapturer> screen_;
};

// Restores the desktop clean-up when the thread ends, whichever way.
struct RestoreStage {
  RestoreStage() = default;
  RestoreStage(const RestoreStage&) = delete;
  RestoreStage& operator=(const RestoreStage&) = delete;
  ~RestoreStage() {
    try {
      recording_stage::restore();
    } catch (...) {
      // Nothing can be reported from here; the next launch restores again.
    }
  }
};

}  // namespace

TakeResult live_session_thread(LiveConfig config, CommandReceiver commands, ReadySender ready,
                               SharedLiveStatus status, SharedCameraPreview preview,
                               const LivePlatform& platform) {
  RestoreStage restore;
  Take take(std::move(config), std::move(commands), std::move(ready), std::move(status), std::move(preview),
            platform);
  return take.run();
}

}  // namespace orvel_app::live
