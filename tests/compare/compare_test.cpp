// sandvale-compare on two recorded benchmark runs at 160x120 (six and two
// simultaneous textures): the table and its percentages, the refusals and
// their messages, --force, and the picture's structure.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "compare/compare.h"

namespace {

const std::string kFixtures = COMPARE_FIXTURES;
const char kSix[] = "six-textures";
const char kTwo[] = "two-textures";

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary);
  out << text;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct Result {
  int code;
  std::string out, err;
};

// A folder of its own per test, holding copies of the runs it needs.
class CompareCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sv_compare_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << command;
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // A run's JSON (changed by edit) and its frame log under a new name.
  void CopyRun(const char* from, const std::string& to, const std::string& json = "") {
    WriteFile(Path(to + ".json"), json.empty() ? ReadFile(kFixtures + "/" + from + ".json") : json);
    WriteFile(Path(to + " frames.csv"), ReadFile(kFixtures + "/" + from + " frames.csv"));
  }

  Result Run(const std::string& arguments) const {
    std::string command = "cd '" + dir_ + "' && '" SANDVALE_COMPARE_PATH "' " + arguments + " >out.txt 2>err.txt";
    int status = system(command.c_str());
    Result r = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(Path("out.txt")), ReadFile(Path("err.txt"))};
    return r;
  }

  std::string dir_;
};

// The table's rows as label -> cells, the cells split at runs of two blanks.
std::map<std::string, std::vector<std::string>> TableRows(const std::string& out) {
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 2, "  ") != 0) continue;
    std::vector<std::string> cells;
    for (size_t at = line.find_first_not_of(' '); at != std::string::npos;) {
      size_t gap = line.find("  ", at);
      cells.push_back(line.substr(at, gap == std::string::npos ? std::string::npos : gap - at));
      at = gap == std::string::npos ? gap : line.find_first_not_of(' ', gap);
    }
    rows[cells[0]] = std::vector<std::string>(cells.begin() + 1, cells.end());
  }
  return rows;
}

struct Row {
  const char* label;
  std::vector<std::string> cells;  // A, B and the difference when there is one
};

