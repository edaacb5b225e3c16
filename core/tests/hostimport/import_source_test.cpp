// Loading a host import source from disk: the size limit, files that are
// not regular, the decodings of exported registry files and CSV files, the
// digest and the label.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "qor/hostimport/host_import.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace qor {
namespace {

class ImportSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto temp = test::TempDir::create("qor-importsrc");
    ASSERT_TRUE(temp) << temp.error();
    temp_.emplace(std::move(*temp));
  }
  std::filesystem::path write(const std::string& name, std::string_view bytes) {
    const auto path = temp_->path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::optional<test::TempDir> temp_;
};

// A .reg export as the Registry Editor writes it today: UTF-16 LE with a
// byte-order mark and CR LF line ends.
std::string utf16le(std::u16string_view text) {
  std::string out = "\xFF\xFE";
  for (const char16_t unit : text) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

TEST_F(ImportSourceTest, RegistryExportInUtf16AndInWindows1252) {
  const auto unicode = write("putty.reg", utf16le(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                                  u"[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\caf\u00e9]\r\n"
                                                  u"\"HostName\"=\"h\u00e9te\"\r\n\"PortNumber\"=dword:000008ae\r\n"));
  auto loaded = load_host_import_source(HostImportSource{HostImportPuttyRegFile{unicode.string()}});
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_EQ(loaded->rows.size(), 1u);
  EXPECT_EQ(loaded->rows[0].name, "caf\xC3\xA9");
  EXPECT_EQ(loaded->rows[0].address, "h\xC3\xA9te");
  EXPECT_EQ(loaded->rows[0].port, 2222);
  EXPECT_EQ(loaded->source_label, "putty.reg");
  EXPECT_EQ(loaded->digest.size(), 16u);

  // The older REGEDIT4 export: one byte per character in the code page.
  const auto single = write("old.reg", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\x]\r\n"
                                       "\"HostName\"=\"h\xE9te\x80\"\r\n");
  loaded = load_host_import_source(HostImportSource{HostImportPuttyRegFile{single.string()}});
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->rows[0].address, "h\xC3\xA9te\xE2\x82\xAC");
}

TEST_F(ImportSourceTest, RegistryExportWithoutSessions) {
  const auto path = write("other.reg", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Jumplist]\n");
  auto loaded = load_host_import_source(HostImportSource{HostImportPuttyRegFile{path.string()}});
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(),
            "other.reg has no PuTTY sessions. Export the key "
            "HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions with the Registry Editor.");
}

TEST(ImportText, Decodings) {
  EXPECT_EQ(decode_import_text("\xEF\xBB\xBF" "address"), "address");
  EXPECT_EQ(decode_import_text(std::string("\xFE\xFF\x00h\xD8\x3D\xDE\x00\x00", 9)), "h\xF0\x9F\x98\x80");
  // An unpaired surrogate and an odd last byte.
  EXPECT_EQ(decode_import_text(std::string("\xFF\xFE\x00\xD8" "a\x00" "b", 7)), "\xEF\xBF\xBD" "a");
  EXPECT_EQ(decode_import_text("\xFF\xFE\x41"), "");
  EXPECT_EQ(decode_import_text("\x8D\x9F"), "\xC2\x8D\xC5\xB8");
}

TEST_F(ImportSourceTest, CsvLoadsAndItsDigestFollowsEveryByte) {
  const auto path = write("hosts.csv", "address\n10.0.0.1\n");
  const HostImportSource source{HostImportCsv{"  " + path.string() + "  "}};
  auto first = load_host_import_source(source);
  ASSERT_TRUE(first) << first.error().message();
  auto again = load_host_import_source(source);
  ASSERT_TRUE(again);
  EXPECT_EQ(first->digest, again->digest);
  EXPECT_EQ(first->digest, import_digest("address\n10.0.0.1\n"));
  write("hosts.csv", "address\n10.0.0.2\n");
  again = load_host_import_source(source);
  ASSERT_TRUE(again);
  EXPECT_NE(first->digest, again->digest);
  EXPECT_EQ(import_digest(""), "cbf29ce484222325");
  EXPECT_EQ(import_digest("a"), "af63dc4c8601ec8c");
}

