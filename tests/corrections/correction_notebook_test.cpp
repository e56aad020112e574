#include "corrections/correction_notebook.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace orvallo {
namespace {

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == '\n') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

std::string repeat(const std::string& piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

Transcript sourceTranscript() {
  Transcript t =
      Transcript::create("teh raw words", "The final words.", WritingMode::email, 4, 1, Date{1000});
  return t;
}

TEST(CorrectionIssueTest, TitlesAreExact) {
  const std::pair<const char*, std::optional<CorrectionIssue>> cases[] = {
      {"Brand or company name", CorrectionIssue::name},
      {"Too colloquial", CorrectionIssue::wording},
      {"Wrong language", CorrectionIssue::language},
      {"Punctuation", CorrectionIssue::punctuation},
      {"Other issue", CorrectionIssue::other},
      {"other issue", std::nullopt},
      {"Other issue ", std::nullopt},
      {"other", std::nullopt},
  };
  for (const auto& [text, issue] : cases) {
    EXPECT_EQ(parseCorrectionIssue(text), issue) << text;
    if (issue) {
      EXPECT_EQ(title(*issue), text);
    }
  }
  EXPECT_EQ(allCorrectionIssues().size(), 5u);
  EXPECT_EQ(allCorrectionIssues().front(), CorrectionIssue::name);
}

TEST(RememberedCorrectionTest, ConstructorTrimsAndEnables) {
  const Uuid source = Uuid::random();
  const auto r = RememberedCorrection::create(source, "  Acme ", "ACME\n", " ", Date{5});
  EXPECT_EQ(r.heard, "Acme");
  EXPECT_EQ(r.preferred, "ACME");
  EXPECT_EQ(r.context, "");
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.sourceID, source);
  EXPECT_EQ(r.createdAt, Date{5});
  EXPECT_FALSE(r.id.isNil());
  EXPECT_NE(RememberedCorrection::create(source, "a", "b", "").id, r.id);
  // No-break and ideographic spaces, tabs and U+0085 are trimmed; inner spaces stay.
  const auto wide = RememberedCorrection::create(source, "\u00A0\tNew  York\u3000", "x\u0085",
                                                 "\r\nmeeting\u2029");
  EXPECT_EQ(wide.heard, "New  York");
  EXPECT_EQ(wide.preferred, "x");
  EXPECT_EQ(wide.context, "meeting");
}

TEST(CorrectionReportTest, NoteKeepsTwoThousandCharacters) {
  const Transcript t = sourceTranscript();
  auto noteOf = [&](const std::string& note) {
    return CorrectionReport::create(t, CorrectionIssue::other, note, false, "", "1.0", "English")
        .note;
  };
  EXPECT_EQ(noteOf(repeat("a", 2500)), repeat("a", 2000));
  EXPECT_EQ(noteOf(repeat("b", 2000)), repeat("b", 2000));
  // A thumbs-up with a skin-tone modifier is one character of two scalars.
  const std::string thumb = "\U0001F44D\U0001F3FD";
  EXPECT_EQ(noteOf(repeat(thumb, 2100)), repeat(thumb, 2000));
  EXPECT_EQ(text::characterCount(noteOf(repeat(thumb, 2100))), 2000u);
  EXPECT_EQ(noteOf("  spaced note \n"), "  spaced note \n");
}

TEST(CorrectionReportTest, ConstructorAndReportText) {
  Transcript t = sourceTranscript();
  const auto without = CorrectionReport::create(t, CorrectionIssue::name, "", false, "Expected!",
                                                "2.1 (7)", "English, Cantonese", Date{77});
  EXPECT_FALSE(without.original || without.actualOutput || without.corrected);
  EXPECT_EQ(without.sourceID, t.id);
  EXPECT_EQ(without.mode, "Email");
  EXPECT_EQ(without.date, Date{77});
  EXPECT_FALSE(without.resolved);
  EXPECT_EQ(lines(without.reportText()),
            (std::vector<std::string>{"Parlanto feedback", "Report: " + without.id.toString(),
                                      "Version: 2.1 (7)", "Issue: Brand or company name",
                                      "Mode: Email", "Languages: English, Cantonese",
                                      "Note: ", "Transcript text not included."}));

  t.mode = WritingMode::punctuate;
  const auto with = CorrectionReport::create(t, CorrectionIssue::wording, "note", true,
                                             "Expected words", "2.1", "English");
  EXPECT_EQ(with.actualOutput, "The final words.");
  EXPECT_EQ(with.mode, "Punctuation");
  const auto text = lines(with.reportText());
  ASSERT_EQ(text.size(), 10u);
  EXPECT_EQ(text[7], "Original: teh raw words");
  EXPECT_EQ(text[8], "Actual output: The final words.");
  EXPECT_EQ(text[9], "Expected: Expected words");
  EXPECT_EQ(with.reportText().back(), 's');

  t.firstOutput = "First shown";
  EXPECT_EQ(CorrectionReport::create(t, CorrectionIssue::other, "", true, "", "", "").actualOutput,
            "First shown");

  CorrectionReport partial = with;
  partial.actualOutput.reset();
  EXPECT_EQ(lines(partial.reportText())[8], "Actual output: teh raw words");
  partial.corrected.reset();
  EXPECT_EQ(lines(partial.reportText()).back(), "Transcript text not included.");
  EXPECT_EQ(lines(partial.reportText()).size(), 8u);
}

