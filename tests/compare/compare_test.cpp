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
#include "tools/frame_chart.h"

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

// Runs of two APIs side by side; a run from before the choice of API drew
// with desktop OpenGL.
TEST_F(CompareCommand, NamesEachRunsApi) {
  const std::string six = ReadFile(kFixtures + "/" + kSix + ".json");
  CopyRun(kSix, "gl");
  CopyRun(kSix, "es", Replace(six, "\"benchmark\": \"Frame\",", "\"benchmark\": \"Frame\",\n  \"api\": \"OpenGL ES\","));
  Result r = Run("gl.json es.json");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(TableRows(r.out)["API"], (std::vector<std::string>{"OpenGL", "OpenGL ES", "differs"})) << r.out;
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
  const std::string passCount = Replace(six, "{\"pass\": 2, \"frames\": 1750", "{\"pass\": 2, \"frames\": 1751");
  const std::string framesPerPass = Replace(six, "\"frames_per_pass\": 1750", "\"frames_per_pass\": 1000000000");
  // A small file claiming a huge flight and measuring nothing.
  const std::string hollow = Replace(Replace(framesPerPass, "\"measured_frames\": 3500", "\"measured_frames\": 0"),
                                     "\"passes\": [", "\"passes\": [], \"unused\": [");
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
      {"a pass's count", passCount.c_str(), nullptr, "\"b.json\" claims 1751 frames in pass 2 of 3 where its log holds 1750"},
      {"frames per pass", framesPerPass.c_str(), nullptr,
       "\"b.json\" claims 1000000000 frames per pass, which its log's frame 1752 of pass 2 contradicts"},
      {"nothing measured", hollow.c_str(), "pass,shell frame,animation frame,frame time ms\n",
       "\"b.json\" claims 0 measured frames where its passes hold 0"},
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
      {"--help", 0, "Usage: sandvale-compare [OPTION]... A.json B.json [C.json]..."},
      {"-h a.json", 0, "--force"},
      {"--version", 0, "sandvale-compare "},
      {"", COMPARE_EXIT_USAGE, "give from two to 10 results files"},
      {"a.json", COMPARE_EXIT_USAGE, "give from two to 10 results files"},
      {"a.json a.json a.json a.json a.json a.json a.json a.json a.json a.json a.json", COMPARE_EXIT_USAGE,
       "give from two to 10 results files"},
      {"--fast a.json a.json", COMPARE_EXIT_USAGE, "unknown option \"--fast\""},
      {"a.json a.json -o", COMPARE_EXIT_USAGE, "-o needs the picture's file name"},
      {"a.json a.json --html", COMPARE_EXIT_USAGE, "--html needs the page's file name"},
      {"a.json a.json --format", COMPARE_EXIT_USAGE, "--format needs text, csv, json or markdown"},
      {"a.json a.json --format xml", COMPARE_EXIT_USAGE, "unknown format \"xml\""},
      {"a.json a.json -o no/such/folder.svg", COMPARE_EXIT_REFUSED, "cannot write the picture \"no/such/folder.svg\""},
      {"a.json a.json --html no/such/page.html", COMPARE_EXIT_REFUSED, "cannot write the page \"no/such/page.html\""},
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

// Well-formed UTF-8 without the characters XML forbids.
bool XmlCharacters(const std::string& text, std::string* fault) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = (unsigned char)text[i];
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return *fault = "control character", false;
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!n || i + n > text.size()) return *fault = "not UTF-8 at " + std::to_string(i), false;
    unsigned code = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n; k++) {
      if (((unsigned char)text[i + k] >> 6) != 2) return *fault = "not UTF-8 at " + std::to_string(i), false;
      code = code << 6 | ((unsigned char)text[i + k] & 0x3F);
    }
    static const unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF)
      return *fault = "bad code point at " + std::to_string(i), false;
    i += n;
  }
  return true;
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

  // A name with control and non-UTF-8 bytes still gives an XML file.
  CopyRun(kTwo, "bad\x01\x1b\xff\xc3(name");
  r = Run("'R&D <six>.json' 'bad\x01\x1b\xff\xc3(name.json' -o odd.svg");
  ASSERT_EQ(r.code, 0) << r.err;
  svg = ReadFile(Path("odd.svg"));
  EXPECT_TRUE(XmlCharacters(svg, &fault)) << fault;
  elements.clear();
  EXPECT_TRUE(ReadXml(svg, &elements, &fault)) << fault;
  EXPECT_NE(svg.find("B: bad\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD(name.json"), std::string::npos);
}


