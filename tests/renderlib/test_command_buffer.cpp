// Decoding of binary command batches: byte layout, the 37 ids, the clip clamp and
// the handling of malformed batches (warnings, kept prefix, no read past the end).
#include "support/CommandTestSupport.h"
#include "renderlib/command/CommandSet.h"
#include "support/LogCapture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Returns the captured warnings in log order with the 9-character "warning: " prefix removed.
// Lines of other levels are skipped, so tests can compare the exact list.
std::vector<std::string>
warnings(const LogCapture& log)
{
  std::vector<std::string> out;
  for (const std::string& line : log.lines()) {
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test.
    if (line.rfind("warning: ", 0) == 0) {
      out.push_back(line.substr(9));
    }
  }
  return out;
}

// The id follows directly, without a space. It is -1 when no command was completed before the
// failure.
const std::string kPrevious = "Previous parsed command :";
const std::string kNoFurther = "No further commands will be parsed for this batch.";

// One batch with the commands that must survive it and the exact warnings it must log, both in
// order.
struct ParseCase
{
  const char* name;
  std::vector<uint8_t> bytes;
  std::vector<std::string> commands;
  std::vector<std::string> warnings;
};

// GoogleTest finds this overload through the namespace of ParseCase and prints the case name in
// place of the raw bytes.
void
PrintTo(const ParseCase& c, std::ostream* os)
{
  *os << c.name;
}

// Batches at the edges of the format. The byte counts in the warnings cover what follows the id: a
// 4-byte length plus one character gives 5, and two floats plus three stray bytes give 11. Strings
// with an embedded NUL are built with an explicit length, 4 for the path and 24 for its
// description, because a plain literal would end at the NUL. In the clip rows NaN becomes 0 and
// the infinities become 1 and 0, while 0.99999994 stays in range and reads as 1 only through text
// rounding.
std::vector<ParseCase>
parseCases()
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  return {
    // Well-formed batches are in the shared table (SharedBatchTable below).
    { "id 37 after two valid commands",
      Batch().id(15).id(17).f(2.5f).id(37).bytes(),
      { "RequestRedrawCommand", "SetDensityCommand 2.5" },
      { "Unrecognized command index: 37", kPrevious + "17", kNoFurther } },
    { "unrecognised first id",
      Batch().id(99).id(15).bytes(),
      {},
      { "Unrecognized command index: 99", kPrevious + "-1", kNoFurther } },
    { "negative id",
      Batch().id(-1).bytes(),
      {},
      { "Unrecognized command index: -1", kPrevious + "-1", kNoFurther } },
    { "zero-length path", Batch().id(2).s("").bytes(), { "LoadOmeTifCommand []" }, {} },
    { "path bytes kept unchanged",
      Batch().id(2).s(std::string("a\0b\xff", 4)).bytes(),
      { std::string("LoadOmeTifCommand [a\0b\xff]", 24) },
      {} },
    { "negative string length",
      Batch().id(15).id(2).i(-5).raw({ 'a', 'b' }).bytes(),
      { "RequestRedrawCommand" },
      { "Negative string byte count -5 in command index: 2",
        "Exception thrown when parsing command index: 2",
        kPrevious + "15",
        kNoFurther } },
    { "string length beyond the payload",
      Batch().id(0).i(0x7fffffff).raw({ 'x' }).bytes(),
      {},
      { "Truncated command index: 0 (5 argument bytes left in the batch)", kPrevious + "-1", kNoFurther } },
    { "clip region clamped",
      Batch().id(29).f(-0.5f).f(2.0f).f(0.25f).f(0.75f).f(0.0f).f(1.0f).bytes(),
      { "SetClipRegionCommand 0 1 0.25 0.75 0 1" },
      {} },
    { "clip region NaN and infinities",
      Batch()
        .id(29)
        .f(nan)
        .f(-nan)
        .f(std::numeric_limits<float>::infinity())
        .f(-std::numeric_limits<float>::infinity())
        .f(1e-30f)
        .f(0.99999994f)
        .bytes(),
      { "SetClipRegionCommand 0 0 1 0 1e-30 1" },
      {} },
    { "float sent big-endian is another value",
      { 0, 0, 0, 0x11, 0x3f, 0x80, 0, 0 },
      { "SetDensityCommand 4.60060e-41" },
      {} },
    { "integers are two's complement",
      Batch().id(16).i(-1).i(std::numeric_limits<int32_t>::min()).bytes(),
      { "SetResolutionCommand -1 -2147483648" },
      {} },
    { "trailing partial id",
      Batch().id(18).raw({ 0, 0 }).bytes(),
      { "FrameSceneCommand" },
      { "Truncated command id: 2 bytes left in the batch", kPrevious + "18", kNoFurther } },
    { "arguments cut short",
      Batch().id(3).f(1).f(2).raw({ 0, 0, 0x80 }).bytes(),
      {},
      { "Truncated command index: 3 (11 argument bytes left in the batch)", kPrevious + "-1", kNoFurther } },
  };
}