TEST_F(CompareCommand, TableSetsTheRunsSideBySideWithDifferencesInPercent) {
  CopyRun(kSix, "six");
  CopyRun(kTwo, "two");
  Result r = Run("six.json two.json");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Percentages worked out by hand from the two JSON files.
  const Row expected[] = {
      {"file", {"six.json", "two.json"}},
      {"renderer", {"llvmpipe (LLVM 15.0.6, 256 bits)", "llvmpipe (LLVM 15.0.6, 256 bits)"}},
      {"max multitexture", {"6", "2+2+2", "differs"}},
      {"CPU speed (MHz)", {"2100", "2100", "+0.0%"}},
      {"resolution", {"160x120x32", "160x120x32"}},
      {"passes", {"3", "3"}},
      {"seed", {"7", "7"}},
      {"frames per pass", {"1750", "1750"}},
      {"average FPS", {"62.58", "52.37", "-16.3%"}},
      {"pass 2 FPS", {"60.98", "51.34", "-15.8%"}},
      {"pass 3 FPS", {"64.27", "53.40", "-16.9%"}},
      {"1% low FPS", {"19.38", "5.17", "-73.3%"}},
      {"frame time min (ms)", {"2.394", "3.527", "+47.3%"}},
      {"frame time median (ms)", {"14.600", "14.428", "-1.2%"}},
      {"frame time mean (ms)", {"15.979", "19.102", "+19.5%"}},
      {"frame time p90 (ms)", {"24.877", "32.273", "+29.7%"}},
      {"frame time p99 (ms)", {"39.690", "74.391", "+87.4%"}},
      {"frame time max (ms)", {"160.585", "609.557", "+279.6%"}},
      {"measured frames", {"3500", "3500", "+0.0%"}},
  };
  auto rows = TableRows(r.out);
  for (const Row& row : expected) {
    ASSERT_TRUE(rows.count(row.label)) << row.label << "\n" << r.out;
    EXPECT_EQ(rows[row.label], row.cells) << row.label;
  }
  // Sections in order, and the picture named at the end.
  size_t machine = r.out.find("\nmachine\n"), settings = r.out.find("\nsettings\n"), results = r.out.find("\nresults\n");
  EXPECT_TRUE(machine < settings && settings < results && results != std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\npicture: sandvale-compare.svg\n"), std::string::npos);
  EXPECT_FALSE(ReadFile(Path("sandvale-compare.svg")).empty());
  // Swapped, the same runs give the opposite differences.
  r = Run("two.json six.json -o swapped.svg");
  ASSERT_EQ(r.code, 0) << r.err;
  rows = TableRows(r.out);
  EXPECT_EQ(rows["average FPS"], (std::vector<std::string>{"52.37", "62.58", "+19.5%"}));
  EXPECT_FALSE(ReadFile(Path("swapped.svg")).empty());
}

TEST(ComparePercent, DifferenceOfBAgainstA) {
  struct Case {
    double a, b;
    const char* text;
  } cases[] = {{100, 110, "+10.0%"}, {50, 25, "-50.0%"}, {100, 99.97, "+0.0%"}, {0, 0, "+0.0%"}, {0, 5, "n/a"},
               {-4, -2, "+50.0%"}};
  for (const Case& c : cases) {
    char text[32];
    Compare_Percent(c.a, c.b, text, sizeof(text));
    EXPECT_STREQ(text, c.text) << c.a << " " << c.b;
  }
}

struct Refusal {
  const char* what;
  const char* json;       // the second run's JSON text; null: the fixture's
  const char* frameLog;   // its frame log; null: the fixture's; "": none
  const char* message;    // what standard error must hold
};

TEST_F(CompareCommand, RefusesFilesThatAreNotResultsOfTheProgram) {
  const std::string six = ReadFile(kFixtures + "/" + kSix + ".json");
  const std::string titled = Replace(six, "Sandvale Demo 1.0.6", "Other Mark 2.0");
  const std::string textWidth = Replace(six, "\"width\": 160", "\"width\": \"160\"");
  const std::string hugeWidth = Replace(six, "\"width\": 160", "\"width\": 1e300");
  const std::string noPasses = Replace(six, "\"passes\": [", "\"laps\": [");
  const std::string cut = six.substr(0, six.size() / 2);
  const std::string log = ReadFile(kFixtures + "/" + kSix + " frames.csv");
  const std::string shortLog = log.substr(0, log.rfind('\n', log.size() - 2) + 1);
  const std::string badLog = Replace(log, "2,1753,1753,8.1170", "2,1753,1753,fast");
  const Refusal cases[] = {
      {"a frame log is not JSON", log.c_str(), nullptr, "\"b.json\" is not JSON: unexpected character at line 1, column 1"},
      {"cut short", cut.c_str(), nullptr, "\"b.json\" is not JSON: "},
      {"another program's JSON", "{\"name\": \"mark\", \"score\": 3}", nullptr,
       "\"b.json\" is not results of sandvale -BENCHMARK: its \"title\" is not the program's"},
      {"not an object", "[1, 2]", nullptr, "\"b.json\" is not results of sandvale -BENCHMARK: not a JSON object"},
      {"another title", titled.c_str(), nullptr, "its \"title\" is not the program's"},
      {"width as text", textWidth.c_str(), nullptr, "\"resolution.width\" is missing or not an integer"},
      {"width beyond an int", hugeWidth.c_str(), nullptr, "\"resolution.width\" is missing or not an integer"},
      {"no pass list", noPasses.c_str(), nullptr, "\"passes\" is not a list of passes"},
      {"no frame log", nullptr, "", "\"b frames.csv\" cannot be opened"},
      {"frame log short", nullptr, shortLog.c_str(), "\"b frames.csv\" holds 3499 frames where \"b.json\" measured 3500"},
      {"frame log line", nullptr, badLog.c_str(),
       "\"b frames.csv\" is not a per-frame log of sandvale -BENCHMARK: line 3 is malformed"},
  };
  CopyRun(kSix, "a");
  for (const Refusal& c : cases) {
    CopyRun(kSix, "b", c.json ? c.json : "");
    if (c.frameLog && !*c.frameLog) remove(Path("b frames.csv").c_str());
    if (c.frameLog && *c.frameLog) WriteFile(Path("b frames.csv"), c.frameLog);
    Result r = Run("a.json b.json");
    EXPECT_EQ(r.code, COMPARE_EXIT_REFUSED) << c.what;
    EXPECT_NE(r.err.find("sandvale-compare: "), std::string::npos) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.what << ": no table for a refused file";
    EXPECT_NE(access(Path("sandvale-compare.svg").c_str(), F_OK), 0) << c.what << ": no picture";
  }
  Result r = Run("a.json missing.json");
  EXPECT_EQ(r.code, COMPARE_EXIT_REFUSED);
  EXPECT_NE(r.err.find("\"missing.json\" cannot be opened"), std::string::npos) << r.err;
}

TEST_F(CompareCommand, RefusesDifferentWorkloadsUnlessForced) {
  std::string other = ReadFile(kFixtures + "/" + kTwo + ".json");
  other = Replace(other, "\"width\": 160, \"height\": 120", "\"width\": 320, \"height\": 240");
  other = Replace(other, "\"seed\": 7", "\"seed\": -1");
  CopyRun(kSix, "a");
  CopyRun(kTwo, "b", other);
  const char differences[] = "resolution 160x120x32 against 320x240x32; seed 7 against time";
  Result r = Run("a.json b.json");
  EXPECT_EQ(r.code, COMPARE_EXIT_REFUSED);
  EXPECT_EQ(r.err, std::string("sandvale-compare: the runs did different work (") + differences +
                       "); --force compares them anyway\n");
  EXPECT_EQ(r.out, "");
  EXPECT_NE(access(Path("sandvale-compare.svg").c_str(), F_OK), 0);

  r = Run("--force a.json b.json -o forced.svg");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find(std::string("comparing runs of different work (") + differences + ")"), std::string::npos);
  auto rows = TableRows(r.out);
  EXPECT_EQ(rows["resolution"], (std::vector<std::string>{"160x120x32", "320x240x32", "differs"}));
  EXPECT_EQ(rows["seed"], (std::vector<std::string>{"7", "time", "differs"}));
  EXPECT_FALSE(ReadFile(Path("forced.svg")).empty());
}

