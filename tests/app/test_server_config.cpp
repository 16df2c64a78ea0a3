// Reading the render server's JSON configuration: every way a file can be good, odd
// or unusable, and the messages a user sees for the unusable ones.
#include "app/ServerConfig.h"
#include "support/LogCapture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Absent and empty content are different cases: nullopt leaves the path without a file, while an
// empty QByteArray creates a file of no bytes.
struct ConfigCase
{
  const char* name;
  std::optional<QByteArray> content; // nullopt: no file at all
  int32_t port;
  QStringList preload;
  const char* message; // start of the expected warning, or nullptr for none
};

// Keeps test names readable instead of a byte dump of the case.
void
PrintTo(const ConfigCase& c, std::ostream* os)
{
  *os << c.name;
}

// These are compared as beginnings only, so the text that follows, such as the temporary path, can
// differ from run to run.
const char* const kNoFile = "No server config file found openable at ";
const char* const kNotJson = "Invalid server config file format. Make sure it is json.";
const char* const kAboutFile = "Server config file ";

class ServerConfigTable : public ::testing::TestWithParam<ConfigCase>
{};

TEST_P(ServerConfigTable, ReadsPortAndPreload)
{
  const ConfigCase& c = GetParam();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("setup.cfg");
  // The QFile is closed at the end of this block, which puts the bytes on disk before readConfig
  // opens the path.
  if (c.content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(*c.content);
  }

  // Has to exist before readConfig runs, or its warnings would be missed.
  LogCapture log;
  const ServerConfig config = readConfig(path);
  EXPECT_EQ(config.port, c.port);
  EXPECT_EQ(config.preload, c.preload);

  const std::vector<std::string> lines = log.lines();
  if (c.message) {
    // One unusable file gives one warning, not one for each consequence.
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a "starts with" check.
    EXPECT_EQ(lines[0].rfind(std::string("warning: ") + c.message, 0), 0u) << lines[0];
    // Every warning says what the server does instead.
    EXPECT_TRUE(lines[0].find("using port 1235") != std::string::npos ||
                lines[0].find("Using defaults: port 1235, nothing preloaded.") != std::string::npos ||
                lines[0].find("nothing preloaded.") != std::string::npos)
      << lines[0];
  } else {
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty vector.
    EXPECT_TRUE(lines.empty()) << lines.front();
  }
}

// Text that does not parse expects kNotJson; valid JSON of the wrong shape, such as a top-level
// array, expects kAboutFile. The port 1e12 is whole but does not fit an int32_t, so the default
// 1235 stays. Entries of preload that are not strings keep their place as empty strings, without a
// warning.
const ConfigCase kCases[] = {
  { "NoFile", std::nullopt, 1235, {}, kNoFile },
  { "EmptyFile", QByteArray(""), 1235, {}, kNotJson },
  { "NotJson", QByteArray("port = 8080"), 1235, {}, kNotJson },
  { "TruncatedJson", QByteArray(R"({"port": 8080)"), 1235, {}, kNotJson },
  { "EmptyObject", QByteArray("{}"), 1235, {}, nullptr },
  { "TopLevelArray", QByteArray(R"([{"port": 8080}])"), 1235, {}, kAboutFile },
  { "PortOnly", QByteArray(R"({"port": 8080})"), 8080, {}, nullptr },
  { "PortAsString", QByteArray(R"({"port": "8080"})"), 1235, {}, kAboutFile },
  { "PortNotWhole", QByteArray(R"({"port": 8080.5})"), 1235, {}, kAboutFile },
  { "PortTooLargeForInt", QByteArray(R"({"port": 1e12})"), 1235, {}, kAboutFile },
  { "PortAboveSixteenBits", QByteArray(R"({"port": 70000})"), 70000, {}, nullptr },
  { "PortNull", QByteArray(R"({"port": null})"), 1235, {}, kAboutFile },
  { "PreloadInOrder",
    QByteArray(R"({"port": 1240, "preload": ["/data/b.ome.tif", "a.tif"], "other": 3})"),
    1240,
    { "/data/b.ome.tif", "a.tif" },
    nullptr },
  { "PreloadNonStringBecomesEmpty",
    QByteArray(R"({"preload": ["x.tif", 5, null]})"),
    1235,
    { "x.tif", "", "" },
    nullptr },
  { "PreloadNotArrayIgnored", QByteArray(R"({"preload": "x.tif"})"), 1235, {}, kAboutFile },
};