class ParseTable : public ::testing::TestWithParam<ParseCase>
{};

TEST_P(ParseTable, CommandsAndWarnings)
{
  const ParseCase& c = GetParam();
  // The capture has to exist before parsing starts, or the warnings would not be recorded.
  LogCapture log;
  const auto commands = parseBatch(c.bytes);
  // The big-endian case compares through the float's exact value rather than text.
  if (std::string(c.name) == "float sent big-endian is another value") {
    ASSERT_EQ(commands.size(), 1u);
    const auto* density = dynamic_cast<const SetDensityCommand*>(commands[0].get());
    ASSERT_NE(density, nullptr);
    // The bytes 3f 80 00 00 are 1.0 in big-endian order. Read little-endian they form 0x0000803f,
    // a denormal of about 4.6e-41. The bits are copied with memcpy, so the comparison involves no
    // decimal rounding.
    const uint32_t bits = 0x0000803f;
    float expected;
    std::memcpy(&expected, &bits, 4);
    EXPECT_EQ(density->m_density, expected);
    EXPECT_NE(density->m_density, 1.0f);
  } else {
    EXPECT_EQ(describeAll(commands), c.commands);
  }
  EXPECT_EQ(warnings(log), c.warnings);
}

INSTANTIATE_TEST_SUITE_P(Batches,
                         ParseTable,
                         ::testing::ValuesIn(parseCases()),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "negative id" becomes "negative_id". Two case names that differ only
                           // in punctuation would collide here.
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             // The cast matters because isalnum is undefined for negative char
                             // values other than EOF.
                             if (!isalnum(static_cast<unsigned char>(ch))) {
                               ch = '_';
                             }
                           }
                           return n;
                         });

// Arguments for a signature, distinct per position so a swapped pair shows.
void
appendArgs(Batch& b, std::ostringstream& expected, const char* sig, int id)
{
  // k is the argument's position in the signature. It enters the numeric values, so two arguments
  // of the same kind in one command differ.
  int k = 0;
  for (const char* p = sig; *p; ++p, ++k) {
    switch (*p) {
      case 'i': {
        // For id 16 the two integers are 1600 and 1601.
        const int32_t v = id * 100 + k;
        b.i(v);
        expected << " " << v;
        break;
      }
      case 'f': {
        // Inside (0, 1) so the clip clamp leaves it unchanged; exact in binary.
        const float v = float(k + 1) / 64.0f + float(id) / 4096.0f;
        b.f(v);
        expected << " " << v;
        break;
      }
      case 's': {
        // The id is part of the name, so path commands cannot be mistaken for each other. The
        // brackets added below match the way describe prints a string.
        const std::string v = "volume-" + std::to_string(id) + ".ome.tif";
        b.s(v);
        expected << " [" << v << "]";
        break;
      }
    }
  }
}

// Every id of the table decodes into its class with its arguments in wire order,
// and the whole set parsed as one batch keeps its order.
TEST(CommandBuffer, EveryIdDecodesItsArgumentsInWireOrder)
{
  Batch all;
  std::vector<std::string> expectedAll;
  for (const CommandInfo& info : kCommandSet) {
    Batch one;
    std::ostringstream expected;
    expected << info.className;
    one.id(info.id);
    all.id(info.id);
    appendArgs(one, expected, info.args, info.id);
    // The values depend only on the signature and the id, so the second call writes the same
    // arguments as the first and its text is not needed.
    std::ostringstream ignored;
    appendArgs(all, ignored, info.args, info.id);
    // Created anew in the loop, so a warning is attributed to the command being parsed.
    LogCapture log;
    const auto commands = parseBatch(one.bytes());
    ASSERT_EQ(commands.size(), 1u) << info.className;
    EXPECT_EQ(describe(*commands[0]), expected.str());
    EXPECT_TRUE(warnings(log).empty()) << info.className;
    expectedAll.push_back(expected.str());
  }
  EXPECT_EQ(describeAll(parseBatch(all.bytes())), expectedAll);
}