TEST_F(CompareCommand, CommandLine) {
  CopyRun(kSix, "a");
  struct Case {
    const char* arguments;
    int code;
    const char* text;  // in standard output for 0, else in standard error
  } cases[] = {
      {"--help", 0, "Usage: sandvale-compare [--force] [-o PICTURE.svg] A.json B.json"},
      {"-h a.json", 0, "--force"},
      {"", COMPARE_EXIT_USAGE, "give exactly two results files"},
      {"a.json", COMPARE_EXIT_USAGE, "give exactly two results files"},
      {"a.json a.json a.json", COMPARE_EXIT_USAGE, "give exactly two results files"},
      {"--fast a.json a.json", COMPARE_EXIT_USAGE, "unknown option \"--fast\""},
      {"a.json a.json -o", COMPARE_EXIT_USAGE, "-o needs the picture's file name"},
      {"a.json a.json -o no/such/folder.svg", COMPARE_EXIT_REFUSED, "cannot write the picture \"no/such/folder.svg\""},
  };
  for (const Case& c : cases) {
    Result r = Run(c.arguments);
    EXPECT_EQ(r.code, c.code) << c.arguments;
    const std::string& stream = c.code == 0 ? r.out : r.err;
    EXPECT_NE(stream.find(c.text), std::string::npos) << c.arguments << ": " << stream;
  }
}

// ---------------------------------------------------------------- picture

struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;  // the character data inside it, entities decoded
};

const char kNameCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-:";

// A strict reader of the XML subset an SVG needs: elements, quoted
// attributes, the five predefined entities. Returns the elements in
// document order, or fails the test on any fault.
bool ReadXml(const std::string& xml, std::vector<Element>* elements, std::string* fault) {
  std::vector<std::string> open;
  std::vector<size_t> openIndex;
  auto decode = [fault](const std::string& s, std::string* out) {
    static const std::map<std::string, char> entities = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (size_t i = 0; i < s.size(); i++) {
      if (s[i] == '<' || s[i] == '>') return *fault = "bare < or > in text", false;
      if (s[i] != '&') {
        out->push_back(s[i]);
        continue;
      }
      size_t semi = s.find(';', i);
      if (semi == std::string::npos || !entities.count(s.substr(i + 1, semi - i - 1)))
        return *fault = "bad entity in \"" + s + "\"", false;
      out->push_back(entities.at(s.substr(i + 1, semi - i - 1)));
      i = semi;
    }
    return true;
  };
  size_t at = 0;
  while (at < xml.size()) {
    size_t lt = xml.find('<', at);
    std::string text = xml.substr(at, lt == std::string::npos ? std::string::npos : lt - at);
    std::string decoded;
    if (!decode(text, &decoded)) return false;
    if (!open.empty()) (*elements)[openIndex.back()].text += decoded;
    else if (decoded.find_first_not_of(" \n") != std::string::npos) return *fault = "text outside the root", false;
    if (lt == std::string::npos) break;
    size_t gt = xml.find('>', lt);
    if (gt == std::string::npos) return *fault = "unclosed tag", false;
    std::string tag = xml.substr(lt + 1, gt - lt - 1);
    if (tag.empty()) return *fault = "empty tag", false;
    at = gt + 1;
    if (tag[0] == '/') {
      if (open.empty() || open.back() != tag.substr(1)) return *fault = "mismatched </" + tag.substr(1) + ">", false;
      open.pop_back();
      openIndex.pop_back();
      continue;
    }
    bool selfClosing = tag.back() == '/';
    if (selfClosing) tag.pop_back();
    Element element;
    size_t end = tag.find_first_of(" \n");
    element.name = tag.substr(0, end);
    if (element.name.empty() || element.name.find_first_not_of(kNameCharacters) != std::string::npos)
      return *fault = "bad tag <" + tag + ">", false;
    std::string rest = end == std::string::npos ? "" : tag.substr(end);
    // name="value" pairs, each after blanks.
    for (size_t blank = rest.find_first_not_of(" \n"); blank != std::string::npos && blank > 0;
         blank = rest.find_first_not_of(" \n")) {
      size_t equals = rest.find("=\"", blank), close = equals == std::string::npos ? equals : rest.find('"', equals + 2);
      if (close == std::string::npos) return *fault = "bad attributes in <" + tag + ">", false;
      std::string name = rest.substr(blank, equals - blank), value;
      if (name.empty() || name.find_first_not_of(kNameCharacters) != std::string::npos)
        return *fault = "bad attribute name in <" + tag + ">", false;
      if (!decode(rest.substr(equals + 2, close - equals - 2), &value)) return false;
      if (!element.attributes.emplace(name, value).second) return *fault = "attribute twice", false;
      rest = rest.substr(close + 1);
    }
    if (rest.find_first_not_of(" ") != std::string::npos) return *fault = "bad attributes in <" + tag + ">", false;
    if (open.empty() && !elements->empty()) return *fault = "two roots", false;
    elements->push_back(element);
    if (!selfClosing) {
      open.push_back(element.name);
      openIndex.push_back(elements->size() - 1);
    }
  }
  if (!open.empty()) return *fault = "<" + open.back() + "> not closed", false;
  return !elements->empty() || (*fault = "empty", false);
}