std::string ChartText(const std::string& text) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  FrameChart_WriteText(f, text.c_str());
  fclose(f);
  std::string out(buffer, size);
  free(buffer);
  return out;
}

TEST(FrameChartText, EscapesMarkupAndReplacesWhatXmlCannotHold) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"R&D <six> \"q\" 'a'", "R&amp;D &lt;six&gt; &quot;q&quot; &apos;a&apos;"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},  // kept
      {"a\x01" "b\x1B\x7F" "c\td", "a" + r + "b" + r + r + "c" + r + "d"},
      {"\xFF\xFE", r + r},
      {"\xC3", r},                           // cut short
      {"\xC3(", r + "("},
      {"\xC0\xAF", r + r},                   // overlong
      {"\xE0\x80\xAF", r + r + r},           // overlong
      {"\xED\xA0\x80", r + r + r},           // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},   // above U+10FFFF
      {"\xEF\xBF\xBE\xEF\xBF\xBF", r + r},   // U+FFFE, U+FFFF
      {"\xE2\x82", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(ChartText(c.in), c.out) << c.in;
  // Every byte value, alone and after every lead byte, gives XML text.
  std::string all;
  for (int a = 1; a < 256; a++) {
    all += (char)a;
    for (int b = 1; b < 256; b += 7) all += std::string(1, (char)a) + (char)b + (char)(0x80 + b % 64);
  }
  std::string fault;
  EXPECT_TRUE(XmlCharacters(ChartText(all), &fault)) << fault;
}

TEST_F(CompareCommand, ThreeRunsInOneTableAndOnePictureAgainstTheFirst) {
  // Figures of later results: the 0.1% low in every run, GPU times in one.
  auto later = [](const std::string& json, const char* low) {
    return Replace(json, "\"one_percent_low_fps\": ", std::string("\"point_one_percent_low_fps\": ") + low +
                                                           ", \"one_percent_low_fps\": ");
  };
  const std::string six = ReadFile(kFixtures + "/" + kSix + ".json");
  CopyRun(kSix, "six", later(six, "4"));
  CopyRun(kTwo, "two", later(ReadFile(kFixtures + "/" + kTwo + ".json"), "2"));
  std::string again = later(Replace(six, "\"average_fps\": 62.5", "\"average_fps\": 68.8"), "5");
  CopyRun(kSix, "again", Replace(again, "\"frame_time_ms\": ", "\"gpu_time_ms\": {\"mean\": 12.5}, \"frame_time_ms\": "));
  Result r = Run("six.json two.json again.json -o three.svg");
  ASSERT_EQ(r.code, 0) << r.err;
  auto rows = TableRows(r.out);
  EXPECT_EQ(rows["average FPS"], (std::vector<std::string>{"62.58", "52.37", "68.88", "-16.3%", "+10.1%"}));
  EXPECT_EQ(rows["max multitexture"], (std::vector<std::string>{"6", "2+2+2", "6", "differs"}));
  EXPECT_EQ(rows["file"], (std::vector<std::string>{"six.json", "two.json", "again.json"}));
  EXPECT_EQ(rows["0.1% low FPS"], (std::vector<std::string>{"4.00", "2.00", "5.00", "-50.0%", "+25.0%"}));
  EXPECT_EQ(rows["GPU time mean (ms)"], (std::vector<std::string>{"-", "-", "12.500"}));
  EXPECT_EQ(rows.count("GPU time max (ms)"), 0u) << "a figure no run holds has no row";
  EXPECT_NE(r.out.find("B against A  C against A"), std::string::npos) << r.out;

  std::vector<Element> elements;
  std::string fault;
  ASSERT_TRUE(ReadXml(ReadFile(Path("three.svg")), &elements, &fault)) << fault;
  std::map<std::string, int> polylinesByColour;
  std::string legend;
  for (const Element& e : elements) {
    if (e.name == "polyline") polylinesByColour[e.attributes.at("stroke")]++;
    if (e.name == "text") legend += e.text + "\n";
  }
  EXPECT_EQ(polylinesByColour.size(), 3u);
  for (const char* line : {"A: six.json", "B: two.json", "C: again.json, average 68.9 FPS", "of 3 benchmark runs"})
    EXPECT_NE(legend.find(line), std::string::npos) << line << "\n" << legend;
}

