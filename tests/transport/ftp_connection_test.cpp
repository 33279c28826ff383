#include "transport/ftp_connection.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "tests/support/ftp_support.h"
#include "tests/support/test_support.h"

using namespace ovrin;
using dktest::FtpServer;
using dktest::FtpUser;

namespace {

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(gen() & 0xFF);
  return data;
}

bool HasCommand(const std::vector<std::string>& commands, const std::string& prefix) {
  return std::any_of(commands.begin(), commands.end(),
                     [&](const std::string& c) { return c.compare(0, prefix.size(), prefix) == 0; });
}

int CurlStatusOf(tFtpConnection& c, const std::string& url, const std::string& login, const std::string& pw) {
  try {
    c.Init(url, login, pw);
    std::vector<std::string> names;
    c.List(names);
  } catch (const CurlException& e) {
    return e.status;
  }
  return 0;
}

}  // namespace

TEST(FtpConnection, CredentialsWithSpecialCharactersAreEscapedOnlyWhenTheLoginHoldsAColon) {
  std::string auth;
  bool inUrl = false;
  GetAuthStr("ad:min", "p@ss/w%rd\\x", auth, inUrl);
  EXPECT_TRUE(inUrl);
  EXPECT_EQ("ad%3Amin:p%40ss%2Fw%25rd%5Cx", auth);
  EXPECT_EQ("ftp://ad%3Amin:p%40ss%2Fw%25rd%5Cx@host:21/dir/", GetUrlWithAuth("ftp://host:21/dir/", auth));

  GetAuthStr("we@b/x%y", "s:e@c/r%t", auth, inUrl);
  EXPECT_FALSE(inUrl);
  EXPECT_EQ("we@b/x%y:s:e@c/r%t", auth);
}

// Both ways of handing credentials to libcurl must reach the server intact.
TEST(FtpConnection, LoginsWithSpecialCharactersAreAccepted) {
  const std::vector<FtpUser> users = {{"ad:min", "p@ss/w%rd\\x:#?"}, {"we@b/x%y\\", "s:e@c/r%t\\"}};
  FtpServer server("normal", users);
  dktest::WriteFile(server.root() + "/marker.txt", "x");
  for (const FtpUser& user : users) {
    tFtpConnection c(true, 10);
    c.Init(server.Url("/"), user.login, user.password);
    std::vector<std::string> names;
    ASSERT_NO_THROW(c.List(names)) << user.login;
    EXPECT_EQ(std::vector<std::string>{"marker.txt"}, names);
  }
  const std::vector<std::string> commands = server.Commands();
  for (const FtpUser& user : users) {
    EXPECT_TRUE(HasCommand(commands, "USER " + user.login)) << user.login;
    EXPECT_TRUE(HasCommand(commands, "PASS " + user.password)) << user.password;
  }
}

TEST(FtpConnection, AnonymousLoginWhenNoLoginIsGiven) {
  FtpServer server("normal", {}, true);
  dktest::WriteFile(server.root() + "/a.txt", "x");
  tFtpConnection c(true, 10);
  c.Init(server.Url("/"), "", "");
  std::vector<std::string> names;
  c.List(names);
  EXPECT_EQ(std::vector<std::string>{"a.txt"}, names);
  EXPECT_TRUE(HasCommand(server.Commands(), "USER anonymous"));
}

TEST(FtpConnection, UrlPathParts) {
  EXPECT_EQ("/a/b", tFtpConnection::GetFileName("ftp://h/a/b"));
  EXPECT_EQ("/a", tFtpConnection::GetFileName("ftp://h//a"));
  EXPECT_THROW(tFtpConnection::GetFileName("ftp://h"), Exc<&tFtpConnection::InvalidPath>);
  EXPECT_THROW(tFtpConnection::GetFileName("h/a"), Exc<&tFtpConnection::InvalidPath>);
  EXPECT_EQ("b/", tFtpConnection::GetShortFileName("ftp://h/a/b/"));
  EXPECT_EQ("b", tFtpConnection::GetShortFileName("ftp://h/a/b"));
  EXPECT_THROW(tFtpConnection::GetShortFileName("abc/"), Exc<&tFtpConnection::InvalidPath>);
  EXPECT_THROW(tFtpConnection::GetShortFileName(""), Exc<&tFtpConnection::InvalidPath>);
}

class FtpConnectionModes : public ::testing::TestWithParam<bool> {};

