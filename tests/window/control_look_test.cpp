// How the real window (WebKitGTK) draws the page's form controls: as the
// page styles them, dark on the dark page, not in the toolkit's light theme
// (which Chromium never shows, so only the window can be checked here).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "support/jack_server.hpp"
#include "window/window_helpers.hpp"
#include "window/x_session.hpp"

using namespace std::chrono_literals;

namespace {

using ruvane::test_support::JackServer;
using namespace ruvane::window_testing;

std::string crop(const std::string& image, const Box& box) {
  return image + " -crop " + std::to_string(box.width) + "x" + std::to_string(box.height) + "+" +
         std::to_string(box.x) + "+" + std::to_string(box.y) + " +repage";
}

// How many pixels of the (cropped) image have a grey level above `percent`.
double pixels_lighter_than(const std::string& image, int percent) {
  const std::string count = run("convert " + image + " -colorspace gray -threshold " + std::to_string(percent) +
                                "% -format '%[fx:mean*w*h]' info:");
  return std::stod(count.empty() ? "-1" : count);
}

// The share of the (cropped) image's pixels that are exactly `colour`.
double share_of_colour(const std::string& image, const std::string& colour) {
  const std::string share = run("convert " + image + " -fill black +opaque '" + colour + "' -fill white -opaque '" +
                                colour + "' -format '%[fx:mean]' info:");
  return std::stod(share.empty() ? "-1" : share);
}

// The share of the (cropped) image's pixels whose grey level is below `percent`.
double share_darker_than(const std::string& image, int percent) {
  const std::string share = run("convert " + image + " -colorspace gray -threshold " + std::to_string(percent) +
                                "% -negate -format '%[fx:mean]' info:");
  return std::stod(share.empty() ? "-1" : share);
}

TEST(ControlLook, TheSoundChecksDriverSelectIsADarkFieldWithLightTextAtThePagesHeight) {
  XSession x;
  if (x.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  // A JACK server, so the sound check lists a driver and shows its select.
  JackServer jack;
  ASSERT_TRUE(jack.running());
  char data_home_pattern[] = "/tmp/ruvane-xdg-XXXXXX";
  const std::string data_home = mkdtemp(data_home_pattern);

  // A fresh start: the welcome screen, then "Get started" for the sound
  // check; the page says where the select is.
  const std::string script = probe_script(R"(
    const start = await until(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Get started'));
    start.click();
    const select = await until(() => document.querySelector('select'));
    const test = await until(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Test audio input'));
    const box = (element) => {
      const r = element.getBoundingClientRect();
      return [r.x, r.y, r.width, r.height].map(Math.round);
    };
    report({ select: box(select), button: box(test), scale: window.devicePixelRatio });
)");
  Program program(x, RUVANE_WINDOW_PROBE_PATH, {script},
                  {"XDG_DATA_HOME=" + data_home, "NO_COLOR=1", "JACK_DEFAULT_SERVER=" + jack.name()});
  ASSERT_TRUE(program.wait_for_output("probe:{\"select\"", ready)) << program.out() << program.err();
  std::smatch m;
  const std::string out = program.err() + program.out();
  ASSERT_TRUE(std::regex_search(
      out, m, std::regex(R"re(probe:\{"select":\[(\d+),(\d+),(\d+),(\d+)\],"button":\[(\d+),(\d+),(\d+),(\d+)\],"scale":1\})re")))
      << out;
  const Box select{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
  const Box button{std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[7]), std::stoi(m[8])};
  // The page's own height, as Chromium draws it too (the toolkit's field is taller).
  EXPECT_EQ(select.height, 50);

  const auto window = x.wait_for_window("Ruvane", ready);
  ASSERT_TRUE(window) << program.err();
  const std::string shot = std::string(RUVANE_TEST_OUTPUT_DIR) + "/window-sound-check.png";
  // Screenshots until one shows the layout the page reported: the red
  // "Test audio input" button in its place (the window may still show an
  // earlier frame, with no devices listed yet).
  const Box button_middle{button.x + 8, button.y + 8, button.width - 16, button.height - 16};
  double red = 0;
  wait_until(
      [&] {
        run(x.with_display("import -window " + *window + " " + shot));
        red = share_of_colour(crop(shot, button_middle), "#E53E3E");
        return red > 0.5;
      },
      60s);
  ASSERT_GT(red, 0.5) << "the sound check never showed; screenshot: " << shot;

  // Inside the border and the rounded corners: the field with its text.
  const Box field{select.x + 4, select.y + 4, select.width - 8, select.height - 8};
  const double light = pixels_lighter_than(crop(shot, field), 80);
  EXPECT_GT(light, 50) << "no light text in the field; screenshot: " << shot;
  // Most of the field is dark (#1a1a1a), the rest is its light text.
  EXPECT_GT(share_darker_than(crop(shot, field), 30), 0.7) << "screenshot: " << shot;
  EXPECT_LT(light, 0.3 * field.width * field.height) << "screenshot: " << shot;
  // The whole screen is dark but for text and buttons: a light field alone
  // would add over 20,000 near-white pixels.
  EXPECT_LT(pixels_lighter_than(shot, 90), 10000) << "screenshot: " << shot;

  std::remove(script.c_str());
  run("rm -rf " + data_home);
}

}  // namespace
