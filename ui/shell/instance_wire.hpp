// The single-instance protocol without Qt: where the instance's socket lives,
// the hand-off a second process makes, and the framing the instance reads.
// The small front executable uses it before any GUI library is loaded, and
// the instance's server reads its messages with the same reader.
//
// Messages on the socket: "U" + url (a link of the application's own routes),
// "L" + url (a link the desktop's link handler was given, from any program)
// or "F", each ended by a NUL byte (an argument cannot hold one); the
// instance answers "K" after "F", and "E" before it hangs up on a message
// longer than it reads.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel_ui::single_instance {

// The bundle identifier the socket is named after.
inline constexpr const char* kBundleId = "quarn.harvoke.app";

// The longest message (its kind byte and text) the instance reads; a peer
// that sends a longer one is dropped.
inline constexpr size_t kMaxMessage = 64 * 1024;

// The longest link a message can carry.
inline constexpr size_t kMaxLink = kMaxMessage - 1;

// The line that refuses the first link in `urls` longer than kMaxLink, or
// none when every one fits: such a link is refused before connecting, since
// the instance would hang up on it.
std::optional<std::string> link_too_long(const std::vector<std::string>& urls);

// The arguments after the first that begin with "glimara:", "pelmora:",
// "orvel:" or "file:" (byte-exact), in order.
std::vector<std::string> url_arguments(int argc, char** argv);

// Where the links of one start come from. The desktop entry's link handler
// (what browsers and xdg-open run for a glimara: link) puts
// kOutsideLinkArgument before the link it is given; the entry's own actions
// and a start from the command line do not. Known from the route, never from
// the link: a link cannot take the argument away, and the handler adds it
// to whatever it is handed.
enum class LinkOrigin : uint8_t { App, Outside };
inline constexpr std::string_view kOutsideLinkArgument = "--link";
// Outside when any argument after the first is kOutsideLinkArgument.
LinkOrigin link_origin(int argc, char** argv);

// The private folder holding the lock and the socket: "Glimara" under
// $XDG_RUNTIME_DIR, else "glimara-UID" in the temp folder ($TMPDIR, else
// /tmp), made with mode 0700 and used
// only when it is a folder of ours that nobody else may enter. When the
// temp one is not (another user made it first), a private folder under
// the cache folder ("$XDG_CACHE_HOME/Glimara/run", else ~/.cache/...).
std::optional<std::filesystem::path> runtime_dir();

// The instance's socket address for that folder: the socket's path in the
// folder's real path when that fits a socket address (107 bytes), else a
// name in the abstract namespace made from the user id and a hash of that
// real path, marked by a leading NUL byte. Any spelling of one folder
// (through a link) gives the same address. Runtime and temp folders of CI
// runners and containers are often too deep for the path.
std::string socket_path_in(const std::filesystem::path& dir);

// True for an address in the abstract namespace (no file behind it).
bool is_abstract(std::string_view address);

// Whether a peer of user `peer` may talk to this process's instance: only
// the same user. Anybody on the machine can reach an abstract address, so
// both ends check the other.
bool peer_allowed(uid_t peer, uid_t self);

// Connects to the instance's socket; -1 when nobody listens, or when the
// listener belongs to another user.
int connect_to(const std::string& address);

// Binds and listens on `address` (a path gets the umask's mode: it lies in a
// private folder), non-blocking; the umask is left alone throughout;
// the descriptor, or -1 with errno set.
int listen_on(const std::string& address);

// The file in the instance's folder where an instance that cannot listen
// says why, for a second start to print.
std::filesystem::path unreachable_note_in(const std::filesystem::path& dir);

// What the instance made of a hand-off.
enum class Answer : uint8_t {
  Taken,    // it acknowledged the links and the front request
  Refused,  // it hung up on a message it does not read; trying again is useless
  None,     // the message did not get through whole
  // The message was written whole but not answered in time: the instance
  // reads it when its event loop runs again, so it must not be sent again
  // (every copy would be run).
  Unanswered,
};
// Sends the URLs and the front request on a connected socket and waits for
// the answer (the instance answers from its event loop: a busy one may take
// up to 10 s).
Answer hand_off(int fd, const std::vector<std::string>& urls, LinkOrigin origin = LinkOrigin::App);

// What a second process says when its links went to an instance that did not
// answer in time (ended by a newline). The links arrived, so that process
// still succeeds: a caller that retries on failure would run them twice.
inline constexpr const char* kUnansweredLine =
    "glimara: the running instance is busy; it has the links and opens them when it can\n";

// The process at the other end of a connected socket; 0 when unknown.
pid_t peer_pid(int fd);
// The user at the other end; -1 when unknown.
uid_t peer_uid(int fd);

// One try of the hand-off, as the front makes it before loading anything.
enum class Reach : uint8_t {
  HandedOff,   // a running instance took the links
  NoInstance,  // nobody listens, and the instance lock is free
  Busy,        // the lock is held, but nobody took the links (starting up, hung, or unreachable)
  Refused,     // the instance refused the links
  Unanswered,  // a running instance has the links but did not answer in time
};
Reach try_hand_off(const std::vector<std::string>& urls, LinkOrigin origin = LinkOrigin::App);

// One message read from a peer.
struct Message {
  enum class Kind : uint8_t { Url, Front, Unknown };
  Kind kind = Kind::Unknown;
  std::string url;                      // for Url
  LinkOrigin origin = LinkOrigin::App;  // for Url
};

// Splits the bytes a peer sends into messages. The pending bytes are kept
// between reads and each byte is looked at once, however the peer splits
// its writes.
class MessageReader {
 public:
  // Appends `bytes` and hands each completed message to `out`. False once a
  // message grew past kMaxMessage: the peer is to be dropped (nothing more
  // is read from it).
  bool feed(std::string_view bytes, const std::function<void(Message)>& out);
  // Bytes of the message not yet ended.
  size_t pending() const { return buffer_.size(); }

 private:
  std::string buffer_;  // the unfinished message
  bool failed_ = false;
};

}  // namespace orvel_ui::single_instance