// Every action in one session, in passive and in active mode; the server's
// command log shows that only PASV or PORT were used.
TEST_P(FtpConnectionModes, ActionsWorkAgainstARealServer) {
  const bool passive = GetParam();
  FtpServer server("normal", {{"dk", "pw"}});
  dktest::TempDir local;
  const std::string content = RandomBytes(300000, 7);
  dktest::WriteFile(local / "up.bin", content);
  tFtpConnection c(passive, 10);

  c.Init(server.Url("/a"), "dk", "pw");
  c.CreateDir();
  c.Init(server.Url("/a/b"), "dk", "pw");
  c.CreateDir();
  ASSERT_TRUE(dktest::Exists(server.root() + "/a/b"));
  EXPECT_FALSE(dktest::Exists(server.root() + "/b"));

  c.Init(server.Url("/a/b/up.bin"), "dk", "pw");
  c.UploadFile(local / "up.bin");
  EXPECT_EQ(content, dktest::ReadFile(server.root() + "/a/b/up.bin"));

  c.Init(server.Url("/a/b/up.bin"), "dk", "pw");
  c.DownloadFile(local / "down.bin");
  EXPECT_EQ(content, dktest::ReadFile(local / "down.bin"));

  c.Init(server.Url("/a"), "dk", "pw");
  std::vector<std::string> names;
  c.List(names);
  EXPECT_EQ(std::vector<std::string>{"b"}, names);

  c.Init(server.Url("/a/b"), "dk", "pw");
  std::vector<FtpFileInfo> infos;
  c.ListEx(infos);
  ASSERT_EQ(1u, infos.size());
  EXPECT_EQ("up.bin", infos[0].name);
  EXPECT_EQ(300000, infos[0].size);

  c.Init(server.Url("/a/b"), "dk", "pw");
  EXPECT_TRUE(c.IsDirExist());
  c.Init(server.Url("/a/b/up.bin"), "dk", "pw");
  EXPECT_FALSE(c.IsDirExist());
  c.Init(server.Url("/a/missing"), "dk", "pw");
  EXPECT_FALSE(c.IsDirExist());

  c.Init(server.Url("/a/b/up.bin"), "dk", "pw");
  c.DeleteFile_();
  EXPECT_FALSE(dktest::Exists(server.root() + "/a/b/up.bin"));
  c.Init(server.Url("/a/b"), "dk", "pw");
  c.DeleteDir();
  EXPECT_FALSE(dktest::Exists(server.root() + "/a/b"));
  c.Init(server.Url("/a/b"), "dk", "pw");
  EXPECT_THROW(c.DeleteDir(), CurlException);

  const std::vector<std::string> commands = server.Commands();
  EXPECT_EQ(passive, HasCommand(commands, "PASV"));
  EXPECT_EQ(!passive, HasCommand(commands, "PORT "));
  EXPECT_FALSE(HasCommand(commands, "EPSV"));
  EXPECT_FALSE(HasCommand(commands, "EPRT"));
}

INSTANTIATE_TEST_SUITE_P(PassiveAndActive, FtpConnectionModes, ::testing::Values(true, false));