// The checker itself must see the faults an SVG writer makes.
TEST(XmlChecker, SeesTheFaultsOfAWriter) {
  const char* const bad[] = {"<svg><text>R&D</text></svg>", "<svg><text>a < b</text></svg>", "<svg><g></svg>",
                             "<svg>", "<svg x=1/>", "<svg x=\"1\"y=\"2\"/>", "<svg/><svg/>", "<svg a=\"1\" a=\"2\"/>"};
  for (const char* xml : bad) {
    std::vector<Element> elements;
    std::string fault;
    EXPECT_FALSE(ReadXml(xml, &elements, &fault)) << xml;
  }
  std::vector<Element> elements;
  std::string fault;
  ASSERT_TRUE(ReadXml("<svg a=\"&lt;&amp;\">\n<text>x &gt; y</text><line/></svg>\n", &elements, &fault)) << fault;
  EXPECT_EQ(elements.size(), 3u);
  EXPECT_EQ(elements[0].attributes["a"], "<&");
  EXPECT_EQ(elements[1].text, "x > y");
}

TEST_F(CompareCommand, PictureIsWellFormedSvgWithEveryPassOfBothRuns) {
  // Names with the characters XML reserves reach the legend escaped.
  CopyRun(kSix, "R&D <six>");
  CopyRun(kTwo, "two \"quoted\"");
  Result r = Run("'R&D <six>.json' 'two \"quoted\".json' -o both.svg");
  ASSERT_EQ(r.code, 0) << r.err;
  std::string svg = ReadFile(Path("both.svg"));
  std::vector<Element> elements;
  std::string fault;
  ASSERT_TRUE(ReadXml(svg, &elements, &fault)) << fault;
  ASSERT_EQ(elements[0].name, "svg");
  EXPECT_EQ(elements[0].attributes["xmlns"], "http://www.w3.org/2000/svg");
  const double width = std::stod(elements[0].attributes["width"]), height = std::stod(elements[0].attributes["height"]);

  // Two passes of each run, one polyline each, 1750 points inside the picture.
  std::map<std::string, int> polylinesByColour;
  for (const Element& e : elements) {
    if (e.name != "polyline") continue;
    polylinesByColour[e.attributes.at("stroke")]++;
    std::istringstream points(e.attributes.at("points"));
    int count = 0;
    for (std::string pair; points >> pair; count++) {
      double x = 0.0, y = 0.0;
      ASSERT_EQ(sscanf(pair.c_str(), "%lf,%lf", &x, &y), 2) << pair;
      EXPECT_TRUE(x >= 0.0 && x <= width && y >= 0.0 && y <= height) << pair;
    }
    EXPECT_EQ(count, 1750);
  }
  ASSERT_EQ(polylinesByColour.size(), 2u) << "one colour per run";
  for (const auto& colour : polylinesByColour) EXPECT_EQ(colour.second, 2) << colour.first;

  std::string legend;
  for (const Element& e : elements)
    if (e.name == "text") legend += e.text + "\n";
  EXPECT_NE(legend.find("A: R&D <six>.json, average 62.6 FPS"), std::string::npos) << legend;
  EXPECT_NE(legend.find("B: two \"quoted\".json, average 52.4 FPS"), std::string::npos) << legend;
  EXPECT_NE(legend.find("animation frame"), std::string::npos);
  EXPECT_NE(legend.find("frame time (ms)"), std::string::npos);
}

}  // namespace
