// Learning from the person's edits on the real desktop: after a dictation lands in a field the
// program reads the field through AT-SPI, the person mends a word by hand (typed through XTest,
// within the tracker's fifteen seconds), and the edit goes to the learning endpoint; the term the
// server returns joins the dictionary and shows on its toast. In the GTK 3 target and the Qt
// target.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accessible_desktop.h"
#include "base/files.h"
#include "e2e/e2e_fixture.h"

namespace tq::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr unsigned kBackSpaceKey = 22;
constexpr const char* kLearningPath = "/v1/dictation/edits";

class DesktopLearning : public AccessibleDesktopTest {
 protected:
  std::vector<peers::HttpRequest> learning_requests() const {
    std::vector<peers::HttpRequest> out;
    for (auto& r : stream_.http_requests()) {
      if (r.method == "POST" && r.path == kLearningPath) out.push_back(r);
    }
    return out;
  }

  // The entries of the program's dictionary file that have `term`.
  std::vector<json> dictionary_entries(const std::string& term) const {
    std::vector<json> found;
    auto text = base::read_file(home_.data_dir() / "dictionary.json");
    if (!text) return found;
    const json file = json::parse(text.value(), nullptr, false);
    const auto visit = [&](const json& entries) {
      for (const auto& e : entries) {
        if (e.is_object() && e.value("term", "") == term) found.push_back(e);
      }
    };
    if (file.is_array()) visit(file);
    if (file.is_object()) {
      for (const auto& [key, value] : file.items()) {
        if (value.is_array()) visit(value);
      }
    }
    return found;
  }

  void dictate_and_mend(const std::function<std::unique_ptr<DesktopApp>()>& start,
                        const std::string& window_title);

  // Whether the program shows its learned-terms toast: a panel 31 high, 90 to 200 wide.
  bool shows_terms_toast() {
    for (auto [w, h] : program_window_sizes()) {
      if (h == 31 && w >= 90 && w <= 200) return true;
    }
    return false;
  }
};

// One dictation into the field `start` opens, mended by hand: "Friday." becomes "Freitag.".
void DesktopLearning::dictate_and_mend(const std::function<std::unique_ptr<DesktopApp>()>& start,
                                       const std::string& window_title) {
  const std::string spoken = e2e::kSpoken;  // "… by Friday."
  const std::string mended = "Please send the quarterly report to the design team by Freitag.";
  auto app = start();
  ASSERT_TRUE(app);
  const std::size_t tracked = log_count("edit-track: start ");
  const std::size_t learned = log_count("edit-track: learned terms=1");
  const std::size_t sent = learning_requests().size();
  ASSERT_NO_FATAL_FAILURE(dictate());
  ASSERT_TRUE(wait_until([&] { return app->text() == spoken; }))
      << "received: \"" << app->text() << "\"\n"
      << log_text();
  ASSERT_TRUE(wait_until([&] { return log_count("edit-track: start ") == tracked + 1; }))
      << log_text();

  // The person mends the last word by hand: BackSpace over "Friday." and the right one.
  for (int i = 0; i < 7; ++i) ASSERT_NO_FATAL_FAILURE(type_chord({kBackSpaceKey}));
  ASSERT_NO_FATAL_FAILURE(type_text("Freitag."));
  ASSERT_TRUE(wait_until([&] { return app->text() == mended; }))
      << "received: \"" << app->text() << "\"\n"
      << log_text();

  // The tracker's window ends fifteen seconds after it began; the edit goes out then.
  ASSERT_TRUE(wait_until([&] { return learning_requests().size() == sent + 1; }, 30s))
      << log_text();
  const peers::HttpRequest request = learning_requests().back();
  EXPECT_TRUE(request.header("Authorization").value_or("").starts_with("Bearer "));
  json body = json::parse(request.body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << request.body;
  EXPECT_EQ(body.value("inserted_text", ""), spoken) << body.dump();
  EXPECT_EQ(body["original_field"],
            json({{"full_text", spoken}, {"before_cursor", spoken}, {"after_cursor", ""}}))
      << body.dump();
  EXPECT_EQ(body["edited_field"],
            json({{"full_text", mended}, {"before_cursor", mended}, {"after_cursor", ""}}))
      << body.dump();
  EXPECT_EQ(body["app"].value("window_title", ""), window_title) << body.dump();
  EXPECT_FALSE(body["app"].value("bundle_id", "").empty()) << body.dump();

  EXPECT_TRUE(wait_until([&] { return log_count("edit-track: learned terms=1") == learned + 1; }))
      << log_text();
  EXPECT_TRUE(wait_until([&] { return shows_terms_toast(); }, 5s)) << log_text();
  EXPECT_TRUE(wait_until([&] {
    const auto entries = dictionary_entries("Freitag");
    return entries.size() == 1 && entries[0].value("source", "") == "auto";
  })) << base::read_file(home_.data_dir() / "dictionary.json").value_or("no dictionary.json");
  EXPECT_EQ(log_count("edit-track: learning this edit failed"), 0u) << log_text();
  // The field answered every read: none waited for an application that waited for the program.
  EXPECT_EQ(log_count("to answer → left out of the focus search"), 0u) << log_text();
}

TEST_F(DesktopLearning, AnEditTypedIntoTheGtkFieldIsLearnedAndTheTermJoinsTheDictionary) {
  stream_.set_learned_terms({"Freitag"});
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(dictate_and_mend([&] { return start_gtk("", 0); }, "GTK Target"));
  }
  // The second edit was sent with the term the first one taught.
  const auto requests = learning_requests();
  ASSERT_EQ(requests.size(), 2u);
  const json first = json::parse(requests[0].body, nullptr, false);
  const json second = json::parse(requests[1].body, nullptr, false);
  EXPECT_EQ(first.value("terms", json::array()), json::array()) << first.dump();
  EXPECT_EQ(second.value("terms", json::array()), json::array({"Freitag"})) << second.dump();
}

// Qt's field reads the pasted text from the program within its paste and answers no
// Accessibility call until it has it: the tracker still finds the text as soon as it landed.
TEST_F(DesktopLearning, AnEditTypedIntoTheQtFieldIsLearned) {
  stream_.set_learned_terms({"Freitag"});
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  ASSERT_NO_FATAL_FAILURE(dictate_and_mend([&] { return start_qt(""); }, "Target Application"));
}

}  // namespace
}  // namespace tq::test