TEST(CommandBuffer, IdsAreDenseAndTheArgumentSizesMatch)
{
  // Byte counts of the arguments, id excluded, as clients compute them.
  const int fixedBytes[kCommandCount] = { -1, -1, -1, 12, 12, 12, 4,  8, 4,  4, 20, 20, 20,
                                          4,  4,  0,  8,  4,  0,  8,  8, 12, 8, 12, 12, 12,
                                          16, 16, 12, 24, 12, 8,  12, 8, 4,  4, 4 };
  for (int i = 0; i < kCommandCount; ++i) {
    // The id doubles as the array index, which lets other tests look up a row by its position.
    EXPECT_EQ(kCommandSet[i].id, i);
    const std::string sig = kCommandSet[i].args;
    if (fixedBytes[i] < 0) {
      EXPECT_EQ(sig, "s") << i;
    } else {
      // Integers and floats both take four bytes, so the signature length gives the size: the six
      // floats of id 29 make 24.
      EXPECT_EQ(int(sig.size()) * 4, fixedBytes[i]) << i;
    }
  }
}

// The machine-readable table beside the sources (read by the Python client) says
// the same as the compiled one.
TEST(CommandBuffer, TsvTableMatchesTheCompiledTable)
{
  QFile file(QStringLiteral(BRIGHTFOLD_SOURCE_DIR "/renderlib/command/command_set.tsv"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
  QTextStream in(&file);
  int row = 0;
  while (!in.atEnd()) {
    const QString line = in.readLine();
    if (line.startsWith('#') || line.isEmpty()) {
      continue;
    }
    // The columns are id, class name, client name, exported flag and signature, separated by tabs.
    const QStringList f = line.split('\t');
    ASSERT_EQ(f.size(), 5) << line.toStdString();
    // Checked before indexing, so a surplus row fails the test instead of reading past the
    // compiled table.
    ASSERT_LT(row, kCommandCount);
    const CommandInfo& info = kCommandSet[row];
    EXPECT_EQ(f[0].toInt(), info.id);
    EXPECT_EQ(f[1].toStdString(), info.className);
    EXPECT_EQ(f[2].toStdString(), info.clientName);
    EXPECT_EQ(f[3] == "1", info.exported) << info.className;
    // A command without arguments is written as "-" in the file but has an empty signature in the
    // compiled table.
    EXPECT_EQ(f[4].toStdString(), std::string(*info.args ? info.args : "-"));
    ++row;
  }
  // Catches a file that ends early, which the row-by-row checks would not notice.
  EXPECT_EQ(row, kCommandCount);
}

// A batch of every command, cut at every byte: the complete commands before the cut
// survive unchanged, a cut inside a command ends parsing with the two closing
// warnings naming the last complete command, and nothing past the cut is read (the
// payload is a heap block of exactly the cut length).
TEST(CommandBuffer, TruncationAtEveryBytePosition)
{
  Batch all;
  std::vector<size_t> ends; // byte offset after each command
  std::vector<int32_t> ids;
  for (const CommandInfo& info : kCommandSet) {
    all.id(info.id);
    std::ostringstream ignored;
    appendArgs(all, ignored, info.args, info.id);
    ends.push_back(all.size());
    ids.push_back(info.id);
  }
  const std::vector<std::string> full = describeAll(parseBatch(all.bytes()));
  ASSERT_EQ(full.size(), size_t(kCommandCount));

  // Both ends are included: cut 0 is the empty batch and the last cut is the whole one.
  for (size_t cut = 0; cut <= all.size(); ++cut) {
    const std::vector<uint8_t> prefix(all.bytes().begin(), all.bytes().begin() + cut);
    LogCapture log;
    const std::vector<std::string> got = describeAll(parseBatch(prefix));
    // The expected count comes from the recorded offsets, not from the parser. The first command
    // takes 24 bytes (id, length and a 16-character path), so cut 23 completes none and cut 24
    // completes one.
    size_t complete = 0;
    while (complete < ends.size() && ends[complete] <= cut) {
      ++complete;
    }
    ASSERT_EQ(got.size(), complete) << "cut " << cut;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), full.begin())) << "cut " << cut;
    const std::vector<std::string> w = warnings(log);
    // A cut exactly between commands looks like a shorter valid batch and must stay silent. An
    // empty batch counts as such a boundary.
    const bool onBoundary = cut == 0 || (complete > 0 && ends[complete - 1] == cut);
    if (onBoundary) {
      EXPECT_TRUE(w.empty()) << "cut " << cut;
    } else {
      ASSERT_EQ(w.size(), 3u) << "cut " << cut;
      // Only the common start is compared, since a cut inside an id and a cut inside the arguments
      // are worded differently.
      EXPECT_EQ(w[0].rfind("Truncated command ", 0), 0u) << w[0];
      // At cut 25 this is id 0, the command that ended at byte 24. Before the first command is
      // complete it is -1.
      EXPECT_EQ(w[1], kPrevious + std::to_string(complete ? ids[complete - 1] : -1));
      EXPECT_EQ(w[2], kNoFurther);
    }
  }
}

