// Output files as a hostile or broken file system meets them: entries
// planted at the final names are replaced and never followed, nothing
// blocks, and every failure names the file and the system's reason.
#include <gtest/gtest.h>

#include <quarrow.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "pdfwriter.h"

namespace {

const std::string k_sample = QUARROW_SOURCE_DIR "/examples/sample.pdf";

bool exists(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

bool is_regular(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The files a successful run on the sample writes, for comparison.
std::string sample_file(const char *name) {
  static std::string dir = [] {
    std::string d = pdfw::temp_dir("reference");
    quarrow_all(k_sample.c_str(), d.c_str());
    return d;
  }();
  return pdfw::read_file(dir + "/" + name);
}

// Names in dir other than the image files: temporaries must not stay.
int stray_entries(const std::string &dir) {
  std::string cmd = "ls -A '" + dir + "' | grep -v '^image_' | wc -l";
  FILE *p = popen(cmd.c_str(), "r");
  int n = -1;
  if (p) {
    if (fscanf(p, "%d", &n) != 1) n = -1;
    pclose(p);
  }
  return n;
}

}  // namespace

// What is planted at image_001.jpg before the call, and what must hold after.
struct planted_case {
  const char *name;
  void (*plant)(const std::string &dir, const std::string &victim);
};

class Planted : public ::testing::TestWithParam<planted_case> {};
[[maybe_unused]] static void PrintTo(const planted_case &c, std::ostream *os) { *os << c.name; }

TEST_P(Planted, EntryIsReplacedAndNeverFollowed) {
  std::string dir = pdfw::temp_dir("planted");
  std::string victim = pdfw::temp_file("victim", "precious");
  GetParam().plant(dir, victim);
  ASSERT_EQ(quarrow_all(k_sample.c_str(), dir.c_str()), 2) << quarrow_last_error();
  std::string final_name = dir + "/image_001.jpg";
  EXPECT_TRUE(is_regular(final_name));
  EXPECT_EQ(pdfw::read_file(final_name), sample_file("image_001.jpg"));
  EXPECT_EQ(pdfw::read_file(victim), "precious");  // the other name keeps its content
  EXPECT_EQ(stray_entries(dir), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Planted,
    ::testing::Values(
        planted_case{"SymbolicLink",
                     [](const std::string &dir, const std::string &victim) {
                       ASSERT_EQ(symlink(victim.c_str(), (dir + "/image_001.jpg").c_str()), 0);
                     }},
        planted_case{"DanglingLink",
                     [](const std::string &dir, const std::string &victim) {
                       std::string target = victim + ".created";
                       ASSERT_EQ(symlink(target.c_str(), (dir + "/image_001.jpg").c_str()), 0);
                       (void)target;
                     }},
        planted_case{"HardLink",
                     [](const std::string &dir, const std::string &victim) {
                       ASSERT_EQ(link(victim.c_str(), (dir + "/image_001.jpg").c_str()), 0);
                     }},
        planted_case{"Fifo",
                     [](const std::string &dir, const std::string &) {
                       ASSERT_EQ(mkfifo((dir + "/image_001.jpg").c_str(), 0644), 0);
                     }}),
    [](const ::testing::TestParamInfo<planted_case> &i) { return std::string(i.param.name); });

TEST(Output, DanglingLinkCreatesNoTarget) {
  std::string dir = pdfw::temp_dir("dangling");
  std::string target = dir + "-elsewhere";
  ASSERT_EQ(symlink(target.c_str(), (dir + "/image_002.png").c_str()), 0);
  ASSERT_EQ(quarrow_all(k_sample.c_str(), dir.c_str()), 2) << quarrow_last_error();
  EXPECT_FALSE(exists(target));
  EXPECT_TRUE(is_regular(dir + "/image_002.png"));
}

TEST(Output, FilesGetTheUsualMode) {
  std::string dir = pdfw::temp_dir("mode");
  mode_t old = umask(022);
  ASSERT_EQ(quarrow_all(k_sample.c_str(), dir.c_str()), 2) << quarrow_last_error();
  umask(old);
  struct stat st;
  ASSERT_EQ(stat((dir + "/image_001.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A full file system: the call fails with the reason, the partial file and
// its temporary are gone, the files before it stay. Needs a small tmpfs,
// which only root can mount.
TEST(Output, FullFileSystemFailsWithTheReason) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  std::string dir = pdfw::temp_dir("enospc");
  // Room for the first (JPEG) file but not both: sizes of the sample's files.
  size_t jpg = sample_file("image_001.jpg").size();
  std::string opts = "size=" + std::to_string(((jpg + 4095) / 4096 + 1) * 4096);
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) != 0)
    GTEST_SKIP() << "tmpfs cannot be mounted here";
  // Fill the rest so that the second file cannot fit.
  std::string filler = dir + "/filler";
  FILE *f = fopen(filler.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::string block(4096, 'x');
  while (fwrite(block.data(), 1, block.size(), f) == block.size() && fflush(f) == 0) {
  }
  fclose(f);
  int n = quarrow_all(k_sample.c_str(), dir.c_str());
  std::string err = quarrow_last_error();
  umount(dir.c_str());
  EXPECT_EQ(n, -1);
  EXPECT_NE(err.find("Failed to write image file: " + dir + "/image_00"), std::string::npos) << err;
  EXPECT_NE(err.find(": No space left on device"), std::string::npos) << err;
}

TEST(Output, ReasonsOfDirectoryFailures) {
  std::string base = pdfw::temp_dir("reasons");
  std::string file = pdfw::temp_file("plainfile", "x");
  EXPECT_EQ(quarrow_all(k_sample.c_str(), (file + "/sub").c_str()), -1);
  EXPECT_EQ(std::string(quarrow_last_error()),
            "Failed to create output directory: " + file + "/sub: Not a directory");
  // The root is refused with a reason that is true of it.
  for (const char *root : {"/", "//"}) {
    EXPECT_EQ(quarrow_all(k_sample.c_str(), root), -1);
    EXPECT_EQ(std::string(quarrow_last_error()),
              std::string("Failed to create output directory: ") + root +
                  ": the root directory is not used for output");
  }
  std::string longdir = base + "/" + std::string(1100, 'd');
  EXPECT_EQ(quarrow_all(k_sample.c_str(), longdir.c_str()), -1);
  EXPECT_EQ(std::string(quarrow_last_error()),
            ("output directory path too long: " + longdir).substr(0, 1023));
}

// The program under a file-size limit: a clean failure with the reason, not
// a process killed by SIGXFSZ over a truncated file.
TEST(Output, ProgramPastAFileSizeLimitFailsCleanly) {
  std::string dir = pdfw::temp_dir("fsize");
  std::string err = dir + ".err";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct rlimit lim = {1024, 1024};
    setrlimit(RLIMIT_FSIZE, &lim);
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    execl(QUARROW_BINARY_DIR "/quarrow", "quarrow", k_sample.c_str(), dir.c_str(), (char *)nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(pdfw::read_file(err).find(": File too large"), std::string::npos)
      << pdfw::read_file(err);
  EXPECT_FALSE(exists(dir + "/image_001.jpg"));
  EXPECT_EQ(stray_entries(dir), 0);
  unlink(err.c_str());
}
