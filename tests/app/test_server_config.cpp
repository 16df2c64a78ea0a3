// Reading the render server's JSON configuration: every way a file can be good, odd
// or unusable, and the messages a user sees for the unusable ones.
#include "app/ServerConfig.h"
#include "support/LogCapture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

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
  if (c.content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(*c.content);
  }

  LogCapture log;
  const ServerConfig config = readConfig(path);
  EXPECT_EQ(config.port, c.port);
  EXPECT_EQ(config.preload, c.preload);

  const std::vector<std::string> lines = log.lines();
  if (c.message) {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(std::string("warning: ") + c.message, 0), 0u) << lines[0];
    // Every warning says what the server does instead.
    EXPECT_TRUE(lines[0].find("using port 1235") != std::string::npos ||
                lines[0].find("Using defaults: port 1235, nothing preloaded.") != std::string::npos ||
                lines[0].find("nothing preloaded.") != std::string::npos)
      << lines[0];
  } else {
    EXPECT_TRUE(lines.empty()) << lines.front();
  }
}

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

INSTANTIATE_TEST_SUITE_P(Cases, ServerConfigTable, ::testing::ValuesIn(kCases), [](const auto& info) {
  return std::string(info.param.name);
});

TEST(ServerConfig, MissingFileMessageNamesThePath)
{
  LogCapture log;
  readConfig("/nonexistent/dir/my.cfg");
  EXPECT_TRUE(
    log.contains("warning: No server config file found openable at /nonexistent/dir/my.cfg . Using defaults: "
                 "port 1235, nothing preloaded."));
}

} // namespace
