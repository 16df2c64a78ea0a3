// Who the server lets in, decided from the handshake's request URL and Origin alone.
#include "server/AccessPolicy.h"

#include <gtest/gtest.h>

namespace {

// Handshakes from a table are run through AccessPolicy::refusal and the returned text is compared
// exactly, so the wording of a refusal is fixed here along with the decision. Each row brings its
// own token, while the allowed origins are shared by the whole table and sit in the test body. A
// separate test checks the secret comparison directly.
struct AccessCase
{
  const char* name;
  const char* token; // configured; "" for none
  const char* url;   // request URL as the server sees it (Host header + resource)
  const char* origin;
  const char* refusal; // "" when accepted
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AccessCase; otherwise failures print the struct's raw bytes.
void
PrintTo(const AccessCase& c, std::ostream* os)
{
  *os << c.name;
}

class AccessTable : public ::testing::TestWithParam<AccessCase>
{};

TEST_P(AccessTable, DecidesFromTokenAndOrigin)
{
  const AccessCase& c = GetParam();
  const AccessPolicy policy(QByteArray(c.token),
                            { "https://viewer.example", "http://Lab.Example:8080/", "junk" });
  EXPECT_EQ(policy.refusal(QUrl(QString::fromUtf8(c.url)), QString::fromUtf8(c.origin)).toStdString(),
            std::string(c.refusal));
}

// An absent token parameter and an empty one give different refusals. The wrong tokens include a
// prefix of the secret and the secret plus one letter, so a partial match cannot pass.
const AccessCase kCases[] = {
  { "NoTokenConfiguredScript", "", "ws://127.0.0.1:1235/", "", "" },
  { "TokenMissing", "s3cret", "ws://host:1235/", "", "a token is required" },
  { "TokenEmpty", "s3cret", "ws://host:1235/?token=", "", "wrong token" },
  { "TokenWrong", "s3cret", "ws://host:1235/?token=s3cre", "", "wrong token" },
  { "TokenLonger", "s3cret", "ws://host:1235/?token=s3crett", "", "wrong token" },
  { "TokenRight", "s3cret", "ws://host:1235/?token=s3cret", "", "" },
  { "TokenPercentEncoded", "a b/c", "ws://host:1235/?token=a%20b%2Fc", "", "" },
  { "TokenAmongOtherParameters", "s3cret", "ws://host:1235/x?a=1&token=s3cret&b=2", "", "" },
  { "OwnPage", "", "ws://lab:1235/", "http://lab:1235", "" },
  { "OwnPageOverTls", "", "wss://lab:1235/", "https://lab:1235", "" },
  { "OwnPageDefaultPorts", "", "wss://lab/", "https://lab", "" },
  { "SameHostOtherPort", "", "ws://lab:1235/", "http://lab:8000", "origin not allowed" },
  { "ForeignPage", "", "ws://lab:1235/", "https://evil.example", "origin not allowed" },
  { "ListedOrigin", "", "ws://lab:1235/", "https://viewer.example", "" },
  { "ListedOriginNormalised", "", "ws://lab:1235/", "http://lab.example:8080", "" },
  { "ListedHostOtherScheme", "", "ws://lab:1235/", "http://viewer.example", "origin not allowed" },
  { "NullOrigin", "", "ws://lab:1235/", "null", "origin not allowed" },
  { "FileOrigin", "", "ws://lab:1235/", "file:///tmp/page.html", "origin not allowed" },
  { "TokenCheckedBeforeOrigin", "s3cret", "ws://lab:1235/", "http://lab:1235", "a token is required" },
};

INSTANTIATE_TEST_SUITE_P(Cases, AccessTable, ::testing::ValuesIn(kCases), [](const auto& info) {
  // Test names must be unique and free of spaces and punctuation, which binds the name of every
  // row.
  return std::string(info.param.name);
});

TEST(AccessPolicy, SameSecretComparesWholeStrings)
{
  EXPECT_TRUE(AccessPolicy::sameSecret("abc", "abc"));
  EXPECT_TRUE(AccessPolicy::sameSecret("", ""));
  EXPECT_FALSE(AccessPolicy::sameSecret("abc", "abd"));
  EXPECT_FALSE(AccessPolicy::sameSecret("abc", "ab"));
  // The explicit length 3 keeps the bytes after the null; without it both sides would be just "a"
  // and compare equal.
  EXPECT_FALSE(AccessPolicy::sameSecret(QByteArray("a\0b", 3), QByteArray("a\0c", 3)));
}

} // namespace