CorrectionNotebook sampleNotebook() {
  const Transcript t = sourceTranscript();
  CorrectionNotebook n;
  n.rules.push_back(RememberedCorrection::create(t.id, "acme", "ACME", "", Date{1.0 / 3}));
  n.rules.push_back(
      RememberedCorrection::create(Uuid::random(), "new york", "New York", "trip", Date{-2e-7}));
  n.rules[1].enabled = false;
  n.reports.push_back(CorrectionReport::create(t, CorrectionIssue::language, "n\"o/te", true,
                                               "fixed", "1.0", "English", Date{123.456}));
  n.reports.push_back(
      CorrectionReport::create(t, CorrectionIssue::punctuation, "", false, "", "1.0", "English"));
  n.reports[1].resolved = true;
  return n;
}

TEST(CorrectionNotebookJson, RoundTripsAndLeavesOutAbsentTexts) {
  const CorrectionNotebook n = sampleNotebook();
  EXPECT_EQ(CorrectionNotebook::decode(n.encode()), n);
  const Json j = n.toJson();
  EXPECT_FALSE(j["reports"][1].contains("original"));
  EXPECT_FALSE(j["reports"][1].contains("actualOutput"));
  EXPECT_FALSE(j["reports"][1].contains("corrected"));
  EXPECT_EQ(j["rules"][0]["id"], n.rules[0].id.toString());
  EXPECT_EQ(j["reports"][0]["issue"], "Wrong language");

  Json withNulls = j;
  withNulls["reports"][1]["original"] = nullptr;
  withNulls["reports"][1]["actualOutput"] = nullptr;
  withNulls["reports"][1]["corrected"] = nullptr;
  withNulls["reports"][1]["unknown"] = 5;
  withNulls["other"] = "ignored";
  EXPECT_EQ(CorrectionNotebook::fromJson(withNulls), n);
  EXPECT_EQ(CorrectionNotebook::decode(R"({"rules":[],"reports":[]})"), CorrectionNotebook());
}

TEST(CorrectionNotebookJson, AnyMalformedPartFailsTheWholeFile) {
  const Json good = sampleNotebook().toJson();
  auto edit = [&](auto change) {
    Json j = good;
    change(j);
    return j;
  };
  const std::pair<const char*, Json> cases[] = {
      {"no rules", edit([](Json& j) { j.erase("rules"); })},
      {"no reports", edit([](Json& j) { j.erase("reports"); })},
      {"rules not an array", edit([](Json& j) { j["rules"] = Json::object(); })},
      {"rule without context", edit([](Json& j) { j["rules"][1].erase("context"); })},
      {"rule enabled as text", edit([](Json& j) { j["rules"][0]["enabled"] = "true"; })},
      {"rule with bad id", edit([](Json& j) { j["rules"][0]["id"] = "1234"; })},
      {"rule with bad source", edit([](Json& j) { j["rules"][0]["sourceID"] = 3; })},
      {"rule date as text", edit([](Json& j) { j["rules"][0]["createdAt"] = "now"; })},
      {"unknown issue", edit([](Json& j) { j["reports"][0]["issue"] = "Spelling"; })},
      {"issue in other case", edit([](Json& j) { j["reports"][0]["issue"] = "other issue"; })},
      {"report without version", edit([](Json& j) { j["reports"][0].erase("version"); })},
      {"report without resolved", edit([](Json& j) { j["reports"][1].erase("resolved"); })},
      {"original as number", edit([](Json& j) { j["reports"][0]["original"] = 1; })},
      {"top level array", Json::array()},
  };
  for (const auto& [name, doc] : cases) {
    EXPECT_THROW(CorrectionNotebook::decode(json::dump(doc)), JsonDecodeError) << name;
  }
  EXPECT_THROW(CorrectionNotebook::decode("{\"rules\":["), JsonDecodeError);
}

TEST(CorrectionNotebookTest, RemoveSourcesDropsOnlyThoseTranscripts) {
  const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
  CorrectionNotebook n;
  for (const Uuid* s : {&a, &b, &a, &c}) {
    n.rules.push_back(RememberedCorrection::create(*s, "x", "y", ""));
  }
  Transcript ta = sourceTranscript(), tb = sourceTranscript();
  ta.id = a;
  tb.id = b;
  n.reports.push_back(CorrectionReport::create(tb, CorrectionIssue::other, "1", false, "", "", ""));
  n.reports.push_back(CorrectionReport::create(ta, CorrectionIssue::other, "2", false, "", "", ""));
  n.reports.push_back(CorrectionReport::create(tb, CorrectionIssue::other, "3", false, "", "", ""));

  CorrectionNotebook unchanged = n;
  unchanged.removeSources({});
  EXPECT_EQ(unchanged, n);
  unchanged.removeSources({Uuid::random()});
  EXPECT_EQ(unchanged, n);

  CorrectionNotebook pruned = n;
  pruned.removeSources({a});
  EXPECT_EQ(pruned.rules, (std::vector{n.rules[1], n.rules[3]}));
  EXPECT_EQ(pruned.reports, (std::vector{n.reports[0], n.reports[2]}));
}

}  // namespace
}  // namespace orvallo
