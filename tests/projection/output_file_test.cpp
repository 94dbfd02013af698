// Output files: written whole or not at all, never over the database or what is not a file.
#include "payroll/output_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "helpers.hpp"

namespace kuota::payroll::testing {
namespace {

namespace fs = std::filesystem;

// The tests call write_output_file with a target path, the text to write and the path of the
// database it must spare, then judge it by its Status, by the bytes read back and by the number of
// entries in the folder. That count is what shows whether a temporary file was left behind. Each
// test works in its own TempDir, so the counts start from an empty folder.
std::string read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(OutputFile, ReplacesWholeAndLeavesNothingBeside) {
  TempDir tmp;
  const std::string page = tmp.path("page.html"), db = tmp.path("p.db");
  { std::ofstream(db) << "database"; }
  ASSERT_TRUE(write_output_file(page, "first", db).ok());
  EXPECT_EQ(read(page), "first");
  ::chmod(page.c_str(), 0640);
  // The second write replaces the five bytes of "first" with 1048576 bytes, after the mode was
  // changed to 0640.
  ASSERT_TRUE(write_output_file(page, std::string(1 << 20, 'x'), db).ok());
  EXPECT_EQ(read(page).size(), 1u << 20);
  struct stat st {};
  ::stat(page.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the mode of the file it replaced
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.dir())) ++files;
  // page.html and p.db; a leftover temporary file would make three.
  EXPECT_EQ(files, 2u);
}

TEST(OutputFile, RefusesTheDatabaseAndWhatIsNotAFile) {
  TempDir tmp;
  const std::string db = tmp.path("p.db");
  { std::ofstream(db) << "database"; }
  fs::create_symlink(db, tmp.path("link.db"));
  fs::create_directory(tmp.path("folder"));
  ::mkfifo(tmp.path("fifo").c_str(), 0600);
  struct Case {
    std::string path, message;
  } cases[] = {
      {db, "is the database"},
      {tmp.path("link.db"), "is the database"},  // by another name
      {tmp.path("folder"), "is not a regular file"},
      {tmp.path("fifo"), "is not a regular file"},
      {tmp.path("no/such/folder/page.html"), "cannot create a file beside"},
      {"/dev/null", "is not a regular file"},
  };
  for (const Case& c : cases) {
    const Status s = write_output_file(c.path, "page", db);
    EXPECT_FALSE(s.ok()) << c.path;
    EXPECT_NE(s.message().find(c.message), std::string::npos) << s.message();
  }
  EXPECT_EQ(read(db), "database");
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.dir())) ++files;
  // The four are p.db, link.db, folder and fifo, all made by the test itself.
  EXPECT_EQ(files, 4u);  // no temporary file left
}

TEST(OutputFile, AFailedWriteLeavesTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  TempDir tmp;
  const std::string dir = tmp.path("ro"), page = dir + "/page.html";
  fs::create_directory(dir);
  { std::ofstream(page) << "old"; }
  ::chmod(dir.c_str(), 0500);
  // Mode 0500 lets the folder be entered and listed but takes no new names, so no file can be
  // created beside page.html.
  EXPECT_FALSE(write_output_file(page, "new", tmp.path("p.db")).ok());
  ::chmod(dir.c_str(), 0700);
  EXPECT_EQ(read(page), "old");
}

}  // namespace
}  // namespace kuota::payroll::testing
