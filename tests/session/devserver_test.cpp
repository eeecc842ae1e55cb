/*
 * Starts the development server as a child process and talks to it as a client would, over the
 * streaming session and over HTTP. The first two tests wait for the server's last start-up line,
 * read the URLs out of its output, make their requests and stop it with SIGTERM. The third gives a
 * bad argument and expects the server to end by itself. Waiting must come first, because the URLs
 * are cut from whatever output has arrived.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "base/http.h"
#include "session/net.h"
#include "session/session_harness.h"
#include "support/process.h"

namespace tq {
namespace {

using namespace std::chrono_literals;

TEST(DevServer, ServesTheTranscriptWordByWordToASessionAndTheApiOnItsOrigin) {
  test::ChildProcess server(TQ_DEVSERVER_PATH, {{"PATH", "/usr/bin:/bin"}},
                            {"--transcript", "Hello from the desk.", "--frames-per-word", "2"});
  // The streaming URL is the last line of what it prints before serving.
  ASSERT_TRUE(server.wait_for_output("/v1/stream\n", 5s)) << server.output();
  auto setting = [&](const std::string& name) {
    const auto& out = server.output();
    // Skips the name and its equals sign; the value then runs up to the line's end. For "X=ab" the
    // value starts at 2 and the newline is at 4, so two characters are taken.
    const auto from = out.find(name + "=") + name.size() + 1;
    return out.substr(from, out.find('\n', from) - from);
  };
  const std::string url = setting("TALVO_SERVER_URL");
  const std::string api = setting("TALVO_API_URL");

  test::SessionProbe probe;
  net::StartMsg start("any-token", "auto");
  auto session = net::connect_with_audio_prefix(url, start, {}, probe.take_chunks(),
                                                probe.events_sender(), nullptr);
  // Eight chunks at two frames per word cover exactly the four words of the transcript.
  for (std::uint8_t i = 0; i < 8; ++i) probe.mic.send(test::chunk_of(i));
  // All four partials must be in before the stop is sent, or the list compared below could depend
  // on timing.
  ASSERT_TRUE(probe.wait_for_events(4));
  probe.mic = {};
  session.send(net::SessionCommand::stop());
  ASSERT_TRUE(probe.wait_for_end());

  // Each partial repeats the whole text so far, not just the new word.
  EXPECT_EQ(
      probe.events(),
      (std::vector<net::SessionEvent>{
          test::partial("Hello"), test::partial("Hello from"), test::partial("Hello from the"),
          test::partial("Hello from the desk."), test::final_event("Hello from the desk.", "en")}));

  // The HTTP API answers on its own origin.
  base::http::Request usage;
  usage.url = api + "/api/v1/usage";
  usage.transport.timeout = 5s;
  auto answer = base::http::send(usage);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value().status, 200);

  server.send_signal(SIGTERM);
  auto status = server.wait_exit(5s);
  ASSERT_TRUE(status.has_value());
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first; a server
  // killed by the signal fails here.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << server.output();
}

// A person trying learning from edits gives the terms the server learns; an edit reported to the
// learning endpoint is answered with them, and they join the dictionary as learned terms.
TEST(DevServer, TheLearningEndpointAnswersTheTermsGivenAndTheyJoinTheDictionary) {
  test::ChildProcess server(TQ_DEVSERVER_PATH, {{"PATH", "/usr/bin:/bin"}},
                            {"--transcript", "Hello from the desk.", "--learned-term", "Freitag",
                             "--learned-term", "Zürich"});
  ASSERT_TRUE(server.wait_for_output("/v1/stream\n", 5s)) << server.output();
  auto setting = [&](const std::string& name) {
    const auto& out = server.output();
    const auto from = out.find(name + "=") + name.size() + 1;
    return out.substr(from, out.find('\n', from) - from);
  };
  std::string origin = setting("TALVO_SERVER_URL");
  // Turns the streaming URL into an HTTP origin: drops the leading "ws", cuts before the path and
  // prepends "http". A path found at 20 leaves 18 characters after the two skipped, and a "wss"
  // URL would become "https".
  origin = "http" + origin.substr(2, origin.find("/v1/stream") - 2);
  const std::vector<base::http::Header> bearer = {{"Authorization", "Bearer any-token"}};

  base::http::Request edit;
  edit.method = base::http::Method::Post;
  edit.url = origin + "/v1/dictation/edits";
  edit.headers = bearer;
  edit.content_type = "application/json";
  // The edit names neither learned term, so the terms in the answer can only come from the command
  // line.
  edit.body = R"({"inserted_text":"by Friday","terms":[]})";
  edit.transport.timeout = 5s;
  auto learned = base::http::send(edit);
  ASSERT_TRUE(learned.ok()) << learned.error();
  EXPECT_EQ(learned.value().status, 200);
  // The exact body also fixes the order of the terms and that "ü" is sent unescaped.
  EXPECT_EQ(learned.value().body, R"({"terms":["Freitag","Zürich"]})");

  base::http::Request list;
  list.url = setting("TALVO_API_URL") + "/api/v1/dictionary";
  list.headers = bearer;
  list.transport.timeout = 5s;
  // Sent after the edit, since it is the edit that brings the terms into the dictionary.
  auto listed = base::http::send(list);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_NE(listed.value().body.find(R"("term":"Freitag")"), std::string::npos)
      << listed.value().body;
  EXPECT_NE(listed.value().body.find(R"("term":"Zürich")"), std::string::npos)
      << listed.value().body;

  server.send_signal(SIGTERM);
  EXPECT_TRUE(server.wait_exit(5s).has_value());
}

TEST(DevServer, AnEmptyLearnedTermIsRefusedWithTheUsage) {
  test::ChildProcess server(TQ_DEVSERVER_PATH, {{"PATH", "/usr/bin:/bin"}},
                            {"--transcript", "Hello.", "--learned-term", ""});
  EXPECT_TRUE(server.wait_for_output("usage: talvo-devserver", 5s)) << server.output();
  auto status = server.wait_exit(5s);
  ASSERT_TRUE(status.has_value());
  // Status 2 reports the refused argument, as opposed to the 0 of a server stopped by SIGTERM.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2);
}

}  // namespace
}  // namespace tq