// The batches of tests/data/command_batches.json, which the Python client's and the
// browser page's encoder tests check their bytes against: the server decodes each
// into the listed commands without a warning, and the test-side writer, driven by the
// compiled table's signatures, produces the same bytes from the listed commands.
TEST(CommandBuffer, SharedBatchTable)
{
  QFile file(QStringLiteral(BRIGHTFOLD_SOURCE_DIR "/tests/data/command_batches.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QJsonArray batches = QJsonDocument::fromJson(file.readAll()).object().value("batches").toArray();
  // Malformed JSON or a missing key also yields an empty array, and the loop would then pass
  // without checking anything.
  ASSERT_FALSE(batches.isEmpty());
  for (const QJsonValue& value : batches) {
    const QJsonObject batch = value.toObject();
    const std::string name = batch.value("name").toString().toStdString();
    const QByteArray raw = QByteArray::fromHex(batch.value("hex").toString().toLatin1());
    const std::vector<uint8_t> bytes(raw.begin(), raw.end());

    LogCapture log;
    std::vector<std::string> expected;
    for (const QJsonValue& d : batch.value("decoded").toArray()) {
      expected.push_back(d.toString().toStdString());
    }
    EXPECT_EQ(describeAll(parseBatch(bytes)), expected) << name;
    EXPECT_TRUE(warnings(log).empty()) << name;

    // The reverse direction: commands given by client name and arguments are encoded again and
    // compared with the bytes from the file.
    Batch written;
    for (const QJsonValue& c : batch.value("commands").toArray()) {
      const QJsonArray command = c.toArray();
      const std::string client = command.at(0).toString().toStdString();
      const CommandInfo* info = nullptr;
      for (const CommandInfo& candidate : kCommandSet) {
        if (client == candidate.clientName) {
          info = &candidate;
        }
      }
      ASSERT_NE(info, nullptr) << name << ": " << client;
      const std::string sig = info->args;
      // Element 0 is the client name, so an argument sits one place after its signature letter.
      ASSERT_EQ(size_t(command.size()), sig.size() + 1) << name << ": " << client;
      written.id(info->id);
      for (size_t k = 0; k < sig.size(); ++k) {
        const QJsonValue arg = command.at(int(k) + 1);
        if (sig[k] == 'i') {
          // JSON numbers arrive as doubles, which hold every 32-bit integer exactly. Floats below
          // are rounded to single precision before being written.
          written.i(int32_t(arg.toDouble()));
        } else if (sig[k] == 'f') {
          written.f(float(arg.toDouble()));
        } else {
          written.s(arg.toString().toStdString());
        }
      }
    }
    EXPECT_EQ(written.bytes(), bytes) << name;
  }
}

// A second processBuffer call must not append the commands again, and getQueue gives its contents
// away, so the next call finds nothing.
TEST(CommandBuffer, QueueIsHandedOverOnceAndParsingHappensOnce)
{
  const Batch b = Batch().id(15).id(18);
  CommandBuffer buffer(b.size(), b.bytes().data());
  buffer.processBuffer();
  buffer.processBuffer();
  auto first = buffer.getQueue();
  EXPECT_EQ(describeAll(first), (std::vector<std::string>{ "RequestRedrawCommand", "FrameSceneCommand" }));
  EXPECT_TRUE(buffer.getQueue().empty());
}

TEST(CommandBuffer, NullPayloadIsEmpty)
{
  // The stated length of 16 must not be believed when the pointer is null.
  CommandBuffer buffer(16, nullptr);
  buffer.processBuffer();
  EXPECT_TRUE(buffer.getQueue().empty());
}

} // namespace