TEST_F(ImportSourceTest, HomeIsExpanded) {
  test::ScopedEnv env;
  env.set("HOME", temp_->path().string());
  write("hosts.csv", "address\nh\n");
  auto loaded = load_host_import_source(HostImportSource{HostImportCsv{"~\\hosts.csv"}});
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->source_label, "hosts.csv");
}

TEST_F(ImportSourceTest, SizeLimit) {
  const auto path = temp_->path() / "big.csv";
  std::filesystem::resize_file(write("big.csv", "address\nh\n"), kMaxHostListBytes);
  auto read = read_host_list_file(path.string());
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->bytes.size(), kMaxHostListBytes);
  std::filesystem::resize_file(path, kMaxHostListBytes + 1);
  read = read_host_list_file(path.string());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), path.string() + " is too large for a host list");
}

// A FIFO reports no size and would block a plain read; a device such as
// /dev/zero reports 0 bytes and never ends. Neither is read.
TEST_F(ImportSourceTest, FilesThatAreNotRegularAreRefused) {
  const auto fifo = temp_->path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo.string(), std::string("/dev/zero"), temp_->path().string()}) {
    auto read = read_host_list_file(path);
    ASSERT_FALSE(read) << path;
    EXPECT_TRUE(read.error().message().starts_with("cannot read " + path + ": ")) << read.error().message();
  }
  auto missing = read_host_list_file((temp_->path() / "missing.csv").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "cannot read " + (temp_->path() / "missing.csv").string() + ": No such file or directory (os error 2)");
}

TEST(ImportSourceLabel, FileNameOrWholePath) {
  EXPECT_EQ(source_file_label("/a/b/hosts.csv"), "hosts.csv");
  EXPECT_EQ(source_file_label("/"), "/");
  EXPECT_EQ(source_file_label("/a/\xFF.csv"), "\xEF\xBF\xBD.csv");
}

TEST(PuttyRegistryDigest, CanonicalText) {
  const std::vector<PuttySession> sessions{
      PuttySession{"a%20b", {{"hostname", SessionValue(std::string("h\"\t\x01"))}, {"portnumber", SessionValue(22u)}}},
      PuttySession{"empty", {}}};
  EXPECT_EQ(putty_registry_digest_text(sessions),
            "a%20b\nhostname=Str(\"h\\\"\\t\\u{1}\")\nportnumber=Dword(22)\nempty\n");
}

TEST_F(ImportSourceTest, LiveSessionsOfThisComputer) {
  test::ScopedEnv env;
  env.set("PUTTYDIR", (temp_->path() / "putty").string());
  auto none = load_host_import_source(HostImportSource{HostImportPuttyRegistry{}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "PuTTY has no saved sessions on this computer");

  std::filesystem::create_directories(temp_->path() / "putty" / "sessions");
  std::ofstream(temp_->path() / "putty" / "sessions" / "db") << "HostName=db.lan\nTerminalType=xterm\n";
  auto loaded = load_host_import_source(HostImportSource{HostImportPuttyRegistry{}});
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->source_label, "PuTTY on this computer");
  EXPECT_EQ(loaded->rows.at(0).address, "db.lan");
  // Values the import does not read take no part in the digest.
  std::ofstream(temp_->path() / "putty" / "sessions" / "db") << "HostName=db.lan\nTerminalType=vt100\n";
  auto same = load_host_import_source(HostImportSource{HostImportPuttyRegistry{}});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->digest, loaded->digest);
  std::ofstream(temp_->path() / "putty" / "sessions" / "db") << "HostName=db2.lan\n";
  auto changed = load_host_import_source(HostImportSource{HostImportPuttyRegistry{}});
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->digest, loaded->digest);
}

}  // namespace
}  // namespace qor
