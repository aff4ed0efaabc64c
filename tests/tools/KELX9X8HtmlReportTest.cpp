// The HTML report as a person meets it: the example model's page opened in headless Chromium
// (/usr/bin/chromium), its DOM read after the page's script ran, with the filters, the search,
// a finding picked and a link followed given through the page's URL fragment (real clicks on
// the rows and links the page drew).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "KELX9X8ToolTestSupport.h"

namespace {

using kel_tool_test::kExampleRules;

using kel_tool_test::ReadFile;
using kel_tool_test::RunInProcess;
using kel_tool_test::RunProgram;
using kel_tool_test::RunResult;
using kel_tool_test::ScratchDir;
using kel_tool_test::WriteFile;

// A fresh browser profile, removed with all it holds at the end.
class Profile {
 public:
  Profile() {
    // mkdtemp writes the folder's real name over the X's, so this must be a writable array and not
    // a pointer to a literal.
    char name[] = "/tmp/x9x8check-chromium-XXXXXX";
    const char* made = ::mkdtemp(name);
    if (made != nullptr) path_ = made;
  }
  ~Profile() {
    std::error_code ignored;
    // The overload with an error code reports a failed removal there instead of throwing, since an
    // exception leaving a destructor would end the test binary.
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same folder a second time, possibly while a browser still runs on it.
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::vector<std::string> ChromiumArgs(const Profile& profile) {
  std::vector<std::string> args{"/usr/bin/chromium", "--headless", "--disable-gpu", "--no-first-run",
                                "--disable-background-networking", "--disable-component-update",
                                "--disable-sync", "--user-data-dir=" + profile.Path(),
                                "--window-size=1400,900"};
  // Chromium refuses to start as root while its sandbox is on, as happens in many containers.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  return args;
}

// The page's DOM once its script ran, opened at `fragment`.
std::string PageDom(const std::string& page, const std::string& fragment) {
  // Each call gets its own profile, so nothing the browser stored for one page reaches the next.
  // It must outlive RunProgram, and is removed on return.
  Profile profile;
  std::vector<std::string> args = ChromiumArgs(profile);
  args.push_back("--dump-dom");
  // The page must be an absolute path, since its leading slash completes the file URL. The
  // fragment carries its own "#", or is empty.
  args.push_back("file://" + page + fragment);
  const RunResult result = RunProgram(args);
  EXPECT_EQ(result.code, 0) << result.err;
  // The page's script sets this mark when it is done. Without the check, a DOM dumped too early
  // would look like a page with rows missing.
  EXPECT_NE(result.out.find("data-ready=\"1\""), std::string::npos) << "the page's script did not finish";
  return result.out;
}

// The rows of one list the page drew ("data-finding" or "data-id" values), in order.
std::vector<std::string> Rows(const std::string& dom, const std::string& attribute) {
  std::vector<std::string> values;
  const std::string key = attribute + "=\"";
  for (std::size_t at = dom.find(key); at != std::string::npos; at = dom.find(key, at + 1)) {
    const std::size_t start = at + key.size();
    // The next quote ends the value, because a quote inside an attribute is serialised as &quot;.
    // For data-id="part" found at 100, the key has 9 characters, so the value starts at 109, its
    // closing quote is at 113 and 4 characters are taken. Values come back still escaped as in the
    // DOM.
    values.push_back(dom.substr(start, dom.find('"', start) - start));
  }
  return values;
}

// The text between the first OPEN and the CLOSE after it. The result is empty both when nothing
// lies between them and when OPEN does not occur.
std::string Between(const std::string& dom, const std::string& open, const std::string& close) {
  const std::size_t at = dom.find(open);
  if (at == std::string::npos) return std::string();
  const std::size_t start = at + open.size();
  return dom.substr(start, dom.find(close, start) - start);
}

// Writes the example model's report once for each test. dir_ is declared before model_ and page_
// because members are initialised in that order and both paths come from it.
class KELX9X8HtmlReport : public testing::Test {
 protected:
  KELX9X8HtmlReport() : model_(dir_.Path("part.json")), page_(dir_.Path("report.html")) {
    WriteFile(model_, ReadFile(X9X8_EXAMPLE_MODEL));
    const RunResult result = RunInProcess({"--rules", kExampleRules, "--format", "html", "-o", page_, model_});
    // Exit code 1 is the normal outcome here: the run worked and the model has findings. A
    // constructor cannot use ASSERT_EQ, which returns from the function it stands in.
    EXPECT_EQ(result.code, 1) << result.err;
  }
  ScratchDir dir_;
  std::string model_;
  std::string page_;
};

TEST_F(KELX9X8HtmlReport, IsOneFileThatAsksForNothingElse) {
  const std::string html = ReadFile(page_);
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("default-src 'none'"), std::string::npos);
  // The search covers the whole file, script and data included, so a model name or rule text
  // holding one of these strings would fail it too.
  for (const char* outside : {"http://", "https://", "src=\"", "href=\"", "@import", "url("}) {
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  }
}

TEST_F(KELX9X8HtmlReport, ShowsTheTreeTheFindingsAndFollowsWhatIsClicked) {
  struct Case {
    const char* name;
    std::string fragment;
    std::vector<std::string> findings;  // the finding rows shown
    const char* listTitle;
    const char* detailTitle;  // "" when nothing is picked
    std::vector<std::string> treeContains;  // element rows the tree shows
  };
  // Fragments are percent-encoded: %5Bdata-finding%3D%227%22%5D is the selector
  // [data-finding="7"], and %23 is "#". Several clicks are joined with "&" and take effect in
  // order. The filters add up: orphan-internal has findings 3, 4 and 5, the errors, and the
  // warnings and notes are the other five of 8.
  const Case cases[] = {
      {"as opened: every finding; the tree holds the elements named, with their ancestors",
       "", {"1", "2", "3", "4", "5", "6", "7", "8"}, "Findings: 8 of 8", "",
       {"part", "body", "refA", "refB", "construction", "point", "guide"}},
      {"filtered by rule", "#rule=orphan-internal", {"3", "4", "5"}, "Findings: 3 of 8", "",
       {"refB", "construction", "point"}},
      {"filtered by severity", "#severity=warning,note", {"1", "2", "6", "7", "8"}, "Findings: 5 of 8", "",
       {"part", "body"}},
      {"searched by element id", "#search=pocketSketch", {"2", "7"}, "Findings: 2 of 8", "", {"part", "body"}},
      {"searched by name", "#search=Guide%20line", {"8"}, "Findings: 1 of 8", "", {"guide"}},
      {"an element picked in the tree: its subtree's findings", "#click=%5Bdata-id%3D%22construction%22%5D",
       {"4", "5", "8"}, "Findings: 3 in construction of 8", "Construction (construction)",
       {"construction", "point", "guide"}},
      {"a finding clicked: its elements, the first shown in the tree", "#click=%5Bdata-finding%3D%227%22%5D",
       {"1", "2", "3", "4", "5", "6", "7", "8"}, "Findings: 8 of 8", "[7] used-internal (note)",
       {"pocketSketch"}},
      {"then the link to its second element followed",
       "#click=%5Bdata-finding%3D%227%22%5D&click=%23detail-elements%20li:nth-child(2)%20a",
       {"1", "2", "3", "4", "5", "6", "7", "8"}, "Findings: 8 of 8", "Offset plane (offsetPlane)",
       {"offsetPlane"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dom = PageDom(page_, c.fragment);
    // The finding rows must match exactly, order included, while the tree below is only checked to
    // contain the ids listed, as it also shows other rows.
    EXPECT_EQ(Rows(dom, "data-finding"), c.findings);
    EXPECT_EQ(Between(dom, "id=\"list-title\">", "<"), c.listTitle);
    EXPECT_EQ(Between(dom, "id=\"detail-title\">", "<"), c.detailTitle);
    const std::vector<std::string> tree = Rows(dom, "data-id");
    for (const std::string& id : c.treeContains) {
      EXPECT_NE(std::find(tree.begin(), tree.end(), id), tree.end()) << id;
    }
    // The totals in the heading describe the whole report and stay the same under every filter.
    EXPECT_NE(dom.find(model_ + ": 8 findings on 15 elements, 4 rules"), std::string::npos);
  }
  // The element clicked last is the one marked in the tree.
  const std::string dom = PageDom(page_, "#click=%5Bdata-finding%3D%227%22%5D&click=%23detail-elements%20li:nth-child(2)%20a");
  // Class and id are matched in one string so that the mark is tied to this row; the match depends
  // on the order in which the page sets the attributes.
  EXPECT_NE(dom.find("class=\"row selected\" role=\"treeitem\" data-id=\"offsetPlane\""), std::string::npos);
}

TEST_F(KELX9X8HtmlReport, AScreenshotShowsThePage) {
  Profile profile;
  const std::string png = dir_.Path("report.png");
  std::vector<std::string> args = ChromiumArgs(profile);
  args.push_back("--screenshot=" + png);
  args.push_back("file://" + page_ + "#select=body");
  const RunResult result = RunProgram(args);
  EXPECT_EQ(result.code, 0) << result.err;
  const std::string image = ReadFile(png);
  ASSERT_GT(image.size(), 10000u);  // a page with text and colours, not a blank one
  // A PNG file starts with a non-ASCII byte followed by the letters "PNG", hence offset 1.
  EXPECT_EQ(image.substr(1, 3), "PNG");
}

TEST_F(KELX9X8HtmlReport, ADryRunShowsTheDeletionOutcome) {
  const std::string page = dir_.Path("dry.html");
  // A dry run keeps the exit code of an ordinary check, 1 for findings, even though the page tells
  // what a deletion would leave.
  EXPECT_EQ(RunInProcess({"--rules", kExampleRules, "--format", "html", "--dry-run", "-o", page, model_}).code, 1);
  const std::string dom = PageDom(page, "");
  EXPECT_NE(dom.find("Deletion (dry run, nothing written)"), std::string::npos);
  EXPECT_NE(dom.find("<td>pocketSketch</td><td>deleted</td>"), std::string::npos);
  EXPECT_NE(dom.find("What would remain: 5 findings."), std::string::npos);
}

// What the model names is text on the page, never markup or script.
TEST(KELX9X8HtmlReportNames, MarkupInModelNamesStaysText) {
  ScratchDir dir;
  const std::string model = dir.Path("m.json");
  // The names try two ways out of plain text: "</script>" would close a script element even from
  // inside a string literal, and the image would run its handler if inserted as markup. The empty
  // feature name gives the run a finding, hence exit code 1 below.
  WriteFile(model, R"({"name": "</script><b>M</b>", "elements": [
    {"id": "top", "alias": "<img src=x onerror=alert(1)>", "visible": true},
    {"id": "</script><script>document.body.dataset.owned=1</script>", "featureName": "", "parent": "top", "visible": true}]})");
  const std::string page = dir.Path("m.html");
  EXPECT_EQ(RunInProcess({"--format", "html", "-o", page, model}).code, 1);
  const std::string dom = PageDom(page, "");
  // Had the injected script run, the body would carry the attribute data-owned. The script's own
  // source spells it dataset.owned, so the source alone cannot match.
  EXPECT_EQ(dom.find("data-owned"), std::string::npos);
  // Script text is serialised without escaping, so the tag may not stand there literally either.
  EXPECT_EQ(dom.find("<img"), std::string::npos);
  EXPECT_NE(dom.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
}

}  // namespace
