#pragma once
// The ASIO host layer: how the engine lists, loads and drives audio
// drivers. The engine sees only this interface; the product's backend
// (JACK) and the test hosts implement it.
//
// One host object lists the installed drivers and loads one of them. A
// loaded driver reports its channel counts, prepares the output and then
// the input stream (two halves of signed 32-bit samples per channel, at the
// driver's preferred buffer size), reports its sample rate and buffer-size
// range, takes the buffer-switch callback, starts and stops. A driver whose
// buffer size changes while it runs asks the host to re-create its buffers
// (a reset request); the host answers by having the driver re-create the
// prepared streams at the new size, registering its callback again and
// starting the driver. A driver that can tell a pause of its callbacks from
// its end says so (presence), and a pause is waited out. Destroying the
// driver object releases it: buffers disposed, driver unloaded, callback
// discarded. At most one driver is loaded per process.
//
// Threads: a host object and its driver are used by one thread at a time
// (the audio thread "ruvane-asio", or the scan helper for listing); the
// registered callback runs on the driver's own thread. None of these
// operations is real-time safe.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruvane::direct_asio {

// Failure kinds of driver operations; their names appear in error texts.
enum class AsioErrorKind {
  NoDrivers,            // driver status -1000
  HardwareMalfunction,  // -999
  InvalidInput,         // -998
  BadMode,              // -997
  HardwareStuck,        // -996
  NoRate,               // -995
  NoMemory,             // -994, named "ASE_NoMemory"
  InvalidBufferSize,    // a requested size above the driver's maximum
  UnknownError,         // any other failure status
};

std::string_view error_kind_name(AsioErrorKind kind) noexcept;

// The kind behind a driver status; none for the success statuses 0 and
// 0x3F4847A0.
std::optional<AsioErrorKind> error_kind_from_status(std::int64_t status) noexcept;

// Why a driver did not load.
struct LoadError {
  enum class Kind { LoadDriverFailed, DriverAlreadyExists, InitializationFailed };
  Kind kind;
  AsioErrorKind initialization_error = AsioErrorKind::UnknownError;  // InitializationFailed only

  // "LoadDriverFailed", "DriverAlreadyExists", or e.g.
  // "InitializationFailed(HardwareMalfunction)".
  std::string name() const;
};

struct ChannelCounts {
  std::int64_t inputs = 0;
  std::int64_t outputs = 0;
};

// The buffer-size query's four outputs, in frames; values the driver did
// not fill stay 0.
struct BufferSizeRange {
  std::int64_t min = 0;
  std::int64_t max = 0;
  std::int64_t preferred = 0;
  std::int64_t granularity = 0;
};

// The driver's two halves (index 0 and 1) of one channel. Owned by the
// driver; valid until the streams are released.
using ChannelHalves = std::array<std::int32_t*, 2>;

struct AsioStream {
  std::vector<ChannelHalves> channels;
  std::int64_t buffer_size = 0;  // frames per half
};

struct AsioStreams {
  std::optional<AsioStream> input;
  std::optional<AsioStream> output;
};

// Called on the driver's thread once per buffer switch with the index (0
// or 1) of the half to process. Must be real-time safe.
using BufferSwitchCallback = std::move_only_function<void(std::int64_t buffer_index) noexcept>;

// Whether a driver whose callbacks have stopped is still there. A driver
// that can tell says present while it is loaded and its audio server
// lives, so a pause (a sound card that goes and comes back) is waited out;
// gone once the server has told it that it ended. A driver that cannot tell
// says unknown, and a long silence then counts as its end.
enum class DriverPresence { unknown, present, gone };

// A driver's request that the host re-create its buffers: its buffer size
// or sample rate changed while it ran. Called on one of the driver's own
// threads, never the real-time one; returns at once. Not real-time safe.
using ResetRequest = std::function<void()>;

class AsioDriver {
 public:
  virtual ~AsioDriver() = default;

  virtual std::expected<ChannelCounts, AsioErrorKind> channels() = 0;
  // Output stream of `channels` channels, buffers at the preferred size. A
  // preferred size below 1 fails here (InvalidBufferSize), so such a driver
  // is never started.
  virtual std::expected<AsioStream, AsioErrorKind> prepare_output_stream(std::size_t channels) = 0;
  // Input stream of `channels` channels next to the prepared `output`; the
  // buffers of both are created at the preferred size, and both streams are
  // present and report the same buffer size.
  virtual std::expected<AsioStreams, AsioErrorKind> prepare_input_stream(AsioStream output,
                                                                         std::size_t channels) = 0;
  virtual std::expected<double, AsioErrorKind> sample_rate() = 0;
  // The buffer-size query; its status is ignored.
  virtual BufferSizeRange buffer_size_range() = 0;
  // The callback is kept until the driver is released.
  virtual void register_callback(BufferSwitchCallback callback) = 0;
  virtual std::expected<void, AsioErrorKind> start() = 0;
  // The driver stops calling back; the result is ignored.
  virtual void stop() = 0;
  // Disposes of the buffers of the prepared streams.
  virtual void release_streams() = 0;

  // The request is kept until the driver is released; a driver that never
  // changes its buffer size never calls it. Register it before the streams
  // are prepared: a change may come at any moment after.
  virtual void register_reset_request(ResetRequest request) = 0;
  // The host's answer to a reset request: the driver stops calling back,
  // discards the callback and re-creates the prepared streams' buffers, with
  // the same channels, at its current buffer size. Ports and connections of
  // the audio interface stay. The host then registers a callback and starts
  // the driver again.
  virtual std::expected<AsioStreams, AsioErrorKind> recreate_streams() = 0;

  // The watchdog's look at a driver whose callbacks stopped. Any thread but
  // the callback's; returns at once.
  virtual DriverPresence presence() = 0;
  // Whether the driver has run at a buffer size or sample rate other than
  // the prepared ones since the last time it was asked, for longer than a
  // change takes to be noticed: the notice of a change was lost, and the
  // host answers as it answers a reset request. The watchdog's thread;
  // returns at once.
  virtual bool missed_a_change() = 0;
};

class AsioHost {
 public:
  virtual ~AsioHost() = default;

  // The installed drivers, in the host layer's fixed order.
  virtual std::vector<std::string> driver_names() = 0;
  virtual std::expected<std::unique_ptr<AsioDriver>, LoadError> load_driver(
      std::string_view name) = 0;
};

// Creates a host object; given to the engine from outside.
using MakeAsioHost = std::function<std::unique_ptr<AsioHost>()>;

}  // namespace ruvane::direct_asio
