// Keyboard focus in the real window (WebKitGTK), where the engine's own ring
// is dark blue on the dark page: a member tabs through the jam screen and
// every control shows a light ring on all four sides, none cut off by the
// box around it; text fields keep their own border instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/jack_server.hpp"
#include "window/window_helpers.hpp"
#include "window/x_session.hpp"

using namespace std::chrono_literals;

namespace {

using ruvane::test_support::JackServer;
using namespace ruvane::window_testing;

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
  bool operator==(const Rgb&) const = default;
};

// The pixels of `box` in the PNG, row by row.
std::vector<Rgb> pixels(const std::string& image, const Box& box) {
  const std::string raw = run("convert " + image + " -crop " + std::to_string(box.width) + "x" +
                              std::to_string(box.height) + "+" + std::to_string(box.x) + "+" + std::to_string(box.y) +
                              " +repage -depth 8 rgb:-");
  std::vector<Rgb> out;
  for (std::size_t i = 0; i + 2 < raw.size(); i += 3) {
    out.push_back({static_cast<unsigned char>(raw[i]), static_cast<unsigned char>(raw[i + 1]),
                   static_cast<unsigned char>(raw[i + 2])});
  }
  return out;
}

// Relative luminance as WCAG defines it.
double luminance(const Rgb& c) {
  const auto linear = [](int v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double contrast(const Rgb& a, const Rgb& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::string hex(const Rgb& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

// What lies just outside one side of a control: the lines that cross the
// band 1 to 5 px beyond its edge (where a ring of 2 px, 2 px away, is drawn;
// the control's own border and its neighbours, 6 px or more away, are not),
// along the middle half of the side.
struct Side {
  const char* name;
  double share_with_ring = 0;  // lines whose lightest pixel stands 3:1 from their darkest
  Rgb lightest;
  Rgb darkest;
};

std::vector<Side> sides_around(const std::string& shot, const Box& box) {
  const Box area{box.x - 8, box.y - 8, box.width + 16, box.height + 16};
  const std::vector<Rgb> image = pixels(shot, area);
  const auto at = [&](int x, int y) {
    const long i = static_cast<long>(y - area.y) * area.width + (x - area.x);
    return i >= 0 && i < std::ssize(image) ? image[static_cast<std::size_t>(i)] : Rgb{};
  };
  // Each side: the first pixel of the band at the side's start, the step
  // outward, and the step along the side.
  struct Way {
    const char* name;
    int x, y, out_x, out_y, along_x, along_y, length;
  };
  const int right = box.x + box.width;
  const int bottom = box.y + box.height;
  const Way ways[] = {
      {"top", box.x, box.y - 2, 0, -1, 1, 0, box.width},
      {"right", right + 1, box.y, 1, 0, 0, 1, box.height},
      {"bottom", box.x, bottom + 1, 0, 1, 1, 0, box.width},
      {"left", box.x - 2, box.y, -1, 0, 0, 1, box.height},
  };
  std::vector<Side> sides;
  for (const Way& way : ways) {
    Side side{way.name, 0, {}, {}};
    double best = 0;
    int lines = 0;
    int with_ring = 0;
    for (int along = way.length / 4; along < way.length - way.length / 4; ++along, ++lines) {
      Rgb light{0, 0, 0};
      Rgb dark{255, 255, 255};
      for (int step = 0; step < 5; ++step) {
        const Rgb c = at(way.x + along * way.along_x + step * way.out_x, way.y + along * way.along_y + step * way.out_y);
        if (luminance(c) > luminance(light)) light = c;
        if (luminance(c) < luminance(dark)) dark = c;
      }
      const double ratio = contrast(light, dark);
      if (ratio >= 3.0) ++with_ring;
      if (ratio >= best) {
        best = ratio;
        side.lightest = light;
        side.darkest = dark;
      }
    }
    side.share_with_ring = lines == 0 ? 0 : static_cast<double>(with_ring) / lines;
    sides.push_back(side);
  }
  return sides;
}

std::string describe(const std::vector<Side>& sides) {
  std::string text;
  for (const Side& s : sides) {
    text += std::string(s.name) + ": " + std::to_string(static_cast<int>(s.share_with_ring * 100)) +
            "% of lines with a ring, lightest " + hex(s.lightest) + " on " + hex(s.darkest) + " (" +
            std::to_string(contrast(s.lightest, s.darkest)).substr(0, 4) + ":1); ";
  }
  return text;
}

// A local service (tools/devservices) on a free loopback port; its address
// is what it prints once it listens.
std::string service_address(const Program& service) {
  std::smatch m;
  const std::string out = service.out();
  return std::regex_search(out, m, std::regex(R"((\w+://127\.0\.0\.1:\d+))")) ? m[1].str() : std::string();
}

// One stop of the page's keyboard focus, as the page reports it.
struct Stop {
  std::string kind;  // tag, and the type of an input
  std::string label;
  Box box;
};

std::optional<Stop> stop_report(const Program& program, int number) {
  const std::string out = program.err() + program.out();
  std::smatch m;
  const std::regex line("probe:\\{\"stop\":" + std::to_string(number) +
                        R"re(,"kind":"([^"]*)","label":"((?:[^"\\]|\\.)*)","box":\[(-?\d+),(-?\d+),(\d+),(\d+)\]\})re");
  if (!std::regex_search(out, m, line)) return std::nullopt;
  return Stop{m[1], m[2], {std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6])}};
}

TEST(FocusRing, TabbingThroughTheJamScreenShowsALightRingOnAllFourSidesOfEveryControl) {
#ifndef RUVANE_NODE_PATH
  GTEST_SKIP() << "built without the front end and its local services";
#else
  XSession x;
  if (x.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  // A JACK server, so audio runs and the jam screen lists a driver to choose.
  JackServer jack;
  ASSERT_TRUE(jack.running());
  const std::string data = temporary_directory();
  const std::string services = RUVANE_DEVSERVICES_DIR;
  Program accounts(x, RUVANE_NODE_PATH, {services + "/account-service.mjs", "--port", "0", "--data", data + "/accounts.json"},
                   {});
  Program signaling(x, RUVANE_NODE_PATH, {services + "/signaling-server.mjs", "--port", "0"}, {});
  ASSERT_TRUE(accounts.wait_for_output("listening on", ready)) << accounts.out() << accounts.err();
  ASSERT_TRUE(signaling.wait_for_output("listening on", ready)) << signaling.out() << signaling.err();

  // The page signs a member up with the test's own account service and makes
  // a band; its requests to the built-in services go to the test's. Then, as
  // the member: "Not now" on the wizard, sign-in with the remembered
  // address, "Start Jam". Once the jam screen has settled, the keyboard
  // focus is put on its first control, and every later stop is reported.
  const std::string script = probe_script(R"(
    const api = ')" + service_address(accounts) + R"(';
    const builtIn = ')" RUVANE_API_BASE_URL R"(';
    const pageFetch = window.fetch.bind(window);
    window.fetch = (url, init) =>
      pageFetch(typeof url === 'string' && url.startsWith(builtIn) ? api + url.slice(builtIn.length) : url, init);
    const bridge = window.webkit.messageHandlers.invoke;
    const send = bridge.postMessage.bind(bridge);
    bridge.postMessage = (message) =>
      send(message.cmd === 'connect_signaling'
        ? { ...message, args: { ...message.args, signalUrl: ')" + service_address(signaling) + R"(' } }
        : message);

    const email = 'ann@example.com';
    const signup = await (await pageFetch(api + '/signup', {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: 'email=' + encodeURIComponent(email),
    })).text();
    const code = /data-testid="code">(\d{6})</.exec(signup)[1];
    await pageFetch(api + '/api/verify', { method: 'POST', body: JSON.stringify({ email, code }) });
    await pageFetch(api + '/api/bands', { method: 'POST', body: JSON.stringify({ name: 'The Rings', email }) });
    localStorage.setItem('ruvane_email', email);

    const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
    (await until(() => button('Not now'))).click();
    (await until(() => button('Start Jam 🎶'))).click();
    // Settled: audio runs, the driver list is in, and the status line says
    // how the automatic connection went (unavailable where the built-in
    // STUN servers cannot be reached).
    await until(() => document.querySelector('#jam-driver') && !document.querySelector('.starting') &&
      /online$|unavailable/.test(document.querySelector('[role=status]')?.textContent));

    document.querySelector('header button').focus();
    let stop = 0;
    document.addEventListener('focusin', (event) => {
      const element = event.target;
      const number = ++stop;
      requestAnimationFrame(() => {
        const r = element.getBoundingClientRect();
        report({
          stop: number,
          kind: element.tagName.toLowerCase() + (element.type ? ':' + element.type : ''),
          label: element.getAttribute('aria-label') || element.labels?.[0]?.textContent.trim() || element.textContent.trim(),
          box: [r.x, r.y, r.width, r.height].map(Math.round),
        });
      });
    });
    report({ tabbing: document.activeElement.getAttribute('aria-label') });
)");
  Program program(x, RUVANE_WINDOW_PROBE_PATH, {script},
                  {"XDG_DATA_HOME=" + data, "NO_COLOR=1", "JACK_DEFAULT_SERVER=" + jack.name()});
  ASSERT_TRUE(program.wait_for_output("probe:", ready)) << program.out() << program.err();
  ASSERT_NE((program.err() + program.out()).find("probe:{\"tabbing\":\"Show diagnostics\"}"), std::string::npos)
      << program.out() << program.err();
  const auto window = x.wait_for_window("Ruvane", ready);
  ASSERT_TRUE(window) << program.err();
  run(x.with_display("xdotool windowactivate --sync " + *window));

  // Each Tab: the page says where the focus went; screenshots until the
  // area around that control has changed from before and holds still (the
  // frame with the new focus is painted); then its four sides are read.
  const std::string output = RUVANE_TEST_OUTPUT_DIR;
  std::string before = output + "/window-focus-0.png";
  run(x.with_display("import -window " + *window + " " + before));
  std::vector<std::string> seen;
  for (int number = 1; number <= 20; ++number) {
    run(x.with_display("xdotool key Tab"));
    std::optional<Stop> stop;
    ASSERT_TRUE(wait_until([&] { return (stop = stop_report(program, number)).has_value(); }, 30s))
        << "the focus did not move on with Tab " << number << "\n"
        << program.err();
    SCOPED_TRACE(stop->kind + " \"" + stop->label + "\"");
    seen.push_back(stop->label);
    const Box area{stop->box.x - 8, stop->box.y - 8, stop->box.width + 16, stop->box.height + 16};
    const std::vector<Rgb> unfocused = pixels(before, area);
    const std::string shot = output + "/window-focus-" + std::to_string(number) + ".png";
    std::vector<Rgb> last;
    const bool painted = wait_until(
        [&] {
          run(x.with_display("import -window " + *window + " " + shot));
          std::vector<Rgb> now = pixels(shot, area);
          const bool settled = now != unfocused && now == last;
          last = std::move(now);
          return settled;
        },
        20s);
    ASSERT_TRUE(painted) << "the focus never showed; screenshot: " << shot;
    before = shot;

    // A text field shows its focus by its own border and gets no ring as
    // well; every other control gets the ring on all four sides.
    const bool text_field = stop->kind.starts_with("input:text");
    const std::vector<Side> sides = sides_around(shot, stop->box);
    const bool as_it_should = std::ranges::all_of(sides, [&](const Side& side) {
      return text_field ? side.share_with_ring < 0.1 : side.share_with_ring >= 0.9;
    });
    EXPECT_TRUE(as_it_should) << (text_field ? "a ring around a text field: " : "no light ring all around: ")
                              << describe(sides) << "screenshot: " << shot;
    if (stop->label == "Mute") break;
  }
  // The stops include the ones a member reaches the jam's main controls by.
  for (const char* wanted : {"Leave Jam", "Peer endpoint", "Connect", "Audio driver:", "Stereo", "Balanced", "Volume",
                             "Mute"}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), wanted), seen.end()) << wanted;
  }

  std::remove(script.c_str());
  run("rm -rf " + data);
#endif
}

}  // namespace