// A listing of this size reaches the callbacks in many pieces; no name may be
// split into two entries at a piece boundary.
TEST(FtpConnection, LongListingsArriveWhole) {
  FtpServer server("normal", {{"dk", "pw"}});
  std::vector<std::string> expected;
  for (int i = 0; i < 1500; ++i) {
    std::string name = "dump_of_a_rather_long_domain_name_example_" + std::to_string(i) + ".tar";
    expected.push_back(name);
  }
  std::string script = "cd '" + server.root() + "' && for i in $(seq 0 1499); do echo -n $i > "
                       "dump_of_a_rather_long_domain_name_example_$i.tar; done";
  dktest::Shell(script);
  std::sort(expected.begin(), expected.end());

  tFtpConnection c(true, 20);
  c.Init(server.Url("/"), "dk", "pw");
  std::vector<std::string> names;
  c.List(names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(expected, names);

  c.Init(server.Url("/"), "dk", "pw");
  std::vector<FtpFileInfo> infos;
  c.ListEx(infos);
  ASSERT_EQ(1500u, infos.size());
  for (const FtpFileInfo& info : infos) {
    const std::string number = info.name.substr(42, info.name.size() - 42 - 4);
    EXPECT_EQ(static_cast<tavrepo_int64_t>(number.size()), info.size) << info.name;
  }
}

TEST(FtpConnection, WindowsStyleListingsAreParsed) {
  FtpServer server("windows", {{"dk", "pw"}});
  dktest::WriteFile(server.root() + "/big.tar", std::string(1234567, 'x'));
  dktest::Shell("mkdir '" + server.root() + "/clients'");
  tFtpConnection c(true, 10);
  c.Init(server.Url("/"), "dk", "pw");
  std::vector<FtpFileInfo> infos;
  c.ListEx(infos);
  ASSERT_EQ(2u, infos.size());
  std::sort(infos.begin(), infos.end(), [](const FtpFileInfo& a, const FtpFileInfo& b) { return a.name < b.name; });
  EXPECT_EQ("big.tar", infos[0].name);
  EXPECT_EQ(1234567, infos[0].size);
  EXPECT_EQ("clients", infos[1].name);
  EXPECT_EQ(0, infos[1].size);
  EXPECT_EQ(17u, infos[0].GetDateTimeStr().size());  // "MM-DD-YY  HH:MMAM"
}

TEST(FtpConnection, LocalFileProblemsAndMissingRemoteFiles) {
  FtpServer server("normal", {{"dk", "pw"}});
  dktest::TempDir local;
  tFtpConnection c(true, 10);

  c.Init(server.Url("/x.bin"), "dk", "pw");
  EXPECT_THROW(c.UploadFile(local / "absent.bin"), Exc<&tFtpConnection::FileOpenError>);
  c.Init(server.Url("/x.bin"), "dk", "pw");
  try {
    c.DownloadFile(local / "no_dir/x.bin");
    FAIL() << "no error";
  } catch (const Exc<&tFtpConnection::FileOpenError>& e) {
    EXPECT_EQ("Unable to open file " + (local / "no_dir/x.bin") + ": for write", std::string(e.what()));
  }

  // A stale local copy must not survive a failed download either.
  dktest::WriteFile(local / "old.bin", "stale");
  c.Init(server.Url("/missing.bin"), "dk", "pw");
  try {
    c.DownloadFile(local / "old.bin");
    FAIL() << "no error";
  } catch (const CurlException& e) {
    EXPECT_NE(0, e.status);
    EXPECT_EQ(std::string("Curl error: ") + curl_easy_strerror(static_cast<CURLcode>(e.status)), e.what());
  }
  EXPECT_FALSE(dktest::Exists(local / "old.bin"));
}

TEST(FtpConnection, LineBreaksNeverReachTheServer) {
  FtpServer server("normal", {{"dk", "pw"}});
  dktest::WriteFile(server.root() + "/keep.tar", "x");
  tFtpConnection c(true, 10);
  EXPECT_THROW(c.Init(server.Url("/a\r\nDELE keep.tar"), "dk", "pw"), Exc<&tFtpConnection::InvalidPath>);
  EXPECT_THROW(c.Init(server.Url("/a\nb"), "dk", "pw"), Exc<&tFtpConnection::InvalidPath>);
  EXPECT_THROW(c.Init(server.Url("/a"), "dk\r\nDELE keep.tar", "pw"), Exc<&tFtpConnection::InvalidCredentials>);
  EXPECT_THROW(c.Init(server.Url("/a"), "dk", "pw\nDELE keep.tar"), Exc<&tFtpConnection::InvalidCredentials>);
  EXPECT_THROW(c.Init(server.Url(std::string("/keep.tar\0x", 11)), "dk", "pw"), Exc<&tFtpConnection::InvalidPath>);
  EXPECT_TRUE(server.Commands().empty());
  EXPECT_TRUE(dktest::Exists(server.root() + "/keep.tar"));
}

TEST(FtpConnection, FailuresCarryLibcurlCodes) {
  FtpServer server("normal", {{"dk", "pw"}});
  FtpServer refusing("refuse-login", {{"dk", "pw"}});
  tFtpConnection c(true, 10);
  EXPECT_EQ(CURLE_LOGIN_DENIED, CurlStatusOf(c, server.Url("/"), "dk", "wrong"));
  EXPECT_EQ(CURLE_LOGIN_DENIED, CurlStatusOf(c, refusing.Url("/"), "dk", "pw"));
  EXPECT_EQ(CURLE_COULDNT_CONNECT,
            CurlStatusOf(c, "ftp://127.0.0.1:" + std::to_string(dktest::ClosedLocalPort()) + "/", "dk", "pw"));
  // Listing a missing directory is a refused CWD.
  EXPECT_EQ(CURLE_REMOTE_ACCESS_DENIED, CurlStatusOf(c, server.Url("/nowhere"), "dk", "pw"));
  // The connection is usable again after failures.
  EXPECT_EQ(0, CurlStatusOf(c, server.Url("/"), "dk", "pw"));
}

TEST(FtpConnection, DroppedTransfersFailAndLeaveNoPartialDownload) {
  dktest::TempDir local;
  const std::string content = RandomBytes(1 << 20, 3);
  {
    FtpServer server("drop-download", {{"dk", "pw"}});
    dktest::WriteFile(server.root() + "/big.bin", content);
    tFtpConnection c(true, 10);
    c.Init(server.Url("/big.bin"), "dk", "pw");
    EXPECT_THROW(c.DownloadFile(local / "big.bin"), CurlException);
    EXPECT_FALSE(dktest::Exists(local / "big.bin"));
  }
  {
    FtpServer server("drop-upload", {{"dk", "pw"}});
    dktest::WriteFile(local / "up.bin", content);
    tFtpConnection c(true, 10);
    c.Init(server.Url("/up.bin"), "dk", "pw");
    EXPECT_THROW(c.UploadFile(local / "up.bin"), CurlException);
    EXPECT_LT(dktest::ReadFile(server.root() + "/up.bin").size(), content.size());
  }
}