// A CSV line's fields, quotes undone.
std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') fields.back() += '"', i++;
    else if (c == '"') quoted = !quoted;
    else if (c == ',' && !quoted) fields.emplace_back();
    else fields.back() += c;
  }
  return fields;
}

TEST_F(CompareCommand, FormatsForScriptsHoldTheSameTable) {
  CopyRun(kSix, "six");
  CopyRun(kTwo, "two, \"2\"");
  const std::string files = "six.json 'two, \"2\".json'";

  Result csv = Run("--format csv " + files);
  ASSERT_EQ(csv.code, 0) << csv.err;
  std::map<std::string, std::vector<std::string>> csvRows;
  std::istringstream lines(csv.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields = CsvFields(line);
    ASSERT_EQ(fields.size(), 5u) << line;
    csvRows[fields[1]] = fields;
  }
  EXPECT_EQ(csvRows["label"], (std::vector<std::string>{"section", "label", "A", "B", "B against A"}));
  EXPECT_EQ(csvRows["file"], (std::vector<std::string>{"machine", "file", "six.json", "two, \"2\".json", ""}));
  EXPECT_EQ(csvRows["renderer"][2], "llvmpipe (LLVM 15.0.6, 256 bits)");
  EXPECT_EQ(csvRows["average FPS"], (std::vector<std::string>{"results", "average FPS", "62.58", "52.37", "-16.3%"}));

  Result json = Run("--format json " + files);
  ASSERT_EQ(json.code, 0) << json.err;
  JsonValue v;
  char error[256];
  ASSERT_TRUE(Json_Parse(json.out.data(), json.out.size(), &v, error, sizeof(error))) << error << json.out;
  EXPECT_STREQ(Json_GetText(Json_Member(&v, "runs") ? &Json_Member(&v, "runs")->items[1] : &v, "file"), "two, \"2\".json");
  const JsonValue* sections = Json_Member(&v, "sections");
  ASSERT_TRUE(sections && sections->items.size() == 3);
  const JsonValue* average = nullptr;
  for (const JsonValue& row : Json_Member(&sections->items[2], "rows")->items)
    if (!strcmp(Json_GetText(&row, "label"), "average FPS")) average = &row;
  ASSERT_NE(average, nullptr);
  EXPECT_NEAR(Json_Member(average, "values")->items[1].number, 52.37, 0.01);
  EXPECT_NEAR(Json_Member(average, "percent_against_first")->items[0].number, -16.3, 0.05);

  Result markdown = Run("--format markdown " + files);
  ASSERT_EQ(markdown.code, 0) << markdown.err;
  std::istringstream md(markdown.out);
  int tableLines = 0;
  for (std::string line; std::getline(md, line); tableLines++) {
    // Four cells a line: five unescaped bars.
    int bars = 0;
    for (size_t i = 0; i < line.size(); i++) bars += line[i] == '|' && (i == 0 || line[i - 1] != '\\');
    EXPECT_EQ(bars, 5) << line;
  }
  EXPECT_GT(tableLines, 30);
  EXPECT_NE(markdown.out.find("| average FPS | 62.58 | 52.37 | -16.3% |"), std::string::npos) << markdown.out;
  // Formats for scripts print the table alone.
  EXPECT_EQ(csv.out.find("picture:"), std::string::npos);
  EXPECT_EQ(json.out.find("picture:"), std::string::npos);
}

TEST_F(CompareCommand, ARunWithoutAutoquitMeasuresTheSecondPassOfOne) {
  // -PASSES 1 without -AUTOQUIT: results at the end of pass 2, the only one measured.
  std::string six = ReadFile(kFixtures + "/" + kSix + ".json");
  six = Replace(six, "\"settings\": {\"passes\": 3, \"autoquit\": true", "\"settings\": {\"passes\": 1, \"autoquit\": false");
  six = Replace(six, "\"measured_frames\": 3500", "\"measured_frames\": 1750");
  six = Replace(six, "},\n    {\"pass\": 3, \"frames\": 1750", "}], \"unused\": [\n    {\"pass\": 3, \"frames\": 1750");
  WriteFile(Path("one.json"), six);
  const std::string log = ReadFile(kFixtures + "/" + kSix + " frames.csv");
  WriteFile(Path("one frames.csv"), log.substr(0, log.find("\n3,") + 1));
  Result r = Run("one.json one.json");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(TableRows(r.out)["measured frames"], (std::vector<std::string>{"1750", "1750", "+0.0%"}));
  // A pass claimed with no frame is no measured pass.
  WriteFile(Path("one.json"), Replace(Replace(six, "\"passes\": [", "\"passes\": [{\"pass\": 3, \"frames\": 0, "
                                                                     "\"seconds\": 0, \"average_fps\": 0}, "),
                                      "\"passes\": 1,", "\"passes\": 3,"));
  r = Run("one.json one.json");
  EXPECT_EQ(r.code, COMPARE_EXIT_REFUSED);
  EXPECT_NE(r.err.find("claims 0 frames in pass 3 of 3 where its log holds 0"), std::string::npos) << r.err;
}

