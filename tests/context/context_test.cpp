/*
 * Fills capture records by hand, serializes them and compares the JSON text, which fixes the key
 * names, their order and how empty, failed, blocked and non-UTF-8 values are written. Each test
 * builds a DictationContext and passes it to compact, which turns it into one line of JSON. A full
 * record and a nearly empty one are compared in whole; the other tests search the line for the
 * fragment that matters to them. No capture runs here: the stage records are plain values set by
 * the test.
 */
#include "context/context.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace tq {
namespace {

using context_capture::BrowserContext;
using context_capture::DictationContext;
using context_capture::StageStatus;

// ordered_json keeps keys in the order they were inserted, where the plain json type would sort
// them, so the string shows the order in which serialize wrote them. dump() throws on invalid
// UTF-8 by default, so serialize has to repair the text before it gets here.
std::string compact(const DictationContext& ctx) {
  nlohmann::ordered_json j;
  ctx.serialize(j);
  return j.dump();
}

// The operating system name, the architecture and the capture version are not set here, yet the
// expected JSON has them: they do not depend on the caller. The quotes in the title and the
// newlines in the field exercise the escaping.
DictationContext browser_take() {
  DictationContext ctx;
  ctx.device_environment.os_version = "15.1";
  ctx.device_environment.locale = "en-GB";
  ctx.active_application = {
      "Safari", "com.apple.Safari", "Docs \"draft\"", "web_browser",
      BrowserContext{"Docs \"draft\"", "https://docs.example.test/d/1", "docs.example.test"}};
  ctx.visible_text = "on-screen words";
  auto& point = ctx.text_insertion_point;
  point.input_area_type = "text_field";
  point.accessibility_role = "AXTextArea";
  point.input_capabilities = {true, true, "editor", {"ql-editor", "notranslate"}};
  // The parts agree with each other: "hel" before the cursor, "lo" selected and "\n" after it join
  // to "hello\n", and position 5 is the end of the selection (3 + 2).
  point.cursor_state = {5, true, "lo", "hel", "\n", "hello\n"};
  point.surrounding_context = {"Title", "Footer"};
  auto& meta = ctx.context_metadata;
  meta.capture_timestamp = "2025-12-06T09:30:00.125Z";
  // Written in capture order; the record keeps them in byte order of their names.
  meta.context_quality["app_window"] = {"success", {}, false, 3, {}, {}};
  meta.context_quality["input_element"] = {"success", {}, false, 7, {}, {}};
  // The last two values are the truncated flag and the content length, 6 for "hello\n". Stages
  // that leave them as {} get neither key in the JSON.
  meta.context_quality["cursor_input"] = {"success", {}, false, 7, false, 6};
  meta.context_quality["visible_text"] = {"error", "timeout", true, 250, {}, {}};
  meta.context_quality["surrounding_context"] = {"error", "unavailable", false, 12, {}, {}};
  meta.context_quality["terms"] = {"dictionary_warming", {}, false, 0, {}, {}};
  ctx.terms = {"Quorl", "ql-editor"};
  return ctx;
}

// The expected stage order differs from the order of assignment: cursor_input comes before
// input_element, and visible_text last. The on-screen words set in the record appear nowhere in
// the text.
TEST(DictationContextJson, WritesEveryKeyInItsOrder) {
  EXPECT_EQ(
      compact(browser_take()),
      R"({"device_environment":{"operating_system":"macOS","os_version":"15.1","architecture":"aarch64","locale":"en-GB"},)"
      R"("active_application":{"app_name":"Safari","app_identifier":"com.apple.Safari","window_title":"Docs \"draft\"","app_type":"web_browser",)"
      R"("browser_context":{"page_title":"Docs \"draft\"","page_url":"https://docs.example.test/d/1","domain":"docs.example.test"}},)"
      R"("text_insertion_point":{"input_area_type":"text_field","accessibility_role":"AXTextArea",)"
      R"("input_capabilities":{"is_editable":true,"supports_markdown":true,"dom_id":"editor","dom_classes":["ql-editor","notranslate"]},)"
      R"("cursor_state":{"cursor_position":5,"has_text_selected":true,"selected_text":"lo","text_before_cursor":"hel","text_after_cursor":"\n","full_field_content":"hello\n"},)"
      R"("surrounding_context":{"text_before_input_area":"Title","text_after_input_area":"Footer"}},)"
      R"("context_metadata":{"context_capture_version":2,"capture_timestamp":"2025-12-06T09:30:00.125Z","is_text_capture_blocked_by_blacklist":false,)"
      R"("context_quality":{)"
      R"("app_window":{"status":"success","is_timeout":false,"duration_ms":3},)"
      R"("cursor_input":{"status":"success","is_timeout":false,"duration_ms":7,"truncated":false,"content_length":6},)"
      R"("input_element":{"status":"success","is_timeout":false,"duration_ms":7},)"
      R"("surrounding_context":{"status":"error","error_code":"unavailable","is_timeout":false,"duration_ms":12},)"
      R"("terms":{"status":"dictionary_warming","is_timeout":false,"duration_ms":0},)"
      R"("visible_text":{"status":"error","error_code":"timeout","is_timeout":true,"duration_ms":250}}},)"
      R"("terms":["Quorl","ql-editor"]})");
}

