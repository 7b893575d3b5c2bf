/*
 * Tests how signaling messages applied to one SignalingState change its status snapshot and that
 * snapshot's JSON. The fixture keeps a single state. `apply` feeds a message to the state's
 * session record, `status` takes a snapshot of it, and `json` serializes that snapshot. The tests
 * check the connected flag, the peer id, members, candidates and the error through these three,
 * and check that `signaling_disconnect` empties the record and aborts the running task.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "signaling/signaling_state.hpp"

namespace ruvane::signaling {
namespace {

// Dereferences the parse result without a check, so it is only given literal addresses that parse.
SocketAddress address(const char* text) { return *net_text::parse_socket_address(text); }

// A null `endpoint` gives a member with no endpoint, which the session code keeps in `members` but
// never turns into a candidate.
PeerInfo member(std::uint64_t id, const char* name, const char* endpoint = nullptr) {
  return PeerInfo{id, name, endpoint ? std::optional(address(endpoint)) : std::nullopt};
}

class SessionView : public ::testing::Test {
 protected:
  // Writes to the same session record that `status()` and `json()` read back, so each test sees
  // the effect of its messages in order.
  void apply(SignalMessage message) { apply_signal_message(*state.session, std::move(message)); }
  SignalingStatus status() { return signaling_snapshot(state); }
  std::string json() { return serialize_signaling_status(status()); }

  SignalingState state;
};

// A fresh state has null `peer_id` and `error`, empty arrays, `connected` false, and the keys in
// this fixed order.
TEST_F(SessionView, FreshStateRepliesWithTheEmptyRecord) {
  EXPECT_EQ(json(), R"({"connected":false,"peer_id":null,"members":[],"candidates":[],"error":null})");
}

// Members keep the order they arrived in, including Bo, who has no endpoint and is written as
// null. Candidates are made only for members that have an endpoint. That includes the own peer id
// 7, so three candidates come from four members.
TEST_F(SessionView, SessionJoinedListsMembersAndMakesCandidatesOfKnownEndpoints) {
  apply(SessionJoined{7, {member(1, "Ann", "10.0.0.1:5000"), member(2, "Bo"), member(3, "Cy", "[fe80::1%2]:6000"),
                          member(7, "Me", "192.168.1.2:7000")}});
  EXPECT_EQ(json(),
            R"({"connected":true,"peer_id":7,"members":[)"
            R"({"peer_id":1,"display_name":"Ann","endpoint":"10.0.0.1:5000"},)"
            R"({"peer_id":2,"display_name":"Bo","endpoint":null},)"
            R"({"peer_id":3,"display_name":"Cy","endpoint":"[fe80::1%2]:6000"},)"
            R"({"peer_id":7,"display_name":"Me","endpoint":"192.168.1.2:7000"}],)"
            R"("candidates":[{"peer_id":1,"display_name":"Ann","endpoints":["10.0.0.1:5000"]},)"
            R"({"peer_id":3,"display_name":"Cy","endpoints":["[fe80::1%2]:6000"]},)"
            R"({"peer_id":7,"display_name":"Me","endpoints":["192.168.1.2:7000"]}],"error":null})");
}

// An Error sets `error` but leaves `connected` true. A second SessionJoined replaces the peer id
// and the member list and clears the error. It keeps the existing candidates and merges into them:
// Ann's endpoint is still listed once, and Bo is added as the second candidate.
TEST_F(SessionView, SecondSessionJoinedReplacesMembersButKeepsAndExtendsCandidates) {
  apply(SessionJoined{7, {member(1, "Ann", "10.0.0.1:5000")}});
  apply(Error{"boom"});
  EXPECT_TRUE(status().connected);
  EXPECT_EQ(status().error, "boom");
  apply(SessionJoined{8, {member(1, "Ann", "10.0.0.1:5000"), member(2, "Bo", "10.0.0.2:5000")}});
  const auto s = status();
  EXPECT_EQ(s.peer_id, 8u);
  EXPECT_EQ(s.members.size(), 2u);
  EXPECT_EQ(s.error, std::nullopt);
  ASSERT_EQ(s.candidates.size(), 2u);
  EXPECT_EQ(s.candidates[0].endpoints, std::vector<std::string>{"10.0.0.1:5000"});
  EXPECT_EQ(s.candidates[1].peer_id, 2u);
}

// PeerJoined appends without looking for a duplicate, so Bo appears twice and there are four
// members. PeerLeft then removes every entry with id 2, along with the candidate that PeerEndpoint
// made for it.
TEST_F(SessionView, PeerJoinedAppendsWithoutCheckAndPeerLeftRemovesEveryEntry) {
  apply(SessionJoined{1, {member(1, "Me")}});
  apply(PeerJoined{2, "Bo"});
  apply(PeerJoined{2, "Bo"});
  apply(PeerEndpoint{2, address("10.0.0.2:1")});
  apply(PeerJoined{3, "Cy"});
  auto s = status();
  ASSERT_EQ(s.members.size(), 4u);
  // Only the first entry with that id gets the endpoint.
  EXPECT_EQ(s.members[1].endpoint, address("10.0.0.2:1"));
  EXPECT_EQ(s.members[2].endpoint, std::nullopt);
  apply(PeerLeft{2});
  s = status();
  ASSERT_EQ(s.members.size(), 2u);
  EXPECT_EQ(s.members[0].peer_id, 1u);
  EXPECT_EQ(s.members[1].peer_id, 3u);
  EXPECT_TRUE(s.candidates.empty());
}

// An endpoint for a peer that is not a member adds no member. It still creates a candidate, with
// an empty name. A later PeerJoined lets a later endpoint fill in "Eve". Repeated endpoints are
// stored once, in order of first arrival, so three messages give two endpoints.
TEST_F(SessionView, PeerEndpointOfUnknownPeerMakesNamelessCandidateFilledInLater) {
  apply(PeerEndpoint{5, address("10.0.0.5:1")});
  auto s = status();
  EXPECT_TRUE(s.members.empty());
  ASSERT_EQ(s.candidates.size(), 1u);
  EXPECT_EQ(s.candidates[0].display_name, "");
  apply(PeerJoined{5, "Eve"});
  apply(PeerEndpoint{5, address("10.0.0.5:1")});
  apply(PeerEndpoint{5, address("[2001:db8::5]:2")});
  apply(PeerEndpoint{5, address("10.0.0.5:1")});
  s = status();
  ASSERT_EQ(s.candidates.size(), 1u);
  EXPECT_EQ(s.candidates[0].display_name, "Eve");
  EXPECT_EQ(s.candidates[0].endpoints, (std::vector<std::string>{"10.0.0.5:1", "[2001:db8::5]:2"}));
  // A known name is never replaced.
  SignalingStatus direct = s;
  // Called directly on a copy of the snapshot. The new address is appended, giving three
  // endpoints, but the name "Other" is ignored.
  add_candidate_endpoint(direct, 5, "Other", address("10.0.0.9:9"));
  EXPECT_EQ(direct.candidates[0].display_name, "Eve");
  EXPECT_EQ(direct.candidates[0].endpoints.size(), 3u);
}

// None of these kinds changes the status. That includes JoinedBand and JamStarted, even though
// they carry members with endpoints.
TEST_F(SessionView, IgnoredKindsChangeNothing) {
  apply(SessionJoined{1, {member(1, "Me")}});
  const auto before = status();
  for (SignalMessage m : {SignalMessage(JoinSession{"b", "m", "d"}), SignalMessage(CreateBand{"n", "d"}),
                          SignalMessage(BandCreated{"b", "c"}), SignalMessage(JoinBand{"c", "d"}),
                          SignalMessage(JoinedBand{"b", 9, {member(9, "X", "1.1.1.1:1")}}),
                          SignalMessage(Offer{0, address("1.1.1.1:1")}), SignalMessage(StartJam{}),
                          SignalMessage(JamStarted{{member(9, "X", "1.1.1.1:1")}}), SignalMessage(StopJam{}),
                          SignalMessage(JamStopped{})}) {
    apply(m);
  }
  EXPECT_EQ(status(), before);
}

// Checks that disconnect aborts the running task exactly once, clears `running`, and resets the
// status to a default-constructed one, and that a second disconnect with no task aborts nothing
// more.
TEST_F(SessionView, DisconnectEmptiesTheRecordAndAbortsTheTask) {
  // Counts `abort` calls so the test can tell whether disconnect reached the task.
  struct CountingTask : TaskHandle {
    void abort() override { ++aborts; }
    std::atomic<int> aborts{0};
  };
  auto task = std::make_shared<CountingTask>();
  state.task.lock()->running = task;
  apply(SessionJoined{1, {member(1, "Me", "1.2.3.4:5")}});
  signaling_disconnect(state);
  EXPECT_EQ(task->aborts, 1);
  EXPECT_EQ(state.task.lock()->running, nullptr);
  EXPECT_EQ(status(), SignalingStatus{});
  signaling_disconnect(state);  // no task: still fine
  EXPECT_EQ(task->aborts, 1);
}

}  // namespace
}  // namespace ruvane::signaling