TEST_F(CompareCommand, HugeClaimedFlightsGiveASmallPicture) {
  // Counts that agree with their log, of a flight of 400 million frames a pass.
  std::string six = ReadFile(kFixtures + "/" + kSix + ".json");
  six = Replace(six, "\"frames_per_pass\": 1750", "\"frames_per_pass\": 400000000");
  six = Replace(six, "\"measured_frames\": 3500", "\"measured_frames\": 2");
  six = Replace(six, "{\"pass\": 2, \"frames\": 1750", "{\"pass\": 2, \"frames\": 1");
  six = Replace(six, "{\"pass\": 3, \"frames\": 1750", "{\"pass\": 3, \"frames\": 1");
  WriteFile(Path("huge.json"), six);
  WriteFile(Path("huge frames.csv"), "pass,shell frame,animation frame,frame time ms\n2,1,400000005,10.0\n"
                                     "3,2,800000005,12.5\n");
  Result r = Run("huge.json huge.json -o huge.svg");
  ASSERT_EQ(r.code, 0) << r.err;
  std::string svg = ReadFile(Path("huge.svg"));
  EXPECT_LT(svg.size(), 20000u);
  std::vector<Element> elements;
  std::string fault;
  EXPECT_TRUE(ReadXml(svg, &elements, &fault)) << fault;
}

// The page in a real browser: Chromium, headless, takes a screenshot, in
// which the table's text and every run's colour must show.
TEST_F(CompareCommand, HtmlPageRendersInABrowser) {
  if (system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed";
  CopyRun(kSix, "six");
  CopyRun(kTwo, "two");
  CopyRun(kSix, "again");
  Result r = Run("six.json two.json again.json --html r.html");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\npage: r.html\n"), std::string::npos);
  std::string page = ReadFile(Path("r.html"));
  EXPECT_EQ(page.find("<!DOCTYPE html>"), 0u);
  EXPECT_EQ(page.find("src="), std::string::npos) << "the page loads nothing";
  EXPECT_EQ(page.find("href="), std::string::npos) << "the page loads nothing";
  // A lower frame rate is worse, a lower frame time better.
  EXPECT_NE(page.find("<td class=\"worse\">-16.3%</td>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"better\">-1.2%</td>"), std::string::npos);
  const std::string shot = Path("shot.png");
  std::string command = "cd '" + dir_ + "' && HOME='" + dir_ + "' timeout 120 chromium --headless --no-sandbox --disable-gpu "
                        "--hide-scrollbars --window-size=1300,1500 --screenshot='" + shot + "' 'file://" + Path("r.html") +
                        "' >chromium.txt 2>&1";
  ASSERT_EQ(system(command.c_str()), 0) << ReadFile(Path("chromium.txt"));
  if (const char* keep = getenv("SANDVALE_COMPARE_SHOT")) system(("cp '" + shot + "' '" + keep + "'").c_str());
  // Pixels near each run's colour, counted by ImageMagick.
  for (const char* colour : {"#1f77b4", "#d62728", "#2ca02c"}) {
    std::string count = "convert '" + shot + "' -fuzz 12% -fill black -opaque '" + colour +
                        "' -fill white +opaque black -negate -format '%[fx:mean*w*h]' info: > '" + Path("count.txt") + "'";
    ASSERT_EQ(system(count.c_str()), 0);
    EXPECT_GT(atof(ReadFile(Path("count.txt")).c_str()), 300.0) << colour << " is not on the page";
  }
  // Mostly white with dark text: the table was drawn, not an error page.
  std::string dark = "convert '" + shot + "' -colorspace gray -threshold 50% -negate -format '%[fx:mean*w*h]' info: > '" +
                     Path("dark.txt") + "'";
  ASSERT_EQ(system(dark.c_str()), 0);
  EXPECT_GT(atof(ReadFile(Path("dark.txt")).c_str()), 5000.0);
}

}  // namespace
