/*
 * Checks the exact JSON text that to_json writes for the status records: meters, audio device
 * lists, latency test status and STUN results. Because whole strings are compared, key order,
 * number formatting, escaping and the null written for an absent optional are all fixed by these
 * tests.
 */
#include <gtest/gtest.h>

#include <vector>

#include "audio_engine/status_records.hpp"

namespace ruvane::audio_engine {
namespace {

TEST(MetersJson, KeysInOrder) {
  // Doubles keep a decimal point even when whole (0.0); the integer buffer size has none.
  EXPECT_EQ(to_json(Meters{}), R"({"peak":0.0,"buffer_size":0,"latency_ms":0.0})");
  // Latency here is two buffers of 256 samples at 48000 Hz: 2 × 256 / 48000 × 1000 = 10.666… ms,
  // written as 10.666666666666666.
  EXPECT_EQ(to_json(Meters{0.5F, 256, 2.0 * 256 / 48000 * 1000}),
            R"({"peak":0.5,"buffer_size":256,"latency_ms":10.666666666666666})");
}

TEST(AudioDeviceJson, ListOfEntries) {
  // An empty list is written as [] with no whitespace.
  EXPECT_EQ(to_json(std::vector<AudioDevice>{}), "[]");
  const std::vector<AudioDevice> devices = {
      {"Mic \"USB\" \\ 1\t", true, true},
      {"Sortie numérique", false, false},
  };
  EXPECT_EQ(to_json(devices),
            R"([{"name":"Mic \"USB\" \\ 1\t","is_input":true,"is_default":true},)"
            R"({"name":"Sortie numérique","is_input":false,"is_default":false}])");
}

TEST(LatencyTestStatusJson, BeforeAnyTest) {
  // A default status reports a total of 10 and an empty round-trip list, with null for the error
  // and for every one-way statistic.
  EXPECT_EQ(to_json(LatencyTestStatus{}),
            R"({"running":false,"finished":false,"responding":false,"error":null,"completed":0,)"
            R"("lost":0,"total":10,"round_trips_ms":[],"avg_one_way_ms":null,"min_one_way_ms":null,)"
            R"("max_one_way_ms":null,"jitter_ms":null})");
}

TEST(LatencyTestStatusJson, AfterATest) {
  LatencyTestStatus s;
  s.finished = true;
  s.error = "Bandmate did not respond";
  s.completed = 2;
  s.lost = 8;
  // Whole values in the list still carry .0, as 20.0 shows.
  s.round_trips_ms = {20.0, 30.5};
  s.avg_one_way_ms = 12.625;
  s.min_one_way_ms = 10.0;
  s.max_one_way_ms = 15.25;
  s.jitter_ms = 2.625;
  EXPECT_EQ(to_json(s),
            R"({"running":false,"finished":true,"responding":false,"error":"Bandmate did not respond",)"
            R"("completed":2,"lost":8,"total":10,"round_trips_ms":[20.0,30.5],"avg_one_way_ms":12.625,)"
            R"("min_one_way_ms":10.0,"max_one_way_ms":15.25,"jitter_ms":2.625})");
}

TEST(StunResultJson, KeysInOrder) {
  const StunResult r{"203.0.113.5", 40000, "192.168.1.20", {"192.168.1.20", "10.8.0.2"},
                     55336, "restricted", "stun.example.org:3478"};
  EXPECT_EQ(to_json(r),
            R"({"public_ip":"203.0.113.5","public_port":40000,"local_ip":"192.168.1.20",)"
            R"("local_ips":["192.168.1.20","10.8.0.2"],"local_port":55336,"nat_type":"restricted",)"
            R"("server_used":"stun.example.org:3478"})");
  // A default StunResult writes empty strings and zeros rather than null, and [] for local_ips.
  EXPECT_EQ(to_json(StunResult{}),
            R"({"public_ip":"","public_port":0,"local_ip":"","local_ips":[],"local_port":0,)"
            R"("nat_type":"","server_used":""})");
}

}  // namespace
}  // namespace ruvane::audio_engine
