// ruvane-test-jack-client --name NAME [--tone CHANNELS] [--listen PORT...]
//
// A JACK client for tests, on whatever server libjack reaches (PipeWire's
// JACK layer included):
//   --tone N       N output ports flagged physical, "capture_1" ..., playing
//                  a 440 Hz sine at half scale: a microphone for the engine.
//   --listen P...  one input port per named port, connected from it; prints
//                  "peak X" with the loudest sample heard every 100 ms.
// It prints "period FRAMES rate RATE" at its first process cycle and
// whenever the period changes, "server gone" when the server goes away
// (then ends with status 1), and runs until SIGINT or SIGTERM.
#include <jack/jack.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile sig_atomic_t stop_requested = 0;

// Filled before the client is activated and never changed or freed after:
// PipeWire's JACK layer may still run a process cycle on its own thread
// while jack_client_close returns, without a hand-over a race detector can
// see, so nothing a cycle reads goes away before the process ends.
struct Client {
  std::vector<jack_port_t*> tone_ports;
  std::vector<jack_port_t*> listen_ports;
  double phase = 0;          // process thread only
  double phase_step = 0;     // set before activation
  std::atomic<jack_nframes_t> period{0};
  std::atomic<float> peak{0};  // loudest sample since the main loop last took it
  std::atomic<bool> server_gone{false};
};

// JACK's process thread: no lock, no allocation.
int process(jack_nframes_t frames, void* self) {
  auto& client = *static_cast<Client*>(self);
  client.period.store(frames, std::memory_order_relaxed);
  const double start = client.phase;
  for (auto* port : client.tone_ports) {
    auto* out = static_cast<float*>(jack_port_get_buffer(port, frames));
    double phase = start;
    for (jack_nframes_t i = 0; i < frames; ++i) {
      out[i] = 0.5F * static_cast<float>(std::sin(phase));
      phase += client.phase_step;
    }
    client.phase = std::fmod(phase, 2 * std::numbers::pi);
  }
  float loudest = 0;
  for (auto* port : client.listen_ports) {
    const auto* in = static_cast<const float*>(jack_port_get_buffer(port, frames));
    for (jack_nframes_t i = 0; i < frames; ++i) loudest = std::max(loudest, std::fabs(in[i]));
  }
  float seen = client.peak.load(std::memory_order_relaxed);
  while (loudest > seen && !client.peak.compare_exchange_weak(seen, loudest)) {
  }
  return 0;
}

void on_shutdown(void* self) { static_cast<Client*>(self)->server_gone.store(true); }

int usage() {
  std::fprintf(stderr, "usage: ruvane-test-jack-client --name NAME [--tone CHANNELS] [--listen PORT...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string name;
  int tone_channels = 0;
  std::vector<std::string> listen;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--name" && i + 1 < argc) {
      name = argv[++i];
    } else if (arg == "--tone" && i + 1 < argc) {
      tone_channels = std::atoi(argv[++i]);
    } else if (arg == "--listen") {
      while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) listen.emplace_back(argv[++i]);
    } else {
      return usage();
    }
  }
  if (name.empty()) return usage();

  jack_status_t status{};
  jack_client_t* jack = jack_client_open(name.c_str(), JackNoStartServer, &status);
  if (jack == nullptr) {
    std::printf("could not open a client (status 0x%x)\n", static_cast<unsigned>(status));
    return 1;
  }
  Client& client = *new Client;  // lives as long as the process (see Client)
  client.phase_step = 2 * std::numbers::pi * 440.0 / jack_get_sample_rate(jack);
  for (int c = 1; c <= tone_channels; ++c) {
    const std::string port = "capture_" + std::to_string(c);
    client.tone_ports.push_back(jack_port_register(
        jack, port.c_str(), JACK_DEFAULT_AUDIO_TYPE,
        JackPortIsOutput | JackPortIsPhysical | JackPortIsTerminal, 0));
  }
  for (std::size_t p = 0; p < listen.size(); ++p) {
    const std::string port = "in_" + std::to_string(p + 1);
    client.listen_ports.push_back(
        jack_port_register(jack, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
  }
  jack_set_process_callback(jack, process, &client);
  jack_on_shutdown(jack, on_shutdown, &client);
  struct sigaction stop {};
  stop.sa_handler = [](int) { stop_requested = 1; };
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  if (jack_activate(jack) != 0) {
    std::printf("could not activate the client\n");
    return 1;
  }
  for (std::size_t p = 0; p < listen.size(); ++p) {
    if (jack_connect(jack, listen[p].c_str(), jack_port_name(client.listen_ports[p])) != 0) {
      std::printf("could not connect %s\n", listen[p].c_str());
    }
  }

  jack_nframes_t reported = 0;
  auto next_peak = std::chrono::steady_clock::now();
  while (stop_requested == 0) {
    if (client.server_gone.load()) {
      std::printf("server gone\n");
      return 1;
    }
    const jack_nframes_t period = client.period.load(std::memory_order_relaxed);
    if (period != 0 && period != reported) {
      std::printf("period %u rate %u\n", period, jack_get_sample_rate(jack));
      reported = period;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!listen.empty() && now >= next_peak) {
      // One report per 100 ms at most, also after a late wake-up: each
      // covers at least 100 ms of cycles.
      std::printf("peak %.3f\n", client.peak.exchange(0));
      next_peak = now + std::chrono::milliseconds(100);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The server stops calling back before the client goes; the client's
  // state stays (see Client).
  jack_deactivate(jack);
  jack_client_close(jack);
  return 0;
}