// A reader finds the same keys after a failure: unset strings are "", lists [], flags false. The
// cursor position is -1, which cannot be taken for a cursor at the start of the field.
TEST(DictationContextJson, AFailedCaptureStillWritesEveryKeyButTheBrowserContext) {
  DictationContext ctx;
  ctx.active_application.app_type = "native_app";
  ctx.context_metadata.is_text_capture_blocked_by_blacklist = true;
  ctx.context_metadata.context_quality["app_window"] = {"error", "unavailable", false, 1, {}, {}};
  // Only a stage with an error code writes that key, so the blocked record has its status, flag
  // and duration alone.
  ctx.context_metadata.context_quality["visible_text"] = {"blocked", {}, false, 0, {}, {}};
  EXPECT_EQ(
      compact(ctx),
      R"({"device_environment":{"operating_system":"macOS","os_version":"","architecture":"aarch64","locale":""},)"
      R"("active_application":{"app_name":"","app_identifier":"","window_title":"","app_type":"native_app"},)"
      R"("text_insertion_point":{"input_area_type":"","accessibility_role":"",)"
      R"("input_capabilities":{"is_editable":false,"supports_markdown":false,"dom_id":"","dom_classes":[]},)"
      R"("cursor_state":{"cursor_position":-1,"has_text_selected":false,"selected_text":"","text_before_cursor":"","text_after_cursor":"","full_field_content":""},)"
      R"("surrounding_context":{"text_before_input_area":"","text_after_input_area":""}},)"
      R"("context_metadata":{"context_capture_version":2,"capture_timestamp":"","is_text_capture_blocked_by_blacklist":true,)"
      R"("context_quality":{"app_window":{"status":"error","error_code":"unavailable","is_timeout":false,"duration_ms":1},)"
      R"("visible_text":{"status":"blocked","is_timeout":false,"duration_ms":0}}},)"
      R"("terms":[]})");
}

TEST(DictationContextJson, AStageWrittenAgainReplacesItsRecord) {
  DictationContext ctx;
  ctx.context_metadata.context_quality["terms"] = {"dictionary_warming", {}, false, 0, {}, {}};
  ctx.context_metadata.context_quality["terms"] = {"success", {}, false, 4, {}, 2};
  const auto json = compact(ctx);
  // The fragment runs from the opening brace of the stage map to its closing one, so a second
  // record for "terms" would not match either.
  EXPECT_NE(
      json.find(
          R"("context_quality":{"terms":{"status":"success","is_timeout":false,"duration_ms":4,"content_length":2}})"),
      std::string::npos)
      << json;
}

TEST(DictationContextJson, TheVisibleTextNeverLeavesTheMachine) {
  DictationContext ctx;
  std::string screen;
  for (int i = 0; i < 1000; ++i) screen += "Secretword";
  ctx.visible_text = screen;
  // The length is that of the text built above: 1000 times the 10 letters of the word.
  ctx.context_metadata.context_quality["visible_text"] = {"success", {}, false, 40, false, 10000};
  const auto json = compact(ctx);
  EXPECT_EQ(json.find("Secretword"), std::string::npos);
  // Both searches give the first match. Equal positions mean that the first use of the quoted name
  // opens an object, which the stage record does and a text field written earlier would not.
  EXPECT_EQ(json.find("\"visible_text\":{"), json.find("\"visible_text\""))
      << "only the stage record carries the name";
  EXPECT_NE(json.find(R"("content_length":10000)"), std::string::npos);
}

// Bytes that cannot be decoded become U+FFFD, written EF BF BD. The lead byte C3 without its
// second byte gives one, FF FE give two, and the stray continuation byte 80 gives one; the valid
// text around them stays.
TEST(DictationContextJson, InvalidUtf8FromOtherApplicationsIsReplaced) {
  DictationContext ctx;
  ctx.active_application.window_title = "Re: caf\xC3";
  ctx.text_insertion_point.cursor_state.full_field_content = "\xFF\xFEok";
  ctx.terms = {"bad\x80"};
  const auto json = compact(ctx);
  EXPECT_NE(json.find("\"window_title\":\"Re: caf\xEF\xBF\xBD\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"full_field_content\":\"\xEF\xBF\xBD\xEF\xBF\xBDok\""), std::string::npos);
  EXPECT_NE(json.find("\"terms\":[\"bad\xEF\xBF\xBD\"]"), std::string::npos);
}

}  // namespace
}  // namespace tq