// The name becomes part of the test's name, so it must be unique in the table and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ServerConfigTable, ::testing::ValuesIn(kCases), [](const auto& info) {
  return std::string(info.param.name);
});

TEST(ServerConfig, AccessDataAndBudgetKeys)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("setup.cfg");
  // Each call rewrites the same file, and Truncate drops what a longer earlier content would leave
  // behind. EXPECT is needed here because a failing ASSERT returns nothing, which a lambda
  // returning a ServerConfig cannot do.
  auto read = [&](const QByteArray& content) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    // The file object is still alive when readConfig runs, so without this the written bytes could
    // still sit in its buffer.
    f.close();
    return readConfig(path);
  };

  const ServerConfig defaults = read("{}");
  EXPECT_TRUE(defaults.host.isEmpty());
  EXPECT_TRUE(defaults.token.isEmpty());
  EXPECT_FALSE(defaults.insecure);
  EXPECT_TRUE(defaults.origins.isEmpty());
  // hasData records whether the key was given, which an empty list alone could not tell.
  EXPECT_FALSE(defaults.hasData);
  EXPECT_EQ(defaults.idleTimeoutS, 600);
  EXPECT_EQ(defaults.memoryMib, 0);

  const ServerConfig all = read(R"({"host": "0.0.0.0", "token": "t", "insecure": true,
    "origins": ["https://a.example"], "data": ["/srv/v", "rel"], "idle_timeout_s": 30, "memory_mib": 2048})");
  EXPECT_EQ(all.host, "0.0.0.0");
  EXPECT_EQ(all.token, "t");
  EXPECT_TRUE(all.insecure);
  EXPECT_EQ(all.origins, QStringList{ "https://a.example" });
  EXPECT_TRUE(all.hasData);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(all.data, (QStringList{ "/srv/v", "rel" }));
  EXPECT_EQ(all.idleTimeoutS, 30);
  EXPECT_EQ(all.memoryMib, 2048);

  // An empty data list is a restriction to nothing, not the default.
  EXPECT_TRUE(read(R"({"data": []})").hasData);

  // Wrong types keep the (safer) defaults, each with a warning.
  LogCapture log;
  // The two numbers are of the right type but still refused: -1 is negative and 0.5 is not whole.
  const ServerConfig bad = read(R"({"host": 5, "token": 7, "insecure": "yes", "origins": "x",
    "data": "/srv", "idle_timeout_s": -1, "memory_mib": 0.5})");
  EXPECT_TRUE(bad.host.isEmpty());
  EXPECT_TRUE(bad.token.isEmpty());
  EXPECT_FALSE(bad.insecure);
  EXPECT_FALSE(bad.hasData);
  EXPECT_EQ(bad.idleTimeoutS, 600);
  EXPECT_EQ(bad.memoryMib, 0);
  size_t warnings = 0;
  for (const std::string& line : log.lines()) {
    warnings += line.rfind("warning: Server config: ", 0) == 0 ? 1 : 0;
  }
  // One for each of the seven keys above, so one bad key does not stop the others from being
  // checked.
  EXPECT_EQ(warnings, 7u);
}

TEST(ServerConfig, MissingFileMessageNamesThePath)
{
  LogCapture log;
  // Only the log matters here, so the returned defaults are dropped.
  readConfig("/nonexistent/dir/my.cfg");
  EXPECT_TRUE(
    log.contains("warning: No server config file found openable at /nonexistent/dir/my.cfg . Using defaults: "
                 "port 1235, nothing preloaded."));
}

} // namespace
