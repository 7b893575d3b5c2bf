// connect_signaling, signaling_status and disconnect_signaling through the
// test host, against the development signaling server over ws and wss.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "self_signed_certificate.hpp"
#include "signaling_server_process.hpp"
#include "silent_server.hpp"
#include "support/test_host_process.hpp"

namespace ruvane::testing {
namespace {

using namespace std::chrono_literals;

// Builds the JSON argument object for connect_signaling. memberId is derived from the display
// name, so "Ann" gives "Ann-id". The local endpoints keep their order and may include empty
// strings.
std::string connect_args(const std::string& url, const std::string& band, const std::string& display_name,
                         const std::string& public_endpoint, const std::vector<std::string>& locals) {
  json::Writer w;
  w.begin_object().key("signalUrl").string(url).key("bandId").string(band).key("memberId").string(display_name + "-id");
  w.key("displayName").string(display_name).key("publicEndpoint").string(public_endpoint).key("localEndpoints");
  w.begin_array();
  for (const auto& l : locals) w.string(l);
  w.end_array().end_object();
  return w.take();
}

std::string ws_url(const SignalingServerProcess& server, const std::string& scheme = "ws",
                   const std::string& host = "127.0.0.1") {
  return scheme + "://" + host + ":" + std::to_string(server.port()) + "/session";
}

// On a reply that does not parse, records a failed expectation and returns a default Value, so the
// caller's checks still run.
json::Value status_of(const TestHostProcess& host) {
  const std::string reply = ok_of(host.invoke("signaling_status"));
  auto parsed = json::parse(reply);
  EXPECT_TRUE(parsed) << reply;
  return parsed ? *parsed : json::Value();
}

// Polls signaling_status until `done` holds; returns the last status.
json::Value wait_for_status(const TestHostProcess& host, const std::function<bool(const json::Value&)>& done,
                            std::chrono::milliseconds timeout = 20s) {
  // Reads the status once before any wait and then every 20 ms. When the deadline passes it
  // returns the last status anyway, so callers assert on that status to get a readable failure.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  json::Value status = status_of(host);
  while (!done(status) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    status = status_of(host);
  }
  return status;
}

bool connected(const json::Value& status) { return status.find("connected")->as_bool() == true; }

std::string text_of(const json::Value& value) {
  json::Writer w;
  // Held in a std::function so that the lambda can call itself for arrays and objects.
  std::function<void(const json::Value&)> write = [&](const json::Value& v) {
    switch (v.kind()) {
      case json::Kind::null: w.null(); break;
      case json::Kind::boolean: w.boolean(*v.as_bool()); break;
      // A number is written from its original text, so a peer id parsed from "1" is written back
      // as "1".
      case json::Kind::number: w.raw(v.as_number()->text()); break;
      case json::Kind::string: w.string(*v.as_string()); break;
      case json::Kind::array:
        w.begin_array();
        for (const auto& e : *v.as_array()) write(e);
        w.end_array();
        break;
      case json::Kind::object:
        w.begin_object();
        for (const auto& m : *v.as_object()) {
          w.key(m.key);
          write(m.value);
        }
        w.end_object();
        break;
    }
  };
  write(value);
  return w.take();
}

// The status expected after a disconnect or after a connect that failed.
const std::string empty_status = R"({"connected":false,"peer_id":null,"members":[],"candidates":[],"error":null})";

TEST(SignalingConnection, JoinsOffersAndFollowsTheSessionUntilTheServerCloses) {
  SignalingServerProcess server;
  TestHostProcess host({"--audio", "none"});

  EXPECT_EQ(host.invoke("connect_signaling", connect_args(ws_url(server), "band-1", "Ann", "203.0.113.7:50000",
                                                          {"192.168.1.20:50000", "", "[fe80::1%2]:50001"})),
            R"({"ok":null})");
  ASSERT_TRUE(server.wait_for([](const auto& events) {
    int frames = 0;
    // Four frames: JoinSession plus three Offers. The empty local endpoint is skipped, which
    // leaves two locals plus the public endpoint.
    for (const auto& e : events) frames += e.event == "frame" && e.connection == 1;
    return frames >= 4;
  }));
  // The Offers come in the order the locals were given, then the public endpoint last, each with
  // peer_id 0.
  EXPECT_EQ(server.frames(1),
            (std::vector<std::string>{
                R"({"type":"JoinSession","band_id":"band-1","member_id":"Ann-id","display_name":"Ann"})",
                R"({"type":"Offer","peer_id":0,"endpoint":"192.168.1.20:50000"})",
                R"({"type":"Offer","peer_id":0,"endpoint":"[fe80::1%2]:50001"})",
                R"({"type":"Offer","peer_id":0,"endpoint":"203.0.113.7:50000"})",
            }));
  // The first ping goes out as soon as the task starts.
  EXPECT_TRUE(server.wait_for([](const auto& events) { return has_event(events, "ping", 1); }, 10s));

  // The first connection to this server gets peer_id 1.
  auto status = wait_for_status(host, connected);
  ASSERT_TRUE(connected(status)) << text_of(status);
  EXPECT_EQ(status.find("peer_id")->as_number()->text(), "1");
  EXPECT_EQ(text_of(*status.find("members")), "[]");  // alone in the session

  // A bandmate joins the same band and offers its endpoint.
  {
    TestHostProcess bandmate({"--audio", "none"});
    EXPECT_EQ(bandmate.invoke("connect_signaling",
                              connect_args(ws_url(server), "band-1", "Bo", "198.51.100.9:40000", {"10.0.0.9:40000"})),
              R"({"ok":null})");
    status = wait_for_status(host, [](const json::Value& s) {
      const auto& candidates = *s.find("candidates")->as_array();
      // Waits until both of Bo's Offers have arrived, since the candidate can appear with only its
      // first endpoint.
      return !candidates.empty() && candidates[0].find("endpoints")->as_array()->size() == 2;
    });
    // Bo's endpoints are listed in the order Bo offered them: the local one first, then the public
    // one.
    EXPECT_EQ(text_of(*status.find("candidates")),
              R"([{"peer_id":2,"display_name":"Bo","endpoints":["10.0.0.9:40000","198.51.100.9:40000"]}])");
    // The server lists the others only: Ann's list holds Bo, not Ann herself.
    EXPECT_EQ(text_of(*status.find("members")),
              R"([{"peer_id":2,"display_name":"Bo","endpoint":"198.51.100.9:40000"}])");
    EXPECT_EQ(bandmate.invoke("disconnect_signaling"), R"({"ok":null})");
  }
  // Bo's disconnect reaches Ann as PeerLeft.
  status = wait_for_status(host, [](const json::Value& s) { return s.find("members")->as_array()->empty(); });
  EXPECT_TRUE(status.find("members")->as_array()->empty());
  EXPECT_TRUE(status.find("candidates")->as_array()->empty());

  // A frame that is no valid message sets the reader's text and goes on.
  server.send(1, R"({"type":"Nope"})");
  // The error text is the parser's message for the unknown type, quoted as it stands.
  status = wait_for_status(host, [](const json::Value& s) { return !s.find("error")->is_null(); });
  EXPECT_EQ(*status.find("error")->as_string(),
            "unknown variant `Nope`, expected one of `JoinSession`, `SessionJoined`, `CreateBand`, `BandCreated`, "
            "`JoinBand`, `JoinedBand`, `PeerJoined`, `PeerLeft`, `Offer`, `PeerEndpoint`, `StartJam`, `JamStarted`, "
            "`StopJam`, `JamStopped`, `Error` at line 1 column 14");
  EXPECT_TRUE(connected(status));
  // A PeerJoined pushed by the server with no real client behind it; after Bo left, the member
  // list grows to exactly one.
  server.send(1, R"({"type":"PeerJoined","peer_id":99,"display_name":"Zed"})");
  status = wait_for_status(host, [](const json::Value& s) { return s.find("members")->as_array()->size() == 1; });
  EXPECT_EQ(*status.find("members")->as_array()->back().find("display_name")->as_string(), "Zed");
  EXPECT_TRUE(connected(status));

  // The server closes: connected goes false, the rest stays.
  const std::string before = text_of(status);
  // A normal close of connection 1, which is Ann's.
  server.close(1);
  status = wait_for_status(host, [](const json::Value& s) { return !connected(s); });
  EXPECT_FALSE(connected(status));
  std::string expected_after = before;
  // `"connected":true` is 16 characters long; only that flag may change, and members, candidates
  // and error must stay as they were.
  expected_after.replace(expected_after.find(R"("connected":true)"), 16, R"("connected":false)");
  EXPECT_EQ(text_of(status), expected_after);

  EXPECT_EQ(host.invoke("disconnect_signaling"), R"({"ok":null})");
  EXPECT_EQ(ok_of(host.invoke("signaling_status")), empty_status);
}

// Each failing call returns an error body and leaves the status at empty_status.
TEST(SignalingConnection, FailuresOfTheConnectAreRepliedAndLeaveTheRecordEmpty) {
  SignalingServerProcess server;
  TestHostProcess host({"--audio", "none"});

  // The http URL makes no connection to this server: the close awaited below is on connection 1,
  // and that connection holds the frame of the second call.
  EXPECT_EQ(host.invoke("connect_signaling", connect_args("http://127.0.0.1:" + std::to_string(server.port()), "b",
                                                          "Ann", "1.2.3.4:5", {})),
            error_body("Could not connect to signaling server: URL error: URL scheme not supported"));

  // The empty public endpoint is rejected only after the socket is open and JoinSession has been
  // sent, as the frames checked below show.
  EXPECT_EQ(host.invoke("connect_signaling", connect_args(ws_url(server), "b", "Ann", "", {"10.0.0.1:1"})),
            error_body("Invalid public UDP endpoint: invalid socket address syntax"));
  // JoinSession had been sent; nothing after it.
  ASSERT_TRUE(server.wait_for([](const auto& events) { return has_event(events, "close", 1); }));
  EXPECT_EQ(server.frames(1),
            std::vector<std::string>{R"({"type":"JoinSession","band_id":"b","member_id":"Ann-id","display_name":"Ann"})"});
  EXPECT_EQ(ok_of(host.invoke("signaling_status")), empty_status);

  // A bad local endpoint fails as well, naming the endpoint in quotes.
  EXPECT_EQ(host.invoke("connect_signaling", connect_args(ws_url(server), "b", "Ann", "1.2.3.4:5", {"abc"})),
            error_body("Invalid local UDP endpoint 'abc': invalid socket address syntax"));
  EXPECT_EQ(ok_of(host.invoke("signaling_status")), empty_status);

  // Missing argument keys are reported in order.
  EXPECT_EQ(host.invoke("connect_signaling", R"({"signalUrl":"ws://x"})"),
            error_body("invalid args `bandId` for command `connect_signaling`: command connect_signaling missing "
                       "required key bandId"));
}

TEST(SignalingConnection, ANewConnectAbortsTheRunningTask) {
  SignalingServerProcess server;
  TestHostProcess host({"--audio", "none"});
  const std::string args = connect_args(ws_url(server), "b", "Ann", "1.2.3.4:5", {});
  ASSERT_EQ(host.invoke("connect_signaling", args), R"({"ok":null})");
  ASSERT_TRUE(connected(wait_for_status(host, connected)));
  // The same arguments again; the server numbers connections in arrival order, so the new one is
  // connection 2.
  ASSERT_EQ(host.invoke("connect_signaling", args), R"({"ok":null})");
  // The first connection is dropped by the abort.
  ASSERT_TRUE(server.wait_for([](const auto& events) { return has_event(events, "close", 1); }));
  // The new session's peer_id is 2, which tells it apart from the first session's peer_id 1.
  auto status = wait_for_status(host, [](const json::Value& s) {
    return connected(s) && s.find("peer_id")->as_number()->text() == "2";
  });
  ASSERT_TRUE(connected(status)) << text_of(status);
  // The aborted task ran none of its ending: connected stays true.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(connected(status_of(host)));
  EXPECT_EQ(host.invoke("disconnect_signaling"), R"({"ok":null})");
  ASSERT_TRUE(server.wait_for([](const auto& events) { return has_event(events, "close", 2); }));
}

// What the client sent after its upgrade request: its frames, if any.
std::string after_upgrade_request(const std::string& client_bytes) {
  // The upgrade request ends at its first blank line. If there is none, the request was never
  // completed and the function returns "", so no frames count as sent.
  const auto end = client_bytes.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : client_bytes.substr(end + 4);
}

// The reply a connect gets when a disconnect or a newer connect overtakes it while it is still
// opening.
const std::string cancelled_reply =
    error_body("Signaling connect cancelled: disconnected before it finished");

// A member who leaves while the server has not yet answered the WebSocket
// upgrade: the disconnect cancels the open at once (the server would never
// answer), and the connect joins no session behind the member's back. The
// moments after the open are covered in connect_overtaken_test.cpp.
TEST(SignalingConnection, ADisconnectWinsOverAConnectStillOpening) {
  SilentServer silent;
  TestHostProcess host({"--audio", "none"});
  const std::string url = "ws://127.0.0.1:" + std::to_string(silent.port()) + "/session";

  // The connect blocks until its open finishes or is cancelled, so it runs on another thread while
  // this one sends the disconnect.
  auto reply = std::async(std::launch::async, [&] {
    return host.invoke("connect_signaling", connect_args(url, "b", "Ann", "1.2.3.4:5", {"10.0.0.1:5"}));
  });
  // Makes sure the TCP connection exists, so the disconnect arrives while the upgrade is still
  // unanswered.
  ASSERT_TRUE(silent.wait_for_client(20s));
  EXPECT_EQ(host.invoke("disconnect_signaling"), R"({"ok":null})");

  ASSERT_EQ(reply.wait_for(20s), std::future_status::ready) << "the connect did not answer";
  EXPECT_EQ(reply.get(), cancelled_reply);
  EXPECT_TRUE(silent.wait_for_client_closed(20s)) << "the connection stayed open";
  // Anything after the upgrade request, such as JoinSession, would mean the cancelled connect went
  // on.
  EXPECT_EQ(after_upgrade_request(silent.client_bytes()), "") << "frames the client sent after the disconnect";
  EXPECT_EQ(ok_of(host.invoke("signaling_status")), empty_status);
}

TEST(SignalingConnection, ANewerConnectWinsOverOneStillOpening) {
  SignalingServerProcess server;
  SilentServer silent;
  TestHostProcess host({"--audio", "none"});
  const std::string silent_url = "ws://127.0.0.1:" + std::to_string(silent.port()) + "/session";

  auto first = std::async(std::launch::async, [&] {
    return host.invoke("connect_signaling", connect_args(silent_url, "b", "Ann", "1.2.3.4:5", {}));
  });
  ASSERT_TRUE(silent.wait_for_client(20s));
  // The newer connect goes to the real server and replies ok while the first is still waiting on
  // the silent one.
  EXPECT_EQ(host.invoke("connect_signaling", connect_args(ws_url(server), "b", "Ann", "1.2.3.4:6", {})),
            R"({"ok":null})");
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready) << "the first connect did not answer";
  EXPECT_EQ(first.get(), cancelled_reply);
  EXPECT_TRUE(silent.wait_for_client_closed(20s)) << "the first connection stayed open";
  EXPECT_EQ(after_upgrade_request(silent.client_bytes()), "") << "frames the first connect sent";

  // The newer connect's session is the one that runs.
  const auto status = wait_for_status(host, connected);
  EXPECT_TRUE(connected(status)) << text_of(status);
  // Only the newer connect reaches this server, so it is connection 1 here; its two frames are
  // JoinSession and the single Offer.
  const auto frames = server.wait_for_frames(1, 2);
  ASSERT_EQ(frames.size(), 2U) << "the server saw only: " << ::testing::PrintToString(frames);
  EXPECT_EQ(frames[1], R"({"type":"Offer","peer_id":0,"endpoint":"1.2.3.4:6"})");
}

// SSL_CERT_DIR is emptied so that only the file given counts.
TEST(SignalingConnection, SecureConnectionsVerifyTheServerAgainstTheTrustedRoots) {
  // Two certificates with the same name but different keys: trusting one must not let the other
  // through.
  const CertificateFiles server_certificate = make_self_signed_certificate("localhost");
  const CertificateFiles other_certificate = make_self_signed_certificate("localhost");
  SignalingServerProcess server(server_certificate.certificate, server_certificate.key);
  const std::string args = connect_args(ws_url(server, "wss", "localhost"), "b", "Ann", "1.2.3.4:5", {});

  {
    // The only trusted root is the server's own certificate.
    TestHostProcess trusting({"--audio", "none"}, {"SSL_CERT_FILE=" + server_certificate.certificate, "SSL_CERT_DIR="});
    EXPECT_EQ(trusting.invoke("connect_signaling", args), R"({"ok":null})");
    EXPECT_TRUE(connected(wait_for_status(trusting, connected)));
    const auto frames = server.wait_for_frames(1, 1);
    ASSERT_FALSE(frames.empty()) << "the server saw no frame";
    EXPECT_EQ(frames.front(),
              R"({"type":"JoinSession","band_id":"b","member_id":"Ann-id","display_name":"Ann"})");
  }
  {
    TestHostProcess untrusting({"--audio", "none"}, {"SSL_CERT_FILE=" + other_certificate.certificate, "SSL_CERT_DIR="});
    const std::string reply = untrusting.invoke("connect_signaling", args);
    // Only the start of the reply is compared; the detail after "TLS error: " is left open.
    EXPECT_TRUE(reply.starts_with(R"({"error":"Could not connect to signaling server: TLS error: )")) << reply;
  }
  {
    // A root file that does not exist leaves no roots at all, and the error names that path.
    TestHostProcess without_roots({"--audio", "none"}, {"SSL_CERT_FILE=/nonexistent/ruvane-roots.pem", "SSL_CERT_DIR="});
    EXPECT_EQ(without_roots.invoke("connect_signaling", args),
              error_body("Could not connect to signaling server: IO error: no native root CA certificates found "
                         "(errors: [could not open /nonexistent/ruvane-roots.pem: No such file or directory (os "
                         "error 2)])"));
  }
}

}  // namespace
}  // namespace ruvane::testing
